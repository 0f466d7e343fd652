# meshtrace-render: the render of "Generate" from the command line, on an EGL context.
add_executable(meshtrace-render ${CMAKE_CURRENT_LIST_DIR}/meshtrace_render.cpp)
target_link_libraries(meshtrace-render PRIVATE meshtrace_render_job meshtrace_scene_gl meshtrace_loader PkgConfig::EPOXY)
if(TARGET CLI11::CLI11)
  target_link_libraries(meshtrace-render PRIVATE CLI11::CLI11)
endif()
target_compile_definitions(meshtrace-render PRIVATE MESHTRACE_VERSION="${PROJECT_VERSION}")
set_target_properties(meshtrace-render PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
