// Every face a ray crosses within a range of distances, through the BIH, the BVH or
// by testing every face: the query behind "all hits along a ray" (a ray's depth
// complexity, transparency without ordering, the entry and exit points of a closed
// mesh).
//
// A face counts when the test of every other query accepts it: soundHit (accel/ray.h),
// the float Cramer's-rule candidate confirmed in double, on the range lo < t < hi
// (and t > 0, as always). So a face here is exactly a face that the closest-hit
// query would report on some sub-range, and its record is that query's record, bit
// for bit. Each face is reported once: every face lies in one leaf of either tree,
// and each leaf is visited at most once. A ray through an edge shared by two faces
// crosses both, at their own distances (which are equal when both keep the float
// solve).
//
// The descents follow the trees as the closest-hit descents do, but keep to the fixed
// range instead of shrinking it to the best hit. A node is left out only when no face
// below it can be accepted in the range: confirmHit accepts a face only at a t inside
// the face's own box interval [te, tx], padded (hitBoxLow(te) <= t <= hitBoxHigh(tx)),
// and a node's interval as the float slab or plane distances give it holds the
// intervals of every face below (those distances are monotone in the plane
// coordinate). So the results are those of allCrossingsOfEveryFace, face for face and
// bit for bit.
#pragma once

#include <cstdint>
#include <vector>

#include "accel/bih_traverse.h"
#include "accel/bvh_traverse.h"
#include "accel/ray.h"
#include "scene/trace_records.h"

namespace meshtrace {

// One crossing: the face (an index into the face buffer the structure was built
// over, in the order it left it) and its record.
struct RayCrossing {
    float t;
    uint32_t face;
    float b1, b2;  // weights of the face's vertices 1 and 2 (b0 = 1 - b1 - b2 as the record has it)
};

// Counts of what one query did, as the other queries count it: inner nodes whose
// children were tested, leaves whose faces were tested, and those faces.
struct CrossingStats {
    uint32_t innerNodes = 0;
    uint32_t leaves = 0;
    uint32_t faceTests = 0;
};

// Appends every crossing of `ray` (direction need not be unit; invDirection is
// computed here) with lo < t < hi to `out`, in no particular order. `stats`, when
// given, is added to. A ray with a NaN or zero direction crosses nothing.
void allCrossings(const BihView& view, const Ray& ray, float lo, float hi, std::vector<RayCrossing>& out,
                  CrossingStats* stats = nullptr);
void allCrossings(const BvhView& view, const Ray& ray, float lo, float hi, std::vector<RayCrossing>& out,
                  CrossingStats* stats = nullptr);
void allCrossingsOfEveryFace(const TraceVertex* vertices, const TraceFace* faces, uint32_t faceCount,
                             const Ray& ray, float lo, float hi, std::vector<RayCrossing>& out,
                             CrossingStats* stats = nullptr);

}  // namespace meshtrace
