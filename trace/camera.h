// The camera of a render: which primary ray each pixel casts. The pixel loop
// (renderRows) and the ray sets (trace/ray_sets.h) both step through the pixels with
// these helpers, so a ray set's primary rays are the render's, bit for bit.
//
// Row i (row 0 at the bottom) samples y = viewBottom + dy/2 + i dy of the settings'
// view window; along a row x is a running sum that starts at viewLeft + dx/2 - dx and
// grows by dx before each pixel, so pixel j's x is the float sum of j + 1 steps, not
// viewLeft + dx/2 + j dx (which rounds differently). In perspective (the default) the
// eye sits at the origin of eye space and looks along -z through the window on the
// plane z = -nearDistance: the ray of (x, y) starts at the eye with the direction
// (x, y, -nearDistance), not normalised. In orthographic every ray has the direction
// (0, 0, -1) and starts at (x, y, 0), on the eye's plane.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

#include "accel/ray.h"
#include "scene/preview_projection.h"
#include "scene/vec3.h"
#include "trace/render_context.h"

namespace meshtrace {

// A render's camera as the settings hold it: the projection and the view window.
struct CameraWindow {
    CameraProjection projection = CameraProjection::perspective;
    float left = -0.5f, right = 0.5f, bottom = -0.5f, top = 0.5f;
    float nearDistance = 1.0f;  // perspective: the window's distance from the eye
};

// The tracer's own camera, the render's default: perspective through the square
// -0.5 ... 0.5 at distance 1 (53.13 degrees), whatever the preview shows.
inline CameraWindow tracerCamera() { return CameraWindow{}; }

// The preview's own projection, as the window sets it up (scene/preview_projection.h),
// at the image's pixelsX : pixelsY shape: perspective, 45 degrees high seen through a
// window at distance 1; orthographic, the box 4 units high. Both as wide as the image's
// shape makes them and centred, as gluPerspective and glOrtho would frame a view of
// that shape: the image spans the view's height, and the view's width where the shapes
// agree (a wider image reaches beyond the view's sides, a narrower one shows its middle).
inline CameraWindow viewCamera(bool perspective, uint32_t pixelsX, uint32_t pixelsY) {
    const double shape = pixelsX > 0 && pixelsY > 0 ? static_cast<double>(pixelsX) / pixelsY : 1.0;
    const double halfHeight = perspective ? std::tan(PERSPECTIVE_FOVY * std::numbers::pi / 360.0) : ORTHO_HALF_HEIGHT;
    CameraWindow c;
    c.projection = perspective ? CameraProjection::perspective : CameraProjection::orthographic;
    c.right = static_cast<float>(halfHeight * shape);
    c.left = -c.right;
    c.top = static_cast<float>(halfHeight);
    c.bottom = -c.top;
    c.nearDistance = 1.0f;
    return c;
}

inline CameraWindow cameraOf(const RenderSettings& s) {
    return CameraWindow{s.projection, s.viewLeft, s.viewRight, s.viewBottom, s.viewTop, s.nearDistance};
}

inline void setCamera(RenderSettings& s, const CameraWindow& c) {
    s.projection = c.projection;
    s.viewLeft = c.left;
    s.viewRight = c.right;
    s.viewBottom = c.bottom;
    s.viewTop = c.top;
    s.nearDistance = c.nearDistance;
}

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
          dx_(p.dx),
          orthographic_(s.projection == CameraProjection::orthographic) {}

    // The perspective direction of the next column.
    Vec3 nextDirection() {
        x_ += dx_;
        return makeVec3(x_, y_, z_);
    }

    // The next column's ray, in either projection: its origin and direction (the
    // inverse direction is the caller's to set).
    void nextRay(Ray& ray) {
        x_ += dx_;
        if (orthographic_) {
            ray.origin = makeVec3(x_, y_, 0.0f);
            ray.direction = makeVec3(0.0f, 0.0f, -1.0f);
        } else {
            ray.origin = makeVec3(0.0f, 0.0f, 0.0f);
            ray.direction = makeVec3(x_, y_, z_);
        }
    }

private:
    float x_, y_, z_, dx_;
    bool orthographic_;
};

// Where every perspective primary ray starts.
inline Vec3 cameraOrigin() { return makeVec3(0.0f, 0.0f, 0.0f); }

}  // namespace meshtrace
