/*
 * Answers closest-hit, blocker and opacity queries on a BihView by forwarding each to one of two
 * copies of the same descent. The copies come from including the same .inc sources in lanes4 and
 * lanes8, under a different RegionLanes and, for the second, inside the AVX2 region. makeBihView
 * gathers a built tree and its buffers into the view, and eightLanes then picks the copy on every
 * query.
 */
#include "accel/bih_traverse.h"

#include <immintrin.h>

#include <algorithm>
#include <cassert>
#include <cmath>

#include "accel/avx2_region.h"
#include "accel/bih_build.h"
#include "accel/triangle_packet.h"

namespace meshtrace {

// Four SSE lanes per packet: the default target, on every x86-64.
namespace lanes4 {
using RegionLanes = packet::v4f;
#include "accel/triangle_packet_lanes.inc"
#include "accel/leaf_test.inc"
#include "accel/bih_descent.inc"
#include "accel/bih_shadow_stats.inc"
}  // namespace lanes4

// Eight AVX2 lanes per packet: the same source compiled for AVX2 (without FMA, which
// the build's -ffp-contract=off would not allow to fuse anyway), called only where
// the processor reports AVX2.
MESHTRACE_AVX2_REGION_BEGIN
namespace lanes8 {
using RegionLanes = packet::v8f;
#include "accel/triangle_packet_lanes.inc"
#include "accel/leaf_test.inc"
#include "accel/bih_descent.inc"
#include "accel/bih_shadow_stats.inc"
}  // namespace lanes8
MESHTRACE_AVX2_REGION_END

namespace {

// Any packetLanes but 4 asks for eight lanes, yet HAS_AVX2 has the last word: a view set to 8
// still runs lanes4 on a processor without AVX2, which could not execute the lanes8 code.
inline bool eightLanes(const BihView& view) { return packet::HAS_AVX2 && view.packetLanes != 4; }

}  // namespace

bool bihEightLanesAvailable() { return packet::HAS_AVX2; }

// A depth limit of 20 gives 21 entries, one of 100 gives 65. Clamping before the + 1 also keeps a
// huge limit from wrapping to 0.
uint32_t bihStackCapacity(const BihView& view) { return std::min(view.maxBihDepth, MAX_BIH_DEPTH_LIMIT) + 1; }

// The view only borrows the positions, so the geometry must outlive it and must not reallocate
// them. Both kinds of pointer are set or cleared together, so no corner offsets from an earlier
// geometry stay behind.
void attachLeafGeometry(BihView& view, const BihLeafGeometry* geometry) {
    if (geometry == nullptr || geometry->empty()) {
        view.cornerPositions = nullptr;
        view.corners[0] = view.corners[1] = view.corners[2] = nullptr;
        return;
    }
    view.cornerPositions = geometry->positions.data();
    for (unsigned k = 0; k < 3; ++k) view.corners[k] = geometry->corner(k);
}

// The nodes are borrowed from the tree while the scene box and depth limit are copied, so the tree
// must stay alive and unmoved in memory as long as the view is used. packetLanes keeps its default
// 0; a caller wanting four lanes sets it afterwards.
BihView makeBihView(const BihTree& tree, const TraceVertex* vertices, const TraceFace* faces) {
    BihView v;
    v.nodes = tree.nodes.data();
    v.vertices = vertices;
    v.faces = faces;
    v.sceneMin = tree.sceneMin;
    v.sceneMax = tree.sceneMax;
    v.maxBihDepth = tree.maxBihDepth;
    attachLeafGeometry(v, &tree.leafGeometry);
    return v;
}

uint32_t findClosestHit(const BihView& view, const Ray& ray, uint32_t& face, HitRecord& hit) {
    return findClosestHit(view, ray, 0.0f, face, hit);
}

uint32_t findClosestHitWithStats(const BihView& view, const Ray& ray, uint32_t& face, HitRecord& hit,
                                 BihDescentStats& stats) {
    return findClosestHitWithStats(view, ray, 0.0f, face, hit, stats);
}

uint32_t findClosestHit(const BihView& view, const Ray& ray, float tnear, uint32_t& face, HitRecord& hit) {
    return eightLanes(view) ? lanes8::closestHit(view, ray, tnear, face, hit, nullptr)
                            : lanes4::closestHit(view, ray, tnear, face, hit, nullptr);
}

// Same function as the plain query, which passes a null stats pointer instead.
uint32_t findClosestHitWithStats(const BihView& view, const Ray& ray, float tnear, uint32_t& face, HitRecord& hit,
                                 BihDescentStats& stats) {
    return eightLanes(view) ? lanes8::closestHit(view, ray, tnear, face, hit, &stats)
                            : lanes4::closestHit(view, ray, tnear, face, hit, &stats);
}

bool occluded(const BihView& view, const Ray& ray, float tnear, float tfar, uint32_t ignoreFace) {
    return eightLanes(view) ? lanes8::occluded(view, ray, tnear, tfar, ignoreFace, nullptr)
                            : lanes4::occluded(view, ray, tnear, tfar, ignoreFace, nullptr);
}

bool occludedWithStats(const BihView& view, const Ray& ray, float tnear, float tfar, uint32_t ignoreFace,
                       BihDescentStats& stats) {
    return eightLanes(view) ? lanes8::occluded(view, ray, tnear, tfar, ignoreFace, &stats)
                            : lanes4::occluded(view, ray, tnear, tfar, ignoreFace, &stats);
}

float shadowOpacity(const BihView& view, const Ray& ray, uint32_t ignoreFace) {
    return eightLanes(view) ? lanes8::shadow(view, ray, ignoreFace) : lanes4::shadow(view, ray, ignoreFace);
}

float shadowOpacityWithStats(const BihView& view, const Ray& ray, uint32_t ignoreFace, BihDescentStats& stats) {
    return eightLanes(view) ? lanes8::shadowWithStats(view, ray, ignoreFace, &stats)
                            : lanes4::shadowWithStats(view, ray, ignoreFace, &stats);
}

}  // namespace meshtrace
