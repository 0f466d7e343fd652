/*
 * Routes each ray query to one of two instantiations of the same descent, compiled from shared
 * .inc sources into the namespaces bvh4 and bvh8. A caller makes a BvhView once from a built tree,
 * then passes it to the closest-hit, occlusion or shadow queries, which read it and keep no state
 * between calls. Each query picks its lane width anew from the view and the processor. Plain and
 * counting queries share these entry points and differ in the last argument, a null or a real
 * stats pointer.
 */
#include "accel/bvh_traverse.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "accel/avx2_region.h"
#include "accel/bvh_build.h"
#include "accel/triangle_packet.h"

namespace meshtrace {

// Four SSE lanes: the default target, on every x86-64.
namespace bvh4 {
using RegionLanes = packet::v4f;
#include "accel/triangle_packet_lanes.inc"
#include "accel/leaf_test.inc"
#include "accel/bvh_descent.inc"
}  // namespace bvh4

// Eight AVX2 lanes: the same source compiled for AVX2 (without FMA, as for the BIH),
// called only where the processor reports AVX2.
MESHTRACE_AVX2_REGION_BEGIN
namespace bvh8 {
using RegionLanes = packet::v8f;
#include "accel/triangle_packet_lanes.inc"
#include "accel/leaf_test.inc"
#include "accel/bvh_descent.inc"
}  // namespace bvh8
// The dispatchers below stay outside the AVX2 region because they also run on processors without
// it.
MESHTRACE_AVX2_REGION_END

namespace {

// A packetLanes of 4 forces SSE even where AVX2 exists; the default 0 gives bvh8 with AVX2 and
// bvh4 without.
inline bool eightLanes(const BvhView& view) { return view.packetLanes != 4 && packet::HAS_AVX2; }

}  // namespace

// The view only borrows: tree, vertices and faces must outlive it, and resizing the tree's vectors
// would leave its pointers dangling.
BvhView makeBvhView(const BvhTree& tree, const TraceVertex* vertices, const TraceFace* faces) {
    BvhView v;
    // data() of an empty vector need not be null, so the no-faces case is made explicit.
    v.nodes = tree.nodes.empty() ? nullptr : tree.nodes.data();
    v.vertices = vertices;
    v.faces = faces;
    // Otherwise cornerPositions and corners keep their null defaults, which sends the leaves to
    // faces and vertices.
    if (!tree.leafGeometry.empty()) {
        v.cornerPositions = tree.leafGeometry.positions.data();
        for (unsigned k = 0; k < 3; ++k) v.corners[k] = tree.leafGeometry.corner(k);
    }
    return v;
}

uint32_t findClosestHit(const BvhView& view, const Ray& ray, uint32_t& face, HitRecord& hit) {
    return findClosestHit(view, ray, 0.0f, face, hit);
}

uint32_t findClosestHit(const BvhView& view, const Ray& ray, float tnear, uint32_t& face, HitRecord& hit) {
    return eightLanes(view) ? bvh8::bvhClosestHit(view, ray, tnear, face, hit, nullptr)
                            : bvh4::bvhClosestHit(view, ray, tnear, face, hit, nullptr);
}

bool occluded(const BvhView& view, const Ray& ray, float tnear, float tfar, uint32_t ignoreFace) {
    return eightLanes(view) ? bvh8::bvhOccluded(view, ray, tnear, tfar, ignoreFace, nullptr)
                            : bvh4::bvhOccluded(view, ray, tnear, tfar, ignoreFace, nullptr);
}

float shadowOpacity(const BvhView& view, const Ray& ray, uint32_t ignoreFace) {
    return eightLanes(view) ? bvh8::bvhShadow(view, ray, ignoreFace, nullptr)
                            : bvh4::bvhShadow(view, ray, ignoreFace, nullptr);
}

uint32_t findClosestHitWithStats(const BvhView& view, const Ray& ray, uint32_t& face, HitRecord& hit,
                                 BvhTraversalStats& stats) {
    return findClosestHitWithStats(view, ray, 0.0f, face, hit, stats);
}

uint32_t findClosestHitWithStats(const BvhView& view, const Ray& ray, float tnear, uint32_t& face, HitRecord& hit,
                                 BvhTraversalStats& stats) {
    return eightLanes(view) ? bvh8::bvhClosestHit(view, ray, tnear, face, hit, &stats)
                            : bvh4::bvhClosestHit(view, ray, tnear, face, hit, &stats);
}

bool occludedWithStats(const BvhView& view, const Ray& ray, float tnear, float tfar, uint32_t ignoreFace,
                       BvhTraversalStats& stats) {
    // Counts are added, so the caller zeroes stats when it wants figures for a single query.
    return eightLanes(view) ? bvh8::bvhOccluded(view, ray, tnear, tfar, ignoreFace, &stats)
                            : bvh4::bvhOccluded(view, ray, tnear, tfar, ignoreFace, &stats);
}

float shadowOpacityWithStats(const BvhView& view, const Ray& ray, uint32_t ignoreFace, BvhTraversalStats& stats) {
    return eightLanes(view) ? bvh8::bvhShadow(view, ray, ignoreFace, &stats)
                            : bvh4::bvhShadow(view, ray, ignoreFace, &stats);
}

}  // namespace meshtrace
