#!/usr/bin/env bash
# The Wine harness: a private Xvfb display, a PulseAudio server with a null sink on a
# private socket, and an initialised 32-bit Wine prefix, for running Windows programs.
#
#   wine-env.sh start STATE_DIR          start everything, write STATE_DIR/env
#   wine-env.sh stop  STATE_DIR          stop what start started
#   wine-env.sh run   STATE_DIR -- CMD   run CMD inside the environment; a .exe is run
#                                        with wine. Without a started STATE_DIR, starts a
#                                        private one for this command and stops it after.
#   wine-env.sh shell STATE_DIR          print the env file (source it in a shell)
#
# The prefix lives in $KORIN_WINEPREFIX (default: the cache, one per STATE_DIR name) and
# is created once and reused. Everything started is stopped by its process id.
# Inside the environment: DISPLAY, WINEPREFIX, PULSE_SERVER, KORIN_PULSE_SINK (the null
# sink; record its monitor with parec -d "$KORIN_PULSE_SINK.monitor").
set -euo pipefail

CACHE=${KORIN_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/korin}
SINK=korin_null

die() { echo "wine-env: $*" >&2; exit 1; }

# What an early exit (a failed step, Ctrl-C, a TERM from a test runner) must still undo:
# a start that has not finished, the private environment of a run, and the program a
# run is waiting for (a process group of its own, so its children go with it).
PENDING_START=""
PRIVATE_STATE=""
CHILD=""
cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  if [ -n "$CHILD" ]; then
    kill -TERM -- "-$CHILD" 2>/dev/null || true
    wait "$CHILD" 2>/dev/null || true
  fi
  if [ -n "$PENDING_START" ]; then
    echo "wine-env: start did not finish; stopping what it started" >&2
    stop "$PENDING_START" >/dev/null 2>&1 || true
  fi
  if [ -n "$PRIVATE_STATE" ]; then
    stop "$PRIVATE_STATE" >/dev/null 2>&1 || true
    rm -rf "$PRIVATE_STATE"
  fi
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# wait_for SECONDS PID TEST...: waits until TEST holds; gives up early when PID has died.
wait_for() {
  local tenths=$(( $1 * 10 )) pid=$2 i; shift 2
  for (( i = 0; i < tenths; i++ )); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || { "$@"; return; }
    sleep 0.1
  done
  "$@"
}

prefix_for() {
  local state=$1
  if [ -n "${KORIN_WINEPREFIX:-}" ]; then echo "$KORIN_WINEPREFIX"; return; fi
  local tag
  tag=$(printf '%s' "$(cd "$(dirname "$state")" 2>/dev/null && pwd)/$(basename "$state")" | md5sum | cut -c1-10)
  echo "$CACHE/wineprefix-$tag"
}

start() {
  local state=$1
  mkdir -p "$state"
  state=$(cd "$state" && pwd)
  if [ -f "$state/env" ]; then stop "$state" >/dev/null 2>&1 || true; fi
  rm -rf "$state/run"; mkdir -p "$state/run"
  command -v Xvfb >/dev/null || die "Xvfb is not installed (run tools/setup-debian.sh)"
  PENDING_START=$state
  # Known before anything starts, so that undoing a half-done start never ends the
  # server of a prefix that other runs share.
  echo "${KORIN_WINE_SHARED_PREFIX:-0}" >"$state/run/shared"

  # Display: Xvfb picks a free number itself and reports it.
  local dfile=$state/run/display
  Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp -noreset 9>"$dfile" >"$state/run/xvfb.log" 2>&1 &
  echo $! >"$state/run/xvfb.pid"
  wait_for 10 "$(cat "$state/run/xvfb.pid")" test -s "$dfile" || die "Xvfb did not start (see $state/run/xvfb.log)"
  local display=":$(tr -d '[:space:]' <"$dfile")"

  # Sound: a PulseAudio server of our own with a null sink as its default.
  local pulse=$state/run/pulse
  mkdir -p "$pulse/home"
  chmod 700 "$pulse"
  XDG_RUNTIME_DIR=$pulse HOME=$pulse/home PULSE_STATE_PATH=$pulse/state \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    --load="module-null-sink sink_name=$SINK rate=44100 channels=2" \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$pulse/native" \
    --load="module-always-sink" >"$state/run/pulse.log" 2>&1 &
  echo $! >"$state/run/pulse.pid"
  wait_for 10 "$(cat "$state/run/pulse.pid")" test -S "$pulse/native" ||
    die "PulseAudio did not start (see $state/run/pulse.log)"
  PULSE_SERVER=unix:$pulse/native pactl set-default-sink "$SINK" >/dev/null 2>&1 || true

  local prefix
  prefix=$(prefix_for "$state")
  cat >"$state/env" <<ENV
export DISPLAY=$display
export WINEPREFIX=$prefix
export WINEARCH=win32
export WINEDEBUG=\${WINEDEBUG:--all}
export WINEDLLOVERRIDES=\${WINEDLLOVERRIDES:-mscoree,mshtml=}
export PULSE_SERVER=unix:$pulse/native
export KORIN_PULSE_SINK=$SINK
export KORIN_WINE_STATE=$state
ENV

  # Prefix: made once, then reused.
  # shellcheck disable=SC1091
  . "$state/env"
  if [ ! -f "$prefix/.korin-ready" ]; then
    mkdir -p "$(dirname "$prefix")"
    rm -rf "$prefix"
    wineboot -i >"$state/run/wineboot.log" 2>&1 || die "wineboot failed (see $state/run/wineboot.log)"
    wineserver -w
    touch "$prefix/.korin-ready"
  fi
  add_font_replacements "$state" "$prefix"
  # One wineserver for this environment's whole life keeps each program's start fast.
  # Its service processes start with the first program and live as long as the server;
  # starting them here, detached from any caller's output, keeps a test runner from
  # waiting on pipes that they inherited.
  if [ "${KORIN_WINE_SHARED_PREFIX:-0}" != 1 ]; then
    wineserver -p </dev/null >/dev/null 2>&1 || true
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
  fi
  PENDING_START=""
}

