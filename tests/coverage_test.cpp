// The fast silhouette: each face's footprint holds every pixel the float test accepts
// for it (on faces made to defeat a naive bound: slivers, faces in planes through the
// eye, faces that cross the eye's plane, faces at the 1e-9 threshold), and the
// preview through the hierarchy equals testing every face, bit for bit, on generated
// meshes and on the corpus, on any number of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "accel/coverage_footprint.h"
#include "accel/coverage_tree.h"
#include "scene/mesh_loader.h"
#include "tests/support/render_context_scene.h"
#include "tests/support/silhouette_reference.h"
#include "tests/support/test_meshes.h"
#include "tests/support/test_scale.h"
#include "trace/camera.h"
#include "trace/renderers.h"

using namespace meshtrace;
namespace fs = std::filesystem;

namespace {

using testmesh::Rng;
using testmesh::TraceMesh;

// The rays of a W x H image: perspective through a view window at distance n, or
// orthographic over a plane rectangle; the plane points are running sums as the
// preview computes them.
struct Grid {
    std::vector<float> xs, ys;
    PixelRays rays;
};

Grid grid(bool perspective, uint32_t width, uint32_t height, float left, float right, float bottom, float top) {
    Grid g;
    g.xs.resize(width);
    g.ys.resize(height);
    const float dx = (right - left) / static_cast<float>(width), dy = (top - bottom) / static_cast<float>(height);
    float x = left + dx / 2.0f - dx, y = bottom + dy / 2.0f - dy;
    for (float& v : g.xs) v = (x += dx);
    for (float& v : g.ys) v = (y += dy);
    g.rays.perspective = perspective;
    g.rays.nearDistance = 1.0f;
    g.rays.originZ = 0.0f;
    g.rays.xs = g.xs.data();
    g.rays.ys = g.ys.data();
    g.rays.width = width;
    g.rays.height = height;
    return g;
}

void addTriangle(TraceMesh& m, const Vec3& a, const Vec3& b, const Vec3& c) {
    const uint32_t base = m.vertexCount();
    for (const Vec3& p : {a, b, c}) m.vertices.push_back(testmesh::makeVertex(p.x, p.y, p.z));
    testmesh::addFace(m, base, base + 1, base + 2, testmesh::opaqueMaterial());
}

Vec3 randomUnit(Rng& rng) {
    for (;;) {
        const Vec3 v = makeVec3(rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1));
        const float n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        if (n > 0.1f && n <= 1.0f) return makeVec3(v.x / n, v.y / n, v.z / n);
    }
}

// Faces in a plane through `eye` (offset along the plane's normal by `offset`): for
// the rays from the eye they are seen exactly edge-on, where the float weights are
// rounding noise. `along` is a direction the plane must hold (the orthographic rays').
TraceMesh planeFaces(uint32_t count, Vec3 eye, float size, float offset, bool orthographic, uint64_t seed) {
    Rng rng(seed);
    TraceMesh m;
    for (uint32_t n = 0; n < count; ++n) {
        Vec3 u = randomUnit(rng), v = randomUnit(rng);
        if (orthographic) u = makeVec3(0, 0, 1);  // the plane holds the rays' direction
        const Vec3 normal = makeVec3(u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x);
        const float nl = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
        if (nl < 0.1f) continue;
        // Somewhere in front: the plane's points centre + alpha u + beta v.
        const float depth = rng.uniform(1.5f, 5.0f);
        const float ca = rng.uniform(-0.3f, 0.3f) * depth, cb = rng.uniform(-0.3f, 0.3f) * depth;
        Vec3 corner[3];
        for (Vec3& p : corner) {
            const float alpha = ca + rng.uniform(-size, size), beta = cb + rng.uniform(-size, size);
            p = makeVec3(eye.x + alpha * u.x + beta * v.x + offset * normal.x / nl,
                         eye.y + alpha * u.y + beta * v.y + offset * normal.y / nl,
                         eye.z + alpha * u.z + beta * v.z + offset * normal.z / nl - (orthographic ? depth : 0.0f));
        }
        addTriangle(m, corner[0], corner[1], corner[2]);
    }
    return m;
}

