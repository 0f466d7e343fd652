// Soak: 200 renders in one process through the same path as "Generate" and the
// headless tool (EGL context, scene objects, export, render job, texture,
// snapshot), cycling the three modes, the image size, the thread count and the
// mesh (reloaded every few renders, among them a file full of faults and one
// that does not exist). Every render must succeed with a finite image, and the
// resident memory after the last render must stay within 10 % of that after the
// tenth: buffers, textures, BIH nodes and images of a render do not pile up.
// Run under AddressSanitizer, LeakSanitizer checks at exit that nothing leaked.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <epoxy/gl.h>

#include "scene/egl_context.h"
#include "scene/model.h"
#include "scene/scene_setup.h"
#include "tests/support/temp_dir.h"
#include "tools/mesh_shapes.h"
#include "trace/embree_scene.h"
#include "trace/render_job.h"

using namespace meshtrace;

namespace fs = std::filesystem;

namespace {

constexpr double PI = 3.14159265358979323846;

// Resident set size in bytes, from /proc/self/statm.
size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t total = 0, resident = 0;
    statm >> total >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// A torus as quads (split into fans by the loader), without normals.
std::string torusMesh(int rings, int tubes) {
    std::ostringstream s;
    int id = 1;
    for (int i = 0; i < rings; ++i) {
        for (int j = 0; j < tubes; ++j) {
            const double u = 2 * PI * i / rings, v = 2 * PI * j / tubes;
            const double r = 0.35 + 0.15 * std::cos(v);
            s << "Vertex " << id++ << "  " << r * std::cos(u) << ' ' << 0.15 * std::sin(v) << ' ' << r * std::sin(u)
              << '\n';
        }
    }
    int face = 1;
    for (int i = 0; i < rings; ++i) {
        for (int j = 0; j < tubes; ++j) {
            const int a = i * tubes + j + 1, b = i * tubes + (j + 1) % tubes + 1;
            const int c = ((i + 1) % rings) * tubes + j + 1, d = ((i + 1) % rings) * tubes + (j + 1) % tubes + 1;
            s << "Face " << face++ << "  " << a << ' ' << b << ' ' << d << ' ' << c << '\n';
        }
    }
    return s.str();
}

// Every kind of faulty line, around a valid triangle.
std::string faultyMesh() {
    return "Vertex 1  0 0 0\nVertex 2  1 nan 0\nVertex 3  0 1 0 {normal=(0 0 0)}\nVertex 4  1e39 1 1\n"
           "Face 1  1 2 3\nFace 2  1 2\nFace 3  0 1 2\nFace 4  1 3 9\nCorner 7 1 {normal=(0 0 1)}\n";
}

// Mesa unloads its driver when the EGL display is terminated, before
// LeakSanitizer looks at what was never freed: the driver's own allocations would
// then show up as leaks from an unknown module, which no suppression can name.
// Keeping every loaded driver library mapped until exit lets tests/lsan.supp name
// them (and only them).
void pinGlDrivers() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const std::string path = info->dlpi_name ? info->dlpi_name : "";
            if (path.find("/dri/") != std::string::npos || path.find("libgallium") != std::string::npos) {
                dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            }
            return 0;
        },
        nullptr);
}

class Soak : public testing::Test {
protected:
    void SetUp() override {
        Result<std::unique_ptr<EglContext>> made = EglContext::create();
        if (!made) GTEST_SKIP() << "no headless EGL/OpenGL context: " << made.error();
        context_ = std::move(made).value();
        pinGlDrivers();
        dir_.emplace("meshtrace-soak");
        folder_ = dir_->path();
    }
    std::string write(const std::string& name, const std::string& text) {
        const fs::path path = folder_ / name;
        std::ofstream(path) << text;
        return path.string();
    }
    // The generated sphere of meshgen with about `faces` faces.
    std::string writeSphere(const std::string& name, size_t faces) {
        const fs::path path = folder_ / name;
        std::string error;
        EXPECT_TRUE(writeMeshFile(path.string(), makeShape(ShapeKind::SPHERE, faces, 0), {}, error)) << error;
        return path.string();
    }

    std::unique_ptr<EglContext> context_;
    std::optional<testsupport::TempDir> dir_;
    fs::path folder_;
};

TEST_F(Soak, TwoHundredRendersKeepMemoryFlat) {
    const std::vector<std::string> meshes = {
        writeSphere("sphere.m", 2 * 12 * 16),   write("torus.m", torusMesh(24, 10)),
        write("faulty.m", faultyMesh()),        writeSphere("small-sphere.m", 2 * 4 * 6),
        (folder_ / "missing.m").string(),       writeSphere("big-sphere.m", 2 * 20 * 30),
    };

    applyFixedGlState();
    SceneObjects scene;
    populateScene(scene, meshes[0]);
    ModelList models = scene.models();

    RenderDisplay display;
    size_t residentAfterTenth = 0, residentAfterLast = 0;
    const int renders = 200;
    for (int k = 0; k < renders; ++k) {
        if (k % 7 == 3) models[1]->load(meshes[(k / 7) % meshes.size()]);
        if (k % 11 == 5) {
            models[0]->addRotation(7.0f, 3.0f, 0.0f);
            models[1]->addRotation(0.0f, 13.0f, 0.0f);
        }
        RenderRequest request;
        // Every mode in turn; Embree's device is made and released with each of its renders.
        request.renderMode = static_cast<RenderMode>(k % RENDER_MODE_COUNT);
        if (request.renderMode == RenderMode::embree && !embreeAvailable()) request.renderMode = RenderMode::bih;
        request.pixelsX = 8 + (k * 7) % 33;
        request.pixelsY = 8 + (k * 5) % 29;
        request.threadCount = 1 + k % 2;
        request.maxRayDepth = k % 6;
        request.maxBihDepth = 1 + k % 24;
        request.maxTrianglesInLeaf = k % 5;
        request.uploadTexture = true;
        request.saveImage = k % 10 == 0;
        request.snapshotPath = (folder_ / ("render-" + std::to_string(k % 3) + ".png")).string();

        size_t notFinite = 0, values = 0;
        RenderHooks hooks;
        hooks.onImage = [&](const float* image, uint32_t w, uint32_t h) {
            values = static_cast<size_t>(w) * h * 3;
            for (size_t i = 0; i < values; ++i) notFinite += std::isfinite(image[i]) ? 0 : 1;
        };
        std::ostringstream out, err;
        const RenderStatus status = startRender(models, request, display, hooks, out, err);
        ASSERT_EQ(status, RenderStatus::ok) << "render " << k << ": " << err.str();
        ASSERT_EQ(values, static_cast<size_t>(request.pixelsX) * request.pixelsY * 3) << "render " << k;
        ASSERT_EQ(notFinite, 0u) << "render " << k;
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "render " << k;
        if (k == 9) residentAfterTenth = residentBytes();
    }
    residentAfterLast = residentBytes();
    std::printf("resident memory after render 10: %.1f MiB, after render %d: %.1f MiB (%+.1f %%)\n",
                residentAfterTenth / 1048576.0, renders, residentAfterLast / 1048576.0,
                100.0 * (static_cast<double>(residentAfterLast) - static_cast<double>(residentAfterTenth)) /
                    static_cast<double>(residentAfterTenth));
    EXPECT_LE(static_cast<double>(residentAfterLast), 1.10 * static_cast<double>(residentAfterTenth));

    glDeleteTextures(1, &display.imageTexture);
}

}  // namespace
