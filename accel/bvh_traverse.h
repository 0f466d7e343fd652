// Closest-hit and shadow queries through the eight-wide BVH (accel/bvh_build.h).
//
// Per inner node the ray meets all eight child boxes at once (eight AVX2 lanes where
// the processor has them, two passes of four SSE lanes otherwise). The closest-hit
// descent visits the children it reaches nearest first and drops every child, and
// every deferred stack entry, whose box it enters beyond the best distance found so
// far; the shadow descent keeps to the segment 0 <= t <= 1 and stops as soon as the
// sum reaches 1; the open-range forms keep to their own range, and the first-blocker
// query stops at its first blocker. The leaves are the BIH's (accel/leaf_test.inc): the same
// leaf-ordered corners, the same packets of the same triangle test, the same
// acceptance in face order, so a face gives the same bits here as there.
//
// Dropping what lies beyond the best hit is exact: the leaves confirm every hit
// (confirmHit, accel/ray.h), which accepts a face only at a t within its own box,
// padded; a box's interval as the slab test computes it holds the intervals of all
// faces below, so a box the padded bounds put beyond the best hit, behind the origin
// or off the ray holds no face that could change the result (meetBoxes in
// accel/bvh_descent.inc). The results are those of testing every face with soundHit,
// but for which of the faces at exactly equal distances is reported.
#pragma once

#include <cstdint>

#include "accel/bvh_node.h"
#include "accel/ray.h"
#include "scene/trace_records.h"

namespace meshtrace {

struct BvhTree;

// Everything a traversal reads: the nodes, the buffers in the order the build left
// them and the leaf-ordered corners. The render threads share one view read-only.
struct BvhView {
    const BvhNode* nodes = nullptr;  // root at element 0; null for a tree over no faces
    const TraceVertex* vertices = nullptr;
    const TraceFace* faces = nullptr;
    // The tree's leaf-ordered corners (accel/bih_leaf_geometry.h): corner k of face f
    // is at cornerPositions + corners[k][f]. Null when the tree has none; the leaves
    // then read the corners through faces and vertices, with the same results.
    const float* cornerPositions = nullptr;
    const int32_t* corners[3] = {nullptr, nullptr, nullptr};
    // 4: SSE box tests and leaf packets; 8 or 0: AVX2 where the processor has it (SSE
    // otherwise). Every value gives the same results.
    uint32_t packetLanes = 0;
};

// The view of a tree over the buffers it was built from (faces in the order the
// build left them), with the tree's leaf geometry when it has one.
BvhView makeBvhView(const BvhTree& tree, const TraceVertex* vertices, const TraceFace* faces);

// Nearest face with 0 < t < hit.t (strictly) and every weight > -1e-9; of faces at
// equal t the one met first. Before the call the caller sets hit.t to the largest
// distance it accepts and face to 0. Returns 1 and writes face (an index into the
// reordered face buffer) and hit when some face replaced the record; returns 0 and
// leaves both untouched otherwise.
uint32_t findClosestHit(const BvhView& view, const Ray& ray, uint32_t& face, HitRecord& hit);

// Opacity along the segment t in (0, 1): 1 - transparency summed over the faces
// crossed with 0 < t < 1 and every weight > -1e-9, except `ignoreFace`; stops adding
// once the sum reaches 1, so the first opaque blocker ends the search. The sum may
// exceed 1; below 1 it holds every blocker (added in descent order).
float shadowOpacity(const BvhView& view, const Ray& ray, uint32_t ignoreFace);

// What one query did: inner nodes whose children were tested, leaves whose faces
// were tested, and faces in those leaves.
struct BvhTraversalStats {
    uint32_t innerNodes = 0;
    uint32_t leaves = 0;
    uint32_t faceTests = 0;
};

// The queries that also count their work (added to `stats`). The counting descent
// is compiled apart from the plain one, which counts nothing.
uint32_t findClosestHitWithStats(const BvhView& view, const Ray& ray, uint32_t& face, HitRecord& hit,
                                 BvhTraversalStats& stats);
float shadowOpacityWithStats(const BvhView& view, const Ray& ray, uint32_t ignoreFace, BvhTraversalStats& stats);

// The queries on an open range of distances, for rays that carry their own (a ray
// leaving a surface, a segment to a light or of limited length).
//
// findClosestHit on tnear < t < hit.t: the nearest face with a confirmed t in that
// range (strictly at both ends) and every weight > -1e-9; otherwise as above (the
// form without tnear is this one with tnear = 0, bit for bit).
uint32_t findClosestHit(const BvhView& view, const Ray& ray, float tnear, uint32_t& face, HitRecord& hit);
uint32_t findClosestHitWithStats(const BvhView& view, const Ray& ray, float tnear, uint32_t& face, HitRecord& hit,
                                 BvhTraversalStats& stats);

// First blocker: true when some face other than `ignoreFace` (NO_FACE: none) is
// crossed with tnear < t < tfar, every weight > -1e-9 and confirmed, exactly the faces
// findClosestHit accepts on that range (with hit.t = tfar). It stops at the first one
// it meets and reports none; the faces' transparency plays no part.
bool occluded(const BvhView& view, const Ray& ray, float tnear, float tfar, uint32_t ignoreFace);
bool occludedWithStats(const BvhView& view, const Ray& ray, float tnear, float tfar, uint32_t ignoreFace,
                       BvhTraversalStats& stats);

// Entries a traversal stack may need: seven deferred children per level of a path.
inline constexpr uint32_t BVH_STACK_CAPACITY = (BVH_WIDTH - 1) * BVH_MAX_DEPTH + 1;

}  // namespace meshtrace
