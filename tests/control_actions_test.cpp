// onControl without a window: flag words, the projection switch, the reshape
// math, "Load Model" and "Generate".
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell.h"
#include "app/status.h"
#include "scene/egl_context.h"
#include "scene/scene_setup.h"
#include "tests/support/fake_models.h"
#include "tests/support/temp_dir.h"

using namespace meshtrace;

namespace {

class ControlActions : public ::testing::Test {
protected:
    testsupport::FakeWorld world;  // flag word 0x3
    testsupport::FakeMesh mesh;    // flag word 0x1B0
    std::vector<ReshapeSetup> reshapes;
    std::vector<RenderRequest> renders;
    int areaW = 794, areaH = 768;

    void SetUp() override {
        resetShellState();
        shell().usePerspective = 1;
        buildPanel();
        shell().modelList = {&world, &mesh};
        shell().hooks.viewportArea = [this](int& x, int& y, int& w, int& h) { x = 7, y = 9, w = areaW, h = areaH; };
        shell().hooks.applyReshape = [this](const ReshapeSetup& s) { reshapes.push_back(s); };
        shell().hooks.render = [this](const RenderRequest& r) { renders.push_back(r); };
    }
    void TearDown() override { resetShellState(); }
};

struct FlagCase {
    const char* name;
    std::vector<int> ids;
    int world, mesh;
};

TEST_F(ControlActions, FlagWordsAfterToggleSequences) {
    const FlagCase cases[] = {
        {"nothing", {}, 0x3, 0x1B0},
        {"grid off", {ID_GRID}, 0x2, 0x1B0},
        {"grid twice", {ID_GRID, ID_GRID}, 0x3, 0x1B0},
        {"grid and axes off", {ID_GRID, ID_AXES}, 0x0, 0x1B0},
        {"lighting off", {ID_LIGHTING}, 0x3, 0x0B0},
        {"smooth off", {ID_SMOOTH}, 0x3, 0x190},
        {"filled off", {ID_FILLED}, 0x3, 0x1A0},
        {"wireframe on", {ID_WIREFRAME}, 0x3, 0x1B4},
        {"vertices on", {ID_VERTICES}, 0x3, 0x1B2},
        {"fast box on", {ID_AABB_FAST}, 0x3, 0x1B1},
        {"accurate box on", {ID_AABB_ACCURATE}, 0x3, 0x1F0},
        {"colour off", {ID_COLOR}, 0x3, 0x130},
        // The world's bits 1 and 2 and the mesh's bits 1 and 2 share values but not objects.
        {"axes and vertices", {ID_AXES, ID_VERTICES, ID_AABB_FAST}, 0x1, 0x1B3},
        {"every display bit", {0, 1, 3, 4, 5, 6, 7, 8, 9, 10}, 0x0, 0x047},
        {"every display bit twice", {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 10, 9, 8, 7, 6, 5, 4, 3, 1, 0}, 0x3, 0x1B0},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        world.flags = 0x3;
        mesh.flags = 0x1B0;
        for (int id : c.ids) onControl(id);
        EXPECT_EQ(world.flags, c.world);
        EXPECT_EQ(mesh.flags, c.mesh);
        EXPECT_TRUE(reshapes.empty());
    }
}

TEST_F(ControlActions, IdsAboveGenerateAndMinusOneDoNothing) {
    shell().txtFile->set_text("Models/x.m");
    for (int id : {CONTROL_NO_ID, static_cast<int>(ID_RENDER_MODE), static_cast<int>(ID_OPENMP),
                   static_cast<int>(ID_SAVE_IMAGE), 16, 1000, INT_MIN, INT_MAX})
        onControl(id);
    EXPECT_EQ(world.flags, 0x3);
    EXPECT_EQ(mesh.flags, 0x1B0);
    EXPECT_TRUE(world.loads.empty());
    EXPECT_TRUE(mesh.loads.empty());
    EXPECT_TRUE(reshapes.empty());
    EXPECT_TRUE(renders.empty());
    EXPECT_EQ(shell().usePerspective, 1);
}

TEST_F(ControlActions, UserChangesOfValueOnlyControlsHaveNoEffect) {
    shell().chkOpenMP->userSetInt(1);
    shell().chkSaveImage->userSetInt(0);
    shell().radRenderMode->userSetInt(0);
    shell().txtPixelsX->userCommitText("320");
    shell().txtPixelsY->userCommitText("240");
    shell().txtFile->userCommitText("Models/x.m");
    EXPECT_EQ(world.flags, 0x3);
    EXPECT_EQ(mesh.flags, 0x1B0);
    EXPECT_TRUE(mesh.loads.empty());
    EXPECT_TRUE(renders.empty());
    EXPECT_TRUE(reshapes.empty());
}

// The + 200 of the switch reaches the vertical mouse factor only: the projection
// takes the view's own shape, so the preview is not stretched.
TEST_F(ControlActions, ProjectionSwitchUsesTheViewportAreaPlus200) {
    onControl(ID_PERSPECTIVE);
    ASSERT_EQ(reshapes.size(), 1u);
    EXPECT_EQ(shell().usePerspective, 0);
    EXPECT_FALSE(reshapes[0].perspective);
    EXPECT_EQ(reshapes[0].viewportWidth, 794);
    EXPECT_EQ(reshapes[0].viewportHeight, 968);
    EXPECT_DOUBLE_EQ(reshapes[0].orthoHalfHeight, 2.0);
    EXPECT_DOUBLE_EQ(reshapes[0].orthoHalfWidth, 2.0 * 794.0 / 768.0);
    EXPECT_FLOAT_EQ(shell().rotateFactorX, static_cast<float>(180.0 / 794));
    EXPECT_FLOAT_EQ(shell().rotateFactorY, static_cast<float>(180.0 / 768));

    onControl(ID_PERSPECTIVE);
    ASSERT_EQ(reshapes.size(), 2u);
    EXPECT_EQ(shell().usePerspective, 1);
    EXPECT_TRUE(reshapes[1].perspective);
    EXPECT_DOUBLE_EQ(reshapes[1].aspect, 794.0 / 768.0);
    EXPECT_EQ(world.flags, 0x3);
    EXPECT_EQ(mesh.flags, 0x1B0);

    // A collapsed area (window narrower than the panel) still gives finite values.
    areaW = 0;
    areaH = 0;
    onControl(ID_PERSPECTIVE);
    EXPECT_TRUE(std::isfinite(shell().rotateFactorX) && std::isfinite(shell().rotateFactorY));
}

// A resize passes the whole window; the projection still takes the view beside
// the panel, in both projections.
TEST_F(ControlActions, ResizeTakesTheAspectOfTheViewNotOfTheWindow) {
    const struct {
        int areaW, areaH, flags;
        double aspect;
    } cases[] = {
        {774, 768, 1, 774.0 / 768.0},  // the start-up window 1024 x 768
        {550, 600, 0, 550.0 / 600.0},  // 800 x 600, orthographic
        {0, 768, 1, 1.0},              // narrower than the panel: an empty view
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.areaW) + "x" + std::to_string(c.areaH));
        areaW = c.areaW;
        areaH = c.areaH;
        shell().usePerspective = c.flags;
        reshapes.clear();
        onReshape(c.areaW + 250, c.areaH);
        ASSERT_EQ(reshapes.size(), 1u);
        EXPECT_EQ(reshapes[0].viewportWidth, c.areaW + 250);
        EXPECT_DOUBLE_EQ(reshapes[0].aspect, c.aspect);
        EXPECT_DOUBLE_EQ(reshapes[0].orthoHalfWidth, 2.0 * c.aspect);
        EXPECT_FLOAT_EQ(shell().rotateFactorX, static_cast<float>(180.0 / (c.areaW + 250)));
    }
}

