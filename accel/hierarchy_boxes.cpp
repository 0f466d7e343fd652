/*
 * Walks a finished BIH or BVH from its root and gathers the boxes at one depth, or measures how
 * deep the tree goes. The two walks get their boxes differently: BIH nodes hold only clip planes,
 * so collectBih carries the current box down from the scene box, while BVH nodes store their
 * children's boxes, so collectBvh reads them slot by slot. Both append to one output vector in
 * visiting order and stop a branch at a leaf or at the wanted depth.
 */
#include "accel/hierarchy_boxes.h"

#include <algorithm>
#include <cmath>

namespace meshtrace {

namespace {

// The BIH's depth is bounded by MAX_BIH_DEPTH_LIMIT + 1 levels, so plain recursion
// stays shallow.
uint32_t bihDepthBelow(const BihNode* nodes, uint32_t node, uint32_t depth) {
    // Siblings are adjacent in the array, so one index reaches both. Leaves without faces count
    // towards this depth, although collectBih reports no box for them.
    const BihNode& n = nodes[node];
    if (n.axis == LEAF_AXIS) return depth;
    return std::max(bihDepthBelow(nodes, n.children, depth + 1), bihDepthBelow(nodes, n.children + 1, depth + 1));
}

void collectBih(const BihNode* nodes, uint32_t node, const Vec3& lo, const Vec3& hi, uint32_t depth, uint32_t wanted,
                std::vector<HierarchyBox>& out) {
    const BihNode& n = nodes[node];
    const bool leaf = n.axis == LEAF_AXIS;
    if (leaf && n.faceCount == 0) return;
    // A leaf above the wanted depth is reported with its own depth: with wanted = 3, a leaf at
    // depth 1 gives a box marked 1. If wanted exceeds the tree's depth, only the leaf condition
    // ends a branch.
    if (leaf || depth == wanted) {
        out.push_back({lo, hi, depth, leaf});
        return;
    }
    // The children's boxes as buildBihNode cut them.
    Vec3 leftHi = hi, rightLo = lo;
    // Each child changes one bound on one axis. For x from 0 to 10 with clipLeft 4 and clipRight
    // 6, the left box spans 0 to 4 and the right one 6 to 10. The planes are independent, so the
    // boxes may also overlap.
    axisRef(leftHi, n.axis) = n.clipLeft;
    axisRef(rightLo, n.axis) = n.clipRight;
    collectBih(nodes, n.children, lo, leftHi, depth + 1, wanted, out);
    collectBih(nodes, n.children + 1, rightLo, hi, depth + 1, wanted, out);
}

BihView viewOf(const BihTree& tree) {
    BihView view;
    view.nodes = tree.nodes.empty() ? nullptr : tree.nodes.data();
    view.sceneMin = tree.sceneMin;
    view.sceneMax = tree.sceneMax;
    view.maxBihDepth = tree.maxBihDepth;
    return view;
}

// A slot is used when it leads to a node or holds faces (see accel/bvh_node.h).
bool slotUsed(const BvhNode& n, uint32_t slot) { return n.faceCount[slot] != 0 || n.child[slot] != 0; }

HierarchyBox slotBox(const BvhNode& n, uint32_t slot, uint32_t depth) {
    HierarchyBox b;
    b.lo = makeVec3(n.bounds[BVH_LO_X][slot], n.bounds[BVH_LO_X + 1][slot], n.bounds[BVH_LO_X + 2][slot]);
    b.hi = makeVec3(n.bounds[BVH_HI_X][slot], n.bounds[BVH_HI_X + 1][slot], n.bounds[BVH_HI_X + 2][slot]);
    b.depth = depth;
    b.leaf = n.faceCount[slot] != 0;
    return b;
}

// Levels of nodes from `node` down; bounded by BVH_MAX_DEPTH.
uint32_t bvhLevelsBelow(const std::vector<BvhNode>& nodes, uint32_t node) {
    const BvhNode& n = nodes[node];
    uint32_t deepest = 0;
    // Used slots come first, so the loop can end at the first empty one. An inner child never has
    // index 0, which is the root's, so two zero fields do mean an empty slot.
    for (uint32_t s = 0; s < BVH_WIDTH && slotUsed(n, s); ++s)
        if (n.faceCount[s] == 0) deepest = std::max(deepest, bvhLevelsBelow(nodes, n.child[s]));
    // A node with only leaf slots gives 1, matching the box depth of those slots.
    return deepest + 1;
}

// The slots of node `node`, whose boxes have depth `depth`.
void collectBvh(const std::vector<BvhNode>& nodes, uint32_t node, uint32_t depth, uint32_t wanted,
                std::vector<HierarchyBox>& out) {
    const BvhNode& n = nodes[node];
    for (uint32_t s = 0; s < BVH_WIDTH && slotUsed(n, s); ++s) {
        if (n.faceCount[s] != 0 || depth == wanted) {
            out.push_back(slotBox(n, s, depth));
        } else {
            collectBvh(nodes, n.child[s], depth + 1, wanted, out);
        }
    }
}

}  // namespace

uint32_t bihTreeDepth(const BihView& view) { return view.nodes == nullptr ? 0 : bihDepthBelow(view.nodes, 0, 0); }

uint32_t bihTreeDepth(const BihTree& tree) { return bihTreeDepth(viewOf(tree)); }

std::vector<HierarchyBox> bihBoxesAtDepth(const BihView& view, uint32_t depth) {
    std::vector<HierarchyBox> boxes;
    if (view.nodes != nullptr) collectBih(view.nodes, 0, view.sceneMin, view.sceneMax, 0, depth, boxes);
    return boxes;
}

std::vector<HierarchyBox> bihBoxesAtDepth(const BihTree& tree, uint32_t depth) {
    return bihBoxesAtDepth(viewOf(tree), depth);
}

uint32_t bvhTreeDepth(const BvhTree& tree) { return tree.nodes.empty() ? 0 : bvhLevelsBelow(tree.nodes, 0); }

std::vector<HierarchyBox> bvhBoxesAtDepth(const BvhTree& tree, uint32_t depth) {
    std::vector<HierarchyBox> boxes;
    if (tree.nodes.empty()) return boxes;
    if (depth == 0) {
        // The root has no box of its own: the union of its children's.
        HierarchyBox all;
        // Inverted infinities are neutral for min and max, so the first child's box replaces them
        // whole.
        all.lo = makeVec3(INFINITY, INFINITY, INFINITY);
        all.hi = makeVec3(-INFINITY, -INFINITY, -INFINITY);
        const BvhNode& root = tree.nodes[0];
        for (uint32_t s = 0; s < BVH_WIDTH && slotUsed(root, s); ++s) {
            const HierarchyBox b = slotBox(root, s, 0);
            for (unsigned a = 0; a < 3; ++a) {
                axisRef(all.lo, a) = std::min(axisOf(all.lo, a), axisOf(b.lo, a));
                axisRef(all.hi, a) = std::max(axisOf(all.hi, a), axisOf(b.hi, a));
            }
        }
        boxes.push_back(all);
        return boxes;
    }
    // The root's slots are depth 1, so the walk starts there. Depth 0 needs its own branch above:
    // the equality test in collectBvh would never match it, and only leaves would come back.
    collectBvh(tree.nodes, 0, 1, depth, boxes);
    return boxes;
}

}  // namespace meshtrace
