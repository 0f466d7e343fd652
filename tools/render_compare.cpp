/*
 * Reads times and face counts back from a render's console text, measures how far two images or
 * two casts disagree, reduces repeated runs to a median and a spread, and lays the results out as
 * progress text, tables or CSV. The printers work from filled-in CompareTables and measure nothing
 * themselves. Small formatters turn an empty optional into "-" for the tables and into an empty
 * field for the CSV. The CSV also joins each render or ray-set row to its structure figures by
 * mode name.
 */
#include "tools/render_compare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <regex>

namespace meshtrace {

// The two lines are searched for independently, so their order does not matter and a missing one
// leaves just its own field empty. The first match of each counts.
RenderTimes parseRenderTimes(const std::string& timings) {
    // [^\n]* keeps the match within one line, so a build label cannot run on into the number of a
    // later line.
    static const std::regex build("Time taken to build [^\n]* : ([0-9.e+-]+) miliseconds\n");
    static const std::regex render("Time taken to render : ([0-9.e+-]+) miliseconds\n");
    RenderTimes times;
    std::smatch m;
    if (std::regex_search(timings, m, render)) times.renderMs = std::stod(m[1]);
    if (std::regex_search(timings, m, build)) times.buildMs = std::stod(m[1]);
    return times;
}

// The face count and the render time are required, and either one missing gives nullopt. The build
// time may be absent.
std::optional<RenderLines> parseRenderLines(const std::string& out) {
    static const std::regex faces("# of Faces    : ([0-9]+)\n");
    RenderLines lines;
    std::smatch m;
    if (!std::regex_search(out, m, faces)) return std::nullopt;
    lines.faces = std::stoull(m[1]);
    const RenderTimes times = parseRenderTimes(out);
    if (!times.renderMs) return std::nullopt;
    lines.renderMs = *times.renderMs;
    lines.buildMs = times.buildMs;
    return lines;
}

// A pixel counts once however many of its channels are off. Both arrays must hold 3 * pixels
// floats. A NaN in either makes the <= false, so that pixel counts as differing.
double differingShare(const float* a, const float* b, size_t pixels) {
    if (pixels == 0) return 0.0;
    size_t differing = 0;
    for (size_t p = 0; p < pixels; ++p) {
        bool same = true;
        for (size_t c = 0; c < 3; ++c) same = same && std::fabs(a[3 * p + c] - b[3 * p + c]) <= 1.0f / 255.0f;
        differing += same ? 0 : 1;
    }
    return static_cast<double>(differing) / static_cast<double>(pixels);
}

// A ray counts once even when both its face and its distance differ. Comparing bytes also means
// that 0.0 and -0.0 differ, while the same NaN on both sides agrees.
double differingHitShare(const float* tA, const int32_t* faceA, const float* tB, const int32_t* faceB, size_t rays) {
    if (rays == 0) return 0.0;
    size_t differing = 0;
    for (size_t i = 0; i < rays; ++i)
        differing += faceA[i] != faceB[i] || std::memcmp(&tA[i], &tB[i], sizeof(float)) != 0 ? 1 : 0;
    return static_cast<double>(differing) / static_cast<double>(rays);
}

double differingBlockerShare(const uint8_t* a, const uint8_t* b, size_t rays) {
    if (rays == 0) return 0.0;
    size_t differing = 0;
    for (size_t i = 0; i < rays; ++i) differing += a[i] != b[i] ? 1 : 0;
    return static_cast<double>(differing) / static_cast<double>(rays);
}

namespace {

// Switches to minutes from 120 s on: 90 gives "90 s", 200 gives "3 min".
std::string seconds(double s) {
    char text[32];
    if (s >= 120.0) {
        std::snprintf(text, sizeof text, "%.0f min", s / 60.0);
    } else {
        std::snprintf(text, sizeof text, "%.0f s", s);
    }
    return text;
}

}  // namespace

std::string compareProgressText(const CompareProgressState& s) {
    std::string text = "compare: " + s.mode + " (mode " + std::to_string(s.modeIndex + 1) + " of " +
                       std::to_string(s.modeCount) + "), ";
    if (!s.raySet.empty()) {
        text += s.raySet + " rays (set " + std::to_string(s.setIndex + 1) + " of " + std::to_string(s.setCount) + "), ";
        text += s.run == 0 ? std::string("counted cast")
                           : "timed cast " + std::to_string(s.run) + " of " + std::to_string(s.runs);
        if (s.timedRunSeconds) {
            // The rest of this cast plus the casts still to come, each at the last timed cast's
            // length. In cast 2 of 5, 4 s in, after one of 10 s: 6 + 3 * 10 = 36 s. The max keeps
            // a cast that overruns the last one from taking time off the others.
            const double left = std::max(0.0, *s.timedRunSeconds - s.runSeconds) +
                                static_cast<double>(s.runs - s.run) * *s.timedRunSeconds;
            text += ", about " + seconds(left) + " left for these rays";
        }
        return text;
    }
    text += s.run == 0 ? std::string("counted run")
                       : "timed run " + std::to_string(s.run) + " of " + std::to_string(s.runs);
    text += ": " + std::to_string(s.rowsDone) + " of " + std::to_string(s.rows) + " rows";
    // Without a finished row there is no pace to extend, and the division below would be by zero.
    if (s.rowsDone > 0 && s.rows > 0) {
        const double runTotal = s.runSeconds * static_cast<double>(s.rows) / static_cast<double>(s.rowsDone);
        const double perRun = s.timedRunSeconds.value_or(runTotal);
        // Run 2 of 3 with 100 of 400 rows done after 5 s: runTotal is 20, so 15 s remain in this
        // run, and one more run at the last timed run's 18 s makes 33 s. Before a run has been
        // timed, runTotal stands in for the runs to come.
        const double left = (runTotal - s.runSeconds) + static_cast<double>(s.runs - s.run) * perRun;
        text += ", about " + seconds(std::max(0.0, left)) + " left for " + s.mode;
    }
    return text;
}

// Takes its own copy because it sorts. Runs of 4, 1, 3 and 2 sort to 1, 2, 3, 4: median (2 + 3) /
// 2 = 2.5, spread (4 - 1) / 2 = 1.5. The empty case must leave first, since front() and back()
// need an element.
Timing timingOf(std::vector<double> runs) {
    if (runs.empty()) return {};
    std::sort(runs.begin(), runs.end());
    const size_t n = runs.size();
    Timing t;
    t.median = n % 2 == 1 ? runs[n / 2] : (runs[n / 2 - 1] + runs[n / 2]) / 2.0;
    t.spread = (runs.back() - runs.front()) / 2.0;
    return t;
}

namespace {

// A plain double converts to the optional parameter, so required and optional figures share this
// formatter.
std::string fixed(const std::optional<double>& v, int digits) {
    if (!v) return "-";
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", digits, *v);
    return text;
}

// An unknown value still takes up its place between the commas, but as nothing rather than "-", so
// numeric columns hold no text.
std::string csvField(const std::optional<double>& v, int digits) { return v ? fixed(v, digits) : ""; }

// "12.34 ±0.05": a median and its spread.
std::string timed(const std::optional<Timing>& t) {
    if (!t) return "-";
    return fixed(t->median, 2) + " \u00b1" + fixed(t->spread, 2);
}

// Together with spreadOf, splits an optional Timing for csvField, so an unknown build time leaves
// both of its columns empty.
std::optional<double> medianOf(const std::optional<Timing>& t) {
    return t ? std::optional<double>(t->median) : std::nullopt;
}
std::optional<double> spreadOf(const std::optional<Timing>& t) {
    return t ? std::optional<double>(t->spread) : std::nullopt;
}

// The reference flag wins over a percentage, so that row shows the word even if percent is set.
std::string differing(bool reference, const std::optional<double>& percent) {
    return reference ? "reference" : percent ? fixed(percent, 3) + " %" : "-";
}

// snprintf counts bytes; "±" is two bytes in UTF-8 and one column on a terminal, so a
// field holding it gets one byte more width.
int width(int columns, const std::string& text) {
    // The comparison adds 0 or 1: timed() writes at most one such sign, and a bare "-" keeps the
    // plain width.
    return columns + static_cast<int>(text.find("\u00b1") != std::string::npos);
}

// The first row with this mode wins, and nullptr means there is none. The pointer leads into
// tables.structures, so it lasts only while that vector is unchanged.
const StructureRow* structureOf(const CompareTables& tables, const std::string& mode) {
    for (const StructureRow& s : tables.structures)
        if (s.mode == mode) return &s;
    return nullptr;
}

}  // namespace

// Each table's two heading lines repeat the column widths of its data rows, so a width changed in
// one format must change in all three. snprintf cuts a line at the buffer's 511 characters.
void printCompareTables(const CompareTables& t, std::ostream& out) {
    char line[512];
    out << "Compare: " << t.faces << " faces, " << t.width << " x " << t.height << " pixels, " << t.threads
        << (t.threads == 1 ? " thread" : " threads") << '\n';
    std::snprintf(line, sizeof line, "%-12s %16s %16s %14s %12s %9s %15s %17s\n", "mode", "build ms", "render ms",
                  "Mrays/s", "inner nodes", "leaves", "triangle tests", "pixels differing");
    out << line;
    std::snprintf(line, sizeof line, "%-12s %16s %16s %14s %12s %9s %15s %17s\n", "", "", "", "", "per ray",
                  "per ray", "per ray", "from brute force");
    out << line;
    for (const CompareRow& r : t.renders) {
        // Named strings, because width() and the %s argument both need the same text. The
        // temporaries from fixed() and differing() live until the snprintf call has returned, so
        // their c_str() stays valid for it.
        const std::string build = timed(r.buildMs), render = timed(r.renderMs), mrays = timed(r.mraysPerSecond);
        std::snprintf(line, sizeof line, "%-12s %*s %*s %*s %12s %9s %15s %17s\n", r.mode.c_str(), width(16, build),
                      build.c_str(), width(16, render), render.c_str(), width(14, mrays), mrays.c_str(),
                      fixed(r.innerNodesPerRay, 2).c_str(), fixed(r.leavesPerRay, 2).c_str(),
                      fixed(r.triangleTestsPerRay, 2).c_str(), differing(r.reference, r.differingPercent).c_str());
        out << line;
    }
    out << "render ms: the pixel loop alone (the printed render time less the build); Mrays/s: every ray cast "
           "(primary, shadow, secondary) over it; each time the median of "
        << t.runs << (t.runs == 1 ? " run" : " runs") << " after a warm-up, \u00b1 half their range\n";

    if (!t.raySets.empty()) {
        out << "\nRay sets, each cast as one batch on " << t.threads << (t.threads == 1 ? " thread" : " threads")
            << "; differing: rays with another face or distance, or another blocker answer, than "
            << t.raySetReference << "'s\n";
        std::snprintf(line, sizeof line, "%-12s %-8s %9s %16s %14s %12s %9s %15s %10s\n", "mode", "rays", "count",
                      "cast ms", "Mrays/s", "inner nodes", "leaves", "triangle tests", "differing");
        out << line;
        std::snprintf(line, sizeof line, "%-12s %-8s %9s %16s %14s %12s %9s %15s %10s\n", "", "", "", "", "",
                      "per ray", "per ray", "per ray", "rays");
        out << line;
        for (const RaySetRow& r : t.raySets) {
            const std::string cast = timed(r.castMs), mrays = timed(r.mraysPerSecond);
            // The cast matches %llu whichever integer type uint64_t is on the platform.
            std::snprintf(line, sizeof line, "%-12s %-8s %9llu %*s %*s %12s %9s %15s %10s\n", r.mode.c_str(),
                          r.raySet.c_str(), static_cast<unsigned long long>(r.rays), width(16, cast), cast.c_str(),
                          width(14, mrays), mrays.c_str(), fixed(r.innerNodesPerRay, 2).c_str(),
                          fixed(r.leavesPerRay, 2).c_str(), fixed(r.triangleTestsPerRay, 2).c_str(),
                          differing(r.reference, r.differingPercent).c_str());
            out << line;
        }
    }

    if (!t.structures.empty()) {
        out << "\nStructures; SAH cost: the expected inner nodes visited + triangle tests of a ray crossing the "
               "scene box, without early exits (traversal "
            << fixed(SAH_TRAVERSAL_COST, 1) << ", intersection " << fixed(SAH_INTERSECTION_COST, 1)
            << ", the same for every structure)\n";
        std::snprintf(line, sizeof line, "%-12s %11s %9s %6s %15s %13s %11s %10s\n", "mode", "inner nodes", "leaves",
                      "depth", "faces per leaf", "largest leaf", "bytes per", "SAH cost");
        out << line;
        std::snprintf(line, sizeof line, "%-12s %11s %9s %6s %15s %13s %11s %10s\n", "", "", "", "", "(mean)",
                      "(faces)", "face", "");
        out << line;
        for (const StructureRow& r : t.structures) {
            std::string nodes = "-", leaves = "-", depth = "-", mean = "-", largest = "-";
            // A mode without a tree prints "-" in the five tree columns, yet its bytes and any SAH
            // cost still appear.
            if (r.tree) {
                nodes = std::to_string(r.tree->nodes);
                leaves = std::to_string(r.tree->leaves);
                depth = std::to_string(r.tree->depth);
                mean = fixed(r.tree->meanFacesPerLeaf, 2);
                largest = std::to_string(r.tree->maxFacesPerLeaf);
            }
            std::snprintf(line, sizeof line, "%-12s %11s %9s %6s %15s %13s %11s %10s\n", r.mode.c_str(), nodes.c_str(),
                          leaves.c_str(), depth.c_str(), mean.c_str(), largest.c_str(),
                          fixed(r.bytesPerFace, 1).c_str(), fixed(r.sahCost, 2).c_str());
            out << line;
        }
    }
}

// Render rows and ray-set rows share one heading of 24 columns, and a column that does not apply
// is left empty between its commas. A column added to the heading must be added to both loops.
// Names are written unquoted, so they must hold no comma.
void writeCompareCsv(const CompareTables& t, std::ostream& out) {
    out << "mode,build_ms,render_ms,mrays_per_s,inner_nodes_per_ray,triangle_tests_per_ray,bytes_per_face,"
           "differing_pixels_percent,rays,ray_count,leaves_per_ray,cast_ms,differing_rays_percent,runs,"
           "build_ms_spread,render_ms_spread,cast_ms_spread,mrays_per_s_spread,tree_inner_nodes,tree_leaves,"
           "tree_depth,mean_faces_per_leaf,max_faces_per_leaf,sah_cost\n";
    auto structure = [&](const std::string& mode) {
        const StructureRow* s = structureOf(t, mode);
        // Five commas leave the five tree columns empty, so the SAH cost still lands in the last
        // one: a cost of 7 without a tree gives ",,,,,7.000".
        if (s == nullptr || !s->tree) return std::string(",,,,,") + (s != nullptr ? csvField(s->sahCost, 3) : "");
        const TreeStats& tree = *s->tree;
        return std::to_string(tree.nodes) + ',' + std::to_string(tree.leaves) + ',' + std::to_string(tree.depth) + ',' +
               fixed(tree.meanFacesPerLeaf, 3) + ',' + std::to_string(tree.maxFacesPerLeaf) + ',' +
               csvField(s->sahCost, 3);
    };
    // The ninth column tells the kinds of row apart: "render" here, the ray set's name in the loop
    // below.
    for (const CompareRow& r : t.renders) {
        out << r.mode << ',' << csvField(medianOf(r.buildMs), 3) << ',' << fixed(r.renderMs.median, 3) << ','
            << fixed(r.mraysPerSecond.median, 3) << ',' << csvField(r.innerNodesPerRay, 3) << ','
            << csvField(r.triangleTestsPerRay, 3) << ',' << fixed(r.bytesPerFace, 2) << ','
            << (r.reference ? "0.000" : csvField(r.differingPercent, 3)) << ",render," << r.rays << ','
            << csvField(r.leavesPerRay, 3) << ",,," << t.runs << ',' << csvField(spreadOf(r.buildMs), 3) << ','
            << fixed(r.renderMs.spread, 3) << ",," << fixed(r.mraysPerSecond.spread, 3) << ',' << structure(r.mode)
            << '\n';
    }
    for (const RaySetRow& r : t.raySets) {
        // A ray-set row carries no bytes per face of its own, so that column comes from its mode's
        // structure row and stays empty when there is none.
        const StructureRow* s = structureOf(t, r.mode);
        out << r.mode << ",,," << fixed(r.mraysPerSecond.median, 3) << ',' << csvField(r.innerNodesPerRay, 3) << ','
            << csvField(r.triangleTestsPerRay, 3) << ',' << (s != nullptr ? fixed(s->bytesPerFace, 2) : "") << ",,"
            << r.raySet << ',' << r.rays << ',' << csvField(r.leavesPerRay, 3) << ',' << fixed(r.castMs.median, 3)
            << ',' << (r.reference ? "0.000" : csvField(r.differingPercent, 3)) << ',' << t.runs << ",,,"
            << fixed(r.castMs.spread, 3) << ',' << fixed(r.mraysPerSecond.spread, 3) << ',' << structure(r.mode)
            << '\n';
    }
}

}  // namespace meshtrace