struct ReshapeCase {
    int width, height, flags;
    bool perspective;
    double aspect;
    double rotateX, rotateY;
};

TEST(Reshape, FactorsAndAspect) {
    const ReshapeCase cases[] = {
        {1024, 768, 1, true, 1024.0 / 768.0, 180.0 / 1024, 180.0 / 568},
        {1024, 768, 0, false, 1024.0 / 768.0, 180.0 / 1024, 180.0 / 568},
        {1024, 768, 3, true, 1024.0 / 768.0, 180.0 / 1024, 180.0 / 568},  // only bit 0 counts
        {1024, 768, 2, false, 1024.0 / 768.0, 180.0 / 1024, 180.0 / 568},
        {300, 201, 1, true, 300.0 / 201.0, 180.0 / 300, 180.0},
        // Defined values where the formulas would divide by zero:
        {300, 200, 1, true, 1.5, 180.0 / 300, 180.0 / 300},  // height 200: vertical = horizontal factor
        {300, 50, 1, true, 6.0, 180.0 / 300, 180.0 / 300},   // below 200 likewise
        {300, 0, 1, true, 1.0, 180.0 / 300, 180.0 / 300},    // height 0: aspect 1
        {0, 500, 1, true, 1.0, 0.0, 0.6},                    // width 0: aspect 1, no horizontal turning
        {0, 0, 1, true, 1.0, 0.0, 0.0},
    };
    for (const ReshapeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " flags " + std::to_string(c.flags));
        const ReshapeSetup s = computeReshape(c.width, c.height, c.flags);
        EXPECT_EQ(s.viewportWidth, c.width);
        EXPECT_EQ(s.viewportHeight, c.height);
        EXPECT_EQ(s.perspective, c.perspective);
        EXPECT_DOUBLE_EQ(s.aspect, c.aspect);
        EXPECT_EQ(s.rotateFactorX, static_cast<float>(c.rotateX));
        EXPECT_EQ(s.rotateFactorY, static_cast<float>(c.rotateY));
        EXPECT_EQ(s.moveFactorX, 0.005f);
        EXPECT_EQ(s.moveFactorY, 0.005f);
        EXPECT_EQ(s.scaleFactor, 0.005f);
    }
}

