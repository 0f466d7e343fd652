# meshtrace_trace: shading, renderers, the background render, timer, snapshot. No GL.
find_package(Threads REQUIRED)
add_library(meshtrace_trace STATIC
  ${CMAKE_CURRENT_LIST_DIR}/shading.cpp
  ${CMAKE_CURRENT_LIST_DIR}/renderers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/background_render.cpp
  ${CMAKE_CURRENT_LIST_DIR}/perf_timer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/snapshot.cpp)
target_include_directories(meshtrace_trace PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(meshtrace_trace PUBLIC meshtrace_accel meshtrace_context OpenMP::OpenMP_CXX PNG::PNG
  Threads::Threads)

# meshtrace_render_job: "Generate" — needs a current GL context.
add_library(meshtrace_render_job STATIC ${CMAKE_CURRENT_LIST_DIR}/render_job.cpp)
target_include_directories(meshtrace_render_job PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(meshtrace_render_job PUBLIC meshtrace_trace meshtrace_scene_gl PkgConfig::EPOXY)
