#include "accel/tree_stats.h"

#include <algorithm>
#include <vector>

namespace meshtrace {

namespace {

struct Box {
    double lo[3], hi[3];
};

// Surface area of a box. A box inverted on some axis (a BIH child clipped past its
// parent's side) is empty: no ray crosses it. A flat one (a BIH half clipped to a plane,
// a BVH leaf of faces in one plane) keeps the area of both its sides, as the crossing
// chance of a flat convex region is.
double area(const Box& b) {
    double d[3];
    for (int k = 0; k < 3; ++k) {
        d[k] = b.hi[k] - b.lo[k];
        if (!(d[k] >= 0.0)) return 0.0;
    }
    return 2.0 * (d[0] * d[1] + d[1] * d[2] + d[2] * d[0]);
}

// Sums that become the stats once the root's area is known.
struct Sums {
    double innerArea = 0.0;     // sum of the inner nodes' areas
    double leafFaceArea = 0.0;  // sum of faces x area over the leaves
};

void addLeaf(TreeStats& s, Sums& sums, uint32_t faces, const Box& box) {
    if (faces == 0) {
        ++s.emptyLeaves;
        return;
    }
    ++s.leaves;
    s.faces += faces;
    s.maxFacesPerLeaf = std::max(s.maxFacesPerLeaf, faces);
    sums.leafFaceArea += static_cast<double>(faces) * area(box);
}

void finish(TreeStats& s, const Sums& sums, double rootArea, uint64_t bytes) {
    s.bytes = bytes;
    s.meanFacesPerLeaf = s.leaves > 0 ? static_cast<double>(s.faces) / static_cast<double>(s.leaves) : 0.0;
    s.bytesPerFace = s.faces > 0 ? static_cast<double>(bytes) / static_cast<double>(s.faces) : 0.0;
    s.sahCost = s.faces > 0 && rootArea > 0.0
                    ? (SAH_TRAVERSAL_COST * sums.innerArea + SAH_INTERSECTION_COST * sums.leafFaceArea) / rootArea
                    : 0.0;
}

}  // namespace

TreeStats treeStats(const BihTree& tree) {
    TreeStats s;
    Sums sums;
    if (tree.nodes.empty()) {
        finish(s, sums, 0.0, tree.bytes());
        return s;
    }
    const Box root{{tree.sceneMin.x, tree.sceneMin.y, tree.sceneMin.z}, {tree.sceneMax.x, tree.sceneMax.y, tree.sceneMax.z}};
    struct Entry {
        uint32_t node;
        uint32_t depth;  // inner nodes above it
        Box box;
    };
    // Depth first over an explicit stack: the tree's depth is bounded, but nothing here
    // relies on it.
    std::vector<Entry> stack{{0, 0, root}};
    while (!stack.empty()) {
        const Entry e = stack.back();
        stack.pop_back();
        const BihNode& n = tree.nodes[e.node];
        if (n.axis == LEAF_AXIS) {
            addLeaf(s, sums, n.faceCount, e.box);
            s.depth = std::max(s.depth, e.depth);
            continue;
        }
        ++s.nodes;
        sums.innerArea += area(e.box);
        Box left = e.box, right = e.box;
        left.hi[n.axis] = std::min(left.hi[n.axis], static_cast<double>(n.clipLeft));
        right.lo[n.axis] = std::max(right.lo[n.axis], static_cast<double>(n.clipRight));
        stack.push_back({n.children + 1, e.depth + 1, right});
        stack.push_back({n.children, e.depth + 1, left});
    }
    finish(s, sums, area(root), tree.bytes());
    return s;
}

TreeStats treeStats(const BvhTree& tree) {
    TreeStats s;
    Sums sums;
    if (tree.nodes.empty()) {
        finish(s, sums, 0.0, tree.bytes());
        return s;
    }
    auto slotBox = [&](const BvhNode& n, uint32_t i) {
        Box b;
        for (int k = 0; k < 3; ++k) {
            b.lo[k] = n.bounds[BVH_LO_X + k][i];
            b.hi[k] = n.bounds[BVH_HI_X + k][i];
        }
        return b;
    };
    // The root's box: the union of its used slots.
    Box root{{0, 0, 0}, {0, 0, 0}};
    bool any = false;
    for (uint32_t i = 0; i < BVH_WIDTH; ++i) {
        const BvhNode& n = tree.nodes[0];
        if (n.faceCount[i] == 0 && n.child[i] == 0) continue;  // an empty slot
        const Box b = slotBox(n, i);
        for (int k = 0; k < 3; ++k) {
            root.lo[k] = any ? std::min(root.lo[k], b.lo[k]) : b.lo[k];
            root.hi[k] = any ? std::max(root.hi[k], b.hi[k]) : b.hi[k];
        }
        any = true;
    }
    struct Entry {
        uint32_t node;
        uint32_t depth;  // inner nodes on the path, this one included
        Box box;
    };
    std::vector<Entry> stack{{0, 1, root}};
    while (!stack.empty()) {
        const Entry e = stack.back();
        stack.pop_back();
        const BvhNode& n = tree.nodes[e.node];
        ++s.nodes;
        sums.innerArea += area(e.box);
        s.depth = std::max(s.depth, e.depth);
        for (uint32_t i = 0; i < BVH_WIDTH; ++i) {
            if (n.faceCount[i] > 0) {
                addLeaf(s, sums, n.faceCount[i], slotBox(n, i));
            } else if (n.child[i] != 0) {
                stack.push_back({n.child[i], e.depth + 1, slotBox(n, i)});
            }
        }
    }
    finish(s, sums, area(root), tree.bytes());
    return s;
}

}  // namespace meshtrace
