# Math: no GL at all.
add_executable(math_test ${CMAKE_CURRENT_LIST_DIR}/math_test.cpp)
target_link_libraries(math_test PRIVATE meshtrace_math GTest::gtest_main)
gtest_discover_tests(math_test PROPERTIES LABELS core)

# Scene objects through a headless EGL context (no X server). Skips when no
# context can be made.
if(TARGET meshtrace_scene_gl)
  add_executable(scene_gl_test ${CMAKE_CURRENT_LIST_DIR}/scene_gl_test.cpp)
  target_link_libraries(scene_gl_test PRIVATE meshtrace_scene_gl GTest::gtest_main)
  gtest_discover_tests(scene_gl_test PROPERTIES LABELS gl)
endif()
