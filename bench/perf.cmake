# Comparison benchmarks against Embree 3 and POV-Ray 3.7 (bench/run.sh runs them).
#   meshtrace-compare-embree  BIH build and casting against Embree (only with Embree)
#   meshtrace-pov-scene       writes the default render of a mesh as a POV-Ray scene
# Both read meshes with the project's loader and rebuild the render's eye-space scene.
if(TARGET meshtrace_loader AND TARGET meshtrace_trace)
  add_library(meshtrace_bench_scene STATIC
    ${CMAKE_CURRENT_LIST_DIR}/compare_scene.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pov/pov_scene.cpp)
  target_include_directories(meshtrace_bench_scene PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(meshtrace_bench_scene PUBLIC meshtrace_loader meshtrace_trace)

  add_executable(meshtrace-pov-scene ${CMAKE_CURRENT_LIST_DIR}/pov/write_pov.cpp)
  target_link_libraries(meshtrace-pov-scene PRIVATE meshtrace_bench_scene)
  set_target_properties(meshtrace-pov-scene PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

  find_package(embree 3 QUIET)
  if(embree_FOUND AND TARGET meshtrace_accel)
    add_executable(meshtrace-compare-embree ${CMAKE_CURRENT_LIST_DIR}/compare_embree.cpp)
    target_link_libraries(meshtrace-compare-embree PRIVATE
      meshtrace_bench_scene meshtrace_accel embree OpenMP::OpenMP_CXX)
    set_target_properties(meshtrace-compare-embree PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  elseif(NOT embree_FOUND)
    message(STATUS "Embree 3 not found: meshtrace-compare-embree is not built")
  endif()
endif()