// Faces of about `size` around random points of the region the rays see.
TraceMesh frontFaces(uint32_t count, float size, float zNear, float zFar, float spread, uint64_t seed) {
    Rng rng(seed);
    TraceMesh m;
    for (uint32_t n = 0; n < count; ++n) {
        const float z = -rng.uniform(zNear, zFar);
        const Vec3 c = makeVec3(rng.uniform(-spread, spread) * std::fabs(z), rng.uniform(-spread, spread) * std::fabs(z), z);
        Vec3 corner[3];
        for (Vec3& p : corner) p = makeVec3(c.x + rng.uniform(-size, size), c.y + rng.uniform(-size, size), c.z + rng.uniform(-size, size));
        addTriangle(m, corner[0], corner[1], corner[2]);
    }
    return m;
}

// Faces that cross the eye's plane (one corner behind the eye), and faces wholly behind it.
TraceMesh crossingFaces(uint32_t count, bool behind, uint64_t seed) {
    Rng rng(seed);
    TraceMesh m;
    for (uint32_t n = 0; n < count; ++n) {
        Vec3 corner[3];
        for (int k = 0; k < 3; ++k) {
            const float z = behind || k == 0 ? rng.uniform(0.0f, 2.0f) : -rng.uniform(0.5f, 3.0f);
            corner[k] = makeVec3(rng.uniform(-1, 1), rng.uniform(-1, 1), z);
        }
        addTriangle(m, corner[0], corner[1], corner[2]);
    }
    return m;
}

// Long faces whose last two corners are a few ulps apart: their float determinant is
// rounding noise, at times above the threshold.
TraceMesh sliverFaces(uint32_t count, uint64_t seed) {
    Rng rng(seed);
    TraceMesh m;
    for (uint32_t n = 0; n < count; ++n) {
        const float length = rng.uniform(0.3f, 2.0f);
        const Vec3 p0 = makeVec3(rng.uniform(-1, 1), rng.uniform(-1, 1), -rng.uniform(2, 5));
        const Vec3 p1 = makeVec3(p0.x + rng.uniform(-length, length), p0.y + rng.uniform(-length, length),
                                 std::min(p0.z + 0.3f * rng.uniform(-length, length), -0.5f));
        Vec3 p2 = p1;
        for (unsigned axis = 0; axis < 3; ++axis)
            for (uint32_t k = rng.below(64); k > 0; --k) axisRef(p2, axis) = std::nextafter(axisOf(p2, axis), k % 2 ? INFINITY : -INFINITY);
        addTriangle(m, p0, p1, p2);
    }
    return m;
}

// Collinear corners and repeated corners.
TraceMesh degenerateFaces(uint32_t count, uint64_t seed) {
    Rng rng(seed);
    TraceMesh m;
    for (uint32_t n = 0; n < count; ++n) {
        const Vec3 a = makeVec3(rng.uniform(-1, 1), rng.uniform(-1, 1), -rng.uniform(1, 4));
        const Vec3 b = makeVec3(rng.uniform(-1, 1), rng.uniform(-1, 1), -rng.uniform(1, 4));
        const float s = rng.uniform(-1, 2);
        const Vec3 c = n % 2 ? a : makeVec3(a.x + s * (b.x - a.x), a.y + s * (b.y - a.y), a.z + s * (b.z - a.z));
        addTriangle(m, a, b, c);
    }
    return m;
}

struct FaceFamily {
    const char* name;
    std::function<TraceMesh(bool orthographic)> make;
};

std::vector<FaceFamily> families(uint32_t n = testmesh::scaled(160, 12)) {
    const Vec3 eye = makeVec3(0, 0, 0);
    return {
        {"WellShaped", [=](bool) { return frontFaces(n, 0.15f, 1.5f, 6.0f, 0.45f, 1); }},
        {"Large", [=](bool) { return frontFaces(n / 4, 40.0f, 1.5f, 60.0f, 0.5f, 2); }},
        {"AtTheThreshold", [=](bool) { return frontFaces(n, 3e-5f, 1.0f, 3.0f, 0.45f, 3); }},
        {"Needles",
         [=](bool) {
             TraceMesh m = testmesh::needleSoup(n, 1.2f, 1.0f, 1e-4f, 4);
             testmesh::translate(m, 0, 0, -3.0f);
             return m;
         }},
        {"Slivers", [=](bool) { return sliverFaces(n, 11); }},
        {"InPlanesThroughTheEye", [=](bool ortho) { return planeFaces(n, eye, 0.4f, 0.0f, ortho, 5); }},
        {"LargeInPlanesThroughTheEye", [=](bool ortho) { return planeFaces(n, eye, 6.0f, 0.0f, ortho, 6); }},
        {"NearlyThroughTheEye", [=](bool ortho) { return planeFaces(n, eye, 0.4f, 3e-6f, ortho, 7); }},
        {"CrossingTheEyePlane", [=](bool) { return crossingFaces(n, false, 8); }},
        {"BehindTheEye", [=](bool) { return crossingFaces(n / 2, true, 9); }},
        {"Degenerate", [=](bool) { return degenerateFaces(n / 2, 10); }},
    };
}

