# Recording helpers for Wine tests (source this file).
#   record_start FILE   start recording the harness's sink monitor into FILE; returns once
#                       samples are arriving (REC_PID holds the recorder)
#   record_stop         stop the recorder, keeping everything it captured
record_start() {
  local file=$1
  parec -d "$KORIN_PULSE_SINK.monitor" --format=s16le --rate=44100 --channels=2 --latency-msec=20 >"$file" &
  REC_PID=$!
  local i
  for i in $(seq 1 100); do
    [ "$(stat -c %s "$file" 2>/dev/null || echo 0)" -ge 8820 ] && return 0
    sleep 0.05
  done
  echo "record_start: no samples arrived from $KORIN_PULSE_SINK.monitor" >&2
  return 1
}

record_stop() {
  sleep 0.2
  kill -INT "$REC_PID" 2>/dev/null || true
  wait "$REC_PID" 2>/dev/null || true
}
