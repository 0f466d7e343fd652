/*
 * Turns the finished figures and pixel buffers of a comparison into a folder with one HTML page
 * and the PNG images it shows. The entry point creates the folder, writes the images, then builds
 * the page in memory from the table, colour bar and chart helpers and saves it last. Those helpers
 * append markup to the stream they are handed and keep no state, so their call order is the order
 * on the page. Page and disk agree on image names through each mode's fileStem. The first failure
 * ends the work and is returned.
 */
#include "tools/compare_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <sstream>
#include <system_error>

#include "trace/heatmap_legend.h"
#include "trace/heatmap_scale.h"
#include "trace/render_cost.h"
#include "trace/snapshot.h"

namespace meshtrace {

namespace fs = std::filesystem;

// Walks the text once and writes to a separate string, so the ampersand of a replacement is not
// escaped a second time: a<b&c becomes a&lt;b&amp;c. Other bytes are copied as they are, which
// keeps UTF-8 intact.
std::string htmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

namespace {

// Height of the colour bar image, one row per step of the scale.
constexpr uint32_t BAR_HEIGHT = 256;
constexpr uint32_t BAR_WIDTH = 16;
// A mode's image and heatmap are shown enlarged by the largest whole factor (each
// rendered pixel a block, nothing smoothed) that keeps their longer side within this
// many CSS pixels, and never shrunk: a 32 x 24 render is shown 256 pixels wide, a
// 200 x 200 one as it is.
constexpr uint32_t SHOWN_SIDE = 256;

// The colours of the modes' bars in the chart, by mode (the same mode, the same colour,
// whatever the modes compared), chosen away from the heatmaps' turbo colours.
const char* barColour(const std::string& fileStem) {
    if (fileStem == "brute") return "#8c6d31";
    if (fileStem == "bih") return "#d6616b";
    if (fileStem == "bvh") return "#6b6ecf";
    if (fileStem == "embree") return "#ce6dbd";
    return "#636363";
}

// Fixed-point text with `digits` decimals, never an exponent: number(2.725, 1) gives 2.7. snprintf
// ends the text within the 48 bytes, so a longer value is cut, not written past the buffer.
std::string number(double v, int digits) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", digits, v);
    return text;
}

std::string cell(const std::optional<double>& v, int digits) { return v ? number(*v, digits) : "-"; }

std::string timed(const std::optional<Timing>& t) {
    if (!t) return "-";
    return number(t->median, 2) + " <span class=\"spread\">&plusmn;" + number(t->spread, 2) + "</span>";
}

// The flag wins over the percentage, because the reference row may carry one of its own, from
// being compared with itself. With neither, the cell is a dash.
std::string differing(bool reference, const std::optional<double>& percent) {
    return reference ? "reference" : percent ? number(*percent, 3) + " %" : "-";
}

Result<> writeImage(const fs::path& path, const float* rgb, uint32_t width, uint32_t height) {
    const Written w = writePng(path, rgb, width, height);
    if (!w.ok()) return fail("cannot write report image \"" + path.string() + "\": " + w.error());
    return {};
}

// A round step for an axis from 0 to `top`: 1, 2 or 5 times a power of ten, at most
// five steps.
double axisStep(double top) {
    // Also true for NaN, as the comparison is written negated. A zero top would send log10 to
    // minus infinity; a step of 1 gives a chart without bars an axis from 0 to 1.
    if (!(top > 0.0)) return 1.0;
    // Starts at the power of ten at or below top / 5 and takes the first candidate that needs at
    // most five steps. For top = 37, 37 / 5 = 7.4 starts at 1; steps of 1, 2 and 5 need 37, 18.5
    // and 7.4 steps, then 10 needs 3.7 and is returned.
    double power = std::pow(10.0, std::floor(std::log10(top / 5.0)));
    for (;; power *= 10.0) {
        for (const double m : {1.0, 2.0, 5.0})
            if (top / (m * power) <= 5.0) return m * power;
    }
}

void renderTable(std::ostream& html, const CompareTables& t) {
    html << "<table class=\"figures\" id=\"render-table\">\n<caption>Render: the pixel loop of each mode; "
         << t.runs << (t.runs == 1 ? " timed run" : " timed runs") << " after a counted warm-up, median &plusmn; half "
         << "the range</caption>\n<tr><th>mode</th><th>build ms</th><th>render ms</th><th>Mrays/s</th><th>rays</th>"
            "<th>inner nodes per ray</th><th>leaves per ray</th><th>triangle tests per ray</th>"
            "<th>pixels differing from brute force</th></tr>\n";
    for (const CompareRow& r : t.renders) {
        html << "<tr><td>" << htmlEscape(r.mode) << "</td><td>" << timed(r.buildMs) << "</td><td>" << timed(r.renderMs)
             << "</td><td>" << timed(r.mraysPerSecond) << "</td><td>" << r.rays << "</td><td>"
             << cell(r.innerNodesPerRay, 2) << "</td><td>" << cell(r.leavesPerRay, 2) << "</td><td>"
             << cell(r.triangleTestsPerRay, 2) << "</td><td>" << differing(r.reference, r.differingPercent)
             << "</td></tr>\n";
    }
    html << "</table>\n";
}

void raySetTable(std::ostream& html, const CompareTables& t) {
    if (t.raySets.empty()) return;
    html << "<table class=\"figures\" id=\"ray-set-table\">\n<caption>Ray sets, each cast as one batch; differing: "
            "rays with another face or distance, or another blocker answer, than "
         << htmlEscape(t.raySetReference)
         << "'s</caption>\n<tr><th>mode</th><th>rays</th><th>count</th><th>cast ms</th><th>Mrays/s</th>"
            "<th>inner nodes per ray</th><th>leaves per ray</th><th>triangle tests per ray</th>"
            "<th>differing rays</th></tr>\n";
    for (const RaySetRow& r : t.raySets) {
        html << "<tr><td>" << htmlEscape(r.mode) << "</td><td>" << htmlEscape(r.raySet) << "</td><td>" << r.rays
             << "</td><td>" << timed(r.castMs) << "</td><td>" << timed(r.mraysPerSecond) << "</td><td>"
             << cell(r.innerNodesPerRay, 2) << "</td><td>" << cell(r.leavesPerRay, 2) << "</td><td>"
             << cell(r.triangleTestsPerRay, 2) << "</td><td>" << differing(r.reference, r.differingPercent)
             << "</td></tr>\n";
    }
    html << "</table>\n";
}

void structureTable(std::ostream& html, const CompareTables& t) {
    html << "<table class=\"figures\" id=\"structure-table\">\n<caption>Structures; SAH cost: the expected inner "
            "nodes visited + triangle tests of a ray crossing the scene box, without early exits (traversal "
         << number(SAH_TRAVERSAL_COST, 1) << ", intersection " << number(SAH_INTERSECTION_COST, 1)
         << ", the same for every structure)</caption>\n<tr><th>mode</th><th>inner nodes</th><th>leaves</th>"
            "<th>depth</th><th>faces per leaf (mean)</th><th>largest leaf (faces)</th><th>bytes per face</th>"
            "<th>SAH cost</th></tr>\n";
    for (const StructureRow& r : t.structures) {
        html << "<tr><td>" << htmlEscape(r.mode) << "</td>";
        // Only modes with a tree have these figures. The other branch writes the same five cells
        // as dashes, since a missing cell would shift the bytes and the SAH cost under the wrong
        // headings.
        if (r.tree) {
            html << "<td>" << r.tree->nodes << "</td><td>" << r.tree->leaves << "</td><td>" << r.tree->depth
                 << "</td><td>" << number(r.tree->meanFacesPerLeaf, 2) << "</td><td>" << r.tree->maxFacesPerLeaf
                 << "</td>";
        } else {
            html << "<td>-</td><td>-</td><td>-</td><td>-</td><td>-</td>";
        }
        html << "<td>" << number(r.bytesPerFace, 1) << "</td><td>" << cell(r.sahCost, 2) << "</td></tr>\n";
    }
    html << "</table>\n";
}

// The colour bar: the bar image with the ticks' numbers beside it, the scale's name, and
// the share of each mode's pixels beyond its top.
void colourBar(std::ostream& html, uint64_t top, const std::vector<std::pair<std::string, double>>& clipped) {
    html << "<div class=\"scale\" id=\"colour-bar\"><div class=\"bar\"><img src=\"colour-bar.png\" width=\"" << BAR_WIDTH
         << "\" height=\"" << BAR_HEIGHT << "\" alt=\"colour bar\"><div class=\"ticks\">";
    for (const uint64_t t : heatmapTicks(top)) {
        // CSS counts `top` downwards while the scale grows upwards, hence 1 - position. With a top
        // of 200, the tick 100 sits 0.5 x 255 = 127.5 pixels down, 0 sits at 255 and 200 at 0. A
        // top of zero puts its tick at the bottom instead of dividing by zero.
        const double position = top == 0 ? 0.0 : static_cast<double>(t) / static_cast<double>(top);
        html << "<span style=\"top:" << number((1.0 - position) * (BAR_HEIGHT - 1), 1) << "px\">" << t << "</span>";
    }
    html << "</div></div><p class=\"scale-name\">inner nodes + triangle tests per pixel<br>(over every ray of the "
            "pixel; one linear scale for every heatmap, from 0 to "
         << top << ")";
    for (const auto& [label, share] : clipped)
        html << "<br>" << htmlEscape(label) << ": " << number(100.0 * share, 1)
             << " % of the pixels cost more than the top and take its colour";
    html << "</p></div>\n";
}

// Mrays/s of every mode, grouped by what was cast: the render, then each ray set.
void chart(std::ostream& html, const CompareTables& t, const std::vector<ReportMode>& modes) {
    std::vector<std::string> groups = {"render"};
    for (const RaySetRow& r : t.raySets)
        if (std::find(groups.begin(), groups.end(), r.raySet) == groups.end()) groups.push_back(r.raySet);
    // The median throughput of `mode` in `group`, or nothing when the tables have no such row.
    // Axis and bars both take their values from here, so the tallest bar cannot outgrow the axis.
    auto value = [&](const std::string& group, const std::string& mode) -> std::optional<double> {
        if (group == "render") {
            for (const CompareRow& r : t.renders)
                if (r.mode == mode) return r.mraysPerSecond.median;
        } else {
            for (const RaySetRow& r : t.raySets)
                if (r.mode == mode && r.raySet == group) return r.mraysPerSecond.median;
        }
        return std::nullopt;
    };
    double top = 0.0;
    for (const std::string& g : groups)
        for (const ReportMode& m : modes) top = std::max(top, value(g, m.label).value_or(0.0));
    // The axis ends on the first whole step at or above the fastest bar: a top of 37 has steps of
    // 10 and an axis up to 40. Taking at least one step keeps axisTop, a divisor below, above
    // zero.
    const double step = axisStep(top);
    const double axisTop = std::max(step, std::ceil(top / step) * step);

    // The layout in pixels: GAP lies between the bars of a group, GROUP_GAP before, between and
    // after the groups. Four modes give a group of 4 x 26 + 3 x 8 = 128; the render plus two ray
    // sets then give a plot of 3 x 158 + 30 = 504 and a chart 70 + 504 + 20 = 594 wide.
    constexpr int LEFT = 70, TOP = 20, PLOT_HEIGHT = 240, BAR = 26, GAP = 8, GROUP_GAP = 30, BOTTOM = 50;
    const int modeCount = static_cast<int>(modes.size());
    const int groupWidth = modeCount * BAR + (modeCount - 1) * GAP;
    const int plotWidth = static_cast<int>(groups.size()) * (groupWidth + GROUP_GAP) + GROUP_GAP;
    const int legendTop = TOP + PLOT_HEIGHT + BOTTOM;
    const int width = LEFT + plotWidth + 20, height = legendTop + 24 * modeCount + 10;
    html << "<svg id=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
         << "\" viewBox=\"0 0 " << width << ' ' << height << "\" role=\"img\" aria-label=\"Mrays/s per mode and ray set\">\n";
    // The axis and its grid.
    for (double v = 0.0; v <= axisTop + step / 2; v += step) {
        // SVG's y grows downwards, so zero lies at 20 + 240 = 260 and axisTop at 20. `v` is a
        // running sum; the half step of slack in the loop's bound keeps the last grid line when
        // rounding lifts the sum above axisTop.
        const double y = TOP + PLOT_HEIGHT - v / axisTop * PLOT_HEIGHT;
        html << "<line x1=\"" << LEFT << "\" x2=\"" << LEFT + plotWidth << "\" y1=\"" << number(y, 1) << "\" y2=\""
             << number(y, 1) << "\" stroke=\"#dddddd\"/>"
             << "<text x=\"" << LEFT - 6 << "\" y=\"" << number(y + 4, 1) << "\" text-anchor=\"end\">"
             << number(v, step < 1.0 ? 2 : 0) << "</text>\n";
    }
    html << "<text x=\"14\" y=\"" << TOP + PLOT_HEIGHT / 2 << "\" transform=\"rotate(-90 14 " << TOP + PLOT_HEIGHT / 2
         << ")\" text-anchor=\"middle\">Mrays/s</text>\n";
    for (size_t g = 0; g < groups.size(); ++g) {
        const int groupLeft = LEFT + GROUP_GAP + static_cast<int>(g) * (groupWidth + GROUP_GAP);
        for (int k = 0; k < modeCount; ++k) {
            const std::optional<double> v = value(groups[g], modes[k].label);
            // No bar, rather than one of height zero, for a mode without this figure. Its place
            // stays free, because x is worked out from k, so a mode has the same place in each
            // group.
            if (!v) continue;
            // A measured bar stays visible however far below the fastest it lies (one
            // timing run on a busy machine can put a mode under a pixel of the axis).
            // Whole pixels, so that the bar's edges are crisp at any height.
            const double h = std::max(std::round(*v / axisTop * PLOT_HEIGHT), *v > 0.0 ? 3.0 : 0.0);
            // With axisTop 40, a value of 18.5 gives 18.5 / 40 x 240 = 111 pixels and a top edge
            // at 260 - 111 = 149; a value of 0.1 gives 0.6, rounds to 1 and is raised to 3.
            const int x = groupLeft + k * (BAR + GAP);
            html << "<rect class=\"bar\" x=\"" << x << "\" y=\"" << number(TOP + PLOT_HEIGHT - h, 1) << "\" width=\""
                 << BAR << "\" height=\"" << number(h, 1) << "\" fill=\"" << barColour(modes[k].fileStem)
                 << "\"><title>" << htmlEscape(modes[k].label) << ", " << htmlEscape(groups[g]) << ": "
                 << number(*v, 2) << " Mrays/s</title></rect>\n";
        }
        html << "<text x=\"" << groupLeft + groupWidth / 2 << "\" y=\"" << TOP + PLOT_HEIGHT + 20
             << "\" text-anchor=\"middle\">" << htmlEscape(groups[g]) << "</text>\n";
    }
    html << "<line x1=\"" << LEFT << "\" x2=\"" << LEFT + plotWidth << "\" y1=\"" << TOP + PLOT_HEIGHT << "\" y2=\""
         << TOP + PLOT_HEIGHT << "\" stroke=\"#000000\"/>\n";
    // The 24 pixels per entry are the same 24 that `height` reserves; change both together or the
    // legend no longer fits.
    for (int k = 0; k < modeCount; ++k) {
        const int y = legendTop + 24 * k;
        html << "<rect x=\"" << LEFT << "\" y=\"" << y << "\" width=\"14\" height=\"14\" fill=\""
             << barColour(modes[k].fileStem) << "\"/><text x=\"" << LEFT + 22 << "\" y=\"" << y + 12 << "\">"
             << htmlEscape(modes[k].label) << "</text>\n";
    }
    html << "</svg>\n";
}

// The style sheet, placed inline in the page's head; its class names must match those the
// functions here write. The 256px height of .ticks repeats BAR_HEIGHT, and translateY(-50%)
// centres each number on the offset colourBar gives it.
const char* STYLE = R"(body { font-family: sans-serif; margin: 16px; color: #111111; background: #ffffff; }
h1 { font-size: 22px; } h2 { font-size: 18px; margin-top: 28px; }
table.facts th { text-align: left; padding-right: 16px; vertical-align: top; }
table.figures { border-collapse: collapse; margin: 12px 0; }
table.figures caption { text-align: left; padding: 4px 0; }
table.figures th, table.figures td { border: 1px solid #bbbbbb; padding: 3px 8px; text-align: right; }
table.figures td:first-child, table.figures th:first-child { text-align: left; }
.spread { color: #666666; font-size: 90%; }
code { white-space: pre-wrap; word-break: break-all; }
.modes { display: flex; flex-wrap: wrap; gap: 24px; align-items: flex-start; }
figure.mode { margin: 0; }
figure.mode figcaption { font-weight: bold; margin-bottom: 4px; }
.pair { display: flex; gap: 8px; align-items: flex-start; }
.pair img, .bar img { image-rendering: pixelated; display: block; }
.nocounts { display: flex; align-items: center; justify-content: center; text-align: center; border: 1px dashed #999999; color: #555555; box-sizing: border-box; padding: 8px; }
.scale { display: flex; gap: 12px; align-items: flex-start; margin: 12px 0; }
.bar { position: relative; display: flex; }
.ticks { position: relative; width: 80px; height: 256px; margin-left: 4px; }
.ticks span { position: absolute; left: 0; transform: translateY(-50%); font-size: 12px; white-space: nowrap; }
.ticks span::before { content: "\2013 "; }
svg text { font-size: 12px; font-family: sans-serif; }
)";

}  // namespace

// The page is written last, so when an image cannot be written no new index.html is made. Images
// saved before the failure stay in the folder.
Result<> writeCompareReport(const std::string& dirText, const ReportInput& input) {
    const fs::path dir(dirText);
    std::error_code ec;
    // With an error_code, failures land in `ec` instead of being thrown as filesystem_error. A
    // folder that exists already is no error, so a report can be written again over an older one.
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir))
        return fail("cannot write report \"" + dirText + "\": " + (ec ? ec.message() : "not a folder"));

