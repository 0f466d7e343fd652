#!/usr/bin/env bash
# Runs the whole comparison: the ray sets (primary, shadow, ambient occlusion, diffuse)
# through the BIH, the BVH and Embree 3 on framed meshes and in the start-up view, the
# builds against Embree's commit, loading, whole renders in the BIH, BVH and Embree modes
# against POV-Ray 3.7, the framed corpus bunny's render in the BVH mode against the
# Embree mode, thread scaling and memory, on generated meshes of 10 000 to 10 000 000
# faces and the corpus meshes of ../shared/corpus/meshes/. Writes bench/results/results.md
# and bench/results/chart.png, the key results into bench/README.md and
# docs/performance.md, and their short form into README.md. See bench/README.md.
#
# Environment (all optional):
#   BENCH_SIZES="10000 100000 1000000 10000000"  generated mesh sizes in faces (ray sets and builds)
#   BENCH_RENDER_SIZES="10000 100000 1000000"    sizes of the whole-render, loading and POV-Ray figures
#   BENCH_RUNS=3                         timed runs per whole-render figure (median)
#   BENCH_RAYSET_RUNS=5                  alternating runs per ray-set figure (3 at 10 000 000 faces)
#   BENCH_RAYSET_SIZE=512                image side of the ray sets (primary rays = side^2)
#   BENCH_CORPUS=../shared/corpus/meshes folder of the corpus meshes (skipped when absent)
#   BENCH_THREADS=$(nproc)               "all hardware threads"
#   BENCH_KEEP=1                         keep the work directory (meshes, logs, images)
#   BENCH_BUILD_DIR=build                the Release build directory
#   BENCH_COMMIT=<id>                    commit named in the results (default: git's HEAD)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

read -r -a SIZES <<<"${BENCH_SIZES:-10000 100000 1000000 10000000}"
read -r -a RENDER_SIZES <<<"${BENCH_RENDER_SIZES:-10000 100000 1000000}"
RUNS=${BENCH_RUNS:-3}
RAYSET_RUNS=${BENCH_RAYSET_RUNS:-5}
RAYSET_SIZE=${BENCH_RAYSET_SIZE:-512}
CORPUS=${BENCH_CORPUS:-$ROOT/../shared/corpus/meshes}
CORPUS_MESHES=(bunny gargoyle alex_crlf kitten_longlines cessna)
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
targets=(meshtrace-render meshtrace-meshgen meshtrace-pov-scene meshtrace-bench-raysets meshtrace-bench-loader)
# Only the targets this configuration has (meshtrace-compare-embree needs Embree).
known=$(cmake --build "$BUILD" --target help | sed -nE 's/^\.\.\. ([A-Za-z0-9_-]+).*/\1/p')
available=()
for t in "${targets[@]}"; do
  if grep -qx -- "$t" <<<"$known"; then available+=("$t"); else log "target $t is not configured; skipped"; fi
done
cmake --build "$BUILD" -j"$THREADS" --target "${available[@]}" >&2

figure machine 0 "load average at start" "$(cut -d' ' -f1 /proc/loadavg)"
RUN_START=$(now)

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

# The generated mesh of a size (every size of RENDER_SIZES must be one of SIZES).
mesh_of() { echo "$WORK/${SHAPE}_$1.m"; }
for n in "${RENDER_SIZES[@]}"; do
  [[ -f $(mesh_of "$n") ]] || { log "BENCH_RENDER_SIZES: $n is not in BENCH_SIZES"; exit 2; }
done

# --- 1. Loading (the loader's benchmark) -------------------------------------------------
if [[ -x "$BUILD/meshtrace-bench-loader" ]]; then
  log "loading: meshtrace-bench-loader"
  for n in "${RENDER_SIZES[@]}"; do
    "$BUILD/meshtrace-bench-loader" "$(mesh_of "$n")" >"$WORK/loader_$n.txt" 2>&1 || true
    # Lines of the form "name: value" or "name<TAB>value" are taken as figures.
    sed -nE 's/^\s*([^:\t]+)[:\t]\s*([0-9.eE+-]+)\s*.*$/\1\t\2/p' "$WORK/loader_$n.txt" |
      while IFS=$'\t' read -r name value; do figure load "$n" "$name" "$value"; done
  done
else
  log "loading: no meshtrace-bench-loader in this build; skipped"
fi

