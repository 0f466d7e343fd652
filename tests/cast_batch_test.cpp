// Batch casting: every structure on hand-made ranges and bad rays; the BIH and the BVH
// against brute force on every ray set (the same faces and record bits), Embree within
// its own test; one thread against several, and two callers at once; the batch caster
// against the render's own queries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "accel/bih_traverse.h"
#include "accel/bvh_traverse.h"
#include "tests/support/render_context_scene.h"
#include "tests/support/test_meshes.h"
#include "tests/support/test_scale.h"
#include "trace/cast_batch.h"
#include "trace/embree_scene.h"
#include "trace/ray_sets.h"
#include "trace/shading.h"

using namespace meshtrace;

namespace {

using testmesh::TraceMesh;

// What a batch gave, for comparing two casts.
struct Cast {
    std::vector<float> t, b1, b2;
    std::vector<int32_t> face;
    std::vector<uint8_t> blocked;
    std::vector<uint32_t> nodes, leaves, tests;

    bool operator==(const Cast& o) const {
        auto same = [](const auto& a, const auto& b) {
            return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
        };
        return same(t, o.t) && same(b1, o.b1) && same(b2, o.b2) && same(face, o.face) && same(blocked, o.blocked) &&
               same(nodes, o.nodes) && same(leaves, o.leaves) && same(tests, o.tests);
    }
};

Cast castOf(const CastScene& scene, const RayBatch& rays, bool closest, uint32_t threads, bool counted) {
    const size_t n = rays.count;
    Cast c;
    c.nodes.assign(counted ? n : 0, 7);
    c.leaves.assign(counted ? n : 0, 7);
    c.tests.assign(counted ? n : 0, 7);
    const RayCounters counters{c.nodes.data(), c.leaves.data(), c.tests.data()};
    if (closest) {
        c.t.assign(n, -7.0f);
        c.b1.assign(n, -7.0f);
        c.b2.assign(n, -7.0f);
        c.face.assign(n, -7);
        scene.intersect(rays, HitArrays{c.t.data(), c.face.data(), c.b1.data(), c.b2.data()}, threads,
                        counted ? &counters : nullptr);
    } else {
        c.blocked.assign(n, 7);
        scene.occluded(rays, c.blocked.data(), threads, counted ? &counters : nullptr);
    }
    return c;
}

CastScene built(Structure s, const TraceMesh& mesh, const CastOptions& options = {}) {
    Result<CastScene> scene =
        CastScene::build(s, mesh.vertices.data(), mesh.vertexCount(), mesh.faces.data(), mesh.faceCount(), options);
    EXPECT_TRUE(scene.ok()) << scene.error();
    return std::move(scene).value();
}

std::vector<Structure> structuresOfThisBuild() {
    std::vector<Structure> all{Structure::brute, Structure::bih, Structure::bvh};
    if (embreeAvailable()) all.push_back(Structure::embree);
    return all;
}

// Two facing quads across the view axis: z = -1 (faces 0, 1) and z = -2 (faces 2, 3),
// each covering x, y in [-1, 1].
TraceMesh twoQuads() {
    TraceMesh m;
    for (float z : {-1.0f, -2.0f}) {
        const uint32_t base = m.vertexCount();
        m.vertices.push_back(testmesh::makeVertex(-1, -1, z));
        m.vertices.push_back(testmesh::makeVertex(1, -1, z));
        m.vertices.push_back(testmesh::makeVertex(1, 1, z));
        m.vertices.push_back(testmesh::makeVertex(-1, 1, z));
        testmesh::addFace(m, base, base + 1, base + 2, testmesh::opaqueMaterial());
        testmesh::addFace(m, base, base + 2, base + 3, testmesh::opaqueMaterial());
    }
    return m;
}

TEST(CastBatch, NamesOfTheStructures) {
    for (Structure s : ALL_STRUCTURES) EXPECT_EQ(structureNamed(structureName(s)), s);
    EXPECT_STREQ(structureName(Structure::brute), "brute");
    EXPECT_STREQ(structureName(Structure::embree), "embree");
    EXPECT_FALSE(structureNamed("BVH").has_value());
    EXPECT_FALSE(structureNamed("").has_value());
}

// The range (tnear, tfar) of one ray along -z through both quads (at t = 1 and 2), in
// every structure: what it hits, and whether it is blocked.
TEST(CastBatch, RangesOfOneRayInEveryStructure) {
    struct Case {
        const char* name;
        float tnear, tfar;
        float t;  // +inf: a miss
        bool blocked;
    };
    const Case cases[] = {
        {"whole ray", 0.0f, INFINITY, 1.0f, true},
        {"negative tnear is zero", -5.0f, INFINITY, 1.0f, true},
        {"beyond the first quad", 1.5f, INFINITY, 2.0f, true},
        {"ends before the first quad", 0.0f, 0.5f, INFINITY, false},
        {"between the quads", 1.2f, 1.8f, INFINITY, false},
        {"beyond both", 2.5f, INFINITY, INFINITY, false},
        {"empty range", 3.0f, 2.0f, INFINITY, false},
        {"NaN tnear", NAN, INFINITY, INFINITY, false},
        {"NaN tfar", 0.0f, NAN, INFINITY, false},
    };
    const TraceMesh mesh = twoQuads();
    const float origin[3] = {0.25f, 0.125f, 0.0f}, direction[3] = {0.0f, 0.0f, -1.0f};
    for (Structure s : structuresOfThisBuild()) {
        const CastScene scene = built(s, mesh);
        for (const Case& c : cases) {
            RayBatch b;
            b.count = 1;
            b.origins = RayVectors{origin, 0};
            b.directions = RayVectors{direction, 0};
            b.tnear = RayFloats{c.tnear};
            b.tfar = RayFloats{c.tfar};
            const Cast hit = castOf(scene, b, true, 1, false);
            const Cast blocker = castOf(scene, b, false, 1, false);
            SCOPED_TRACE(std::string(structureName(s)) + ": " + c.name);
            EXPECT_EQ(hit.t[0], c.t);
            EXPECT_EQ(blocker.blocked[0], c.blocked ? 1 : 0);
            if (c.t < INFINITY) {
                // Faces 0, 1 are the near quad, 2, 3 the far one, whatever order the
                // structure keeps them in; the point (0.25, 0.125) lies in the first
                // triangle of each, (-1,-1) (1,-1) (1,1): (-1,-1) + b1 (2,0) + b2 (2,2).
                EXPECT_EQ(hit.face[0], c.t == 1.0f ? 0 : 2);
                EXPECT_EQ(hit.b1[0], 0.0625f);
                EXPECT_EQ(hit.b2[0], 0.5625f);
            } else {
                EXPECT_EQ(hit.face[0], -1);
                EXPECT_EQ(hit.b1[0], 0.0f);
            }
        }
    }
}

// Rays that cannot meet anything miss in every structure, and the batch's strides and
// per-ray ranges are read as given.
TEST(CastBatch, BadRaysMissAndArraysAreReadWithTheirStrides) {
    const TraceMesh mesh = twoQuads();
    // Five rays; origins with a stride of 4 floats (one padding float each).
    const float origins[5 * 4] = {0, 0, 0, 99, 0, 0, 0, 99, NAN, 0, 0, 99, 0, 0, INFINITY, 99, 0.5f, 0.5f, 0, 99};
    const float directions[5 * 3] = {0, 0, 0, NAN, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
    const float tfar[5] = {10, 10, 10, 10, 1.5f};
    for (Structure s : structuresOfThisBuild()) {
        const CastScene scene = built(s, mesh);
        RayBatch b;
        b.count = 5;
        b.origins = RayVectors{origins, 4};
        b.directions = RayVectors{directions, 3};
        b.tfar = RayFloats{0.0f, tfar, 1};
        const Cast hit = castOf(scene, b, true, 1, true);
        const Cast blocker = castOf(scene, b, false, 1, false);
        SCOPED_TRACE(structureName(s));
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(hit.t[i], INFINITY) << i;
            EXPECT_EQ(hit.face[i], -1) << i;
            EXPECT_EQ(blocker.blocked[i], 0) << i;
            EXPECT_EQ(hit.tests[i], 0u) << i;
        }
        EXPECT_EQ(hit.t[4], 1.0f);
        EXPECT_EQ(blocker.blocked[4], 1);
    }
}

TEST(CastBatch, CopiesTheBuffersAndRefusesBadIndices) {
    TraceMesh mesh = testmesh::soup(300, 1.0f, 0.3f, 5);
    const TraceMesh before = mesh;
    for (Structure s : structuresOfThisBuild()) {
        const CastScene scene = built(s, mesh);
        EXPECT_EQ(std::memcmp(mesh.faces.data(), before.faces.data(), mesh.faces.size() * sizeof(TraceFace)), 0);
        EXPECT_EQ(scene.faceCount(), 300u);
        // The map back is a permutation of the input.
        std::vector<uint32_t> sorted = scene.inputFaceOf();
        std::sort(sorted.begin(), sorted.end());
        for (uint32_t f = 0; f < sorted.size(); ++f) ASSERT_EQ(sorted[f], f);
        // Each face of the structure's order is the input's face it maps to.
        for (uint32_t f = 0; f < scene.faceCount(); ++f) {
            const TraceFace& in = mesh.faces[scene.inputFaceOf()[f]];
            ASSERT_EQ(std::memcmp(scene.faces()[f].vertexIndex, in.vertexIndex, sizeof in.vertexIndex), 0);
        }
        EXPECT_EQ(scene.bihTree() != nullptr, s == Structure::bih);
        EXPECT_EQ(scene.bvhTree() != nullptr, s == Structure::bvh);
    }
    mesh.faces[17].vertexIndex[2] = mesh.vertexCount();
    Result<CastScene> bad = CastScene::build(Structure::bvh, mesh.vertices.data(), mesh.vertexCount(),
                                             mesh.faces.data(), mesh.faceCount());
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "face 17 names vertex 900, beyond the 900 vertices");
}

