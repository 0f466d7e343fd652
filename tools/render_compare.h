// The pieces of meshtrace-render --compare that need no render: the rule that skips
// brute force on large scenes, the render's timing lines read back, the share of pixels
// two images differ in, the median and spread of repeated runs, and the tables (text and
// CSV): one row per mode for the render, one per mode and ray set for the ray sets, and
// one per structure for the tree's quality.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "accel/tree_stats.h"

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

// Share of `rays` closest hits that differ between two casts: another face, or another
// distance (compared bit for bit, so that two misses, +inf and face -1, agree).
double differingHitShare(const float* tA, const int32_t* faceA, const float* tB, const int32_t* faceB, size_t rays);
// Share of `rays` first-blocker answers (0 or 1) that differ.
double differingBlockerShare(const uint8_t* a, const uint8_t* b, size_t rays);

// A timed figure over repeated runs: the median (of an even count, the mean of the two
// middle values) and the spread, half the range (largest less smallest, over 2), so
// that every run lies within median +- 2 x spread. No runs give 0 and 0.
struct Timing {
    double median = 0.0;
    double spread = 0.0;
};
Timing timingOf(std::vector<double> runs);

// One mode's render row. Unknown values (no build, no nodes, Embree's counts, no
// reference image) are empty and print as "-" (an empty CSV field).
struct CompareRow {
    std::string mode;
    std::optional<Timing> buildMs;
    Timing renderMs;        // the pixel loop alone: the render time less the build
    Timing mraysPerSecond;  // every ray over the pixel loop, run by run
    uint64_t rays = 0;      // every ray cast (primary, shadow, secondary), from the counted render
    std::optional<double> innerNodesPerRay, leavesPerRay, triangleTestsPerRay;
    double bytesPerFace = 0;
    std::optional<double> differingPercent;  // against brute force's image
    bool reference = false;                  // the brute-force row itself
};

// One mode's row for one set of rays cast as a batch.
struct RaySetRow {
    std::string mode;
    std::string raySet;  // primary, shadow, ao, diffuse
    uint64_t rays = 0;
    Timing castMs;
    Timing mraysPerSecond;
    std::optional<double> innerNodesPerRay, leavesPerRay, triangleTestsPerRay;
    // Rays whose result differs from the reference mode's: another face or distance (a
    // closest hit), or another answer (a first blocker).
    std::optional<double> differingPercent;
    bool reference = false;  // the reference mode's row itself
};

// One mode's structure: the tree of the BIH and the BVH, the bytes of every mode
// (brute force none, Embree what its device allocated), and the SAH cost (brute force
// one triangle test per face; Embree gives out no tree: none).
struct StructureRow {
    std::string mode;
    std::optional<TreeStats> tree;
    double bytesPerFace = 0.0;
    std::optional<double> sahCost;
};

// The text of the progress line: the mode and its place among the modes, the step (the
// render's counted run or timed run k of n with its rows done, or a ray set's counted
// or timed cast), and the time the mode's render, or the set's casts, still need at the
// pace so far (none before a row is done, or before a cast was timed).
struct CompareProgressState {
    std::string mode;
    size_t modeIndex = 0, modeCount = 0;
    std::string raySet;  // empty: the render
    size_t setIndex = 0, setCount = 0;
    int run = 0, runs = 0;  // run 0: the counted run (or cast)
    uint32_t rowsDone = 0, rows = 0;        // of a render
    double runSeconds = 0.0;                // of the run under way
    std::optional<double> timedRunSeconds;  // of the last timed run (or cast) done, if any
};
std::string compareProgressText(const CompareProgressState& state);

// Everything --compare prints.
struct CompareTables {
    uint64_t faces = 0;
    uint32_t width = 0, height = 0;
    int threads = 1;
    int runs = 1;
    std::vector<CompareRow> renders;
    std::string raySetReference;  // the mode the ray sets' differing rays are counted against
    std::vector<RaySetRow> raySets;
    std::vector<StructureRow> structures;
};

// The "Compare:" line, the render table, the ray-set table (when there are rows), and
// the structure table, each with the lines that say what its columns mean.
void printCompareTables(const CompareTables& tables, std::ostream& out);

// Every row as CSV: the render rows, then the ray-set rows, each with its mode's
// structure figures. The first eight columns are the render table's of earlier
// versions, so that scripts that read them by position go on working.
void writeCompareCsv(const CompareTables& tables, std::ostream& out);

}  // namespace meshtrace
