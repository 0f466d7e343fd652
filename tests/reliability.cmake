# Reliability tests: the bad-input matrix (loader and panel values), the headless
# tool's arguments, the soak of repeated renders.
add_executable(bad_input_test ${CMAKE_CURRENT_LIST_DIR}/bad_input_test.cpp)
target_link_libraries(bad_input_test PRIVATE meshtrace_loader meshtrace_import GTest::gtest_main)
if(TARGET meshtrace_render_job)
  # validateRenderRequest only: no GL call is made.
  target_link_libraries(bad_input_test PRIVATE meshtrace_render_job)
endif()
target_compile_definitions(bad_input_test PRIVATE MESHTRACE_TEST_DATA_DIR="${MESHTRACE_TEST_DATA_DIR}")
gtest_discover_tests(bad_input_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS core)

# The headless tool's arguments: exit status, message, and the image of the renders
# that go through (needs the EGL context of the tool, hence "gl").
if(TARGET meshtrace-render)
  add_executable(reliability_tool_test ${CMAKE_CURRENT_LIST_DIR}/reliability_tool_test.cpp)
  target_link_libraries(reliability_tool_test PRIVATE GTest::gtest_main)
  target_compile_definitions(reliability_tool_test PRIVATE MESHTRACE_RENDER_TOOL="$<TARGET_FILE:meshtrace-render>")
  add_dependencies(reliability_tool_test meshtrace-render)
  gtest_discover_tests(reliability_tool_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS gl)
endif()

# Soak: 200 renders in one process. Under AddressSanitizer the quarantine is kept
# small so that freed blocks are reused and the resident memory measures what the
# program holds, and LeakSanitizer ignores what Mesa's drivers keep for the process
# (tests/lsan.supp lists only Mesa and EGL libraries).
if(TARGET meshtrace_render_job AND TARGET meshtrace_scene_gl)
  add_executable(soak_test ${CMAKE_CURRENT_LIST_DIR}/soak_test.cpp)
  target_link_libraries(soak_test PRIVATE meshtrace_render_job meshtrace_scene_gl meshtrace_shapes PkgConfig::EPOXY
                        GTest::gtest_main)
  add_test(NAME soak.TwoHundredRendersKeepMemoryFlat COMMAND soak_test)
  set_tests_properties(soak.TwoHundredRendersKeepMemoryFlat PROPERTIES LABELS soak TIMEOUT 600 ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=4:thread_local_quarantine_size_kb=64;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:print_suppressions=1")
endif()

# The real window under X: extreme sizes, every key, a world scaled through zero,
# loads that fail. One at a time, like the other window tests.
if(TARGET meshtrace)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_FOUND)
    foreach(robustness_case resize_extremes every_key scale_through_zero load_missing)
      add_test(NAME gui_robustness_${robustness_case}
               COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/gui/robustness_test.py
                       $<TARGET_FILE:meshtrace> ${robustness_case})
      set_tests_properties(gui_robustness_${robustness_case} PROPERTIES LABELS gui TIMEOUT 180 RUN_SERIAL TRUE)
    endforeach()
  endif()
endif()
