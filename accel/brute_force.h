// Casting by testing every face in buffer order: the reference every structure is
// checked against, and the "W/(O) BIH" mode's caster (trace/shading.cpp).
//
// Each face goes through the same exact test as the hierarchies' leaves: a face whose
// corners all lie behind the origin on some axis is skipped (faceBehindOrigin), every
// other one through soundHit (the float test, the acceptance rule and the double
// confirmation of accel/ray.h). Whether a face is accepted, and its record, is a
// function of the face and the ray alone, so the BIH, the BVH and these loops report
// the same faces with the same record bits (but for which of two faces at exactly
// equal distances is reported: here the first in the buffer).
//
// Ranges: every query accepts only t > 0, and t > tnear where a tnear is given (a
// tnear below 0 is the same as 0), as soundHit does on its range. A ray whose direction is zero or
// not finite meets nothing (its triangle determinants are 0 or NaN).
#pragma once

#include <cstdint>

#include "accel/ray.h"
#include "scene/trace_records.h"

namespace meshtrace {

// The buffers a brute-force query reads; faces are tested in their order.
struct BruteForceView {
    const TraceVertex* vertices = nullptr;
    const TraceFace* faces = nullptr;
    uint32_t faceCount = 0;
};

// What a query did: the faces it visited (a face skipped by the behind-the-origin
// cull counts: it was visited), the ignored face not counted.
struct BruteForceStats {
    uint32_t faceTests = 0;
};

// Whether face `f` is hit by `ray` with lo < t < hi (lo >= 0); `hit` is its record
// then, scratch otherwise. `slack` is hitSlack(ray); the ray's invDirection must be set.
inline bool bruteForceFaceHit(const BruteForceView& view, uint32_t f, const Ray& ray, double slack, float lo, float hi,
                              HitRecord& hit) {
    const uint32_t* idx = view.faces[f].vertexIndex;
    const Vec3& p0 = view.vertices[idx[0]].position;
    const Vec3& p1 = view.vertices[idx[1]].position;
    const Vec3& p2 = view.vertices[idx[2]].position;
    if (faceBehindOrigin(p0, p1, p2, ray.origin, ray.direction)) return false;
    return soundHit(p0, p1, p2, ray, slack, lo, hi, hit);
}

// The range's lower end as the queries take it: tnear, or 0 for a tnear below 0 (or NaN).
inline float bruteForceLowerEnd(float tnear) { return tnear > 0.0f ? tnear : 0.0f; }

// Nearest face with max(tnear, 0) < t < hit.t (strictly); of faces at equal t the
// first in the buffer. Before the call the caller sets hit.t to the largest distance
// it accepts. Returns true and writes `face` and `hit` when some face replaced the
// record; returns false and leaves both untouched otherwise. The ray's invDirection
// is not read (the query sets its own copy's).
bool bruteForceClosestHit(const BruteForceView& view, const Ray& ray, float tnear, uint32_t& face, HitRecord& hit);
bool bruteForceClosestHitWithStats(const BruteForceView& view, const Ray& ray, float tnear, uint32_t& face,
                                   HitRecord& hit, BruteForceStats& stats);

// Whether some face other than `ignoreFace` (NO_FACE: none) is crossed with
// max(tnear, 0) < t < tfar; stops at the first such face in buffer order. The ray's
// invDirection is not read.
bool bruteForceOccluded(const BruteForceView& view, const Ray& ray, float tnear, float tfar, uint32_t ignoreFace);
bool bruteForceOccludedWithStats(const BruteForceView& view, const Ray& ray, float tnear, float tfar,
                                 uint32_t ignoreFace, BruteForceStats& stats);

// The opacity the faces other than `ignoreFace` put between t = 0 and t = tfar:
// 1 - transparency summed in buffer order over the faces crossed with 0 < t < tfar,
// stopping once the sum reaches 1 (the sum may exceed 1). The brute-force tracer's
// shadow, from the shaded point towards the light. The ray's invDirection must be set.
float bruteForceShadowOpacity(const BruteForceView& view, const Ray& ray, float tfar, uint32_t ignoreFace);
float bruteForceShadowOpacityWithStats(const BruteForceView& view, const Ray& ray, float tfar, uint32_t ignoreFace,
                                       BruteForceStats& stats);

}  // namespace meshtrace