TEST_F(ControlActions, LoadModelPassesTheFileTextToTheMeshOnly) {
    for (const char* path : {"Models/sphere.m", "", "no/such/file.m", "with space.m"}) {
        shell().txtFile->set_text(path);
        onControl(ID_LOAD_MODEL);
        ASSERT_FALSE(mesh.loads.empty());
        EXPECT_EQ(mesh.loads.back(), path);
    }
    EXPECT_EQ(mesh.loads.size(), 4u);
    EXPECT_TRUE(world.loads.empty());
    // Nothing else of the shell changes: flags, projection, panel values.
    EXPECT_EQ(mesh.flags, 0x1B0);
    EXPECT_EQ(world.flags, 0x3);
    EXPECT_EQ(shell().usePerspective, 1);
    EXPECT_TRUE(reshapes.empty());
    EXPECT_EQ(shell().chkWireframe->get_int_val(), 0);
}

// Field by field, so that a failure names the field.
void expectRequest(const RenderRequest& r, const RenderRequest& e) {
    EXPECT_FLOAT_EQ(r.planeTransparency, e.planeTransparency);
    EXPECT_FLOAT_EQ(r.planeReflectance, e.planeReflectance);
    EXPECT_FLOAT_EQ(r.planeEta, e.planeEta);
    EXPECT_FLOAT_EQ(r.planeShininess, e.planeShininess);
    EXPECT_FLOAT_EQ(r.objectTransparency, e.objectTransparency);
    EXPECT_FLOAT_EQ(r.objectReflectance, e.objectReflectance);
    EXPECT_FLOAT_EQ(r.objectEta, e.objectEta);
    EXPECT_FLOAT_EQ(r.objectShininess, e.objectShininess);
    EXPECT_EQ(r.pixelsX, e.pixelsX);
    EXPECT_EQ(r.pixelsY, e.pixelsY);
    EXPECT_EQ(r.maxRayDepth, e.maxRayDepth);
    EXPECT_EQ(r.maxBihDepth, e.maxBihDepth);
    EXPECT_EQ(r.maxTrianglesInLeaf, e.maxTrianglesInLeaf);
    EXPECT_EQ(r.threadCount, e.threadCount);
    EXPECT_EQ(r.renderMode, e.renderMode);
    EXPECT_EQ(r.saveImage, e.saveImage);
    EXPECT_EQ(r.snapshotPath, e.snapshotPath);
    EXPECT_EQ(r.uploadTexture, e.uploadTexture);
    EXPECT_EQ(r.costHeatmap, e.costHeatmap);
    EXPECT_EQ(r.collectCost, e.collectCost);
}

