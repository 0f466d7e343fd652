#!/usr/bin/env bash
# Fuzzes the mesh loader with libFuzzer (clang, ASan + UBSan) for a bounded time:
# two thirds of it the .m reader, one third the readers of the other formats.
#   scripts/fuzz.sh [--ci] [SECONDS]
# SECONDS defaults to 60 with --ci and to 600 otherwise. Builds build-fuzz/,
# writes the seed corpus (sample meshes and small malformed files), replays the
# inputs that once broke the loader (tests/data/reliability/fuzz-*), then fuzzes.
# The working corpus stays in build-fuzz/corpus/ between local runs; with --ci it
# starts from the seeds alone. Exits non-zero on any crash, leak, timeout, memory
# blow-up, sanitizer report or broken mesh invariant; the input that did it is
# left in build-fuzz/artifacts/ (copy it to tests/data/reliability/fuzz-NAME.m
# once the loader is fixed). The last line is the summary of the run, also kept
# in build-fuzz/last-run.txt.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

ci=0
seconds=""
for arg in "$@"; do
  case "$arg" in
    --ci) ci=1 ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *[!0-9]*|"") echo "fuzz.sh: bad argument \"$arg\" (expected --ci or SECONDS)" >&2; exit 2 ;;
    *) seconds=$arg ;;
  esac
done
if [[ -z "$seconds" ]]; then seconds=$(( ci ? 60 : 600 )); fi

CC_BIN=${FUZZ_CC:-clang}
CXX_BIN=${FUZZ_CXX:-clang++}
if ! command -v "$CXX_BIN" >/dev/null; then
  echo "fuzz.sh: $CXX_BIN not found (scripts/install-deps.sh installs clang)" >&2
  exit 1
fi

BUILD=$ROOT/build-fuzz
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$CC_BIN" -DCMAKE_CXX_COMPILER="$CXX_BIN" -DMESHTRACE_FUZZ=ON \
  -DMESHTRACE_BUILD_APP=OFF -DMESHTRACE_BUILD_BENCH=OFF >"$BUILD.configure.log" 2>&1 \
  || { cat "$BUILD.configure.log" >&2; echo "fuzz.sh: configure failed" >&2; exit 1; }
rm -f "$BUILD.configure.log"
cmake --build "$BUILD" --target mesh_loader_fuzz mesh_import_fuzz meshtrace-meshgen -j"$(nproc)" \
  || { echo "fuzz.sh: build failed" >&2; exit 1; }
FUZZER=$BUILD/mesh_loader_fuzz
[[ -x "$FUZZER" ]] || { echo "fuzz.sh: $FUZZER was not built" >&2; exit 1; }

SEEDS=$BUILD/seeds
CORPUS=$BUILD/corpus
ARTIFACTS=$BUILD/artifacts
rm -rf "$SEEDS"
if ((ci)); then rm -rf "$CORPUS"; fi
mkdir -p "$SEEDS" "$CORPUS" "$ARTIFACTS"
bash tests/fuzz/make_seed_corpus.sh "$SEEDS" || exit 1

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:allocator_may_return_null=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
common=(-max_len=65536 -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 -dict="$ROOT/tests/fuzz/mesh.dict")

# Inputs that once broke the loader must keep loading cleanly.
shopt -s nullglob
regressions=(tests/data/reliability/fuzz-*)
if ((${#regressions[@]})); then
  echo "=== replaying ${#regressions[@]} regression inputs"
  "$FUZZER" "${common[@]}" -runs=1 -artifact_prefix="$ARTIFACTS/" "${regressions[@]}" >"$BUILD/replay.log" 2>&1 \
    || { cat "$BUILD/replay.log" >&2; echo "fuzz.sh: a regression input fails again" >&2; exit 1; }
fi

seed=${FUZZ_SEED:-$(( (RANDOM << 15) | RANDOM ))}
import_seconds=$(( seconds / 3 ))
loader_seconds=$(( seconds - import_seconds ))
echo "=== fuzzing readMeshFile for ${loader_seconds} s (seed ${seed})"
log=$BUILD/fuzz.log
started=$(date +%s)
"$FUZZER" "${common[@]}" -seed="$seed" -max_total_time="$loader_seconds" -print_final_stats=1 \
  -artifact_prefix="$ARTIFACTS/" "$CORPUS" "$SEEDS" >"$log" 2>&1
rc=$?

# The other formats: the first byte of an input picks the format. assimp runs in
# a child process that may be stopped after 10 s, hence the longer timeout; its
# own leak on a refused OBJ is suppressed (tests/fuzz/import_lsan.supp).
IMPORT_SEEDS=$BUILD/import-seeds
IMPORT_CORPUS=$BUILD/import-corpus
rm -rf "$IMPORT_SEEDS"
if ((ci)); then rm -rf "$IMPORT_CORPUS"; fi
mkdir -p "$IMPORT_CORPUS"
bash tests/fuzz/make_import_seeds.sh "$BUILD/meshtrace-meshgen" "$IMPORT_SEEDS" || exit 1
echo "=== fuzzing the OBJ, PLY, STL, OFF and glTF readers for ${import_seconds} s (seed ${seed})"
import_log=$BUILD/fuzz-import.log
LSAN_OPTIONS="suppressions=$ROOT/tests/fuzz/import_lsan.supp" \
  "$BUILD/mesh_import_fuzz" -max_len=65536 -timeout=30 -rss_limit_mb=2048 -malloc_limit_mb=2048 -seed="$seed" \
  -max_total_time="$import_seconds" -print_final_stats=1 -artifact_prefix="$ARTIFACTS/" \
  "$IMPORT_CORPUS" "$IMPORT_SEEDS" >"$import_log" 2>&1
import_rc=$?
if ((rc == 0)); then rc=$import_rc; fi
cat "$import_log" >>"$log"
elapsed=$(( $(date +%s) - started ))

execs=$(grep -E '^stat::number_of_executed_units:' "$log" | awk '{n += $2} END {print n}')
inputs=$(( $(find "$CORPUS" -type f | wc -l) + $(find "$IMPORT_CORPUS" -type f | wc -l) ))
seeds_n=$(( $(find "$SEEDS" -type f | wc -l) + $(find "$IMPORT_SEEDS" -type f | wc -l) ))
reports=$(grep -cE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|mesh invariant broken|readMeshFile refused' "$log")
summary="fuzz: ${execs:-0} executions in ${elapsed} s, ${seeds_n} seeds, ${inputs} inputs in the corpus, ${reports} reports"
echo "$summary" | tee "$BUILD/last-run.txt"

if [[ $rc -ne 0 || $reports -ne 0 ]]; then
  grep -E -A40 'ERROR:|runtime error:|mesh invariant broken|readMeshFile refused|==[0-9]+==' "$log" | head -80 >&2
  echo "fuzz.sh: failed (exit $rc); inputs in $ARTIFACTS:" >&2
  ls -1 "$ARTIFACTS" >&2
  exit 1
fi
exit 0
