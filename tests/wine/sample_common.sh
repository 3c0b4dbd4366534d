# Shared by the sample's Wine tests (source this file): a scratch folder $work, removed at
# exit, and $pid, the sample's process while the script runs it (set it after starting
# the sample, clear it after waiting), ended at exit when it still runs.
work=$(mktemp -d)
pid=
sample_cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap sample_cleanup EXIT