struct GridCase {
    const char* name;
    bool perspective;
    float left, right, bottom, top;
};

const GridCase GRIDS[] = {
    {"SquareWindow", true, -0.5f, 0.5f, -0.5f, 0.5f},    // the default render's
    {"ViewWindow", true, -0.417f, 0.417f, -0.4142f, 0.4142f},
    {"Orthographic", false, -2.02f, 2.02f, -2.0f, 2.0f},
};

// A sliver (two corners a few ulps apart) whose float determinant is rounding noise
// above the 1e-9 threshold accepts pixels far from where its corners project: the
// box of the projected corners would miss them; its footprint does not.
TEST(CoverageFootprint, HoldsASliverAcceptedFarFromItsCorners) {
    struct Sliver {
        Vec3 p0, p1, p2;
        uint32_t row, column;  // a pixel of the 200 x 200 default image it accepts
    };
    const Sliver slivers[] = {
        {makeVec3(-0x1.8458a4p-1f, 0x1.334558p-2f, -0x1.85c41p+1f), makeVec3(-0x1.8f8a1p-2f, 0x1.bbf5dp-3f, -0x1.841c0ep+1f),
         makeVec3(-0x1.8f8ap-2f, 0x1.bbf5c8p-3f, -0x1.841c12p+1f), 127, 15},
        {makeVec3(0x1.b39198p-1f, -0x1.3fd6ap-4f, -0x1.1e5e0ep+1f), makeVec3(0x1.112ff2p+1f, -0x1.c84e94p-1f, -0x1.672b1ep+1f),
         makeVec3(0x1.112ff2p+1f, -0x1.c84e92p-1f, -0x1.672b2p+1f), 168, 74},
    };
    const Grid g = grid(true, 200, 200, -0.5f, 0.5f, -0.5f, 0.5f);
    for (const Sliver& s : slivers) {
        ASSERT_TRUE(silhouetteAccepts(s.p0, s.p1, s.p2, pixelRay(g.rays, s.row, s.column)));
        double far = 0;  // how far the pixel lies outside the projected corners' box
        for (int axis = 0; axis < 2; ++axis) {
            double lo = INFINITY, hi = -INFINITY;
            for (const Vec3& p : {s.p0, s.p1, s.p2}) {
                const double v = -static_cast<double>(axisOf(p, static_cast<unsigned>(axis))) / p.z;
                lo = std::min(lo, v), hi = std::max(hi, v);
            }
            const double at = axis == 0 ? g.xs[s.column] : g.ys[s.row];
            far = std::max({far, lo - at, at - hi});
        }
        EXPECT_GT(far, 30 * 0.005) << "more than 30 pixels from the corners";
        PixelBox boxes[2];
        const uint32_t count = coverageFootprint(s.p0, s.p1, s.p2, g.rays, footprintFrame(g.rays), boxes);
        EXPECT_TRUE((count > 0 && boxes[0].holds(s.row, s.column)) || (count > 1 && boxes[1].holds(s.row, s.column)));
        TraceMesh m;
        addTriangle(m, s.p0, s.p1, s.p2);
        const CoverageTree tree = CoverageTree::build(m.vertices.data(), m.faces.data(), 1, g.rays, 1);
        EXPECT_TRUE(tree.covered(s.row, s.column));
    }
}

