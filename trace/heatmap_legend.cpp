#include "trace/heatmap_legend.h"

#include <algorithm>
#include <string>

#include "trace/heatmap_scale.h"

namespace meshtrace {

std::vector<float> costHeatmapScaled(const RenderCost& cost, uint64_t top) {
    std::vector<float> image(cost.pixelCost.size() * 3);
    for (size_t p = 0; p < cost.pixelCost.size(); ++p) {
        const float x = top == 0 ? 0.0f : static_cast<float>(static_cast<double>(cost.pixelCost[p]) / top);
        const Colour c = turboColour(x);  // clamps a pixel above the top to 1
        image[3 * p] = c.r;
        image[3 * p + 1] = c.g;
        image[3 * p + 2] = c.b;
    }
    return image;
}

uint64_t pixelsAboveTop(const RenderCost& cost, uint64_t top) {
    return static_cast<uint64_t>(
        std::count_if(cost.pixelCost.begin(), cost.pixelCost.end(), [top](uint64_t c) { return c > top; }));
}

namespace {

// 5 x 7 pixel digits, one row of five bits per byte, the top row first, the leftmost
// pixel in the highest bit.
constexpr uint8_t DIGITS[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 9
};
constexpr uint32_t GLYPH_WIDTH = 5, GLYPH_HEIGHT = 7, GLYPH_ADVANCE = 6;
constexpr uint32_t MIN_LEGEND_HEIGHT = 32;
constexpr uint32_t LARGE_FROM_HEIGHT = 200;

// An image addressed top row first while it is drawn.
struct Canvas {
    uint32_t width, height;
    std::vector<float> rgb;  // top row first

    Canvas(uint32_t w, uint32_t h) : width(w), height(h), rgb(size_t{w} * h * 3, 1.0f) {}
    void set(uint32_t x, uint32_t y, const Colour& c) {
        if (x >= width || y >= height) return;
        float* p = &rgb[(size_t{y} * width + x) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    void text(uint32_t x, uint32_t y, const std::string& digits, uint32_t scale) {
        const Colour ink{0.0f, 0.0f, 0.0f};
        for (const char ch : digits) {
            if (ch < '0' || ch > '9') continue;
            const uint8_t* glyph = DIGITS[ch - '0'];
            for (uint32_t gy = 0; gy < GLYPH_HEIGHT * scale; ++gy)
                for (uint32_t gx = 0; gx < GLYPH_WIDTH * scale; ++gx)
                    if (glyph[gy / scale] & (0x10u >> (gx / scale))) set(x + gx, y + gy, ink);
            x += GLYPH_ADVANCE * scale;
        }
    }
};

}  // namespace

FloatImage heatmapWithLegend(const float* heatmap, uint32_t width, uint32_t height, uint64_t top) {
    const uint32_t scale = height >= LARGE_FROM_HEIGHT ? 2 : 1;
    const uint32_t canvasHeight = std::max(height, MIN_LEGEND_HEIGHT);
    // As many numbers as stand a line of text apart on the bar.
    const unsigned fit = canvasHeight / (2 * GLYPH_HEIGHT * scale) + 1;
    const std::vector<uint64_t> ticks = heatmapTicks(top, std::clamp(fit, 2u, 6u));
    size_t longest = 1;
    for (const uint64_t t : ticks) longest = std::max(longest, std::to_string(t).size());
    const uint32_t gap = 6 * scale, barWidth = 12 * scale, tickLength = 3 * scale, margin = 3 * scale;
    const uint32_t labelWidth = static_cast<uint32_t>(longest) * GLYPH_ADVANCE * scale - scale;
    const uint32_t barLeft = width + gap;
    Canvas canvas(barLeft + barWidth + tickLength + margin + labelWidth + margin, canvasHeight);

    // The heatmap, its bottom row (row 0) at the bottom of its area at the canvas's top.
    for (uint32_t row = 0; row < height; ++row) {
        const uint32_t y = height - 1 - row;
        for (uint32_t x = 0; x < width; ++x) {
            const float* p = heatmap + (size_t{row} * width + x) * 3;
            canvas.set(x, y, Colour{p[0], p[1], p[2]});
        }
    }
    // The bar: turbo from the bottom row (0) to the top row (1).
    const uint32_t barHeight = canvas.height;
    for (uint32_t y = 0; y < barHeight; ++y) {
        const float x = barHeight > 1 ? static_cast<float>(barHeight - 1 - y) / static_cast<float>(barHeight - 1) : 1.0f;
        const Colour c = turboColour(x);
        for (uint32_t k = 0; k < barWidth; ++k) canvas.set(barLeft + k, y, c);
    }
    // The ticks and their numbers, each number centred on its tick where it fits.
    const uint32_t textHeight = GLYPH_HEIGHT * scale;
    for (const uint64_t t : ticks) {
        const double position = top == 0 ? 0.0 : static_cast<double>(t) / static_cast<double>(top);
        const uint32_t y = static_cast<uint32_t>((1.0 - position) * (barHeight - 1) + 0.5);
        for (uint32_t k = 0; k < tickLength; ++k)
            for (uint32_t s = 0; s < scale; ++s) canvas.set(barLeft + barWidth + k, y + s, Colour{0.0f, 0.0f, 0.0f});
        const uint32_t textTop = std::min(y >= textHeight / 2 ? y - textHeight / 2 : 0, canvas.height - textHeight);
        canvas.text(barLeft + barWidth + tickLength + margin, textTop, std::to_string(t), scale);
    }

    FloatImage image;
    image.width = canvas.width;
    image.height = canvas.height;
    image.rgb.resize(canvas.rgb.size());
    const size_t rowFloats = size_t{canvas.width} * 3;
    for (uint32_t y = 0; y < canvas.height; ++y)
        std::copy_n(&canvas.rgb[y * rowFloats], rowFloats, &image.rgb[(canvas.height - 1 - y) * rowFloats]);
    return image;
}

}  // namespace meshtrace
