// Routing of GLUT input between the ImGui panel and the shell's own handlers.
//
// Every event goes to the ImGui GLUT backend first. Mouse presses over the panel
// strip (and everything that follows them until release) stay with ImGui; presses
// in the 3-D view go to onMouse / onMotion and take the keyboard focus away from
// the panel. Keys go to ImGui alone while it wants them (a text field is being
// edited, a value is being dragged, or the panel was just clicked); otherwise
// they are shortcuts for onKeyboard. Special keys go to ImGui, and under the same
// rule to onSpecialKey (Home: "Fit view").
//
// ImGui 1.86 samples button and key states once per frame, so a press and release
// between two frames (fast clicks, synthetic input) would be lost: a release that
// arrives before any frame saw its press is held back until the end of the next
// frame.
#pragma once

namespace meshtrace {

// Registers the keyboard, special, mouse, motion, passive-motion and reshape
// callbacks of the current window. `panelWidth` is the width of the panel strip.
void installInputRouting(int panelWidth);

// Width of the 3-D view: window width minus the panel, at least 0.
int viewWidth();

// Call right after ImGui's NewFrame and right after the frame's Render.
void onPanelFrameBegin();
void onPanelFrameEnd();

// Frames on demand. The window draws a frame only when something asked for one:
// every routed event does (input, resize), and so does anything that changes what
// is shown without input (a render's progress and end) through requestFrames.
// Each request draws a few frames, so that ImGui, which reacts to input one frame
// late, shows the result; one more frame follows the last input by a little more
// than the tooltips' delay, so that a tooltip appears under a resting pointer.
// Call onFrameDrawn at the end of every frame; between requests the window sleeps.
void requestFrames(int frames = 3);
void onFrameDrawn();

}  // namespace meshtrace
