// Renderers and the parallel pixel loop: the pixel grid, thread-count independence,
// BIH, BVH and Embree against brute force on generated scenes, the preview silhouette, empty images,
// the timing lines, the image size limit and two renders at once.
#include "trace/renderers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bih_input.h"
#include "tests/support/bvh_input.h"
#include "tests/support/render_context_scene.h"
#include "tests/support/test_meshes.h"
#include "tests/support/test_scale.h"
#include "trace/camera.h"
#include "trace/embree_scene.h"
#include "trace/render_context.h"
#include "trace/shading.h"

using namespace meshtrace;

namespace {

// Sizes shrink under the sanitizers (tests/support/test_scale.h).
using testmesh::scaled;

// A render context over a copy of a mesh, with the default light. Every render starts
// from the original face order, since the BIH build reorders the buffer in place and the
// order decides ties.
class SceneRender {
public:
    SceneRender(const testmesh::TraceMesh& mesh, uint32_t width, uint32_t height, uint32_t depth)
        : mesh_(mesh), originalFaces_(mesh.faces), context_(testmesh::renderContextOf(mesh_)) {
        settings().imageWidth = width;
        settings().imageHeight = height;
        settings().maxRayDepth = depth;
    }
    SceneRender(const SceneRender&) = delete;
    SceneRender& operator=(const SceneRender&) = delete;

    std::vector<float> render(int mode, int threads, std::string* output = nullptr) {
        // Copied into the buffer the context points at.
        std::copy(originalFaces_.begin(), originalFaces_.end(), mesh_.faces.begin());
        settings().threadCount = threads;
        std::ostringstream out;
        Result<Image> rendered = renderInMode(static_cast<RenderMode>(mode), context_, out);
        if (output) *output = out.str();
        EXPECT_TRUE(rendered.ok()) << rendered.error();
        if (!rendered) return {};
        const Image image = std::move(rendered).value();
        const size_t n = size_t{settings().imageWidth} * settings().imageHeight * 3;
        return std::vector<float>(image.get(), image.get() + n);
    }

