// The application shell: the state that the GLUT handlers share, the handlers
// themselves, and the hooks through which the toolkit-free handlers reach OpenGL,
// the window and the render job. main.cpp fills the hooks; tests fill them with
// recorders. Everything here runs on the one GUI thread.
#pragma once

#include <cstdlib>
#include <functional>
#include <memory>

#include "app/heatmap_view.h"
#include "app/hierarchy_overlay.h"
#include "app/panel.h"
#include "app/status.h"
#include "scene/mat4.h"
#include "scene/model.h"
#include "scene/preview_projection.h"
#include "scene/scene_setup.h"
#include "trace/background_render.h"
#include "trace/render_job.h"

namespace meshtrace {

// ---- Constants of the GLUT interface (checked against GLUT in main.cpp) ---------

inline constexpr int NAV_NONE = 0, NAV_ROTATE = 1, NAV_TRANSLATE = 2, NAV_SCALE = 4;
inline constexpr int MOUSE_LEFT = 0, MOUSE_MIDDLE = 1, MOUSE_RIGHT = 2, MOUSE_WHEEL_UP = 3, MOUSE_WHEEL_DOWN = 4;
inline constexpr int MOUSE_DOWN = 0, MOUSE_UP = 1;
inline constexpr int MODIFIER_SHIFT = 1, MODIFIER_CTRL = 2, MODIFIER_ALT = 4;
inline constexpr int KEY_ESCAPE = 27, KEY_RETURN = 13, KEY_DELETE = 127;

// ---- Projection ------------------------------------------------------------------

// PERSPECTIVE_FOVY, NEAR_PLANE, FAR_PLANE and ORTHO_HALF_HEIGHT: scene/preview_projection.h.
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
    std::function<void(int status)> exitProgram = [](int status) { std::exit(status); };
    // Applies a reshape to OpenGL: viewport, projection, the panel-free viewport
    // area, identity modelview. Empty: nothing is drawn (tests).
    std::function<void(const ReshapeSetup&)> applyReshape;
    // The part of the window that the panel does not cover (x, y, w, h).
    std::function<void(int& x, int& y, int& w, int& h)> viewportArea;
    // Reads GL_MODELVIEW_MATRIX. Returns false when no matrix can be read.
    std::function<bool(Mat4& m)> readModelview;
    // Runs the render job behind "Generate". Empty: rendering is not available.
    std::function<void(const RenderRequest&)> render;
    // Cancels the render that runs in the background, if any ("Cancel", Delete).
    std::function<void()> cancelRender;
    // The answer to the status area's question about a long render: true starts it.
    std::function<void(bool start)> answerRender;
    // A left press in the 3-D view at window pixel (x, y), before navigation sees
    // it: true when it was taken (a click on the inset). Empty: navigation only.
    std::function<bool(int x, int y)> clickInView;
};

// ---- Shell state ---------------------------------------------------------------------

// Everything the handlers share, in one value: a default-constructed ShellState is the
// state before main (no panel, no scene, default hooks), so a new field is reset with
// the rest.
struct ShellState {
    int usePerspective = 0;  // bit 0 set: perspective projection
    int navMode = NAV_NONE;  // NAV_NONE, NAV_ROTATE, NAV_TRANSLATE or NAV_SCALE
    int navTarget = 0;       // model list index that navigation acts on
    float lastMouseX = 0.0f, lastMouseY = 0.0f;
    float rotateFactorX = 0.0f, rotateFactorY = 0.0f, moveFactorX = 0.0f, moveFactorY = 0.0f, scaleFactor = 0.0f;
    RenderDisplay renderDisplay;  // imageTexture and imageShown of the inset

    // The window's scene objects (made by main once a GL context exists; tests use their
    // own), and the model list over them: [0] world model, [1] mesh model.
    std::unique_ptr<SceneObjects> scene;
    ModelList modelList;

    // The panel and its control handles (filled by buildPanel).
    Panel panel;
    Control *chkGrid = nullptr, *chkAxes = nullptr, *chkPerspective = nullptr, *chkLighting = nullptr;
    Control *chkSmooth = nullptr, *chkFilled = nullptr, *chkWireframe = nullptr, *chkVertices = nullptr,
            *chkAabbFast = nullptr, *chkAabbAccurate = nullptr, *chkColor = nullptr;
    Control* txtFile = nullptr;
    Control *spnPlaneTransp = nullptr, *spnPlaneReflect = nullptr, *spnPlaneEta = nullptr, *spnPlaneShininess = nullptr;
    Control *spnObjTransp = nullptr, *spnObjReflect = nullptr, *spnObjEta = nullptr, *spnObjShininess = nullptr;
    Control *txtPixelsX = nullptr, *txtPixelsY = nullptr;
    Control *spnMaxRayDepth = nullptr, *spnMaxBihDepth = nullptr, *spnMaxTriInLeaf = nullptr;
    Control *chkOpenMP = nullptr, *spnThreads = nullptr, *chkSaveImage = nullptr, *radRenderMode = nullptr;
    Control *chkCostHeatmap = nullptr, *chkShowHierarchy = nullptr, *spnHierarchyDepth = nullptr;
    Control *chkRenderFrame = nullptr, *chkRenderTheView = nullptr;
    Control *chkHierarchyUpTo = nullptr, *chkHierarchyFloor = nullptr;

    // The status line, the Log, the last render's report and the progress of the render
    // that runs.
    StatusArea status;

    // The render in the background (the window's "Generate"): the work in hand from the
    // press until its end is shown, and the request it was made from. Held by pointer,
    // as a running render's thread points at it; a fresh state cancels and waits for a
    // render still in hand.
    std::unique_ptr<BackgroundRender> backgroundRender = std::make_unique<BackgroundRender>();
    RenderRequest runningRequest;
    // A click on the inset shows the last render fitted to the 3-D view, in place of the
    // preview, until the next click.
    bool renderEnlarged = false;
    // "Show hierarchy": the hierarchy the overlay draws, kept with the key it was built for.
    HierarchyOverlay hierarchy;
    HierarchyDepths hierarchyDepths;
    // The heatmap the inset shows, when it shows one.
    ShownHeatmap heatmap;

    // Redraw on demand (app/imgui_input.cpp): frames still to draw, the current one
    // included; the time of the last input (GLUT_ELAPSED_TIME) and whether the frame
    // that follows it for the tooltips is already on a timer.
    struct FrameRequests {
        int wanted = 0;
        int lastInputMs = 0;
        bool wakeArmed = false;
    };
    FrameRequests frames;
    int window = 0;  // the GLUT window's id, once it is made

    ShellHooks hooks;
};

// The state the handlers act on: the program's one (the GLUT callbacks carry no
// context). Everything here runs on the one GUI thread.
ShellState& shell();

// Back to the state before main: a fresh ShellState (the scene, if any, is freed, so
// its GL context must be current).
void resetShellState();

// ---- Panel and handlers --------------------------------------------------------------

// Builds the control table in order, gives every control its initial value and
// stores the handles.
void buildPanel();

// Gives every control of the table its tooltip (app/tooltips.cpp).
void describeControls(Panel& panel);

// The render request that "Generate" hands to the render job, read from the panel.
RenderRequest readRenderRequest();

// "Threads" at start-up: the threads that a ticked "Uses Open(M)P" renders on.
inline constexpr int DEFAULT_PANEL_THREADS = 2;
// The render's thread count for a "Threads" value: 0 means every hardware thread.
int panelThreadCount(int threads);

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

}  // namespace meshtrace
