// Mouse navigation: a press picks the mode and the target, each motion step adds
// an increment to the target's rotation, position or scale, and a release after a
// change of the world model refreshes the mesh's view matrices, which its
// eye-space translate relies on.
#include "app/shell.h"

namespace meshtrace {

void refreshViewMatrices() {
    ShellState& sh = shell();
    if (!sh.hooks.readModelview || sh.modelList.size() < 2) return;
    Mat4 m;
    if (!sh.hooks.readModelview(m) || !isFinite(m)) return;
    Mat4 inverse = m;
    if (!invert(inverse) || !isFinite(inverse)) return;
    sh.modelList[1]->setViewMatrices(m, inverse);
}

void onMouse(int button, int state, int x, int y, int modifiers) {
    ShellState& sh = shell();
    if (state == MOUSE_DOWN) {
        switch (button) {
            case MOUSE_LEFT: sh.navMode = NAV_ROTATE; sh.navTarget = navTargetFor(modifiers); break;
            case MOUSE_MIDDLE: sh.navMode = NAV_TRANSLATE; sh.navTarget = navTargetFor(modifiers); break;
            case MOUSE_RIGHT: sh.navMode = NAV_SCALE; sh.navTarget = 0; break;
            default: return;  // wheel presses and other buttons do nothing
        }
        sh.lastMouseX = static_cast<float>(x);
        sh.lastMouseY = static_cast<float>(y);
        return;
    }
    if (state != MOUSE_UP) return;

    // A wheel step acts once, on its release, along the viewing direction.
    if (button == MOUSE_WHEEL_UP || button == MOUSE_WHEEL_DOWN) {
        sh.navTarget = navTargetFor(modifiers);
        sh.modelList[sh.navTarget]->addTranslation(0.0f, 0.0f, button == MOUSE_WHEEL_UP ? -0.1f : 0.1f);
    }
    // The modelview matrix still holds the world transform that the last frame left.
    if (sh.navTarget == 0) refreshViewMatrices();
    sh.navMode = NAV_NONE;
    sh.navTarget = 1;
}

void onMotion(int x, int y) {
    ShellState& sh = shell();
    // No drag: keep the last position.
    if (sh.navMode != NAV_ROTATE && sh.navMode != NAV_TRANSLATE && sh.navMode != NAV_SCALE) return;
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    CTavAbsModel* target = sh.modelList[sh.navTarget];
    switch (sh.navMode) {
        case NAV_ROTATE:
            target->addRotation((fy - sh.lastMouseY) * sh.rotateFactorY, (fx - sh.lastMouseX) * sh.rotateFactorX, 0.0f);
            break;
        case NAV_TRANSLATE:
            target->addTranslation((fx - sh.lastMouseX) * sh.moveFactorX, (sh.lastMouseY - fy) * sh.moveFactorY, 0.0f);
            break;
        case NAV_SCALE: {
            const float s = (sh.lastMouseY - fy) * sh.scaleFactor;
            target->addScale(s, s, s);
            break;
        }
        default: break;
    }
    sh.lastMouseX = fx;
    sh.lastMouseY = fy;
}

}  // namespace meshtrace