    RenderSettings& settings() { return context_.settings; }

private:
    testmesh::TraceMesh mesh_;
    const std::vector<TraceFace> originalFaces_;
    RenderContext context_;  // points into mesh_
};

// A floor and a bumpy sphere with mixed transparent materials, in front of the eye.
testmesh::TraceMesh sphereScene(uint32_t faces) { return testmesh::renderScene(faces, 7); }

testmesh::TraceMesh torusScene() {
    testmesh::TraceMesh m = testmesh::torus(24, 12, 0.8f, 0.3f, 11);
    testmesh::translate(m, 0.2f, 0.1f, -3.0f);
    testmesh::TraceMesh floor = testmesh::floorPlane(7, 2.0f, -1.2f, 12);
    testmesh::translate(floor, 0.0f, 0.0f, -3.0f);
    testmesh::append(m, floor);
    return m;
}

testmesh::TraceMesh soupScene() {
    testmesh::TraceMesh m = testmesh::soup(400, 0.8f, 0.4f, 21);
    testmesh::translate(m, 0.0f, 0.0f, -3.0f);
    testmesh::TraceMesh floor = testmesh::floorPlane(7, 2.0f, -1.2f, 22);
    testmesh::translate(floor, 0.0f, 0.0f, -3.0f);
    testmesh::append(m, floor);
    return m;
}

TEST(PixelLoop, CentresOfTheViewWindowInRowMajorOrderRowZeroAtTheBottom) {
    testmesh::TraceMesh empty;
    SceneRender context(empty, 200, 200, 5);
    const float dx = 1.0f / 200.0f, dy = 1.0f / 200.0f;
    std::vector<float> image(200 * 200 * 3, -7.0f);
    Vec3 first{};
    int calls = 0;
    renderRows(context.settings(), image.data(), dx, dy, dx / 2, dy / 2, false, [&](const Ray& ray) {
        if (calls++ == 0) first = ray.direction;
        EXPECT_EQ(ray.depth, 5u);
        EXPECT_EQ(ray.medium, -1);
        return Colour{ray.direction.x, ray.direction.y, ray.direction.z};
    });
    EXPECT_EQ(calls, 200 * 200);
    EXPECT_FLOAT_EQ(first.x, -0.4975f);
    EXPECT_FLOAT_EQ(first.y, -0.4975f);
    EXPECT_EQ(first.z, -1.0f);
    for (uint32_t i = 0; i < 200; i += 13) {
        for (uint32_t j = 0; j < 200; j += 7) {
            const float* p = &image[(i * 200 + j) * 3];
            EXPECT_NEAR(p[0], -0.4975 + 0.005 * j, 2e-6) << i << "," << j;
            EXPECT_NEAR(p[1], -0.4975 + 0.005 * i, 2e-6) << i << "," << j;
            EXPECT_EQ(p[2], -1.0f);
        }
    }
}

TEST(PixelLoop, InverseDirectionIsKeptUpToDateWhenAsked) {
    testmesh::TraceMesh empty;
    SceneRender context(empty, 4, 3, 1);
    std::vector<float> image(4 * 3 * 3);
    renderRows(context.settings(), image.data(), 0.25f, 1.0f / 3.0f, 0.125f, 1.0f / 6.0f, true, [](const Ray& ray) {
        EXPECT_EQ(ray.invDirection.x, 1.0f / ray.direction.x);
        EXPECT_EQ(ray.invDirection.y, 1.0f / ray.direction.y);
        EXPECT_EQ(ray.invDirection.z, -1.0f);
        return Colour{0, 0, 0};
    });
}

// The preview's projections at the image's shape, worked by hand: tan 22.5 degrees =
// 0.41421356 high in perspective, 2 in orthographic, as wide as #x : #y makes them.
TEST(Camera, TheViewsCameraIsThePreviewsProjectionAtTheImagesShape) {
    const float t = 0.41421356f;
    const struct {
        bool perspective;
        uint32_t x, y;
        float right, top;
    } cases[] = {
        {true, 200, 200, t, t},         {true, 400, 200, 2 * t, t}, {true, 100, 200, t / 2, t},
        {false, 200, 200, 2.0f, 2.0f}, {false, 300, 100, 6.0f, 2.0f}, {false, 1, 4, 0.5f, 2.0f},
    };
    for (const auto& c : cases) {
        const CameraWindow w = viewCamera(c.perspective, c.x, c.y);
        EXPECT_EQ(w.projection, c.perspective ? CameraProjection::perspective : CameraProjection::orthographic);
        EXPECT_FLOAT_EQ(w.right, c.right) << c.x << " x " << c.y;
        EXPECT_EQ(w.left, -w.right);
        EXPECT_FLOAT_EQ(w.top, c.top);
        EXPECT_EQ(w.bottom, -w.top);
        EXPECT_EQ(w.nearDistance, 1.0f);
        RenderSettings s = defaultRenderSettings();
        setCamera(s, w);
        const CameraWindow back = cameraOf(s);
        EXPECT_EQ(std::memcmp(&back, &w, sizeof w), 0);
    }
    // The tracer's own camera is the default settings' square.
    const CameraWindow tracer = cameraOf(defaultRenderSettings());
    EXPECT_EQ(tracer.projection, CameraProjection::perspective);
    EXPECT_EQ(tracer.left, -0.5f);
    EXPECT_EQ(tracer.top, 0.5f);
    EXPECT_EQ(tracer.nearDistance, 1.0f);
}

// Orthographic rays: all along -z, each from its pixel's point on the eye's plane, in
// the same row and column order and with the same x and y as the perspective rays'.
TEST(PixelLoop, OrthographicRaysStartOnTheEyesPlaneAndRunAlongMinusZ) {
    testmesh::TraceMesh empty;
    SceneRender context(empty, 40, 20, 5);
    setCamera(context.settings(), viewCamera(false, 40, 20));  // x in -4 ... 4, y in -2 ... 2
    const float dx = 0.2f, dy = 0.2f;
    std::vector<float> image(40 * 20 * 3);
    int calls = 0;
    renderRows(context.settings(), image.data(), dx, dy, dx / 2, dy / 2, true, [&](const Ray& ray) {
        ++calls;
        EXPECT_EQ(ray.direction.x, 0.0f);
        EXPECT_EQ(ray.direction.y, 0.0f);
        EXPECT_EQ(ray.direction.z, -1.0f);
        EXPECT_EQ(ray.invDirection.z, -1.0f);
        EXPECT_EQ(ray.origin.z, 0.0f);
        return Colour{ray.origin.x, ray.origin.y, 0.0f};
    });
    EXPECT_EQ(calls, 40 * 20);
    for (uint32_t i = 0; i < 20; i += 3) {
        for (uint32_t j = 0; j < 40; j += 7) {
            const float* p = &image[(i * 40 + j) * 3];
            EXPECT_NEAR(p[0], -3.9 + 0.2 * j, 2e-5) << i << "," << j;
            EXPECT_NEAR(p[1], -1.9 + 0.2 * i, 2e-5) << i << "," << j;
        }
    }
}

// Two squares of side 1, one 2 and one 6 in front of the eye: seen orthographically each
// covers 10 x 10 pixels of a 40 x 40 image over the 4 x 4 box, in every mode; in
// perspective the far one shrinks to 8 x 8.
TEST(Renderers, OrthographicSquaresKeepTheirSizeAtEveryDepth) {
    testmesh::TraceMesh m;
    auto square = [&](float x0, float z) {
        const uint32_t base = m.vertexCount();
        for (const auto& p : {makeVec3(x0, -0.5f, z), makeVec3(x0 + 1, -0.5f, z), makeVec3(x0 + 1, 0.5f, z),
                              makeVec3(x0, 0.5f, z)})
            m.vertices.push_back(testmesh::makeVertex(p.x, p.y, p.z));
        testmesh::addFace(m, base, base + 1, base + 2, testmesh::opaqueMaterial());
        testmesh::addFace(m, base, base + 2, base + 3, testmesh::opaqueMaterial());
    };
    square(-1.5f, -2.0f);
    square(0.5f, -6.0f);
    SceneRender context(m, 40, 40, 2);
    auto covered = [](const std::vector<float>& image, bool left) {
        int n = 0;
        for (uint32_t i = 0; i < 40; ++i)
            for (uint32_t j = left ? 0 : 20; j < (left ? 20u : 40u); ++j) n += image[(i * 40 + j) * 3] != 0.3f;
        return n;
    };
    for (const int mode : {0, 1, 2, 3, 4}) {
        if (mode == 4 && !embreeAvailable()) continue;
        setCamera(context.settings(), viewCamera(false, 40, 40));
        const std::vector<float> orthographic = context.render(mode, 2);
        EXPECT_EQ(covered(orthographic, true), 100) << "mode " << mode;
        EXPECT_EQ(covered(orthographic, false), 100) << "mode " << mode;
        setCamera(context.settings(), viewCamera(true, 40, 40));
        const std::vector<float> perspective = context.render(mode, 2);
        EXPECT_EQ(covered(perspective, false), 64) << "mode " << mode;  // 1/6 of a 0.83 window: 8 x 8
        EXPECT_GT(covered(perspective, true), 64) << "mode " << mode;
    }
}

TEST(Renderers, ImageIsTheSameForOneTwoAndEightThreads) {
    const uint32_t size = scaled(64, 12);
    struct Mode {
        int mode;
        uint32_t faces;
    };
    for (const Mode m : {Mode{2, 3000}, Mode{1, 400}, Mode{3, 3000}}) {
        SceneRender context(sphereScene(m.faces), size, size * 3 / 4, 4);
        const std::vector<float> one = context.render(m.mode, 1);
        for (int threads : {2, 8}) {
            const std::vector<float> many = context.render(m.mode, threads);
            ASSERT_EQ(one.size(), many.size());
            EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * sizeof(float)), 0)
                << "mode " << m.mode << ", " << threads << " threads";
        }
    }
}

