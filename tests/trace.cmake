# Tests of the tracer, renderers, timer, snapshot writer, render job and render tool.

meshtrace_gtest(perf_timer_test core meshtrace_trace)
meshtrace_gtest(snapshot_test core meshtrace_trace)
meshtrace_gtest(shading_test core meshtrace_trace)
meshtrace_gtest(renderers_test core-parallel meshtrace_trace)
foreach(context_test shading_test renderers_test)
  target_include_directories(${context_test} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endforeach()

meshtrace_gtest(render_tool_test gl meshtrace_render_job meshtrace_scene_gl meshtrace_shapes PkgConfig::EPOXY)
target_compile_definitions(render_tool_test PRIVATE MESHTRACE_RENDER_TOOL="$<TARGET_FILE:meshtrace-render>")
add_dependencies(render_tool_test meshtrace-render)

# Both ray-traced modes against a double-precision reference tracer (sample meshes
# through the benchmarks' rebuild of the default scene, compiled in: the benchmarks
# may be switched off).
meshtrace_gtest(reference_image_test core-parallel meshtrace_trace meshtrace_loader)
target_sources(reference_image_test PRIVATE ${CMAKE_SOURCE_DIR}/bench/compare_scene.cpp)
target_include_directories(reference_image_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