TEST_F(ControlActions, GenerateReadsThePanelIntoTheRequest) {
    onControl(ID_GENERATE);
    ASSERT_EQ(renders.size(), 1u);
    // The panel's initial values; the window never names a snapshot and always shows the inset.
    {
        SCOPED_TRACE("first request");
        expectRequest(renders[0], {.planeTransparency = 0.0f, .planeReflectance = 0.5f, .planeEta = 1.3f,
                                   .planeShininess = 20.0f, .objectTransparency = 0.4f, .objectReflectance = 0.2f,
                                   .objectEta = 1.5f, .objectShininess = 60.0f, .pixelsX = 200, .pixelsY = 200,
                                   .maxRayDepth = 5, .maxBihDepth = 20, .maxTrianglesInLeaf = 3, .threadCount = 1,
                                   .renderMode = RenderMode::bih, .saveImage = true, .snapshotPath = "",
                                   .uploadTexture = true});
    }

    // Every control feeds its own field.
    shell().spnPlaneTransp->set_float_val(0.1f);
    shell().spnPlaneReflect->set_float_val(0.2f);
    shell().spnPlaneEta->set_float_val(1.1f);
    shell().spnPlaneShininess->set_float_val(5.0f);
    shell().spnObjTransp->set_float_val(0.6f);
    shell().spnObjReflect->set_float_val(0.7f);
    shell().spnObjEta->set_float_val(2.4f);
    shell().spnObjShininess->set_float_val(7.0f);
    shell().txtPixelsX->set_text("320");
    shell().txtPixelsY->set_text("240");
    shell().spnMaxRayDepth->set_int_val(2);
    shell().spnMaxBihDepth->set_int_val(9);
    shell().spnMaxTriInLeaf->set_int_val(8);
    onKeyboard('m', 0, 0);
    onKeyboard('e', 0, 0);
    onKeyboard('o', 0, 0);
    onControl(ID_GENERATE);
    ASSERT_EQ(renders.size(), 2u);
    SCOPED_TRACE("second request");
    expectRequest(renders[1], {.planeTransparency = 0.1f, .planeReflectance = 0.2f, .planeEta = 1.1f,
                               .planeShininess = 5.0f, .objectTransparency = 0.6f, .objectReflectance = 0.7f,
                               .objectEta = 2.4f, .objectShininess = 7.0f, .pixelsX = 320, .pixelsY = 240,
                               .maxRayDepth = 2, .maxBihDepth = 9, .maxTrianglesInLeaf = 8, .threadCount = 2,
                               .renderMode = RenderMode::bruteForce, .saveImage = false,
                               .snapshotPath = "", .uploadTexture = true});

    // The two later modes by their keys, and "Cost heatmap" (the window never asks for
    // counts without the heatmap).
    for (const auto& [key, mode] : {std::pair{'n', RenderMode::bvh}, std::pair{'k', RenderMode::embree}}) {
        onKeyboard(static_cast<unsigned char>(key), 0, 0);
        shell().chkCostHeatmap->userSetInt(key == 'n' ? 1 : 0);
        onControl(ID_GENERATE);
        ASSERT_FALSE(renders.empty());
        EXPECT_EQ(renders.back().renderMode, mode);
        EXPECT_EQ(renders.back().costHeatmap, key == 'n');
        EXPECT_FALSE(renders.back().collectCost);
    }
}

