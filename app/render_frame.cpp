#include "app/render_frame.h"

#include <cmath>
#include <numbers>

namespace meshtrace {

RenderFrame renderFrame(const RenderSettings& s, const ViewShape& view, double worldDistance, bool renderTheView,
                        int pixelsX, int pixelsY) {
    const double aspect = view.aspect > 0.0 && std::isfinite(view.aspect) ? view.aspect : 1.0;
    RenderFrame f;
    if (renderTheView) {
        // The view's height, and the width of the #x : #y shape at that height.
        const double shape = pixelsX > 0 && pixelsY > 0 ? static_cast<double>(pixelsX) / pixelsY : 1.0;
        f.right = shape / aspect;
        f.left = -f.right;
        return f;
    }
    // The tracer's window: directions (x, y) / near distance from the eye.
    const double near = s.nearDistance > 0.0f ? s.nearDistance : 1.0;
    const double l = s.viewLeft / near, r = s.viewRight / near, b = s.viewBottom / near, t = s.viewTop / near;
    double sx, sy;  // from the window's slope to normalised coordinates
    if (view.perspective) {
        const double tangent = std::tan(PERSPECTIVE_FOVY * std::numbers::pi / 360.0);
        sx = 1.0 / (tangent * aspect);
        sy = 1.0 / tangent;
    } else {
        const double depth = worldDistance > 0.0 && std::isfinite(worldDistance) ? worldDistance : START_WORLD_DISTANCE;
        sx = depth / (ORTHO_HALF_HEIGHT * aspect);
        sy = depth / ORTHO_HALF_HEIGHT;
    }
    f.left = l * sx, f.right = r * sx, f.bottom = b * sy, f.top = t * sy;
    return f;
}

}  // namespace meshtrace