TEST(CastBatch, EmptySceneAndEmptyBatch) {
    const TraceMesh empty;
    const float o[3] = {0, 0, 0}, d[3] = {0, 0, -1};
    RayBatch one;
    one.count = 1;
    one.origins = RayVectors{o, 0};
    one.directions = RayVectors{d, 0};
    for (Structure s : structuresOfThisBuild()) {
        const CastScene scene = built(s, empty);
        EXPECT_EQ(castOf(scene, one, true, 0, true).face[0], -1);
        EXPECT_EQ(castOf(scene, one, false, 0, false).blocked[0], 0);
        RayBatch none;  // count 0: nothing is read or written
        EXPECT_TRUE(castOf(scene, none, true, 0, true).t.empty());
    }
}

// ---- the structures against brute force on the ray sets

// A scene and its ray sets, as a small render sees them.
struct SetScene {
    const char* name;
    TraceMesh mesh;
    std::vector<RaySet> sets;
};

SetScene setSceneOf(const char* name, TraceMesh mesh, uint32_t side) {
    SetScene s{name, std::move(mesh), {}};
    RenderContext context = testmesh::renderContextOf(s.mesh);
    context.settings.imageWidth = context.settings.imageHeight = side;
    Result<RaySetSource> source = RaySetSource::make(context, 2);
    EXPECT_TRUE(source.ok()) << source.error();
    for (RaySetKind k : ALL_RAY_SETS) s.sets.push_back(source.value().make(k, 11, 2));
    return s;
}

