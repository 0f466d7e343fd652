// The boxes of a hierarchy's nodes at one depth, for drawing the hierarchy over the
// preview ("Show hierarchy"): the regions a build cut the scene into, read back from
// the node arrays alone.
//
// Depths count from the whole scene: depth 0 is one box around every face, and each
// level of nodes below adds one. For the BIH the box of a node is the box its build
// split: the root's is the scene box, and a child's is its parent's with the split
// axis clipped at the child's plane (clipLeft for the left child, clipRight for the
// right one). For the BVH, which stores no box for its root, depth 0 is the union of
// the root's child boxes, and depth k >= 1 holds the child boxes of the nodes k - 1
// levels below the root.
//
// The boxes at depth d are those of the nodes at depth d, together with the leaves
// that end above d (a leaf is where its subtree stops cutting, so its box stands
// for it at every depth below): every face lies inside one box of every depth.
// Leaves without faces are left out (the BIH's empty halves are flat boxes on a
// plane, and hold nothing).
#pragma once

#include <cstdint>
#include <vector>

#include "accel/bih_build.h"
#include "accel/bih_traverse.h"
#include "accel/bvh_build.h"
#include "scene/vec3.h"

namespace meshtrace {

struct HierarchyBox {
    Vec3 lo{}, hi{};
    uint32_t depth = 0;  // of the node itself: below the depth asked for only for a leaf
    bool leaf = false;
};

// The deepest node depth of the BIH (0 for a tree that is a single leaf, and for an
// empty tree).
uint32_t bihTreeDepth(const BihView& view);
uint32_t bihTreeDepth(const BihTree& tree);

// The BIH's boxes at `depth`, in depth-first order, left before right. A depth
// beyond the tree's gives the boxes of its deepest level (every leaf).
std::vector<HierarchyBox> bihBoxesAtDepth(const BihView& view, uint32_t depth);
std::vector<HierarchyBox> bihBoxesAtDepth(const BihTree& tree, uint32_t depth);

// The deepest box depth of the BVH: the levels of nodes on its longest path (0 for a
// tree without nodes, which has no boxes at all).
uint32_t bvhTreeDepth(const BvhTree& tree);

// The BVH's boxes at `depth`, in depth-first order, slot by slot.
std::vector<HierarchyBox> bvhBoxesAtDepth(const BvhTree& tree, uint32_t depth);

}  // namespace meshtrace
