# meshtrace_trace: render context, shading, renderers, timer, snapshot. No GL.
add_library(meshtrace_trace STATIC
  ${CMAKE_CURRENT_LIST_DIR}/render_context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shading.cpp
  ${CMAKE_CURRENT_LIST_DIR}/renderers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/perf_timer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/snapshot.cpp)
target_include_directories(meshtrace_trace PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(meshtrace_trace PUBLIC meshtrace_accel OpenMP::OpenMP_CXX PNG::PNG)

# meshtrace_render_job: "Generate" — needs a current GL context.
add_library(meshtrace_render_job STATIC ${CMAKE_CURRENT_LIST_DIR}/render_job.cpp)
target_include_directories(meshtrace_render_job PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(meshtrace_render_job PUBLIC meshtrace_trace meshtrace_scene_gl PkgConfig::EPOXY)
