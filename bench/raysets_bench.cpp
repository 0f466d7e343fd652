// meshtrace-bench-raysets: the ray sets (trace/ray_sets.h: primary, shadow, ao, diffuse)
// cast through the BIH, the BVH and Embree 3 (rtcIntersect1 / rtcOccluded1, and its
// robust mode as a second reference), all through the same batch caster
// (trace/cast_batch.h) on the same rays, and the builds of each against Embree's commit.
//
// For each mesh given on the command line:
//   1. the scene of a render (bench/compare_scene.h: the mesh and the floor in eye space,
//      in the start-up view or framed as "Fit view" frames it) and its ray sets;
//   2. every structure built on one thread and on all, alternating, `runs` times; the
//      structure's bytes per face;
//   3. checks, before any figure: every structure gives the same results on one thread
//      and on all; the BIH and the BVH give the same distances bit for bit and the same
//      first blockers; each agrees with Embree on at least 99.9 % of the rays (hit or
//      miss and the distance within 1e-4 relative; blocked or not);
//   4. the cost per ray of the BIH and the BVH (inner nodes, leaves, triangle tests);
//   5. each set cast on one thread and on all, the structures alternating within each
//      run; a figure is the median of the runs, a ratio the median of the per-run ratios.
//
// Exit status: 0 figures printed; 1 a mesh cannot be read; 2 usage; 3 a check failed.

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "bench/compare_scene.h"
#include "trace/cast_batch.h"
#include "trace/embree_scene.h"
#include "trace/ray_sets.h"
#include "trace/render_context.h"

namespace meshtrace {

namespace {

constexpr double REQUIRED_AGREEMENT = 0.999;
constexpr double RELATIVE_T_TOLERANCE = 1e-4;

struct Options {
    std::vector<std::string> meshes;
    int runs = 5;
    int buildRuns = -1;  // -1: runs
    uint32_t size = 512;
    int threads = 0;  // 0: every hardware thread
    double minSeconds = 0.2;
    bool framed = true;
    bool robust = true;
    uint64_t seed = 1;
    std::vector<RaySetKind> sets{ALL_RAY_SETS, ALL_RAY_SETS + 4};
    std::string tsvPath;
};

using bench::Clock;
using bench::median;
using bench::secondsSince;

// The ways of casting measured, in the order each run visits them. Embree is the
// reference every ratio divides by.
struct Way {
    const char* name;  // in the figures
    Structure structure;
    bool robust;
};
constexpr Way WAYS[] = {{"bih", Structure::bih, false},
                        {"bvh", Structure::bvh, false},
                        {"embree", Structure::embree, false},
                        {"embree robust", Structure::embree, true}};
constexpr int BIH = 0, BVH = 1, EMBREE = 2, ROBUST = 3, WAY_COUNT = 4;

std::string threadsSuffix(int threads) {
    return " (" + std::to_string(threads) + (threads == 1 ? " thread)" : " threads)");
}

struct Report {
    std::ofstream tsv;  // full precision
    std::string mesh;
    uint32_t faces = 0;
    void figure(const std::string& name, double value, const char* unit = "") {
        std::printf("  %-56s %14.4g %s\n", name.c_str(), value, unit);
        if (tsv) tsv << mesh << '\t' << faces << '\t' << name << '\t' << value << '\n';
    }
};

// The results of one set through one structure.
struct Results {
    std::vector<float> t, b1, b2;
    std::vector<int32_t> face;
    std::vector<uint8_t> blocked;
    std::vector<uint32_t> nodes, leaves, tests;

