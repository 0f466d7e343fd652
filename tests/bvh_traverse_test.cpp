// BVH traversal: hand-built cases (misses, the initial t, equal distances, the shadow
// sum and its stop at 1, the ignored face, flat directions), the counting descent
// against the plain one, box widths and corner sources against each other, and a
// cross-check of findClosestHit and shadowOpacity against testing every face of the
// reordered buffer over a million random and structured rays on generated meshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "accel/bvh_build.h"
#include "accel/bvh_traverse.h"
#include "accel/bih_traverse.h"
#include "tests/support/brute_force.h"
#include "tests/support/bvh_input.h"
#include "tests/support/test_meshes.h"
#include "tests/support/test_rays.h"

using namespace meshtrace;

namespace {

using testmesh::BruteClosest;
using testmesh::BruteShadow;
using testmesh::makeRay;
using testmesh::sameBits;
using testmesh::TraceMesh;

constexpr float FAR = 9999999.0f;  // the tracer's initial t

// Ray counts of the cross-checks scale with MESHTRACE_TEST_SCALE (0.05 under sanitizers).
double testScale() {
    const char* s = std::getenv("MESHTRACE_TEST_SCALE");
    if (s == nullptr) return 1.0;
    const double v = std::atof(s);
    return v > 0 ? v : 1.0;
}

// A mesh with its tree; the mesh's faces are in the order the build left them.
struct Scene {
    TraceMesh mesh;
    BvhTree tree;
    BvhView view;
    testmesh::FaceCorners corners;  // per face, for the brute force
    Vec3 lo = makeVec3(1e30f, 1e30f, 1e30f), hi = makeVec3(-1e30f, -1e30f, -1e30f);

