# Tests of the window program: the panel model, control actions and navigation
# without a window (core), and the real window under X (gui).
if(NOT TARGET meshtrace_app_core)
  # Builds without the window program (sanitizer runs) still test its core.
  include(${CMAKE_SOURCE_DIR}/app/core.cmake)
endif()

if(TARGET meshtrace_app_core)
foreach(app_test panel_test control_actions_test navigation_test)
  add_executable(${app_test} ${CMAKE_CURRENT_LIST_DIR}/${app_test}.cpp)
  target_link_libraries(${app_test} PRIVATE meshtrace_app_core GTest::gtest GTest::gtest_main)
endforeach()
gtest_discover_tests(panel_test PROPERTIES LABELS core)
gtest_discover_tests(navigation_test PROPERTIES LABELS core)
gtest_discover_tests(control_actions_test TEST_FILTER "-*Gl.*" PROPERTIES LABELS core)
endif()
