// Mouse navigation: a press picks the mode and the target, each motion step adds
// an increment to the target's rotation, position or scale, and a release after a
// change of the world model refreshes the mesh's view matrices, which its
// eye-space translate relies on.
#include "app/shell.h"

void refreshViewMatrices() {
    if (!shellHooks.readModelview || modelList.size() < 2) return;
    Mat4 m;
    if (!shellHooks.readModelview(m) || !isFinite(m)) return;
    Mat4 inverse = m;
    if (!invert(inverse) || !isFinite(inverse)) return;
    modelList[1]->setViewMatrices(m, inverse);
}

void onMouse(int button, int state, int x, int y, int modifiers) {
    if (state == MOUSE_DOWN) {
        switch (button) {
            case MOUSE_LEFT: navMode = NAV_ROTATE; navTarget = navTargetFor(modifiers); break;
            case MOUSE_MIDDLE: navMode = NAV_TRANSLATE; navTarget = navTargetFor(modifiers); break;
            case MOUSE_RIGHT: navMode = NAV_SCALE; navTarget = 0; break;
            default: return;  // wheel presses and other buttons do nothing
        }
        lastMouseX = static_cast<float>(x);
        lastMouseY = static_cast<float>(y);
        return;
    }
    if (state != MOUSE_UP) return;

    // A wheel step acts once, on its release, along the viewing direction.
    if (button == MOUSE_WHEEL_UP || button == MOUSE_WHEEL_DOWN) {
        navTarget = navTargetFor(modifiers);
        modelList[navTarget]->addTranslation(0.0f, 0.0f, button == MOUSE_WHEEL_UP ? -0.1f : 0.1f);
    }
    // The modelview matrix still holds the world transform that the last frame left.
    if (navTarget == 0) refreshViewMatrices();
    navMode = NAV_NONE;
    navTarget = 1;
}

void onMotion(int x, int y) {
    if (navMode != NAV_ROTATE && navMode != NAV_TRANSLATE && navMode != NAV_SCALE) return;  // no drag: keep the last position
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    CTavAbsModel* target = modelList[navTarget];
    switch (navMode) {
        case NAV_ROTATE:
            target->addRotation((fy - lastMouseY) * rotateFactorY, (fx - lastMouseX) * rotateFactorX, 0.0f);
            break;
        case NAV_TRANSLATE:
            target->addTranslation((fx - lastMouseX) * moveFactorX, (lastMouseY - fy) * moveFactorY, 0.0f);
            break;
        case NAV_SCALE: {
            const float s = (lastMouseY - fy) * scaleFactor;
            target->addScale(s, s, s);
            break;
        }
        default: break;
    }
    lastMouseX = fx;
    lastMouseY = fy;
}
