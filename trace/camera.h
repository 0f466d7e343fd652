// The camera of a render: which primary ray each pixel casts. The pixel loop
// (renderRows) and the ray sets (trace/ray_sets.h) both step through the pixels with
// these helpers, so a ray set's primary rays are the render's, bit for bit.
//
// The eye sits at the origin of eye space and looks along -z through the view window
// of the settings, on the plane z = -nearDistance. Row i (row 0 at the bottom) samples
// y = viewBottom + dy/2 + i dy; along a row x is a running sum that starts at
// viewLeft + dx/2 - dx and grows by dx before each pixel, so pixel j's x is the float
// sum of j + 1 steps, not viewLeft + dx/2 + j dx (which rounds differently). The
// directions are not normalised.
#pragma once

#include <cstdint>

#include "scene/vec3.h"
#include "trace/render_context.h"

namespace meshtrace {

// The pixel steps of the view window: dx and dy, and their halves as the renderers
// compute them (dx / 2, a float division).
struct CameraSteps {
    float dx, dy, halfDx, halfDy;
};

inline CameraSteps cameraSteps(const RenderSettings& s) {
    CameraSteps p{};
    p.dx = (s.viewRight - s.viewLeft) / static_cast<float>(s.imageWidth);
    p.dy = (s.viewTop - s.viewBottom) / static_cast<float>(s.imageHeight);
    p.halfDx = p.dx / 2.0f;
    p.halfDy = p.dy / 2.0f;
    return p;
}

// The primary rays of one row, column by column: each call of nextDirection() steps x
// by dx and gives that column's direction, starting with column 0.
class CameraRow {
public:
    CameraRow(const RenderSettings& s, const CameraSteps& p, int64_t row)
        : x_(s.viewLeft + p.halfDx - p.dx),
          y_(s.viewBottom + p.halfDy + static_cast<float>(row) * p.dy),
          z_(-s.nearDistance),
          dx_(p.dx) {}

    Vec3 nextDirection() {
        x_ += dx_;
        return makeVec3(x_, y_, z_);
    }

private:
    float x_, y_, z_, dx_;
};

// Where every primary ray starts.
inline Vec3 cameraOrigin() { return makeVec3(0.0f, 0.0f, 0.0f); }

}  // namespace meshtrace
