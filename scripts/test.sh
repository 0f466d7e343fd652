#!/usr/bin/env bash
# Builds and runs the whole test suite:
#   1. the Release build, every test (the window tests on Xvfb when no display is set);
#   2. the core tests again under AddressSanitizer + UndefinedBehaviorSanitizer;
#   3. the parallel render tests under ThreadSanitizer;
#   4. a bounded fuzzing run of the mesh loader.
# Ends with one line "N passed, N failed" over all phases; exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc)

# With the benchmarks' reference libraries: their smoke runs (Embree, POV-Ray) are part
# of the suite, so that a fresh machine runs them too.
bash scripts/install-deps.sh --bench || exit 1

passed=0
failed=0
status=0

# Runs ctest with the given arguments and adds its counts to the totals.
run_ctest() {
  local log
  export ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" TSAN_OPTIONS="${TSAN_OPTIONS:-}"
  log=$(mktemp)
  ctest --output-on-failure --timeout 600 "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local line total bad
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  if [[ -n "$line" ]]; then
    bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  elif [[ $rc -ne 0 ]]; then
    failed=$((failed + 1))
  fi
  if [[ $rc -ne 0 ]]; then status=1; fi
  rm -f "$log"
}

phase() { echo; echo "=== $* ($(date +%T)) ==="; }

# Sanitizer builds: light optimisation and line tables only, which keeps their
# compile time small and their reports readable.
SAN_FLAGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
           "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")

phase "Release build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
cmake --build build -j"$JOBS" || exit 1

if [[ -z "${DISPLAY:-}" ]]; then
  source scripts/xvfb.sh
  start_xvfb || exit 1
  trap stop_xvfb EXIT
fi
export LIBGL_ALWAYS_SOFTWARE=1

phase "Tests (Release)"
run_ctest --test-dir build -LE gui -j"$JOBS"
# The window tests side by side, each on an X server of its own (guitest.py starts one
# when DISPLAY is empty); on a shared display they would have to run one at a time.
# They mostly wait for the window, so at least four run at once even on two cores.
DISPLAY= run_ctest --test-dir build -L gui -j"$((JOBS < 4 ? 4 : JOBS))"

phase "Core tests under ASan + UBSan"
cmake -S . -B build-asan "${SAN_FLAGS[@]}" -DMESHTRACE_SANITIZE=address \
  -DMESHTRACE_BUILD_APP=OFF -DMESHTRACE_BUILD_BENCH=OFF >/dev/null || exit 1
cmake --build build-asan -j"$JOBS" || exit 1
export MESHTRACE_TEST_SCALE=0.05
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest --test-dir build-asan -L core -j"$JOBS"
# 200 renders in one process: LeakSanitizer at exit (its options are set on the test).
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_ctest --test-dir build-asan -L soak

phase "Parallel tests under TSan"
# clang with LLVM's OpenMP runtime, whose Archer tool tells ThreadSanitizer about the
# runtime's own synchronisation (GCC's libgomp is not instrumented).
cmake -S . -B build-tsan "${SAN_FLAGS[@]}" -DMESHTRACE_SANITIZE=thread \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DMESHTRACE_BUILD_APP=OFF -DMESHTRACE_BUILD_BENCH=OFF >/dev/null || exit 1
cmake --build build-tsan -j"$JOBS" --target renderers_test background_render_test loader_threads_test \
  bih_build_threads_test bvh_build_test render_cost_test cast_batch_test coverage_test || exit 1
TSAN_OPTIONS=halt_on_error=1:ignore_noninstrumented_modules=1 \
  run_ctest --test-dir build-tsan -L parallel -j"$JOBS"
unset MESHTRACE_TEST_SCALE

if [[ -x scripts/fuzz.sh ]]; then
  phase "Fuzzing the mesh loader"
  if bash scripts/fuzz.sh --ci; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi
fi

echo
echo "finished at $(date +%T)"
echo "${passed} passed, ${failed} failed"
exit $status
