// BihNode: one 16-byte node of the bounding interval hierarchy
// (Waechter and Keller, "Instant Ray Tracing: The Bounding Interval Hierarchy", 2006).
//
// Invariants after a build:
// - all nodes live in one contiguous array; the root is element 0;
// - an inner node's two children are adjacent: left at `children`, right at `children + 1`;
// - a leaf has axis == LEAF_AXIS and owns faces [firstFace, firstFace + faceCount) of the
//   reordered face buffer; every face lies in exactly one leaf;
// - every vertex under the left child has coordinate <= clipLeft on `axis`, every vertex
//   under the right child has coordinate >= clipRight.
#pragma once

#include <cstdint>

namespace meshtrace {

inline constexpr uint32_t LEAF_AXIS = 3;

// Upper bound on a tree's depth limit. The build clamps to it and the render job rejects
// more, so the build's recursion and every traversal's fixed-size stack stay bounded.
inline constexpr uint32_t MAX_BIH_DEPTH_LIMIT = 64;

struct BihNode {
    uint32_t children;  // inner: index of the left child in the node array; leaf: 0
    uint32_t axis;      // 0, 1, 2 split axis; LEAF_AXIS for a leaf
    union {
        float clipLeft;      // inner: upper bound of the left child's faces along axis
        uint32_t faceCount;  // leaf: number of faces
    };
    union {
        float clipRight;     // inner: lower bound of the right child's faces along axis
        uint32_t firstFace;  // leaf: index of the first face in the face buffer
    };
};

static_assert(sizeof(BihNode) == 16, "a BIH node is four 32-bit words");

}  // namespace meshtrace