    const CompareTables& t = input.tables;
    const uint32_t width = t.width, height = t.height;
    const uint32_t longer = std::max(width, height);
    // Whole-number division finds the factor: 100 x 60 gives 256 / 100 = 2 and is shown as 200 x
    // 120. A longer side above 256 divides to 0 and is raised to 1; a size of zero never reaches
    // the division.
    const uint32_t factor = longer == 0 ? 1 : std::max(1u, SHOWN_SIDE / longer);
    const uint32_t shownWidth = width * factor, shownHeight = height * factor;

    // The images: each mode's render and heatmap, and the bar.
    for (const ReportMode& m : input.modes) {
        // Multiplied as size_t, so that the product does not wrap at 32 bits. A buffer of another
        // size does not match the width and height passed on below, so such a mode writes neither
        // image.
        if (m.image.size() != size_t{width} * height * 3) continue;
        if (Result<> r = writeImage(dir / (m.fileStem + ".png"), m.image.data(), width, height); !r) return r;
        // costHeatmapScaled takes a RenderCost, so one is filled with just the size and the
        // counts. The same heatmapTop goes in for every mode, which makes equal counts equal
        // colours across the images.
        if (m.pixelCost) {
            RenderCost cost;
            cost.width = width;
            cost.height = height;
            cost.pixelCost = *m.pixelCost;
            const std::vector<float> heat = costHeatmapScaled(cost, input.heatmapTop);
            if (Result<> r = writeImage(dir / (m.fileStem + "-heatmap.png"), heat.data(), width, height); !r) return r;
        }
    }
    {
        std::vector<float> bar(size_t{BAR_WIDTH} * BAR_HEIGHT * 3);
        for (uint32_t row = 0; row < BAR_HEIGHT; ++row) {  // row 0 at the bottom: the scale's 0
            // Dividing by BAR_HEIGHT - 1 makes the last row exactly 1: row 51 is 51 / 255 = 0.2
            // and row 255 is 1. colourBar uses the same 255 for its ticks, so numbers and colours
            // line up.
            const Colour c = turboColour(static_cast<float>(row) / static_cast<float>(BAR_HEIGHT - 1));
            for (uint32_t x = 0; x < BAR_WIDTH; ++x) {
                float* p = &bar[(size_t{row} * BAR_WIDTH + x) * 3];
                p[0] = c.r;
                p[1] = c.g;
                p[2] = c.b;
            }
        }
        if (Result<> r = writeImage(dir / "colour-bar.png", bar.data(), BAR_WIDTH, BAR_HEIGHT); !r) return r;
    }

