// The queries on an open range of distances, through the BIH and the BVH:
// findClosestHit on tnear < t < hit.t and the first-blocker query occluded. Hand-built
// walls for the strict ends of the range, the ignored face, transparency playing no
// part and the early stop; then both against testing every face on seeded rays:
// random lines, rays leaving points on faces in cosine-distributed directions over
// short and long segments, segments between faces, and ranges that begin or end
// exactly at the nearest face's distance, on well-shaped and thin-face meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "accel/bih_build.h"
#include "accel/bih_traverse.h"
#include "accel/bvh_build.h"
#include "accel/bvh_traverse.h"
#include "tests/support/bih_input.h"
#include "tests/support/brute_force.h"
#include "tests/support/bvh_input.h"
#include "tests/support/test_meshes.h"
#include "tests/support/test_rays.h"

using namespace meshtrace;

namespace {

using testmesh::BruteClosest;
using testmesh::makeRay;
using testmesh::sameBits;
using testmesh::TraceMesh;

constexpr float FAR = 9999999.0f;  // the tracer's initial t

// Ray counts scale with MESHTRACE_TEST_SCALE (0.05 under sanitizers).
uint32_t scaledRays(uint32_t n) {
    const char* s = std::getenv("MESHTRACE_TEST_SCALE");
    const double v = s != nullptr && std::atof(s) > 0 ? std::atof(s) : 1.0;
    return std::max<uint32_t>(200, static_cast<uint32_t>(n * v));
}

// Each hierarchy over its own copy of the mesh: each build reorders the faces its own
// way, and the brute force reads the copy in that order.
struct BihScene {
    static constexpr const char* NAME = "BIH";
    using Stats = BihDescentStats;
    TraceMesh mesh;
    BihTree tree;
    BihView view;
    testmesh::FaceCorners corners;
    BihScene(TraceMesh m, uint32_t leaf) : mesh(std::move(m)) {
        tree = buildBih(testmesh::inputOf(mesh, leaf, 20));
        view = makeBihView(tree, mesh.vertices.data(), mesh.faces.data());
        corners = testmesh::faceCornersOf(mesh);
    }
};
struct BvhScene {
    static constexpr const char* NAME = "BVH";
    using Stats = BvhTraversalStats;
    TraceMesh mesh;
    BvhTree tree;
    BvhView view;
    testmesh::FaceCorners corners;
    BvhScene(TraceMesh m, uint32_t leaf) : mesh(std::move(m)) {
        tree = buildBvh(testmesh::bvhInputOf(mesh, leaf));
        view = makeBvhView(tree, mesh.vertices.data(), mesh.faces.data());
        corners = testmesh::faceCornersOf(mesh);
    }
};

// The view with four-lane packets (bit 0 of `n`) and without the leaf-ordered corners
// (bit 1): every variant must give the same answers.
template <class View>
View variantOf(const View& v, uint32_t n) {
    View w = v;
    if (n & 1) w.packetLanes = 4;
    if (n & 2) {
        w.cornerPositions = nullptr;
        w.corners[0] = w.corners[1] = w.corners[2] = nullptr;
    }
    return w;
}

// ---------------------------------------------------------------- hand-built walls

// One triangle facing +z, covering |x|, |y| < 1 around (x, 0) at z.
void addWall(TraceMesh& m, float z, float transparency, float x = 0.0f) {
    const uint32_t base = m.vertexCount();
    m.vertices.push_back(testmesh::makeVertex(x - 2, -2, z));
    m.vertices.push_back(testmesh::makeVertex(x + 4, -2, z));
    m.vertices.push_back(testmesh::makeVertex(x - 2, 4, z));
    testmesh::addFace(m, base, base + 1, base + 2, Material{0, transparency, 1, 1});
}

// Walls at z = -1, -2 (transparency 1: clear, still a blocker of the first-blocker
// query) and -3, crossed at t = 1, 2, 3 by the ray from z = 0 along -z; tagged by
// their shininess 1, 2, 3 so that a case can name one whatever the build's order.
// Copies far off to the side give the trees several levels.
TraceMesh wallScene() {
    TraceMesh m;
    const float transparency[] = {0.0f, 1.0f, 0.5f};
    for (int w = 0; w < 3; ++w) {
        addWall(m, -1.0f - static_cast<float>(w), transparency[w]);
        m.faces.back().material.shininess = static_cast<float>(w + 1);
    }
    for (int k = 1; k < 40; ++k) {
        addWall(m, -1.0f - static_cast<float>(k % 3), 0.0f, 10.0f * static_cast<float>(k));
        m.faces.back().material.shininess = 0.0f;
    }
    return m;
}

struct RangeCase {
    std::string name;
    float tnear, tfar;
    int ignoreWall;  // 1, 2, 3, or 0 for none
    float closestT;  // 0: nothing found
    bool blocked;
};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

const float ONE_DOWN = std::nextafter(1.0f, 0.0f), ONE_UP = std::nextafter(1.0f, 2.0f);

const RangeCase RANGE_CASES[] = {
    {"WholeRay", 0.0f, FAR, 0, 1.0f, true},
    {"StartingAtAWallExcludesIt", 1.0f, FAR, 0, 2.0f, true},
    {"StartingJustBeforeAWallIncludesIt", ONE_DOWN, FAR, 0, 1.0f, true},
    {"StartingPastEveryWall", 3.0f, FAR, 0, 0.0f, false},
    {"EndingAtAWallExcludesIt", 0.0f, 1.0f, 0, 0.0f, false},
    {"EndingJustPastAWallIncludesIt", 0.0f, ONE_UP, 0, 1.0f, true},
    {"BetweenTwoWallsBothEndsOpen", 1.0f, 2.0f, 0, 0.0f, false},
    {"AClearWallStillBlocks", 1.5f, 2.5f, 0, 2.0f, true},
    {"EmptyRange", 2.0f, 2.0f, 0, 0.0f, false},
    {"ReversedRange", 2.5f, 1.5f, 0, 0.0f, false},
    {"TheIgnoredFaceNeverBlocks", 0.5f, 1.5f, 1, 1.0f, false},
    {"TheIgnoredFaceLeavesTheOthers", 0.5f, 2.5f, 1, 1.0f, true},
    {"IgnoringAFaceOffTheRange", 0.5f, 1.5f, 3, 1.0f, true},
};

template <class Scene>
void checkWalls(const RangeCase& c) {
    for (const uint32_t leaf : {1u, 8u}) {
        Scene s(wallScene(), leaf);
        uint32_t ignore = NO_FACE;
        for (uint32_t f = 0; f < s.mesh.faceCount(); ++f) {
            if (c.ignoreWall != 0 && s.mesh.faces[f].material.shininess == static_cast<float>(c.ignoreWall)) ignore = f;
        }
        const Ray ray = makeRay(makeVec3(0.1f, 0.2f, 0), makeVec3(0, 0, -1));
        for (uint32_t v = 0; v < 4; ++v) {
            SCOPED_TRACE(std::string(Scene::NAME) + " leaf " + std::to_string(leaf) + " variant " + std::to_string(v));
            const auto view = variantOf(s.view, v);
            uint32_t face = 77;
            HitRecord hit{9, 9, 9, c.tfar};
            const uint32_t found = findClosestHit(view, ray, c.tnear, face, hit);
            EXPECT_EQ(found, c.closestT > 0 ? 1u : 0u);
            EXPECT_EQ(hit.t, c.closestT > 0 ? c.closestT : c.tfar);
            if (found == 0) {
                EXPECT_EQ(face, 77u);
            }
            EXPECT_EQ(occluded(view, ray, c.tnear, c.tfar, ignore), c.blocked);
            typename Scene::Stats stats;
            EXPECT_EQ(occludedWithStats(view, ray, c.tnear, c.tfar, ignore, stats), c.blocked);
            EXPECT_GE(stats.innerNodes, 1u);
        }
    }
}

class RangeWalls : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RangeWalls, BothHierarchiesKeepTheRangeOpenAtBothEnds) {
    checkWalls<BihScene>(GetParam());
    checkWalls<BvhScene>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, RangeWalls, ::testing::ValuesIn(RANGE_CASES),
                         [](const auto& info) { return info.param.name; });

