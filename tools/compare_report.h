// The report of meshtrace-render --compare --report DIR: DIR/index.html with its images
// beside it, readable offline (nothing is fetched when it is opened: no script, no font,
// no link outside the folder). It holds the scene, the tables, each mode's image beside
// its cost heatmap, every heatmap on one shared scale with a colour bar that names the
// scale, and a bar chart of Mrays/s per mode and ray set (SVG, written into the page).
// Every text that comes from outside (paths, the command line) is escaped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scene/result.h"
#include "tools/render_compare.h"

namespace meshtrace {

struct ReportMode {
    std::string label;     // as in the tables: "brute force", "BIH", ...
    std::string fileStem;  // of its images: "brute", "bih", ...
    std::vector<float> image;             // width x height x 3 floats, row 0 at the bottom
    std::optional<std::vector<uint64_t>> pixelCost;  // the heatmap's measure per pixel; none: no counts (Embree)
};

struct ReportInput {
    std::string meshPath, commandLine;
    uint64_t meshFaces = 0;  // the mesh's own; CompareTables::faces adds the floor's
    CompareTables tables;
    std::vector<ReportMode> modes;
    uint64_t heatmapTop = 0;        // the shared top of scale
    std::vector<std::string> notes;  // lines the compare printed besides its tables
};

// Text for HTML, as element content or a quoted attribute: & < > " ' escaped.
std::string htmlEscape(const std::string& text);

// Writes DIR/index.html, DIR/MODE.png and DIR/MODE-heatmap.png (for each mode with
// counts) and DIR/colour-bar.png, creating DIR when it is missing. The failure names the
// file that could not be written and why.
Result<> writeCompareReport(const std::string& dir, const ReportInput& input);

}  // namespace meshtrace
