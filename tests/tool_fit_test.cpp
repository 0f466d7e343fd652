// meshtrace-render --fit against the window's Home: the same mesh, turned the same way,
// framed by the window's key handler in the start-up window (1024 x 768, the 250-pixel
// panel, perspective) and by the headless scene. Their poses and matrices must be the
// same bits, their renders the same floats, and the tool's --fit render those floats too.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/fit_view.h"
#include "app/shell.h"
#include "scene/framing.h"
#include "scene/scene_setup.h"
#include "tests/support/render_tool_run.h"
#include "tests/support/temp_dir.h"
#include "tools/headless_render.h"
#include "tools/mesh_shapes.h"
#include "trace/render_job.h"

using namespace meshtrace;

namespace fs = std::filesystem;

namespace {

struct TempDir : testsupport::TempDir {
    TempDir() : testsupport::TempDir("meshtrace-fit") {}
};

bool sameBits(const Mat4& a, const Mat4& b) { return std::memcmp(a.m, b.m, sizeof a.m) == 0; }

std::vector<float> renderOf(ModelList& models, const RenderRequest& request) {
    std::vector<float> image;
    RenderHooks hooks;
    hooks.onImage = [&](const float* p, uint32_t w, uint32_t h) { image.assign(p, p + size_t{w} * h * 3); };
    RenderDisplay display;
    std::ostringstream out, err;
    EXPECT_EQ(startRender(models, request, display, hooks, out, err), RenderStatus::ok) << err.str();
    return image;
}

TEST(ToolFit, FitIsTheWindowsHomeInTheStartUpWindow) {
    TempDir dir;
    // A sphere the size of the corpus bunny (0.15 units), off the origin: a speck in
    // the default view until it is framed.
    ShapeMesh shape = makeShape(ShapeKind::SPHERE, 2 * 10 * 14, 0);
    for (size_t i = 0; i < shape.positions.size(); ++i) shape.positions[i] = 0.15f * shape.positions[i] + 0.3f;
    const fs::path meshPath = dir.path() / "small.m";
    std::string error;
    ASSERT_TRUE(writeMeshFile(meshPath.string(), shape, {}, error)) << error;
    MeshData mesh;
    std::string notes;
    ASSERT_TRUE(loadHeadlessMesh(meshPath.string(), mesh, notes).ok());

    struct Case {
        const char* name;
        std::array<float, 2> worldTurn, meshTurn;
        std::vector<std::string> args;
        // The window's view, framed for and (with renderTheView) rendered as it shows.
        bool perspective = true;
        int viewWidth = 1024 - 250, viewHeight = 768;
        bool renderTheView = false;
    };
    const Case cases[] = {
        {"at start-up", {0, 0}, {0, 0}, {}},
        {"after turns", {20, 30}, {10, -40}, {"--world-rotate", "20,30", "--mesh-rotate", "10,-40"}},
        {"a tall orthographic view, rendered as it shows",
         {15, 0},
         {0, 25},
         {"--world-rotate", "15,0", "--mesh-rotate", "0,25", "--ortho", "--view-size", "300x500", "--render-view"},
         false,
         300,
         500,
         true},
    };
    RenderRequest request = headlessRequest();
    request.pixelsX = 40;
    request.pixelsY = 30;
    request.renderMode = RenderMode::bvh;
    request.threadCount = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        request.renderTheView = c.renderTheView;
        request.viewPerspective = c.perspective;
        std::vector<float> toolImage, windowImage;
        {
            Result<std::unique_ptr<HeadlessScene>> made = HeadlessScene::create(mesh);
            if (!made) GTEST_SKIP() << made.error();
            HeadlessScene& scene = *made.value();
            HeadlessNavigation nav;
            if (c.worldTurn != std::array<float, 2>{0, 0}) nav.worldRotate = c.worldTurn;
            if (c.meshTurn != std::array<float, 2>{0, 0}) nav.meshRotate = c.meshTurn;
            nav.fit = true;
            nav.view = ViewShape{c.perspective, static_cast<double>(c.viewWidth) / c.viewHeight};
            std::ostringstream err;
            scene.navigate(nav, err, "");
            EXPECT_EQ(err.str(), "");

            // The window: the same scene, turned as the drags turn it, then Home.
            SceneObjects window;
            populateScene(window, mesh);
            resetShellState();
            shell().modelList = {&window.world, &window.mesh};
            shell().usePerspective = c.perspective ? 1 : 0;  // 1 as main() starts the window
            const int vw = c.viewWidth, vh = c.viewHeight;
            shell().hooks.viewportArea = [vw, vh](int& x, int& y, int& w, int& h) { x = 0, y = 0, w = vw, h = vh; };
            window.world.addRotation(c.worldTurn[0], c.worldTurn[1], 0.0f);
            window.mesh.addRotation(c.meshTurn[0], c.meshTurn[1], 0.0f);
            onSpecialKey(SPECIAL_KEY_HOME);

            ModelList& tool = scene.models();
            EXPECT_GT(window.mesh.scale.x, 3.0f) << "Home framed the small mesh";
            EXPECT_TRUE(sameBits(objectMatrix(*tool[0]), objectMatrix(window.world))) << "the world's matrix";
            EXPECT_TRUE(sameBits(objectMatrix(*tool[1]), objectMatrix(window.mesh))) << "the mesh's matrix";
            EXPECT_TRUE(sameBits(tool[1]->viewMatrix, window.mesh.viewMatrix)) << "the mesh's view matrix";
            EXPECT_TRUE(sameBits(tool[1]->inverseViewMatrix, window.mesh.inverseViewMatrix));

            toolImage = renderOf(tool, request);
            ModelList windowModels = {&window.world, &window.mesh};
            windowImage = renderOf(windowModels, request);
            resetShellState();
        }
        ASSERT_FALSE(toolImage.empty());
        EXPECT_EQ(toolImage, windowImage);

        // And the tool's own command line.
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--fit", "-m", "bvh", "-W", "40", "-H", "30", "-j", "2", "--pfm", "fit.pfm", "-o",
                                 "fit.png", meshPath.string()});
        const testsupport::ToolRun r = testsupport::runTool(args, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(testsupport::readPfm(dir.path() / "fit.pfm").pixels, windowImage);
    }
}

}  // namespace
