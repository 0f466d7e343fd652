// Construction of the eight-wide bounding volume hierarchy: a binned surface-area-
// heuristic build (Wald, "On fast Construction of SAH-based Bounding Volume
// Hierarchies", 2007), made wide while it is built: a node starts as the whole range
// of its faces and keeps splitting its child of largest surface area, with the best
// binned SAH split of that child, until it has eight children or none is worth
// splitting (as wide BVHs are collapsed in Embree and in Ylitie et al., "Efficient
// Incoherent Ray Traversal on GPUs Through Compressed Wide BVHs", 2017).
//
// Parallel and deterministic: the build's threads are started once and serve two
// kinds of work, subtrees above a fixed size (tasks that any idle thread takes, each
// built into an array of its own; the arrays are spliced depth first at the end) and
// the passes over large ranges (binned and partitioned in place by blocks whose size
// depends on the range's alone, with whichever threads are idle joining in: bin counts
// and bounds merge exactly, and a block's part of the partition is the same whoever
// runs it). The leaf order of the faces and their corner copy are made by chunks too.
// The node array, the face order and the corner copy depend only on the input, never
// on the thread count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "accel/bih_leaf_geometry.h"
#include "accel/bvh_node.h"
#include "scene/trace_records.h"
#include "scene/vec3.h"

namespace meshtrace {

// The size from which a range is split by blocks that idle threads may share (see
// largeRangeFaces): large enough that the blocked partition's second pass, which
// swaps the prims its blocks left on the wrong side, is paid only on the upper levels.
inline constexpr uint32_t BVH_LARGE_RANGE_FACES = 1u << 14;

// What one build reads. `faces` is reordered in place (whole records move) so that
// every leaf owns a contiguous range; face indices reported by the traversals refer
// to that order.
struct BvhBuildInput {
    const TraceVertex* vertices = nullptr;
    uint32_t vertexCount = 0;
    TraceFace* faces = nullptr;
    uint32_t faceCount = 0;
    // Largest leaf, 1 .. BVH_MAX_LEAF_FACES (other values are clamped into that range).
    uint32_t maxLeafFaces = 8;
    // Bytes per face the whole BVH may take; the leaf-ordered corner copy is made only
    // when nodes and copy fit (0: never, UINT32_MAX, the default: always).
    uint32_t bytesPerFaceBudget = std::numeric_limits<uint32_t>::max();
    // Threads that may work on the build. Every count gives the same tree.
    uint32_t threadCount = 1;
    // Ranges of at least this many faces are binned and partitioned in place by blocks
    // of at least a quarter of it (at most 64 blocks), which the threads that are idle
    // share; smaller ones are binned and partitioned in place by one thread. The
    // choice depends on the range's size alone, so for a given value every thread
    // count builds the same tree; a different value orders the faces within the
    // ranges differently, which changes only the order of the leaves' faces and where
    // a range that is halved (its centroids coincide) is cut.
    uint32_t largeRangeFaces = BVH_LARGE_RANGE_FACES;
};

// A built hierarchy: one contiguous node array, root at element 0 (empty over no
// faces).
struct BvhTree {
    std::vector<BvhNode> nodes;
    BihLeafGeometry leafGeometry;  // corners in leaf order; empty when over the budget
    uint32_t depth = 0;            // levels of inner nodes on the longest path
    uint32_t leafCount = 0;

    size_t bytes() const { return nodes.capacity() * sizeof(BvhNode) + leafGeometry.bytes(); }
};

// Builds the tree over all faces of `input` (whose vertex indices must lie below
// vertexCount, as for the BIH). A face with a corner that is not finite keeps its
// place in a leaf but adds nothing to the boxes: the triangle test gives NaN weights
// or distances for it, which no caller accepts.
BvhTree buildBvh(const BvhBuildInput& input);

}  // namespace meshtrace
