// BIH traversal: hand-built cases for the descent's rules (misses, the initial t,
// the shadow sum and its early stop, flat directions, a full-depth stack), and a
// cross-check of findClosestHit and shadowOpacity against testing every face of the
// reordered buffer, over a million random and structured rays on generated meshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "accel/bih_build.h"
#include "accel/bih_traverse.h"
#include "tests/support/bih_input.h"
#include "tests/support/brute_force.h"
#include "tests/support/test_meshes.h"
#include "tests/support/test_rays.h"

using namespace meshtrace;

namespace {

using testmesh::TraceMesh;

constexpr float FAR = 9999999.0f;  // the tracer's initial t

// Ray counts of the cross-checks scale with MESHTRACE_TEST_SCALE (0.05 under sanitizers).
double testScale() {
    const char* s = std::getenv("MESHTRACE_TEST_SCALE");
    if (s == nullptr) return 1.0;
    const double v = std::atof(s);
    return v > 0 ? v : 1.0;
}

using testmesh::BruteClosest;
using testmesh::BruteShadow;
using testmesh::makeRay;
using testmesh::sameBits;

// A mesh with its tree; the mesh's faces are in the order the build left them.
struct Scene {
    TraceMesh mesh;
    BihTree tree;
    BihView view;
    testmesh::FaceCorners corners;  // per face, for the brute force

