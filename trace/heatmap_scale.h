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

}  // namespace meshtrace