// Share of pixels whose channels differ by more than 1e-4.
double differingShare(const std::vector<float>& a, const std::vector<float>& b) {
    size_t differing = 0;
    for (size_t p = 0; p < a.size(); p += 3) {
        bool same = true;
        for (size_t c = 0; c < 3; ++c) same = same && std::fabs(a[p + c] - b[p + c]) <= 1e-4f;
        if (!same && std::getenv("MESHTRACE_DEBUG_PIXELS"))
            std::printf("pixel %zu: %g %g %g vs %g %g %g\n", p / 3, a[p], a[p + 1], a[p + 2], b[p], b[p + 1], b[p + 2]);
        differing += same ? 0 : 1;
    }
    return static_cast<double>(differing) / static_cast<double>(a.size() / 3);
}

// The tracers differ only on ties at equal distance (the BIH's face order decides) and on
// shadow rays grazing a face next to the shaded one (the brute-force shadow ray starts at
// the point, the BIH's ends just in front of it).
TEST(Renderers, BihAgreesWithBruteForceOnGeneratedScenes) {
    const uint32_t size = scaled(64, 32);  // at least 1024 pixels, so that 0.1 % is a pixel
    struct Scene {
        const char* name;
        testmesh::TraceMesh mesh;
    };
    const Scene scenes[] = {
        {"bumpy sphere", sphereScene(2000)},
        {"torus", torusScene()},
        {"triangle soup", soupScene()},
    };
    for (const Scene& s : scenes) {
        SceneRender context(s.mesh, size, size, 3);
        const std::vector<float> bih = context.render(2, 4);
        const std::vector<float> brute = context.render(1, 4);
        const double share = differingShare(bih, brute);
        std::printf("[ BIH vs brute force ] %-14s %u faces, %ux%u: %.4f %% of pixels differ\n", s.name,
                    s.mesh.faceCount(), size, size, 100.0 * share);
        EXPECT_LE(share, 0.001) << s.name;
    }
}

