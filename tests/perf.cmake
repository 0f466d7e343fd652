# Smoke runs of the comparison benchmarks (bench/perf.cmake): tiny inputs, results
# checked, nothing timed. The scene cross-check runs meshtrace-render, which needs an
# EGL context, so it carries the gl label too.
if(MESHTRACE_BUILD_BENCH AND TARGET meshtrace_loader AND TARGET meshtrace_accel)
  find_package(embree 3 QUIET)
  if(embree_FOUND)
    add_executable(bench_smoke_test ${CMAKE_CURRENT_LIST_DIR}/bench_smoke_test.cpp)
    target_link_libraries(bench_smoke_test PRIVATE meshtrace_bench_scene meshtrace_shapes GTest::gtest GTest::gtest_main)
    add_dependencies(bench_smoke_test meshtrace-compare-embree meshtrace-pov-scene meshtrace-render)
    target_compile_definitions(bench_smoke_test PRIVATE
      MESHTRACE_COMPARE_EMBREE="$<TARGET_FILE:meshtrace-compare-embree>"
      MESHTRACE_POV_SCENE="$<TARGET_FILE:meshtrace-pov-scene>"
      MESHTRACE_RENDER="$<TARGET_FILE:meshtrace-render>")
    gtest_discover_tests(bench_smoke_test TEST_FILTER "-*BenchSceneIsTheRenderJobsExport" PROPERTIES LABELS smoke)
    gtest_discover_tests(bench_smoke_test TEST_FILTER "*BenchSceneIsTheRenderJobsExport" PROPERTIES LABELS "smoke-gl")
  endif()
endif()
