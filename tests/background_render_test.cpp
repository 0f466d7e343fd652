// The background render without a window: a render on its worker thread gives the
// image of the same render on the calling thread, its progress counts up to the rows
// while another thread watches, a cancel stops it without an image, and a second
// start is refused while one is in hand. Under ThreadSanitizer (label parallel) this
// checks the hand-over: the work assembled on one thread, rendered on others, taken
// back by the first.
#include "trace/background_render.h"
#include "trace/embree_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "tests/support/test_meshes.h"
#include "tests/support/test_scale.h"

using namespace meshtrace;

namespace {

// Sizes shrink under the sanitizers (tests/support/test_scale.h).
using testmesh::scaled;

// A work as the render job assembles it, from a test scene.
std::unique_ptr<RenderWork> makeWork(const testmesh::TraceMesh& mesh, int mode, uint32_t width, uint32_t height,
                                     int threads) {
    auto w = std::make_unique<RenderWork>();
    w->renderMode = static_cast<RenderMode>(mode);
    w->vertices.reset(new TraceVertex[mesh.vertexCount()]);
    w->faces.reset(new TraceFace[mesh.faceCount()]);
    std::copy(mesh.vertices.begin(), mesh.vertices.end(), w->vertices.get());
    std::copy(mesh.faces.begin(), mesh.faces.end(), w->faces.get());
    RenderContext& c = w->context;
    c.light = defaultTraceLight();
    c.settings = defaultRenderSettings();
    c.settings.vertexCount = mesh.vertexCount();
    c.settings.faceCount = mesh.faceCount();
    c.settings.imageWidth = width;
    c.settings.imageHeight = height;
    c.settings.maxRayDepth = 4;
    c.settings.threadCount = threads;
    c.vertices = w->vertices.get();
    c.faces = w->faces.get();
    return w;
}

bool sameImage(const RenderWork& a, const RenderWork& b) {
    const size_t n = size_t{a.context.settings.imageWidth} * a.context.settings.imageHeight * 3;
    return a.image && b.image && std::memcmp(a.image.get(), b.image.get(), n * sizeof(float)) == 0;
}

// Waits (watching the progress like the window's timer) until the run has ended.
void watchUntilFinished(BackgroundRender& background, uint32_t rows) {
    uint32_t seen = 0;
    while (!background.finished()) {
        const uint32_t done = background.rowsDone();
        EXPECT_GE(done, seen) << "the row count never goes back";
        EXPECT_LE(done, rows);
        seen = done;
        EXPECT_EQ(background.rows(), rows);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

TEST(BackgroundRender, GivesTheImageOfTheSameRenderOnTheCallingThread) {
    const uint32_t size = scaled(48, 10);
    const testmesh::TraceMesh mesh = testmesh::renderScene(2000, 3);
    for (int mode : {0, 1, 2, 3, 4}) {
        if (mode == 4 && !embreeAvailable()) continue;
        SCOPED_TRACE("mode " + std::to_string(mode));
        std::unique_ptr<RenderWork> here = makeWork(mesh, mode, size, size * 3 / 4, 1);
        runRenderWork(*here);
        ASSERT_FALSE(here->cancelled);
        ASSERT_NE(here->image, nullptr);
        EXPECT_EQ(here->progress.rowsDone.load(), here->context.settings.imageHeight);

        BackgroundRender background;
        std::unique_ptr<RenderWork> work = makeWork(mesh, mode, size, size * 3 / 4, 4);
        ASSERT_TRUE(background.start(work));
        EXPECT_EQ(work, nullptr) << "the work belongs to the background render";
        EXPECT_TRUE(background.busy());
        watchUntilFinished(background, size * 3 / 4);
        std::unique_ptr<RenderWork> back = background.take();
        ASSERT_NE(back, nullptr);
        EXPECT_FALSE(background.busy());
        EXPECT_FALSE(back->cancelled);
        EXPECT_EQ(back->progress.rowsDone.load(), back->context.settings.imageHeight);
        EXPECT_TRUE(sameImage(*here, *back));
        // The timing lines of the mode, as the renderer printed them.
        EXPECT_EQ(back->timings.find("Time taken to build BIH Tree : ") != std::string::npos, mode == 2);
        EXPECT_EQ(back->timings.find("Time taken to build BVH : ") != std::string::npos, mode == 3);
        EXPECT_EQ(back->timings.find("Time taken to build Embree scene : ") != std::string::npos, mode == 4);
        EXPECT_EQ(back->timings.find("Time taken to render : ") != std::string::npos, mode != 0);
        // The work comes back whole: its context still reads its own buffers.
        EXPECT_EQ(back->context.vertices, back->vertices.get());
        EXPECT_EQ(back->context.faces, back->faces.get());
    }
}

TEST(BackgroundRender, ACancelStopsTheRenderWithoutAnImageAndASecondStartIsRefused) {
    // A brute-force render far too long to finish while the test waits for it.
    const testmesh::TraceMesh mesh = testmesh::renderScene(scaled(20000, 2000), 5);
    BackgroundRender background;
    std::unique_ptr<RenderWork> work = makeWork(mesh, 1, 400, 400, 2);
    const uint32_t rows = work->context.settings.imageHeight;
    ASSERT_TRUE(background.start(work));

    std::unique_ptr<RenderWork> second = makeWork(testmesh::renderScene(50, 1), 2, 8, 8, 1);
    EXPECT_FALSE(background.start(second));
    EXPECT_NE(second, nullptr) << "a refused work stays with the caller";

    while (background.rowsDone() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    background.cancel();
    std::unique_ptr<RenderWork> back = background.take();
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->cancelled);
    EXPECT_EQ(back->image, nullptr);
    EXPECT_TRUE(back->timings.empty()) << back->timings;
    EXPECT_LT(back->progress.rowsDone.load(), rows);

    // Free again: the next render runs to its end.
    ASSERT_TRUE(background.start(second));
    watchUntilFinished(background, 8);
    back = background.take();
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(back->cancelled);
    EXPECT_NE(back->image, nullptr);
}

TEST(BackgroundRender, ItsEndCancelsAndWaitsForARunningRender) {
    const testmesh::TraceMesh mesh = testmesh::renderScene(scaled(20000, 2000), 6);
    const auto begin = std::chrono::steady_clock::now();
    {
        BackgroundRender background;
        std::unique_ptr<RenderWork> work = makeWork(mesh, 1, 400, 400, 2);
        ASSERT_TRUE(background.start(work));
        while (background.rowsDone() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Far less than the whole render would take (minutes): it stopped, it did not finish.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(), 60.0);
}