// Share of pixels with a channel more than 1/255 away: a difference a PNG can show.
double visiblyDifferingShare(const std::vector<float>& a, const std::vector<float>& b) {
    size_t differing = 0;
    for (size_t p = 0; p < a.size(); p += 3) {
        bool same = true;
        for (size_t c = 0; c < 3; ++c) same = same && std::fabs(a[p + c] - b[p + c]) <= 1.0f / 255.0f;
        differing += same ? 0 : 1;
    }
    return static_cast<double>(differing) / static_cast<double>(a.size() / 3);
}

testmesh::TraceMesh opaque(testmesh::TraceMesh m) {
    for (TraceFace& f : m.faces) f.material.transparency = 0.0f;
    return m;
}

// The BVH casts with the BIH's leaves and shadow segment: it differs from brute force
// where the BIH does. Embree has its own triangle test, so it may also differ where its
// search meets a face the exact test refuses; both stay within 0.1 % of the pixels, by
// more than 1/255, on opaque and transparent materials alike.
TEST(Renderers, BvhAndEmbreeAgreeWithBruteForceOnGeneratedScenes) {
    const uint32_t size = scaled(160, 100);  // 0.1 % is 10 pixels or more: a few edge rays do not decide
    struct Scene {
        const char* name;
        testmesh::TraceMesh mesh;
    };
    const Scene scenes[] = {
        {"bumpy sphere", sphereScene(2000)},
        {"opaque sphere", opaque(sphereScene(2000))},
        {"torus", torusScene()},
        {"triangle soup", soupScene()},
        {"opaque soup", opaque(soupScene())},
    };
    for (const Scene& s : scenes) {
        SceneRender context(s.mesh, size, size, 3);
        const std::vector<float> brute = context.render(1, 4);
        for (const int mode : {3, 4}) {
            if (mode == 4 && !embreeAvailable()) continue;
            const std::vector<float> image = context.render(mode, 4);
            const double share = visiblyDifferingShare(image, brute);
            std::printf("[ %s vs brute force ] %-14s %u faces, %ux%u: %.4f %% of pixels differ\n",
                        mode == 3 ? "BVH" : "Embree", s.name, s.mesh.faceCount(), size, size, 100.0 * share);
            EXPECT_LE(share, 0.001) << s.name << ", mode " << mode;
        }
    }
}