// "Threads" counts only while "Uses Open(M)P" is ticked; 0 asks for every hardware thread.
TEST_F(ControlActions, ThreadsSpinnerSetsTheCountOnlyWithOpenMPTicked) {
    const int hardware = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const struct {
        int openMP, threads, expected;
    } cases[] = {
        {0, 2, 1}, {0, 7, 1}, {0, 0, 1}, {1, 2, 2}, {1, 1, 1}, {1, 7, 7}, {1, 0, hardware}, {1, -3, -3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("ticked " + std::to_string(c.openMP) + ", Threads " + std::to_string(c.threads));
        shell().chkOpenMP->set_int_val(c.openMP);
        shell().spnThreads->set_int_val(c.threads);
        onControl(ID_GENERATE);
        ASSERT_FALSE(renders.empty());
        EXPECT_EQ(renders.back().threadCount, c.expected);
    }
    // A negative count reaches the render job, which refuses it with a message.
    RenderRequest negative;
    negative.threadCount = -3;
    EXPECT_FALSE(validateRenderRequest(negative).ok());
}

// Return in the 3-D view is "Generate"; Delete cancels through the shell's hook, and
// does nothing without one.
TEST_F(ControlActions, ReturnGeneratesAndDeleteCancels) {
    onKeyboard(KEY_RETURN, 0, 0);
    ASSERT_EQ(renders.size(), 1u);
    EXPECT_EQ(renders[0].renderMode, RenderMode::bih);
    onKeyboard(KEY_DELETE, 0, 0);  // no hook: nothing
    int cancels = 0;
    shell().hooks.cancelRender = [&] { ++cancels; };
    onKeyboard(KEY_DELETE, 0, 0);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(renders.size(), 1u);
    EXPECT_EQ(world.flags, 0x3);
    EXPECT_EQ(mesh.flags, 0x1B0);
}

TEST_F(ControlActions, GenerateWithoutARenderJobSaysSo) {
    shell().hooks.render = nullptr;
    testing::internal::CaptureStderr();
    onControl(ID_GENERATE);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("rendering is not available"), std::string::npos) << err;
    EXPECT_EQ(world.flags, 0x3);
    EXPECT_EQ(mesh.flags, 0x1B0);
}

// "Load Model" on the real mesh model, in a headless GL context: a path that
// cannot be read is reported by the loader and leaves the current mesh in place.
class LoadModelGl : public ::testing::Test {
protected:
    std::unique_ptr<EglContext> context;
    testsupport::TempDir dir{"meshtrace-load"};

    void SetUp() override {
        Result<std::unique_ptr<EglContext>> made = EglContext::create();
        if (!made) GTEST_SKIP() << "no EGL context: " << made.error();
        context = std::move(made).value();
        resetShellState();
        buildPanel();
    }
    void TearDown() override { resetShellState(); }

    // A fan of `faces` triangles around vertex 1.
    std::string writeFan(const std::string& name, int faces) {
        const std::string path = (dir.path() / name).string();
        std::ofstream out(path);
        out << "Vertex 1  0 0 0 {normal=(0 0 1)}\n";
        for (int i = 0; i <= faces; ++i) out << "Vertex " << i + 2 << "  " << std::cos(i * 0.3) << ' ' << std::sin(i * 0.3) << " 0 {normal=(0 0 1)}\n";
        for (int i = 0; i < faces; ++i) out << "Face " << i + 1 << "  1 " << i + 2 << ' ' << i + 3 << "\n";
        return path;
    }
};

TEST_F(LoadModelGl, EmptyOrUnreadablePathKeepsTheMesh) {
    CTavWorldModel world;
    CTavModel mesh;
    shell().modelList = {&world, &mesh};
    shell().txtFile->set_text(writeFan("fan.m", 5));
    onControl(ID_LOAD_MODEL);
    ASSERT_EQ(mesh.faceCount, 5u);
    ASSERT_EQ(mesh.vertexCount, 7u);
    mesh.toggleFlags(DRAW_WIREFRAME);

    for (const std::string& path : {std::string(), (dir.path() / "missing.m").string(), dir.path().string()}) {
        SCOPED_TRACE("path \"" + path + "\"");
        shell().txtFile->set_text(path);
        testing::internal::CaptureStderr();
        onControl(ID_LOAD_MODEL);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("cannot open mesh file \"" + path + "\""), std::string::npos) << err;
        EXPECT_EQ(mesh.faceCount, 5u);
        EXPECT_EQ(mesh.vertexCount, 7u);
    }

    // A readable file replaces the mesh; the display flags stay as they were.
    shell().txtFile->set_text(writeFan("fan9.m", 9));
    onControl(ID_LOAD_MODEL);
    EXPECT_EQ(mesh.faceCount, 9u);
    EXPECT_EQ(mesh.vertexCount, 11u);
    EXPECT_EQ(mesh.flags, 0x1B0 | DRAW_WIREFRAME);
    EXPECT_EQ(world.flags, 0x3);
}

