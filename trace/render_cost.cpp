/*
 * Turns the counters of a finished render into a false-colour image and a text table. The heatmap
 * path finds the largest pixel cost and passes it on as the top of the colour scale, while the
 * table path divides each kind's sums by its ray count.
 */
#include "trace/render_cost.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "trace/heatmap_legend.h"

namespace meshtrace {

Colour turboColour(float x) {
    // Mikhailov's polynomial fit of turbo, degree 5 per channel, coefficients of x^0 .. x^5.
    constexpr double R[6] = {0.13572138, 4.61539260, -42.66032258, 132.13108234, -152.94239396, 59.28637943};
    constexpr double G[6] = {0.09140261, 2.19418839, 4.84296658, -14.18503333, 4.27729857, 2.82956604};
    constexpr double B[6] = {0.10667330, 12.64194608, -60.58204836, 110.36276771, -89.90310912, 27.34824973};
    const double t = std::clamp(static_cast<double>(x), 0.0, 1.0);
    auto poly = [t](const double* c) {
        // Horner's scheme, from the highest coefficient down. The final clamp matters: at t = 1
        // the blue coefficients sum to about -0.026, which becomes 0.
        double v = c[5];
        for (int k = 4; k >= 0; --k) v = v * t + c[k];
        return static_cast<float>(std::clamp(v, 0.0, 1.0));
    };
    return Colour{poly(R), poly(G), poly(B)};
}

std::vector<float> costHeatmap(const RenderCost& cost, uint64_t& top) {
    top = 0;
    for (const uint64_t c : cost.pixelCost) top = std::max(top, c);
    return costHeatmapScaled(cost, top);
}

std::string noCountsLine() { return "W/ Embree: Embree gives no counts of inner nodes, leaves or triangle tests"; }

namespace {

// Gives "-" for a count the mode lacks and 0.00 when no ray was cast, which avoids 0 / 0. For
// example, 7 tests over 2 rays print as 3.50.
std::string perRay(uint64_t count, uint64_t rays, bool known) {
    if (!known) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", rays == 0 ? 0.0 : static_cast<double>(count) / rays);
    return text;
}

}  // namespace

void printRayStats(const RenderCost& cost, const std::string& modeName, std::ostream& out) {
    // Node columns need both flags, so brute force shows dashes for inner nodes and leaves but
    // still prints its triangle tests.
    const bool nodes = cost.structureCounted && cost.hasNodes;
    const bool tests = cost.structureCounted;
    char line[160];
    out << "Cost per ray (" << modeName << "):\n";
    std::snprintf(line, sizeof line, "%-10s %12s %12s %10s %15s\n", "rays", "count", "inner nodes", "leaves",
                  "triangle tests");
    out << line;
    const struct {
        const char* name;
        RayWork work;
    } rows[] = {{"primary", cost.primary}, {"shadow", cost.shadow}, {"secondary", cost.secondary}, {"all", cost.total()}};
    for (const auto& r : rows) {
        // The strings perRay returns are temporaries that live until this whole call ends, so
        // their c_str() pointers stay valid while it formats.
        std::snprintf(line, sizeof line, "%-10s %12llu %12s %10s %15s\n", r.name,
                      static_cast<unsigned long long>(r.work.rays), perRay(r.work.innerNodes, r.work.rays, nodes).c_str(),
                      perRay(r.work.leaves, r.work.rays, nodes).c_str(),
                      perRay(r.work.triangleTests, r.work.rays, tests).c_str());
        out << line;
    }
    if (!cost.structureCounted) out << noCountsLine() << '\n';
}

}  // namespace meshtrace
