// The boxes drawn by "Show hierarchy": against small trees written out by hand (boxes
// worked out on paper), and against built trees and their faces: at every depth each
// face lies inside one box, the BIH's depth 0 is its scene box, the BVH's depth 0 is
// the box of every vertex, and the deepest depth shows every leaf that holds faces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "accel/hierarchy_boxes.h"
#include "tests/support/bih_input.h"
#include "tests/support/bvh_input.h"
#include "tests/support/test_meshes.h"

using namespace meshtrace;

namespace {

using testmesh::TraceMesh;

void expectBox(const HierarchyBox& b, Vec3 lo, Vec3 hi, uint32_t depth, bool isLeaf) {
    EXPECT_EQ(b.lo.x, lo.x);
    EXPECT_EQ(b.lo.y, lo.y);
    EXPECT_EQ(b.lo.z, lo.z);
    EXPECT_EQ(b.hi.x, hi.x);
    EXPECT_EQ(b.hi.y, hi.y);
    EXPECT_EQ(b.hi.z, hi.z);
    EXPECT_EQ(b.depth, depth);
    EXPECT_EQ(b.leaf, isLeaf);
}

// Scene box [0, 4]^3. The root splits x: left [0, 1.5], right [2, 4]. The left child
// is a leaf of two faces; the right splits y: its left half [.., 0, 3] is empty, its
// right half [.., 2.5, 4] a leaf of one face.
TEST(HierarchyBoxes, BihBoxesOfAHandBuiltTree) {
    BihTree tree;
    tree.sceneMin = makeVec3(0, 0, 0);
    tree.sceneMax = makeVec3(4, 4, 4);
    tree.nodes = {testmesh::bihInnerNode(0, 1.5f, 2.0f, 1), testmesh::bihLeafNode(0, 2),
                  testmesh::bihInnerNode(1, 3.0f, 2.5f, 3), testmesh::bihLeafNode(2, 0), testmesh::bihLeafNode(2, 1)};
    EXPECT_EQ(bihTreeDepth(tree), 2u);

    std::vector<HierarchyBox> b = bihBoxesAtDepth(tree, 0);
    ASSERT_EQ(b.size(), 1u);
    expectBox(b[0], makeVec3(0, 0, 0), makeVec3(4, 4, 4), 0, false);

    b = bihBoxesAtDepth(tree, 1);
    ASSERT_EQ(b.size(), 2u);
    expectBox(b[0], makeVec3(0, 0, 0), makeVec3(1.5f, 4, 4), 1, true);
    expectBox(b[1], makeVec3(2, 0, 0), makeVec3(4, 4, 4), 1, false);

    // The left leaf stands for its subtree at depth 2; the empty leaf is left out.
    for (uint32_t depth : {2u, 3u, 60u}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        b = bihBoxesAtDepth(tree, depth);
        ASSERT_EQ(b.size(), 2u);
        expectBox(b[0], makeVec3(0, 0, 0), makeVec3(1.5f, 4, 4), 1, true);
        expectBox(b[1], makeVec3(2, 2.5f, 0), makeVec3(4, 4, 4), 2, true);
    }

    // A root that is a leaf: the scene box at every depth; no tree, no boxes.
    tree.nodes = {testmesh::bihLeafNode(0, 3)};
    EXPECT_EQ(bihTreeDepth(tree), 0u);
    for (uint32_t depth : {0u, 5u}) {
        b = bihBoxesAtDepth(tree, depth);
        ASSERT_EQ(b.size(), 1u);
        expectBox(b[0], makeVec3(0, 0, 0), makeVec3(4, 4, 4), 0, true);
    }
    EXPECT_TRUE(bihBoxesAtDepth(BihTree{}, 0).empty());
    EXPECT_EQ(bihTreeDepth(BihTree{}), 0u);
}

void setSlot(BvhNode& n, uint32_t s, Vec3 lo, Vec3 hi, uint32_t child, uint32_t faces) {
    n.bounds[0][s] = lo.x;
    n.bounds[1][s] = lo.y;
    n.bounds[2][s] = lo.z;
    n.bounds[3][s] = hi.x;
    n.bounds[4][s] = hi.y;
    n.bounds[5][s] = hi.z;
    n.child[s] = child;
    n.faceCount[s] = faces;
}

BvhNode emptyNode() {
    BvhNode n{};
    for (uint32_t s = 0; s < BVH_WIDTH; ++s)
        setSlot(n, s, makeVec3(INFINITY, INFINITY, INFINITY), makeVec3(-INFINITY, -INFINITY, -INFINITY), 0, 0);
    return n;
}

// Root: slot 0 an inner child (node 1), slot 1 a leaf of 3 faces. Node 1: two leaves.
TEST(HierarchyBoxes, BvhBoxesOfAHandBuiltTree) {
    BvhTree tree;
    tree.nodes = {emptyNode(), emptyNode()};
    setSlot(tree.nodes[0], 0, makeVec3(0, 0, 0), makeVec3(2, 1, 1), 1, 0);
    setSlot(tree.nodes[0], 1, makeVec3(1, -1, 0.5f), makeVec3(3, 0, 2), 5, 3);
    setSlot(tree.nodes[1], 0, makeVec3(0, 0, 0), makeVec3(1, 1, 1), 0, 2);
    setSlot(tree.nodes[1], 1, makeVec3(1.5f, 0, 0), makeVec3(2, 0.5f, 1), 2, 3);
    EXPECT_EQ(bvhTreeDepth(tree), 2u);

    std::vector<HierarchyBox> b = bvhBoxesAtDepth(tree, 0);
    ASSERT_EQ(b.size(), 1u);
    expectBox(b[0], makeVec3(0, -1, 0), makeVec3(3, 1, 2), 0, false);

    b = bvhBoxesAtDepth(tree, 1);
    ASSERT_EQ(b.size(), 2u);
    expectBox(b[0], makeVec3(0, 0, 0), makeVec3(2, 1, 1), 1, false);
    expectBox(b[1], makeVec3(1, -1, 0.5f), makeVec3(3, 0, 2), 1, true);

    for (uint32_t depth : {2u, 9u}) {
        b = bvhBoxesAtDepth(tree, depth);
        ASSERT_EQ(b.size(), 3u);
        expectBox(b[0], makeVec3(0, 0, 0), makeVec3(1, 1, 1), 2, true);
        expectBox(b[1], makeVec3(1.5f, 0, 0), makeVec3(2, 0.5f, 1), 2, true);
        expectBox(b[2], makeVec3(1, -1, 0.5f), makeVec3(3, 0, 2), 1, true);
    }
    EXPECT_TRUE(bvhBoxesAtDepth(BvhTree{}, 0).empty());
    EXPECT_EQ(bvhTreeDepth(BvhTree{}), 0u);
}

bool inside(const Vec3& p, const HierarchyBox& b) {
    return p.x >= b.lo.x && p.x <= b.hi.x && p.y >= b.lo.y && p.y <= b.hi.y && p.z >= b.lo.z && p.z <= b.hi.z;
}

// Every face (all three corners) inside one box of the list.
void expectFacesCovered(const TraceMesh& m, const std::vector<HierarchyBox>& boxes) {
    uint32_t uncovered = 0;
    for (const TraceFace& f : m.faces) {
        const Vec3& a = m.vertices[f.vertexIndex[0]].position;
        const Vec3& b = m.vertices[f.vertexIndex[1]].position;
        const Vec3& c = m.vertices[f.vertexIndex[2]].position;
        const bool covered = std::any_of(boxes.begin(), boxes.end(), [&](const HierarchyBox& box) {
            return inside(a, box) && inside(b, box) && inside(c, box);
        });
        if (!covered) ++uncovered;
    }
    EXPECT_EQ(uncovered, 0u);
}

struct MeshCase {
    const char* name;
    TraceMesh (*make)();
};

const MeshCase MESHES[] = {
    {"SceneWithFloor", [] { return testmesh::renderScene(3000, 71); }},
    {"Soup", [] { return testmesh::soup(1500, 1.0f, 0.2f, 72); }},
    {"IdenticalFaces", [] { return testmesh::identicalFaces(200, 73); }},
};

TEST(HierarchyBoxes, EveryFaceLiesInABoxAtEveryDepthOfABuiltBih) {
    for (const MeshCase& mc : MESHES) {
        SCOPED_TRACE(mc.name);
        TraceMesh m = mc.make();
        const BihTree tree = buildBih(testmesh::inputOf(m, 3, 20));
        const uint32_t depth = bihTreeDepth(tree);
        EXPECT_GE(depth, 2u);
        EXPECT_LE(depth, 21u);  // inner nodes at depths 0 .. 20, leaves one below
        const std::vector<HierarchyBox> top = bihBoxesAtDepth(tree, 0);
        ASSERT_EQ(top.size(), 1u);
        expectBox(top[0], tree.sceneMin, tree.sceneMax, 0, false);
        size_t leavesWithFaces = 0;
        for (const BihNode& n : tree.nodes) leavesWithFaces += n.axis == LEAF_AXIS && n.faceCount != 0;
        for (uint32_t d = 0; d <= depth + 1; ++d) {
            SCOPED_TRACE("depth " + std::to_string(d));
            const std::vector<HierarchyBox> boxes = bihBoxesAtDepth(tree, d);
            expectFacesCovered(m, boxes);
            for (const HierarchyBox& b : boxes) EXPECT_TRUE(b.depth == d || (b.leaf && b.depth < d));
            if (d >= depth) {
                EXPECT_EQ(boxes.size(), leavesWithFaces);
            }
        }
    }
}

TEST(HierarchyBoxes, EveryFaceLiesInABoxAtEveryDepthOfABuiltBvh) {
    for (const MeshCase& mc : MESHES) {
        SCOPED_TRACE(mc.name);
        TraceMesh m = mc.make();
        const BvhTree tree = buildBvh(testmesh::bvhInputOf(m, 4));
        const uint32_t depth = bvhTreeDepth(tree);
        EXPECT_EQ(depth, tree.depth);  // the build's own count of levels
        EXPECT_GE(depth, 2u);
        // Depth 0: the box of every vertex.
        Vec3 lo = makeVec3(INFINITY, INFINITY, INFINITY), hi = makeVec3(-INFINITY, -INFINITY, -INFINITY);
        for (const TraceVertex& v : m.vertices) {
            for (unsigned a = 0; a < 3; ++a) {
                axisRef(lo, a) = std::min(axisOf(lo, a), axisOf(v.position, a));
                axisRef(hi, a) = std::max(axisOf(hi, a), axisOf(v.position, a));
            }
        }
        const std::vector<HierarchyBox> top = bvhBoxesAtDepth(tree, 0);
        ASSERT_EQ(top.size(), 1u);
        expectBox(top[0], lo, hi, 0, false);
        for (uint32_t d = 0; d <= depth + 1; ++d) {
            SCOPED_TRACE("depth " + std::to_string(d));
            const std::vector<HierarchyBox> boxes = bvhBoxesAtDepth(tree, d);
            expectFacesCovered(m, boxes);
            for (const HierarchyBox& b : boxes) EXPECT_TRUE(b.depth == d || (b.leaf && b.depth < d));
            if (d >= depth) {
                EXPECT_EQ(boxes.size(), tree.leafCount);
            }
        }
    }
}

}  // namespace
