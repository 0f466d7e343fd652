// Before a long render and while it runs: the sparse sample of pixels that the brute
// force's estimate traces, the time left from the rows' own pace, the words that say it,
// and the render frame that marks what "Generate" will render, worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "app/render_estimate.h"
#include "app/render_frame.h"
#include "tests/support/test_meshes.h"
#include "trace/render_job.h"

using namespace meshtrace;

namespace {

// The sample spans the image from its first pixels on, takes each pixel once, and an
// image smaller than the sample is taken whole.
TEST(RenderEstimate, TheSampleSpansTheImageFromItsFirstPixels) {
    const struct {
        uint32_t width, height, count;
    } cases[] = {{774, 768, 256}, {3000, 100, 256}, {1, 5000, 64}, {200, 200, 256}, {10, 10, 256}, {1, 1, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const std::vector<uint64_t> pixels = samplePixels(c.width, c.height, c.count);
        const uint64_t total = static_cast<uint64_t>(c.width) * c.height;
        EXPECT_EQ(std::set<uint64_t>(pixels.begin(), pixels.end()).size(), pixels.size()) << "each pixel once";
        if (total <= c.count) {
            EXPECT_EQ(pixels.size(), total);
            continue;
        }
        EXPECT_GE(pixels.size(), c.count / 2);
        EXPECT_LE(pixels.size(), 2 * c.count);
        // The first eighth of the sample already reaches within a quarter of each edge.
        const size_t head = std::max<size_t>(1, pixels.size() / 8);
        uint64_t rowLo = UINT64_MAX, rowHi = 0, colLo = UINT64_MAX, colHi = 0;
        for (size_t k = 0; k < head; ++k) {
            ASSERT_LT(pixels[k], total);
            rowLo = std::min(rowLo, pixels[k] / c.width), rowHi = std::max(rowHi, pixels[k] / c.width);
            colLo = std::min(colLo, pixels[k] % c.width), colHi = std::max(colHi, pixels[k] % c.width);
        }
        if (c.height > 8) {
            EXPECT_LE(rowLo, c.height / 4);
            EXPECT_GE(rowHi + 1, c.height - c.height / 4 - 1);
        }
        if (c.width > 8) {
            EXPECT_LE(colLo, c.width / 4);
            EXPECT_GE(colHi + 1, c.width - c.width / 4 - 1);
        }
    }
    EXPECT_TRUE(samplePixels(0, 10, 8).empty());
}

// The estimate traces the sample (all of it when the budget allows, one pixel at least)
// over a real scene, and scales it to a time for the whole image.
TEST(RenderEstimate, TracesTheSampleOfARealScene) {
    testmesh::TraceMesh m = testmesh::renderScene(300, 5);
    RenderContext context;
    context.vertices = m.vertices.data();
    context.faces = m.faces.data();
    context.settings.vertexCount = static_cast<uint32_t>(m.vertices.size());
    context.settings.faceCount = static_cast<uint32_t>(m.faces.size());
    context.settings.imageWidth = 40;
    context.settings.imageHeight = 30;
    const RenderEstimate all = estimateBruteForce(context, 64, 1e9);
    EXPECT_EQ(all.sampled, samplePixels(40, 30, 64).size());
    EXPECT_GT(all.seconds, 0.0);
    const RenderEstimate one = estimateBruteForce(context, 64, 0.0);
    EXPECT_EQ(one.sampled, 1u) << "a budget already spent still traces one pixel";
}

TEST(RenderEstimate, TimeLeftAndItsWords) {
    EXPECT_DOUBLE_EQ(secondsLeft(600, 30, 0, 768), 570) << "no row yet: the estimate, less the time gone";
    EXPECT_DOUBLE_EQ(secondsLeft(600, 0.5, 10, 768), 599.5) << "before a second the rows say little";
    EXPECT_DOUBLE_EQ(secondsLeft(600, 100, 192, 768), 300) << "a quarter done in 100 s: 300 s more";
    EXPECT_DOUBLE_EQ(secondsLeft(0, 10, 768, 768), 0);
    EXPECT_LT(secondsLeft(0, 0.2, 0, 768), 0) << "nothing to say";
    EXPECT_EQ(secondsLeft(50, 80, 0, 10), 0) << "an estimate overrun says nothing is left, not less";

    const struct {
        double seconds;
        const char* words;
    } words[] = {{0.2, "about 1 s"}, {7.4, "about 7 s"}, {41, "about 40 s"}, {59, "about 1 min"},
                 {150, "about 3 min"}, {89.9 * 60, "about 1 h 30 min"}, {2 * 3600 + 10, "about 2 h"},
                 {5400.0 * 60, "about 90 h"}, {NAN, "about ? min"}};
    for (const auto& w : words) EXPECT_EQ(aboutDuration(w.seconds), w.words) << w.seconds;
}

// The frame of what "Generate" renders, in the view's normalised coordinates. The
// tracer's window is -0.5 ... 0.5 at distance 1: in the 45-degree perspective preview
// that is 0.5 / tan 22.5 = 1.2071 of the half height, beyond the view on every side; in
// the orthographic box (2 high) it is marked at the world's depth D, 0.5 D / 2.
TEST(RenderFrame, WhatGenerateRendersInTheView) {
    const double a = START_VIEW_ASPECT, t = std::tan(22.5 * 3.14159265358979 / 180.0);
    // The frame of the camera a request renders with (renderCamera), as the window draws it.
    auto frameOf = [](const ViewShape& view, double distance, bool ofTheView, int px, int py) {
        RenderRequest r;
        r.pixelsX = px;
        r.pixelsY = py;
        r.renderTheView = ofTheView;
        r.viewPerspective = view.perspective;
        return renderFrame(renderCamera(r), view, distance);
    };
    const struct {
        const char* name;
        ViewShape view;
        double distance;
        bool ofTheView;
        int px, py;
        double right, top;
        bool beyond;  // every side beyond the view
    } cases[] = {
        {"perspective", {true, a}, 5, false, 200, 200, 0.5 / (t * a), 0.5 / t, true},
        {"perspective, 400 x 200: the same window", {true, a}, 5, false, 400, 200, 0.5 / (t * a), 0.5 / t, true},
        {"orthographic at the start's distance", {false, a}, 5, false, 200, 200, 1.25 / a, 1.25, true},
        {"orthographic, the world nearer", {false, a}, 3.5, false, 200, 200, 0.875 / a, 0.875, false},
        {"the view, 100 x 200", {true, a}, 5, true, 100, 200, 0.5 / a, 1.0, false},
        {"the view, orthographic, 400 x 200", {false, a}, 5, true, 400, 200, 2.0 / a, 1.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RenderFrame f = frameOf(c.view, c.distance, c.ofTheView, c.px, c.py);
        EXPECT_NEAR(f.right, c.right, 1e-6);
        EXPECT_NEAR(f.left, -c.right, 1e-6);
        EXPECT_NEAR(f.top, c.top, 1e-6);
        EXPECT_NEAR(f.bottom, -c.top, 1e-6);
        EXPECT_EQ(f.beyondAll(), c.beyond);
    }
    // 400 x 200 of the view: wider than the view, its sides beyond it, top and bottom on its edges.
    const RenderFrame wide = frameOf(ViewShape{true, a}, 5, true, 400, 200);
    EXPECT_TRUE(wide.beyondLeft() && wide.beyondRight());
    EXPECT_FALSE(wide.beyondTop() || wide.beyondBottom());
}

}  // namespace
