#include "app/shell.h"

ReshapeSetup computeReshape(int width, int height, int perspectiveFlags) {
    ReshapeSetup s{};
    s.viewportWidth = width;
    s.viewportHeight = height;
    s.perspective = (perspectiveFlags & 1) != 0;
    s.aspect = (width > 0 && height > 0) ? static_cast<double>(width) / static_cast<double>(height) : 1.0;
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
    const ReshapeSetup s = computeReshape(width, height, sh.usePerspective);
    if (sh.hooks.applyReshape) sh.hooks.applyReshape(s);
    sh.rotateFactorX = s.rotateFactorX;
    sh.rotateFactorY = s.rotateFactorY;
    sh.moveFactorX = s.moveFactorX;
    sh.moveFactorY = s.moveFactorY;
    sh.scaleFactor = s.scaleFactor;
}
