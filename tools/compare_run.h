// meshtrace-render --compare over a headless scene: every chosen mode rendered through
// the render job, once counted (the warm-up, and the counts, the image and the heatmap)
// and then timed over N runs, each tree built once more for its quality figures; the
// ray sets cast through each mode's structure as batches, once counted and N times
// timed; the tables on standard output, the CSV and the report.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "tools/headless_render.h"
#include "tools/render_compare.h"
#include "trace/ray_sets.h"
#include "trace/renderers.h"

namespace meshtrace {

struct CompareOptions {
    // The modes in the order given; empty: every ray-traced mode of this build (brute
    // force, BIH, BVH, Embree), brute force skipped above COMPARE_BRUTE_FORCE_FACE_LIMIT
    // faces unless forceBrute. Modes named here are rendered whatever the face count.
    std::vector<RenderMode> modes;
    bool forceBrute = false;
    // The ray sets cast as batches through each mode's structure (trace/ray_sets.h),
    // in their order; their differing rays are counted against the first mode's.
    std::vector<RaySetKind> raySets;
    int runs = 3;  // timed runs (or casts) after the counted one, whose median is shown
    std::string csvPath;
    // The report's folder (created when missing), empty for none.
    std::string reportDir;
    std::optional<uint64_t> heatmapTop;  // the report heatmaps' shared top; none: the costliest pixel of all
    // What the report says of the scene.
    std::string meshPath, commandLine;
    uint64_t meshFaces = 0;
    bool progress = false;      // the progress line on a terminal's standard error
    std::string messagePrefix;  // starts every line written to `err`
};

// The modes of --compare in the order of the table when none are named: brute force,
// BIH, BVH and, in a build with Embree, Embree.
std::vector<RenderMode> defaultCompareModes();


// Renders the modes over `scene` (a warm-up render first) and prints the tables; the
// scene's models are moved back by nothing (each render exports them anew). Returns the
// tool's exit status: 0, 1 when a render or a file fails (one line on `err`).
int runCompare(HeadlessScene& scene, const RenderRequest& base, const CompareOptions& options, std::ostream& out,
               std::ostream& err);

}  // namespace meshtrace
