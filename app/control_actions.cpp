// onControl: the one callback of the panel. Display checkboxes flip one bit of a
// scene object's flag word (never set from the checkbox's value: the two start in
// agreement and every change of one flips the other), the projection checkbox
// switches the projection, "Load Model" loads the file named in "File :", and
// "Generate" hands the panel's render settings to the render job.
#include <iostream>

#include "app/fit_view.h"
#include "app/shell.h"
#include "app/status.h"

namespace meshtrace {

namespace {

constexpr unsigned WORLD = 0, MESH = 1;

struct FlagToggle {
    unsigned object;
    int mask;
};

// Indexed by control id 0 ... 10; the projection row (id 2) is handled apart.
constexpr FlagToggle FLAG_TOGGLES[] = {
    {WORLD, DRAW_GRID},          {WORLD, DRAW_AXES},     {WORLD, 0},
    {MESH, DRAW_LIGHTING},       {MESH, DRAW_SMOOTH},    {MESH, DRAW_FILLED},
    {MESH, DRAW_WIREFRAME},      {MESH, DRAW_VERTICES},  {MESH, DRAW_AABB_FAST},
    {MESH, DRAW_AABB_ACCURATE},  {MESH, DRAW_COLOR},
};

void switchProjection() {
    ShellState& sh = shell();
    int x = 0, y = 0, w = 0, h = 0;
    if (sh.hooks.viewportArea) sh.hooks.viewportArea(x, y, w, h);
    sh.usePerspective ^= 1;
    // The + 200 reaches only the vertical mouse factor (180 / area height);
    // the projection takes the area's own aspect.
    onReshape(w, h + PANEL_HEIGHT_ALLOWANCE);
}

void loadModel() {
    ShellState& sh = shell();
    // The loader reports an unreadable path itself and keeps the current mesh.
    std::string path = sh.txtFile->get_text();
    sh.status.beginLoad();
    const bool loaded = sh.modelList[MESH]->load(path);
    // A mesh shown far smaller or larger than it would be framed says that Home frames it.
    const std::optional<std::string> advice = loaded ? framingHint() : std::nullopt;
    sh.status.endLoad(path, loaded, sh.modelList[MESH], advice.value_or(""));
}

void generate() {
    ShellState& sh = shell();
    if (!sh.hooks.render) {
        std::cerr << "rendering is not available in this build\n";
        return;
    }
    sh.hooks.render(readRenderRequest());
}

}  // namespace

void onControl(int id) {
    const unsigned uid = static_cast<unsigned>(id);
    if (uid > ID_GENERATE) return;  // -1 of edit texts, render mode, OpenMP, save image
    switch (uid) {
        case ID_PERSPECTIVE: switchProjection(); break;
        case ID_LOAD_MODEL: loadModel(); break;
        case ID_GENERATE: generate(); break;
        default: {
            const FlagToggle& t = FLAG_TOGGLES[uid];
            shell().modelList[t.object]->toggleFlags(t.mask);
            break;
        }
    }
}

}  // namespace meshtrace
