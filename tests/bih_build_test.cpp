// BIH construction: the pivot of one partition worked out by hand, the leaf test and
// its limits, the structural invariants after builds on generated meshes, and a
// node-for-node comparison with a plain reference build written from the algorithm.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "accel/bih_build.h"
#include "tests/support/bih_input.h"
#include "tests/support/test_meshes.h"

using namespace meshtrace;

namespace {

using testmesh::TraceMesh;

struct Tri {
    Vec3 p[3];
};

// A face with the given x coordinates and extent 1 on y and z.
Tri tri(float x0, float x1, float x2) {
    return Tri{{makeVec3(x0, 0, 0), makeVec3(x1, 1, 0), makeVec3(x2, 0, 1)}};
}
// A face lying in the plane y = 0.3 (zero extent on y).
Tri flatTri(float x0, float x1, float x2) {
    return Tri{{makeVec3(x0, 0.3f, 0), makeVec3(x1, 0.3f, 0), makeVec3(x2, 0.3f, 1)}};
}

// One mesh from separate triangles; face n carries its id in material.shininess.
TraceMesh meshOf(const std::vector<Tri>& tris) {
    TraceMesh m;
    for (size_t n = 0; n < tris.size(); ++n) {
        const uint32_t base = m.vertexCount();
        for (const Vec3& p : tris[n].p) m.vertices.push_back(testmesh::makeVertex(p.x, p.y, p.z));
        testmesh::addFace(m, base, base + 1, base + 2, Material{0, 0, 1, static_cast<float>(n)});
    }
    return m;
}

std::vector<uint32_t> faceIds(const TraceMesh& m) {
    std::vector<uint32_t> ids;
    for (const TraceFace& f : m.faces) ids.push_back(static_cast<uint32_t>(f.material.shininess));
    return ids;
}

struct PivotCase {
    std::string name;
    std::vector<Tri> faces;
    std::vector<uint32_t> order;  // face ids after the partition
    uint32_t leftCount;
    double clipLeft, clipRight;  // as worked out: extreme coordinate +- 0.0001, or the node bound
};
// Test names and failure messages show the case, not its bytes.
void PrintTo(const PivotCase& c, std::ostream* os) { *os << c.name; }

class PivotTable : public ::testing::TestWithParam<PivotCase> {};

// One partition of the node box [-4, 4]^3 on x: split 0, both children leaves.
TEST_P(PivotTable, PartitionsFaceForFace) {
    const PivotCase& c = GetParam();
    TraceMesh m = meshOf(c.faces);
    std::vector<BihNode> nodes(1);
    BihBuilder builder{m.vertices.data(), m.faces.data(), 0, 0, &nodes};
    buildBihNode(builder, 0, 0, makeVec3(-4, -4, -4), makeVec3(4, 4, 4), 0, m.faceCount(), 0);

    EXPECT_EQ(faceIds(m), c.order);
    ASSERT_EQ(nodes.size(), 3u);
    const BihNode& root = nodes[0];
    ASSERT_EQ(root.axis, 0u);
    EXPECT_EQ(root.children, 1u);
    EXPECT_EQ(root.clipLeft, static_cast<float>(c.clipLeft));
    EXPECT_EQ(root.clipRight, static_cast<float>(c.clipRight));
    const BihNode& left = nodes[1];
    const BihNode& right = nodes[2];
    EXPECT_EQ(left.axis, LEAF_AXIS);
    EXPECT_EQ(right.axis, LEAF_AXIS);
    EXPECT_EQ(left.firstFace, 0u);
    EXPECT_EQ(left.faceCount, c.leftCount);
    EXPECT_EQ(right.firstFace, c.leftCount);
    EXPECT_EQ(right.faceCount, m.faceCount() - c.leftCount);
}

INSTANTIATE_TEST_SUITE_P(
    Split, PivotTable,
    ::testing::Values(
        // F1 goes right: swapped with F2 (the last), which is classified next and stays.
        PivotCase{"AllLeftAllRight",
                  {tri(-0.9f, -0.5f, -0.7f), tri(0.5f, 0.9f, 0.7f), tri(-0.9f, -0.6f, -0.8f)},
                  {0, 2, 1},
                  2,
                  -0.5 + 0.0001,
                  0.5 - 0.0001},
        // R L R L: F0 <-> F3, then F3, F1 stay, F2 swaps with itself.
        PivotCase{"CursorOrder",
                  {tri(1, 2, 3), tri(-1, -2, -3), tri(1, 1.5f, 2), tri(-3, -2.5f, -2)},
                  {3, 1, 2, 0},
                  2,
                  -1 + 0.0001,
                  1 - 0.0001},
        // A vertex on the split counts as below it; a face with all three there goes left.
        PivotCase{"VertexOnSplitGoesLeft",
                  {tri(0, -1, -0.5f), flatTri(0, 0, 0), tri(0.001f, 1, 0.5f)},
                  {0, 1, 2},
                  2,
                  0 + 0.0001,
                  0.001f - 0.0001},
        // Straddlers: 0.6 of 0.8 below (left), 0.2 of 0.8 below (right). The children
        // overlap: clipLeft above the split, clipRight below it.
        PivotCase{"StraddlersByVolume",
                  {tri(-0.6f, 0.2f, -0.6f), tri(-0.2f, 0.6f, 0.6f)},
                  {0, 1},
                  1,
                  0.2f + 0.0001,
                  -0.2f - 0.0001},
        // Exactly half below: V_left / V = 0.5 >= 0.5 goes left.
        PivotCase{"ExactHalfGoesLeft",
                  {tri(-0.5f, 0.5f, 0), tri(0.25f, 0.75f, 0.5f)},
                  {0, 1},
                  1,
                  0.5 + 0.0001,
                  0.25 - 0.0001},
        // Zero extent on y (and on y and z for F2) is widened to 1 and cancels:
        // 0.75 below (left), 0.25 below (right), a line segment 0.75 below (left).
        PivotCase{"FlatFacesDecidedByXAlone",
                  {flatTri(-0.75f, 0.25f, 0.25f), flatTri(-0.25f, 0.75f, 0.75f),
                   Tri{{makeVec3(-0.75f, 0.3f, 0.5f), makeVec3(0.25f, 0.3f, 0.5f), makeVec3(0, 0.3f, 0.5f)}}},
                  {0, 2, 1},
                  2,
                  0.25 + 0.0001,
                  -0.25 - 0.0001},
        // Lowest vertex on the split: the clipped extent is 1, not 0; left when the full
        // extent is at most 2 (1.5 and 2 go left, 2.5 goes right).
        PivotCase{"LowestVertexOnSplit",
                  {tri(0, 1.5f, 0.5f), tri(0, 2.5f, 1), tri(0, 2, 1)},
                  {0, 2, 1},
                  2,
                  2 + 0.0001,
                  0 - 0.0001},
        // Every face right (each swapped with the last, so the order reverses): the left
        // child is an empty leaf at the node's lower bound,
        // unpadded.
        PivotCase{"EmptyLeftChild", {tri(1, 2, 3), tri(0.5f, 1, 1)}, {1, 0}, 0, -4, 0.5 - 0.0001},
        // Every face left: the right child is empty at the node's upper bound.
        PivotCase{"EmptyRightChild", {tri(-1, -2, -3), tri(-0.5f, -1, -1)}, {0, 1}, 2, -0.5 + 0.0001, 4}),
    [](const auto& info) { return info.param.name; });

using testmesh::inputOf;

// Depth of the deepest leaf and the face count it holds.
void deepestLeaf(const std::vector<BihNode>& nodes, uint32_t node, uint32_t depth, uint32_t& bestDepth,
                 uint32_t& count) {
    const BihNode& n = nodes[node];
    if (n.axis == LEAF_AXIS) {
        if (depth > bestDepth || (depth == bestDepth && n.faceCount > count)) {
            bestDepth = depth;
            count = n.faceCount;
        }
        return;
    }
    deepestLeaf(nodes, n.children, depth + 1, bestDepth, count);
    deepestLeaf(nodes, n.children + 1, depth + 1, bestDepth, count);
}

TEST(BihBuild, SceneBoxIsVertexBoundsWidened) {
    // Every vertex counts, whether a face uses it or not (the last one is unused).
    TraceMesh m = meshOf({tri(-1, 0.5f, 2)});
    m.vertices.push_back(testmesh::makeVertex(0, -3, 7));
    BihTree tree = buildBih(inputOf(m, 3, 20));
    EXPECT_EQ(tree.sceneMin.x, static_cast<float>(-1 - 1e-5));
    EXPECT_EQ(tree.sceneMax.x, static_cast<float>(2 + 1e-5));
    EXPECT_EQ(tree.sceneMin.y, static_cast<float>(-3 - 1e-5));
    EXPECT_EQ(tree.sceneMax.y, static_cast<float>(1 + 1e-5));
    EXPECT_EQ(tree.sceneMin.z, static_cast<float>(0 - 1e-5));
    EXPECT_EQ(tree.sceneMax.z, static_cast<float>(7 + 1e-5));
}

TEST(BihBuild, EmptyScenes) {
    // No vertices: the box stays inverted (1e8 - 1e-5 above -1e8 + 1e-5); no faces:
    // the root is a leaf holding none.
    TraceMesh empty;
    BihTree tree = buildBih(inputOf(empty, 3, 20));
    EXPECT_GT(tree.sceneMin.x, tree.sceneMax.x);
    EXPECT_EQ(tree.sceneMin.y, 1e8f);
    ASSERT_EQ(tree.nodes.size(), 1u);
    EXPECT_EQ(tree.nodes[0].axis, LEAF_AXIS);
    EXPECT_EQ(tree.nodes[0].faceCount, 0u);

    TraceMesh verticesOnly = testmesh::sphere(4, 6, 1.0f, 1);
    verticesOnly.faces.clear();
    tree = buildBih(inputOf(verticesOnly, 0, 20));
    ASSERT_EQ(tree.nodes.size(), 1u);
    EXPECT_EQ(tree.nodes[0].faceCount, 0u);
    EXPECT_LT(tree.sceneMin.x, tree.sceneMax.x);
}

TEST(BihBuild, LeafTestAndLimits) {
    struct Case {
        const char* name;
        uint32_t leaf, depth;
        bool rootIsLeaf;
        uint32_t deepest;  // depth of the deepest leaf (0 when the root is a leaf)
    };
    TraceMesh m = testmesh::sphere(6, 8, 1.0f, 2);  // 96 faces
    const Case cases[] = {
        {"leaf limit equal to the face count", 96, 20, true, 0},
        {"leaf limit read as unsigned (-1)", 0xFFFFFFFFu, 20, true, 0},
        {"one face over the leaf limit", 95, 20, false, 0},
        {"depth 0: root inner, children leaves", 0, 0, false, 1},
        {"depth 2 caps leaves at depth 3", 0, 2, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceMesh copy = m;
        BihTree tree = buildBih(inputOf(copy, c.leaf, c.depth));
        EXPECT_EQ(tree.nodes[0].axis == LEAF_AXIS, c.rootIsLeaf);
        if (c.rootIsLeaf) {
            EXPECT_EQ(tree.nodes.size(), 1u);
            EXPECT_EQ(tree.nodes[0].faceCount, 96u);
            EXPECT_EQ(tree.nodes[0].firstFace, 0u);
        }
        if (c.deepest != 0) {
            uint32_t d = 0, count = 0;
            deepestLeaf(tree.nodes, 0, 0, d, count);
            EXPECT_EQ(d, c.deepest);
        }
    }
}

TEST(BihBuild, IdenticalFacesEndAtTheDepthLimitInOneLeaf) {
    struct Case {
        uint32_t depthSetting, expectedLimit;
    };
    // A limit above MAX_BIH_DEPTH_LIMIT (which the render job rejects, e.g. -1 read as
    // unsigned) is applied as MAX_BIH_DEPTH_LIMIT, so the recursion stays bounded.
    for (const Case c : {Case{20, 20}, Case{0, 0}, Case{0xFFFFFFFFu, MAX_BIH_DEPTH_LIMIT}}) {
        SCOPED_TRACE(c.depthSetting);
        TraceMesh m = testmesh::identicalFaces(40, 3);
        BihTree tree = buildBih(inputOf(m, 3, c.depthSetting));
        EXPECT_EQ(tree.maxBihDepth, c.expectedLimit);
        uint32_t d = 0, count = 0;
        deepestLeaf(tree.nodes, 0, 0, d, count);
        EXPECT_EQ(d, c.expectedLimit + 1);
        EXPECT_EQ(count, 40u);
    }
}

// Structural invariants of a built tree over `m` (faces already reordered).
void checkInvariants(const BihTree& tree, const TraceMesh& m, uint32_t leafLimit, uint32_t depthLimit) {
    const std::vector<BihNode>& nodes = tree.nodes;
    struct Item {
        uint32_t node, depth;
    };
    // Depth-first, left before right: leaf ranges must follow one another exactly.
    std::vector<Item> todo{{0, 0}};
    uint32_t nextFace = 0;
    std::vector<uint32_t> firstOf(nodes.size(), 0), endOf(nodes.size(), 0);
    std::vector<uint32_t> order;  // preorder, to fill subtree ranges afterwards
    std::vector<bool> seen(nodes.size(), false);
    while (!todo.empty()) {
        const Item it = todo.back();
        todo.pop_back();
        ASSERT_LT(it.node, nodes.size());
        ASSERT_FALSE(seen[it.node]) << "node reached twice";
        seen[it.node] = true;
        order.push_back(it.node);
        const BihNode& n = nodes[it.node];
        if (n.axis == LEAF_AXIS) {
            ASSERT_EQ(n.firstFace, nextFace) << "leaf ranges are contiguous, in depth-first order";
            nextFace += n.faceCount;
            ASSERT_LE(nextFace, m.faceCount());
            if (n.faceCount > leafLimit) {
                EXPECT_EQ(it.depth, depthLimit + 1) << "oversized leaf above the depth limit";
            }
            firstOf[it.node] = n.firstFace;
            endOf[it.node] = n.firstFace + n.faceCount;
            continue;
        }
        ASSERT_LT(n.axis, 3u);
        ASSERT_LE(it.depth, depthLimit) << "inner node deeper than maxBihDepth";
        ASSERT_GT(n.children, it.node);
        ASSERT_LT(n.children + 1, nodes.size());
        EXPECT_EQ(n.axis, it.depth % 3) << "axis cycles by depth";
        todo.push_back({n.children + 1, it.depth + 1});
        todo.push_back({n.children, it.depth + 1});
    }
    EXPECT_EQ(nextFace, m.faceCount()) << "every face in exactly one leaf";
    EXPECT_EQ(order.size(), nodes.size()) << "no unreachable nodes";
    // Subtree ranges bottom-up, then the clip planes against the vertices.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const BihNode& n = nodes[*it];
        if (n.axis == LEAF_AXIS) continue;
        firstOf[*it] = firstOf[n.children];
        endOf[*it] = endOf[n.children + 1];
        ASSERT_EQ(endOf[n.children], firstOf[n.children + 1]);
        for (uint32_t f = firstOf[n.children]; f < endOf[n.children]; ++f)
            for (uint32_t v : m.faces[f].vertexIndex)
                ASSERT_LE(axisOf(m.vertices[v].position, n.axis), n.clipLeft) << "face " << f << " left of node";
        for (uint32_t f = firstOf[n.children + 1]; f < endOf[n.children + 1]; ++f)
            for (uint32_t v : m.faces[f].vertexIndex)
                ASSERT_GE(axisOf(m.vertices[v].position, n.axis), n.clipRight) << "face " << f << " right of node";
    }
}

std::vector<std::array<uint32_t, 3>> sortedIndexTriples(const TraceMesh& m) {
    std::vector<std::array<uint32_t, 3>> t;
    for (const TraceFace& f : m.faces) t.push_back({f.vertexIndex[0], f.vertexIndex[1], f.vertexIndex[2]});
    std::sort(t.begin(), t.end());
    return t;
}

// ---- Reference build: a literal reading of the algorithm, one allocation per pair of
// children, bounds taken in a separate pass after the partition.
struct RefNode {
    bool leaf = true;
    unsigned axis = LEAF_AXIS;
    float clipLeft = 0, clipRight = 0;
    uint32_t first = 0, count = 0;
    std::unique_ptr<RefNode[]> children;
};

struct RefBuild {
    const TraceVertex* v;
    TraceFace* f;
    uint32_t leafLimit, depthLimit;