// The floor of a render under a mesh at z = -3, so that secondary rays meet faces.
TraceMesh onTheFloor(TraceMesh mesh) {
    TraceMesh floor = testmesh::floorPlane(7, 2.0f, -1.2f, 1);
    testmesh::translate(floor, 0.0f, 0.0f, -3.0f);
    testmesh::append(mesh, floor);
    return mesh;
}

std::vector<SetScene> setScenes() {
    const uint32_t side = testmesh::scaled(40, 24);
    std::vector<SetScene> scenes;
    scenes.push_back(setSceneOf("render scene", testmesh::renderScene(testmesh::scaled(1500, 200), 3), side));
    // Thin faces: a latitude-longitude sphere with a pole facing the eye, and needles
    // and few-ulp slivers.
    scenes.push_back(setSceneOf("pole sphere", onTheFloor(testmesh::poleSphere(40, 48, 80.0f, 3.0f, 4)), side));
    TraceMesh needles = testmesh::needleSoup(testmesh::scaled(1200, 500), 0.8f, 0.6f, 0.002f, 6);
    testmesh::translate(needles, 0.0f, 0.0f, -3.0f);
    scenes.push_back(setSceneOf("needles and slivers", onTheFloor(std::move(needles)), side));
    return scenes;
}

// Every set of the scene through brute force, the reference (on two threads: the
// results do not depend on it).
std::vector<Cast> bruteForceOf(const SetScene& scene) {
    const CastScene brute = built(Structure::brute, scene.mesh);
    std::vector<Cast> wants;
    for (const RaySet& set : scene.sets) wants.push_back(castOf(brute, set.batch(), set.closestHit(), 2, false));
    return wants;
}

