// The counted render: counts worked out by hand on a tiny scene, the primary rays'
// counts against the queries themselves, the counted image against the uncounted one
// bit for bit, counts that do not depend on the thread count, and the heatmap's scale
// and colours.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <algorithm>

#include "accel/bih_traverse.h"
#include "accel/bvh_traverse.h"
#include "trace/heatmap_scale.h"
#include "tests/support/render_context_scene.h"
#include "tests/support/test_meshes.h"
#include "tests/support/test_scale.h"
#include "trace/embree_scene.h"
#include "trace/render_context.h"
#include "trace/heatmap_scale.h"
#include "trace/render_cost.h"
#include "trace/renderers.h"
#include "trace/shading.h"

using namespace meshtrace;

namespace {

using testmesh::scaled;

// A small opaque triangle straight ahead at z = -2 (face 0), then an opaque floor at
// y = -1.5 from z = -1 to z = -20 (faces 1 and 2). Seen in 3 x 3 pixels (centres at
// x, y = -1/3, 0, 1/3 on the plane z = -1): the centre ray meets the triangle, the
// bottom row the floor at z = -4.5, the rest nothing. The light is at (3, 3, 3).
testmesh::TraceMesh triangleAndFloor() {
    testmesh::TraceMesh m;
    for (const auto& p : {makeVec3(-0.2f, -0.2f, -2), makeVec3(0.2f, -0.2f, -2), makeVec3(0, 0.2f, -2),
                          makeVec3(-10, -1.5f, -1), makeVec3(10, -1.5f, -1), makeVec3(10, -1.5f, -20),
                          makeVec3(-10, -1.5f, -20)})
        m.vertices.push_back(testmesh::makeVertex(p.x, p.y, p.z));
    testmesh::addFace(m, 0, 1, 2, testmesh::opaqueMaterial());
    testmesh::addFace(m, 3, 4, 5, testmesh::opaqueMaterial());
    testmesh::addFace(m, 3, 5, 6, testmesh::opaqueMaterial());
    return m;
}

struct Counted {
    std::vector<float> image;
    RenderCost cost;
};

// One render of `mode` over a fresh copy of `mesh`, counted or not.
Counted render(const testmesh::TraceMesh& original, int mode, uint32_t width, uint32_t height, uint32_t depth,
               int threads, bool counted) {
    testmesh::TraceMesh mesh = original;  // the builds reorder the faces
    RenderContext context = testmesh::renderContextOf(mesh);
    context.settings.imageWidth = width;
    context.settings.imageHeight = height;
    context.settings.maxRayDepth = depth;
    context.settings.threadCount = threads;
    std::ostringstream out;
    Counted result;
    Result<Image> image =
        renderInMode(static_cast<RenderMode>(mode), context, out, nullptr, counted ? &result.cost : nullptr);
    EXPECT_TRUE(image.ok()) << image.error();
    if (!image) return result;
    result.image.assign(image.value().get(), image.value().get() + size_t{width} * height * 3);
    return result;
}

bool sameWork(const RayWork& a, const RayWork& b) {
    return a.rays == b.rays && a.innerNodes == b.innerNodes && a.leaves == b.leaves &&
           a.triangleTests == b.triangleTests;
}

}  // namespace

// Brute force tests every face for every closest-hit ray, and for a shadow ray every
// face but the shaded one until the sum reaches 1. On the scene above, with no
// secondary rays (depth 0):
// - 9 primary rays of 3 tests each;
// - 4 shadow rays (the centre and the bottom row). From the bottom-left floor point
//   (-1.5, -1.5, -4.5) the segment to the light passes (0, 0, -2), inside the triangle,
//   which is face 0: the first test blocks, 1 test. The other three test the two faces
//   other than their own: 2 tests each.
// Pixel costs: 3 for a miss, 3 + 1 bottom left, 3 + 2 for the other hits.
TEST(RenderCost, BruteForceCountsWorkedOutByHand) {
    const Counted c = render(triangleAndFloor(), 1, 3, 3, 0, 1, true);
    const RenderCost& cost = c.cost;
    EXPECT_TRUE(cost.structureCounted);
    EXPECT_FALSE(cost.hasNodes);
    EXPECT_TRUE(sameWork(cost.primary, RayWork{9, 0, 0, 27}));
    EXPECT_TRUE(sameWork(cost.shadow, RayWork{4, 0, 0, 7}));
    EXPECT_TRUE(sameWork(cost.secondary, RayWork{}));
    ASSERT_EQ(cost.width, 3u);
    ASSERT_EQ(cost.height, 3u);
    // Row 0 is the bottom row.
    const std::vector<uint64_t> expected = {4, 5, 5,  //
                                            3, 5, 3,  //
                                            3, 3, 3};
    EXPECT_EQ(cost.pixelCost, expected);
    std::ostringstream table;
    printRayStats(cost, "brute force", table);
    // Brute force has no nodes: "-"; tests per ray 27 / 9 and 7 / 4.
    EXPECT_TRUE(std::regex_search(table.str(), std::regex("\nprimary +9 +- +- +3\\.00\n"))) << table.str();
    EXPECT_TRUE(std::regex_search(table.str(), std::regex("\nshadow +4 +- +- +1\\.75\n"))) << table.str();
    EXPECT_TRUE(std::regex_search(table.str(), std::regex("\nsecondary +0 +- +- +0\\.00\n"))) << table.str();
    EXPECT_TRUE(std::regex_search(table.str(), std::regex("\nall +13 +- +- +2\\.62\n"))) << table.str();
}

