/*
 * Turns the render frame, the heatmap's scale and the hierarchy's depths into lines, filled shapes
 * and captions on ImGui's background draw list. Each of the three public functions works out pixel
 * positions from its arguments and appends its shapes at once. Nothing is kept between calls, so
 * an overlay has to be drawn again in every frame that should show it. Shapes appended later cover
 * earlier ones, which is why bands and bars go in before the text and outlines on them.
 */
#include "app/view_overlays.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/hierarchy_overlay.h"
#include "trace/heatmap_scale.h"
#include "trace/render_cost.h"

namespace meshtrace {

namespace {

ImU32 frameColour(int alpha = 255) {
    return IM_COL32(RENDER_FRAME_RGB[0], RENDER_FRAME_RGB[1], RENDER_FRAME_RGB[2], alpha);
}

ImU32 fromColour(const Colour& c) {
    // Clamping comes first because IM_COL32 packs the channels side by side, and a value above 255
    // would spill into its neighbour. Adding 0.5 rounds to the nearest: 0.5 becomes 128, and 1.2
    // becomes 255.
    auto byte = [](float v) { return static_cast<int>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return IM_COL32(byte(c.r), byte(c.g), byte(c.b), 255);
}

// Text on a dark band, so that it reads over any scene.
void bandText(ImDrawList* list, ImVec2 at, ImU32 colour, const char* text) {
    // Measured with ImGui's current font, so the band fits the text whatever its length.
    const ImVec2 size = ImGui::CalcTextSize(text);
    list->AddRectFilled(ImVec2(at.x - 3.0f, at.y - 1.0f), ImVec2(at.x + size.x + 3.0f, at.y + size.y + 1.0f),
                        IM_COL32(0, 0, 0, 170));
    list->AddText(at, colour, text);
}

// A small filled arrow at (x, y) on the view's edge, pointing out of the view along (dx, dy).
void edgeArrow(ImDrawList* list, float x, float y, float dx, float dy) {
    constexpr float LENGTH = 10.0f, HALF = 7.0f;
    // (dx, dy) must have length 1, or the arrow changes size. For (0, 100) pointing left, (-1, 0),
    // the base centre is (10, 100) and the corners are (10, 93) and (10, 107).
    const ImVec2 tip(x, y), base(x - dx * LENGTH, y - dy * LENGTH);
    list->AddTriangleFilled(tip, ImVec2(base.x - dy * HALF, base.y + dx * HALF), ImVec2(base.x + dy * HALF, base.y - dx * HALF),
                            frameColour());
}

}  // namespace

void drawRenderFrame(const RenderFrame& f, int viewWidth, int viewHeight, const char* label) {
    if (viewWidth <= 0 || viewHeight <= 0) return;
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    const float w = static_cast<float>(viewWidth), h = static_cast<float>(viewHeight);
    // Normalised coordinates to view pixels (y downwards), whole pixels: ImGui's lines
    // add the half pixel that puts them through the pixels' centres.
    auto px = [&](double x) { return static_cast<float>(std::floor((x + 1.0) * 0.5 * w)); };
    auto py = [&](double y) { return static_cast<float>(std::floor((1.0 - y) * 0.5 * h)); };
    // Limited to the view's first and last pixel columns. In a view 800 wide, a left side at -0.5
    // falls on column 200, while a right side at 1 gives 800 and is pulled back to 799.
    const float x0 = std::max(0.0f, px(f.left)), x1 = std::min(w - 1.0f, px(f.right));
    const float y0 = std::max(0.0f, py(f.top)), y1 = std::min(h - 1.0f, py(f.bottom));
    // The sides inside the view, each as far as the view shows it.
    if (!f.beyondLeft()) list->AddLine(ImVec2(x0, y0), ImVec2(x0, y1), frameColour());
    if (!f.beyondRight()) list->AddLine(ImVec2(x1, y0), ImVec2(x1, y1), frameColour());
    if (!f.beyondTop()) list->AddLine(ImVec2(x0, y0), ImVec2(x1, y0), frameColour());
    if (!f.beyondBottom()) list->AddLine(ImVec2(x0, y1), ImVec2(x1, y1), frameColour());
    // The sides beyond it: an arrow at the middle of the view's edge, pointing to them.
    const float midX = 0.5f * (x0 + x1), midY = 0.5f * (y0 + y1);
    if (f.beyondLeft()) edgeArrow(list, 0.0f, midY, -1.0f, 0.0f);
    if (f.beyondRight()) edgeArrow(list, w, midY, 1.0f, 0.0f);
    if (f.beyondTop()) edgeArrow(list, midX, 0.0f, 0.0f, -1.0f);
    if (f.beyondBottom()) edgeArrow(list, midX, h, 0.0f, 1.0f);
    const int beyond = f.beyondLeft() + f.beyondRight() + f.beyondTop() + f.beyondBottom();
    // snprintf cuts a caption that is too long at 159 characters and still terminates it, so a
    // long label cannot overrun the buffer.
    char caption[160];
    // With the whole frame in view the caption sits inside its top-left corner. Otherwise that
    // corner may be out of view, so the caption goes to the view's bottom-left instead.
    if (beyond == 0) {
        std::snprintf(caption, sizeof caption, "render %s", label);
        bandText(list, ImVec2(x0 + 4.0f, y0 + 3.0f), frameColour(), caption);
        return;
    }
    std::snprintf(caption, sizeof caption, "render %s: its frame lies beyond the view %s", label,
                  f.beyondAll() ? "on every side" : "where the arrows point");
    const ImVec2 size = ImGui::CalcTextSize(caption);
    bandText(list, ImVec2(14.0f, h - size.y - 14.0f), frameColour(), caption);
}

void drawHeatmapBar(const InsetLayout& inset, uint64_t top) {
    if (inset.width <= 0 || inset.height <= 0) return;
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    constexpr float BAR_WIDTH = 12.0f, GAP = 8.0f;
    // At least 100 pixels, so that the scale stays readable beside a small picture; the bar may
    // then reach below it.
    const float barHeight = std::max(100.0f, static_cast<float>(inset.height));
    const float x1 = static_cast<float>(inset.x) - GAP, x0 = x1 - BAR_WIDTH;
    const float y0 = static_cast<float>(inset.y), y1 = y0 + barHeight;
    // The bar: one band per pixel row, the scale running up.
    const int rows = static_cast<int>(barHeight);
    for (int k = 0; k < rows; ++k) {
        // Sampled at the middle of each row: with 100 rows the top one gets 0.995 and the bottom
        // one 0.005.
        const float value = 1.0f - (static_cast<float>(k) + 0.5f) / static_cast<float>(rows);
        list->AddRectFilled(ImVec2(x0, y0 + static_cast<float>(k)), ImVec2(x1, y0 + static_cast<float>(k + 1)),
                            fromColour(turboColour(value)));
    }
    list->AddRect(ImVec2(x0 - 1.0f, y0 - 1.0f), ImVec2(x1 + 1.0f, y1 + 1.0f), IM_COL32(255, 255, 255, 255));
    // The numbers, right-aligned left of the bar at their heights.
    const float textHeight = ImGui::GetTextLineHeight();
    for (const uint64_t tick : heatmapTicks(top)) {
        const std::string text = std::to_string(tick);
        // A top of 0 would divide by zero, so its ticks go to the bottom. Otherwise tick 50 of 200
        // on a 100-pixel bar lies 25 pixels above the bottom.
        const float y = top == 0 ? y1 : y1 - barHeight * static_cast<float>(static_cast<double>(tick) / top);
        const ImVec2 size = ImGui::CalcTextSize(text.c_str());
        list->AddLine(ImVec2(x0 - 4.0f, y), ImVec2(x0, y), IM_COL32(255, 255, 255, 255));
        const float ty = std::clamp(y - textHeight * 0.5f, y0 - textHeight * 0.5f, y1 - textHeight * 0.5f);
        bandText(list, ImVec2(x0 - 8.0f - size.x, ty), IM_COL32(255, 255, 255, 255), text.c_str());
    }
    const char* title = "cost per pixel: inner nodes + triangle tests";
    const ImVec2 size = ImGui::CalcTextSize(title);
    // Right-aligned with the bar. The title moves one text line further down unless the bar is
    // taller than the picture.
    bandText(list, ImVec2(x1 - size.x, y1 + 4.0f + (barHeight > inset.height ? 0.0f : textHeight + 4.0f)),
             IM_COL32(255, 255, 255, 255), title);
}

void drawHierarchyLegend(uint32_t treeDepth, int shownDepth, bool upTo, int viewHeight) {
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    // Depths count from 0, so a tree of depth 3 has four rows; deeper trees stop at one row per
    // colour.
    const uint32_t colours = std::min<uint32_t>(treeDepth + 1, HIERARCHY_COLOURS);
    const float line = ImGui::GetTextLineHeight() + 2.0f;
    // Leaves room for the heading and all rows, so the block ends 40 pixels above the view's
    // bottom however many rows it has.
    float y = static_cast<float>(viewHeight) - 40.0f - line * static_cast<float>(colours + 1);
    bandText(list, ImVec2(14.0f, y), IM_COL32(255, 255, 255, 255), "hierarchy depth");
    for (uint32_t k = 0; k < colours; ++k) {
        y += line;
        // The depths of this colour: k, k + 8, ... up to the tree's depth.
        std::string depths;
        bool shown = false;
        for (uint32_t d = k; d <= treeDepth; d += HIERARCHY_COLOURS) {
            depths += (depths.empty() ? "" : ", ") + std::to_string(d);
            // One drawn depth is enough to brighten a shared row. In a tree of depth 11 the second
            // row reads "1, 9" and is bright when depth 9 is shown alone. The cast keeps the
            // comparison with shownDepth signed.
            shown = shown || (upTo ? static_cast<int>(d) <= shownDepth : static_cast<int>(d) == shownDepth);
        }
        const std::array<float, 3> c = hierarchyDepthColour(k);
        const int alpha = shown ? 255 : 90;
        const ImU32 colour = IM_COL32(static_cast<int>(c[0] * 255), static_cast<int>(c[1] * 255),
                                      static_cast<int>(c[2] * 255), alpha);
        list->AddRectFilled(ImVec2(14.0f, y + 2.0f), ImVec2(28.0f, y + line - 2.0f), colour);
        bandText(list, ImVec2(34.0f, y), IM_COL32(255, 255, 255, shown ? 255 : 130), depths.c_str());
    }
}

}  // namespace meshtrace
