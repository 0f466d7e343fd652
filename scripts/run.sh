#!/usr/bin/env bash
# Installs what is missing, builds the window, the headless tool and the Python module,
# and starts the previewer on a mesh
# (default Models/cube2.m). Extra arguments go to the program.
# Without a display (no $DISPLAY), the window opens on a private Xvfb server.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
# The window, the headless tool and, where pybind11 and numpy are installed, the Python
# module (build/python: `export PYTHONPATH=$PWD/build/python` makes it importable).
targets=(meshtrace meshtrace-render)
if cmake --build build --target help | grep -q meshtrace_python; then targets+=(meshtrace_python); fi
cmake --build build -j"$(nproc)" --target "${targets[@]}"

if [[ $# -eq 0 ]]; then set -- Models/cube2.m; fi

if [[ -z "${DISPLAY:-}" ]]; then
  source scripts/xvfb.sh
  start_xvfb
  trap stop_xvfb EXIT
  echo "no display attached: the window runs on the virtual display $DISPLAY" >&2
  echo "(screenshot: DISPLAY=$DISPLAY /usr/bin/import -window root shot.png; stop with Ctrl+C)" >&2
  export LIBGL_ALWAYS_SOFTWARE=1
fi
./build/meshtrace "$@"