template <class Scene>
void checkFirstBlockerStops() {
    // A row of 64 opaque walls along the segment: the query stops at a blocker and
    // tests fewer faces than lie on the segment; a range beyond the row tests none
    // of them that the closest-hit query would not.
    TraceMesh m;
    for (int k = 0; k < 64; ++k) addWall(m, -0.1f - 0.05f * static_cast<float>(k), 0.0f);
    Scene s(m, 1);
    const Ray ray = makeRay(makeVec3(0.1f, 0.2f, 0), makeVec3(0, 0, -1));
    typename Scene::Stats stats;
    EXPECT_TRUE(occludedWithStats(s.view, ray, 0.0f, 4.0f, NO_FACE, stats)) << Scene::NAME;
    EXPECT_GE(stats.faceTests, 1u) << Scene::NAME;
    EXPECT_LT(stats.faceTests, 64u) << Scene::NAME;
    EXPECT_FALSE(occluded(s.view, ray, 3.5f, 9.0f, NO_FACE)) << Scene::NAME;
}

TEST(RangeFirstBlocker, StopsAtABlocker) {
    checkFirstBlockerStops<BihScene>();
    checkFirstBlockerStops<BvhScene>();
}

// ---------------------------------------------------------------- against every face

struct MeshCase {
    std::string name;
    TraceMesh (*make)();
    uint32_t rays;  // at scale 1
};
void PrintTo(const MeshCase& c, std::ostream* os) { *os << c.name; }