// Every pixel some face's float test accepts lies in one of that face's boxes.
TEST(CoverageFootprint, HoldsEveryPixelTheFloatTestAccepts) {
    const uint32_t size = testmesh::scaled(72, 24);
    for (const GridCase& gc : GRIDS) {
        const Grid g = grid(gc.perspective, size, size - 5, gc.left, gc.right, gc.bottom, gc.top);
        const FootprintFrame frame = footprintFrame(g.rays);
        for (const FaceFamily& family : families()) {
            const TraceMesh m = family.make(!gc.perspective);
            uint64_t accepted = 0, boxed = 0;
            for (const TraceFace& face : m.faces) {
                const Vec3& p0 = m.vertices[face.vertexIndex[0]].position;
                const Vec3& p1 = m.vertices[face.vertexIndex[1]].position;
                const Vec3& p2 = m.vertices[face.vertexIndex[2]].position;
                PixelBox boxes[2];
                const uint32_t count = coverageFootprint(p0, p1, p2, g.rays, frame, boxes);
                ASSERT_LE(count, 2u);
                for (uint32_t k = 0; k < count; ++k) {
                    ASSERT_LE(boxes[k].col0, boxes[k].col1);
                    ASSERT_LT(boxes[k].col1, g.rays.width);
                    ASSERT_LE(boxes[k].row0, boxes[k].row1);
                    ASSERT_LT(boxes[k].row1, g.rays.height);
                    boxed += uint64_t{boxes[k].col1 - boxes[k].col0 + 1} * (boxes[k].row1 - boxes[k].row0 + 1);
                }
                for (uint32_t i = 0; i < g.rays.height; ++i) {
                    for (uint32_t j = 0; j < g.rays.width; ++j) {
                        if (!silhouetteAccepts(p0, p1, p2, pixelRay(g.rays, i, j))) continue;
                        ++accepted;
                        const bool held = (count > 0 && boxes[0].holds(i, j)) || (count > 1 && boxes[1].holds(i, j));
                        ASSERT_TRUE(held) << gc.name << ", " << family.name << ": pixel " << i << ", " << j
                                          << " of face (" << p0.x << " " << p0.y << " " << p0.z << ") (" << p1.x << " "
                                          << p1.y << " " << p1.z << ") (" << p2.x << " " << p2.y << " " << p2.z << ")";
                    }
                }
            }
            std::cout << gc.name << " " << family.name << ": " << m.faceCount() << " faces, " << accepted
                      << " accepted pixels, " << boxed << " in boxes\n";
        }
    }
}

// The families whose faces leave most of the image uncovered, in one mesh.
TraceMesh hardFaces(bool orthographic, uint32_t perFamily) {
    TraceMesh m;
    for (const FaceFamily& family : families(perFamily)) {
        const std::string name = family.name;
        if (name != "Large" && name != "LargeInPlanesThroughTheEye" && name != "CrossingTheEyePlane")
            testmesh::append(m, family.make(orthographic));
    }
    return m;
}

// The ray of every pixel of an orthographic and a perspective grid, through the
// hierarchy and against every face, on faces of every kind at once.
TEST(CoverageTree, AnswersAsEveryFaceDoes) {
    const uint32_t size = testmesh::scaled(40, 16);
    for (const GridCase& gc : GRIDS) {
        const TraceMesh m = hardFaces(!gc.perspective, 24);
        const Grid g = grid(gc.perspective, size + 3, size, gc.left, gc.right, gc.bottom, gc.top);
        for (const uint32_t threads : {1u, 3u}) {
            const CoverageTree tree = CoverageTree::build(m.vertices.data(), m.faces.data(), m.faceCount(), g.rays, threads);
            uint64_t covered = 0;
            for (uint32_t i = 0; i < g.rays.height; ++i) {
                for (uint32_t j = 0; j < g.rays.width; ++j) {
                    const bool expected =
                        testsupport::coveredByAnyFace(m.vertices.data(), m.faces.data(), m.faceCount(), g.rays, i, j);
                    ASSERT_EQ(tree.covered(i, j), expected) << gc.name << ", pixel " << i << ", " << j;
                    covered += expected;
                }
            }
            EXPECT_GT(covered, 0u) << gc.name;
            EXPECT_LT(covered, uint64_t{g.rays.width} * g.rays.height) << gc.name;
        }
    }
}

// The preview's image, through the hierarchy, against the every-face loop, bit for bit.
void expectSilhouetteOfEveryFace(TraceMesh mesh, uint32_t width, uint32_t height, const std::string& what,
                                 const CameraWindow& camera = tracerCamera()) {
    RenderContext context = testmesh::renderContextOf(mesh);
    setCamera(context.settings, camera);
    context.settings.imageWidth = width;
    context.settings.imageHeight = height;
    const std::vector<float> expected = testsupport::silhouetteEveryFace(context);
    for (const int threads : {1, 2, 5}) {
        context.settings.threadCount = threads;
        double milliseconds = -1;
        Result<Image> image = renderPreview(context, nullptr, &milliseconds);
        ASSERT_TRUE(image.ok()) << image.error();
        EXPECT_GE(milliseconds, 0.0);
        const float* got = image.value().get();
        size_t differing = 0, white = 0;
        for (size_t k = 0; k < expected.size(); ++k) {
            differing += std::memcmp(&got[k], &expected[k], sizeof(float)) != 0;
            white += expected[k] == 1.0f;
        }
        EXPECT_EQ(differing, 0u) << what << ", " << threads << " threads";
        if (threads == 1) std::cout << what << ": " << white / 3 << " of " << expected.size() / 3 << " pixels white\n";
    }
}