// The BVH mode's timing lines, its build in the render time; Embree's when this build
// has it, and its one line when it has not (nothing printed, nothing rendered).
// The hierarchies and Embree find brute force's hits for rays that do not share an
// origin, too.
TEST(Renderers, EveryModeAgreesWithBruteForceInOrthographic) {
    const uint32_t size = scaled(48, 32);
    SceneRender context(sphereScene(2000), size, size, 3);
    setCamera(context.settings(), viewCamera(false, size, size));
    const std::vector<float> brute = context.render(1, 4);
    size_t background = 0;
    for (size_t p = 0; p < brute.size(); p += 3) background += brute[p] == 0.3f;
    EXPECT_GT(background, 0u);
    EXPECT_LT(background, brute.size() / 3);
    for (const int mode : {2, 3, 4}) {
        if (mode == 4 && !embreeAvailable()) continue;
        EXPECT_LE(differingShare(context.render(mode, 4), brute), 0.001) << "mode " << mode;
    }
}

TEST(Renderers, BvhAndEmbreeModesPrintTheirBuildAndRenderTimes) {
    SceneRender context(sphereScene(3000), scaled(32, 8), scaled(32, 8), 2);
    const struct {
        int mode;
        const char* build;
    } modes[] = {{3, "BVH"}, {4, "Embree scene"}};
    for (const auto& m : modes) {
        if (m.mode == 4 && !embreeAvailable()) continue;
        std::string out;
        const std::vector<float> image = context.render(m.mode, 2, &out);
        EXPECT_FALSE(image.empty());
        std::smatch match;
        ASSERT_TRUE(std::regex_match(out, match,
                                     std::regex(std::string("Time taken to build ") + m.build +
                                                " : ([0-9.e+-]+) miliseconds\n"
                                                "Time taken to render : ([0-9.e+-]+) miliseconds\n")))
            << out;
        EXPECT_GE(std::stod(match[2]), std::stod(match[1])) << m.build;
    }
    if (!embreeAvailable()) {
        testmesh::TraceMesh mesh = sphereScene(200);
        std::ostringstream out;
        const Result<Image> image = renderWithEmbree(testmesh::renderContextOf(mesh), out);
        ASSERT_FALSE(image.ok());
        EXPECT_EQ(image.error(), embreeMissingMessage());
        EXPECT_EQ(out.str(), "");
    }
}

