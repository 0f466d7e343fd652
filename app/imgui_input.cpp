#include "app/imgui_input.h"

#include <GL/freeglut.h>
#include <imgui.h>
#include <imgui_impl_glut.h>

#include <algorithm>
#include <vector>

#include "app/fit_view.h"
#include "app/shell.h"

namespace meshtrace {

static_assert(GLUT_LEFT_BUTTON == MOUSE_LEFT && GLUT_MIDDLE_BUTTON == MOUSE_MIDDLE && GLUT_RIGHT_BUTTON == MOUSE_RIGHT);
static_assert(GLUT_DOWN == MOUSE_DOWN && GLUT_UP == MOUSE_UP);
static_assert(GLUT_KEY_HOME == SPECIAL_KEY_HOME);
static_assert(GLUT_ACTIVE_SHIFT == MODIFIER_SHIFT && GLUT_ACTIVE_CTRL == MODIFIER_CTRL &&
              GLUT_ACTIVE_ALT == MODIFIER_ALT);

namespace {

int panelStrip = 0;
// Frames begun so far; input that arrived while it had value f was not yet seen
// by any frame when it is still f.
unsigned frameNumber = 0;

constexpr int BUTTONS = 3, KEYS = 512;
unsigned buttonPressFrame[BUTTONS] = {};
unsigned keyPressFrame[KEYS] = {};
bool buttonPressed[BUTTONS] = {}, keyPressed[KEYS] = {};

unsigned viewButtons = 0;           // bit b: button b was pressed in the 3-D view
bool releasePanelFocus = false;     // a view click asked to take the keys from the panel
unsigned panelPressFrame = ~0u;     // frame number at the last press on the panel

// The frame after the last input (ShellState::frames): a little more than the
// tooltips' half second.
constexpr int TOOLTIP_WAKE_MS = 600;

void onWake(int /*value*/) {
    ShellState::FrameRequests& f = shell().frames;
    const int since = glutGet(GLUT_ELAPSED_TIME) - f.lastInputMs;
    if (since < TOOLTIP_WAKE_MS) {
        glutTimerFunc(static_cast<unsigned>(TOOLTIP_WAKE_MS - since), onWake, 0);
        return;
    }
    f.wakeArmed = false;
    requestFrames();
}

// Every routed event: frames now, and one after the pointer has rested.
void input() {
    requestFrames();
    ShellState::FrameRequests& f = shell().frames;
    f.lastInputMs = glutGet(GLUT_ELAPSED_TIME);
    if (!f.wakeArmed) {
        f.wakeArmed = true;
        glutTimerFunc(TOOLTIP_WAKE_MS, onWake, 0);
    }
}

struct Deferred {
    enum Kind { mouseUp, keyUp, specialUp } kind;
    int code, x, y;
};
std::vector<Deferred> deferred;

void updateModifiers(int mods) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = (mods & GLUT_ACTIVE_CTRL) != 0;
    io.KeyShift = (mods & GLUT_ACTIVE_SHIFT) != 0;
    io.KeyAlt = (mods & GLUT_ACTIVE_ALT) != 0;
}

bool overPanel(int x) { return x >= viewWidth(); }

bool panelWantsKeys() {
    if (releasePanelFocus) return false;
    const ImGuiIO& io = ImGui::GetIO();
    return io.WantTextInput || io.WantCaptureKeyboard || panelPressFrame == frameNumber;
}

void routeKeyboard(unsigned char key, int x, int y) {
    input();
    const bool toPanel = panelWantsKeys();
    if (toPanel) {
        ImGui_ImplGLUT_KeyboardFunc(key, x, y);
        keyPressed[key] = true;
        keyPressFrame[key] = frameNumber;
        return;
    }
    onKeyboard(key, x, y);
}

void routeKeyboardUp(unsigned char key, int x, int y) {
    input();
    if (!keyPressed[key]) return;  // its press went to the shortcuts
    keyPressed[key] = false;
    if (keyPressFrame[key] == frameNumber) {
        deferred.push_back({Deferred::keyUp, key, x, y});
        return;
    }
    ImGui_ImplGLUT_KeyboardUpFunc(key, x, y);
}

void routeSpecial(int key, int x, int y) {
    input();
    // Special keys go to ImGui; while it does not want them, they are shortcuts too.
    if (!panelWantsKeys()) onSpecialKey(key);
    ImGui_ImplGLUT_SpecialFunc(key, x, y);
    if (key >= 0 && key + 256 < KEYS) keyPressFrame[key + 256] = frameNumber;
}

void routeSpecialUp(int key, int x, int y) {
    input();
    if (key >= 0 && key + 256 < KEYS && keyPressFrame[key + 256] == frameNumber) {
        deferred.push_back({Deferred::specialUp, key, x, y});
        return;
    }
    ImGui_ImplGLUT_SpecialUpFunc(key, x, y);
}

void routeMouse(int button, int state, int x, int y) {
    input();
    const int mods = glutGetModifiers();
    updateModifiers(mods);
    const bool wheel = button == MOUSE_WHEEL_UP || button == MOUSE_WHEEL_DOWN;

    if (state == GLUT_DOWN) {
        if (overPanel(x)) {
            panelPressFrame = frameNumber;
            if (wheel) {
                ImGui_ImplGLUT_MouseWheelFunc(0, button == MOUSE_WHEEL_UP ? 1 : -1, x, y);
            } else if (button < BUTTONS) {
                ImGui_ImplGLUT_MouseFunc(button, state, x, y);
                buttonPressed[button] = true;
                buttonPressFrame[button] = frameNumber;
            }
            return;
        }
        // A click in the view is navigation only; ImGui just learns where the
        // pointer is. The keys go back to the shortcuts at once, and the next
        // frame ends any edit in the panel.
        ImGui_ImplGLUT_MotionFunc(x, y);
        releasePanelFocus = true;
        // A click on the inset (or on the enlarged render) only toggles the view;
        // its release then finds no view button and goes nowhere.
        if (button == MOUSE_LEFT && shell().hooks.clickInView && shell().hooks.clickInView(x, y)) return;
        if (button < 32) viewButtons |= 1u << button;
        onMouse(button, state, x, y, mods);
        return;
    }

    if (state != GLUT_UP) return;
    if (button < 32 && (viewButtons & (1u << button)) != 0) {
        viewButtons &= ~(1u << button);
        onMouse(button, state, x, y, mods);
        return;
    }
    if (button < BUTTONS && buttonPressed[button]) {
        buttonPressed[button] = false;
        if (buttonPressFrame[button] == frameNumber) {
            deferred.push_back({Deferred::mouseUp, button, x, y});
        } else {
            ImGui_ImplGLUT_MouseFunc(button, state, x, y);
        }
    }
}

void routeMotion(int x, int y) {
    input();
    ImGui_ImplGLUT_MotionFunc(x, y);
    if (viewButtons != 0) onMotion(x, y);
}

void routePassiveMotion(int x, int y) {
    input();
    ImGui_ImplGLUT_MotionFunc(x, y);
}

void routeReshape(int width, int height) {
    input();
    ImGui_ImplGLUT_ReshapeFunc(width, height);
    onReshape(width, height);
}

}  // namespace

