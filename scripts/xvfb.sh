# Sourced by the run and test scripts: starts a private Xvfb on a free display
# number and exports DISPLAY; stop_xvfb ends it. -noreset: the server must not
# regenerate between two window tests, when a new client would be refused.
XVFB_PID=""
start_xvfb() {
  local n
  for n in $(seq 90 140); do
    if [[ ! -e /tmp/.X${n}-lock && ! -e /tmp/.X11-unix/X${n} ]]; then
      Xvfb ":${n}" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
      XVFB_PID=$!
      export DISPLAY=":${n}"
      for _ in $(seq 1 50); do
        if xdpyinfo >/dev/null 2>&1; then return 0; fi
        sleep 0.1
      done
      kill "$XVFB_PID" 2>/dev/null || true
    fi
  done
  echo "could not start Xvfb" >&2
  return 1
}
stop_xvfb() {
  if [[ -n "$XVFB_PID" ]]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
}
