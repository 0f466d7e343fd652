# Math: no GL at all.
meshtrace_gtest(math_test core meshtrace_math)

# Scene objects through a headless EGL context (no X server). Skips when no
# context can be made.
if(TARGET meshtrace_scene_gl)
  meshtrace_gtest(scene_gl_test gl meshtrace_scene_gl)
endif()
