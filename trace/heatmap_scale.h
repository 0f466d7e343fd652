<<<<<<< HEAD
// The scale of a cost heatmap (trace/render_cost.h): the heatmap at a top of scale the
// caller fixes, so that heatmaps of different modes compare; the ticks of its colour
// bar, shared by every drawing of the bar (the tool's PNG legend, the report's bar, the
// window's); and the heatmap with its colour bar and tick numbers as one image.
#pragma once

#include <cstdint>
#include <string>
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

struct HeatmapTick {
    uint64_t value = 0;
    double position = 0.0;  // value / top: 0 at the bottom of the bar, 1 at its top
    std::string label;      // the value in decimal digits
};

// The ticks of a colour bar from 0 to `top`: 0, the multiples of a round step (1, 2 or
// 5 times a power of ten, the smallest that gives at most five steps up to `top`), and
// `top` itself, whose label always shows; a round tick closer to the top than a tenth
// of the bar is left out, so that no two labels overlap. `top` 0 gives the one tick 0.
std::vector<HeatmapTick> heatmapTicks(uint64_t top);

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
// 5 x 7 pixel font, twice as large beside a heatmap 200 pixels tall or more.
FloatImage heatmapWithLegend(const float* heatmap, uint32_t width, uint32_t height, uint64_t top);
=======
// The numbers along a cost heatmap's colour bar: the heatmap is linear from 0 (the
// bottom of the turbo map) to its top, the costliest pixel (trace/render_cost.h), and
// the bar beside it is labelled at round values in between, so that a colour can be
// read as a cost. Shared by every drawing of the bar (the window's, a PNG's legend).
#pragma once

#include <cstdint>
#include <vector>

namespace meshtrace {

// 0, the multiples of a round step (1, 2 or 5 times a power of ten) no closer than half
// a step below `top`, and `top` itself: at most `maxTicks` values (at least 2), rising.
// {0} when top is 0.
std::vector<uint64_t> heatmapTicks(uint64_t top, unsigned maxTicks = 6);
>>>>>>> main

}  // namespace meshtrace
