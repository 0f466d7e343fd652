#!/usr/bin/env bash
# Runs the whole comparison: loading, BIH and BVH build and casting against Embree 3,
# whole renders in the BIH, BVH and Embree modes against POV-Ray 3.7, thread scaling and
# memory of each mode, on generated meshes of 10 000, 100 000 and 1 000 000 faces.
# Writes bench/results/results.md and bench/results/chart.png. See bench/README.md.
#
# Environment (all optional):
#   BENCH_SIZES="10000 100000 1000000"  mesh sizes in faces
#   BENCH_RUNS=3                         timed runs per whole-render figure (median)
#   BENCH_THREADS=$(nproc)               "all hardware threads"
#   BENCH_KEEP=1                         keep the work directory (meshes, logs, images)
#   BENCH_BUILD_DIR=build                the Release build directory
#   BENCH_COMMIT=<id>                    commit named in the results (default: git's HEAD)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

read -r -a SIZES <<<"${BENCH_SIZES:-10000 100000 1000000}"
RUNS=${BENCH_RUNS:-3}
THREADS=${BENCH_THREADS:-$(nproc)}
SHAPE=bumpy-sphere
SEED=1
RESULTS=$ROOT/bench/results
BUILD=${BENCH_BUILD_DIR:-$ROOT/build}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/meshtrace-bench.XXXXXX")
if [[ -z "${BENCH_KEEP:-}" ]]; then trap 'rm -rf "$WORK"' EXIT; else echo "work directory: $WORK"; fi
TSV=$WORK/figures.tsv  # section <tab> faces <tab> name <tab> value
: >"$TSV"

log() { echo "[bench] $*" >&2; }
figure() { printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" >>"$TSV"; }
now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# --- Build ------------------------------------------------------------------------------
bash scripts/install-deps.sh --bench >&2  # Embree, POV-Ray and gnuplot too
log "building (Release, $BUILD)"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=(meshtrace-render meshtrace-meshgen meshtrace-pov-scene meshtrace-compare-embree meshtrace-bench-loader)
# Only the targets this configuration has (meshtrace-compare-embree needs Embree).
known=$(cmake --build "$BUILD" --target help | sed -nE 's/^\.\.\. ([A-Za-z0-9_-]+).*/\1/p')
available=()
for t in "${targets[@]}"; do
  if grep -qx -- "$t" <<<"$known"; then available+=("$t"); else log "target $t is not configured; skipped"; fi
done
cmake --build "$BUILD" -j"$THREADS" --target "${available[@]}" >&2

figure machine 0 "load average at start" "$(cut -d' ' -f1 /proc/loadavg)"

# --- Meshes -----------------------------------------------------------------------------
MESHES=()
for n in "${SIZES[@]}"; do
  mesh=$WORK/${SHAPE}_$n.m
  "$BUILD/meshtrace-meshgen" --shape "$SHAPE" --faces "$n" --seed "$SEED" -o "$mesh" >&2
  MESHES+=("$mesh")
  faces=$(grep -c '^F' "$mesh")
  figure mesh "$n" "faces" "$faces"
  figure mesh "$n" "file MB" "$(stat -c %s "$mesh" | awk '{ print $1 / 1e6 }')"
done

# --- 1. Loading (the loader's benchmark) -------------------------------------------------
if [[ -x "$BUILD/meshtrace-bench-loader" ]]; then
  log "loading: meshtrace-bench-loader"
  for i in "${!SIZES[@]}"; do
    "$BUILD/meshtrace-bench-loader" "${MESHES[$i]}" >"$WORK/loader_${SIZES[$i]}.txt" 2>&1 || true
    # Lines of the form "name: value" or "name<TAB>value" are taken as figures.
    sed -nE 's/^\s*([^:\t]+)[:\t]\s*([0-9.eE+-]+)\s*.*$/\1\t\2/p' "$WORK/loader_${SIZES[$i]}.txt" |
      while IFS=$'\t' read -r name value; do figure load "${SIZES[$i]}" "$name" "$value"; done
  done
else
  log "loading: no meshtrace-bench-loader in this build; skipped"
fi

# --- 2, 3, 6a. BIH build, casting, bytes per face against Embree -------------------------
: >"$WORK/embree.tsv"
if [[ -x "$BUILD/meshtrace-compare-embree" ]]; then
  log "Embree comparison"
  "$BUILD/meshtrace-compare-embree" --runs 5 --threads "$THREADS" --tsv "$WORK/embree.tsv" "${MESHES[@]}" \
    | tee "$WORK/embree.txt" >&2 || log "meshtrace-compare-embree failed (a check, see above): its figures are missing"
else
  log "no meshtrace-compare-embree (Embree 3 missing?); casting and build figures skipped"
fi
# The tool names meshes by file; map them back to the size.
for n in "${SIZES[@]}"; do
  awk -F'\t' -v m="${SHAPE}_$n.m" -v n="$n" '$1 == m { printf "embree\t%s\t%s\t%s\n", n, $3, $4 }' \
    "$WORK/embree.tsv" >>"$TSV"
done

# The same 1-thread casting with the depth limit that suits each size (20 at 10 000
# faces, 3 more per tenfold: 23 at 100 000, 26 at 1 000 000); the other figures keep the
# panel's defaults.
if [[ -x "$BUILD/meshtrace-compare-embree" ]]; then
  for i in "${!SIZES[@]}"; do
    n=${SIZES[$i]}
    depth=$(awk -v n="$n" 'BEGIN { d = 20 + int(3 * log(n / 1e4) / log(10) + 0.5); print (d < 20 ? 20 : d) }')
    log "Embree comparison, $n faces, depth limit $depth"
    : >"$WORK/embree_depth.tsv"
    if "$BUILD/meshtrace-compare-embree" --runs 5 --threads 1 --bih-depth "$depth" --tsv "$WORK/embree_depth.tsv" \
      "${MESHES[$i]}" >"$WORK/embree_depth_$n.txt" 2>&1; then
      figure embree-depth "$n" "depth limit" "$depth"
      awk -F'\t' -v n="$n" '{ printf "embree-depth\t%s\t%s\t%s\n", n, $3, $4 }' "$WORK/embree_depth.tsv" >>"$TSV"
    else
      log "meshtrace-compare-embree --bih-depth $depth failed (a check, see $WORK/embree_depth_$n.txt)"
    fi
  done
fi

# --- Whole renders ----------------------------------------------------------------------
# One render of meshtrace-render; prints "wall build_ms render_ms".
render_once() {  # mode threads mesh
  local start end out
  start=$(now)
  out=$("$BUILD/meshtrace-render" -m "$1" -W 1024 -H 1024 --depth 5 -j "$2" -o "$WORK/render.png" "$3")
  end=$(now)
  local build render
  build=$(sed -nE 's/^Time taken to build (BIH Tree|BVH|Embree scene) : ([0-9.e+-]+) miliseconds$/\2/p' <<<"$out")
  render=$(sed -nE 's/^Time taken to render : ([0-9.e+-]+) miliseconds$/\1/p' <<<"$out")
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }') ${build:-0} ${render:-0}"
}

