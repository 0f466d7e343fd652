// The pieces of meshtrace-render --compare: the rule that skips brute force on large
// scenes, the render's timing lines read back, the share of pixels two images differ
// in, and the table (text and CSV) with one row per mode.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace meshtrace {

// Brute force is skipped above this many faces (the world's and the mesh's) unless asked
// for: it tests every face for every ray.
inline constexpr uint64_t COMPARE_BRUTE_FORCE_FACE_LIMIT = 200000;

inline bool bruteForceSkipped(uint64_t faces, bool forced) {
    return faces > COMPARE_BRUTE_FORCE_FACE_LIMIT && !forced;
}

// The numbers of a render's console lines: "# of Faces    : N", the build line
// ("Time taken to build ... : N miliseconds", none for brute force) and
// "Time taken to render : N miliseconds" (which includes the build).
struct RenderLines {
    uint64_t faces = 0;
    std::optional<double> buildMs;
    double renderMs = 0;
};
std::optional<RenderLines> parseRenderLines(const std::string& out);

// The times of a renderer's timing lines alone (the build line, the render line), each
// empty when its line is not there.
struct RenderTimes {
    std::optional<double> buildMs, renderMs;
};
RenderTimes parseRenderTimes(const std::string& timings);

// Share of the pixels of two images of `pixels` RGB pixels with a channel more than
// 1/255 apart.
double differingShare(const float* a, const float* b, size_t pixels);

// One mode's row. Unknown values (no build, no nodes, Embree's counts, no reference
// image) are empty and print as "-" (an empty CSV field).
struct CompareRow {
    std::string mode;
    std::optional<double> buildMs;
    double renderMs = 0;  // the pixel loop alone: the render time less the build
    uint64_t rays = 0;    // every ray cast (primary, shadow, secondary), from the counted render
    std::optional<double> innerNodesPerRay, triangleTestsPerRay;
    double bytesPerFace = 0;
    std::optional<double> differingPercent;  // against brute force's image
    bool reference = false;                  // the brute-force row itself

    double mraysPerSecond() const { return renderMs > 0 ? static_cast<double>(rays) / renderMs / 1000.0 : 0.0; }
};

void printCompareTable(const std::vector<CompareRow>& rows, std::ostream& out);
void writeCompareCsv(const std::vector<CompareRow>& rows, std::ostream& out);

}  // namespace meshtrace
