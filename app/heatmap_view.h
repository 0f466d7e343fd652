// The cost heatmap the inset shows ("Cost heatmap"): kept beside the texture, so that
// "Save heatmap" can write it and the colour bar can be labelled.
#pragma once

#include <cstdint>
#include <vector>

#include "trace/render_cost.h"

namespace meshtrace {

struct ShownHeatmap {
    std::vector<float> colours;  // width x height x 3, row 0 at the bottom, as an image
    uint32_t width = 0, height = 0;
    uint64_t top = 0;            // the cost at the top of the scale
    bool empty() const { return colours.empty(); }
};

// Keeps the heatmap of a counted render's cost as the shell's (ShellState::heatmap).
void keepHeatmap(const RenderCost& cost);

// "Save heatmap": writes the kept heatmap as shots/YYYYMMDDhhmmss-heatmap.png (-2, -3,
// ... when the name is taken) and says where in the status area, or why not.
void onSaveHeatmap(int id);

}  // namespace meshtrace
