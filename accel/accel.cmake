# Ray casting core: primitive tests, BIH construction and traversal. No GL, no UI.
add_library(meshtrace_accel STATIC
  ${CMAKE_CURRENT_LIST_DIR}/bih_build.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bih_leaf_geometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bih_traverse.cpp)
target_include_directories(meshtrace_accel PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(meshtrace_accel PUBLIC Threads::Threads)
