// Every crossing along a ray, through the BIH and the BVH, against testing every face
// of the mesh in its own order: the same faces with the same record bits, on closed,
// thin-faced, overlapping and duplicated meshes, for random rays, rays from hit points
// and several ranges; and the cases worked out by hand (a shared edge, the range's
// open ends, a ray that cannot cross anything).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "accel/all_crossings.h"
#include "accel/bih_build.h"
#include "accel/bvh_build.h"
#include "tests/support/bih_input.h"
#include "tests/support/bvh_input.h"
#include "tests/support/test_meshes.h"
#include "tests/support/test_rays.h"

using namespace meshtrace;

namespace {

using testmesh::makeRay;
using testmesh::TraceMesh;

double testScale() {
    const char* s = std::getenv("MESHTRACE_TEST_SCALE");
    const double v = s != nullptr ? std::atof(s) : 1.0;
    return v > 0 ? v : 1.0;
}

// A crossing named by the face's place in the mesh as generated, with its record's bits.
using Named = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;  // face, t, b1, b2 bits

uint32_t bitsOf(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// The mesh as generated, and the BIH and the BVH over copies of it whose faces carry
// their own index (in the shininess, exact below 2^24) through the builds' reordering.
struct Structures {
    TraceMesh mesh, bihMesh, bvhMesh;
    BihTree bih;
    BvhTree bvh;
    BihView bihView;
    BvhView bvhView;

    Structures(TraceMesh m, uint32_t bihLeaf, uint32_t bihDepth, uint32_t bvhLeaf) : mesh(std::move(m)) {
        for (uint32_t f = 0; f < mesh.faceCount(); ++f) mesh.faces[f].material.shininess = static_cast<float>(f);
        bihMesh = mesh;
        bvhMesh = mesh;
        bih = buildBih(testmesh::inputOf(bihMesh, bihLeaf, bihDepth));
        bihView = makeBihView(bih, bihMesh.vertices.data(), bihMesh.faces.data());
        bvh = buildBvh(testmesh::bvhInputOf(bvhMesh, bvhLeaf));
        bvhView = makeBvhView(bvh, bvhMesh.vertices.data(), bvhMesh.faces.data());
    }
};

std::vector<Named> named(const std::vector<RayCrossing>& crossings, const TraceMesh& mesh) {
    std::vector<Named> out;
    for (const RayCrossing& c : crossings) {
        out.emplace_back(static_cast<uint32_t>(mesh.faces[c.face].material.shininess), bitsOf(c.t), bitsOf(c.b1),
                         bitsOf(c.b2));
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct Compared {
    size_t rays = 0, crossings = 0, multiple = 0;
};

// One ray on every structure against every face; lists the first disagreement.
void compare(const Structures& s, const Ray& ray, float lo, float hi, Compared& tally, const std::string& what) {
    std::vector<RayCrossing> every, bih, bvh;
    allCrossingsOfEveryFace(s.mesh.vertices.data(), s.mesh.faces.data(), s.mesh.faceCount(), ray, lo, hi, every);
    allCrossings(s.bihView, ray, lo, hi, bih);
    allCrossings(s.bvhView, ray, lo, hi, bvh);
    const std::vector<Named> expected = named(every, s.mesh);
    ++tally.rays;
    tally.crossings += expected.size();
    tally.multiple += expected.size() > 1 ? 1 : 0;
    ASSERT_EQ(named(bih, s.bihMesh), expected) << what << ": BIH";
    ASSERT_EQ(named(bvh, s.bvhMesh), expected) << what << ": BVH";
    // Each face once.
    for (size_t k = 1; k < expected.size(); ++k) ASSERT_NE(std::get<0>(expected[k]), std::get<0>(expected[k - 1]));
}

struct MeshCase {
    const char* name;
    TraceMesh (*make)();
    uint32_t bihLeaf, bihDepth;
};

const MeshCase MESHES[] = {
    {"bumpy sphere", [] { return testmesh::sphereWithFaces(3000, 1.0f, 7, 0.2f); }, 3, 20},
    {"torus", [] { return testmesh::torus(24, 16, 1.0f, 0.35f, 3); }, 3, 20},
    {"overlapping soup", [] { return testmesh::soup(2000, 1.0f, 0.3f, 11); }, 3, 20},
    {"identical faces", [] { return testmesh::identicalFaces(40, 5); }, 3, 20},
    {"pole-on thin faces", [] { return testmesh::poleSphere(64, 64, 0.0f, 5.0f, 2); }, 3, 20},
    {"needles", [] { return testmesh::needleSoup(1500, 1.0f, 0.8f, 1e-4f, 9); }, 3, 20},
    {"shallow BIH, big leaves", [] { return testmesh::sphereWithFaces(3000, 1.0f, 4, 0.1f); }, 40, 4},
};

TEST(AllCrossings, EveryStructureGivesTheFacesAndBitsOfEveryFace) {
    const size_t rays = static_cast<size_t>(400 * testScale()) + 20;
    Compared all;
    for (const MeshCase& mc : MESHES) {
        SCOPED_TRACE(mc.name);
        const Structures s(mc.make(), mc.bihLeaf, mc.bihDepth, 8);
        testmesh::Rng rng(99);
        Compared tally;
        for (size_t i = 0; i < rays; ++i) {
            // From around the mesh towards a point inside its box, and from a hit point
            // (a crossing of the first ray) on along a new direction.
            // The target is near the centre of a random face, so that most rays cross.
            const TraceFace& aim = s.mesh.faces[rng.below(s.mesh.faceCount())];
            Vec3 to = makeVec3(0, 0, 0);
            for (uint32_t v : aim.vertexIndex) to = to + (1.0f / 3.0f) * s.mesh.vertices[v].position;
            const Vec3 from = to + makeVec3(rng.uniform(-3, 3), rng.uniform(-3, 3), rng.uniform(-3, 3));
            const Ray ray = makeRay(from, to - from);
            compare(s, ray, 0.0f, INFINITY, tally, "random ray " + std::to_string(i));
            std::vector<RayCrossing> first;
            allCrossingsOfEveryFace(s.mesh.vertices.data(), s.mesh.faces.data(), s.mesh.faceCount(), ray, 0.0f,
                                    INFINITY, first);
            if (first.empty()) continue;
            const RayCrossing& c = first[rng.below(static_cast<uint32_t>(first.size()))];
            // Ranges that start and end at that crossing.
            compare(s, ray, c.t, INFINITY, tally, "after a crossing " + std::to_string(i));
            compare(s, ray, 0.0f, c.t, tally, "before a crossing " + std::to_string(i));
            compare(s, ray, 0.5f * c.t, 2.0f * c.t, tally, "around a crossing " + std::to_string(i));
            const Vec3 at = ray.origin + c.t * ray.direction;
            const Vec3 dir = makeVec3(rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1));
            compare(s, makeRay(at, dir), 0.0f, INFINITY, tally, "from a hit point " + std::to_string(i));
            // Flat on an axis: the BIH's and the BVH's special paths.
            compare(s, makeRay(at, makeVec3(0.0f, -0.0f, 1.0f)), 0.0f, INFINITY, tally,
                    "axis-aligned from a hit point " + std::to_string(i));
        }
        // The cases must mean something: many rays cross.
        EXPECT_GT(tally.crossings, tally.rays / 4);
        all.rays += tally.rays;
        all.multiple += tally.multiple;
    }
    // And many cross more than once (the closed and overlapping meshes).
    EXPECT_GT(all.multiple, all.rays / 20);
}

// Two triangles of one square sharing the diagonal, and a second square behind.
TraceMesh twoSquares() {
    TraceMesh m;
    const Material mat = testmesh::opaqueMaterial();
    for (float z : {0.0f, -1.0f}) {
        const uint32_t b = m.vertexCount();
        m.vertices.push_back(testmesh::makeVertex(-1, -1, z));
        m.vertices.push_back(testmesh::makeVertex(1, -1, z));
        m.vertices.push_back(testmesh::makeVertex(1, 1, z));
        m.vertices.push_back(testmesh::makeVertex(-1, 1, z));
        testmesh::addFace(m, b, b + 1, b + 2, mat);
        testmesh::addFace(m, b, b + 2, b + 3, mat);
    }
    return m;
}

TEST(AllCrossings, HandWorkedCases) {
    const Structures s(twoSquares(), 1, 20, 1);
    struct Case {
        const char* what;
        Vec3 origin, direction;
        float lo, hi;
        std::vector<uint32_t> faces;  // as generated, ascending
    };
    const Case cases[] = {
        {"through both squares off the diagonal", makeVec3(0.5f, -0.25f, 1), makeVec3(0, 0, -1), 0, INFINITY, {0, 2}},
        {"along the shared diagonal: both faces of each square", makeVec3(0.25f, 0.25f, 1), makeVec3(0, 0, -1), 0,
         INFINITY, {0, 1, 2, 3}},
        {"the range ends before the second square", makeVec3(0.5f, -0.25f, 1), makeVec3(0, 0, -1), 0, 2.0f, {0}},
        {"a range ending exactly at a crossing leaves it out", makeVec3(0.5f, -0.25f, 1), makeVec3(0, 0, -1), 0, 1.0f,
         {}},
        {"a range starting exactly at a crossing leaves it out", makeVec3(0.5f, -0.25f, 1), makeVec3(0, 0, -1), 1.0f,
         INFINITY, {2}},
        {"a negative start is the same as 0", makeVec3(0.5f, -0.25f, -0.5f), makeVec3(0, 0, 1), -5.0f, INFINITY, {0}},
        {"starting on a face: not crossed", makeVec3(0.5f, -0.25f, 0), makeVec3(0, 0, -1), 0, INFINITY, {2}},
        {"parallel to the squares", makeVec3(-3, 0.1f, -0.5f), makeVec3(1, 0, 0), 0, INFINITY, {}},
        {"zero direction", makeVec3(0.5f, -0.25f, 1), makeVec3(0, 0, 0), 0, INFINITY, {}},
        {"NaN direction", makeVec3(0.5f, -0.25f, 1), makeVec3(NAN, 0, -1), 0, INFINITY, {}},
        {"empty range", makeVec3(0.5f, -0.25f, 1), makeVec3(0, 0, -1), 3.0f, 3.0f, {}},
        {"NaN range", makeVec3(0.5f, -0.25f, 1), makeVec3(0, 0, -1), NAN, INFINITY, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ray ray{};
        ray.origin = c.origin;
        ray.direction = c.direction;
        std::vector<RayCrossing> every, bih, bvh;
        allCrossingsOfEveryFace(s.mesh.vertices.data(), s.mesh.faces.data(), s.mesh.faceCount(), ray, c.lo, c.hi,
                                every);
        allCrossings(s.bihView, ray, c.lo, c.hi, bih);
        allCrossings(s.bvhView, ray, c.lo, c.hi, bvh);
        std::vector<uint32_t> faces;
        for (const Named& n : named(every, s.mesh)) faces.push_back(std::get<0>(n));
        EXPECT_EQ(faces, c.faces);
        EXPECT_EQ(named(bih, s.bihMesh), named(every, s.mesh));
        EXPECT_EQ(named(bvh, s.bvhMesh), named(every, s.mesh));
    }
}

TEST(AllCrossings, CountsItsWork) {
    const Structures s(testmesh::sphereWithFaces(2000, 1.0f, 3), 3, 20, 8);
    const Ray ray = makeRay(makeVec3(0.1f, 0.2f, 4), makeVec3(0, 0, -1));
    std::vector<RayCrossing> out;
    CrossingStats every, bih, bvh;
    allCrossingsOfEveryFace(s.mesh.vertices.data(), s.mesh.faces.data(), s.mesh.faceCount(), ray, 0, INFINITY, out,
                            &every);
    allCrossings(s.bihView, ray, 0, INFINITY, out, &bih);
    allCrossings(s.bvhView, ray, 0, INFINITY, out, &bvh);
    EXPECT_EQ(every.faceTests, s.mesh.faceCount());
    EXPECT_EQ(every.innerNodes, 0u);
    for (const CrossingStats* st : {&bih, &bvh}) {
        EXPECT_GT(st->innerNodes, 0u);
        EXPECT_GT(st->leaves, 0u);
        EXPECT_GE(st->faceTests, 2u);
        EXPECT_LT(st->faceTests, s.mesh.faceCount() / 10);
    }
}

}  // namespace
