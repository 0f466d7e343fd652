// The footprint of a face in a silhouette render: rectangles of pixels that hold
// every pixel whose primary ray the float ray/triangle test accepts for the face by
// the silhouette's rule (|M| >= 1e-9, every weight > -1e-9, t > -1e-9: the test as
// it is, unconfirmed). Bounded from the rounding error of intersectTriangle itself,
// so that a hierarchy over footprints finds exactly the pixels that testing every
// face finds (the proof is in coverage_footprint.cpp).
#pragma once

#include <cstdint>

#include "accel/ray.h"
#include "scene/vec3.h"

namespace meshtrace {

// The primary rays of an image, one per pixel: pixel (row i, column j) samples the
// plane point q = (xs[j], ys[i]). Every ray shares its origin or its direction:
// - perspective: origin (0, 0, 0), direction (x, y, -nearDistance);
// - orthographic: origin (x, y, originZ), direction (0, 0, -1).
// xs and ys are nondecreasing (running sums of a positive step are).
struct PixelRays {
    bool perspective = true;
    float nearDistance = 1.0f;
    float originZ = 0.0f;
    const float* xs = nullptr;  // width of them
    const float* ys = nullptr;  // height of them
    uint32_t width = 0, height = 0;
};

// The ray of pixel (i, j), as the silhouette render casts it.
inline Ray pixelRay(const PixelRays& rays, uint32_t i, uint32_t j) {
    Ray ray{};
    if (rays.perspective) {
        ray.origin = makeVec3(0.0f, 0.0f, 0.0f);
        ray.direction = makeVec3(rays.xs[j], rays.ys[i], -rays.nearDistance);
    } else {
        ray.origin = makeVec3(rays.xs[j], rays.ys[i], rays.originZ);
        ray.direction = makeVec3(0.0f, 0.0f, -1.0f);
    }
    return ray;
}

// The silhouette's acceptance rule for one face and ray: the float test, the weights
// above -1e-9 and t above -1e-9 (a ray parallel to the face's plane keeps t = -1).
inline bool silhouetteAccepts(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Ray& ray) {
    HitRecord h{0.0f, 0.0f, 0.0f, -1.0f};
    intersectTriangle(p0, p1, p2, ray, h);
    return h.t > -1e-9 && weightsAccepted(h);
}

// A rectangle of pixels, bounds included.
struct PixelBox {
    uint32_t col0, col1, row0, row1;
    bool holds(uint32_t i, uint32_t j) const { return i >= row0 && i <= row1 && j >= col0 && j <= col1; }
};

// What every footprint of one image needs: the largest |component| of the rays'
// directions, and the plane's extent.
struct FootprintFrame {
    double directionX = 0, directionY = 0, directionZ = 0;  // max |D.x|, |D.y|, |D.z| over the rays
    double xLow = 0, xHigh = 0, yLow = 0, yHigh = 0;        // xs[0], xs[width-1], ys[0], ys[height-1]
};
FootprintFrame footprintFrame(const PixelRays& rays);

// Writes at most two boxes (one per sign the float determinant can take) that
// together hold every pixel whose ray silhouetteAccepts for the face (p0, p1, p2),
// and returns their count: 0 when no pixel's ray can be accepted. A face too large
// for the bound (a coordinate beyond 2^20) gets the whole image.
uint32_t coverageFootprint(const Vec3& p0, const Vec3& p1, const Vec3& p2, const PixelRays& rays,
                           const FootprintFrame& frame, PixelBox boxes[2]);

}  // namespace meshtrace