int viewWidth() { return std::max(0, glutGet(GLUT_WINDOW_WIDTH) - panelStrip); }

void installInputRouting(int panelWidth) {
    panelStrip = panelWidth;
    glutKeyboardFunc(routeKeyboard);
    glutKeyboardUpFunc(routeKeyboardUp);
    glutSpecialFunc(routeSpecial);
    glutSpecialUpFunc(routeSpecialUp);
    glutMouseFunc(routeMouse);
    glutMotionFunc(routeMotion);
    glutPassiveMotionFunc(routePassiveMotion);
    glutReshapeFunc(routeReshape);
}

void onPanelFrameBegin() {
    ++frameNumber;
    if (releasePanelFocus) {
        // Ends any edit of a panel field (committing it) and unfocuses the panel.
        ImGui::SetWindowFocus(nullptr);
        releasePanelFocus = false;
    }
}

namespace {
// Key releases replayed between frames. The backend's own release handlers also
// read glutGetModifiers(), which freeglut refuses outside an input callback; these
// do the same key-state change and keep the modifiers of the last real event.
void releaseKey(unsigned char c) {
    ImGuiIO& io = ImGui::GetIO();
    if (c >= 1 && c <= 26) {
        io.KeysDown[c - 1 + 'a'] = io.KeysDown[c - 1 + 'A'] = false;
    } else if (c >= 'a' && c <= 'z') {
        io.KeysDown[c - 'a' + 'A'] = false;
    } else if (c >= 'A' && c <= 'Z') {
        io.KeysDown[c - 'A' + 'a'] = false;
    }
    io.KeysDown[c] = false;
}

void releaseSpecialKey(int key) {
    if (key >= 0 && key < 256) ImGui::GetIO().KeysDown[key + 256] = false;
}

}  // namespace

void requestFrames(int frames) {
    int& wanted = shell().frames.wanted;
    wanted = std::max(wanted, frames);
    glutPostRedisplay();
}

void onFrameDrawn() {
    int& wanted = shell().frames.wanted;
    if (wanted > 0) --wanted;
    if (wanted > 0) glutPostRedisplay();
}

void onPanelFrameEnd() {
    if (deferred.empty()) return;
    // The held-back releases need a frame of their own.
    shell().frames.wanted = std::max(shell().frames.wanted, 2);
    // Releases held back for this frame now reach ImGui for the next one.
    std::vector<Deferred> now;
    now.swap(deferred);
    for (const Deferred& d : now) {
        switch (d.kind) {
            case Deferred::mouseUp: ImGui_ImplGLUT_MouseFunc(d.code, GLUT_UP, d.x, d.y); break;
            case Deferred::keyUp: releaseKey(static_cast<unsigned char>(d.code)); break;
            case Deferred::specialUp: releaseSpecialKey(d.code); break;
        }
    }
}

}  // namespace meshtrace