// Shadows through Embree's occlusion filter, on a stack of parallel squares between a
// floor and the light: each square adds its 1 - transparency once, the query stops at
// 1, and the shaded face is never counted. Against the brute-force sum of the same
// segment, worked out by hand.
TEST(EmbreeScene, ShadowFilterSumsEachFaceOnceAndStopsAtOne) {
    if (!embreeAvailable()) GTEST_SKIP() << "this build has no Embree 3";
    // Squares at z = -1 .. -4 (2 faces each), the light at the origin, the shadow ray
    // from it to (0.3, -0.1, -5).
    testmesh::TraceMesh m;
    const float transparency[4] = {0.75f, 0.5f, 0.875f, 0.0f};
    for (int k = 0; k < 4; ++k) {
        const float z = -1.0f - static_cast<float>(k);
        const uint32_t base = static_cast<uint32_t>(m.vertices.size());
        for (const auto& p : {makeVec3(-1, -1, z), makeVec3(1, -1, z), makeVec3(1, 1, z), makeVec3(-1, 1, z)})
            m.vertices.push_back(testmesh::makeVertex(p.x, p.y, p.z));
        Material mat = testmesh::opaqueMaterial();
        mat.transparency = transparency[k];
        testmesh::addFace(m, base, base + 1, base + 2, mat);
        testmesh::addFace(m, base, base + 2, base + 3, mat);
    }
    RenderContext context = testmesh::renderContextOf(m);
    context.settings.threadCount = 2;
    Result<EmbreeSceneHandle> scene = buildEmbreeScene(context);
    ASSERT_TRUE(scene.ok()) << scene.error();
    EXPECT_GT(embreeSceneBytes(*scene.value()), 0);
    Ray ray{};
    ray.origin = makeVec3(0, 0, 0);
    ray.direction = makeVec3(0.3f, -0.1f, -5.0f);  // off the squares' diagonals: one face of each
    uint32_t face = 99;
    HitRecord hit{0, 0, 0, TRACE_FAR_LIMIT};
    ASSERT_TRUE(embreeClosestHit(*scene.value(), ray, 0.0f, face, hit));
    EXPECT_LE(face, 1u);
    EXPECT_NEAR(hit.t, 0.2f, 1e-6f);
    EXPECT_NEAR(hit.b0 + hit.b1 + hit.b2, 1.0f, 1e-6f);
    // Squares 0 and 1: 0.25 + 0.5; with square 2, 0.875; square 3 is opaque and ends it.
    struct Case {
        float end;  // the segment ends at this fraction of the ray to z = -5
        uint32_t ignore;
        float expected;
    };
    const Case cases[] = {
        {0.5f, 99, 0.25f + 0.5f},           // z = -2.5: squares 0 and 1
        {0.7f, 99, 0.25f + 0.5f + 0.125f},  // z = -3.5: squares 0 .. 2
        {0.9f, 99, 1.875f},                 // z = -4.5: the opaque square ends the sum
        {0.5f, face, 0.5f},                 // the face of square 0 on the ray is ignored
    };
    for (const Case& c : cases) {
        Ray segment = ray;
        segment.direction = c.end * ray.direction;
        const float sum = embreeShadowOpacity(*scene.value(), segment, c.ignore, m.faces.data());
        if (c.expected >= 1.0f) {
            EXPECT_GE(sum, 1.0f) << c.end;
        } else {
            EXPECT_FLOAT_EQ(sum, c.expected) << c.end << ", ignoring " << c.ignore;
        }
    }
}

TEST(Renderers, PreviewIsAWhiteSilhouetteOnTheBackground) {
    // A black, opaque wall at z = -2 covering x <= -0.01: the rays of columns with
    // x < -0.005 (x on the view window at z = -1) reach it.
    testmesh::TraceMesh wall;
    for (const auto& p : {makeVec3(-10, -10, -2), makeVec3(-0.01f, -10, -2), makeVec3(-0.01f, 10, -2),
                          makeVec3(-10, 10, -2)}) {
        TraceVertex v = testmesh::makeVertex(p.x, p.y, p.z);
        v.color = makeVec3(0, 0, 0);
        wall.vertices.push_back(v);
    }
    testmesh::addFace(wall, 0, 1, 2, testmesh::opaqueMaterial());
    testmesh::addFace(wall, 0, 2, 3, testmesh::opaqueMaterial());
    SceneRender context(wall, 8, 4, 5);
    const std::vector<float> preview = context.render(0, 1);
    const std::vector<float> traced = context.render(2, 1);
    for (uint32_t i = 0; i < 4; ++i) {
        for (uint32_t j = 0; j < 8; ++j) {
            const float* p = &preview[(i * 8 + j) * 3];
            const float* t = &traced[(i * 8 + j) * 3];
            const float expected = j < 4 ? 1.0f : 0.3f;  // column centres -0.4375 ... 0.4375
            EXPECT_EQ(p[0], expected) << i << "," << j;
            EXPECT_EQ(p[1], expected);
            EXPECT_EQ(p[2], expected);
            if (j < 4) {
                EXPECT_LT(t[0], 0.1f) << "the traced wall is dark where the preview is white";
            } else {
                EXPECT_EQ(t[0], 0.3f) << "a ray that hits nothing holds the background exactly";
            }
        }
    }
}

TEST(Renderers, ZeroHeightWritesNoPixelButStillPrintsTheTimings) {
    SceneRender context(sphereScene(200), 16, 0, 5);
    std::string out;
    EXPECT_TRUE(context.render(0, 1, &out).empty());
    EXPECT_EQ(out, "");
    EXPECT_TRUE(context.render(1, 2, &out).empty());
    EXPECT_TRUE(std::regex_match(out, std::regex("Time taken to render : [0-9.e+-]+ miliseconds\n"))) << out;
    EXPECT_TRUE(context.render(2, 2, &out).empty());
    EXPECT_TRUE(std::regex_match(out, std::regex("Time taken to build BIH Tree : [0-9.e+-]+ miliseconds\n"
                                                 "Time taken to render : [0-9.e+-]+ miliseconds\n")))
        << out;
}

