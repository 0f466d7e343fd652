# Tests of the mesh reader, its corpus of real files, the mesh generators and
# the loader benchmark's smoke run.

meshtrace_gtest(loader_test core meshtrace_loader)
meshtrace_gtest(loader_corpus_test core meshtrace_loader)
meshtrace_gtest(loader_shapes_test core meshtrace_loader meshtrace_shapes)

# Smoke runs of the loader benchmark on tiny meshes: they check that it runs and
# that its loads pass its own checks, not how fast they are.
# (bench/ is configured after tests/, so the target is named, not tested for.)
if(MESHTRACE_BUILD_BENCH)
  add_test(NAME loader_bench_smoke
    COMMAND meshtrace-bench-loader --loader_sizes=200,2000 --benchmark_min_time=0.01)
  set_tests_properties(loader_bench_smoke PROPERTIES LABELS smoke TIMEOUT 120
    PASS_REGULAR_EXPRESSION "BM_LoadMesh/2000.*faces/s.*BM_ReadTwiceFloor/2000"
    FAIL_REGULAR_EXPRESSION "ERROR|differs|short read")
  add_test(NAME loader_bench_file_smoke
    COMMAND meshtrace-bench-loader ${CMAKE_SOURCE_DIR}/Models/torus.m)
  set_tests_properties(loader_bench_file_smoke PROPERTIES LABELS smoke TIMEOUT 120
    PASS_REGULAR_EXPRESSION "faces: 4000.*load ms: [0-9.]+.*read twice ms: [0-9.]+")
endif()

# The thread-count cross-check of the reader (std::thread: also run under TSan).
meshtrace_gtest(loader_threads_test core-parallel meshtrace_loader meshtrace_shapes)

# The generator tool: writes what it says, and usage errors exit with status 2.
add_test(NAME meshgen_writes_mesh
  COMMAND meshtrace-meshgen --shape torus --faces 4000 -o ${CMAKE_CURRENT_BINARY_DIR}/meshgen_torus.m)
set_tests_properties(meshgen_writes_mesh PROPERTIES LABELS smoke
  PASS_REGULAR_EXPRESSION "meshgen_torus.m: torus, 4000 faces, 2000 vertices")
add_test(NAME meshgen_usage_error_exits_2
  COMMAND sh -c "\"$0\" --shape blob --faces 10 -o /dev/null; test $? -eq 2 && \"$0\" --faces 10 -o x.m; test $? -eq 2"
          $<TARGET_FILE:meshtrace-meshgen>)
set_tests_properties(meshgen_usage_error_exits_2 PROPERTIES LABELS smoke)
