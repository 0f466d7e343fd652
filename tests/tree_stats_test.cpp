// Tree quality: tiny trees laid out by hand, whose counts and SAH cost are worked out
// by hand below, and the figures of real builds against the hierarchy's own depth
// functions and its face count.
#include "accel/tree_stats.h"

#include <gtest/gtest.h>

#include "accel/hierarchy_boxes.h"
#include "tests/support/bih_input.h"
#include "tests/support/bvh_input.h"
#include "tests/support/test_meshes.h"

using namespace meshtrace;

namespace {

// A BVH node with every slot empty.
BvhNode emptyBvhNode() {
    BvhNode n{};
    for (uint32_t i = 0; i < BVH_WIDTH; ++i) {
        for (int k = 0; k < 3; ++k) {
            n.bounds[BVH_LO_X + k][i] = INFINITY;
            n.bounds[BVH_HI_X + k][i] = -INFINITY;
        }
    }
    return n;
}

void setSlot(BvhNode& n, uint32_t i, Vec3 lo, Vec3 hi, uint32_t child, uint32_t faceCount) {
    const float l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
    for (int k = 0; k < 3; ++k) {
        n.bounds[BVH_LO_X + k][i] = l[k];
        n.bounds[BVH_HI_X + k][i] = h[k];
    }
    n.child[i] = child;
    n.faceCount[i] = faceCount;
}

// Scene box [0,2] x [0,1] x [0,1] (area 2(2 + 1 + 2) = 10). The root splits x at
// 0.5 | 1.5; its right child splits y at 0.25 | 0.5, with an empty right leaf:
//   node 0: inner, x, left [0, 0.5] -> node 1, right [1.5, 2] -> node 2
//   node 1: leaf of 2 faces, box 0.5 x 1 x 1, area 2(0.5 + 1 + 0.5) = 4
//   node 2: inner, y, box 0.5 x 1 x 1 (area 4); left [0, 0.25] -> node 3, right [0.5, 1] -> node 4
//   node 3: leaf of 3 faces, box 0.5 x 0.25 x 1, area 2(0.125 + 0.25 + 0.5) = 1.75
//   node 4: leaf without faces
// SAH = (10 + 4) / 10 + (2 x 4 + 3 x 1.75) / 10 = 1.4 + 1.325 = 2.725.
TEST(TreeStats, BihByHand) {
    BihTree tree;
    tree.nodes = {testmesh::bihInnerNode(0, 0.5f, 1.5f, 1), testmesh::bihLeafNode(0, 2), testmesh::bihInnerNode(1, 0.25f, 0.5f, 3), testmesh::bihLeafNode(2, 3), testmesh::bihLeafNode(5, 0)};
    tree.nodes.shrink_to_fit();
    tree.sceneMin = makeVec3(0, 0, 0);
    tree.sceneMax = makeVec3(2, 1, 1);
    const TreeStats s = treeStats(tree);
    EXPECT_EQ(s.nodes, 2u);
    EXPECT_EQ(s.leaves, 2u);
    EXPECT_EQ(s.emptyLeaves, 1u);
    EXPECT_EQ(s.depth, 2u);
    EXPECT_EQ(s.faces, 5u);
    EXPECT_DOUBLE_EQ(s.meanFacesPerLeaf, 2.5);
    EXPECT_EQ(s.maxFacesPerLeaf, 3u);
    EXPECT_EQ(s.bytes, 5u * 16u);
    EXPECT_DOUBLE_EQ(s.bytesPerFace, 16.0);
    EXPECT_DOUBLE_EQ(s.sahCost, 2.725);

    // A child clipped past its parent's side has no area: no ray reaches it. The root
    // x split at 2.5 | 3 leaves the right child outside the scene box (x from 3 to 2),
    // so its 4 faces cost nothing, and the left child keeps the whole box:
    // SAH = 10 / 10 + (1 x 10) / 10 = 2. A child clipped to a plane keeps the area of
    // both sides of its rectangle: the split at 0 | 2 gives the left child the plane
    // x = 0 (2 x 1 x 1 = 2) and the right the plane x = 2:
    // SAH = 10 / 10 + (1 x 2 + 4 x 2) / 10 = 2.
    BihTree clipped;
    clipped.nodes = {testmesh::bihInnerNode(0, 2.5f, 3.0f, 1), testmesh::bihLeafNode(0, 1), testmesh::bihLeafNode(1, 4)};
    clipped.sceneMin = makeVec3(0, 0, 0);
    clipped.sceneMax = makeVec3(2, 1, 1);
    EXPECT_DOUBLE_EQ(treeStats(clipped).sahCost, 2.0);
    EXPECT_EQ(treeStats(clipped).faces, 5u) << "the faces are still in the tree";
    clipped.nodes[0] = testmesh::bihInnerNode(0, 0.0f, 2.0f, 1);
    EXPECT_DOUBLE_EQ(treeStats(clipped).sahCost, 2.0);
}

// Root box: the union of its slots, [0,3] x [0,1] x [0,1] (area 2(3 + 1 + 3) = 14).
//   root slot 0: leaf of 3 faces, [0,1]^3 (area 6)
//   root slot 1: inner node 1, [1,3] x [0,1] x [0,1] (area 10)
//   node 1 slot 0: leaf of 1 face, [1,2] x [0,1] x [0,1] (area 6)
//   node 1 slot 1: leaf of 2 faces, [2,3] x [0,1] x [0,1] (area 6)
// SAH = (14 + 10) / 14 + (3 x 6 + 1 x 6 + 2 x 6) / 14 = 24 / 14 + 36 / 14 = 60 / 14.
TEST(TreeStats, BvhByHand) {
    BvhTree tree;
    BvhNode root = emptyBvhNode(), inner = emptyBvhNode();
    setSlot(root, 0, makeVec3(0, 0, 0), makeVec3(1, 1, 1), 0, 3);  // a leaf of faces 0 .. 2
    setSlot(root, 1, makeVec3(1, 0, 0), makeVec3(3, 1, 1), 1, 0);
    setSlot(inner, 0, makeVec3(1, 0, 0), makeVec3(2, 1, 1), 3, 1);
    setSlot(inner, 1, makeVec3(2, 0, 0), makeVec3(3, 1, 1), 4, 2);
    tree.nodes = {root, inner};
    tree.nodes.shrink_to_fit();
    const TreeStats s = treeStats(tree);
    EXPECT_EQ(s.nodes, 2u);
    EXPECT_EQ(s.leaves, 3u);
    EXPECT_EQ(s.emptyLeaves, 0u) << "unused slots are no leaves";
    EXPECT_EQ(s.depth, 2u);
    EXPECT_EQ(s.faces, 6u);
    EXPECT_DOUBLE_EQ(s.meanFacesPerLeaf, 2.0);
    EXPECT_EQ(s.maxFacesPerLeaf, 3u);
    EXPECT_EQ(s.bytes, 2u * 256u);
    EXPECT_DOUBLE_EQ(s.bytesPerFace, 512.0 / 6.0);
    EXPECT_DOUBLE_EQ(s.sahCost, 60.0 / 14.0);
}

TEST(TreeStats, EmptyTreesAndASingleLeaf) {
    const TreeStats noBih = treeStats(BihTree{});
    const TreeStats noBvh = treeStats(BvhTree{});
    for (const TreeStats* s : {&noBih, &noBvh}) {
        EXPECT_EQ(s->nodes, 0u);
        EXPECT_EQ(s->leaves, 0u);
        EXPECT_EQ(s->faces, 0u);
        EXPECT_EQ(s->sahCost, 0.0);
        EXPECT_EQ(s->bytesPerFace, 0.0);
    }
    // One leaf: every ray that crosses the box tests each face, as brute force does.
    BihTree leaf;
    leaf.nodes = {testmesh::bihLeafNode(0, 7)};
    leaf.sceneMin = makeVec3(-1, -1, -1);
    leaf.sceneMax = makeVec3(1, 2, 3);
    const TreeStats s = treeStats(leaf);
    EXPECT_EQ(s.depth, 0u);
    EXPECT_EQ(s.nodes, 0u);
    EXPECT_EQ(s.leaves, 1u);
    EXPECT_DOUBLE_EQ(s.sahCost, bruteForceSahCost(7));
}

// Real builds: every face in one leaf, the depth the hierarchy's own functions find,
// and a cost far below testing every face.
TEST(TreeStats, RealBuildsAgreeWithTheirTrees) {
    testmesh::TraceMesh mesh = testmesh::sphereWithFaces(2000, 1.0f, 3);
    testmesh::TraceMesh bvhMesh = mesh;
    const BihTree bih = buildBih(testmesh::inputOf(mesh, 3, 20));
    const BvhTree bvh = buildBvh(testmesh::bvhInputOf(bvhMesh, BVH_MAX_LEAF_FACES));
    const TreeStats b = treeStats(bih), v = treeStats(bvh);
    for (const TreeStats* s : {&b, &v}) {
        EXPECT_EQ(s->faces, mesh.faceCount());
        EXPECT_DOUBLE_EQ(s->meanFacesPerLeaf * static_cast<double>(s->leaves), static_cast<double>(s->faces));
        EXPECT_GT(s->sahCost, 1.0);
        EXPECT_LT(s->sahCost, 0.1 * bruteForceSahCost(mesh.faceCount()));
    }
    EXPECT_GE(static_cast<double>(b.maxFacesPerLeaf), b.meanFacesPerLeaf);
    EXPECT_LE(v.maxFacesPerLeaf, BVH_MAX_LEAF_FACES);
    EXPECT_EQ(b.depth, bihTreeDepth(bih));
    EXPECT_EQ(v.depth, bvh.depth);
    EXPECT_EQ(v.depth, bvhTreeDepth(bvh));
    EXPECT_EQ(v.leaves, bvh.leafCount);
    EXPECT_EQ(b.bytes, bih.bytes());
    EXPECT_EQ(v.bytes, bvh.bytes());
    EXPECT_EQ(b.nodes + b.leaves + b.emptyLeaves, bih.nodes.size());
    EXPECT_EQ(v.nodes, bvh.nodes.size());
}

}  // namespace
