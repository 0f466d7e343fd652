// BVH build: the invariants of the node array (every face in exactly one leaf, leaf
// sizes, boxes that hold their faces, empty slots last), walked independently of the
// traversal; and the build on several threads against the build on one: the node
// array byte for byte and the face order must be the same for every thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "accel/bvh_build.h"
#include "tests/support/bvh_input.h"
#include "tests/support/test_meshes.h"

using namespace meshtrace;

namespace {

using testmesh::TraceMesh;

BvhBuildInput inputOf(TraceMesh& m, uint32_t leaf, uint32_t threads = 1,
                      uint32_t largeRange = BVH_LARGE_RANGE_FACES) {
    BvhBuildInput in = testmesh::bvhInputOf(m, leaf);
    in.largeRangeFaces = largeRange;
    in.threadCount = threads;
    return in;
}

// A soup with its faces sorted by centroid x: the splits across x find the blocks of a
// large range already on their sides but for the one that holds the split point, so
// the partition's swaps all fall inside it (where the other meshes spread them).
TraceMesh sortedSoup(uint32_t count, uint64_t seed) {
    TraceMesh m = testmesh::soup(count, 1.0f, 0.05f, seed);
    const auto x = [&](const TraceFace& f) {
        float sum = 0.0f;
        for (uint32_t v : f.vertexIndex) sum += m.vertices[v].position.x;
        return sum;
    };
    std::stable_sort(m.faces.begin(), m.faces.end(), [&](const TraceFace& a, const TraceFace& b) { return x(a) < x(b); });
    return m;
}

struct MeshCase {
    const char* name;
    TraceMesh (*make)();
    uint32_t leaf;
};
void PrintTo(const MeshCase& c, std::ostream* os) { *os << c.name; }

// Large enough that many subtrees go to helper threads; the tests build them with the
// default large-range size and with a small one, so that the chunked binning and the
// stable partition run on many ranges too.
const MeshCase MESHES[] = {
    {"RenderScene100k", [] { return testmesh::renderScene(100000, 51); }, 4},
    {"Soup40k", [] { return testmesh::soup(40000, 1.0f, 0.1f, 52); }, 8},
    {"SortedSoup30k", [] { return sortedSoup(30000, 58); }, 8},
    {"Torus", [] { return testmesh::torus(120, 40, 1.0f, 0.3f, 53); }, 1},
    {"IdenticalFaces", [] { return testmesh::identicalFaces(3000, 54); }, 4},
    {"OneFace", [] { return testmesh::soup(1, 1.0f, 0.5f, 55); }, 4},
    {"Floor", [] { return testmesh::floorPlane(7, 2.0f, -1.2f, 56); }, 2},
};

class BvhBuild : public ::testing::TestWithParam<MeshCase> {};

void checkInvariants(const MeshCase& mc, uint32_t largeRange);

// Inner nodes reached from the root form a tree (each reached once), every leaf range
// lies in the buffer, the leaf ranges tile it exactly, and every vertex of every face
// lies inside each box above it.
TEST_P(BvhBuild, EveryFaceInOneLeafInsideEveryBoxAbove) {
    for (const uint32_t largeRange : {BVH_LARGE_RANGE_FACES, 1000u}) {
        SCOPED_TRACE("large ranges from " + std::to_string(largeRange));
        checkInvariants(GetParam(), largeRange);
    }
}

void checkInvariants(const MeshCase& mc, uint32_t largeRange) {
    TraceMesh mesh = mc.make();
    const std::vector<TraceFace> before = mesh.faces;
    const BvhTree tree = buildBvh(inputOf(mesh, mc.leaf, 3, largeRange));
    const uint32_t n = mesh.faceCount();
    ASSERT_FALSE(tree.nodes.empty());

    std::vector<uint32_t> covered(n, 0);
    std::vector<uint32_t> reached(tree.nodes.size(), 0);
    struct Item {
        uint32_t node;
        uint32_t level;
        std::vector<std::pair<Vec3, Vec3>> boxes;  // every box above
    };
    std::vector<Item> stack{{0, 1, {}}};
    uint32_t leaves = 0, depth = 0;
    while (!stack.empty()) {
        Item it = std::move(stack.back());
        stack.pop_back();
        ASSERT_LT(it.node, tree.nodes.size());
        ASSERT_EQ(reached[it.node]++, 0u) << "node " << it.node << " reached twice";
        depth = std::max(depth, it.level);
        const BvhNode& node = tree.nodes[it.node];
        bool emptySeen = false;
        for (uint32_t k = 0; k < BVH_WIDTH; ++k) {
            const auto corner = [&](uint32_t row) {
                return makeVec3(node.bounds[row][k], node.bounds[row + 1][k], node.bounds[row + 2][k]);
            };
            const Vec3 lo = corner(BVH_LO_X), hi = corner(BVH_HI_X);
            const bool empty = node.faceCount[k] == 0 && node.child[k] == 0;
            if (empty) {
                emptySeen = true;
                EXPECT_EQ(lo.x, INFINITY);
                EXPECT_EQ(hi.x, -INFINITY);
                continue;
            }
            ASSERT_FALSE(emptySeen) << "used slot after an empty one in node " << it.node;
            std::vector<std::pair<Vec3, Vec3>> boxes = it.boxes;
            boxes.push_back({lo, hi});
            if (node.faceCount[k] == 0) {
                stack.push_back({node.child[k], it.level + 1, std::move(boxes)});
                continue;
            }
            ++leaves;
            ASSERT_LE(node.faceCount[k], std::clamp(mc.leaf, 1u, BVH_MAX_LEAF_FACES));
            ASSERT_LE(uint64_t{node.child[k]} + node.faceCount[k], n);
            for (uint32_t f = node.child[k]; f < node.child[k] + node.faceCount[k]; ++f) {
                ++covered[f];
                for (uint32_t v : mesh.faces[f].vertexIndex) {
                    const Vec3 p = mesh.vertices[v].position;
                    for (const auto& [l, h] : boxes) {
                        for (unsigned a = 0; a < 3; ++a) {
                            ASSERT_GE(axisOf(p, a), axisOf(l, a)) << "face " << f;
                            ASSERT_LE(axisOf(p, a), axisOf(h, a)) << "face " << f;
                        }
                    }
                }
            }
        }
    }
    for (uint32_t f = 0; f < n; ++f) ASSERT_EQ(covered[f], 1u) << "face " << f;
    EXPECT_EQ(std::count(reached.begin(), reached.end(), 1u), static_cast<long>(tree.nodes.size()))
        << "every node is reachable";
    EXPECT_EQ(leaves, tree.leafCount);
    EXPECT_EQ(depth, tree.depth);

    // The faces moved as whole records: the same multiset of (indices, material).
    using Key = std::array<uint32_t, sizeof(TraceFace) / 4>;
    auto key = [](const TraceFace& f) {
        Key k;
        std::memcpy(k.data(), &f, sizeof f);
        return k;
    };
    std::vector<Key> a, b;
    for (const TraceFace& f : before) a.push_back(key(f));
    for (const TraceFace& f : mesh.faces) b.push_back(key(f));
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
}

TEST_P(BvhBuild, AnyThreadCountGivesTheSameNodesAndFaceOrder) {
    const MeshCase& mc = GetParam();
    const TraceMesh original = mc.make();
    for (const uint32_t largeRange : {BVH_LARGE_RANGE_FACES, 1000u}) {
        TraceMesh serialMesh = original;
        const BvhTree serial = buildBvh(inputOf(serialMesh, mc.leaf, 1, largeRange));
        for (const uint32_t threads : {2u, 3u, 8u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, large ranges from " + std::to_string(largeRange));
            TraceMesh mesh = original;
            const BvhTree parallel = buildBvh(inputOf(mesh, mc.leaf, threads, largeRange));
            ASSERT_EQ(parallel.nodes.size(), serial.nodes.size());
            const size_t nodeBytes = serial.nodes.size() * sizeof(BvhNode);
            EXPECT_EQ(std::memcmp(parallel.nodes.data(), serial.nodes.data(), nodeBytes), 0);
            EXPECT_EQ(parallel.nodes.capacity(), serial.nodes.capacity()) << "the same memory figure";
            const size_t faceBytes = mesh.faces.size() * sizeof(TraceFace);
            EXPECT_EQ(std::memcmp(mesh.faces.data(), serialMesh.faces.data(), faceBytes), 0);
            EXPECT_EQ(parallel.leafGeometry.offsets, serial.leafGeometry.offsets);
            EXPECT_EQ(parallel.leafGeometry.positions, serial.leafGeometry.positions);
            EXPECT_EQ(parallel.depth, serial.depth);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Generated, BvhBuild, ::testing::ValuesIn(MESHES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BvhBuildEdges, NoFacesGiveNoNodes) {
    TraceMesh m;
    const BvhTree tree = buildBvh(inputOf(m, 4));
    EXPECT_TRUE(tree.nodes.empty());
    EXPECT_TRUE(tree.leafGeometry.empty());
    EXPECT_EQ(tree.bytes(), 0u);
}

TEST(BvhBuildEdges, FacesWithCornersThatAreNotFiniteStayInTheTree) {
    TraceMesh m = testmesh::soup(200, 1.0f, 0.2f, 57);
    m.vertices[3].position.x = NAN;
    m.vertices[7].position.y = INFINITY;
    m.vertices[11].position.z = -INFINITY;
    const BvhTree tree = buildBvh(inputOf(m, 4));
    uint32_t faces = 0;
    for (const BvhNode& node : tree.nodes) {
        for (uint32_t k = 0; k < BVH_WIDTH; ++k) {
            faces += node.faceCount[k];
            for (unsigned r = 0; r < 6; ++r) {
                if (node.faceCount[k] != 0 || node.child[k] != 0) {
                    EXPECT_TRUE(std::isfinite(node.bounds[r][k])) << "a box was widened to infinity";
                }
            }
        }
    }
    EXPECT_EQ(faces, 200u);
}

}  // namespace
