# The window program: GLUT window, Dear ImGui panel, the shell's handlers.
if(TARGET meshtrace_app_core)
find_package(GLUT REQUIRED)
find_library(IMGUI_STATIC_LIB NAMES libimgui.a imgui REQUIRED)
find_library(STB_LIB NAMES stb)
add_executable(meshtrace
  ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panel_imgui.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imgui_input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_browser_imgui.cpp
  ${CMAKE_CURRENT_LIST_DIR}/inset_draw.cpp)
target_include_directories(meshtrace PRIVATE /usr/include/imgui /usr/include/imgui/backends)
target_link_libraries(meshtrace PRIVATE meshtrace_app_core meshtrace_scene_gl meshtrace_render_job
  ${IMGUI_STATIC_LIB} GLUT::GLUT OpenGL::GLU OpenGL::GL PkgConfig::EPOXY)
if(STB_LIB)
  target_link_libraries(meshtrace PRIVATE ${STB_LIB})
endif()
set_target_properties(meshtrace PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
