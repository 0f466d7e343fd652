// The brute-force reference the BIH and BVH traversal tests compare against: every
// face of the reordered buffer through soundHit (the float test, the acceptance rule
// and confirmHit, as every caller runs them), and the rules by which a hierarchy's
// answer agrees with it.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "accel/ray.h"
#include "tests/support/test_meshes.h"

namespace meshtrace {

namespace testmesh {

inline constexpr float BRUTE_FAR = 9999999.0f;  // the tracer's initial t

inline bool sameBits(const HitRecord& a, const HitRecord& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Per face in buffer order, its three corners.
using FaceCorners = std::vector<std::array<Vec3, 3>>;
inline FaceCorners faceCornersOf(const TraceMesh& mesh) {
    FaceCorners corners;
    for (const TraceFace& f : mesh.faces) {
        corners.push_back({mesh.vertices[f.vertexIndex[0]].position, mesh.vertices[f.vertexIndex[1]].position,
                           mesh.vertices[f.vertexIndex[2]].position});
    }
    return corners;
}

// Of equal distances the first face in the buffer.
struct BruteClosest {
    bool found = false;
    uint32_t face = 0;
    HitRecord hit{0, 0, 0, BRUTE_FAR};
};
struct BruteShadow {
    float stopped = 0, full = 0;  // the sum stopped at 1, and the full sum
};

// Faces are in the outer loop, so each ray of a batch still sees them in buffer order
// while a face's corners are loaded once.
inline void bruteClosestBatch(const FaceCorners& corners, const std::vector<Ray>& rays,
                              std::vector<BruteClosest>& out) {
    out.assign(rays.size(), BruteClosest{});
    std::vector<double> slack;
    for (const Ray& r : rays) slack.push_back(hitSlack(r));
    HitRecord scratch{0, 0, 0, 0};
    for (uint32_t f = 0; f < corners.size(); ++f) {
        const Vec3 p0 = corners[f][0], p1 = corners[f][1], p2 = corners[f][2];
        for (size_t r = 0; r < rays.size(); ++r) {
            if (soundHit(p0, p1, p2, rays[r], slack[r], out[r].hit.t, scratch)) out[r] = {true, f, scratch};
        }
    }
}

// `mesh` gives the faces' transparencies, in the order of `corners`.
inline void bruteShadowBatch(const FaceCorners& corners, const TraceMesh& mesh, const std::vector<Ray>& rays,
                             const std::vector<uint32_t>& ignore, std::vector<BruteShadow>& out) {
    out.assign(rays.size(), BruteShadow{});
    HitRecord scratch{0, 0, 0, 0};
    for (uint32_t f = 0; f < corners.size(); ++f) {
        const Vec3 p0 = corners[f][0], p1 = corners[f][1], p2 = corners[f][2];
        const float opacity = 1.0f - mesh.faces[f].material.transparency;
        for (size_t r = 0; r < rays.size(); ++r) {
            if (f == ignore[r]) continue;
            if (soundHit(p0, p1, p2, rays[r], hitSlack(rays[r]), 1.0f, scratch)) {
                BruteShadow& o = out[r];
                o.full += opacity;
                if (o.stopped < 1.0f) o.stopped += opacity;
            }
        }
    }
}

// One ray's closest hit and shadow sums.
inline BruteClosest bruteClosest(const FaceCorners& corners, const Ray& ray) {
    std::vector<BruteClosest> out;
    bruteClosestBatch(corners, {ray}, out);
    return out[0];
}
inline BruteShadow bruteShadow(const FaceCorners& corners, const TraceMesh& mesh, const Ray& ray, uint32_t ignore) {
    std::vector<BruteShadow> out;
    bruteShadowBatch(corners, mesh, {ray}, {ignore}, out);
    return out[0];
}

// A hierarchy's hit that differs from every face's (both found) is still right when
// the distances are equal, the face's own sound test (on lo < t) gives the same record
// bits, and the face comes later in the buffer: the descent met it first.
inline bool equalDistanceTie(const FaceCorners& corners, const Ray& ray, uint32_t face, const HitRecord& hit,
                             const BruteClosest& b, float lo = 0.0f) {
    HitRecord own{0, 0, 0, 0};
    const bool sound =
        soundHit(corners[face][0], corners[face][1], corners[face][2], ray, hitSlack(ray), lo, BRUTE_FAR, own);
    return sound && hit.t == b.hit.t && sameBits(own, hit) && face > b.face;
}

// The open-range forms: every face on lo < t < hi, of equal distances the first
// (hit.t is hi when none is found); and whether some face other than `ignore` is
// accepted there.
inline BruteClosest bruteClosestInRange(const FaceCorners& corners, const Ray& ray, float lo, float hi) {
    BruteClosest out;
    out.hit.t = hi;
    const double slack = hitSlack(ray);
    HitRecord scratch{0, 0, 0, 0};
    for (uint32_t f = 0; f < corners.size(); ++f) {
        if (soundHit(corners[f][0], corners[f][1], corners[f][2], ray, slack, lo, out.hit.t, scratch)) {
            out = {true, f, scratch};
        }
    }
    return out;
}
inline bool bruteOccluded(const FaceCorners& corners, const Ray& ray, float lo, float hi, uint32_t ignore) {
    const double slack = hitSlack(ray);
    HitRecord scratch{0, 0, 0, 0};
    for (uint32_t f = 0; f < corners.size(); ++f) {
        if (f != ignore && soundHit(corners[f][0], corners[f][1], corners[f][2], ray, slack, lo, hi, scratch)) {
            return true;
        }
    }
    return false;
}

// Whether a hierarchy's shadow sum agrees with every face's, counting it as compared
// exactly or blocked. Transparencies are multiples of 1/8, so every partial sum is
// exact: below 1 the hierarchy must have summed exactly the same blockers.
inline bool shadowAgrees(float sum, const BruteShadow& b, uint64_t& exact, uint64_t& blocked) {
    if (sum < 1.0f) {
        ++exact;
        return sum == b.full;
    }
    ++blocked;
    return b.stopped >= 1.0f;
}

}  // namespace testmesh

}  // namespace meshtrace