# Median over RUNS renders after one warm-up; records wall s, build ms, render ms.
render_figures() {  # section faces label mode threads mesh
  local section=$1 n=$2 label=$3 mode=$4 threads=$5 mesh=$6 runs=${7:-$RUNS}
  render_once "$mode" "$threads" "$mesh" >/dev/null
  local lines=()
  for ((r = 0; r < runs; r++)); do lines+=("$(render_once "$mode" "$threads" "$mesh")"); done
  figure "$section" "$n" "$label wall s" "$(printf '%s\n' "${lines[@]}" | awk '{ print $1 }' | median)"
  figure "$section" "$n" "$label build ms" "$(printf '%s\n' "${lines[@]}" | awk '{ print $2 }' | median)"
  figure "$section" "$n" "$label render ms" "$(printf '%s\n' "${lines[@]}" | awk '{ print $3 }' | median)"
}

# POV-Ray on the same scene; records wall s, parse s, trace s (medians).
pov_figures() {  # faces threads pov
  local n=$1 threads=$2 pov=$3 walls=() parses=() traces=()
  for ((r = 0; r <= RUNS; r++)); do
    local start end
    start=$(now)
    (cd "$WORK" && povray +I"$pov" +O"$WORK/pov.png" +FN +W1024 +H1024 -A -D -V +WT"$threads" File_Gamma=1.0 \
      >"$WORK/pov.log" 2>&1)
    end=$(now)
    if ((r == 0)); then continue; fi  # warm-up
    walls+=("$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
    parses+=("$(sed -nE 's/.*Parse Time:.*\(([0-9.]+) seconds\).*/\1/p' "$WORK/pov.log" | head -1)")
    traces+=("$(sed -nE 's/.*Trace Time:.*\(([0-9.]+) seconds\).*/\1/p' "$WORK/pov.log" | head -1)")
  done
  figure render "$n" "povray $threads threads wall s" "$(printf '%s\n' "${walls[@]}" | median)"
  figure render "$n" "povray $threads threads parse s" "$(printf '%s\n' "${parses[@]}" | median)"
  figure render "$n" "povray $threads threads trace s" "$(printf '%s\n' "${traces[@]}" | median)"
}

# The ray-traced modes beside the BIH that this build has: "W/ BVH" always, "W/ Embree"
# only when the program was built with Embree 3 (otherwise that mode refuses to render).
MODES=(bih)
for mode in bvh embree; do
  if "$BUILD/meshtrace-render" -m "$mode" -W 8 -H 8 -o "$WORK/probe.png" "${MESHES[0]}" >/dev/null 2>&1; then
    MODES+=("$mode")
  else
    log "render mode $mode is not available in this build; its rows are skipped"
  fi
done
figure machine 0 "modes" "${#MODES[@]}"

# --- 4. Whole render against POV-Ray, at all threads and at 1 -----------------------------
# POV-Ray's fixed start-up and shut-down cost: the wall-clock of an empty scene.
if command -v povray >/dev/null; then
  printf 'camera { location 0 look_at z }\n' >"$WORK/empty.pov"
  walls=()
  for ((r = 0; r < 3; r++)); do
    start=$(now)
    (cd "$WORK" && povray +I"$WORK/empty.pov" +O"$WORK/empty.png" +FN +W16 +H16 -A -D -V +WT"$THREADS" >/dev/null 2>&1)
    walls+=("$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')")
  done
  figure render 0 "povray empty scene wall s" "$(printf '%s\n' "${walls[@]}" | median)"
fi
for i in "${!SIZES[@]}"; do
  n=${SIZES[$i]}
  mesh=${MESHES[$i]}
  log "whole render, $n faces"
  "$BUILD/meshtrace-pov-scene" "$mesh" "$WORK/${SHAPE}_$n.pov" >&2
  for t in "$THREADS" 1; do
    for mode in "${MODES[@]}"; do render_figures render "$n" "meshtrace $mode $t threads" "$mode" "$t" "$mesh"; done
    if command -v povray >/dev/null; then pov_figures "$n" "$t" "$WORK/${SHAPE}_$n.pov"; fi
  done
  if [[ -n "${BENCH_KEEP:-}" ]]; then
    cp "$WORK/render.png" "$WORK/meshtrace_$n.png"
    cp "$WORK/pov.png" "$WORK/povray_$n.png" 2>/dev/null || true
  fi
done

# Brute force against the BIH on the smallest mesh (one run: it is slow by design).
log "brute force, ${SIZES[0]} faces"
render_figures brute "${SIZES[0]}" "meshtrace brute $THREADS threads" brute "$THREADS" "${MESHES[0]}" 1
for mode in "${MODES[@]}"; do
  render_figures brute "${SIZES[0]}" "meshtrace $mode $THREADS threads" "$mode" "$THREADS" "${MESHES[0]}"
done

# --- 5. Scaling -------------------------------------------------------------------------
SCALE_INDEX=$(( ${#SIZES[@]} > 1 ? 1 : 0 ))
SCALE_N=${SIZES[$SCALE_INDEX]}
log "scaling, $SCALE_N faces"
counts=()
for ((t = 1; t < THREADS; t *= 2)); do counts+=("$t"); done
counts+=("$THREADS")
for mode in "${MODES[@]}"; do
  # The BIH's figures keep their section's name; the other modes get one each.
  section=scaling
  if [[ $mode != bih ]]; then section=scaling-$mode; fi
  for t in "${counts[@]}"; do
    render_figures "$section" "$SCALE_N" "threads $t" "$mode" "$t" "${MESHES[$SCALE_INDEX]}"
  done
done

# --- 6b. Peak resident memory of the largest render -------------------------------------
LAST=$(( ${#SIZES[@]} - 1 ))
log "memory, ${SIZES[$LAST]} faces"
for mode in "${MODES[@]}"; do
  /usr/bin/time -v "$BUILD/meshtrace-render" -m "$mode" -W 1024 -H 1024 --depth 5 -j "$THREADS" \
    -o "$WORK/render.png" "${MESHES[$LAST]}" >/dev/null 2>"$WORK/time.txt"
  name="peak RSS MB"
  if [[ $mode != bih ]]; then name="$mode peak RSS MB"; fi
  figure memory "${SIZES[$LAST]}" "$name" \
    "$(sed -nE 's/.*Maximum resident set size \(kbytes\): ([0-9]+).*/\1/p' "$WORK/time.txt" | awk '{ print $1 / 1024 }')"
done

figure machine 0 "load average at end" "$(cut -d' ' -f1 /proc/loadavg)"

# --- Report -----------------------------------------------------------------------------
mkdir -p "$RESULTS"
python3 bench/compare_report.py --tsv "$TSV" --threads "$THREADS" --scaling-size "$SCALE_N" \
  --cpu "$(lscpu | sed -nE 's/^Model name:\s+//p' | head -1), $(nproc) hardware threads" \
  --markdown "$RESULTS/results.md" --chart-data "$WORK/chart" --chart "$RESULTS/chart.png" \
  --readme "$ROOT/bench/README.md"
log "wrote $RESULTS/results.md and $RESULTS/chart.png"

# --- The Python module: one call of a million rays against the same C++ casting, and its
# casting on every thread against one (bench/python_bench.py) -----------------------------
if PYTHONPATH="$BUILD/python" /usr/bin/python3 -c "import meshtrace" 2>/dev/null; then
  log "Python module"
  PYTHONPATH="$BUILD/python" /usr/bin/python3 bench/python_bench.py --build "$BUILD" --out "$RESULTS/python.md"
else
  log "the Python module is not built (pybind11-dev, python3-numpy): its figures are skipped"
fi