// The face's own record, as the exact test gives it for `ray`.
bool ownRecord(const TraceMesh& mesh, int32_t face, const Ray& ray, HitRecord& out) {
    const uint32_t* idx = mesh.faces[face].vertexIndex;
    return soundHit(mesh.vertices[idx[0]].position, mesh.vertices[idx[1]].position, mesh.vertices[idx[2]].position,
                    ray, hitSlack(ray), INFINITY, out);
}

Ray rayOf(const RaySet& set, size_t i) {
    Ray r{};
    const float* o = &set.origins[i * set.originStride];
    const float* d = &set.directions[3 * i];
    r.origin = makeVec3(o[0], o[1], o[2]);
    r.direction = makeVec3(d[0], d[1], d[2]);
    setInverseDirection(r);
    return r;
}

TEST(CastBatch, HierarchiesGiveBruteForcesFacesAndBitsOnEveryRaySet) {
    for (const SetScene& scene : setScenes()) {
        const std::vector<Cast> wants = bruteForceOf(scene);
        for (Structure s : {Structure::bih, Structure::bvh}) {
            const CastScene hierarchy = built(s, scene.mesh);
            for (size_t k = 0; k < scene.sets.size(); ++k) {
                const RaySet& set = scene.sets[k];
                SCOPED_TRACE(std::string(scene.name) + ", " + structureName(s) + ", " + raySetName(set.kind));
                const RayBatch b = set.batch();
                const Cast& want = wants[k];
                const Cast got = castOf(hierarchy, b, set.closestHit(), 1, true);
                // Counted or not, on one thread or several: the same results.
                EXPECT_TRUE(castOf(hierarchy, b, set.closestHit(), 3, true) == got);
                Cast plain = castOf(hierarchy, b, set.closestHit(), 1, false);
                plain.nodes = got.nodes, plain.leaves = got.leaves, plain.tests = got.tests;
                EXPECT_TRUE(plain == got);
                size_t differ = 0, ties = 0, hits = 0;
                for (size_t i = 0; i < set.size(); ++i) {
                    if (!set.closestHit()) {
                        differ += got.blocked[i] != want.blocked[i] ? 1 : 0;
                        hits += want.blocked[i];
                        continue;
                    }
                    hits += want.face[i] >= 0 ? 1 : 0;
                    const bool same = got.face[i] == want.face[i] && std::memcmp(&got.t[i], &want.t[i], 4) == 0 &&
                                      std::memcmp(&got.b1[i], &want.b1[i], 4) == 0 &&
                                      std::memcmp(&got.b2[i], &want.b2[i], 4) == 0;
                    if (same) continue;
                    // Of faces at exactly the same distance a hierarchy may report
                    // another than the first in the buffer, with that face's own record.
                    HitRecord own{};
                    const bool tie = got.face[i] >= 0 && want.face[i] >= 0 && got.t[i] == want.t[i] &&
                                     ownRecord(scene.mesh, got.face[i], rayOf(set, i), own) && own.t == got.t[i] &&
                                     own.b1 == got.b1[i] && own.b2 == got.b2[i];
                    (tie ? ties : differ) += 1;
                }
                EXPECT_EQ(differ, 0u) << "of " << set.size() << " rays (" << ties << " equal-distance ties)";
                // Not a vacuous check: the render scene's sets all meet faces (the thin
                // faces are met by their primary rays, their secondary rays mostly by
                // the floor's).
                if (set.kind == RaySetKind::primary || std::string(scene.name) == "render scene") {
                    EXPECT_GT(hits, set.size() / 20);
                }
            }
        }
    }
}