stop() {
  local state=$1
  [ -d "$state" ] || return 0
  state=$(cd "$state" && pwd)
  # A prefix shared with other runs keeps its server; it ends by itself when idle.
  if [ -f "$state/env" ] && [ "$(cat "$state/run/shared" 2>/dev/null || echo 0)" != 1 ]; then
    # shellcheck disable=SC1091
    (. "$state/env"; wineserver -k >/dev/null 2>&1 || true)
  fi
  local f pid
  for f in pulse xvfb; do
    if [ -f "$state/run/$f.pid" ]; then
      pid=$(cat "$state/run/$f.pid")
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
      rm -f "$state/run/$f.pid"
    fi
  done
  rm -f "$state/env"
}

# The Japanese faces that programs ask for by name are mapped to the Japanese font that
# tools/setup-debian.sh installs (IPAGothic, from fonts-ipafont-gothic), once per prefix.
add_font_replacements() {
  local state=$1 prefix=$2
  [ -f "$prefix/.korin-fonts-1" ] && return 0
  # regedit reads non-ASCII names only from a UTF-16 file.
  { printf '\xff\xfe'
    printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n"ＭＳ ゴシック"="IPAGothic"\r\n"MS Gothic"="IPAGothic"\r\n' |
      iconv -f UTF-8 -t UTF-16LE; } >"$state/run/fonts.reg"
  # (Through cmd, which waits for regedit; the prefix's drive Z: is the root.)
  wine cmd.exe /c start /wait regedit /S "Z:${state//\//\\}\\run\\fonts.reg" </dev/null >/dev/null 2>&1 ||
    die "the font replacements could not be added to $prefix"
  touch "$prefix/.korin-fonts-1"
}

# With KORIN_WINE_LOCALE set (for example ja_JP.UTF-8), programs run in that locale, as
# on a Windows of that language (code pages included); the locale is compiled into the
# cache once, so the system needs only the locales package's sources.
use_locale() {
  local name=${KORIN_WINE_LOCALE:-}
  [ -n "$name" ] || return 0
  local dir=$CACHE/locale
  if [ ! -d "$dir/$name" ]; then
    mkdir -p "$dir"
    local tmp
    tmp=$(mktemp -d "$dir/.build.XXXXXX")
    localedef -i "${name%%.*}" -f "${name#*.}" "$tmp/$name" >/dev/null 2>&1 ||
      die "locale $name could not be compiled (is the locales package installed?)"
    mv -T "$tmp/$name" "$dir/$name" 2>/dev/null || true
    rm -rf "$tmp"
  fi
  # Only the program gets it (this shell has no such locale of its own).
  LOCALE_ENV=(env "LOCPATH=$dir" "LC_ALL=$name")
}

# launch CMD...: runs CMD in a process group of its own and waits for it; returns its
# exit code. An interrupted wait leaves CHILD set, so that cleanup stops the group.
launch() {
  local rc=0
  set -m
  "$@" &
  CHILD=$!
  set +m
  wait "$CHILD" || rc=$?
  CHILD=""
  return "$rc"
}

run() {
  local state=$1; shift
  [ "${1:-}" = "--" ] && shift
  if [ ! -f "$state/env" ]; then
    state=$(mktemp -d "${TMPDIR:-/tmp}/korin-wine.XXXXXX")
    PRIVATE_STATE=$state
    KORIN_WINEPREFIX=${KORIN_WINEPREFIX:-$CACHE/wineprefix-private} KORIN_WINE_SHARED_PREFIX=1 start "$state"
  fi
  # shellcheck disable=SC1091
  . "$state/env"
  LOCALE_ENV=()
  use_locale
  local rc=0
  case "${1:-}" in
    *.exe|*.EXE)
      launch "${LOCALE_ENV[@]}" wine "$@" || rc=$?
      # 139: the Wine loader itself died of SIGSEGV. Seen rarely as a program exits on a
      # loaded machine, after its own work is done; the program's own crashes end with
      # other codes (test programs report them and exit with 3). One more run then, said
      # out loud; the same crash twice in a row is a failure.
      if [ "$rc" -eq 139 ]; then
        echo "wine-env: $(basename "$1") died of a segmentation fault in Wine (exit 139); running it once more" >&2
        rc=0
        launch "${LOCALE_ENV[@]}" wine "$@" || rc=$?
        if [ "$rc" -eq 139 ]; then
          echo "wine-env: $(basename "$1") died of a segmentation fault in Wine again (exit 139); failing" >&2
        fi
      fi
      ;;
    *) launch "${LOCALE_ENV[@]}" "$@" || rc=$? ;;
  esac
  if [ -n "$PRIVATE_STATE" ]; then
    stop "$state"
    rm -rf "$state"
    PRIVATE_STATE=""
  fi
  return "$rc"
}

cmd=${1:-}; shift || true
case "$cmd" in
  start) start "${1:?state dir}" ;;
  stop) stop "${1:?state dir}" ;;
  run) run "$@" ;;
  shell) cat "${1:?state dir}/env" ;;
  *) die "usage: wine-env.sh start|stop|run|shell STATE_DIR [-- CMD...]" ;;
esac
