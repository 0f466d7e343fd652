# Tests of the window program: the panel model, control actions and navigation
# without a window (core), and the real window under X (gui).
if(NOT TARGET meshtrace_app_core)
  # Builds without the window program (sanitizer runs) still test its core.
  include(${CMAKE_SOURCE_DIR}/app/core.cmake)
endif()

if(TARGET meshtrace_app_core)
foreach(app_test panel_test control_actions_test navigation_test status_test fit_view_test)
  add_executable(${app_test} ${CMAKE_CURRENT_LIST_DIR}/${app_test}.cpp)
  target_link_libraries(${app_test} PRIVATE meshtrace_app_core GTest::gtest GTest::gtest_main)
endforeach()
# "Generate" through the real render job, for the status area (its Gl tests).
target_link_libraries(control_actions_test PRIVATE meshtrace_render_job)
gtest_discover_tests(panel_test PROPERTIES LABELS core)
gtest_discover_tests(navigation_test PROPERTIES LABELS core)
gtest_discover_tests(fit_view_test PROPERTIES LABELS core)
gtest_discover_tests(status_test PROPERTIES LABELS core)
gtest_discover_tests(control_actions_test TEST_FILTER "-*Gl.*" PROPERTIES LABELS core)
gtest_discover_tests(control_actions_test TEST_FILTER "*Gl.*" PROPERTIES LABELS gl)
endif()

# The window program end to end, under X (scripts/test.sh provides a display;
# each script starts its own Xvfb when none is set). They share the pointer and
# the keyboard focus, so they run one at a time.
if(TARGET meshtrace)
  # --help needs no display: usage on standard output, status 0.
  add_test(NAME app_help COMMAND meshtrace --help)
  set_tests_properties(app_help PROPERTIES LABELS smoke PASS_REGULAR_EXPRESSION "Usage: .*meshtrace \\[MESH\\].*\\.obj, \\.ply, \\.stl, \\.off, \\.gltf, \\.glb")
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_FOUND)
    foreach(gui_case startup keys navigation load_model text_field_keys escape missing_mesh
                     first_argument_only resize aspect inset status)
      set(gui_extra)
      if(gui_case STREQUAL "inset")
        set(gui_extra --screenshot ${CMAKE_SOURCE_DIR}/docs/window.png)
      endif()
      add_test(NAME gui_window_${gui_case}
               COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/gui/window_test.py
                       $<TARGET_FILE:meshtrace> ${gui_case} ${gui_extra})
      set_tests_properties(gui_window_${gui_case} PROPERTIES LABELS gui TIMEOUT 180 RUN_SERIAL TRUE)
    endforeach()
    # "Browse..." through the list in the panel, and "Fit view" / Home on the corpus
    # bunny (skipped, status 77, when ../shared is absent).
    add_test(NAME gui_window_browse
             COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/gui/window_test.py $<TARGET_FILE:meshtrace> browse)
    add_test(NAME gui_window_browse_dialog
             COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/gui/window_test.py $<TARGET_FILE:meshtrace>
                     browse_dialog)
    set_tests_properties(gui_window_browse_dialog PROPERTIES LABELS gui TIMEOUT 180 RUN_SERIAL TRUE)
    add_test(NAME gui_window_fit_view
             COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/gui/window_test.py $<TARGET_FILE:meshtrace> fit_view
                     --corpus ${MESHTRACE_SHARED_CORPUS_DIR})
    set_tests_properties(gui_window_browse gui_window_fit_view PROPERTIES LABELS gui TIMEOUT 180 RUN_SERIAL TRUE)
    set_tests_properties(gui_window_fit_view PROPERTIES SKIP_RETURN_CODE 77)
    # "Generate" end to end: console lines, the inset, and a snapshot equal to the
    # headless tool's image of the same scene.
    if(TARGET meshtrace-render)
      add_test(NAME gui_window_generate
               COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/gui/window_test.py
                       $<TARGET_FILE:meshtrace> generate --render-tool $<TARGET_FILE:meshtrace-render>)
      set_tests_properties(gui_window_generate PROPERTIES LABELS gui TIMEOUT 300 RUN_SERIAL TRUE)
    endif()
  endif()
endif()
