#include "app/shell.h"

namespace meshtrace {

ReshapeSetup computeReshape(int width, int height, int perspectiveFlags) {
    return computeReshape(width, height, perspectiveFlags, width, height);
}

ReshapeSetup computeReshape(int width, int height, int perspectiveFlags, int viewWidth, int viewHeight) {
    ReshapeSetup s{};
    s.viewportWidth = width;
    s.viewportHeight = height;
    s.perspective = (perspectiveFlags & 1) != 0;
    s.aspect = (viewWidth > 0 && viewHeight > 0) ? static_cast<double>(viewWidth) / static_cast<double>(viewHeight)
                                                 : 1.0;
    // The box keeps the height of the original -2.67 ... 2.67 by -2 ... 2 (which
    // was 1024 / 768 wide) and takes the view's shape.
    s.orthoHalfHeight = ORTHO_HALF_HEIGHT;
    s.orthoHalfWidth = ORTHO_HALF_HEIGHT * s.aspect;
    const double fx = width > 0 ? 180.0 / static_cast<double>(width) : 0.0;
    const int rotateHeight = height - PANEL_HEIGHT_ALLOWANCE;
    const double fy = rotateHeight > 0 ? 180.0 / static_cast<double>(rotateHeight) : fx;
    s.rotateFactorX = static_cast<float>(fx);
    s.rotateFactorY = static_cast<float>(fy);
    s.moveFactorX = s.moveFactorY = s.scaleFactor = 0.005f;
    return s;
}

void onReshape(int width, int height) {
    ShellState& sh = shell();
    // The projection's aspect is the view's own: the window's size (a resize) and
    // the area + 200 (the projection switch) only set the mouse factors.
    int x = 0, y = 0, viewW = width, viewH = height;
    if (sh.hooks.viewportArea) sh.hooks.viewportArea(x, y, viewW, viewH);
    const ReshapeSetup s = computeReshape(width, height, sh.usePerspective, viewW, viewH);
    if (sh.hooks.applyReshape) sh.hooks.applyReshape(s);
    sh.rotateFactorX = s.rotateFactorX;
    sh.rotateFactorY = s.rotateFactorY;
    sh.moveFactorX = s.moveFactorX;
    sh.moveFactorY = s.moveFactorY;
    sh.scaleFactor = s.scaleFactor;
}

}  // namespace meshtrace