    float at(uint32_t face, int k, unsigned a) const { return axisOf(v[f[face].vertexIndex[k]].position, a); }

    bool goesLeft(uint32_t face, unsigned a, float split) const {
        const bool allBelow = at(face, 0, a) <= split && at(face, 1, a) <= split && at(face, 2, a) <= split;
        const bool allAbove = at(face, 0, a) > split && at(face, 1, a) > split && at(face, 2, a) > split;
        if (allBelow) return true;
        if (allAbove) return false;
        Vec3 lo = makeVec3(1e9f, 1e9f, 1e9f), hi = makeVec3(-1e9f, -1e9f, -1e9f);
        for (int k = 0; k < 3; ++k) {
            for (unsigned ax = 0; ax < 3; ++ax) {
                const float c = at(face, k, ax);
                if (c < axisOf(lo, ax)) axisRef(lo, ax) = c;
                if (c > axisOf(hi, ax)) axisRef(hi, ax) = c;
            }
        }
        for (unsigned ax = 0; ax < 3; ++ax)
            if (axisOf(hi, ax) - axisOf(lo, ax) == 0) axisRef(hi, ax) = axisOf(lo, ax) + 1;
        const float volume = (hi.x - lo.x) * (hi.y - lo.y) * (hi.z - lo.z);
        axisRef(hi, a) = split;
        if (split - axisOf(lo, a) == 0) axisRef(hi, a) = axisOf(lo, a) + 1;
        const float leftVolume = (hi.x - lo.x) * (hi.y - lo.y) * (hi.z - lo.z);
        return static_cast<double>(leftVolume) / static_cast<double>(volume) >= 0.5;
    }

