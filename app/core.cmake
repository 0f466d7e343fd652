# The toolkit-free part of the window program: panel model, shortcuts, control
# actions, reshape math and mouse navigation. Also included by tests/app.cmake when
# the window program itself is not configured (sanitizer builds).
if(TARGET meshtrace_scene_gl AND TARGET meshtrace_math)
add_library(meshtrace_app_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/panel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/build_panel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keyboard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/control_actions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reshape.cpp
  ${CMAKE_CURRENT_LIST_DIR}/navigation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fit_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_browser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/inset.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tooltips.cpp)
target_include_directories(meshtrace_app_core PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(meshtrace_app_core PUBLIC meshtrace_scene_gl meshtrace_math)
endif()
