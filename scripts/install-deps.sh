#!/usr/bin/env bash
# Installs the Debian packages this project needs, only those missing.
# Works as root or through sudo. Pass --bench to add the reference
# renderer and the plotter of the comparison benchmarks (POV-Ray, gnuplot).
set -euo pipefail

pkgs=(
  build-essential cmake pkg-config git
  freeglut3-dev libglu1-mesa-dev libgl1-mesa-dev libgl1-mesa-dri
  libimgui-dev libepoxy-dev libegl-dev libegl-mesa0 libgbm1
  libpng-dev libcli11-dev libassimp-dev libembree-dev
  libgtest-dev googletest libbenchmark-dev
  clang libclang-rt-dev libomp-dev
  xvfb xdotool x11-utils imagemagick chromium
  python3-dev python3-numpy python3-pytest pybind11-dev
)
if [[ "${1:-}" == "--bench" ]]; then
  pkgs+=(povray gnuplot-nox)
fi

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
