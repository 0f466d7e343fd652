// Ids of the panel controls that call onControl. Edit texts and spinners carry
// CONTROL_NO_ID; onControl compares ids as unsigned, so that value (and every id
// above ID_GENERATE) falls through without effect.
#pragma once

namespace meshtrace {

enum ControlId : int {
    ID_GRID = 0,
    ID_AXES = 1,
    ID_PERSPECTIVE = 2,
    ID_LIGHTING = 3,
    ID_SMOOTH = 4,
    ID_FILLED = 5,
    ID_WIREFRAME = 6,
    ID_VERTICES = 7,
    ID_AABB_FAST = 8,
    ID_AABB_ACCURATE = 9,
    ID_COLOR = 10,
    ID_LOAD_MODEL = 11,
    ID_GENERATE = 12,
    ID_RENDER_MODE = 13,
    ID_OPENMP = 14,
    ID_SAVE_IMAGE = 15,
    // Controls with callbacks of their own (onControl ignores these ids).
    ID_FIT_VIEW = 16,
    ID_BROWSE = 17,
    // Checkboxes that call onControl, which ignores them: "Generate" reads the first,
    // every frame the second.
    ID_COST_HEATMAP = 18,
    ID_SHOW_HIERARCHY = 19,
    // Later checkboxes that call onControl, which ignores them (each frame reads them,
    // or "Generate" does), and a button with its own callback.
    ID_RENDER_FRAME = 20,
    ID_RENDER_THE_VIEW = 21,
    ID_HIERARCHY_UP_TO = 22,
    ID_HIERARCHY_FLOOR = 23,
    ID_SAVE_HEATMAP = 24,
};

inline constexpr int CONTROL_NO_ID = -1;

}  // namespace meshtrace
