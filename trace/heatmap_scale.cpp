#include "trace/heatmap_scale.h"

#include <algorithm>

namespace meshtrace {

std::vector<uint64_t> heatmapTicks(uint64_t top, unsigned maxTicks) {
    if (top == 0) return {0};
    maxTicks = std::max(maxTicks, 2u);
    // The smallest round step that leaves room for the top: 0, k steps and the top are at
    // most maxTicks values, so k <= maxTicks - 2, unless the top alone is left (k = 0).
    uint64_t step = 1;
    for (uint64_t power = 1;; power *= 10) {
        bool found = false;
        for (const uint64_t m : {1, 2, 5}) {
            step = m * power;
            if ((top - 1) / step + 1 <= maxTicks - 1) {  // ceil(top / step) intervals
                found = true;
                break;
            }
        }
        if (found || power > top) break;
    }
    std::vector<uint64_t> ticks{0};
    for (uint64_t v = step; 2 * v + step < 2 * top && ticks.size() + 1 < maxTicks; v += step) ticks.push_back(v);
    ticks.push_back(top);
    return ticks;
}

}  // namespace meshtrace