# --- 2. The ray sets and the builds against Embree ----------------------------------------
# meshtrace-bench-raysets prints a mesh's figures only once its checks pass (every
# structure the same on 1 and all threads, the BIH and the BVH the same bits, each within
# 99.9 % of Embree); a failed check leaves that mesh's rows out and is logged.
# Its rows: mesh file, mesh faces, name, value; they go to section raysets-VIEW under the
# generated size, or raysets-corpus under the corpus mesh's face count (with its name).
raysets() {  # view runs build-runs log mesh...
  local view=$1 runs=$2 buildRuns=$3 logname=$4
  shift 4
  : >"$WORK/raysets.tsv"
  if ! "$BUILD/meshtrace-bench-raysets" --runs "$runs" --build-runs "$buildRuns" --threads "$THREADS" \
      --size "$RAYSET_SIZE" --view "$view" --tsv "$WORK/raysets.tsv" "$@" >"$WORK/$logname.txt" 2>&1; then
    log "meshtrace-bench-raysets ($view, $*) failed a check or could not run: see $WORK/$logname.txt"
    grep -E "CHECK FAILED|agrees with Embree|do not give|differ on" "$WORK/$logname.txt" >&2 || true
  fi
  cat "$WORK/raysets.tsv"
}
if [[ -x "$BUILD/meshtrace-bench-raysets" ]]; then
  for n in "${SIZES[@]}"; do
    runs=$RAYSET_RUNS buildRuns=$RAYSET_RUNS
    if ((n >= 10000000)); then runs=$((RAYSET_RUNS < 3 ? RAYSET_RUNS : 3)); buildRuns=2; fi
    for view in framed default; do
      log "ray sets, $view, $n faces"
      raysets "$view" "$runs" "$buildRuns" "raysets_${view}_$n" "$(mesh_of "$n")" |
        awk -F'\t' -v n="$n" -v s="raysets-$view" '{ printf "%s\t%s\t%s\t%s\n", s, n, $3, $4 }' >>"$TSV"
    done
  done
  if [[ -d "$CORPUS" ]]; then
    for name in "${CORPUS_MESHES[@]}"; do
      if [[ ! -f "$CORPUS/$name.m" ]]; then log "corpus mesh $name.m is not in $CORPUS; skipped"; continue; fi
      log "ray sets, framed, corpus $name"
      raysets framed "$RAYSET_RUNS" "$RAYSET_RUNS" "raysets_corpus_$name" "$CORPUS/$name.m" |
        awk -F'\t' -v name="$name" '
          NR == 1 { printf "corpus\t%s\tmesh:%s\t1\n", $2, name }
          { printf "raysets-corpus\t%s\t%s\t%s\n", $2, $3, $4 }' >>"$TSV"
    done
  else
    log "no corpus folder $CORPUS: the corpus meshes are skipped"
    figure machine 0 "corpus skipped" 1
  fi
else
  log "no meshtrace-bench-raysets (Embree 3 missing?); the ray-set and build figures are skipped"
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
for n in "${RENDER_SIZES[@]}"; do
  mesh=$(mesh_of "$n")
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
SMALL=${RENDER_SIZES[0]}
log "brute force, $SMALL faces"
render_figures brute "$SMALL" "meshtrace brute $THREADS threads" brute "$THREADS" "$(mesh_of "$SMALL")" 1
for mode in "${MODES[@]}"; do
  render_figures brute "$SMALL" "meshtrace $mode $THREADS threads" "$mode" "$THREADS" "$(mesh_of "$SMALL")"
done

# --- 4b. The framed corpus bunny, BVH mode against Embree mode ----------------------------
# The render a new user makes of the bunny filling the view (meshtrace-render --fit, as
# Home frames it). The two modes alternate run by run; the figure is the pixel loop (the
# printed render time less the build), and the whole printed time beside it.
BUNNY=$CORPUS/bunny.m
if [[ -f "$BUNNY" ]]; then
  FRAMING=(--fit)
  for t in 1 "$THREADS"; do
    log "framed bunny, bvh and embree modes, $t threads"
    for mode in bvh embree; do  # warm-up
      "$BUILD/meshtrace-render" -m "$mode" -W 512 -H 512 -j "$t" "${FRAMING[@]}" -o "$WORK/bunny.png" "$BUNNY" >/dev/null
    done
    loops=() totals=() ratios=()
    for ((r = 0; r < RUNS; r++)); do
      declare -A loop=() total=()
      for mode in bvh embree; do
        out=$("$BUILD/meshtrace-render" -m "$mode" -W 512 -H 512 -j "$t" "${FRAMING[@]}" -o "$WORK/bunny.png" "$BUNNY")
        b=$(sed -nE 's/^Time taken to build (BVH|Embree scene) : ([0-9.e+-]+) miliseconds$/\2/p' <<<"$out")
        rt=$(sed -nE 's/^Time taken to render : ([0-9.e+-]+) miliseconds$/\1/p' <<<"$out")
        total[$mode]=$rt
        loop[$mode]=$(awk -v a="$rt" -v b="$b" 'BEGIN { print a - b }')
      done
      figure bunny "$t" "run $r bvh pixel loop ms" "${loop[bvh]}"
      figure bunny "$t" "run $r embree pixel loop ms" "${loop[embree]}"
      ratios+=("$(awk -v a="${loop[embree]}" -v b="${loop[bvh]}" 'BEGIN { print a / b }')")
      totals+=("$(awk -v a="${total[embree]}" -v b="${total[bvh]}" 'BEGIN { print a / b }')")
      loops+=("${loop[bvh]} ${loop[embree]}")
    done
    figure bunny "$t" "bvh pixel loop ms" "$(printf '%s\n' "${loops[@]}" | awk '{ print $1 }' | median)"
    figure bunny "$t" "embree pixel loop ms" "$(printf '%s\n' "${loops[@]}" | awk '{ print $2 }' | median)"
    figure bunny "$t" "bvh over embree, pixel loop" "$(printf '%s\n' "${ratios[@]}" | median)"
    figure bunny "$t" "bvh over embree, build included" "$(printf '%s\n' "${totals[@]}" | median)"
  done