// Rays that go on past their first crossing (tnear = its t): the hierarchies cast the
// ray itself on that range, so they find brute force's next face with its bits (a ray
// moved to origin + tnear direction would meet the first face again, a rounding step on).
TEST(CastBatch, RangesStartingAtACrossingGiveBruteForcesNextFace) {
    for (const SetScene& scene : setScenes()) {
        const CastScene brute = built(Structure::brute, scene.mesh);
        RaySet set = scene.sets[0];  // primary
        const Cast first = castOf(brute, set.batch(), true, 1, false);
        size_t hits = 0;
        for (size_t i = 0; i < set.size(); ++i) {
            set.tnear[i] = first.face[i] >= 0 ? first.t[i] : 0.0f;
            hits += first.face[i] >= 0 ? 1 : 0;
        }
        ASSERT_GT(hits, set.size() / 20) << scene.name;
        const Cast next = castOf(brute, set.batch(), true, 1, false);
        const Cast blocked = castOf(brute, set.batch(), false, 1, false);
        for (Structure s : {Structure::bih, Structure::bvh}) {
            SCOPED_TRACE(std::string(scene.name) + ", " + structureName(s));
            const CastScene hierarchy = built(s, scene.mesh);
            const Cast got = castOf(hierarchy, set.batch(), true, 2, false);
            size_t differ = 0;
            for (size_t i = 0; i < set.size(); ++i) {
                differ += std::memcmp(&got.t[i], &next.t[i], 4) != 0 || (got.face[i] < 0) != (next.face[i] < 0);
            }
            EXPECT_EQ(differ, 0u) << "of " << set.size() << " rays";
            EXPECT_TRUE(castOf(hierarchy, set.batch(), false, 2, false).blocked == blocked.blocked);
        }
    }
}

TEST(CastBatch, EmbreeAgreesWithBruteForceAndKeepsTheExactRecord) {
    if (!embreeAvailable()) GTEST_SKIP() << "this build has no Embree 3";
    for (const SetScene& scene : setScenes()) {
        const std::vector<Cast> wants = bruteForceOf(scene);
        for (int variant = 0; variant < 3; ++variant) {
            // The render's exact record, in the default and the robust mode; Embree's own.
            CastOptions options;
            options.embreeRobust = variant == 1;
            options.embreeExactRecord = variant != 2;
            const CastScene embree = built(Structure::embree, scene.mesh, options);
            for (size_t k = 0; k < scene.sets.size(); ++k) {
                const RaySet& set = scene.sets[k];
                SCOPED_TRACE(std::string(scene.name) + ", variant " + std::to_string(variant) + ", " +
                             raySetName(set.kind));
                const RayBatch b = set.batch();
                const Cast& want = wants[k];
                const Cast got = castOf(embree, b, set.closestHit(), 1, false);
                EXPECT_TRUE(castOf(embree, b, set.closestHit(), 3, false) == got);
                size_t agree = 0;
                for (size_t i = 0; i < set.size(); ++i) {
                    if (!set.closestHit()) {
                        agree += got.blocked[i] == want.blocked[i] ? 1 : 0;
                        continue;
                    }
                    if (got.face[i] != want.face[i]) continue;
                    ++agree;
                    if (!options.embreeExactRecord) {
                        if (want.face[i] >= 0) {
                            EXPECT_NEAR(got.t[i], want.t[i], 1e-4 * want.t[i]) << i;
                        }
                        continue;
                    }
                    // The same face: the record is the exact test's, bit for bit.
                    EXPECT_EQ(std::memcmp(&got.t[i], &want.t[i], 4), 0) << i;
                    EXPECT_EQ(std::memcmp(&got.b1[i], &want.b1[i], 4), 0) << i;
                }
                EXPECT_GE(static_cast<double>(agree), 0.99 * static_cast<double>(set.size()));
            }
        }
    }
}