    void build(RefNode& n, unsigned a, Vec3 lo, Vec3 hi, uint32_t first, uint32_t count, uint32_t depth) {
        if (count <= leafLimit || depth > depthLimit) {
            n.leaf = true;
            n.first = first;
            n.count = count;
            return;
        }
        const float split = (axisOf(hi, a) + axisOf(lo, a)) * 0.5f;
        int64_t i = first, j = static_cast<int64_t>(first) + count - 1;
        while (i <= j) {
            if (goesLeft(static_cast<uint32_t>(i), a, split)) {
                ++i;
            } else {
                std::swap(f[i], f[j]);
                --j;
            }
        }
        const uint32_t leftCount = static_cast<uint32_t>(i - first), rightFirst = static_cast<uint32_t>(j + 1);
        const uint32_t rightCount = first + count - 1 - static_cast<uint32_t>(j);
        Vec3 leftHi = hi, rightLo = lo;
        float maxL = axisOf(lo, a);
        for (uint32_t g = first; g < first + leftCount; ++g)
            for (int k = 0; k < 3; ++k)
                if (at(g, k, a) > maxL) maxL = at(g, k, a);
        float minR = axisOf(hi, a);
        for (uint32_t g = rightFirst; g < rightFirst + rightCount; ++g)
            for (int k = 0; k < 3; ++k)
                if (at(g, k, a) < minR) minR = at(g, k, a);
        axisRef(leftHi, a) = leftCount == 0 ? axisOf(lo, a) : static_cast<float>(maxL + 0.0001);
        axisRef(rightLo, a) = rightCount == 0 ? axisOf(hi, a) : static_cast<float>(minR - 0.0001);
        n.leaf = false;
        n.axis = a;
        n.clipLeft = axisOf(leftHi, a);
        n.clipRight = axisOf(rightLo, a);
        n.children = std::make_unique<RefNode[]>(2);
        build(n.children[0], (a + 1) % 3, lo, leftHi, first, leftCount, depth + 1);
        build(n.children[1], (a + 1) % 3, rightLo, hi, rightFirst, rightCount, depth + 1);
    }
};

void expectSameTree(const RefNode& ref, const std::vector<BihNode>& nodes, uint32_t node) {
    const BihNode& n = nodes[node];
    if (ref.leaf) {
        ASSERT_EQ(n.axis, LEAF_AXIS);
        ASSERT_EQ(n.firstFace, ref.first);
        ASSERT_EQ(n.faceCount, ref.count);
        return;
    }
    ASSERT_EQ(n.axis, ref.axis);
    ASSERT_EQ(std::memcmp(&n.clipLeft, &ref.clipLeft, 4), 0);
    ASSERT_EQ(std::memcmp(&n.clipRight, &ref.clipRight, 4), 0);
    expectSameTree(ref.children[0], nodes, n.children);
    expectSameTree(ref.children[1], nodes, n.children + 1);
}

struct MeshCase {
    std::string name;
    TraceMesh (*make)();
};
// Test names and failure messages show the case, not its bytes.
void PrintTo(const MeshCase& c, std::ostream* os) { *os << c.name; }

const MeshCase MESHES[] = {
    {"Sphere", [] { return testmesh::sphere(24, 32, 1.0f, 11); }},
    {"BumpySphere", [] { return testmesh::sphere(40, 60, 1.0f, 12, 0.2f); }},
    {"Torus", [] { return testmesh::torus(48, 24, 1.0f, 0.3f, 13); }},
    {"Soup", [] { return testmesh::soup(3000, 1.0f, 0.3f, 14); }},
    {"IdenticalFaces", [] { return testmesh::identicalFaces(50, 15); }},
    {"Floor", [] { return testmesh::floorPlane(7, 2.0f, 0.0f, 16); }},
    {"RenderScene", [] { return testmesh::renderScene(5000, 17); }},
};

struct Limits {
    uint32_t leaf, depth;
};
void PrintTo(const Limits& l, std::ostream* os) { *os << "leaf " << l.leaf << ", depth " << l.depth; }
const Limits LIMITS[] = {{3, 20}, {1, 8}, {0, 30}, {8, 3}, {3, 0}};

class BuildOnMeshes : public ::testing::TestWithParam<std::tuple<MeshCase, Limits>> {};

TEST_P(BuildOnMeshes, InvariantsHoldAndTreeMatchesReference) {
    const auto& [mc, lim] = GetParam();
    TraceMesh m = mc.make();
    TraceMesh refMesh = m;
    const auto before = sortedIndexTriples(m);

    BihTree tree = buildBih(inputOf(m, lim.leaf, lim.depth));
    EXPECT_EQ(sortedIndexTriples(m), before) << "the face buffer is a permutation of the input";
    checkInvariants(tree, m, lim.leaf, lim.depth);
    EXPECT_LE(tree.nodes.capacity() * sizeof(BihNode), 16 * tree.nodes.size() + 16 * tree.nodes.size() / 8 + 64);

    RefBuild ref{refMesh.vertices.data(), refMesh.faces.data(), lim.leaf, lim.depth};
    RefNode root;
    Vec3 lo, hi;
    computeSceneBox(refMesh.vertices.data(), refMesh.vertexCount(), lo, hi);
    ref.build(root, 0, lo, hi, 0, refMesh.faceCount(), 0);
    expectSameTree(root, tree.nodes, 0);
    ASSERT_EQ(m.faces.size(), refMesh.faces.size());
    EXPECT_EQ(std::memcmp(m.faces.data(), refMesh.faces.data(), m.faces.size() * sizeof(TraceFace)), 0)
        << "same face order as the reference, face for face";
}

INSTANTIATE_TEST_SUITE_P(Generated, BuildOnMeshes, ::testing::Combine(::testing::ValuesIn(MESHES),
                                                                       ::testing::ValuesIn(LIMITS)),
                         [](const auto& info) {
                             const Limits l = std::get<1>(info.param);
                             return std::get<0>(info.param).name + "_leaf" + std::to_string(l.leaf) + "_depth" +
                                    std::to_string(l.depth);
                         });

TEST(BihBuild, DestroyBihReleasesTheWholeTree) {
    struct Case {
        const char* name;
        uint32_t leaf;  // 0: the whole mesh in one leaf
    };
    for (const Case c : {Case{"inner root", 3}, Case{"leaf root", 0}}) {
        TraceMesh m = testmesh::renderScene(2000, 21);
        BihTree tree = buildBih(inputOf(m, c.leaf == 0 ? m.faceCount() : c.leaf, 20));
        ASSERT_FALSE(tree.nodes.empty()) << c.name;
        EXPECT_EQ(tree.nodes[0].axis == LEAF_AXIS, c.leaf == 0) << c.name;
        destroyBih(tree);
        EXPECT_EQ(tree.nodes.capacity(), 0u) << c.name;
        EXPECT_TRUE(tree.leafGeometry.empty()) << c.name;
        EXPECT_EQ(tree.bytes(), 0u) << c.name;
        destroyBih(tree);  // nothing left: harmless
        EXPECT_EQ(tree.bytes(), 0u) << c.name;
    }
}

TEST(BihBuild, DestroyNodeDetachesSubtree) {
    TraceMesh m = testmesh::sphere(6, 8, 1.0f, 2);
    BihTree tree = buildBih(inputOf(m, 3, 20));
    ASSERT_NE(tree.nodes[0].axis, LEAF_AXIS);
    destroyBihNode(tree.nodes[0]);
    EXPECT_EQ(tree.nodes[0].axis, LEAF_AXIS);
    EXPECT_EQ(tree.nodes[0].faceCount, 0u);
}

// ---------------------------------------------------------------- leaf geometry

// The leaf-ordered corner copy: every corner of every face of the reordered buffer
// reads back the bits of its vertex's position, vertices numbered by first use; the
// copy is kept exactly when the whole BIH fits the budget, and the tree is the same
// with or without it.
TEST(LeafGeometry, CornersReadBackThePositionsInLeafOrder) {
    struct Case {
        const char* name;
        TraceMesh mesh;
        uint32_t budget;
        bool kept;
        uint32_t leaf = 8;
    };
    const uint32_t always = std::numeric_limits<uint32_t>::max();
    Case cases[] = {
        {"SphereDefaultBudget", testmesh::sphere(30, 30, 1.0f, 51), BIH_BYTES_PER_FACE_BUDGET, true},
        {"SoupOverTheBudget", testmesh::soup(3000, 1.0f, 0.25f, 52), BIH_BYTES_PER_FACE_BUDGET, false},
        {"SoupAlways", testmesh::soup(3000, 1.0f, 0.25f, 52), always, true, 3},
        {"NeverWithZeroBudget", testmesh::sphere(30, 30, 1.0f, 51), 0, false},
        {"IdenticalFaces", testmesh::identicalFaces(40, 53), always, true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceMesh plain = c.mesh;
        BihBuildInput in = inputOf(c.mesh, c.leaf, 20);
        in.bytesPerFaceBudget = c.budget;
        const BihTree tree = buildBih(in);
        BihBuildInput plainIn = inputOf(plain, c.leaf, 20);
        plainIn.bytesPerFaceBudget = 0;
        const BihTree reference = buildBih(plainIn);
        EXPECT_TRUE(reference.leafGeometry.empty());
        ASSERT_EQ(tree.nodes.size(), reference.nodes.size());
        EXPECT_EQ(std::memcmp(tree.nodes.data(), reference.nodes.data(), tree.nodes.size() * sizeof(BihNode)), 0);
        const BihLeafGeometry& g = tree.leafGeometry;
        ASSERT_EQ(!g.empty(), c.kept) << tree.bytes() << " bytes for " << c.mesh.faceCount() << " faces";
        if (c.budget == BIH_BYTES_PER_FACE_BUDGET) {
            EXPECT_LE(tree.bytes(), size_t{BIH_BYTES_PER_FACE_BUDGET} * c.mesh.faceCount());
        }
        if (g.empty()) continue;
        ASSERT_EQ(g.stride, c.mesh.faceCount() + LEAF_GEOMETRY_PADDING);
        std::vector<int32_t> numberOf(c.mesh.vertexCount(), -1);
        int32_t next = 0;
        for (uint32_t f = 0; f < c.mesh.faceCount(); ++f) {
            for (unsigned k = 0; k < 3; ++k) {
                const uint32_t v = c.mesh.faces[f].vertexIndex[k];
                if (numberOf[v] < 0) numberOf[v] = next++;
                ASSERT_EQ(g.corner(k)[f], 3 * numberOf[v]) << "face " << f << " corner " << k;
                const float* p = g.positions.data() + g.corner(k)[f];
                const Vec3& q = c.mesh.vertices[v].position;
                ASSERT_EQ(std::memcmp(p, &q.x, 3 * sizeof(float)), 0);
            }
        }
        EXPECT_EQ(g.positions.size(), 3u * static_cast<size_t>(next) + 1) << "x, y, z per used vertex and one float";
        for (unsigned k = 0; k < 3; ++k) {
            for (uint32_t f = c.mesh.faceCount(); f < g.stride; ++f) EXPECT_EQ(g.corner(k)[f], 0) << "padding";
        }
    }
}

// A face naming a vertex past the vertex count gets no copy (and no read past the
// vertex buffer); no faces give none either.
TEST(LeafGeometry, UnsafeOrEmptyInputGivesNoCopy) {
    TraceMesh m = testmesh::sphere(6, 6, 1.0f, 54);
    const uint32_t always = std::numeric_limits<uint32_t>::max();
    EXPECT_FALSE(buildLeafGeometry(m.vertices.data(), m.vertexCount(), m.faces.data(), m.faceCount(), 0, always)
                     .empty());
    m.faces[m.faceCount() / 2].vertexIndex[1] = m.vertexCount();
    EXPECT_TRUE(
        buildLeafGeometry(m.vertices.data(), m.vertexCount(), m.faces.data(), m.faceCount(), 0, always).empty());
    EXPECT_TRUE(buildLeafGeometry(m.vertices.data(), m.vertexCount(), m.faces.data(), 0, 0, always).empty());
}

}  // namespace
