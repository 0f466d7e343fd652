#!/usr/bin/env bash
# Photographs the comparison report of the corpus bunny for docs/rendering.md:
#   bash scripts/report_screenshot.sh [BUILD] [MESH] [OUT]
# renders `meshtrace-render --fit --compare --rays all --report` into BUILD/report-bunny
# (about four minutes on four threads: brute force tests every face for every ray) and
# takes a full-width screenshot of its page with headless Chromium into OUT. Tests never
# run it; docs/compare-report.png is its output.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
MESH=${2:-../shared/corpus/meshes/bunny.m}
OUT=${3:-docs/compare-report.png}
REPORT="$BUILD/report-bunny"
CHROMIUM=$(command -v chromium || command -v chromium-browser || true)
if [[ -z "$CHROMIUM" ]]; then
  echo "report_screenshot.sh: no chromium on PATH (Debian: apt-get install chromium)" >&2
  exit 1
fi
if [[ ! -f "$MESH" ]]; then
  echo "report_screenshot.sh: no mesh at $MESH" >&2
  exit 1
fi
"$BUILD/meshtrace-render" --fit --compare --rays all -j 4 --report "$REPORT" "$MESH"
PROFILE=$(mktemp -d "$BUILD/chromium-profile-XXXXXX")
trap 'rm -rf "$PROFILE"' EXIT
SANDBOX=()
if [[ $(id -u) -eq 0 ]]; then SANDBOX=(--no-sandbox); fi  # Chromium runs as root only without it
"$CHROMIUM" --headless "${SANDBOX[@]}" --disable-gpu --disable-quic --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --user-data-dir="$PROFILE" --hide-scrollbars \
  --force-device-scale-factor=1 --window-size=1280,2640 --screenshot="$OUT" "file://$(realpath "$REPORT")/index.html" \
  2>/dev/null
echo "report_screenshot.sh: wrote $OUT"
