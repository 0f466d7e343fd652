# Tests of the tracer, renderers, timer, snapshot writer, render job and render tool.

function(meshtrace_trace_test name labels)
  add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    MESHTRACE_TEST_DATA_DIR="${MESHTRACE_TEST_DATA_DIR}"
    MESHTRACE_SHARED_CORPUS_DIR="${MESHTRACE_SHARED_CORPUS_DIR}"
    MESHTRACE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${labels}")
endfunction()

meshtrace_trace_test(perf_timer_test "core" meshtrace_trace)
meshtrace_trace_test(snapshot_test "core" meshtrace_trace)
meshtrace_trace_test(shading_test "core" meshtrace_trace)
meshtrace_trace_test(renderers_test "core-parallel" meshtrace_trace)

add_executable(render_tool_test ${CMAKE_CURRENT_LIST_DIR}/render_tool_test.cpp)
target_link_libraries(render_tool_test PRIVATE meshtrace_render_job meshtrace_scene_gl meshtrace_shapes PkgConfig::EPOXY
                      GTest::gtest_main)
target_compile_definitions(render_tool_test PRIVATE
  MESHTRACE_RENDER_TOOL="$<TARGET_FILE:meshtrace-render>"
  MESHTRACE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(render_tool_test meshtrace-render)
gtest_discover_tests(render_tool_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "gl")