    std::ostringstream html;
    html << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>meshtrace comparison: "
         << htmlEscape(fs::path(input.meshPath).filename().string()) << "</title>\n<style>\n"
         << STYLE << "</style>\n</head>\n<body>\n<h1>meshtrace comparison</h1>\n";
    html << "<section id=\"scene\"><h2>Scene</h2>\n<table class=\"facts\">\n<tr><th>Mesh</th><td>"
         << htmlEscape(input.meshPath) << "</td></tr>\n<tr><th>Faces</th><td>" << input.meshFaces
         << " of the mesh, " << t.faces << " with the floor</td></tr>\n<tr><th>Image</th><td>" << width << " &times; "
         << height << " pixels, " << t.threads << (t.threads == 1 ? " thread" : " threads")
         << "</td></tr>\n<tr><th>Command</th><td><code>" << htmlEscape(input.commandLine) << "</code></td></tr>\n";
    for (const std::string& note : input.notes) html << "<tr><th>Note</th><td>" << htmlEscape(note) << "</td></tr>\n";
    html << "</table></section>\n";

    html << "<section id=\"tables\"><h2>Times and costs</h2>\n";
    renderTable(html, t);
    raySetTable(html, t);
    structureTable(html, t);
    html << "</section>\n";

    html << "<section id=\"images\"><h2>Images and cost heatmaps</h2>\n";
    std::vector<std::pair<std::string, double>> clipped;
    for (const ReportMode& m : input.modes) {
        // These shares have to be ready before colourBar, which prints them. A mode without counts
        // has none, and an empty list of pixels would make the share below divide by zero.
        if (!m.pixelCost || m.pixelCost->empty()) continue;
        const auto above = std::count_if(m.pixelCost->begin(), m.pixelCost->end(),
                                         [&](uint64_t c) { return c > input.heatmapTop; });
        if (above > 0) clipped.emplace_back(m.label, static_cast<double>(above) / static_cast<double>(m.pixelCost->size()));
    }
    colourBar(html, input.heatmapTop, clipped);
    html << "<div class=\"modes\">\n";
    for (const ReportMode& m : input.modes) {
        const std::string stem = htmlEscape(m.fileStem), label = htmlEscape(m.label);
        html << "<figure class=\"mode\" id=\"mode-" << stem << "\"><figcaption>" << label
             << "</figcaption><div class=\"pair\"><img class=\"render\" src=\"" << stem << ".png\" width=\"" << shownWidth
             << "\" height=\"" << shownHeight << "\" alt=\"" << label << " image\">";
        if (m.pixelCost) {
            html << "<img class=\"heatmap\" src=\"" << stem << "-heatmap.png\" width=\"" << shownWidth << "\" height=\""
                 << shownHeight << "\" alt=\"" << label << " cost heatmap\">";
        } else {
            html << "<div class=\"nocounts\" style=\"width:" << shownWidth << "px;height:" << shownHeight
                 << "px\">" << label << " gives no counts of inner nodes or triangle tests: no heatmap</div>";
        }
        html << "</div></figure>\n";
    }
    html << "</div></section>\n";

    html << "<section id=\"throughput\"><h2>Mrays/s per mode and ray set</h2>\n";
    chart(html, t, input.modes);
    html << "</section>\n</body>\n</html>\n";

    const fs::path index = dir / "index.html";
    std::ofstream file(index, std::ios::binary);
    file << html.str();
    // Closing flushes what is still buffered, so a full disk shows in the stream's state here. A
    // file that could not be opened has failed the stream already, and the same test catches it.
    file.close();
    if (!file) return fail("cannot write report \"" + index.string() + "\": " + std::strerror(errno));
    return {};
}

}  // namespace meshtrace