// The primary rays' counts of the BIH and BVH renders are those of the counting queries
// on the same rays, called here directly; every pixel's cost is its rays' inner nodes
// plus triangle tests; and a secondary and a shadow ray are counted for each bounce.
TEST(RenderCost, PrimaryCountsAreThoseOfTheQueriesOnTheSameRays) {
    const uint32_t size = scaled(32, 12);
    const testmesh::TraceMesh original = testmesh::renderScene(3000, 5);
    for (const int mode : {2, 3}) {
        testmesh::TraceMesh mesh = original;
        RenderContext context = testmesh::renderContextOf(mesh);
        context.settings.imageWidth = size;
        context.settings.imageHeight = size;
        context.settings.maxRayDepth = 0;  // primary and shadow rays only
        context.settings.threadCount = 2;
        std::ostringstream out;
        RenderCost cost;
        ASSERT_TRUE(renderInMode(static_cast<RenderMode>(mode), context, out, nullptr, &cost).ok());

        // The same build over another copy gives the same tree (builds are deterministic).
        testmesh::TraceMesh again = original;
        RenderContext direct = testmesh::renderContextOf(again);
        direct.settings = context.settings;
        RayWork primary;
        uint64_t hits = 0;
        std::vector<float> scratch(size_t{size} * size * 3);
        const float d = 1.0f / static_cast<float>(size);
        auto count = [&](auto&& query) {
            renderRows(direct.settings, scratch.data(), d, d, d / 2, d / 2, true, [&](const Ray& ray) {
                uint32_t face = 0;
                HitRecord hit{0.0f, 0.0f, 0.0f, TRACE_FAR_LIMIT};
                hits += query(ray, face, hit);
                ++primary.rays;
                return Colour{0, 0, 0};
            });
        };
        if (mode == 2) {
            const BihTree tree = buildBih(direct);
            const RenderContext traced = withBih(direct, tree);
            count([&](const Ray& ray, uint32_t& face, HitRecord& hit) {
                BihDescentStats stats;
                const uint32_t found = findClosestHitWithStats(traced.bih, ray, face, hit, stats);
                primary.innerNodes += stats.innerNodes;
                primary.leaves += stats.leaves;
                primary.triangleTests += stats.faceTests;
                return found;
            });
        } else {
            const BvhTree tree = buildBvh(direct);
            const RenderContext traced = withBvh(direct, tree);
            count([&](const Ray& ray, uint32_t& face, HitRecord& hit) {
                BvhTraversalStats stats;
                const uint32_t found = findClosestHitWithStats(traced.bvh, ray, face, hit, stats);
                primary.innerNodes += stats.innerNodes;
                primary.leaves += stats.leaves;
                primary.triangleTests += stats.faceTests;
                return found;
            });
        }
        EXPECT_TRUE(sameWork(cost.primary, primary)) << "mode " << mode;
        EXPECT_EQ(cost.shadow.rays, hits) << "one shadow ray per primary hit";
        EXPECT_GT(cost.shadow.innerNodes, 0u);
        EXPECT_EQ(cost.secondary.rays, 0u);
        uint64_t pixelSum = 0;
        for (const uint64_t p : cost.pixelCost) pixelSum += p;
        EXPECT_EQ(pixelSum, pixelCostMeasure(cost.total())) << "mode " << mode;
    }
}

