# Loader benchmark: readMeshFile against reading the file twice (see loader_bench.cpp).
if(TARGET meshtrace_loader AND TARGET meshtrace_import AND TARGET meshtrace_shapes)
  add_executable(meshtrace-bench-loader ${CMAKE_CURRENT_LIST_DIR}/loader_bench.cpp)
  target_link_libraries(meshtrace-bench-loader PRIVATE meshtrace_loader meshtrace_import meshtrace_shapes benchmark::benchmark)
  set_target_properties(meshtrace-bench-loader PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
