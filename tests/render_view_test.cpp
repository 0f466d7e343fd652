// "Render the view": the render's silhouette against the preview's own drawing of the
// mesh, in both projections. The preview is drawn into an offscreen framebuffer of the
// image's size with the window's projection at that shape (45 degrees high, or the box
// 4 units high); the render job renders the same scene at the same size with the
// request's renderTheView. A pixel is the mesh's in the preview where it is not the
// clear colour, in the render where the fast preview makes it white (or the BIH render
// leaves the background). The floor is moved out of sight in both (the preview draws it
// as a grid, the render as a plane), the mesh kept where it was.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "scene/egl_context.h"
#include "scene/framing.h"
#include "scene/mesh_import.h"
#include "scene/preview_projection.h"
#include "scene/scene_setup.h"
#include "tests/support/offscreen_framebuffer.h"
#include "trace/render_job.h"

using namespace meshtrace;

namespace {

constexpr int W = 240, H = 150;  // not the shape of the start-up view

class RenderView : public testing::Test {
protected:
    void SetUp() override {
        Result<std::unique_ptr<EglContext>> made = EglContext::create();
        if (!made) GTEST_SKIP() << "no headless EGL/OpenGL context: " << made.error();
        context_ = std::move(made).value();
        ASSERT_TRUE(framebuffer_.create(W, H)) << "framebuffer object incomplete";
        glViewport(0, 0, W, H);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        applyFixedGlState();
    }

    void TearDown() override {
        if (!context_) return;
        scene_.reset();
        framebuffer_.destroy();
        context_.reset();
    }

    // The mesh of `file` framed as Home frames it for a view of the image's shape, then
    // the world (and with it the floor) moved 40 down and the mesh 40 up inside it.
    void makeScene(const std::string& file, bool perspective) {
        MeshData mesh;
        std::ostringstream said;
        ASSERT_TRUE(loadMeshFile(file, mesh, said)) << said.str();
        scene_ = std::make_unique<SceneObjects>();
        populateScene(*scene_, mesh);
        MeshFraming framing{};
        ASSERT_TRUE(frameMesh(scene_->world, scene_->mesh, mesh.positions.data(), mesh.vertexCount,
                              ViewShape{perspective, static_cast<double>(W) / H}, framing));
        applyMeshFraming(framing, scene_->world, scene_->mesh);
        ASSERT_EQ(scene_->world.rotation.x, 0.0f);  // the start-up world: no turn, scale 1
        ASSERT_EQ(scene_->world.scale.y, 1.0f);
        scene_->world.position.y -= 40.0f;
        scene_->mesh.position.y += 40.0f;
        scene_->world.toggleFlags(DRAW_GRID | DRAW_AXES);
    }

    // The preview as the window draws it, in a view of the image's shape.
    std::vector<bool> previewMask(bool perspective) {
        const double aspect = static_cast<double>(W) / H;
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        if (perspective) {
            const double t = NEAR_PLANE * std::tan(PERSPECTIVE_FOVY * 3.14159265358979323846 / 360.0);
            glFrustum(-t * aspect, t * aspect, -t, t, NEAR_PLANE, FAR_PLANE);  // gluPerspective's
        } else {
            glOrtho(-ORTHO_HALF_HEIGHT * aspect, ORTHO_HALF_HEIGHT * aspect, -ORTHO_HALF_HEIGHT, ORTHO_HALF_HEIGHT,
                    NEAR_PLANE, FAR_PLANE);
        }
        glMatrixMode(GL_MODELVIEW);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glLoadIdentity();
        ModelList models = scene_->models();
        models[0]->draw();
        models[1]->draw();
        std::vector<unsigned char> rgba(4 * W * H);
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        std::vector<bool> mask(W * H);
        for (int k = 0; k < W * H; ++k) {
            const unsigned char* p = &rgba[4 * static_cast<size_t>(k)];
            mask[k] = !(p[0] == p[1] && p[1] == p[2] && std::abs(p[0] - 77) <= 1);  // the clear colour 0.3
        }
        return mask;
    }

    // The render job's image, as "Generate" makes it.
    std::vector<bool> renderMask(RenderMode mode, bool renderTheView, bool perspective) {
        RenderRequest request;
        request.pixelsX = W;
        request.pixelsY = H;
        request.renderMode = mode;
        request.saveImage = false;
        request.uploadTexture = false;
        request.threadCount = 2;
        request.renderTheView = renderTheView;
        request.viewPerspective = perspective;
        std::vector<float> image;
        RenderHooks hooks;
        hooks.onImage = [&](const float* p, uint32_t w, uint32_t h) { image.assign(p, p + size_t{w} * h * 3); };
        RenderDisplay display;
        std::ostringstream out, err;
        ModelList models = scene_->models();
        EXPECT_EQ(startRender(models, request, display, hooks, out, err), RenderStatus::ok) << err.str();
        std::vector<bool> mask(W * H);
        if (image.size() != size_t{W} * H * 3) return mask;
        for (int k = 0; k < W * H; ++k) {
            const float* p = &image[3 * static_cast<size_t>(k)];
            mask[k] = mode == RenderMode::preview ? p[0] == 1.0f : !(p[0] == 0.3f && p[1] == 0.3f && p[2] == 0.3f);
        }
        return mask;
    }

    std::unique_ptr<EglContext> context_;
    std::unique_ptr<SceneObjects> scene_;
    testsupport::OffscreenFramebuffer framebuffer_;
};

struct Agreement {
    int covered = 0;    // the preview's mesh pixels
    int differing = 0;  // pixels the two masks disagree on
};

Agreement compare(const std::vector<bool>& preview, const std::vector<bool>& render) {
    Agreement a;
    for (size_t k = 0; k < preview.size(); ++k) {
        a.covered += preview[k];
        a.differing += preview[k] != render[k];
    }
    return a;
}

TEST_F(RenderView, TheRenderOfTheViewIsThePreviewsSilhouetteInBothProjections) {
    const std::string meshes[] = {MESHTRACE_SOURCE_DIR "/Models/torus.m", MESHTRACE_SOURCE_DIR "/Models/bumpy-sphere.obj"};
    for (const std::string& file : meshes) {
        for (const bool perspective : {true, false}) {
            makeScene(file, perspective);
            const std::vector<bool> preview = previewMask(perspective);
            for (const RenderMode mode : {RenderMode::preview, RenderMode::bih}) {
                const Agreement view = compare(preview, renderMask(mode, true, perspective));
                const Agreement tracer = compare(preview, renderMask(mode, false, perspective));
                const double share = 1.0 - static_cast<double>(view.differing) / (W * H);
                std::printf("[ render the view ] %s, %s, %s: %d mesh pixels, %.3f %% of the %d pixels agree "
                            "(%d differ); the tracer's own camera: %d differ\n",
                            file.substr(file.find_last_of('/') + 1).c_str(), perspective ? "perspective" : "orthographic",
                            mode == RenderMode::preview ? "fast preview" : "BIH", view.covered, 100.0 * share, W * H,
                            view.differing, tracer.differing);
                EXPECT_GT(view.covered, W * H / 20) << "the framed mesh fills a good part of the image";
                // Only pixels on the outline may go either way (their centres on an edge).
                EXPECT_LE(view.differing, view.covered / 50) << file << (perspective ? " perspective" : " orthographic");
                EXPECT_GT(tracer.differing, 5 * view.differing + 20) << "the tracer's own camera does not show the view";
            }
        }
    }
}

}  // namespace
