// Draws the panel model with Dear ImGui. Drawing never changes the scene by
// itself: a user change goes through Control::user*, which calls the control's
// callback exactly as a GLUI control did.
#pragma once

#include "app/panel.h"

namespace meshtrace {

// Width of the panel strip along the right edge of the window, in pixels. The
// 3-D view is the rest of the window.
inline constexpr int PANEL_WIDTH = 250;

// One ImGui window docked at (x, 0), `width` wide and `height` high, without
// title bar, never moved or resized by the user. Call between NewFrame and Render.
void drawPanel(Panel& panel, float x, float width, float height);

}  // namespace meshtrace
