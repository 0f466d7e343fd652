// The quality of a built hierarchy, in figures that compare across structures: its
// size (inner nodes, leaves, depth, faces per leaf, bytes per face) and its cost by the
// surface area heuristic (Goldsmith and Salmon, "Automatic Creation of Object
// Hierarchies for Ray Tracing", 1987; MacDonald and Booth, "Heuristics for Ray Tracing
// Using Space Subdivision", 1990).
//
// The SAH cost is the expected work of a ray that crosses the root box, were it to go
// on through every node whose box it crosses (no early exit at a hit): for uniformly
// distributed rays, the chance of crossing a convex box inside the root box is the
// ratio of their surface areas, so
//
//     cost = SAH_TRAVERSAL_COST    * sum over inner nodes n of area(n) / area(root)
//          + SAH_INTERSECTION_COST * sum over leaves l of faces(l) * area(l) / area(root).
//
// Both costs are 1 for every structure: the cost is then in the units of the per-ray
// counts and of the heatmap (inner nodes visited + triangle tests), and the costs of
// two structures compare. The box of a node is the region a ray must cross to reach
// it: for the BIH its parent's box clipped at its plane (the root's is the scene box),
// for the BVH the box its parent's slot holds (the root's is the union of its slots),
// as accel/hierarchy_boxes.h draws them. Testing every face (brute force) costs
// SAH_INTERSECTION_COST per face.
#pragma once

#include <cstdint>

#include "accel/bih_build.h"
#include "accel/bvh_build.h"

namespace meshtrace {

inline constexpr double SAH_TRAVERSAL_COST = 1.0;     // per inner node a ray visits
inline constexpr double SAH_INTERSECTION_COST = 1.0;  // per triangle test

struct TreeStats {
    // Inner nodes: the nodes a descent visits and tests the children of, those the
    // per-ray counts call inner nodes (a BIH node that splits, an eight-wide BVH node).
    uint64_t nodes = 0;
    uint64_t leaves = 0;       // leaves that hold at least one face
    uint64_t emptyLeaves = 0;  // BIH leaves without faces (a BVH's unused slots are no leaves)
    // Levels of inner nodes on the longest path: 0 for a tree that is one leaf or has no
    // nodes, 1 for a root whose children are all leaves.
    uint32_t depth = 0;
    uint64_t faces = 0;  // over all leaves: every face lies in exactly one
    double meanFacesPerLeaf = 0.0;  // faces / leaves (0 without leaves)
    uint32_t maxFacesPerLeaf = 0;
    uint64_t bytes = 0;        // nodes and leaf geometry, the tree's own bytes()
    double bytesPerFace = 0.0;  // bytes / faces (0 without faces)
    // The cost above; 0 for a tree without faces or whose root box has no area.
    double sahCost = 0.0;
};

TreeStats treeStats(const BihTree& tree);
TreeStats treeStats(const BvhTree& tree);

// The SAH cost of testing every one of `faces` faces, the brute-force row's.
inline double bruteForceSahCost(uint64_t faces) { return SAH_INTERSECTION_COST * static_cast<double>(faces); }

}  // namespace meshtrace