else
  log "no corpus bunny ($BUNNY): the framed whole-render figure is skipped"
fi

# --- 5. Scaling -------------------------------------------------------------------------
SCALE_INDEX=$(( ${#RENDER_SIZES[@]} > 1 ? 1 : 0 ))
SCALE_N=${RENDER_SIZES[$SCALE_INDEX]}
log "scaling, $SCALE_N faces"
counts=()
for ((t = 1; t < THREADS; t *= 2)); do counts+=("$t"); done
counts+=("$THREADS")
for mode in "${MODES[@]}"; do
  # The BIH's figures keep their section's name; the other modes get one each.
  section=scaling
  if [[ $mode != bih ]]; then section=scaling-$mode; fi
  for t in "${counts[@]}"; do
    render_figures "$section" "$SCALE_N" "threads $t" "$mode" "$t" "$(mesh_of "$SCALE_N")"
  done
done

# --- 6b. Peak resident memory of the largest render -------------------------------------
LAST=${RENDER_SIZES[$(( ${#RENDER_SIZES[@]} - 1 ))]}
log "memory, $LAST faces"
for mode in "${MODES[@]}"; do
  /usr/bin/time -v "$BUILD/meshtrace-render" -m "$mode" -W 1024 -H 1024 --depth 5 -j "$THREADS" \
    -o "$WORK/render.png" "$(mesh_of "$LAST")" >/dev/null 2>"$WORK/time.txt"
  name="peak RSS MB"
  if [[ $mode != bih ]]; then name="$mode peak RSS MB"; fi
  figure memory "$LAST" "$name" \
    "$(sed -nE 's/.*Maximum resident set size \(kbytes\): ([0-9]+).*/\1/p' "$WORK/time.txt" | awk '{ print $1 / 1024 }')"
done

# The Python module's casting against the same structures' C++ casting comes here (a
# script of the Python module's, writing figures of its own section).

figure machine 0 "load average at end" "$(cut -d' ' -f1 /proc/loadavg)"
figure machine 0 "run minutes" "$(awk -v a="$RUN_START" -v b="$(now)" 'BEGIN { print (b - a) / 60 }')"

# --- Report -----------------------------------------------------------------------------
mkdir -p "$RESULTS"
python3 bench/compare_report.py --tsv "$TSV" --threads "$THREADS" --scaling-size "$SCALE_N" \
  --cpu "$(lscpu | sed -nE 's/^Model name:\s+//p' | head -1), $(nproc) hardware threads" \
  --markdown "$RESULTS/results.md" --chart-data "$WORK/chart" --chart "$RESULTS/chart.png" \
  --readme "$ROOT/bench/README.md" --performance "$ROOT/docs/performance.md" \
  --summary "$ROOT/README.md"
log "wrote $RESULTS/results.md and $RESULTS/chart.png"

# --- The Python module: one call of a million rays against the same C++ casting, and its
# casting on every thread against one (bench/python_bench.py) -----------------------------
if PYTHONPATH="$BUILD/python" /usr/bin/python3 -c "import meshtrace" 2>/dev/null; then
  log "Python module"
  PYTHONPATH="$BUILD/python" /usr/bin/python3 bench/python_bench.py --build "$BUILD" --out "$RESULTS/python.md"
else
  log "the Python module is not built (pybind11-dev, python3-numpy): its figures are skipped"
fi
