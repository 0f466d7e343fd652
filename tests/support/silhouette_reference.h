// The silhouette as the program first drew it, kept for the tests as the reference
// the fast preview must equal bit for bit: every face tried in buffer order at every
// pixel, on one thread, with the rays of its own running sums (from the eye, or in
// orthographic along -z from the eye's plane).
#pragma once

#include <cstdint>
#include <vector>

#include "accel/coverage_footprint.h"
#include "accel/ray.h"
#include "trace/render_context.h"

namespace meshtrace {

namespace testsupport {

// W x H x 3 floats, row 0 at the bottom: white where some face is crossed at
// t > -1e-9 with every weight above -1e-9, the background elsewhere.
inline std::vector<float> silhouetteEveryFace(const RenderContext& context) {
    const RenderSettings& s = context.settings;
    std::vector<float> image(size_t{s.imageWidth} * s.imageHeight * 3);
    const float dx = (s.viewRight - s.viewLeft) / static_cast<float>(s.imageWidth);
    const float dy = (s.viewTop - s.viewBottom) / static_cast<float>(s.imageHeight);
    Ray ray{};
    ray.origin = makeVec3(0.0f, 0.0f, 0.0f);
    float y = s.viewBottom + dy / 2.0f - dy;
    float* pixel = image.data();
    for (uint32_t i = 0; i < s.imageHeight; ++i) {
        y += dy;
        float x = s.viewLeft + dx / 2.0f - dx;
        for (uint32_t j = 0; j < s.imageWidth; ++j, pixel += 3) {
            x += dx;
            if (s.projection == CameraProjection::orthographic) {
                ray.origin = makeVec3(x, y, 0.0f);
                ray.direction = makeVec3(0.0f, 0.0f, -1.0f);
            } else {
                ray.direction = makeVec3(x, y, -s.nearDistance);
            }
            float c[3] = {s.background.x, s.background.y, s.background.z};
            for (uint32_t f = 0; f < s.faceCount; ++f) {
                const uint32_t* idx = context.faces[f].vertexIndex;
                HitRecord h{0.0f, 0.0f, 0.0f, -1.0f};
                intersectTriangle(context.vertices[idx[0]].position, context.vertices[idx[1]].position,
                                  context.vertices[idx[2]].position, ray, h);
                if (h.t > -1e-9 && weightsAccepted(h)) {
                    c[0] = c[1] = c[2] = 1.0f;
                    break;
                }
            }
            pixel[0] = c[0];
            pixel[1] = c[1];
            pixel[2] = c[2];
        }
    }
    return image;
}

// Whether some face accepts the ray of pixel (i, j) of `rays`, testing every face.
inline bool coveredByAnyFace(const TraceVertex* vertices, const TraceFace* faces, uint32_t faceCount,
                             const PixelRays& rays, uint32_t i, uint32_t j) {
    const Ray ray = pixelRay(rays, i, j);
    for (uint32_t f = 0; f < faceCount; ++f) {
        const uint32_t* v = faces[f].vertexIndex;
        if (silhouetteAccepts(vertices[v[0]].position, vertices[v[1]].position, vertices[v[2]].position, ray))
            return true;
    }
    return false;
}

}  // namespace testsupport

}  // namespace meshtrace