TEST(Renderers, TimingsUseSixSignificantDigitsAndTheRenderTimeIncludesTheBuild) {
    SceneRender context(sphereScene(3000), scaled(48, 8), scaled(48, 8), 2);
    std::string out;
    context.render(2, 2, &out);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out, m,
                                 std::regex("Time taken to build BIH Tree : ([0-9.e+-]+) miliseconds\n"
                                            "Time taken to render : ([0-9.e+-]+) miliseconds\n")))
        << out;
    const double build = std::stod(m[1]), render = std::stod(m[2]);
    EXPECT_GE(render, build);
    for (const std::string& number : {m[1].str(), m[2].str()}) {
        // Reprinting with the default six significant digits gives the same text back,
        // which a longer or shorter rendering of the value would not.
        std::ostringstream expected;
        expected << std::stod(number);
        EXPECT_EQ(number, expected.str());
    }
}

// The render's build fills the explicit form's input from the context's settings (its
// threads included) and reorders the buffer the context points at; withBih carries the
// tree's scene box and view.
TEST(RenderContextBih, BuildUsesTheSettingsAndWithBihAttachesTheTree) {
    struct Case {
        int32_t threads;
        uint32_t leaf;
    };
    for (const Case c : {Case{1, 3}, Case{4, 3}, Case{4, 1}}) {
        testmesh::TraceMesh one = testmesh::renderScene(60000, 37);
        testmesh::TraceMesh many = one;
        const BihTree reference = buildBih(testmesh::inputOf(one, c.leaf, 20));

        RenderContext context = testmesh::renderContextOf(many);
        context.settings.threadCount = c.threads;
        context.settings.maxTrianglesInLeaf = c.leaf;
        const BihTree tree = buildBih(context);
        ASSERT_EQ(tree.nodes.size(), reference.nodes.size()) << c.threads;
        EXPECT_EQ(std::memcmp(tree.nodes.data(), reference.nodes.data(), tree.nodes.size() * sizeof(BihNode)), 0);
        EXPECT_EQ(std::memcmp(many.faces.data(), one.faces.data(), one.faces.size() * sizeof(TraceFace)), 0);

        const RenderContext traced = withBih(context, tree);
        EXPECT_EQ(traced.bih.nodes, tree.nodes.data());
        EXPECT_EQ(traced.bih.faces, many.faces.data());
        EXPECT_EQ(traced.bih.cornerPositions, tree.leafGeometry.empty() ? nullptr : tree.leafGeometry.positions.data());
        EXPECT_EQ(std::memcmp(&traced.settings.sceneMin, &tree.sceneMin, sizeof(Vec3)), 0);
        EXPECT_EQ(std::memcmp(&traced.settings.sceneMax, &tree.sceneMax, sizeof(Vec3)), 0);
        EXPECT_EQ(context.bih.nodes, nullptr) << "the context it came from is unchanged";
    }
}

// The BVH of a context is the explicit build's with the BVH's own leaf bound (the BIH's
// limits do not reach it) on the context's threads; withBvh attaches its view and
// leaves the BIH's alone.
TEST(RenderContextBvh, BuildUsesTheContextsBuffersAndThreadsAndWithBvhAttachesTheView) {
    for (const int32_t threads : {1, 4}) {
        testmesh::TraceMesh one = testmesh::renderScene(60000, 41);
        testmesh::TraceMesh many = one;
        const BvhTree reference = buildBvh(testmesh::bvhInputOf(one, 8));

        RenderContext context = testmesh::renderContextOf(many);
        context.settings.threadCount = threads;
        context.settings.maxTrianglesInLeaf = 1;  // the BIH's: not the BVH's
        context.settings.maxBihDepth = 2;
        const BvhTree tree = buildBvh(context);
        ASSERT_EQ(tree.nodes.size(), reference.nodes.size()) << threads;
        EXPECT_EQ(std::memcmp(tree.nodes.data(), reference.nodes.data(), tree.nodes.size() * sizeof(BvhNode)), 0);
        EXPECT_EQ(std::memcmp(many.faces.data(), one.faces.data(), one.faces.size() * sizeof(TraceFace)), 0);

        const RenderContext traced = withBvh(context, tree);
        EXPECT_EQ(traced.bvh.nodes, tree.nodes.data());
        EXPECT_EQ(traced.bvh.faces, many.faces.data());
        EXPECT_EQ(traced.bvh.vertices, many.vertices.data());
        EXPECT_EQ(traced.bih.nodes, nullptr);
        EXPECT_EQ(context.bvh.nodes, nullptr) << "the context it came from is unchanged";
    }
}