Vec3 unit(const Vec3& v) { return v * (1.0f / length(v)); }

// A point of face f at random barycentric weights.
Vec3 pointOn(const testmesh::FaceCorners& corners, uint32_t f, testmesh::Rng& rng) {
    float u = rng.uniform(), v = rng.uniform();
    if (u + v > 1) {
        u = 1 - u;
        v = 1 - v;
    }
    const auto& c = corners[f];
    return c[0] + (c[1] - c[0]) * u + (c[2] - c[0]) * v;
}

// A cosine-distributed direction over the hemisphere of n (unit), as a diffuse bounce
// or an ambient-occlusion ray leaves a surface.
Vec3 cosineAround(const Vec3& n, testmesh::Rng& rng) {
    const Vec3 helper = std::fabs(n.x) < 0.5f ? makeVec3(1, 0, 0) : makeVec3(0, 1, 0);
    const Vec3 t = unit(cross(helper, n)), b = cross(n, t);
    const float r1 = rng.uniform(), r2 = rng.uniform();
    const float phi = 6.2831853f * r1, s = std::sqrt(r2);
    return t * (s * std::cos(phi)) + b * (s * std::sin(phi)) + n * std::sqrt(1.0f - r2);
}

// One query of the cross-check: a ray and its range, the face to ignore.
struct Query {
    Ray ray;
    float tnear, tfar;
    uint32_t ignore;
};

template <class Scene>
struct CrossCheck {
    const Scene& s;
    float diagonal;
    uint64_t queries = 0, hits = 0, ties = 0, blocked = 0, mismatches = 0;

