# meshtrace_math: Vec3/Mat4 operations. No GL.
add_library(meshtrace_math STATIC ${CMAKE_CURRENT_LIST_DIR}/mat4.cpp)
target_include_directories(meshtrace_math PUBLIC ${CMAKE_SOURCE_DIR})

# meshtrace_scene_gl: scene objects, preview drawing, triangle export through
# mapped buffer objects, start-up GL state, the headless EGL context.
add_library(meshtrace_scene_gl STATIC
  ${CMAKE_CURRENT_LIST_DIR}/model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/world_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mesh_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene_setup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/egl_context.cpp)
target_include_directories(meshtrace_scene_gl PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(meshtrace_scene_gl PUBLIC
  meshtrace_math meshtrace_loader meshtrace_import PkgConfig::EPOXY OpenGL::GLU OpenGL::EGL)
