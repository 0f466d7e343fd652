#include "tools/render_compare.h"

#include <cmath>
#include <cstdio>
#include <ostream>
#include <regex>

namespace meshtrace {

RenderTimes parseRenderTimes(const std::string& timings) {
    static const std::regex build("Time taken to build [^\n]* : ([0-9.e+-]+) miliseconds\n");
    static const std::regex render("Time taken to render : ([0-9.e+-]+) miliseconds\n");
    RenderTimes times;
    std::smatch m;
    if (std::regex_search(timings, m, render)) times.renderMs = std::stod(m[1]);
    if (std::regex_search(timings, m, build)) times.buildMs = std::stod(m[1]);
    return times;
}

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

namespace {

std::string fixed(const std::optional<double>& v, int digits) {
    if (!v) return "-";
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", digits, *v);
    return text;
}

std::string csvField(const std::optional<double>& v, int digits) { return v ? fixed(v, digits) : ""; }

}  // namespace

void printCompareTable(const std::vector<CompareRow>& rows, std::ostream& out) {
    char line[256];
    std::snprintf(line, sizeof line, "%-12s %10s %10s %9s %12s %15s %11s %17s\n", "mode", "build ms", "render ms",
                  "Mrays/s", "inner nodes", "triangle tests", "bytes per", "pixels differing");
    out << line;
    std::snprintf(line, sizeof line, "%-12s %10s %10s %9s %12s %15s %11s %17s\n", "", "", "", "", "per ray", "per ray",
                  "face", "from brute force");
    out << line;
    for (const CompareRow& r : rows) {
        const std::string differing = r.reference ? "reference" : r.differingPercent ? fixed(r.differingPercent, 3) + " %" : "-";
        std::snprintf(line, sizeof line, "%-12s %10s %10s %9s %12s %15s %11s %17s\n", r.mode.c_str(),
                      fixed(r.buildMs, 2).c_str(), fixed(r.renderMs, 2).c_str(), fixed(r.mraysPerSecond(), 2).c_str(),
                      fixed(r.innerNodesPerRay, 2).c_str(), fixed(r.triangleTestsPerRay, 2).c_str(),
                      fixed(r.bytesPerFace, 1).c_str(), differing.c_str());
        out << line;
    }
    out << "render ms: the pixel loop alone (the printed render time less the build); Mrays/s: every ray cast "
           "(primary, shadow, secondary) over it\n";
}

void writeCompareCsv(const std::vector<CompareRow>& rows, std::ostream& out) {
    out << "mode,build_ms,render_ms,mrays_per_s,inner_nodes_per_ray,triangle_tests_per_ray,bytes_per_face,"
           "differing_pixels_percent\n";
    for (const CompareRow& r : rows) {
        out << r.mode << ',' << csvField(r.buildMs, 3) << ',' << fixed(r.renderMs, 3) << ','
            << fixed(r.mraysPerSecond(), 3) << ',' << csvField(r.innerNodesPerRay, 3) << ','
            << csvField(r.triangleTestsPerRay, 3) << ',' << fixed(r.bytesPerFace, 2) << ','
            << (r.reference ? "0.000" : csvField(r.differingPercent, 3)) << '\n';
    }
}

}  // namespace meshtrace
