// "Fit view" and the Home key: the mesh is framed through its own transform
// (scene/framing.h): it stands on the floor, centred, and fills 80 % of the view's
// height (less where that would make it wider than the view); the world keeps its
// rotation, scale and distance, so the floor, the grid and the gizmo keep their size.
#pragma once

#include <optional>
#include <string>

#include "scene/framing.h"

namespace meshtrace {

// GLUT's GLUT_KEY_HOME (checked against GLUT where the keys are routed).
inline constexpr int SPECIAL_KEY_HOME = 106;

// A freshly loaded mesh whose framed scale differs from its own by more than this
// factor, either way, is too small or too large to work with as it is shown.
inline constexpr double FRAMING_HINT_FACTOR = 4.0;

// The shell's projection and the 3-D view's shape (the start-up view's shape where
// the window gives none).
ViewShape currentViewShape();

// The framing of the model list's mesh in the current view: every vertex, read back
// from its buffer (the corners of its extent where there is no buffer). False for an
// empty mesh or one with nothing to frame.
bool currentMeshFraming(MeshFraming& out);

// Frames the model list's mesh and gives it the new world transform as its view
// matrices. Does nothing when there is nothing to frame.
void fitView();

// After a load: the status area's advice when the mesh as loaded is more than
// FRAMING_HINT_FACTOR times smaller or larger than its framed size; nothing otherwise.
std::optional<std::string> framingHint();

// The panel button's callback and the special-key handler (Home fits the view).
void onFitView(int id);
void onSpecialKey(int key);

}  // namespace meshtrace