// Each render reads only the context it is given: two renders of different scenes, one on
// each of two threads at the same time (each with a parallel pixel loop of its own), give
// the images they give alone. Also run under ThreadSanitizer.
TEST(Renderers, TwoRendersOfDifferentScenesAtOnceGiveTheirImagesAlone) {
    const uint32_t size = scaled(48, 12);
    struct Job {
        int mode;
        testmesh::TraceMesh mesh;
    };
    Job jobs[] = {{2, sphereScene(1500)}, {2, torusScene()}, {1, soupScene()}, {2, soupScene()}};
    for (Job* pair : {jobs, jobs + 2}) {
        SceneRender a(pair[0].mesh, size, size, 3), b(pair[1].mesh, size, size, 4);
        const std::vector<float> aloneA = a.render(pair[0].mode, 2);
        const std::vector<float> aloneB = b.render(pair[1].mode, 2);
        ASSERT_NE(aloneA, aloneB) << "the two scenes must give different images";
        for (int round = 0; round < 3; ++round) {
            std::vector<float> atOnceA, atOnceB;
            std::thread other([&] { atOnceB = b.render(pair[1].mode, 2); });
            atOnceA = a.render(pair[0].mode, 2);
            other.join();
            ASSERT_EQ(atOnceA.size(), aloneA.size());
            ASSERT_EQ(atOnceB.size(), aloneB.size());
            EXPECT_EQ(std::memcmp(atOnceA.data(), aloneA.data(), aloneA.size() * sizeof(float)), 0) << round;
            EXPECT_EQ(std::memcmp(atOnceB.data(), aloneB.data(), aloneB.size() * sizeof(float)), 0) << round;
        }
    }
}

TEST(Renderers, ImagesOfTwoToTheThirtyFloatsOrMoreAreNeverAllocated) {
    struct Case {
        uint32_t width, height;
    };
    const Case cases[] = {{32768, 10923}, {65536, 65536}, {4294967295u, 4294967295u}, {1u << 30, 1}};
    for (const Case& c : cases) {
        const Result<Image> image = allocateImage(c.width, c.height);
        ASSERT_FALSE(image.ok()) << c.width;
        EXPECT_EQ(image.error(), "an image of " + std::to_string(c.width) + " x " + std::to_string(c.height) +
                                     " pixels is too large: its floats must stay below 2^30");
    }
    const Result<Image> pixel = allocateImage(1, 1);
    ASSERT_TRUE(pixel.ok());
    EXPECT_NE(pixel.value().get(), nullptr);
    // A renderer given such a size renders nothing and says why; the ray-traced modes
    // print no render time.
    testmesh::TraceMesh mesh = sphereScene(200);
    RenderContext context = testmesh::renderContextOf(mesh);
    context.settings.imageWidth = 32768;
    context.settings.imageHeight = 10923;
    std::ostringstream out;
    EXPECT_FALSE(renderPreview(context).ok());
    EXPECT_FALSE(renderBruteForce(context, out).ok());
    EXPECT_EQ(out.str(), "");
    EXPECT_FALSE(renderWithBih(context, out).ok());
    EXPECT_TRUE(std::regex_match(out.str(), std::regex("Time taken to build BIH Tree : [0-9.e+-]+ miliseconds\n")))
        << out.str();

}

}  // namespace