// The counted render is the same render: its image is the uncounted one bit for bit, in
// every traced mode, and its counts are the same for any thread count.
TEST(RenderCost, CountedImageIsTheUncountedImageAndCountsDoNotDependOnThreads) {
    const uint32_t size = scaled(40, 10);
    const testmesh::TraceMesh mesh = testmesh::renderScene(1500, 9);
    for (const int mode : {1, 2, 3, 4}) {
        if (mode == 4 && !embreeAvailable()) continue;
        const Counted plain = render(mesh, mode, size, size, 3, 4, false);
        const Counted one = render(mesh, mode, size, size, 3, 1, true);
        const Counted many = render(mesh, mode, size, size, 3, 5, true);
        ASSERT_EQ(plain.image.size(), one.image.size());
        EXPECT_EQ(std::memcmp(plain.image.data(), one.image.data(), plain.image.size() * sizeof(float)), 0)
            << "mode " << mode;
        EXPECT_EQ(std::memcmp(plain.image.data(), many.image.data(), plain.image.size() * sizeof(float)), 0)
            << "mode " << mode;
        EXPECT_TRUE(sameWork(one.cost.primary, many.cost.primary)) << "mode " << mode;
        EXPECT_TRUE(sameWork(one.cost.shadow, many.cost.shadow)) << "mode " << mode;
        EXPECT_TRUE(sameWork(one.cost.secondary, many.cost.secondary)) << "mode " << mode;
        EXPECT_EQ(one.cost.pixelCost, many.cost.pixelCost) << "mode " << mode;
        EXPECT_EQ(one.cost.primary.rays, uint64_t{size} * size);
        EXPECT_GT(one.cost.secondary.rays, 0u) << "the scene's materials reflect and refract";
        EXPECT_EQ(one.cost.structureCounted, mode != 4) << "Embree counts rays only";
        if (mode == 4) {
            EXPECT_EQ(pixelCostMeasure(one.cost.total()), 0u);
            std::ostringstream table;
            printRayStats(one.cost, "Embree", table);
            EXPECT_NE(table.str().find(noCountsLine()), std::string::npos) << table.str();
        }
    }
}

// The heatmap is linear from 0 to the costliest pixel, in turbo colours, in the image's
// layout. The map's ends and middle are the published polynomial's values, summed here by hand.
TEST(RenderCost, HeatmapIsLinearFromZeroToTheCostliestPixelInTurboColours) {
    const Colour low = turboColour(0.0f);
    EXPECT_FLOAT_EQ(low.r, 0.13572138f);
    EXPECT_FLOAT_EQ(low.g, 0.09140261f);
    EXPECT_FLOAT_EQ(low.b, 0.10667330f);
    const Colour high = turboColour(1.0f);
    EXPECT_NEAR(high.r, 0.56585921, 1e-6);
    EXPECT_NEAR(high.g, 0.05038886, 1e-6);
    EXPECT_EQ(high.b, 0.0f) << "the polynomial's -0.0255 is clamped";
    const Colour middle = turboColour(0.5f);
    EXPECT_NEAR(middle.r, 0.58852206, 1e-6);
    EXPECT_NEAR(middle.g, 0.98186438, 1e-6);
    EXPECT_NEAR(middle.b, 0.31316870, 1e-6);
    const Colour below = turboColour(-3.0f), above = turboColour(7.0f);
    EXPECT_EQ(below.r, low.r);
    EXPECT_EQ(above.g, high.g);

    RenderCost cost;
    cost.width = 3;
    cost.height = 1;
    cost.pixelCost = {0, 40, 80};
    uint64_t top = 0;
    const std::vector<float> image = costHeatmap(cost, top);
    EXPECT_EQ(top, 80u);
    ASSERT_EQ(image.size(), 9u);
    EXPECT_EQ(image[0], low.r);
    EXPECT_EQ(image[3], middle.r);
    EXPECT_EQ(image[4], middle.g);
    EXPECT_EQ(image[6], high.r);
    EXPECT_EQ(image[8], high.b);

    cost.pixelCost = {0, 0, 0};  // nothing cost anything: all at the bottom of the scale
    const std::vector<float> flat = costHeatmap(cost, top);
    EXPECT_EQ(top, 0u);
    for (size_t k = 0; k < flat.size(); k += 3) EXPECT_EQ(flat[k], low.r);
}

// The numbers along the heatmap's colour bar: 0, round steps, and the top, never more
// than asked, no step crowding the top.
TEST(HeatmapTicks, RoundStepsFromZeroToTheTop) {
    const struct {
        uint64_t top;
        std::vector<uint64_t> ticks;
    } cases[] = {
        {0, {0}},
        {1, {0, 1}},
        {7, {0, 2, 4, 7}},
        {100, {0, 20, 40, 60, 80, 100}},
        {103, {0, 50, 103}},
        {4028, {0, 1000, 2000, 3000, 4028}},
        {12345678, {0, 5000000, 12345678}},
    };
    for (const auto& c : cases) EXPECT_EQ(heatmapTicks(c.top), c.ticks) << c.top;
    for (uint64_t top = 1; top < 5000; top += 7) {
        const std::vector<uint64_t> t = heatmapTicks(top, 5);
        ASSERT_LE(t.size(), 5u) << top;
        ASSERT_EQ(t.front(), 0u);
        ASSERT_EQ(t.back(), top);
        ASSERT_TRUE(std::is_sorted(t.begin(), t.end())) << top;
    }
}
