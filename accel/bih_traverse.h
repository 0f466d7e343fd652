// Closest-hit and shadow queries through the bounding interval hierarchy.
//
// Both share one descent (bihDescend in bih_traverse.cpp): the ray is clipped
// against the scene box, then followed from the root with an interval [tmin, tmax],
// near child before far child, the far child kept on a per-call stack when both are
// reached. They differ only in the leaf action and in when they stop.
//
// Every face is tested as the brute force tests it: the float candidate test of
// intersectTriangle, confirmed in double by confirmHit (accel/ray.h), whose bound on
// where an accepted hit lies (inside the face's box interval, padded by
// 2^-15 (|t| + S) in ray units) makes two early exits exact: the closest-hit descent
// skips every node whose interval starts beyond the best t found so far (padded), and
// the shadow descent every node outside its segment (0, 1). Both give the results of
// the full descent, bit for bit (the reasoning is in accel/bih_descent.inc).
#pragma once

#include <cstdint>

#include "accel/bih_node.h"
#include "accel/ray.h"
#include "scene/trace_records.h"
#include "scene/vec3.h"

namespace meshtrace {

struct BihTree;
struct BihLeafGeometry;

// Everything a traversal reads: the tree, the buffers in the order the build left
// them, the scene box, and the depth limit the tree was built with, which sizes the
// stack. The render threads share one view read-only.
struct BihView {
    const BihNode* nodes = nullptr;  // root at element 0
    const TraceVertex* vertices = nullptr;
    const TraceFace* faces = nullptr;
    Vec3 sceneMin{};
    Vec3 sceneMax{};
    uint32_t maxBihDepth = 0;
    // The tree's leaf-ordered corners (accel/bih_leaf_geometry.h): corner k of face f
    // is at cornerPositions + corners[k][f]. Null when the tree has none; the leaves
    // then read the corners through faces and vertices, with the same results.
    const float* cornerPositions = nullptr;
    const int32_t* corners[3] = {nullptr, nullptr, nullptr};
    // Faces a leaf solves at once: 4 (SSE) or 8 (AVX2, used only where the processor
    // has it, 4 otherwise); 0 picks 8 where the processor has AVX2. Every value gives
    // the same results.
    uint32_t packetLanes = 0;
};

// True when this processor runs the eight-lane (AVX2) leaves.
bool bihEightLanesAvailable();

// The view of a tree over the buffers it was built from (faces in the order the
// build left them), with the tree's leaf geometry when it has one.
BihView makeBihView(const BihTree& tree, const TraceVertex* vertices, const TraceFace* faces);

// Points the view's corner fields at `geometry`, or clears them when it is null or
// empty.
void attachLeafGeometry(BihView& view, const BihLeafGeometry* geometry);

// Nearest face with 0 < t < hit.t (strictly), every weight > -1e-9 and confirmed by
// confirmHit, over every leaf the descent reaches; of faces at equal t the one met
// first. Before the call
// the caller sets hit.t to the largest distance it accepts and face to 0. Returns 1
// and writes face (an index into the reordered face buffer) and hit when some face
// replaced the record; returns 0 and leaves both untouched otherwise.
uint32_t findClosestHit(const BihView& view, const Ray& ray, uint32_t& face, HitRecord& hit);

// Opacity along the segment t in (0, 1): 1 - transparency summed over the faces
// crossed with 0 < t < 1, every weight > -1e-9 and confirmed, except `ignoreFace`, in descent
// order; stops adding once the sum reaches 1 (and the descent ends after that leaf).
// The sum may exceed 1.
float shadowOpacity(const BihView& view, const Ray& ray, uint32_t ignoreFace);

// The stack size a traversal of `view` needs: one entry per level of inner nodes a
// path can meet, maxBihDepth + 1, at most MAX_BIH_DEPTH_LIMIT + 1.
uint32_t bihStackCapacity(const BihView& view);

// Counters of one traversal, for tests and benchmarks (not used by the queries).
struct BihDescentStats {
    uint32_t innerNodes = 0;
    uint32_t leaves = 0;
    uint32_t faceTests = 0;
    uint32_t maxStackDepth = 0;
};

// findClosestHit that also reports what the descent did.
uint32_t findClosestHitWithStats(const BihView& view, const Ray& ray, uint32_t& face, HitRecord& hit,
                                 BihDescentStats& stats);

// shadowOpacity that also reports what the descent did (added to `stats`); faceTests
// counts the faces of every leaf the query tests while its sum is below 1.
float shadowOpacityWithStats(const BihView& view, const Ray& ray, uint32_t ignoreFace, BihDescentStats& stats);

// The queries on an open range of distances, for rays that carry their own (a ray
// leaving a surface, a segment to a light or of limited length).
//
// findClosestHit on tnear < t < hit.t: the nearest face with a confirmed t in that
// range (strictly at both ends) and every weight > -1e-9; otherwise as above (the
// form without tnear is this one with tnear = 0, bit for bit).
uint32_t findClosestHit(const BihView& view, const Ray& ray, float tnear, uint32_t& face, HitRecord& hit);
uint32_t findClosestHitWithStats(const BihView& view, const Ray& ray, float tnear, uint32_t& face, HitRecord& hit,
                                 BihDescentStats& stats);

// First blocker: true when some face other than `ignoreFace` (NO_FACE: none) is
// crossed with tnear < t < tfar, every weight > -1e-9 and confirmed, exactly the faces
// findClosestHit accepts on that range (with hit.t = tfar). It stops at the first one
// it meets and reports none; the faces' transparency plays no part.
bool occluded(const BihView& view, const Ray& ray, float tnear, float tfar, uint32_t ignoreFace);
// occluded that also counts (added to `stats`): faceTests the faces of every leaf it tests.
bool occludedWithStats(const BihView& view, const Ray& ray, float tnear, float tfar, uint32_t ignoreFace,
                       BihDescentStats& stats);

}  // namespace meshtrace
