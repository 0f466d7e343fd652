#include <cstdlib>

#include "app/shell.h"
#include "app/status.h"

int usePerspective = 0;
int navMode = NAV_NONE;
int navTarget = 0;
float lastMouseX = 0.0f, lastMouseY = 0.0f;
float rotateFactorX = 0.0f, rotateFactorY = 0.0f, moveFactorX = 0.0f, moveFactorY = 0.0f, scaleFactor = 0.0f;
RenderDisplay renderDisplay;
ModelList modelList;

Panel panel;
Control *chkGrid = nullptr, *chkAxes = nullptr, *chkPerspective = nullptr, *chkLighting = nullptr;
Control *chkSmooth = nullptr, *chkFilled = nullptr, *chkWireframe = nullptr, *chkVertices = nullptr,
        *chkAabbFast = nullptr, *chkAabbAccurate = nullptr, *chkColor = nullptr;
Control* txtFile = nullptr;
Control *spnPlaneTransp = nullptr, *spnPlaneReflect = nullptr, *spnPlaneEta = nullptr, *spnPlaneShininess = nullptr;
Control *spnObjTransp = nullptr, *spnObjReflect = nullptr, *spnObjEta = nullptr, *spnObjShininess = nullptr;
Control *txtPixelsX = nullptr, *txtPixelsY = nullptr;
Control *spnMaxRayDepth = nullptr, *spnMaxBihDepth = nullptr, *spnMaxTriInLeaf = nullptr;
Control *chkOpenMP = nullptr, *chkSaveImage = nullptr, *radRenderMode = nullptr;

static ShellHooks defaultHooks() {
    ShellHooks hooks;
    hooks.exitProgram = [](int status) { std::exit(status); };
    return hooks;
}

ShellHooks shellHooks = defaultHooks();

void resetShellState() {
    usePerspective = 0;
    navMode = NAV_NONE;
    navTarget = 0;
    lastMouseX = lastMouseY = 0.0f;
    rotateFactorX = rotateFactorY = moveFactorX = moveFactorY = scaleFactor = 0.0f;
    renderDisplay = RenderDisplay{};
    modelList.clear();
    panel.clear();
    for (Control** handle : {&chkGrid, &chkAxes, &chkPerspective, &chkLighting, &chkSmooth, &chkFilled, &chkWireframe,
                             &chkVertices, &chkAabbFast, &chkAabbAccurate, &chkColor, &txtFile, &spnPlaneTransp,
                             &spnPlaneReflect, &spnPlaneEta, &spnPlaneShininess, &spnObjTransp, &spnObjReflect,
                             &spnObjEta, &spnObjShininess, &txtPixelsX, &txtPixelsY, &spnMaxRayDepth,
                             &spnMaxBihDepth, &spnMaxTriInLeaf, &chkOpenMP, &chkSaveImage, &radRenderMode})
        *handle = nullptr;
    shellHooks = defaultHooks();
    statusArea.clear();
}