    Scene(TraceMesh m, uint32_t leaf, uint32_t bytesPerFaceBudget = std::numeric_limits<uint32_t>::max())
        : mesh(std::move(m)) {
        BvhBuildInput in = testmesh::bvhInputOf(mesh, leaf);
        in.bytesPerFaceBudget = bytesPerFaceBudget;
        tree = buildBvh(in);
        view = makeBvhView(tree, mesh.vertices.data(), mesh.faces.data());
        corners = testmesh::faceCornersOf(mesh);
        for (const std::array<Vec3, 3>& face : corners) {
            for (const Vec3& p : face) {
                lo = makeVec3(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
                hi = makeVec3(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
            }
        }
    }
};

// The reference: every face in buffer order (tests/support/brute_force.h).
BruteClosest bruteClosest(const Scene& s, const Ray& ray) { return testmesh::bruteClosest(s.corners, ray); }
BruteShadow bruteShadow(const Scene& s, const Ray& ray, uint32_t ignore) {
    return testmesh::bruteShadow(s.corners, s.mesh, ray, ignore);
}

// ---------------------------------------------------------------- hand-built cases

// One triangle facing +z, large enough to cover |x|, |y| < 1 at z.
void addWall(TraceMesh& m, float z, float transparency, float x = 0.0f) {
    const uint32_t base = m.vertexCount();
    m.vertices.push_back(testmesh::makeVertex(x - 2, -2, z));
    m.vertices.push_back(testmesh::makeVertex(x + 4, -2, z));
    m.vertices.push_back(testmesh::makeVertex(x - 2, 4, z));
    testmesh::addFace(m, base, base + 1, base + 2, Material{0, transparency, 1, 1});
}

TEST(BvhClosestHit, MissesAndEmptyTreesLeaveEverythingAlone) {
    Scene sphere(testmesh::sphere(8, 12, 1.0f, 1), 4);
    Scene empty(TraceMesh{}, 4);
    EXPECT_EQ(empty.view.nodes, nullptr);
    for (const Scene* s : {&sphere, &empty}) {
        const Ray ray = makeRay(makeVec3(5, 5, 5), makeVec3(1, 0.5f, 0.25f));
        uint32_t face = 77;
        HitRecord hit{1, 2, 3, FAR};
        EXPECT_EQ(findClosestHit(s->view, ray, face, hit), 0u);
        EXPECT_EQ(face, 77u);
        EXPECT_TRUE(sameBits(hit, HitRecord{1, 2, 3, FAR}));
        EXPECT_EQ(shadowOpacity(s->view, ray, 0), 0.0f);
    }
}

TEST(BvhClosestHit, RaysThatAreNotFiniteMeetNothingLikeEveryFace) {
    Scene s(testmesh::sphere(8, 12, 1.0f, 2), 4);
    const float bad[] = {NAN, INFINITY, -INFINITY};
    // One component at a time, and all three (axis 3): a NaN on every axis would reach
    // every box of every node.
    for (int axis = 0; axis < 4; ++axis) {
        for (const float v : bad) {
            for (const bool inOrigin : {false, true}) {
                Vec3 o = makeVec3(0.1f, 0.2f, 3.0f), d = makeVec3(0.01f, -0.02f, -1.0f);
                for (int a = 0; a < 3; ++a) {
                    if (axis == 3 || a == axis) axisRef(inOrigin ? o : d, static_cast<unsigned>(a)) = v;
                }
                const Ray ray = makeRay(o, d);
                uint32_t face = 7;
                HitRecord hit{0, 0, 0, FAR};
                EXPECT_EQ(findClosestHit(s.view, ray, face, hit), 0u) << axis << " " << v << " " << inOrigin;
                EXPECT_FALSE(bruteClosest(s, ray).found);
                EXPECT_EQ(shadowOpacity(s.view, ray, 0), 0.0f);
                EXPECT_EQ(bruteShadow(s, ray, 0).stopped, 0.0f);
            }
        }
    }
}

TEST(BvhClosestHit, InitialTBoundsTheSearchStrictly) {
    // Walls at z = -1, -2, -3 (30 copies each, side by side in x, so the tree has
    // several levels); the ray from z = 0 along -z meets the nearest at t = 1.
    TraceMesh m;
    for (int k = 0; k < 30; ++k) {
        for (float z : {-2.0f, -1.0f, -3.0f}) addWall(m, z, 0.0f, 7.0f * static_cast<float>(k));
    }
    Scene s(m, 1);
    ASSERT_GT(s.tree.depth, 1u);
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
    }
    // Starting between the walls: the walls behind are rejected by t > 0.
    uint32_t face = 0;
    HitRecord hit{0, 0, 0, FAR};
    ASSERT_EQ(findClosestHit(s.view, makeRay(makeVec3(0.1f, 0.2f, -1.5f), makeVec3(0, 0, -1)), face, hit), 1u);
    EXPECT_EQ(hit.t, 0.5f);
}

TEST(BvhClosestHit, EqualDistancesGiveAFaceAtThatDistance) {
    // 40 copies of one face: whichever the descent meets first, the record is the bits
    // of the one face they share.
    Scene s(testmesh::identicalFaces(40, 5), 4);
    const Ray ray = makeRay(makeVec3(0, 0, 0), makeVec3(0.01f, 0.02f, -1));
    uint32_t face = 12345;
    HitRecord hit{0, 0, 0, FAR};
    ASSERT_EQ(findClosestHit(s.view, ray, face, hit), 1u);
    EXPECT_LT(face, 40u);
    EXPECT_TRUE(sameBits(hit, bruteClosest(s, ray).hit));
}

struct ShadowCase {
    std::string name;
    std::vector<float> wallZ;         // walls in buffer order
    std::vector<float> transparency;  // per wall
    uint32_t ignore;                  // wall index before the build reorders the faces; 99: none
    float expected;                   // below 1: exact; 1: at least 1
};
void PrintTo(const ShadowCase& c, std::ostream* os) { *os << c.name; }

class BvhShadowTable : public ::testing::TestWithParam<ShadowCase> {};

// The segment from z = 0 to z = -4 (t = 1): walls at z = -1, -2, -3 lie at t = 0.25,
// 0.5, 0.75. The walls are repeated far off to the side, so the tree is not one leaf.
TEST_P(BvhShadowTable, SumsOpacityAndStopsAtOne) {
    const ShadowCase& c = GetParam();
    TraceMesh m;
    for (size_t n = 0; n < c.wallZ.size(); ++n) {
        addWall(m, c.wallZ[n], c.transparency[n]);
        m.faces.back().material.shininess = static_cast<float>(n);
    }
    for (int k = 1; k < 20; ++k) addWall(m, -2.0f, 0.0f, 10.0f * static_cast<float>(k));
    for (const uint32_t leaf : {1u, 8u}) {
        Scene s(m, leaf);
        uint32_t ignore = 99;
        for (uint32_t f = 0; f < s.mesh.faceCount(); ++f) {
            if (s.mesh.faces[f].material.shininess == static_cast<float>(c.ignore)) ignore = f;
        }
        const float sum = shadowOpacity(s.view, makeRay(makeVec3(0.1f, 0.2f, 0), makeVec3(0, 0, -4)), ignore);
        if (c.expected < 1.0f) {
            EXPECT_EQ(sum, c.expected) << "leaf " << leaf;
        } else {
            EXPECT_GE(sum, 1.0f) << "leaf " << leaf;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Blockers, BvhShadowTable,
    ::testing::Values(ShadowCase{"Nothing", {}, {}, 99, 0.0f},
                      ShadowCase{"OpaqueBlocksFully", {-2}, {0}, 99, 1.0f},
                      ShadowCase{"ClearAddsNothing", {-2}, {1}, 99, 0.0f},
                      ShadowCase{"TwoHalvesMakeOne", {-1, -2}, {0.5f, 0.5f}, 99, 1.0f},
                      ShadowCase{"QuartersAddUp", {-1, -2, -3}, {0.75f, 0.5f, 0.875f}, 99, 0.875f},
                      ShadowCase{"IgnoredFaceNeverBlocks", {-1, -2}, {0, 0.5f}, 0, 0.5f},
                      ShadowCase{"AtTheEndDoesNotBlock", {-4}, {0}, 99, 0.0f},
                      ShadowCase{"BeyondTheEndDoesNotBlock", {-5}, {0}, 99, 0.0f},
                      ShadowCase{"AtTheStartDoesNotBlock", {0}, {0}, 99, 0.0f},
                      ShadowCase{"BehindTheStartDoesNotBlock", {1}, {0}, 99, 0.0f}),
    [](const auto& info) { return info.param.name; });

TEST(BvhShadow, OpaqueBlockerEndsTheSearchAtOnce) {
    // A row of 64 opaque walls along the segment: the sum is exactly 1 (the first
    // blocker), and the counting descent tests fewer faces than lie on the segment.
    TraceMesh m;
    for (int k = 0; k < 64; ++k) addWall(m, -0.1f - 0.05f * static_cast<float>(k), 0.0f);
    Scene s(m, 1);
    BvhTraversalStats stats;
    const float sum = shadowOpacityWithStats(s.view, makeRay(makeVec3(0.1f, 0.2f, 0), makeVec3(0, 0, -4)), 999, stats);
    EXPECT_EQ(sum, 1.0f);
    EXPECT_LT(stats.faceTests, 64u);
}

TEST(BvhFlatDirections, ZeroComponentsOfEitherSignFindTheWallUnderneath) {
    // Strips of wall left and right of x = 0 in z = -3; rays straight down -z with an
    // x component of +-0 or a tiny value, some starting exactly on a box plane.
    TraceMesh m;
    for (int n = 0; n < 16; ++n) {
        const float x0 = -1.0f + 0.125f * static_cast<float>(n);
        const uint32_t base = m.vertexCount();
        m.vertices.push_back(testmesh::makeVertex(x0, -1, -3));
        m.vertices.push_back(testmesh::makeVertex(x0 + 0.125f, -1, -3));
        m.vertices.push_back(testmesh::makeVertex(x0, 1, -3));
        m.vertices.push_back(testmesh::makeVertex(x0 + 0.125f, 1, -3));
        testmesh::addFace(m, base, base + 1, base + 2, testmesh::opaqueMaterial());
        testmesh::addFace(m, base + 1, base + 3, base + 2, testmesh::opaqueMaterial());
    }
    Scene s(m, 1);
    int hits = 0;
    for (float dx : {0.0f, -0.0f, 1e-11f, -1e-11f}) {
        for (float x = -1.0f; x <= 1.0f; x += 0.0625f) {
            for (float y : {-1.0f, 0.05f, 1.0f}) {
                const Ray ray = makeRay(makeVec3(x, y, 5), makeVec3(dx, 0.0f, -1));
                uint32_t face = 0;
                HitRecord hit{0, 0, 0, FAR};
                const uint32_t found = findClosestHit(s.view, ray, face, hit);
                const BruteClosest brute = bruteClosest(s, ray);
                ASSERT_EQ(found != 0, brute.found) << "x " << x << " y " << y << " dx " << dx;
                if (found) {
                    EXPECT_EQ(hit.t, brute.hit.t);
                    ++hits;
                }
                const Ray shadow = makeRay(makeVec3(x, y, 5), makeVec3(dx, 0.0f, -9));
                EXPECT_EQ(shadowOpacity(s.view, shadow, 999) >= 1.0f, bruteShadow(s, shadow, 999).stopped >= 1.0f)
                    << "x " << x << " y " << y << " dx " << dx;
            }
        }
    }
    EXPECT_GT(hits, 0);
}

TEST(BvhStack, TreeDeeperThanTheLimitStaysInBounds) {
    // A hand-made chain of 2 * BVH_MAX_DEPTH inner nodes whose eight slots all cover
    // the whole scene: slot 0 the next node, the others one-face leaves. A ray meets
    // every slot, so each level would defer seven entries; past the limit the
    // descent must keep to the stack (AddressSanitizer checks it) and end.
    TraceMesh m;
    addWall(m, -1.0f, 0.875f);
    std::vector<BvhNode> nodes(2 * BVH_MAX_DEPTH);
    for (uint32_t n = 0; n < nodes.size(); ++n) {
        for (uint32_t k = 0; k < BVH_WIDTH; ++k) {
            for (uint32_t a = 0; a < 3; ++a) {
                nodes[n].bounds[BVH_LO_X + a][k] = -10.0f;
                nodes[n].bounds[BVH_HI_X + a][k] = 10.0f;
            }
            const bool inner = k == 0 && n + 1 < nodes.size();
            nodes[n].child[k] = inner ? n + 1 : 0;
            nodes[n].faceCount[k] = inner ? 0 : 1;
        }
    }
    BvhView view;
    view.nodes = nodes.data();
    view.vertices = m.vertices.data();
    view.faces = m.faces.data();
    const Ray ray = makeRay(makeVec3(0.1f, 0.2f, 5), makeVec3(0.0f, 0.0f, -1));
    uint32_t face = 0;
    HitRecord hit{0, 0, 0, FAR};
    BvhTraversalStats stats;
    EXPECT_EQ(findClosestHitWithStats(view, ray, face, hit, stats), 1u);
    EXPECT_EQ(hit.t, 6.0f);
    EXPECT_GE(stats.innerNodes, BVH_MAX_DEPTH);
    EXPECT_EQ(shadowOpacity(view, makeRay(makeVec3(0.1f, 0.2f, 5), makeVec3(0.0f, 0.0f, -10)), 99), 0.125f * 8);
    // The first-blocker descent keeps its own stack: through the whole chain when the
    // range ends short of the wall (t = 6), stopping at it otherwise.
    EXPECT_FALSE(occluded(view, ray, 0.0f, 5.5f, NO_FACE));
    EXPECT_TRUE(occluded(view, ray, 0.0f, 6.5f, NO_FACE));
    BvhTraversalStats anyStats;
    EXPECT_FALSE(occludedWithStats(view, ray, 0.0f, 5.5f, NO_FACE, anyStats));
    EXPECT_GE(anyStats.innerNodes, BVH_MAX_DEPTH);
}

// ---------------------------------------------------------------- cross-check

struct CrossCase {
    std::string name;
    TraceMesh (*make)();
    uint32_t leaf;
    uint32_t rays;  // closest-hit rays at scale 1; as many shadow rays again
};
void PrintTo(const CrossCase& c, std::ostream* os) { *os << c.name; }

// Ray sets: random lines through the scene's box (some with zero components of
// either sign), lines aimed at vertices, edge midpoints and points on faces (ties on
// shared edges), axis-parallel lines, and the renderer's primary rays from the eye.
Ray randomRay(testmesh::Rng& rng, const Scene& s, uint32_t n) {
    const Vec3 c = makeVec3((s.lo.x + s.hi.x) * 0.5f, (s.lo.y + s.hi.y) * 0.5f, (s.lo.z + s.hi.z) * 0.5f);
    const Vec3 e = makeVec3((s.hi.x - s.lo.x) * 0.75f + 1e-3f, (s.hi.y - s.lo.y) * 0.75f + 1e-3f,
                            (s.hi.z - s.lo.z) * 0.75f + 1e-3f);
    auto pointNear = [&] {
        return makeVec3(c.x + rng.uniform(-1, 1) * e.x, c.y + rng.uniform(-1, 1) * e.y, c.z + rng.uniform(-1, 1) * e.z);
    };
    const uint32_t kind = n % 8;
    Vec3 o = pointNear();
    Vec3 d;
    const auto& f = s.corners[rng.below(static_cast<uint32_t>(s.corners.size()))];
    if (kind <= 1) {
        d = makeVec3(rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1));
        if (rng.below(10) == 0) axisRef(d, rng.below(3)) = rng.below(2) ? 0.0f : -0.0f;
    } else if (kind == 2) {  // at a vertex
        d = f[rng.below(3)] - o;
    } else if (kind == 3) {  // at an edge midpoint
        const uint32_t k = rng.below(3);
        d = (f[k] + f[(k + 1) % 3]) * 0.5f - o;
    } else if (kind == 4) {  // at a point on a face
        float u = rng.uniform(), v = rng.uniform();
        if (u + v > 1) {
            u = 1 - u;
            v = 1 - v;
        }
        d = f[0] + (f[1] - f[0]) * u + (f[2] - f[0]) * v - o;
    } else if (kind == 5) {  // axis-parallel
        d = makeVec3(0, 0, 0);
        axisRef(d, rng.below(3)) = rng.below(2) ? 1.0f : -1.0f;
    } else {  // the renderer's primary rays: eye at the origin, view window on z = -1
        const uint32_t width = 101;
        const uint32_t px = rng.below(width), py = rng.below(width);
        o = makeVec3(0, 0, 0);
        d = makeVec3(-0.5f + (static_cast<float>(px) + 0.5f) / width, -0.5f + (static_cast<float>(py) + 0.5f) / width,
                     -1.0f);
    }
    return makeRay(o, d);
}

TEST(BvhOverlap, NestedFacesGiveWhatEveryFaceGives) {
    // Nested faces around one point, each smaller than the one before and moved a
    // little along x: every box overlaps every larger one, so the descent reaches many
    // children at once and the entry order decides what is dropped.
    TraceMesh m;
    float size = 1.0f;
    for (int k = 0; k < 240; ++k) {
        const uint32_t base = m.vertexCount();
        const float x = 1e-3f * static_cast<float>(k);
        m.vertices.push_back(testmesh::makeVertex(x - size, -size, -1));
        m.vertices.push_back(testmesh::makeVertex(x + size, -size, -1));
        m.vertices.push_back(testmesh::makeVertex(x, size, -1));
        testmesh::addFace(m, base, base + 1, base + 2, testmesh::opaqueMaterial());
        size *= k < 30 ? 0.6f : 0.97f;
    }
    Scene s(m, 1);
    EXPECT_LE(s.tree.depth, BVH_MAX_DEPTH);
    testmesh::Rng rng(91);
    for (uint32_t n = 0; n < 4000; ++n) {
        // Rays down -z onto the row of faces, and random ones.
        const Ray ray = n % 2 == 0 ? makeRay(makeVec3(rng.uniform(-0.05f, 0.3f), rng.uniform(-0.01f, 0.01f), 1),
                                             makeVec3(rng.uniform(-0.01f, 0.01f), 0, -1))
                                   : randomRay(rng, s, n);
        uint32_t face = 0;
        HitRecord hit{0, 0, 0, FAR};
        const uint32_t found = findClosestHit(s.view, ray, face, hit);
        const BruteClosest b = bruteClosest(s, ray);
        ASSERT_EQ(found != 0, b.found) << "ray " << n;
        if (found) {
            ASSERT_EQ(hit.t, b.hit.t) << "ray " << n;
        }
        const Ray shadow = makeRay(ray.origin, ray.direction * 3.0f);
        ASSERT_EQ(shadowOpacity(s.view, shadow, 999) >= 1.0f, bruteShadow(s, shadow, 999).stopped >= 1.0f) << n;
    }
}

// Needles: triangles of random direction with one edge hundreds of thousands of times shorter
// than the other two (a millionth of the scene or less), scattered through a cube.
TraceMesh needleSoup(uint32_t count, uint64_t seed) {
    testmesh::Rng rng(seed);
    TraceMesh m;
    for (uint32_t n = 0; n < count; ++n) {
        const Vec3 p = makeVec3(rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1));
        const Vec3 along = makeVec3(rng.uniform(-0.3f, 0.3f), rng.uniform(-0.3f, 0.3f), rng.uniform(-0.3f, 0.3f));
        const float w = 1e-6f * rng.uniform(0.01f, 1.0f);
        const Vec3 across = makeVec3(rng.uniform(-w, w), rng.uniform(-w, w), rng.uniform(-w, w));
        const uint32_t base = m.vertexCount();
        m.vertices.push_back(testmesh::makeVertex(p.x, p.y, p.z));
        m.vertices.push_back(testmesh::makeVertex(p.x + along.x, p.y + along.y, p.z + along.z));
        m.vertices.push_back(
            testmesh::makeVertex(p.x + along.x + across.x, p.y + along.y + across.y, p.z + along.z + across.z));
        testmesh::addFace(m, base, base + 1, base + 2, testmesh::dyadicMaterial(rng));
    }
    return m;
}

class BvhCrossCheck : public ::testing::TestWithParam<CrossCase> {};

TEST_P(BvhCrossCheck, SameResultsAsEveryFace) {
    const CrossCase& c = GetParam();
    Scene s(c.make(), c.leaf);
    const uint32_t rays = std::max<uint32_t>(256, static_cast<uint32_t>(c.rays * testScale()));
    testmesh::Rng rng(0xb5eed + c.rays);
    const Vec3 light = makeVec3(3, 3, 3);

    uint64_t hits = 0, ties = 0, closestMismatch = 0;
    uint64_t shadowExact = 0, shadowBlocked = 0, shadowMismatch = 0;
    for (uint32_t n = 0; n < rays; ++n) {
        const Ray ray = randomRay(rng, s, n);
        uint32_t face = 0;
        HitRecord hit{0, 0, 0, FAR};
        const bool found = findClosestHit(s.view, ray, face, hit) != 0;
        const BruteClosest b = bruteClosest(s, ray);
        if (found && b.found && (face != b.face || !sameBits(hit, b.hit))) {
            if (testmesh::equalDistanceTie(s.corners, ray, face, hit, b)) {
                ++ties;  // equal distances: the face the descent met first may come later in the buffer
            } else {
                ++closestMismatch;
                ADD_FAILURE() << "ray " << n << ": BVH face " << face << " t " << hit.t << ", every face " << b.face
                              << " t " << b.hit.t;
            }
        } else if (found != b.found) {
            ++closestMismatch;
            ADD_FAILURE() << "ray " << n << ": BVH found " << found << ", every face " << b.found;
        }
        hits += found ? 1 : 0;

        // Shadow ray: from the light to just before the hit, as the tracer casts it, or a
        // random segment ignoring a random face when nothing was hit.
        Ray shadow;
        uint32_t ignore;
        if (found) {
            const Vec3 p = ray.origin + ray.direction * (hit.t - 0.00001f);
            shadow = makeRay(light, p - light);
            ignore = face;
        } else {
            shadow = randomRay(rng, s, n);
            ignore = rng.below(s.mesh.faceCount());
        }
        const float sum = shadowOpacity(s.view, shadow, ignore);
        const BruteShadow bs = bruteShadow(s, shadow, ignore);
        if (testmesh::shadowAgrees(sum, bs, shadowExact, shadowBlocked)) continue;
        ++shadowMismatch;
        ADD_FAILURE() << "shadow " << n << ": BVH " << sum << ", every face " << bs.stopped << " (full " << bs.full
                      << ")";
        if (closestMismatch + shadowMismatch > 10) break;
    }
    std::cout << c.name << ": " << rays << " closest-hit rays (" << hits << " hits, " << ties
              << " equal-distance ties, " << closestMismatch << " mismatches); " << rays << " shadow rays ("
              << shadowExact << " compared exactly, " << shadowBlocked << " blocked, " << shadowMismatch
              << " mismatches)\n";
    EXPECT_EQ(closestMismatch, 0u);
    EXPECT_EQ(shadowMismatch, 0u);
}

// Well-shaped meshes, and the adversarial ones at the end: a latitude-longitude sphere
// with extreme pole faces and a needle soup.
INSTANTIATE_TEST_SUITE_P(
    Generated, BvhCrossCheck,
    ::testing::Values(
        CrossCase{"Floor", [] { return testmesh::floorPlane(7, 2.0f, -1.2f, 31); }, 4, 300000},
        CrossCase{"IdenticalFaces", [] { return testmesh::identicalFaces(64, 32); }, 4, 30000},
        CrossCase{"SmallSphereSingleFaceLeaves", [] { return testmesh::sphere(5, 8, 1.0f, 33); }, 1, 300000},
        CrossCase{"Sphere", [] { return testmesh::sphere(10, 10, 1.0f, 34); }, 4, 300000},
        CrossCase{"Torus", [] { return testmesh::torus(36, 16, 1.0f, 0.35f, 35); }, 8, 25000},
        CrossCase{"Soup", [] { return testmesh::soup(3000, 1.0f, 0.25f, 36); }, 2, 10000},
        CrossCase{"BumpySphere5k", [] { return testmesh::sphereWithFaces(5000, 1.0f, 39, 0.3f); }, 4, 5000},
        CrossCase{"RenderScene20k", [] { return testmesh::renderScene(20000, 37); }, 4, 2000},
        CrossCase{"BumpySphere100k", [] { return testmesh::sphereWithFaces(100000, 1.0f, 38, 0.1f); }, 4, 500},
        CrossCase{"LatLongSpherePoles", [] { return testmesh::sphere(22, 880, 1.0f, 61); }, 4, 3000},
        CrossCase{"NeedleSoup", [] { return needleSoup(3000, 62); }, 4, 10000}),
    [](const auto& info) { return info.param.name; });

// Box lanes and leaf packets of four or eight (eight only where the processor has
// AVX2), corners through the scene buffers or the leaf-ordered copy, counting or not:
// every combination gives the same face, record bits and shadow sum bits, ray for ray.
TEST(BvhKernels, WidthsCornerSourcesAndCountersAgreeBitForBit) {
    struct Case {
        const char* name;
        TraceMesh (*make)();
        uint32_t leaf;
    };
    const Case cases[] = {
        {"Soup", [] { return testmesh::soup(2000, 1.0f, 0.25f, 41); }, 5},
        {"IdenticalFaces", [] { return testmesh::identicalFaces(50, 42); }, 8},
        {"RenderScene", [] { return testmesh::renderScene(20000, 43); }, 4},
    };
    if (!bihEightLanesAvailable()) std::cout << "no AVX2 here: the eight-lane views run four lanes\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s(c.make(), c.leaf);
        ASSERT_FALSE(s.tree.leafGeometry.empty());
        std::vector<BvhView> views;
        for (const bool copy : {true, false}) {
            for (const uint32_t lanes : {8u, 4u}) {
                BvhView v = s.view;
                if (!copy) {
                    v.cornerPositions = nullptr;
                    v.corners[0] = v.corners[1] = v.corners[2] = nullptr;
                }
                v.packetLanes = lanes;
                views.push_back(v);
            }
        }
        testmesh::Rng rng(77);
        const uint32_t rays = std::max<uint32_t>(500, static_cast<uint32_t>(20000 * testScale()));
        uint64_t innerNodes = 0, faceTests = 0;
        for (uint32_t n = 0; n < rays; ++n) {
            const Ray ray = randomRay(rng, s, n);
            const uint32_t ignore = rng.below(s.mesh.faceCount());
            uint32_t face0 = 0;
            HitRecord hit0{0, 0, 0, FAR};
            const uint32_t found0 = findClosestHit(views[0], ray, face0, hit0);
            const float sum0 = shadowOpacity(views[0], ray, ignore);
            for (size_t k = 0; k < views.size(); ++k) {
                uint32_t face = 0;
                HitRecord hit{0, 0, 0, FAR};
                BvhTraversalStats stats;
                ASSERT_EQ(findClosestHitWithStats(views[k], ray, face, hit, stats), found0) << "ray " << n;
                ASSERT_EQ(face, face0) << "ray " << n << " view " << k;
                ASSERT_TRUE(sameBits(hit, hit0)) << "ray " << n << " view " << k;
                ASSERT_GE(stats.innerNodes, 1u);
                ASSERT_GE(stats.faceTests, stats.leaves);
                innerNodes += stats.innerNodes;
                faceTests += stats.faceTests;
                float sum = shadowOpacityWithStats(views[k], ray, ignore, stats);
                ASSERT_EQ(std::memcmp(&sum, &sum0, sizeof sum), 0) << "ray " << n << " view " << k;
                sum = shadowOpacity(views[k], ray, ignore);
                ASSERT_EQ(std::memcmp(&sum, &sum0, sizeof sum), 0) << "ray " << n << " view " << k;
            }
        }
        std::cout << c.name << ": " << static_cast<double>(innerNodes) / (rays * views.size())
                  << " inner nodes and " << static_cast<double>(faceTests) / (rays * views.size())
                  << " face tests per closest-hit ray\n";
    }
}

}  // namespace
