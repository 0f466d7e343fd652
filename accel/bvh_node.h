// BvhNode: one eight-wide node of the bounding volume hierarchy (the "W/ BVH" way
// of casting), laid out for SIMD box tests: each bound of the eight child boxes is
// one row of eight floats, so a ray meets all eight boxes in one pass of eight AVX
// lanes (or two of four SSE lanes).
//
// Invariants after a build:
// - all nodes live in one contiguous array; the root is element 0 and is always an
//   inner node (a tree over no faces has no nodes at all);
// - slot i of a node is either
//     an inner child: faceCount[i] == 0, child[i] = index of its node in the array,
//     a leaf:         faceCount[i] in 1 .. BVH_MAX_LEAF_FACES, child[i] = first face
//                     of its range [child[i], child[i] + faceCount[i]) of the
//                     reordered face buffer,
//     or empty:       faceCount[i] == 0, child[i] == 0, box lo = +inf, hi = -inf,
//                     which no ray meets (every plane distance is +inf on entry and
//                     -inf on exit, never a NaN);
//   used slots come first, and every face lies in exactly one leaf;
// - a child's box is the smallest that holds every vertex of every face below it (the
//   traversal's pruning relies on it holding them, see meetBoxes in
//   accel/bvh_descent.inc).
#pragma once

#include <cstdint>

namespace meshtrace {

inline constexpr uint32_t BVH_WIDTH = 8;
inline constexpr uint32_t BVH_MAX_LEAF_FACES = 8;
// Levels of inner nodes a path may have; the build never makes more (it halves the
// ranges of long paths), and the traversal stacks hold BVH_WIDTH - 1 entries per level.
inline constexpr uint32_t BVH_MAX_DEPTH = 80;

// Rows of `bounds`: the low x, y, z, then the high x, y, z of the eight child boxes.
inline constexpr uint32_t BVH_LO_X = 0, BVH_HI_X = 3;

struct alignas(64) BvhNode {
    float bounds[6][BVH_WIDTH];
    uint32_t child[BVH_WIDTH];
    uint32_t faceCount[BVH_WIDTH];
};

static_assert(sizeof(BvhNode) == 256, "a BVH node is four cache lines");

}  // namespace meshtrace