    // The hierarchy on (tnear, tfar) against every face, through view variant v; the
    // counting forms and, for tnear = 0, the tracer's form must agree with the plain one.
    void check(const Query& q, uint32_t v, uint32_t n) {
        const auto view = variantOf(s.view, v);
        ++queries;
        uint32_t face = 0;
        HitRecord hit{0, 0, 0, q.tfar};
        const bool found = findClosestHit(view, q.ray, q.tnear, face, hit) != 0;
        const BruteClosest b = testmesh::bruteClosestInRange(s.corners, q.ray, q.tnear, q.tfar);
        if (found != b.found) {
            fail(n, "closest hit found " + std::to_string(found) + ", every face " + std::to_string(b.found), q);
        } else if (found && (face != b.face || !sameBits(hit, b.hit))) {
            if (testmesh::equalDistanceTie(s.corners, q.ray, face, hit, b, q.tnear)) {
                ++ties;
            } else {
                fail(n, "closest face " + std::to_string(face) + " t " + std::to_string(hit.t) + ", every face " +
                            std::to_string(b.face) + " t " + std::to_string(b.hit.t), q);
            }
        }
        hits += found ? 1 : 0;
        {
            uint32_t face2 = 0;
            HitRecord hit2{0, 0, 0, q.tfar};
            typename Scene::Stats stats;
            const bool found2 = findClosestHitWithStats(view, q.ray, q.tnear, face2, hit2, stats) != 0;
            if (found2 != found || face2 != face || !sameBits(hit2, hit)) fail(n, "counting closest hit differs", q);
            if (q.tnear == 0.0f) {
                uint32_t face3 = 0;
                HitRecord hit3{0, 0, 0, q.tfar};
                const bool found3 = findClosestHit(view, q.ray, face3, hit3) != 0;
                if (found3 != found || face3 != face || !sameBits(hit3, hit)) fail(n, "the tracer's form differs", q);
            }
        }
        const bool occ = occluded(view, q.ray, q.tnear, q.tfar, q.ignore);
        const bool bruteOcc = testmesh::bruteOccluded(s.corners, q.ray, q.tnear, q.tfar, q.ignore);
        if (occ != bruteOcc) fail(n, "occluded " + std::to_string(occ) + ", every face " + std::to_string(bruteOcc), q);
        typename Scene::Stats stats;
        if (occludedWithStats(view, q.ray, q.tnear, q.tfar, q.ignore, stats) != occ) {
            fail(n, "counting occluded differs", q);
        }
        blocked += occ ? 1 : 0;
    }

    void fail(uint32_t n, const std::string& what, const Query& q) {
        ++mismatches;
        ADD_FAILURE() << Scene::NAME << " ray " << n << ": " << what << " (tnear " << q.tnear << ", tfar " << q.tfar
                      << ", ignore " << q.ignore << ")";
    }

