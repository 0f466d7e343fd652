# Tests of the ray casting core (accel): primitive tests, BIH build, BIH traversal
# against brute force. MESHTRACE_TEST_SCALE (e.g. 0.05 under sanitizers) scales the
# ray counts of the cross-checks.
foreach(accel_test ray_tests_test bih_build_test bih_traverse_test)
  meshtrace_gtest(${accel_test} core meshtrace_accel)
  target_include_directories(${accel_test} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endforeach()

# The build on several threads against the build on one (also run under TSan).
meshtrace_gtest(bih_build_threads_test core-parallel meshtrace_accel)
target_include_directories(bih_build_threads_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# The BVH: build invariants and the build on several threads against one (also run
# under TSan), and the traversal against brute force.
meshtrace_gtest(bvh_build_test core-parallel meshtrace_accel)
target_include_directories(bvh_build_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
meshtrace_gtest(bvh_traverse_test core meshtrace_accel)
target_include_directories(bvh_traverse_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
