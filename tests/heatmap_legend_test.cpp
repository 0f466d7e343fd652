// A heatmap at a fixed top that clamps the costlier pixels, and the legend image: the
// heatmap unchanged, the bar in turbo from bottom to top, the numbers in ink beside it.
#include "trace/heatmap_legend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace meshtrace;

namespace {

TEST(HeatmapLegend, AFixedTopClampsTheCostlierPixels) {
    RenderCost cost;
    cost.width = 4;
    cost.height = 1;
    cost.pixelCost = {0, 50, 100, 400};
    const std::vector<float> heat = costHeatmapScaled(cost, 100);
    auto at = [&](size_t p) { return Colour{heat[3 * p], heat[3 * p + 1], heat[3 * p + 2]}; };
    const Colour bottom = turboColour(0.0f), middle = turboColour(0.5f), top = turboColour(1.0f);
    for (const auto& [p, want] : {std::pair{size_t{0}, bottom}, std::pair{size_t{1}, middle}, std::pair{size_t{2}, top},
                                  std::pair{size_t{3}, top}}) {
        EXPECT_EQ(at(p).r, want.r) << p;
        EXPECT_EQ(at(p).g, want.g) << p;
        EXPECT_EQ(at(p).b, want.b) << p;
    }
    EXPECT_EQ(pixelsAboveTop(cost, 100), 1u);
    EXPECT_EQ(pixelsAboveTop(cost, 400), 0u);
    // The heatmap of the costliest pixel's top is the same image.
    uint64_t found = 0;
    EXPECT_EQ(costHeatmap(cost, found), costHeatmapScaled(cost, 400));
    EXPECT_EQ(found, 400u);
}

TEST(HeatmapLegend, LegendKeepsTheHeatmapAndDrawsTheBarAndItsNumbers) {
    for (const uint32_t height : {10u, 60u, 240u}) {
        SCOPED_TRACE("height " + std::to_string(height));
        const uint32_t width = 30;
        RenderCost cost;
        cost.width = width;
        cost.height = height;
        for (uint32_t p = 0; p < width * height; ++p) cost.pixelCost.push_back(p % 97);
        const std::vector<float> heat = costHeatmapScaled(cost, 96);
        const FloatImage legend = heatmapWithLegend(heat.data(), width, height, 96);
        ASSERT_GT(legend.width, width + 20);
        ASSERT_EQ(legend.height, std::max(height, 32u));
        ASSERT_EQ(legend.rgb.size(), size_t{legend.width} * legend.height * 3);
        auto pixel = [&](uint32_t x, uint32_t rowFromBottom) {
            const float* p = &legend.rgb[(size_t{rowFromBottom} * legend.width + x) * 3];
            return std::vector<float>{p[0], p[1], p[2]};
        };
        // The heatmap at the top of the image, row for row.
        const uint32_t offset = legend.height - height;
        for (uint32_t row = 0; row < height; ++row)
            for (uint32_t x = 0; x < width; ++x) {
                const float* h = &heat[(size_t{row} * width + x) * 3];
                ASSERT_EQ(pixel(x, row + offset), (std::vector<float>{h[0], h[1], h[2]})) << x << ", " << row;
            }
        // A column of the bar: turbo 0 at the bottom, 1 at the top, rising in between.
        const uint32_t scale = height >= 200 ? 2 : 1;
        const uint32_t barX = width + 6 * scale + 1;
        const Colour low = turboColour(0.0f), high = turboColour(1.0f);
        EXPECT_EQ(pixel(barX, 0), (std::vector<float>{low.r, low.g, low.b}));
        EXPECT_EQ(pixel(barX, legend.height - 1), (std::vector<float>{high.r, high.g, high.b}));
        const Colour mid = turboColour(0.5f);
        const std::vector<float> centre = pixel(barX, (legend.height - 1) / 2);
        EXPECT_NEAR(centre[1], mid.g, 0.05f);
        // Ink right of the bar: the numbers, at the top (the top's label) and the bottom (0).
        auto inkIn = [&](uint32_t fromRow, uint32_t toRow) {
            size_t ink = 0;
            for (uint32_t row = fromRow; row < toRow; ++row)
                for (uint32_t x = barX + 12 * scale; x < legend.width; ++x) ink += pixel(x, row)[0] == 0.0f ? 1 : 0;
            return ink;
        };
        const uint32_t textRows = 7 * scale;
        EXPECT_GT(inkIn(0, textRows), 5u * scale) << "the label 0";
        EXPECT_GT(inkIn(legend.height - textRows, legend.height), 10u * scale) << "the label 96";
        // White elsewhere: the ground between the heatmap and the bar.
        EXPECT_EQ(pixel(width + 2, legend.height / 2), (std::vector<float>{1.0f, 1.0f, 1.0f}));
    }
}

}  // namespace
