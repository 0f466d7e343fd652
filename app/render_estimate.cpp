/*
 * Predicts how long a brute-force render takes by timing a few of its pixels, and turns times into
 * short phrases. The estimate walks the sample in its shuffled order and stops at the time budget,
 * so the pixels traced by then still stand for the whole image. Its seconds serve as the first
 * guess of the time left, until the finished rows give a pace of their own. The functions share no
 * state, and a negative time left means unknown.
 */
#include "app/render_estimate.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <random>

#include "trace/shading.h"

namespace meshtrace {

std::vector<uint64_t> samplePixels(uint32_t width, uint32_t height, uint32_t count) {
    std::vector<uint64_t> pixels;
    const uint64_t total = static_cast<uint64_t>(width) * height;
    if (total == 0 || count == 0) return pixels;
    if (total <= count) {
        pixels.resize(total);
        std::iota(pixels.begin(), pixels.end(), uint64_t{0});
        return pixels;
    }
    // A grid of about `count` cells of the image's shape, one pixel at each cell's middle.
    const double side = std::sqrt(static_cast<double>(total) / count);
    // For 1000 x 500 pixels and a count of 200, a cell's side is 50, which gives 20 columns and 10
    // rows. The clamps keep a very thin image from getting zero cells, or more cells than pixels
    // along a side, which would repeat pixels.
    const uint32_t columns = std::clamp(static_cast<uint32_t>(std::lround(width / side)), 1u, width);
    const uint32_t rows = std::clamp(static_cast<uint32_t>(std::lround(static_cast<double>(count) / columns)), 1u, height);
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < columns; ++c) {
            // Doubling keeps the half of the cell's middle in integers: with 10 rows over 500
            // pixels, row 0 gives 500 / 20 = 25.
            const uint64_t i = (static_cast<uint64_t>(2 * r + 1) * height) / (2 * rows);
            const uint64_t j = (static_cast<uint64_t>(2 * c + 1) * width) / (2 * columns);
            pixels.push_back(i * width + j);
        }
    }
    // In a fixed shuffled order: any head of the sample is spread over the whole image.
    std::mt19937 order(0x5eed);
    // Shuffled by hand because std::shuffle may order differently in each standard library, while
    // mt19937's numbers are fixed.
    for (size_t k = pixels.size(); k > 1; --k) std::swap(pixels[k - 1], pixels[order() % k]);
    return pixels;
}

RenderEstimate estimateBruteForce(const RenderContext& context, uint32_t count, double budgetSeconds) {
    const RenderSettings& s = context.settings;
    RenderEstimate e;
    const std::vector<uint64_t> pixels = samplePixels(s.imageWidth, s.imageHeight, count);
    if (pixels.empty()) return e;
    const float dx = (s.viewRight - s.viewLeft) / static_cast<float>(s.imageWidth);
    const float dy = (s.viewTop - s.viewBottom) / static_cast<float>(s.imageHeight);
    Ray ray{};
    ray.origin = makeVec3(0.0f, 0.0f, 0.0f);
    ray.depth = s.maxRayDepth;
    ray.medium = -1;
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0.0;
    float sink = 0.0f;  // the colours are not wanted, only the time they take
    for (const uint64_t p : pixels) {
        const uint64_t i = p / s.imageWidth, j = p % s.imageWidth;
        const float x = s.viewLeft + dx / 2 + static_cast<float>(j) * dx;
        const float y = s.viewBottom + dy / 2 + static_cast<float>(i) * dy;
        // The render's own camera (trace/camera.h): from the eye, or along -z from the eye's plane.
        if (s.projection == CameraProjection::orthographic) {
            ray.origin = makeVec3(x, y, 0.0f);
            ray.direction = makeVec3(0.0f, 0.0f, -1.0f);
        } else {
            ray.direction = makeVec3(x, y, -s.nearDistance);
        }
        sink += traceRayBruteForce(context, ray).r;
        ++e.sampled;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Tested after the trace, so even a zero budget leaves one pixel sampled and the division
        // below is defined.
        if (elapsed >= budgetSeconds) break;
    }
    volatile float keep = sink;
    (void)keep;
    const double threads = std::max(1, context.settings.threadCount);
    const double total = static_cast<double>(s.imageWidth) * s.imageHeight;
    // 100 pixels in 0.5 s, for 512 x 512 on 8 threads, give 0.005 * 262144 / 8, about 164 s. This
    // takes the threads to share the work evenly.
    e.seconds = elapsed / e.sampled * total / threads;
    return e;
}

double secondsLeft(double estimateSeconds, double elapsedSeconds, uint32_t rowsDone, uint32_t rows) {
    // 20 of 100 rows after 10 s leave 10 * 80 / 20 = 40 s. The min keeps the unsigned subtraction
    // from wrapping.
    if (rows > 0 && rowsDone > 0 && elapsedSeconds >= 1.0)
        return elapsedSeconds * static_cast<double>(rows - std::min(rowsDone, rows)) / rowsDone;
    // A render that outlasts its estimate gets 0, since a negative result would read as unknown.
    if (estimateSeconds > 0.0) return std::max(0.0, estimateSeconds - elapsedSeconds);
    return -1.0;
}

std::string aboutDuration(double seconds) {
    // Written as a negation so that NaN is caught too.
    if (!(seconds >= 0.0) || !std::isfinite(seconds)) return "about ? min";
    // Appended piece by piece: GCC 12 warns (-Wrestrict, a false positive) on chains of
    // operator+ over temporaries.
    std::string text = "about ";
    if (seconds < 55.0) {
        // Whole seconds below 10, then steps of 5: 42 becomes 40, and 0.2 is raised to 1.
        const long s = std::max(1L, std::lround(seconds / (seconds < 10 ? 1.0 : 5.0)) * (seconds < 10 ? 1 : 5));
        text += std::to_string(s);
        text += " s";
        return text;
    }
    const long minutes = std::max(1L, std::lround(seconds / 60.0));
    if (minutes < 60) {
        text += std::to_string(minutes);
        text += " min";
        return text;
    }
    // Minutes are rounded before the split, so 3599 s reads "1 h", not "60 min".
    text += std::to_string(minutes / 60);
    text += " h";
    if (minutes % 60 != 0) {
        text += ' ';
        text += std::to_string(minutes % 60);
        text += " min";
    }
    return text;
}

}  // namespace meshtrace