    void run(uint32_t rays, uint64_t seed) {
        testmesh::Rng rng(seed);
        Vec3 lo = makeVec3(1e30f, 1e30f, 1e30f), hi = makeVec3(-1e30f, -1e30f, -1e30f);
        for (const auto& face : s.corners) {
            for (const Vec3& p : face) {
                lo = makeVec3(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
                hi = makeVec3(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
            }
        }
        const Vec3 centre = (lo + hi) * 0.5f, extent = (hi - lo) * 0.75f + makeVec3(1e-3f, 1e-3f, 1e-3f);
        const Vec3 d = hi - lo;
        diagonal = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        const uint32_t faces = static_cast<uint32_t>(s.corners.size());
        auto pointNear = [&] {
            return makeVec3(centre.x + rng.uniform(-1, 1) * extent.x, centre.y + rng.uniform(-1, 1) * extent.y,
                            centre.z + rng.uniform(-1, 1) * extent.z);
        };
        for (uint32_t n = 0; n < rays && mismatches < 10; ++n) {
            const uint32_t v = rng.below(4);
            const uint32_t kind = n % 4;
            if (kind == 0) {
                // A random line through the scene, some with a zero component.
                Vec3 dir = makeVec3(rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1));
                if (rng.below(8) == 0) axisRef(dir, rng.below(3)) = rng.below(2) ? 0.0f : -0.0f;
                const float tnear = rng.below(2) ? 0.0f : rng.uniform(0.0f, 2.0f);
                check({makeRay(pointNear(), dir), tnear, rng.below(2) ? FAR : rng.uniform(0.5f, 3.0f), NO_FACE}, v, n);
            } else if (kind == 1) {
                // Leaving a point on a face, cosine-distributed over either side, over a
                // short (a tenth of the diagonal) or an unbounded segment, ignoring the
                // face or not, from t = 0 or from a small step.
                const uint32_t f = rng.below(faces);
                const auto& c = s.corners[f];
                Vec3 normal = cross(c[1] - c[0], c[2] - c[0]);
                const float len = length(normal);
                if (!(len > 0.0f) || !std::isfinite(len)) continue;
                normal = normal * ((rng.below(2) ? 1.0f : -1.0f) / len);
                const Vec3 dir = cosineAround(normal, rng);
                const float tnear = rng.below(2) ? 0.0f : 1e-5f;
                const float tfar = rng.below(2) ? FAR : 0.1f * diagonal;
                check({makeRay(pointOn(s.corners, f, rng), dir), tnear, tfar, rng.below(2) ? f : NO_FACE}, v, n);
            } else if (kind == 2) {
                // A segment from a point on one face to a point on another (t = 1 at the
                // far end), as a shadow ray runs between surfaces.
                const uint32_t f = rng.below(faces), g = rng.below(faces);
                const Vec3 from = pointOn(s.corners, f, rng), to = pointOn(s.corners, g, rng);
                const float tnear = rng.below(2) ? 0.0f : 1e-4f;
                check({makeRay(from, to - from), tnear, 1.0f, rng.below(2) ? f : NO_FACE}, v, n);
            } else {
                // A range that begins or ends exactly at the nearest face's distance, or
                // one float either side of it.
                const Vec3 from = pointNear();
                const Ray ray = makeRay(from, pointOn(s.corners, rng.below(faces), rng) - from);
                const BruteClosest b = testmesh::bruteClosestInRange(s.corners, ray, 0.0f, FAR);
                if (!b.found) {
                    check({ray, 0.0f, FAR, NO_FACE}, v, n);
                    continue;
                }
                const float t = b.hit.t;
                check({ray, t, FAR, NO_FACE}, v, n);
                check({ray, std::nextafter(t, 0.0f), FAR, NO_FACE}, v, n);
                check({ray, 0.0f, t, NO_FACE}, v, n);
                check({ray, 0.0f, std::nextafter(t, INFINITY), NO_FACE}, v, n);
                check({ray, 0.0f, std::nextafter(t, INFINITY), b.face}, v, n);
            }
        }
    }
};

template <class Scene>
void crossCheck(const MeshCase& c, uint32_t leaf) {
    const Scene s(c.make(), leaf);
    CrossCheck<Scene> check{s, 0.0f};
    check.run(scaledRays(c.rays), 0xfa57 + c.rays);
    std::cout << c.name << " " << Scene::NAME << ": " << check.queries << " queries (" << check.hits << " hits, "
              << check.ties << " equal-distance ties, " << check.blocked << " blocked, " << check.mismatches
              << " mismatches)\n";
    EXPECT_EQ(check.mismatches, 0u);
}

class RangeCrossCheck : public ::testing::TestWithParam<MeshCase> {};

TEST_P(RangeCrossCheck, SameFacesAsEveryFace) {
    crossCheck<BihScene>(GetParam(), 3);
    crossCheck<BvhScene>(GetParam(), 8);
}

// Well-shaped meshes, then the thin ones: a latitude-longitude sphere's pole faces,
// needles and slivers, faces with a determinant near the threshold.
INSTANTIATE_TEST_SUITE_P(
    Generated, RangeCrossCheck,
    ::testing::Values(MeshCase{"BumpySphere", [] { return testmesh::sphereWithFaces(2000, 1.0f, 39, 0.3f); }, 2000},
                      MeshCase{"RenderScene", [] { return testmesh::renderScene(2000, 37); }, 2000},
                      MeshCase{"Soup", [] { return testmesh::soup(1500, 1.0f, 0.25f, 36); }, 2000},
                      MeshCase{"IdenticalFaces", [] { return testmesh::identicalFaces(64, 32); }, 4000},
                      MeshCase{"PoleSphere", [] { return testmesh::poleSphere(8, 64, 70.0f, 1.5f, 42); }, 3000},
                      MeshCase{"NeedleSoup", [] { return testmesh::needleSoup(2000, 1.0f, 0.8f, 1e-4f, 43); }, 2000},
                      MeshCase{"NearThreshold", [] { return testmesh::tinyFaces(2000, 1.0f, 6e-5f, 44); }, 2000}),
    [](const auto& info) { return info.param.name; });

}  // namespace