// The status area around a real load and a real render job, fed by tees on the
// job's streams as the window's std::cout and std::cerr are: the streams keep
// every byte, the status names the mesh, the render, a refusal and a missing file.
TEST_F(LoadModelGl, StatusAreaTellsWhatTheConsoleTells) {
    std::ostringstream terminalOut, terminalErr;
    ConsoleTee out(terminalOut.rdbuf(), [](std::string_view l) { shell().status.consoleLine(l, MessageKind::info); });
    ConsoleTee err(terminalErr.rdbuf(), [](std::string_view l) { shell().status.consoleLine(l, MessageKind::error); });
    std::ostream outStream(&out), errStream(&err);
    // The loader reports on std::cerr itself.
    std::streambuf* const cerrBuffer = std::cerr.rdbuf(&err);

    SceneObjects scene;  // freed at the end, while the context is current
    const std::string fan = writeFan("fan.m", 5);
    shell().status.beginLoad();
    populateScene(scene, fan);
    shell().status.endLoad(fan, true, &scene.mesh);
    shell().modelList = scene.models();
    shell().hooks.render = [&](const RenderRequest& request) {
        shell().status.reportRender(
            request, stampScene(shell().modelList, shell().status.meshLoads), [&](const RenderHooks& hooks) {
                return startRender(shell().modelList, request, shell().renderDisplay, hooks, outStream, errStream);
            });
    };
    EXPECT_EQ(shell().status.meshPath, fan);
    EXPECT_EQ(shell().status.meshFaces, 5u);
    EXPECT_EQ(shell().status.meshVertices, 7u);

    shell().chkSaveImage->set_int_val(0);
    shell().txtPixelsX->set_text("40");
    shell().txtPixelsY->set_text("20");
    onControl(ID_GENERATE);
    ASSERT_TRUE(shell().renderDisplay.imageShown);
    EXPECT_EQ(shell().renderDisplay.imageWidth, 40u);
    EXPECT_EQ(shell().renderDisplay.imageHeight, 20u);
    const unsigned texture = shell().renderDisplay.imageTexture;
    ASSERT_TRUE(shell().status.lastRender);
    EXPECT_EQ(shell().status.lastRender->faces, 5u + 98u);
    EXPECT_EQ(shell().status.lastRender->vertices, 7u + 64u);
    EXPECT_TRUE(shell().status.lastRender->buildMs && shell().status.lastRender->renderMs);
    EXPECT_EQ(shell().status.last->text.rfind("rendered BIH, 40 x 20, 1 thread, build ", 0), 0u)
        << shell().status.last->text;
    // The log holds the lines as printed, and the stream got them unchanged.
    std::string logged;
    for (const StatusMessage& m : shell().status.log) logged += m.text + "\n";
    EXPECT_NE(logged.find("# of Faces    : 103\n# of Vertices : 71\nTime taken to build BIH Tree : "),
              std::string::npos)
        << logged;
    EXPECT_EQ(terminalOut.str().rfind("# of Faces    : 103\n# of Vertices : 71\nTime taken to build BIH Tree : ", 0),
              0u);

    // A refused Generate: the inset and the last render stay, the status says why.
    shell().txtPixelsX->set_text("-50");
    onControl(ID_GENERATE);
    EXPECT_EQ(terminalErr.str(), "\"#x pixels\" must be at least 1\n");
    EXPECT_EQ(shell().renderDisplay.imageTexture, texture);
    EXPECT_EQ(shell().status.lastRender->width, 40);
    EXPECT_EQ(shell().status.last->text,
              "Generate refused: \"#x pixels\" must be at least 1; the inset still shows the previous render");
    EXPECT_EQ(shell().status.last->kind, MessageKind::error);

    // A missing file keeps the mesh and its name.
    shell().txtFile->set_text((dir.path() / "missing.m").string());
    onControl(ID_LOAD_MODEL);
    EXPECT_EQ(shell().status.meshPath, fan);
    EXPECT_EQ(
        shell().status.last->text.rfind("cannot open mesh file \"" + (dir.path() / "missing.m").string() + "\"", 0), 0u)
        << shell().status.last->text;
    EXPECT_EQ(shell().status.last->kind, MessageKind::error);

    std::cerr.rdbuf(cerrBuffer);
    glDeleteTextures(1, &shell().renderDisplay.imageTexture);
    shell().modelList.clear();
}

}  // namespace