    explicit Results(size_t n = 0, bool closest = true) {
        if (closest) {
            t.resize(n), b1.resize(n), b2.resize(n), face.resize(n);
        } else {
            blocked.resize(n);
        }
    }
    bool operator==(const Results& o) const {
        auto same = [](const auto& a, const auto& b) {
            return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
        };
        return same(t, o.t) && same(b1, o.b1) && same(b2, o.b2) && same(face, o.face) && same(blocked, o.blocked);
    }
};

void cast(const CastScene& scene, const RaySet& set, Results& out, int threads, bool counted = false) {
    const RayBatch batch = set.batch();
    RayCounters counters;
    if (counted) {
        out.nodes.resize(set.size()), out.leaves.resize(set.size()), out.tests.resize(set.size());
        counters = RayCounters{out.nodes.data(), out.leaves.data(), out.tests.data()};
    }
    const uint32_t t = static_cast<uint32_t>(threads);
    if (set.closestHit()) {
        scene.intersect(batch, HitArrays{out.t.data(), out.face.data(), out.b1.data(), out.b2.data()}, t,
                        counted ? &counters : nullptr);
    } else {
        scene.occluded(batch, out.blocked.data(), t, counted ? &counters : nullptr);
    }
}

bool sameHit(float a, float b) {
    if (!(a < INFINITY) || !(b < INFINITY)) return !(a < INFINITY) && !(b < INFINITY);
    return std::fabs(a - b) <= RELATIVE_T_TOLERANCE * std::max(std::fabs(a), std::fabs(b));
}

// Share of the rays on which `a` agrees with the reference `b`.
double agreement(const RaySet& set, const Results& a, const Results& b) {
    size_t agree = 0;
    for (size_t i = 0; i < set.size(); ++i) {
        agree += set.closestHit() ? (sameHit(a.t[i], b.t[i]) ? 1 : 0) : (a.blocked[i] == b.blocked[i] ? 1 : 0);
    }
    return set.size() > 0 ? static_cast<double>(agree) / static_cast<double>(set.size()) : 1.0;
}

// The peak resident memory of this process so far (VmHWM), in MB.
double peakResidentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0.0;
}

Result<CastScene> buildWay(const Way& way, const bench::ExportedScene& scene, uint32_t threads) {
    CastOptions options;
    options.threads = threads;
    options.embreeRobust = way.robust;
    options.embreeExactRecord = false;  // rtcIntersect1 as it is, the reference
    return CastScene::build(way.structure, scene.vertices.data(), static_cast<uint32_t>(scene.vertices.size()),
                            scene.faces.data(), static_cast<uint32_t>(scene.faces.size()), options);
}

bool wayMeasured(int w, const Options& o) { return w != ROBUST || o.robust; }

int runMesh(const std::string& path, const Options& o, int allThreads, Report& report) {
    bench::ExportedScene scene;
    std::string error;
    if (!bench::loadExportedScene(path, scene, error, o.framed ? bench::SceneView::framed : bench::SceneView::start)) {
        std::cerr << "meshtrace-bench-raysets: " << error << '\n';
        return 1;
    }
    const uint32_t faceCount = static_cast<uint32_t>(scene.faces.size());
    report.mesh = path.substr(path.find_last_of('/') + 1);
    report.faces = scene.meshFaceCount;
    std::printf("%s: %u mesh faces + %u floor faces, %s, %u x %u primary rays, %d threads\n", report.mesh.c_str(),
                scene.meshFaceCount, FLOOR_FACE_COUNT, o.framed ? "framed" : "default view", o.size, o.size,
                allThreads);
    std::fflush(stdout);

    // The sets, from the scene as a render of this size sees it.
    std::vector<RaySet> sets;
    {
        RenderContext context;
        context.settings.faceCount = faceCount;
        context.settings.vertexCount = static_cast<uint32_t>(scene.vertices.size());
        context.settings.imageWidth = context.settings.imageHeight = o.size;
        context.vertices = scene.vertices.data();
        context.faces = scene.faces.data();
        Result<RaySetSource> source = RaySetSource::make(context, static_cast<uint32_t>(allThreads));
        if (!source) {
            std::cerr << "meshtrace-bench-raysets: " << source.error() << '\n';
            return 1;
        }
        for (RaySetKind k : o.sets) sets.push_back(source.value().make(k, o.seed, static_cast<uint32_t>(allThreads)));
    }

    // Builds, one structure alive at a time (Embree's thread count is a setting of its
    // process-wide task scheduler, so its devices must not overlap), alternating.
    const int buildRuns = o.buildRuns > 0 ? o.buildRuns : o.runs;
    for (int threads : {1, allThreads}) {
        std::vector<double> ms[WAY_COUNT], ratios[WAY_COUNT];
        for (int r = 0; r < buildRuns; ++r) {
            double round[WAY_COUNT] = {};
            for (int w = 0; w < WAY_COUNT; ++w) {
                if (!wayMeasured(w, o)) continue;
                Result<CastScene> built = buildWay(WAYS[w], scene, static_cast<uint32_t>(threads));
                if (!built) {
                    std::cerr << "meshtrace-bench-raysets: " << built.error() << '\n';
                    return 3;
                }
                round[w] = built.value().buildMilliseconds();
                ms[w].push_back(round[w]);
            }
            for (int w = 0; w < WAY_COUNT; ++w) {
                if (wayMeasured(w, o) && round[w] > 0.0) ratios[w].push_back(round[EMBREE] / round[w]);
            }
        }
        const std::string s = threadsSuffix(threads);
        for (int w = 0; w < WAY_COUNT; ++w) {
            if (!wayMeasured(w, o)) continue;
            report.figure(std::string(WAYS[w].name) + " build ms" + s, median(ms[w]), "ms");
            if (w != EMBREE) {
                report.figure(std::string(WAYS[w].name) + " build /Embree commit" + s, median(ratios[w]), "x");
            }
        }
    }

    // The structures cast through, built on all threads.
    std::vector<CastScene> ways;
    for (int w = 0; w < WAY_COUNT; ++w) {
        if (!wayMeasured(w, o)) continue;
        Result<CastScene> built = buildWay(WAYS[w], scene, static_cast<uint32_t>(allThreads));
        if (!built) {
            std::cerr << "meshtrace-bench-raysets: " << built.error() << '\n';
            return 3;
        }
        ways.push_back(std::move(built).value());
    }
    const int wayCount = static_cast<int>(ways.size());
    for (int w = 0; w < wayCount; ++w) {
        const double bytes = static_cast<double>(ways[w].structureBytes());
        report.figure(std::string(WAYS[w].name) + " bytes/face", bytes / faceCount, "B");
    }

    // Checks, before any figure of the casting.
    bool failed = false;
    std::vector<std::vector<Results>> results(sets.size());
    for (size_t k = 0; k < sets.size(); ++k) {
        const RaySet& set = sets[k];
        const char* name = raySetName(set.kind);
        const size_t n = set.size();
        for (int w = 0; w < wayCount; ++w) {
            Results one(n, set.closestHit()), many(n, set.closestHit());
            cast(ways[w], set, one, 1);
            cast(ways[w], set, many, allThreads);
            if (!(one == many)) {
                std::printf("  %s, %s: %d threads do not give the 1-thread results\n", name, WAYS[w].name, allThreads);
                failed = true;
            }
            results[k].push_back(std::move(one));
        }
        const Results& bih = results[k][BIH];
        const Results& bvh = results[k][BVH];
        size_t sameBits = 0, sameFace = 0;
        for (size_t i = 0; i < n; ++i) {
            if (set.closestHit()) {
                sameBits += std::memcmp(&bih.t[i], &bvh.t[i], sizeof(float)) == 0 ? 1 : 0;
                sameFace += bih.face[i] == bvh.face[i] ? 1 : 0;
            } else {
                sameBits += bih.blocked[i] == bvh.blocked[i] ? 1 : 0;
                sameFace += bih.blocked[i] == bvh.blocked[i] ? 1 : 0;
            }
        }
        const std::string prefix = std::string(name) + " ";
        report.figure(prefix + "rays", static_cast<double>(n));
        size_t reached = 0;
        for (size_t i = 0; i < n; ++i) reached += set.closestHit() ? (bih.face[i] >= 0 ? 1 : 0) : bih.blocked[i];
        report.figure(prefix + (set.closestHit() ? "share hitting a face %" : "share blocked %"),
                      n > 0 ? 100.0 * static_cast<double>(reached) / static_cast<double>(n) : 0.0, "%");
        report.figure(prefix + "bih and bvh equal %", n > 0 ? 100.0 * static_cast<double>(sameBits) / n : 100.0, "%");
        if (set.closestHit()) {
            report.figure(prefix + "bih and bvh same face %", n > 0 ? 100.0 * static_cast<double>(sameFace) / n : 100.0,
                          "%");
        }
        if (sameBits != n) {
            std::printf("  %s: the BIH and the BVH differ on %zu of %zu rays\n", name, n - sameBits, n);
            failed = true;
        }
        for (int w : {BIH, BVH, ROBUST}) {
            if (w >= wayCount) continue;
            const double share = agreement(set, results[k][w], results[k][EMBREE]);
            report.figure(prefix + WAYS[w].name + " agreement with Embree %", 100.0 * share, "%");
            if (w != ROBUST && share < REQUIRED_AGREEMENT) {
                std::printf("  %s, %s: agrees with Embree on %.4f %% of the rays only\n", name, WAYS[w].name,
                            100.0 * share);
                failed = true;
            }
        }
    }
    if (failed) {
        std::printf("  CHECK FAILED: no casting figures for this mesh\n");
        return 3;
    }

    // Cost per ray of the hierarchies (the counted queries).
    for (size_t k = 0; k < sets.size(); ++k) {
        const RaySet& set = sets[k];
        for (int w : {BIH, BVH}) {
            Results counted(set.size(), set.closestHit());
            cast(ways[w], set, counted, allThreads, true);
            double nodes = 0, leaves = 0, tests = 0;
            for (size_t i = 0; i < set.size(); ++i) {
                nodes += counted.nodes[i];
                leaves += counted.leaves[i];
                tests += counted.tests[i];
            }
            const double n = std::max<double>(1.0, static_cast<double>(set.size()));
            const std::string prefix = std::string(raySetName(set.kind)) + " " + WAYS[w].name + " ";
            report.figure(prefix + "inner nodes per ray", nodes / n);
            report.figure(prefix + "leaves per ray", leaves / n);
            report.figure(prefix + "triangle tests per ray", tests / n);
        }
    }

    // Casting, the structures alternating within each run. Each timed pass repeats the
    // whole set until it lasts minSeconds (calibrated once, on the warm-up pass).
    for (int threads : {1, allThreads}) {
        const std::string suffix = threadsSuffix(threads);
        for (size_t k = 0; k < sets.size(); ++k) {
            const RaySet& set = sets[k];
            if (set.size() == 0) continue;
            Results scratch(set.size(), set.closestHit());
            int repeats[WAY_COUNT] = {};
            for (int w = 0; w < wayCount; ++w) {
                const auto start = Clock::now();
                cast(ways[w], set, scratch, threads);
                const double once = std::max(secondsSince(start), 1e-6);
                repeats[w] = std::max(1, static_cast<int>(std::ceil(o.minSeconds / once)));
            }
            std::vector<double> seconds[WAY_COUNT], overEmbree[WAY_COUNT], overRobust[WAY_COUNT];
            for (int r = 0; r < o.runs; ++r) {
                double round[WAY_COUNT] = {};
                for (int w = 0; w < wayCount; ++w) {
                    const auto start = Clock::now();
                    for (int p = 0; p < repeats[w]; ++p) cast(ways[w], set, scratch, threads);
                    round[w] = secondsSince(start) / repeats[w];
                    seconds[w].push_back(round[w]);
                }
                for (int w = 0; w < wayCount; ++w) {
                    overEmbree[w].push_back(round[EMBREE] / round[w]);
                    if (wayCount > ROBUST) overRobust[w].push_back(round[ROBUST] / round[w]);
                }
            }
            const std::string prefix = std::string(raySetName(set.kind)) + " ";
            const double n = static_cast<double>(set.size());
            for (int w = 0; w < wayCount; ++w) {
                report.figure(prefix + WAYS[w].name + " Mrays/s" + suffix, n / median(seconds[w]) / 1e6, "Mrays/s");
                if (w != EMBREE) report.figure(prefix + WAYS[w].name + " /Embree" + suffix, median(overEmbree[w]), "x");
                if (w < EMBREE && wayCount > ROBUST) {
                    report.figure(prefix + WAYS[w].name + " /Embree robust" + suffix, median(overRobust[w]), "x");
                }
            }
            std::fflush(stdout);
        }
    }
    report.figure("peak resident MB", peakResidentMegabytes(), "MB");
    return 0;
}

bool parseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* name) -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "meshtrace-bench-raysets: " << name << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--runs") {
            o.runs = std::atoi(value("--runs").c_str());
        } else if (a == "--build-runs") {
            o.buildRuns = std::atoi(value("--build-runs").c_str());
        } else if (a == "--size") {
            o.size = static_cast<uint32_t>(std::atoi(value("--size").c_str()));
        } else if (a == "--threads") {
            o.threads = std::atoi(value("--threads").c_str());
        } else if (a == "--min-seconds") {
            o.minSeconds = std::atof(value("--min-seconds").c_str());
        } else if (a == "--seed") {
            o.seed = std::strtoull(value("--seed").c_str(), nullptr, 10);
        } else if (a == "--view") {
            const std::string v = value("--view");
            if (v != "framed" && v != "default") {
                std::cerr << "meshtrace-bench-raysets: --view takes framed or default, not \"" << v << "\"\n";
                return false;
            }
            o.framed = v == "framed";
        } else if (a == "--sets") {
            o.sets.clear();
            const std::string list = value("--sets");
            size_t start = 0;
            while (start <= list.size()) {
                const size_t end = std::min(list.find(',', start), list.size());
                const std::optional<RaySetKind> k = raySetNamed(std::string_view(list).substr(start, end - start));
                if (!k) {
                    std::cerr << "meshtrace-bench-raysets: --sets takes primary, shadow, ao, diffuse, not \"" << list
                              << "\"\n";
                    return false;
                }
                o.sets.push_back(*k);
                start = end + 1;
            }
        } else if (a == "--no-robust") {
            o.robust = false;
        } else if (a == "--tsv") {
            o.tsvPath = value("--tsv");
        } else if (a == "-h" || a == "--help") {
            return false;
        } else if (!a.empty() && a[0] == '-') {
            std::cerr << "meshtrace-bench-raysets: unknown option " << a << '\n';
            return false;
        } else {
            o.meshes.push_back(a);
        }
    }
    return !o.meshes.empty() && o.runs >= 1 && o.size >= 1 && o.threads >= 0;
}

}  // namespace

