/*
 * Tests the faces of a buffer one after another against a ray, for the nearest hit, the first
 * blocker or the summed opacity. Each public function forwards to a template whose Counted flag
 * decides at compile time whether statistics are kept, so the plain forms can pass a null stats
 * pointer. The closest-hit and blocker loops set the reciprocal direction on their own copy of the
 * ray; the opacity loop uses the caller's ray as it comes.
 */
#include "accel/brute_force.h"

namespace meshtrace {

namespace {

// The loops, written once: with Counted, `stats` receives the faces visited; without,
// it is not touched.
template <bool Counted>
bool closestHit(const BruteForceView& view, const Ray& incoming, float tnear, uint32_t& face, HitRecord& hit,
                BruteForceStats* stats) {
    Ray ray = incoming;  // the confirmation reads the reciprocal direction
    setInverseDirection(ray);
    // Depends on the ray alone, so one value serves all the faces.
    const double slack = hitSlack(ray);
    const float lo = bruteForceLowerEnd(tnear);
    bool found = false;
    HitRecord h{};
    // hit.t is the upper end of the range and shrinks with each accepted face. Starting from 10,
    // faces at 7, 9, 7 and 4 leave the first 7, then the 4.
    for (uint32_t f = 0; f < view.faceCount; ++f) {
        // Strictly smaller: of two faces at the same t the one visited first stays.
        if (bruteForceFaceHit(view, f, ray, slack, lo, hit.t, h)) {
            // h is scratch after a failed test, so the caller's record is written only here, on
            // success.
            hit = h;
            face = f;
            found = true;
        }
    }
    if constexpr (Counted) stats->faceTests += view.faceCount;
    return found;
}

template <bool Counted>
bool occluded(const BruteForceView& view, const Ray& incoming, float tnear, float tfar, uint32_t ignoreFace,
              BruteForceStats* stats) {
    Ray ray = incoming;
    setInverseDirection(ray);
    const double slack = hitSlack(ray);
    const float lo = bruteForceLowerEnd(tnear);
    HitRecord h{};
    uint32_t tested = 0;
    bool blocked = false;
    // The blocking face ends the loop but is already counted in tested; the ignored face is
    // skipped before the count. tfar stays fixed, as any hit in the range will do.
    for (uint32_t f = 0; f < view.faceCount && !blocked; ++f) {
        if (f == ignoreFace) continue;
        ++tested;
        blocked = bruteForceFaceHit(view, f, ray, slack, lo, tfar, h);
    }
    if constexpr (Counted) stats->faceTests += tested;
    return blocked;
}

template <bool Counted>
float shadowOpacity(const BruteForceView& view, const Ray& ray, float tfar, uint32_t ignoreFace,
                    BruteForceStats* stats) {
    const double slack = hitSlack(ray);
    float sum = 0.0f;
    HitRecord h{};
    // Declared outside the loop because the count needs the index where it stopped: at f = 5, an
    // ignoreFace of 2 gives 4 tests, one of 7 gives 5.
    uint32_t f = 0;
    for (; f < view.faceCount && sum < 1.0f; ++f) {
        if (f == ignoreFace) continue;
        // Opacities of 0.5 and 0.5 reach 1 and end the loop; 0.75 and 0.75 end it at 1.5, as the
        // sum is not clamped.
        if (bruteForceFaceHit(view, f, ray, slack, 0.0f, tfar, h)) sum += 1.0f - view.faces[f].material.transparency;
    }
    // The faces visited, less the ignored one when the loop passed it.
    if constexpr (Counted) stats->faceTests += f - (ignoreFace < f ? 1u : 0u);
    return sum;
}

}  // namespace

bool bruteForceClosestHit(const BruteForceView& view, const Ray& ray, float tnear, uint32_t& face, HitRecord& hit) {
    return closestHit<false>(view, ray, tnear, face, hit, nullptr);
}

bool bruteForceClosestHitWithStats(const BruteForceView& view, const Ray& ray, float tnear, uint32_t& face,
                                   HitRecord& hit, BruteForceStats& stats) {
    return closestHit<true>(view, ray, tnear, face, hit, &stats);
}

bool bruteForceOccluded(const BruteForceView& view, const Ray& ray, float tnear, float tfar, uint32_t ignoreFace) {
    return occluded<false>(view, ray, tnear, tfar, ignoreFace, nullptr);
}

bool bruteForceOccludedWithStats(const BruteForceView& view, const Ray& ray, float tnear, float tfar,
                                 uint32_t ignoreFace, BruteForceStats& stats) {
    return occluded<true>(view, ray, tnear, tfar, ignoreFace, &stats);
}

float bruteForceShadowOpacity(const BruteForceView& view, const Ray& ray, float tfar, uint32_t ignoreFace) {
    return shadowOpacity<false>(view, ray, tfar, ignoreFace, nullptr);
}

// The count is added to stats, so a caller wanting the figure for one query starts from zero.
float bruteForceShadowOpacityWithStats(const BruteForceView& view, const Ray& ray, float tfar, uint32_t ignoreFace,
                                       BruteForceStats& stats) {
    return shadowOpacity<true>(view, ray, tfar, ignoreFace, &stats);
}

}  // namespace meshtrace
