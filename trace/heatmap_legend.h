// A cost heatmap (trace/render_cost.h) at a top of scale the caller fixes, so that
// heatmaps of different modes compare, and the heatmap with its colour bar and the
// bar's numbers (heatmapTicks, trace/heatmap_scale.h) as one image.
#pragma once

#include <cstdint>
#include <vector>

#include "trace/render_cost.h"

namespace meshtrace {

// The false-colour image of the per-pixel cost, linear from 0 to `top` (turboColour(0)
// to turboColour(1)); a pixel above `top` takes the top's colour. `top` 0 puts every
// pixel at the bottom. width x height x 3 floats in the image's layout (row 0 at the
// bottom).
std::vector<float> costHeatmapScaled(const RenderCost& cost, uint64_t top);

// The pixels whose cost is above `top` (drawn at the top's colour).
uint64_t pixelsAboveTop(const RenderCost& cost, uint64_t top);

// An RGB float image, row 0 at the bottom (the layout of the renders and heatmaps).
struct FloatImage {
    std::vector<float> rgb;
    uint32_t width = 0, height = 0;
};

// The heatmap (width x height x 3 floats, row 0 at the bottom) with the colour bar of
// its scale to its right and the tick numbers beside the bar, on a white ground, in
// the heatmap's layout. The bar runs from turboColour(0) at its bottom to
// turboColour(1) at its top over the heatmap's height (at least 32 pixels: a smaller
// heatmap stands at the top of a taller image); the numbers are drawn with a built-in
// 5 x 7 pixel font, twice as large beside a heatmap 200 pixels tall or more, as many
// as fit without touching (up to heatmapTicks' six).
FloatImage heatmapWithLegend(const float* heatmap, uint32_t width, uint32_t height, uint64_t top);

}  // namespace meshtrace