    Scene(TraceMesh m, uint32_t leaf, uint32_t depth, uint32_t bytesPerFaceBudget = BIH_BYTES_PER_FACE_BUDGET)
        : mesh(std::move(m)) {
        tree = buildBih(testmesh::inputOf(mesh, leaf, depth, bytesPerFaceBudget));
        view = makeBihView(tree, mesh.vertices.data(), mesh.faces.data());
        corners = testmesh::faceCornersOf(mesh);
    }
};

// A hit whose point lies more than `pad` outside its face's box is not a geometric
// hit. Cramer's rule in single precision reports such hits on sliver faces (two
// corners a few ulps apart); the confirmed test (confirmHit) never does.
bool outsideFaceBox(const Scene& s, uint32_t face, const Ray& ray, const HitRecord& hit, float pad) {
    const Vec3 p = ray.origin + ray.direction * hit.t;
    for (unsigned a = 0; a < 3; ++a) {
        float lo = axisOf(s.corners[face][0], a), hi = lo;
        for (int k = 1; k < 3; ++k) {
            lo = std::min(lo, axisOf(s.corners[face][k], a));
            hi = std::max(hi, axisOf(s.corners[face][k], a));
        }
        if (axisOf(p, a) < lo - pad || axisOf(p, a) > hi + pad) return true;
    }
    return false;
}

// The reference: every face in buffer order (tests/support/brute_force.h).
BruteClosest bruteClosest(const Scene& s, const Ray& ray) { return testmesh::bruteClosest(s.corners, ray); }
BruteShadow bruteShadow(const Scene& s, const Ray& ray, uint32_t ignore) {
    return testmesh::bruteShadow(s.corners, s.mesh, ray, ignore);
}

// ---------------------------------------------------------------- hand-built cases

// One triangle facing +z, large enough to cover |x|, |y| < 1 at z.
void addWall(TraceMesh& m, float z, float transparency) {
    const uint32_t base = m.vertexCount();
    m.vertices.push_back(testmesh::makeVertex(-2, -2, z));
    m.vertices.push_back(testmesh::makeVertex(4, -2, z));
    m.vertices.push_back(testmesh::makeVertex(-2, 4, z));
    testmesh::addFace(m, base, base + 1, base + 2, Material{0, transparency, 1, 1});
}

TEST(FindClosestHit, MissingTheSceneBoxLeavesEverythingAlone) {
    Scene s(testmesh::sphere(8, 12, 1.0f, 1), 3, 20);
    const Ray ray = makeRay(makeVec3(5, 5, 5), makeVec3(1, 0.5f, 0.25f));
    uint32_t face = 77;
    HitRecord hit{1, 2, 3, FAR};
    EXPECT_EQ(findClosestHit(s.view, ray, face, hit), 0u);
    EXPECT_EQ(face, 77u);
    EXPECT_TRUE(sameBits(hit, HitRecord{1, 2, 3, FAR}));
    EXPECT_EQ(shadowOpacity(s.view, ray, 0), 0.0f);
}

TEST(FindClosestHit, EmptySceneIsMissedByEveryRay) {
    Scene s(TraceMesh{}, 3, 20);
    uint32_t face = 0;
    HitRecord hit{0, 0, 0, FAR};
    EXPECT_EQ(findClosestHit(s.view, makeRay(makeVec3(0, 0, 0), makeVec3(0, 0, -1)), face, hit), 0u);
}

TEST(FindClosestHit, InitialTBoundsTheSearchStrictly) {
    // Walls at z = -1, -2, -3; the ray from z = 0 along -z meets them at t = 1, 2, 3.
    for (uint32_t leaf : {0u, 10u}) {  // an inner root, and a root that is a leaf
        SCOPED_TRACE(leaf);
        TraceMesh m;
        addWall(m, -2, 0);
        addWall(m, -1, 0);
        addWall(m, -3, 0);
        Scene s(m, leaf, 20);
        const Ray ray = makeRay(makeVec3(0.1f, 0.2f, 0), makeVec3(0, 0, -1));
        struct Case {
            float initialT;
            uint32_t found;
            float t;
        };
        for (const Case c : {Case{FAR, 1, 1.0f}, Case{1.0f, 0, 0}, Case{0.5f, 0, 0}, Case{1.5f, 1, 1.0f}}) {
            uint32_t face = 0;
            HitRecord hit{9, 9, 9, c.initialT};
            EXPECT_EQ(findClosestHit(s.view, ray, face, hit), c.found) << "initial t " << c.initialT;
            EXPECT_EQ(hit.t, c.found ? c.t : c.initialT);
            if (c.found) {
                EXPECT_EQ(s.mesh.vertices[s.mesh.faces[face].vertexIndex[0]].position.z, -1.0f);
            }
        }
        // Starting inside the box between the walls: the walls behind are rejected by t > 0.
        const Ray inside = makeRay(makeVec3(0.1f, 0.2f, -1.5f), makeVec3(0, 0, -1));
        uint32_t face = 0;
        HitRecord hit{0, 0, 0, FAR};
        ASSERT_EQ(findClosestHit(s.view, inside, face, hit), 1u);
        EXPECT_EQ(hit.t, 0.5f);
    }
}

TEST(FindClosestHit, EqualDistancesKeepTheFaceMetFirst) {
    // 40 copies of one face all end in one leaf: the first of that leaf wins.
    Scene s(testmesh::identicalFaces(40, 5), 3, 20);
    uint32_t firstInLeaf = 0;
    for (const BihNode& n : s.tree.nodes)
        if (n.axis == LEAF_AXIS && n.faceCount == 40) firstInLeaf = n.firstFace;
    uint32_t face = 12345;
    HitRecord hit{0, 0, 0, FAR};
    ASSERT_EQ(findClosestHit(s.view, makeRay(makeVec3(0, 0, 0), makeVec3(0.01f, 0.02f, -1)), face, hit), 1u);
    EXPECT_EQ(face, firstInLeaf);
    EXPECT_EQ(hit.t, 1.0f);
}

struct ShadowCase {
    std::string name;
    std::vector<float> wallZ;          // walls in buffer order
    std::vector<float> transparency;   // per wall
    uint32_t ignore;  // wall index (before the build reorders the faces); 99: none
    float expected;
};
// Test names and failure messages show the case, not its bytes.
void PrintTo(const ShadowCase& c, std::ostream* os) { *os << c.name; }

// Index in the reordered buffer of the wall that was added n-th (its shininess).
uint32_t wallIndex(const TraceMesh& m, uint32_t n) {
    for (uint32_t f = 0; f < m.faceCount(); ++f)
        if (m.faces[f].material.shininess == static_cast<float>(n)) return f;
    return n;
}

class ShadowTable : public ::testing::TestWithParam<ShadowCase> {};

// The segment from z = 0 to z = -4 (t = 1): walls at z = -1, -2, -3 lie at t = 0.25,
// 0.5, 0.75. A root leaf keeps the buffer order, so the early stop is predictable;
// an inner root must give the same sum whenever it stays below 1.
TEST_P(ShadowTable, SumsOpacityWithEarlyStop) {
    const ShadowCase& c = GetParam();
    TraceMesh m;
    for (size_t n = 0; n < c.wallZ.size(); ++n) {
        addWall(m, c.wallZ[n], c.transparency[n]);
        m.faces.back().material.shininess = static_cast<float>(n);
    }
    const Ray ray = makeRay(makeVec3(0.1f, 0.2f, 0), makeVec3(0, 0, -4));
    Scene rootLeaf(m, 100, 20);
    EXPECT_EQ(shadowOpacity(rootLeaf.view, ray, wallIndex(rootLeaf.mesh, c.ignore)), c.expected);
    Scene split(m, 0, 20);
    const float sum = shadowOpacity(split.view, ray, wallIndex(split.mesh, c.ignore));
    if (c.expected < 1.0f) {
        EXPECT_EQ(sum, c.expected);
    } else {
        EXPECT_GE(sum, 1.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Blockers, ShadowTable,
    ::testing::Values(ShadowCase{"Nothing", {}, {}, 0, 0.0f},
                      ShadowCase{"OpaqueBlocksFully", {-2}, {0}, 99, 1.0f},
                      ShadowCase{"ClearAddsNothing", {-2}, {1}, 99, 0.0f},
                      ShadowCase{"TwoHalvesMakeOne", {-1, -2}, {0.5f, 0.5f}, 99, 1.0f},
                      ShadowCase{"OpaqueFirstStopsTheSum", {-1, -2}, {0, 0.5f}, 99, 1.0f},
                      ShadowCase{"HalfThenOpaqueExceedsOne", {-1, -2}, {0.5f, 0}, 99, 1.5f},
                      ShadowCase{"QuartersAddUp", {-1, -2, -3}, {0.75f, 0.5f, 0.875f}, 99, 0.875f},
                      ShadowCase{"IgnoredFaceNeverBlocks", {-1, -2}, {0, 0.5f}, 0, 0.5f},
                      ShadowCase{"AtTheEndDoesNotBlock", {-4}, {0}, 99, 0.0f},
                      ShadowCase{"BeyondTheEndDoesNotBlock", {-5}, {0}, 99, 0.0f},
                      ShadowCase{"AtTheStartDoesNotBlock", {0}, {0}, 99, 0.0f},
                      ShadowCase{"BehindTheStartDoesNotBlock", {1}, {0}, 99, 0.0f}),
    [](const auto& info) { return info.param.name; });

TEST(FlatDirections, ChildIsChosenByTheOrigin) {
    // Two groups of walls left and right of x = 0, in z = -3. Rays start above the
    // scene box (tmin > 0) and go straight down -z with a flat x component. Both
    // plane distances would be 0, and the plain decision rules would take only the far
    // child; choosing by the origin reaches the wall underneath.
    TraceMesh m;
    for (int side = -1; side <= 1; side += 2) {
        for (int n = 0; n < 4; ++n) {
            const float x0 = side < 0 ? -1.0f + 0.2f * n : 0.2f + 0.2f * n;
            const uint32_t base = m.vertexCount();
            m.vertices.push_back(testmesh::makeVertex(x0, -1, -3));
            m.vertices.push_back(testmesh::makeVertex(x0 + 0.2f, -1, -3));
            m.vertices.push_back(testmesh::makeVertex(x0, 1, -3));
            m.vertices.push_back(testmesh::makeVertex(x0 + 0.2f, 1, -3));
            testmesh::addFace(m, base, base + 1, base + 2, testmesh::opaqueMaterial());
            testmesh::addFace(m, base + 1, base + 3, base + 2, testmesh::opaqueMaterial());
        }
    }
    Scene s(m, 1, 20);
    ASSERT_EQ(s.tree.nodes[0].axis, 0u);
    int hits = 0;
    for (float dx : {0.0f, -0.0f, 1e-11f, -1e-11f, 9.9e-11f}) {
        for (float x = -0.95f; x < 1.0f; x += 0.1f) {
            const Ray ray = makeRay(makeVec3(x, 0.05f, 5), makeVec3(dx, 0.001f, -1));
            uint32_t face = 0;
            HitRecord hit{0, 0, 0, FAR};
            const uint32_t found = findClosestHit(s.view, ray, face, hit);
            const BruteClosest brute = bruteClosest(s, ray);
            ASSERT_EQ(found != 0, brute.found) << "x " << x << " dx " << dx;
            if (found) {
                EXPECT_EQ(face, brute.face);
                EXPECT_TRUE(sameBits(hit, brute.hit));
                ++hits;
            }
            // Shadow segment from above down to z = -4 crosses exactly one opaque wall.
            const Ray shadow = makeRay(makeVec3(x, 0.05f, 5), makeVec3(dx, 0.001f, -9));
            EXPECT_EQ(shadowOpacity(s.view, shadow, 999), bruteShadow(s, shadow, 999).stopped)
                << "x " << x << " dx " << dx;
        }
    }
    EXPECT_EQ(hits, 5 * 16);  // every ray but the four through the gap at |x| < 0.2
}

// A chain tree: inner node k has axis k % 3 and fully overlapping children (the left
// covers everything below +10, the right everything above -10), its left child is
// inner node k + 1, its right child a leaf with one wall. A ray with a positive
// direction reaches both children of every inner node and takes the left (near) one,
// so the stack fills to one entry per inner level.
struct ChainScene {
    TraceMesh mesh;
    std::vector<BihNode> nodes;
    BihView view;

    explicit ChainScene(uint32_t innerLevels) {
        for (uint32_t k = 0; k <= innerLevels; ++k) addWall(mesh, -1.0f - 0.1f * static_cast<float>(k), 0.875f);
        nodes.resize(1 + 2 * static_cast<size_t>(innerLevels));
        for (uint32_t k = 0; k < innerLevels; ++k) {
            BihNode& n = nodes[k == 0 ? 0 : 2 * k - 1];
            n.children = 2 * k + 1;
            n.axis = k % 3;
            n.clipLeft = 10.0f;
            n.clipRight = -10.0f;
            BihNode& right = nodes[2 * k + 2];
            right.axis = LEAF_AXIS;
            right.faceCount = 1;
            right.firstFace = k;
        }
        // The last left child is a leaf with the last wall.
        BihNode& last = nodes[innerLevels == 0 ? 0 : 2 * innerLevels - 1];
        last.axis = LEAF_AXIS;
        last.faceCount = 1;
        last.firstFace = innerLevels;
        view.nodes = nodes.data();
        view.vertices = mesh.vertices.data();
        view.faces = mesh.faces.data();
        view.sceneMin = makeVec3(-10, -10, -10);
        view.sceneMax = makeVec3(10, 10, 10);
        view.maxBihDepth = innerLevels - 1;  // inner depths 0 .. innerLevels - 1
    }
};

TEST(Stack, FullDepthFillsTheStackAndNoFurther) {
    for (uint32_t levels : {21u, MAX_BIH_DEPTH_LIMIT + 1}) {
        SCOPED_TRACE(levels);
        ChainScene chain(levels);
        ASSERT_EQ(bihStackCapacity(chain.view), levels);
        // A ray rising in x, y and z: on every axis near is the left child.
        const Ray up = makeRay(makeVec3(0.1f, 0.1f, -20), makeVec3(0.01f, 0.02f, 1));
        BihDescentStats stats;
        uint32_t face = 0;
        HitRecord hit{0, 0, 0, FAR};
        ASSERT_EQ(findClosestHitWithStats(chain.view, up, face, hit, stats), 1u);
        EXPECT_EQ(stats.maxStackDepth, levels);
        EXPECT_EQ(stats.leaves, levels + 1) << "every leaf reached";
        // The lowest wall (the last one) is met first from below.
        EXPECT_EQ(face, levels);
        // Shadow straight up (x and y flat): every wall adds 1/8 until the sum reaches 1.
        const float sum = shadowOpacity(chain.view, makeRay(makeVec3(0.1f, 0.1f, -20), makeVec3(0, 0, 30)), 999);
        EXPECT_EQ(sum, 1.0f);
    }
}

TEST(Stack, TreeDeeperThanTheViewLimitStaysInBounds) {
    // A view whose limit is smaller than its tree (a caller error) or absurdly large
    // must not write past the stack; AddressSanitizer checks the former.
    ChainScene chain(MAX_BIH_DEPTH_LIMIT + 1);
    for (uint32_t limit : {0u, 5u, 0xFFFFFFFFu}) {
        chain.view.maxBihDepth = limit;
        BihDescentStats stats;
        uint32_t face = 0;
        HitRecord hit{0, 0, 0, FAR};
        findClosestHitWithStats(chain.view, makeRay(makeVec3(0.1f, 0.1f, -20), makeVec3(0.01f, 0.02f, 1)), face,
                                hit, stats);
        EXPECT_LE(stats.maxStackDepth, bihStackCapacity(chain.view));
        EXPECT_LE(bihStackCapacity(chain.view), MAX_BIH_DEPTH_LIMIT + 1);
    }
}

// ---------------------------------------------------------------- the rules, node by node

// The descent as its four rules state it, over the same nodes, without cutoffs: the
// inner nodes and leaves it reaches, the faces of those leaves, and the deepest stack.
// A ray flat on an axis reaches the left child when its origin is at most clipLeft,
// the right one when at least clipRight, near before far.
BihDescentStats descentByTheRules(const BihView& view, const Ray& ray) {
    BihDescentStats st;
    float tmin, tmax;
    if (!intersectBox(ray, view.sceneMin, view.sceneMax, tmin, tmax)) return st;
    struct Entry {
        uint32_t node;
        float tmin, tmax;
    };
    std::vector<Entry> stack;
    uint32_t node = 0;
    for (;;) {
        const BihNode& n = view.nodes[node];
        bool taken = false;
        if (n.axis == LEAF_AXIS) {
            ++st.leaves;
            st.faceTests += n.faceCount;
        } else {
            ++st.innerNodes;
            const unsigned a = n.axis;
            const bool neg = axisOf(ray.direction, a) < 0.0f;
            const uint32_t nearChild = n.children + (neg ? 1 : 0), farChild = n.children + (neg ? 0 : 1);
            bool reachNear, reachFar;
            float nearTmax = tmax, farTmin = tmin;
            float tNear = 0, tFar = 0;
            if (!planeDistance(ray, a, neg ? n.clipRight : n.clipLeft, tNear) ||
                !planeDistance(ray, a, neg ? n.clipLeft : n.clipRight, tFar)) {
                const bool left = axisOf(ray.origin, a) <= n.clipLeft, right = axisOf(ray.origin, a) >= n.clipRight;
                reachNear = neg ? right : left;
                reachFar = neg ? left : right;
            } else if (tmin >= tNear && tmax <= tFar) {
                reachNear = reachFar = false;
            } else if (tmin > tNear) {
                reachNear = false;
                reachFar = true;
                farTmin = std::max(tmin, tFar);
            } else if (tmax < tFar) {
                reachNear = true;
                reachFar = false;
                nearTmax = std::min(tmax, tNear);
            } else {
                reachNear = reachFar = true;
                farTmin = std::max(tmin, tFar);
                nearTmax = std::min(tmax, tNear);
            }
            if (reachNear && reachFar) {
                stack.push_back({farChild, farTmin, tmax});
                st.maxStackDepth = std::max(st.maxStackDepth, static_cast<uint32_t>(stack.size()));
            }
            if (reachNear || reachFar) {
                taken = true;
                node = reachNear ? nearChild : farChild;
                tmin = reachNear ? tmin : farTmin;
                tmax = reachNear ? nearTmax : tmax;
            }
        }
        if (taken) continue;
        if (stack.empty()) return st;
        node = stack.back().node;
        tmin = stack.back().tmin;
        tmax = stack.back().tmax;
        stack.pop_back();
    }
}

// Axis-aligned unit squares on an integer lattice: their clip planes coincide with
// each other at many levels, so rays along lattice lines meet ties of every kind
// (an interval starting or ending exactly on a plane, both planes at one distance).
TraceMesh latticeSquares() {
    TraceMesh m;
    testmesh::Rng rng(77);
    for (int i = 0; i < 180; ++i) {
        const float x = static_cast<float>(rng.below(6)), y = static_cast<float>(rng.below(6)),
                    z = static_cast<float>(rng.below(6));
        const unsigned axis = rng.below(3);
        Vec3 c[4] = {makeVec3(x, y, z), makeVec3(x, y, z), makeVec3(x, y, z), makeVec3(x, y, z)};
        const unsigned u = (axis + 1) % 3, v = (axis + 2) % 3;
        axisRef(c[1], u) += 1;
        axisRef(c[2], v) += 1;
        axisRef(c[3], u) += 1;
        axisRef(c[3], v) += 1;
        const uint32_t base = m.vertexCount();
        for (const Vec3& p : c) m.vertices.push_back(testmesh::makeVertex(p.x, p.y, p.z));
        testmesh::addFace(m, base, base + 1, base + 2, testmesh::opaqueMaterial());
        testmesh::addFace(m, base + 1, base + 3, base + 2, testmesh::opaqueMaterial());
    }
    return m;
}

Ray randomRay(testmesh::Rng& rng, const Scene& s, uint32_t n);

TEST(DescentRules, EveryRayReachesTheNodesOfTheRules) {
    // With no distance accepted (tnear and the initial t both -inf) the closest-hit
    // descent prunes nothing and accepts nothing, so what it counts is what the rules
    // reach: every inner node, leaf and face, and the deepest stack. Lattice rays have
    // exact plane distances (integer origins, directions of 0, +-1 and +-2, a zero
    // component making the axis flat); the random ones are those of the cross-check.
    struct Case {
        const char* name;
        TraceMesh mesh;
        uint32_t leaf, depth;
    };
    Case cases[] = {{"LatticeSquares", latticeSquares(), 1, 20},
                    {"LatticeSquaresDeepLeaves", latticeSquares(), 3, 8},
                    {"Sphere", testmesh::sphere(10, 10, 1.0f, 34), 3, 20}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s(std::move(c.mesh), c.leaf, c.depth);
        std::vector<Ray> rays;
        const float steps[] = {-2, -1, -0.0f, 0, 1, 2};
        for (int ox = -1; ox <= 7; ox += 2) {
            for (int oy = 0; oy <= 6; oy += 3) {
                for (float dx : steps) {
                    for (float dy : steps) {
                        for (float dz : {-2.0f, -1.0f, 1.0f, 2.0f}) {
                            rays.push_back(makeRay(makeVec3(static_cast<float>(ox), static_cast<float>(oy), -1), makeVec3(dx, dy, dz)));
                            rays.push_back(makeRay(makeVec3(static_cast<float>(ox), static_cast<float>(oy), 7), makeVec3(dx, dy, dz)));
                        }
                    }
                }
            }
        }
        testmesh::Rng rng(0x7e57);
        for (uint32_t n = 0; n < 4000; ++n) rays.push_back(randomRay(rng, s, n));
        uint64_t innerNodes = 0;
        for (const Ray& ray : rays) {
            const BihDescentStats want = descentByTheRules(s.view, ray);
            BihDescentStats got;
            uint32_t face = 0;
            HitRecord hit{0, 0, 0, -INFINITY};
            ASSERT_EQ(findClosestHitWithStats(s.view, ray, -INFINITY, face, hit, got), 0u);
            ASSERT_EQ(got.innerNodes, want.innerNodes)
                << "origin " << ray.origin.x << " " << ray.origin.y << " " << ray.origin.z << " direction "
                << ray.direction.x << " " << ray.direction.y << " " << ray.direction.z;
            ASSERT_EQ(got.leaves, want.leaves);
            ASSERT_EQ(got.faceTests, want.faceTests);
            ASSERT_EQ(got.maxStackDepth, want.maxStackDepth);
            innerNodes += got.innerNodes;
        }
        EXPECT_GT(innerNodes, rays.size()) << "the rays reach the tree";
    }
}

TEST(DescentRules, AnIntervalSpanningTheGapExactlyReachesNeitherChild) {
    // Root: x split at 2 (both planes), the near (left) child an inner node on x with
    // planes -10 and 2, whose interval is then exactly [tNear, tFar] = [10, 22]: rule 1
    // (neither child), although the interval touches both. Ray from x = -20 along +x,
    // its y and z steps tiny but not flat, in a box [-10, 10] on x.
    std::vector<BihNode> nodes(5);
    nodes[0] = BihNode{1, 0, {2.0f}, {2.0f}};
    nodes[1] = BihNode{3, 0, {-10.0f}, {2.0f}};
    for (uint32_t k : {2u, 3u, 4u}) {
        nodes[k].axis = LEAF_AXIS;
        nodes[k].faceCount = 0;
        nodes[k].firstFace = 0;
    }
    TraceMesh mesh;
    addWall(mesh, 0.0f, 0.0f);
    BihView view;
    view.nodes = nodes.data();
    view.vertices = mesh.vertices.data();
    view.faces = mesh.faces.data();
    view.sceneMin = makeVec3(-10, -1000, -1000);
    view.sceneMax = makeVec3(10, 1000, 1000);
    view.maxBihDepth = 2;
    const Ray ray = makeRay(makeVec3(-20, 0, 0), makeVec3(1, 0x1p-10f, 0x1p-10f));
    BihDescentStats got;
    uint32_t face = 0;
    HitRecord hit{0, 0, 0, -INFINITY};
    findClosestHitWithStats(view, ray, -INFINITY, face, hit, got);
    EXPECT_EQ(got.innerNodes, 2u);
    EXPECT_EQ(got.leaves, 1u) << "only the root's right leaf";
    EXPECT_EQ(got.maxStackDepth, 1u);
    const BihDescentStats want = descentByTheRules(view, ray);
    EXPECT_EQ(want.innerNodes, 2u);
    EXPECT_EQ(want.leaves, 1u);
}

// ---------------------------------------------------------------- cross-check

struct CrossCase {
    std::string name;
    TraceMesh (*make)();
    uint32_t leaf, depth;
    uint32_t rays;  // closest-hit rays at scale 1; as many shadow rays again
};
// Test names and failure messages show the case, not its bytes.
void PrintTo(const CrossCase& c, std::ostream* os) { *os << c.name; }

// Ray sets: random lines through the scene box (some with zero components of
// either sign), lines aimed at vertices, edge midpoints and points on faces (ties on
// shared edges), axis-parallel lines, lines aimed at points on the tree's clip planes,
// and the renderer's primary rays from the eye.
Ray randomRay(testmesh::Rng& rng, const Scene& s, uint32_t n) {
    const Vec3 lo = s.tree.sceneMin, hi = s.tree.sceneMax;
    const Vec3 c = makeVec3((lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f);
    const Vec3 e = makeVec3((hi.x - lo.x) * 0.75f, (hi.y - lo.y) * 0.75f, (hi.z - lo.z) * 0.75f);
    auto pointNear = [&] {
        return makeVec3(c.x + rng.uniform(-1, 1) * e.x, c.y + rng.uniform(-1, 1) * e.y, c.z + rng.uniform(-1, 1) * e.z);
    };
    const uint32_t kind = n % 8;
    Vec3 o = pointNear();
    Vec3 d;
    if (kind <= 1 || s.corners.empty()) {
        d = makeVec3(rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1));
        if (rng.below(10) == 0) axisRef(d, rng.below(3)) = rng.below(2) ? 0.0f : -0.0f;
    } else if (kind == 2) {  // at a vertex
        const auto& f = s.corners[rng.below(static_cast<uint32_t>(s.corners.size()))];
        d = f[rng.below(3)] - o;
    } else if (kind == 3) {  // at an edge midpoint
        const auto& f = s.corners[rng.below(static_cast<uint32_t>(s.corners.size()))];
        const uint32_t k = rng.below(3);
        d = (f[k] + f[(k + 1) % 3]) * 0.5f - o;
    } else if (kind == 4) {  // at a point on a face
        const auto& f = s.corners[rng.below(static_cast<uint32_t>(s.corners.size()))];
        float u = rng.uniform(), v = rng.uniform();
        if (u + v > 1) {
            u = 1 - u;
            v = 1 - v;
        }
        d = f[0] + (f[1] - f[0]) * u + (f[2] - f[0]) * v - o;
    } else if (kind == 5) {  // axis-parallel
        d = makeVec3(0, 0, 0);
        axisRef(d, rng.below(3)) = rng.below(2) ? 1.0f : -1.0f;
    } else if (kind == 7 && !s.tree.nodes.empty() && s.tree.nodes[0].axis != LEAF_AXIS) {
        // At a point on an inner node's clip plane (hits there decide between the
        // children exactly at a plane distance), from a random origin or from another
        // point on the same plane.
        const BihNode* inner = nullptr;
        while (inner == nullptr) {
            const BihNode& node = s.tree.nodes[rng.below(static_cast<uint32_t>(s.tree.nodes.size()))];
            if (node.axis != LEAF_AXIS) inner = &node;
        }
        Vec3 p = pointNear();
        axisRef(p, inner->axis) = rng.below(2) ? inner->clipLeft : inner->clipRight;
        if (rng.below(4) == 0) {
            o = pointNear();
            axisRef(o, inner->axis) = axisOf(p, inner->axis);
        }
        d = p - o;
    } else {  // the renderer's primary rays: eye at the origin, view window on z = -1, odd width
        const uint32_t width = 101;
        const uint32_t px = rng.below(width), py = rng.below(width);
        o = makeVec3(0, 0, 0);
        d = makeVec3(-0.5f + (static_cast<float>(px) + 0.5f) / width, -0.5f + (static_cast<float>(py) + 0.5f) / width,
                     -1.0f);
    }
    return makeRay(o, d);
}

class CrossCheck : public ::testing::TestWithParam<CrossCase> {};

TEST_P(CrossCheck, SameResultsAsEveryFace) {
    const CrossCase& c = GetParam();
    Scene s(c.make(), c.leaf, c.depth);
    const uint32_t rays = std::max<uint32_t>(256, static_cast<uint32_t>(c.rays * testScale()));
    testmesh::Rng rng(0x5eed + c.rays);
    const Vec3 light = makeVec3(3, 3, 3);
    constexpr uint32_t BATCH = 256;

    uint64_t hits = 0, ties = 0, outsideBox = 0, closestMismatch = 0;
    uint64_t shadowExact = 0, shadowBlocked = 0, shadowMismatch = 0;
    std::vector<Ray> batch, shadows;
    std::vector<uint32_t> ignores;
    std::vector<BruteClosest> brute;
    std::vector<BruteShadow> bruteS;
    for (uint32_t start = 0; start < rays; start += BATCH) {
        const uint32_t count = std::min(BATCH, rays - start);
        batch.clear();
        for (uint32_t n = 0; n < count; ++n) batch.push_back(randomRay(rng, s, start + n));
        testmesh::bruteClosestBatch(s.corners, batch, brute);
        shadows.clear();
        ignores.clear();
        for (uint32_t n = 0; n < count; ++n) {
            const Ray& ray = batch[n];
            uint32_t face = 0;
            HitRecord hit{0, 0, 0, FAR};
            const bool found = findClosestHit(s.view, ray, face, hit) != 0;
            const BruteClosest& b = brute[n];
            if (b.found && outsideFaceBox(s, b.face, ray, b.hit, 1e-4f)) {
                ++outsideBox;
                ADD_FAILURE() << "ray " << start + n << ": face " << b.face << " hit at t " << b.hit.t
                              << " outside its box";
            }
            if (found && b.found && (face != b.face || !sameBits(hit, b.hit))) {
                // Equal distances: the face the BIH met first may come later in the buffer.
                if (testmesh::equalDistanceTie(s.corners, ray, face, hit, b)) {
                    ++ties;
                } else {
                    ++closestMismatch;
                    ADD_FAILURE() << "ray " << start + n << ": BIH face " << face << " t " << hit.t
                                  << ", every face " << b.face << " t " << b.hit.t;
                }
            } else if (found != b.found) {
                ++closestMismatch;
                ADD_FAILURE() << "ray " << start + n << ": BIH found " << found << ", every face " << b.found;
            }
            hits += found ? 1 : 0;
            // Shadow ray: from the light to just before the hit (as the tracer casts it),
            // or a random segment when nothing was hit.
            if (found) {
                const Vec3 p = ray.origin + ray.direction * (hit.t - 0.00001f);
                shadows.push_back(makeRay(light, p - light));
                ignores.push_back(face);
            } else {
                shadows.push_back(randomRay(rng, s, start + n));
                ignores.push_back(s.corners.empty() ? 0 : rng.below(static_cast<uint32_t>(s.corners.size())));
            }
        }
        testmesh::bruteShadowBatch(s.corners, s.mesh, shadows, ignores, bruteS);
        for (uint32_t n = 0; n < count; ++n) {
            const float sum = shadowOpacity(s.view, shadows[n], ignores[n]);
            const BruteShadow& b = bruteS[n];
            if (testmesh::shadowAgrees(sum, b, shadowExact, shadowBlocked)) continue;
            ++shadowMismatch;
            ADD_FAILURE() << "shadow " << start + n << ": BIH " << sum << ", every face " << b.stopped << " (full "
                          << b.full << ")";
        }
        if (closestMismatch + shadowMismatch > 10) break;
    }
    std::cout << c.name << ": " << rays << " closest-hit rays (" << hits << " hits, " << ties
              << " equal-distance ties resolved in descent order, " << closestMismatch << " mismatches, "
              << outsideBox << " hits outside their face's box); " << rays << " shadow rays (" << shadowExact
              << " compared exactly, " << shadowBlocked << " blocked, " << shadowMismatch << " mismatches)\n";
    EXPECT_EQ(outsideBox, 0u);
    EXPECT_EQ(closestMismatch, 0u);
    EXPECT_EQ(shadowMismatch, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Generated, CrossCheck,
    ::testing::Values(
        CrossCase{"Floor", [] { return testmesh::floorPlane(7, 2.0f, -1.2f, 31); }, 3, 20, 300000},
        CrossCase{"IdenticalFaces", [] { return testmesh::identicalFaces(64, 32); }, 3, 20, 30000},
        CrossCase{"SmallSphereFineLeaves", [] { return testmesh::sphere(5, 8, 1.0f, 33); }, 0, 8, 300000},
        CrossCase{"Sphere", [] { return testmesh::sphere(10, 10, 1.0f, 34); }, 3, 20, 320000},
        CrossCase{"Torus", [] { return testmesh::torus(36, 16, 1.0f, 0.35f, 35); }, 3, 20, 25000},
        CrossCase{"Soup", [] { return testmesh::soup(3000, 1.0f, 0.25f, 36); }, 1, 30, 10000},
        CrossCase{"BumpySphere5k", [] { return testmesh::sphereWithFaces(5000, 1.0f, 39, 0.3f); }, 2, 24, 5000},
        CrossCase{"RenderScene20k", [] { return testmesh::renderScene(20000, 37); }, 3, 20, 2000},
        CrossCase{"BumpySphere100k", [] { return testmesh::sphereWithFaces(100000, 1.0f, 38, 0.1f); }, 3, 20, 500},
        // Adversarial: the pole slivers of a modeller's sphere seen pole-on, needles and
        // slivers, and faces whose determinant lies near the 1e-9 threshold.
        CrossCase{"PoleSphere880x22", [] { return testmesh::poleSphere(22, 880, 70.0f, 5.0f, 40); }, 3, 20, 3000},
        CrossCase{"PoleSphere64x8", [] { return testmesh::poleSphere(8, 64, 70.0f, 1.5f, 42); }, 2, 20, 60000},
        CrossCase{"NeedleSoup", [] { return testmesh::needleSoup(3000, 1.0f, 0.8f, 1e-4f, 43); }, 3, 20, 15000},
        CrossCase{"NearThreshold", [] { return testmesh::tinyFaces(3000, 1.0f, 6e-5f, 44); }, 3, 20, 15000}),
    [](const auto& info) { return info.param.name; });

// The leaves read their corners either through the scene buffers or through the
// leaf-ordered copy, four or eight faces at a time (eight only where the processor
// has AVX2). Every combination must give the same face, the same record bits and the
// same shadow sum bits, ray for ray, including slivers, ties and flat directions.
TEST(LeafKernels, CornerSourcesAndPacketWidthsAgreeBitForBit) {
    struct Case {
        const char* name;
        TraceMesh (*make)();
        uint32_t leaf, depth;
    };
    const Case cases[] = {
        {"Soup", [] { return testmesh::soup(2000, 1.0f, 0.25f, 41); }, 5, 20},
        {"IdenticalFaces", [] { return testmesh::identicalFaces(50, 42); }, 3, 20},
        {"RenderScene", [] { return testmesh::renderScene(20000, 43); }, 3, 12},
        {"BigLeaves", [] { return testmesh::sphereWithFaces(6000, 1.0f, 44, 0.2f); }, 40, 6},
    };
    if (!bihEightLanesAvailable()) std::cout << "no AVX2 here: the eight-lane views run four lanes\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s(c.make(), c.leaf, c.depth, std::numeric_limits<uint32_t>::max());
        ASSERT_FALSE(s.tree.leafGeometry.empty());
        std::vector<BihView> views;
        for (const bool copy : {false, true}) {
            for (const uint32_t lanes : {4u, 8u}) {
                BihView v = s.view;
                if (!copy) attachLeafGeometry(v, nullptr);
                v.packetLanes = lanes;
                views.push_back(v);
            }
        }
        testmesh::Rng rng(77);
        const uint32_t rays = std::max<uint32_t>(500, static_cast<uint32_t>(20000 * testScale()));
        for (uint32_t n = 0; n < rays; ++n) {
            const Ray ray = randomRay(rng, s, n);
            const uint32_t ignore = rng.below(s.mesh.faceCount());
            uint32_t face0 = 0;
            HitRecord hit0{0, 0, 0, FAR};
            const uint32_t found0 = findClosestHit(views[0], ray, face0, hit0);
            const float sum0 = shadowOpacity(views[0], ray, ignore);
            for (size_t k = 1; k < views.size(); ++k) {
                uint32_t face = 0;
                HitRecord hit{0, 0, 0, FAR};
                ASSERT_EQ(findClosestHit(views[k], ray, face, hit), found0) << "ray " << n << " view " << k;
                ASSERT_EQ(face, face0) << "ray " << n << " view " << k;
                ASSERT_TRUE(sameBits(hit, hit0)) << "ray " << n << " view " << k;
                const float sum = shadowOpacity(views[k], ray, ignore);
                ASSERT_EQ(std::memcmp(&sum, &sum0, sizeof sum), 0) << "ray " << n << " view " << k;
            }
        }
    }
}

// The view of a built tree carries its leaf geometry, which fits the per-face budget.
TEST(LeafKernels, TreeViewCarriesTheLeafGeometry) {
    TraceMesh m = testmesh::sphere(20, 20, 1.0f, 45);
    const BihTree tree = buildBih(testmesh::inputOf(m, 8, 20));
    const BihView view = makeBihView(tree, m.vertices.data(), m.faces.data());
    ASSERT_NE(view.cornerPositions, nullptr) << "a sphere fits the budget";
    EXPECT_EQ(view.cornerPositions, tree.leafGeometry.positions.data());
    EXPECT_LE(tree.bytes(), size_t{BIH_BYTES_PER_FACE_BUDGET} * m.faceCount());
}

}  // namespace
