// How long a render will take, told before it starts and while it runs: the brute
// force tests every face for every ray, and on a large mesh its render can take hours,
// so "Generate" estimates it first from a sparse sample of the image's pixels, traced
// as the render traces them, and asks before a render of more than a minute. While a
// render runs, the progress line says about how long is left.
//
// Toolkit-free: the window asks and shows (app/main.cpp, app/panel_imgui.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trace/render_context.h"

namespace meshtrace {

// Above this many seconds, "Generate" asks before it starts a render.
inline constexpr double ASK_ABOVE_SECONDS = 60.0;

// A sparse sample of an image's pixels: about `count` of them (all of a smaller
// image), on a grid that spans the whole image, as pixel indices i * width + j (row 0
// at the bottom), each once, in a fixed shuffled order, so that a sample cut short
// still spans the image.
std::vector<uint64_t> samplePixels(uint32_t width, uint32_t height, uint32_t count);

struct RenderEstimate {
    double seconds = 0.0;  // the whole render, on its threads; 0 when nothing was sampled
    uint32_t sampled = 0;  // pixels traced
};

// Traces samplePixels(..., `count`) of the context's image with the brute force, one
// thread, until all are done or `budgetSeconds` have passed (at least one pixel), and
// scales the time per pixel to the whole image on the context's threads.
RenderEstimate estimateBruteForce(const RenderContext& context, uint32_t count, double budgetSeconds);

// The time left of a running render: from the rows done once there are some and a
// second has passed (the rows' own pace), else what the estimate leaves; negative
// when nothing can be said.
double secondsLeft(double estimateSeconds, double elapsedSeconds, uint32_t rowsDone, uint32_t rows);

// "about 40 s", "about 3 min", "about 1 h 25 min": rounded as a person would say it.
std::string aboutDuration(double seconds);

}  // namespace meshtrace