TEST(FastPreview, EqualsTestingEveryFaceOnGeneratedMeshes) {
    const uint32_t n = testmesh::scaled(1500, 100);
    const uint32_t w = testmesh::scaled(61, 17), h = testmesh::scaled(47, 13);
    expectSilhouetteOfEveryFace(testmesh::renderScene(n, 3), w, h, "sphere over the floor");
    TraceMesh torus = testmesh::torus(40, 16, 0.8f, 0.3f, 4);
    testmesh::rotateX(torus, 70.0f);  // seen nearly edge-on: a long band of faces along its silhouette
    testmesh::translate(torus, 0.1f, -0.05f, -2.5f);
    expectSilhouetteOfEveryFace(torus, w, h, "torus");
    TraceMesh poles = testmesh::poleSphere(48, 64, 90.0f, 4.0f, 5);
    expectSilhouetteOfEveryFace(poles, w, h, "sphere seen pole-on");
    // The preview's own projections ("Render the view"), orthographic rays included.
    expectSilhouetteOfEveryFace(testmesh::renderScene(n, 3), w, h, "sphere, the view's perspective", viewCamera(true, w, h));
    expectSilhouetteOfEveryFace(testmesh::renderScene(n, 3), w, h, "sphere, the view's orthographic box",
                                viewCamera(false, w, h));
    expectSilhouetteOfEveryFace(hardFaces(true, 24), w, h, "hard faces, orthographic", viewCamera(false, w, h));
    expectSilhouetteOfEveryFace(hardFaces(false, 24), w, h, "slivers, faces through and behind the eye, faces at the threshold");
    expectSilhouetteOfEveryFace(testmesh::renderScene(200, 6), 1, 1, "one pixel");
    expectSilhouetteOfEveryFace(testmesh::renderScene(200, 6), 13, 0, "no rows");
    expectSilhouetteOfEveryFace(TraceMesh{}, 9, 7, "no faces");
}

// A corpus mesh in front of the eye at the size that fills the default view, above the
// floor, as the render job would export it after framing.
TraceMesh framed(const MeshData& mesh) {
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (size_t k = 0; k < mesh.positions.size(); ++k) {
        lo[k % 3] = std::min(lo[k % 3], mesh.positions[k]);
        hi[k % 3] = std::max(hi[k % 3], mesh.positions[k]);
    }
    const float extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2], 1e-6f});
    const float scale = 1.6f / extent;
    TraceMesh m;
    for (uint32_t v = 0; v < mesh.vertexCount; ++v) {
        const float* p = &mesh.positions[3 * size_t{v}];
        m.vertices.push_back(testmesh::makeVertex((p[0] - (lo[0] + hi[0]) / 2) * scale, (p[1] - (lo[1] + hi[1]) / 2) * scale,
                                                  (p[2] - (lo[2] + hi[2]) / 2) * scale - 3.0f));
    }
    for (uint32_t f = 0; f < mesh.faceCount; ++f) {
        const uint32_t* i = &mesh.indices[3 * size_t{f}];
        testmesh::addFace(m, i[0], i[1], i[2], testmesh::opaqueMaterial());
    }
    TraceMesh floor = testmesh::floorPlane(7, 2.0f, -0.8f, 1);
    testmesh::translate(floor, 0.0f, 0.0f, -3.0f);
    testmesh::append(m, floor);
    return m;
}

TEST(FastPreview, EqualsTestingEveryFaceOnTheCorpus) {
    const fs::path dir = MESHTRACE_SHARED_CORPUS_DIR;
    if (!fs::is_directory(dir)) GTEST_SKIP() << "no corpus of real meshes at " << dir;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".m") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    const uint32_t size = testmesh::scaled(16, 6);
    for (const fs::path& file : files) {
        MeshData mesh;
        std::ostringstream diagnostics;
        ASSERT_TRUE(readMeshFile(file.string(), mesh, diagnostics)) << diagnostics.str();
        expectSilhouetteOfEveryFace(framed(mesh), size, size, file.filename().string());
    }
}

}  // namespace
