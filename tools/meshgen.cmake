# Mesh generators (in memory, for benchmarks and tests) and the meshtrace-meshgen tool.
add_library(meshtrace_shapes STATIC ${CMAKE_CURRENT_SOURCE_DIR}/mesh_shapes.cpp ${CMAKE_CURRENT_SOURCE_DIR}/mesh_writers.cpp)
target_include_directories(meshtrace_shapes PUBLIC ${CMAKE_SOURCE_DIR})

add_executable(meshtrace-meshgen ${CMAKE_CURRENT_SOURCE_DIR}/meshgen.cpp)
target_link_libraries(meshtrace-meshgen PRIVATE meshtrace_shapes)
if(TARGET CLI11::CLI11)
  target_link_libraries(meshtrace-meshgen PRIVATE CLI11::CLI11)
endif()
set_target_properties(meshtrace-meshgen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