int run(int argc, char** argv) {
    Options o;
    if (!parseOptions(argc, argv, o)) {
        std::cerr << "usage: meshtrace-bench-raysets [--runs N] [--build-runs N] [--min-seconds S] [--size PIXELS]\n"
                     "                               [--threads N] [--view framed|default] [--sets LIST] [--seed N]\n"
                     "                               [--no-robust] [--tsv FILE] MESH...\n"
                     "  --view: the mesh framed as \"Fit view\" frames it (the default) or the start-up view\n"
                     "  --sets: comma-separated from primary, shadow, ao, diffuse (default: all)\n"
                     "  --no-robust: leave out Embree's robust mode\n";
        return 2;
    }
    if (!embreeAvailable()) {
        std::cerr << "meshtrace-bench-raysets: " << embreeMissingMessage() << '\n';
        return 2;
    }
    const int allThreads = o.threads > 0 ? o.threads : omp_get_num_procs();
    Report report;
    if (!o.tsvPath.empty()) {
        report.tsv.open(o.tsvPath);
        report.tsv.precision(17);
        if (!report.tsv) {
            std::cerr << "meshtrace-bench-raysets: cannot write \"" << o.tsvPath << "\"\n";
            return 1;
        }
    }
    int status = 0;
    for (const std::string& mesh : o.meshes) {
        const int s = runMesh(mesh, o, allThreads, report);
        if (s != 0 && status == 0) status = s;
    }
    return status;
}

}  // namespace meshtrace

int main(int argc, char** argv) { return meshtrace::run(argc, argv); }
