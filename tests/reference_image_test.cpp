// Both ray-traced modes against the same scene traced in double precision
// (tests/support/double_tracer.h): on scenes of thin faces (the pole slivers of a
// latitude-longitude sphere seen pole-on, as every modeller exports it) and on the
// sample meshes, nearly every pixel must lie within 2/255 of the reference. Before the
// hits of thin faces were confirmed in double precision, the pole-on sphere showed
// scattered bright and dark dots around the pole: reflected and refracted rays met the
// surface they had just left, whose single-precision hit point lay up to 3e-4 off.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench/compare_scene.h"
#include "tests/support/double_tracer.h"
#include "tests/support/render_context_scene.h"
#include "tests/support/test_meshes.h"
#include "trace/renderers.h"

using namespace meshtrace;

namespace {

using testmesh::TraceMesh;

double testScale() {
    const char* s = std::getenv("MESHTRACE_TEST_SCALE");
    const double v = s ? std::atof(s) : 1.0;
    return v > 0.0 && v <= 1.0 ? v : 1.0;
}

// Turns every vertex (and normal) by `degrees` about the y axis.
void rotateY(TraceMesh& m, float degrees) {
    const float a = degrees * 3.14159265358979f / 180.0f, c = std::cos(a), s = std::sin(a);
    for (TraceVertex& v : m.vertices) {
        for (Vec3* p : {&v.position, &v.normal}) {
            const float x = p->x, z = p->z;
            p->x = c * x + s * z;
            p->z = -s * x + c * z;
        }
    }
}

// The default render of a latitude-longitude sphere of radius 1 turned by (ax, ay)
// degrees ("--mesh-rotate ax,ay"): the sphere around the world origin at (0, -0.4, -5)
// in eye space, the 98-face floor through its centre, the panel's default materials,
// colours a linear function of position as the loader makes them.
TraceMesh poleOnScene(uint32_t rings, uint32_t segments, float ax, float ay) {
    TraceMesh m = testmesh::sphere(rings, segments, 1.0f, 1);
    testmesh::rotateX(m, ax);
    rotateY(m, ay);
    for (TraceVertex& v : m.vertices) {
        v.color = makeVec3(0.5f + 0.5f * v.position.x, 0.5f + 0.5f * v.position.y, 0.5f + 0.5f * v.position.z);
    }
    for (TraceFace& f : m.faces) f.material = bench::DEFAULT_MESH_MATERIAL;
    TraceMesh floor = testmesh::floorPlane(7, 2.0f, 0.0f, 2);
    for (TraceFace& f : floor.faces) f.material = bench::DEFAULT_FLOOR_MATERIAL;
    testmesh::append(m, floor);
    testmesh::translate(m, 0.0f, bench::WORLD_OFFSET_Y, bench::WORLD_OFFSET_Z);
    return m;
}

// A sample mesh's default render, as meshtrace-render exports it.
TraceMesh sampleScene(const std::string& file) {
    bench::ExportedScene scene;
    std::string error;
    const std::string path = std::string(MESHTRACE_SOURCE_DIR) + "/Models/" + file;
    if (!bench::loadExportedScene(path, scene, error)) ADD_FAILURE() << path << ": " << error;
    TraceMesh m;
    m.vertices = scene.vertices;
    m.faces = scene.faces;
    return m;
}

// Share of pixels where some channel, clamped to [0, 1] as the snapshot does, differs
// from the reference by more than 2/255.
double shareBeyond(const std::vector<float>& image, const std::vector<float>& reference) {
    size_t bad = 0;
    for (size_t p = 0; p < image.size(); p += 3) {
        bool off = false;
        for (size_t c = 0; c < 3; ++c) {
            const float a = std::clamp(image[p + c], 0.0f, 1.0f), b = std::clamp(reference[p + c], 0.0f, 1.0f);
            off |= std::fabs(a - b) > 2.0f / 255.0f;
        }
        bad += off ? 1 : 0;
    }
    return static_cast<double>(bad) / static_cast<double>(image.size() / 3);
}

struct ImageCase {
    const char* name;
    TraceMesh (*make)();
    uint32_t size;        // image width and height at scale 1
    double maxShareOff;   // of pixels beyond 2/255, in both modes
    bool scaled;          // the size shrinks under the sanitizers (the share is then coarser)
};
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

class AgainstDouble : public ::testing::TestWithParam<ImageCase> {};

TEST_P(AgainstDouble, BothModesMatchTheDoubleReference) {
    const ImageCase& c = GetParam();
    const TraceMesh original = c.make();
    TraceMesh mesh = original;
    RenderContext context = testmesh::renderContextOf(mesh);
    const TraceLight& light = context.light;
    const uint32_t size =
        c.scaled ? std::max<uint32_t>(32, static_cast<uint32_t>(c.size * std::sqrt(testScale()))) : c.size;
    RenderSettings& s = context.settings;
    s.imageWidth = s.imageHeight = size;
    s.maxRayDepth = 5;
    s.threadCount = 4;
    const size_t floats = size_t{size} * size * 3;

    // The reference, over the buffers in their original order, on the renderers' own
    // primary rays (renderRows).
    std::vector<float> reference(floats);
    {
        const reference::DoubleTracer tracer(s, light, mesh.vertices.data(), mesh.faces.data());
        const float dx = (s.viewRight - s.viewLeft) / static_cast<float>(size);
        const float dy = (s.viewTop - s.viewBottom) / static_cast<float>(size);
        omp_set_num_threads(4);
#pragma omp parallel
        renderRows(s, reference.data(), dx, dy, dx / 2.0f, dy / 2.0f, false, [&](const Ray& ray) {
            const reference::D3 v = tracer.trace(ray.origin, ray.direction, ray.depth);
            return Colour{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
        });
    }

    std::ostringstream out;
    const Result<Image> brute = renderBruteForce(context, out);
    ASSERT_TRUE(brute.ok()) << brute.error();
    const std::vector<float> bruteImage(brute.value().get(), brute.value().get() + floats);
    const Result<Image> bih = renderWithBih(context, out);  // reorders the faces: last
    ASSERT_TRUE(bih.ok()) << bih.error();
    const std::vector<float> bihImage(bih.value().get(), bih.value().get() + floats);

    const double bruteOff = shareBeyond(bruteImage, reference), bihOff = shareBeyond(bihImage, reference);
    std::printf("[ against double ] %-22s %u faces, %ux%u: %.3f %% (every face), %.3f %% (BIH) of pixels beyond 2/255\n",
                c.name, original.faceCount(), size, size, 100.0 * bruteOff, 100.0 * bihOff);
    EXPECT_LE(bruteOff, c.maxShareOff) << "every face";
    EXPECT_LE(bihOff, c.maxShareOff) << "BIH";
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, AgainstDouble,
    ::testing::Values(
        // Thin faces: at most 0.1 % of the pixels beyond 2/255.
        ImageCase{"PoleOnSphere880x22", [] { return poleOnScene(22, 880, 70.0f, 20.0f); }, 150, 0.001, true},
        ImageCase{"PoleOnSphere2000x12", [] { return poleOnScene(12, 2000, -75.0f, 10.0f); }, 80, 0.001, true},
        // The sample meshes: no worse than before (0.037 %, 6 of 16 384 pixels, before and
        // after), at full size also under the sanitizers (they are small).
        ImageCase{"Cube2", [] { return sampleScene("cube2.m"); }, 128, 0.0004, false},
        ImageCase{"Sphere", [] { return sampleScene("sphere.m"); }, 128, 0.0004, false},
        ImageCase{"Torus", [] { return sampleScene("torus.m"); }, 128, 0.0004, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
