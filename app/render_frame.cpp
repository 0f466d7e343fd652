#include "app/render_frame.h"

#include <cmath>
#include <numbers>

#include "trace/camera.h"

namespace meshtrace {

RenderFrame renderFrame(const CameraWindow& camera, const ViewShape& view, double worldDistance) {
    const double aspect = view.aspect > 0.0 && std::isfinite(view.aspect) ? view.aspect : 1.0;
    // Its window as directions (x, y) per unit of depth (perspective) or as eye-space
    // extents (orthographic), into the view's normalised coordinates: a perspective
    // view divides directions by its tangent, an orthographic one extents by its box;
    // where the two differ the window is marked at the depth of the world's origin.
    const double tangent = std::tan(PERSPECTIVE_FOVY * std::numbers::pi / 360.0);
    const double depth = worldDistance > 0.0 && std::isfinite(worldDistance) ? worldDistance : START_WORLD_DISTANCE;
    double sx, sy;
    if (camera.projection == CameraProjection::perspective) {
        const double near = camera.nearDistance > 0.0f ? camera.nearDistance : 1.0;
        sx = view.perspective ? 1.0 / (near * tangent * aspect) : depth / (near * ORTHO_HALF_HEIGHT * aspect);
        sy = view.perspective ? 1.0 / (near * tangent) : depth / (near * ORTHO_HALF_HEIGHT);
    } else {
        sx = view.perspective ? 1.0 / (depth * tangent * aspect) : 1.0 / (ORTHO_HALF_HEIGHT * aspect);
        sy = view.perspective ? 1.0 / (depth * tangent) : 1.0 / ORTHO_HALF_HEIGHT;
    }
    // The window is in floats: a side that the rounding of its float puts a hair off
    // the view's edge lies on it.
    auto edge = [](double v) { return std::fabs(std::fabs(v) - 1.0) < 0x1p-20 ? std::copysign(1.0, v) : v; };
    RenderFrame f;
    f.left = edge(camera.left * sx), f.right = edge(camera.right * sx);
    f.bottom = edge(camera.bottom * sy), f.top = edge(camera.top * sy);
    return f;
}

}  // namespace meshtrace
