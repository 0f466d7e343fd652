/*
 * Computes how the mesh would be framed in the current view, then either applies that framing or
 * puts it into words. The button and the Home key both end in fitView, while framingHint only
 * reports. Both take their figures from currentMeshFraming, so the advice matches what fitting
 * would do.
 */
#include "app/fit_view.h"

#include <cmath>
#include <cstdio>

#include "app/shell.h"

namespace meshtrace {

namespace {

CTavModel* listMesh() {
    if (shell().modelList.size() < 2) return nullptr;
    return dynamic_cast<CTavModel*>(shell().modelList[1]);
}

}  // namespace

ViewShape currentViewShape() {
    ShellState& sh = shell();
    ViewShape view;
    view.perspective = (sh.usePerspective & 1) != 0;
    if (sh.hooks.viewportArea) {
        int x = 0, y = 0, w = 0, h = 0;
        sh.hooks.viewportArea(x, y, w, h);
        // The projection's own rule (computeReshape): an empty view has aspect 1.
        view.aspect = w > 0 && h > 0 ? static_cast<double>(w) / static_cast<double>(h) : 1.0;
    }
    return view;
}

bool currentMeshFraming(MeshFraming& out) {
    CTavModel* mesh = listMesh();
    // The null test comes first: a non-null mesh proves the list has at least two entries, so
    // indexing entry 0 is in range.
    return mesh != nullptr && frameMeshModel(*shell().modelList[0], *mesh, currentViewShape(), out);
}

void fitView() {
    MeshFraming framing;
    if (!currentMeshFraming(framing)) return;
    applyMeshFraming(framing, *shell().modelList[0], *shell().modelList[1]);
}

std::optional<std::string> framingHint() {
    CTavModel* mesh = listMesh();
    MeshFraming framing;
    if (mesh == nullptr || !currentMeshFraming(framing)) return std::nullopt;
    // The load left the mesh at its own scale, 1; the framed scale says how much larger
    // (or smaller) the mesh would be framed.
    const double factor = framing.meshScale / std::fabs(static_cast<double>(mesh->scale.x));
    // Factors from 0.25 to 4 give no hint, and the negated test also drops a NaN. A factor of 10
    // reads "10 times smaller", 0.1 reads "10 times larger".
    if (!(factor > FRAMING_HINT_FACTOR || factor < 1.0 / FRAMING_HINT_FACTOR)) return std::nullopt;
    char text[160];
    if (factor > 1.0) {
        std::snprintf(text, sizeof text, "the mesh is shown %.0f times smaller than the view: Home (\"Fit view\") frames it",
                      factor);
    } else {
        std::snprintf(text, sizeof text, "the mesh is shown %.0f times larger than the view: Home (\"Fit view\") frames it",
                      1.0 / factor);
    }
    return std::string(text);
}

void onFitView(int /*id*/) { fitView(); }

void onSpecialKey(int key) {
    if (key == SPECIAL_KEY_HOME) fitView();
}

}  // namespace meshtrace
