# Sourced by the scripts that run the fake platform (scripts/demo, scripts/windows-service).
#   start_fake_platform FAKE RECORD LOG [options...]
# starts FAKE (the fake platform's binary) on DEMO_PORT, or on a free port of loopback, recording
# every request in RECORD and writing its output to LOG; tries five ports when a free one is
# taken in between. Sets PORT and FAKE_PID; stop_fake_platform ends it.

FAKE_PID=
PORT=

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

stop_fake_platform() {
  if [ -n "$FAKE_PID" ] && kill -0 "$FAKE_PID" 2>/dev/null; then
    kill "$FAKE_PID" 2>/dev/null || true
    wait "$FAKE_PID" 2>/dev/null || true
  fi
}

start_fake_platform() {
  local fake=$1 record=$2 log=$3 started=
  shift 3
  for _ in 1 2 3 4 5; do
    PORT=${DEMO_PORT:-$(free_port)}
    "$fake" --port "$PORT" --record "$record" "$@" >"$log" 2>&1 &
    FAKE_PID=$!
    for _ in $(seq 50); do
      if python3 -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1], timeout=1)' \
        "http://127.0.0.1:$PORT/_fake/summary" >/dev/null 2>&1; then
        started=1
        break
      fi
      kill -0 "$FAKE_PID" 2>/dev/null || break
      sleep 0.1
    done
    [ -n "$started" ] && return 0
    stop_fake_platform
  done
  echo "the fake platform did not start:" >&2
  cat "$log" >&2
  return 1
}