// The batch caster asks what the render asks: the closest hits of the render's own
// trees over the render's buffers (the same faces, found by their vertices, and the
// same records), and the first blockers of those trees.
TEST(CastBatch, MatchesTheRendersQueries) {
    const SetScene scene = setSceneOf("render scene", testmesh::renderScene(testmesh::scaled(1500, 200), 8),
                                      testmesh::scaled(32, 12));
    for (Structure s : {Structure::bih, Structure::bvh}) {
        const CastScene batch = built(s, scene.mesh);
        TraceMesh renderCopy = scene.mesh;
        RenderContext context = testmesh::renderContextOf(renderCopy);
        const BihTree bih = s == Structure::bih ? buildBih(context) : BihTree{};
        const BvhTree bvh = s == Structure::bvh ? buildBvh(context) : BvhTree{};
        const RenderContext traced = s == Structure::bih ? withBih(context, bih) : withBvh(context, bvh);
        for (const RaySet& set : scene.sets) {
            SCOPED_TRACE(std::string(structureName(s)) + ", " + raySetName(set.kind));
            const Cast got = castOf(batch, set.batch(), set.closestHit(), 2, false);
            for (size_t i = 0; i < set.size(); ++i) {
                Ray ray = rayOf(set, i);
                if (set.closestHit()) {
                    uint32_t face = 0;
                    HitRecord hit{0, 0, 0, set.tfar[i]};
                    const bool found = s == Structure::bih ? findClosestHit(traced.bih, ray, face, hit) != 0
                                                           : findClosestHit(traced.bvh, ray, face, hit) != 0;
                    ASSERT_EQ(found, got.face[i] >= 0) << i;
                    if (!found) continue;
                    ASSERT_EQ(std::memcmp(renderCopy.faces[face].vertexIndex, scene.mesh.faces[got.face[i]].vertexIndex,
                                          3 * sizeof(uint32_t)),
                              0)
                        << i;
                    ASSERT_EQ(hit.t, got.t[i]) << i;
                    ASSERT_EQ(hit.b1, got.b1[i]) << i;
                } else {
                    const bool blocked = s == Structure::bih
                                             ? occluded(traced.bih, ray, set.tnear[i], set.tfar[i], NO_FACE)
                                             : occluded(traced.bvh, ray, set.tnear[i], set.tfar[i], NO_FACE);
                    ASSERT_EQ(blocked, got.blocked[i] == 1) << i;
                }
            }
        }
    }
}

// A const scene cast through from two threads at once, each with its own team.
TEST(CastBatch, TwoCallersAtOnceGetTheResultsOfOne) {
    const SetScene scene = setSceneOf("render scene", testmesh::renderScene(testmesh::scaled(1500, 200), 9),
                                      testmesh::scaled(32, 12));
    const RaySet& ao = scene.sets[static_cast<int>(RaySetKind::ao)];
    const RaySet& diffuse = scene.sets[static_cast<int>(RaySetKind::diffuse)];
    for (Structure s : structuresOfThisBuild()) {
        if (s == Structure::brute) continue;
        const CastScene cast = built(s, scene.mesh);
        const Cast aloneAo = castOf(cast, ao.batch(), false, 1, true);
        const Cast aloneDiffuse = castOf(cast, diffuse.batch(), true, 1, true);
        Cast a, d;
        std::thread first([&] { a = castOf(cast, ao.batch(), false, 2, true); });
        std::thread second([&] { d = castOf(cast, diffuse.batch(), true, 2, true); });
        first.join();
        second.join();
        EXPECT_TRUE(a == aloneAo) << structureName(s);
        EXPECT_TRUE(d == aloneDiffuse) << structureName(s);
    }
}

}  // namespace
