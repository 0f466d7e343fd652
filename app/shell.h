// The application shell: the globals that the GLUT handlers share, the handlers
// themselves, and the hooks through which the toolkit-free handlers reach OpenGL,
// the window and the render job. main.cpp fills the hooks; tests fill them with
// recorders. Everything here runs on the one GUI thread.
#pragma once

#include <functional>

#include "app/panel.h"
#include "scene/mat4.h"
#include "scene/model.h"
#include "trace/render_job.h"

// ---- Shell globals -------------------------------------------------------------

extern int usePerspective;  // bit 0 set: perspective projection
extern int navMode;         // NAV_NONE, NAV_ROTATE, NAV_TRANSLATE or NAV_SCALE
extern int navTarget;       // model list index that navigation acts on
extern float lastMouseX, lastMouseY;
extern float rotateFactorX, rotateFactorY, moveFactorX, moveFactorY, scaleFactor;
extern RenderDisplay renderDisplay;  // imageTexture and imageShown of the inset
extern ModelList modelList;          // [0] world model, [1] mesh model

// ---- Panel and control handles (filled by buildPanel) --------------------------

extern Panel panel;
extern Control *chkGrid, *chkAxes, *chkPerspective, *chkLighting;
extern Control *chkSmooth, *chkFilled, *chkWireframe, *chkVertices, *chkAabbFast, *chkAabbAccurate, *chkColor;
extern Control* txtFile;
extern Control *spnPlaneTransp, *spnPlaneReflect, *spnPlaneEta, *spnPlaneShininess;
extern Control *spnObjTransp, *spnObjReflect, *spnObjEta, *spnObjShininess;
extern Control *txtPixelsX, *txtPixelsY;
extern Control *spnMaxRayDepth, *spnMaxBihDepth, *spnMaxTriInLeaf;
extern Control *chkOpenMP, *chkSaveImage, *radRenderMode;

// ---- Constants of the GLUT interface (checked against GLUT in main.cpp) ---------

inline constexpr int NAV_NONE = 0, NAV_ROTATE = 1, NAV_TRANSLATE = 2, NAV_SCALE = 4;
inline constexpr int MOUSE_LEFT = 0, MOUSE_MIDDLE = 1, MOUSE_RIGHT = 2, MOUSE_WHEEL_UP = 3, MOUSE_WHEEL_DOWN = 4;
inline constexpr int MOUSE_DOWN = 0, MOUSE_UP = 1;
inline constexpr int MODIFIER_SHIFT = 1, MODIFIER_CTRL = 2, MODIFIER_ALT = 4;
inline constexpr int KEY_ESCAPE = 27;

// ---- Projection ------------------------------------------------------------------

inline constexpr double PERSPECTIVE_FOVY = 45.0, NEAR_PLANE = 0.1, FAR_PLANE = 100.0;
inline constexpr double ORTHO_HALF_HEIGHT = 2.0;  // the orthographic box's width follows the view
// The vertical rotate factor's denominator is height - 200 (the old panel's share
// of the height that the projection switch adds back).
inline constexpr int PANEL_HEIGHT_ALLOWANCE = 200;

// What onReshape sets, as a pure function of its arguments.
struct ReshapeSetup {
    int viewportWidth, viewportHeight;  // glViewport(0, 0, w, h) before the panel's area replaces it
    bool perspective;
    double aspect;                      // the 3-D view's width / height (gluPerspective's aspect)
    double orthoHalfWidth, orthoHalfHeight;  // glOrtho box (orthographic only): 2 high, aspect * 2 wide
    float rotateFactorX, rotateFactorY, moveFactorX, moveFactorY, scaleFactor;
};

// aspect = width / height, rotateFactorX = 180 / width, rotateFactorY =
// 180 / (height - 200), the move and scale factors 0.005. Sizes that would divide
// by zero get defined values instead: the aspect is 1 when width or height is not
// positive (gluPerspective itself divides by the aspect); rotateFactorX is 0 when
// width is not positive (no horizontal turning in a window without width); when
// height <= 200, rotateFactorY takes the horizontal factor, so a drag turns by the
// same degrees per pixel in both directions.
ReshapeSetup computeReshape(int width, int height, int perspectiveFlags);
// The same, with the aspect taken from the 3-D view (the part of the window that
// the panel leaves), whatever width and height the caller passed: the factors
// still come from width and height, the projection from the view, so a cube
// stays square on screen in both projections (aspect 1 for an empty view).
ReshapeSetup computeReshape(int width, int height, int perspectiveFlags, int viewWidth, int viewHeight);

// ---- Hooks -------------------------------------------------------------------------

struct ShellHooks {
    // Ends the process (Esc). Default: std::exit.
    std::function<void(int status)> exitProgram;
    // Applies a reshape to OpenGL: viewport, projection, the panel-free viewport
    // area, identity modelview. Empty: nothing is drawn (tests).
    std::function<void(const ReshapeSetup&)> applyReshape;
    // The part of the window that the panel does not cover (x, y, w, h).
    std::function<void(int& x, int& y, int& w, int& h)> viewportArea;
    // Reads GL_MODELVIEW_MATRIX. Returns false when no matrix can be read.
    std::function<bool(Mat4& m)> readModelview;
    // Runs the render job behind "Generate". Empty: rendering is not available.
    std::function<void(const RenderRequest&)> render;
};
extern ShellHooks shellHooks;

// Back to the state before main: empty panel and handles, zero globals, empty
// model list (the objects are not deleted), default hooks.
void resetShellState();

// ---- Panel and handlers --------------------------------------------------------------

// Builds the control table in order, gives every control its initial value and
// stores the handles.
void buildPanel();

// Gives every control of the table its tooltip (app/tooltips.cpp).
void describeControls(Panel& panel);

// The render request that "Generate" hands to the render job, read from the panel.
RenderRequest readRenderRequest();

void onKeyboard(unsigned char key, int x, int y);
void onControl(int id);
void onReshape(int width, int height);
// `modifiers` is glutGetModifiers() at the event (MODIFIER_* bits).
void onMouse(int button, int state, int x, int y, int modifiers);
void onMotion(int x, int y);

// The Ctrl rule: Ctrl alone targets the world model (0), anything else the mesh (1).
inline int navTargetFor(int modifiers) { return modifiers == MODIFIER_CTRL ? 0 : 1; }

// Copies the current modelview matrix (the world transform the last frame left)
// and its inverse into the mesh model's view matrices. A matrix that cannot be
// read, is not finite or is singular (a world scale dragged to zero) leaves the
// last good pair in place, so the mesh's eye-space translate never sees NaN.
void refreshViewMatrices();
