# Tests of the readers of OBJ, PLY, STL, OFF and glTF files against the `.m`
# reader, with meshes written by meshtrace-meshgen's writers.
meshtrace_gtest(import_test core meshtrace_import meshtrace_shapes)
meshtrace_gtest(import_render_test gl meshtrace_shapes)
target_compile_definitions(import_render_test PRIVATE MESHTRACE_RENDER_TOOL="$<TARGET_FILE:meshtrace-render>")
add_dependencies(import_render_test meshtrace-render)
