/*
 * Measures render modes against each other and turns the results into tables, a CSV file and a
 * report. runCompare warms the process up, makes the ray sets once, then takes the modes in turn:
 * a counted render for image and costs, timed renders without counting, a rebuilt tree for its
 * figures, and the ray sets cast through the mode's structure. Each mode's results are gathered in
 * a Measured, and only when the last mode is done are the images compared and the output written.
 * Meanwhile a second thread can show progress; it shares its state with the measuring thread under
 * one mutex.
 */
#include "tools/compare_run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <thread>

#include "accel/tree_stats.h"
#include "tools/compare_report.h"
#include "tools/render_compare.h"
#include "trace/background_render.h"
#include "trace/embree_scene.h"
#include "trace/render_context.h"
#include "trace/render_job.h"
#include "trace/cast_batch.h"
#include "trace/ray_sets.h"

namespace meshtrace {

// The order counts: it is the order of the tables' rows, and the first mode measured gives the
// results that the other modes' ray casts are compared with.
std::vector<RenderMode> defaultCompareModes() {
    std::vector<RenderMode> modes = {RenderMode::bruteForce, RenderMode::bih, RenderMode::bvh};
    if (embreeAvailable()) modes.push_back(RenderMode::embree);
    return modes;
}

namespace {

// The progress line of a compare on a terminal's standard error: after the first second,
// once a second, the state of the run under way (its rows read from the work while it
// renders), and the total time at the end.
class CompareProgress {
public:
    CompareProgress(bool enabled, std::string prefix) : prefix_(std::move(prefix)) {
        if (enabled && isatty(STDERR_FILENO)) thread_ = std::thread([this] { run(); });
    }
    ~CompareProgress() {
        if (!thread_.joinable()) return;
        {
            // Setting done_ under the mutex means run() cannot miss it between testing it and
            // going to sleep. The lock's block must end before join(), because run() needs the
            // mutex to wake up and finish.
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    CompareProgress(const CompareProgress&) = delete;
    CompareProgress& operator=(const CompareProgress&) = delete;

    void beginMode(const std::string& mode, size_t index, size_t count, int runs) {
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = CompareProgressState{};
        state_.mode = mode;
        state_.modeIndex = index;
        state_.modeCount = count;
        state_.runs = runs;
    }
    // The work of the run under way (null when it has ended), with the rows it renders.
    void watch(const RenderWork* work, int run, uint32_t rows) {
        // renderOnce calls this around runRenderWork: first with the work, then with null while
        // the work still exists. Only a timed run (run above 0) leaves its duration as the pace;
        // run 0 is a warm-up and no measure of the timed ones.
        std::lock_guard<std::mutex> lock(mutex_);
        work_ = work;
        if (work != nullptr) {
            state_.raySet.clear();
            state_.run = run;
            state_.rows = rows;
            state_.rowsDone = 0;
            runStart_ = std::chrono::steady_clock::now();
        } else if (run > 0) {
            state_.timedRunSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart_).count();
        }
    }
    // A cast of a ray set begins (its set's first cast forgets the render's pace).
    void beginCast(const std::string& raySet, size_t index, size_t count, int cast) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_.raySet != raySet || cast == 0) state_.timedRunSeconds.reset();
        state_.raySet = raySet;
        state_.setIndex = index;
        state_.setCount = count;
        state_.run = cast;
        runStart_ = std::chrono::steady_clock::now();
    }
    void endCast(int cast, double seconds) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (cast > 0) state_.timedRunSeconds = seconds;
    }

private:
    void run() {
        const auto begin = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(mutex_);
        bool shown = false;
        for (int second = 1;; ++second) {
            // Waits for fixed points in time, begin plus 1, 2, 3 seconds, so that the time spent
            // printing does not add up to a drift. The wait gives the mutex up, which lets the
            // measuring thread change the state, and returns true once done_ is set. A compare
            // shorter than a second prints nothing.
            if (wake_.wait_until(lock, begin + std::chrono::seconds(second), [this] { return done_; })) break;
            // The pointer stays valid here because watch() must take the mutex to clear it. A
            // relaxed load is enough: the count is only shown, and no other data is read on the
            // strength of it.
            if (work_ != nullptr) state_.rowsDone = work_->progress.rowsDone.load(std::memory_order_relaxed);
            state_.runSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart_).count();
            std::fprintf(stderr, "\r%s%s\033[K", prefix_.c_str(), compareProgressText(state_).c_str());
            std::fflush(stderr);
            shown = true;
        }
        if (shown) {
            const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            std::fprintf(stderr, "\r%scompare took %.1f s\033[K\n", prefix_.c_str(), total);
        }
    }

    std::string prefix_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    CompareProgressState state_;
    const RenderWork* work_ = nullptr;  // read only under the mutex: watch() clears it before the work ends
    std::chrono::steady_clock::time_point runStart_{};
    std::thread thread_;
};

// One render through the job's steps (the lines it prints are kept in `timings`, not
// printed), its work shown by the progress line while it runs.
RenderStatus renderOnce(ModelList& models, const RenderRequest& request, const RenderHooks& hooks, int run,
                        CompareProgress& progress, std::string& timings, std::ostream& err) {
    std::unique_ptr<RenderWork> work;
    // With a null work there is nothing to run, and the status of the preparation is passed on.
    // Otherwise the progress line lets go of the work before finishRender, and before it is freed
    // on return. The lines finishRender prints go to a local stream and are dropped.
    const RenderStatus prepared = prepareRender(models, request, hooks, err, work);
    if (work == nullptr) return prepared;
    progress.watch(work.get(), run, static_cast<uint32_t>(request.pixelsY));
    runRenderWork(*work);
    progress.watch(nullptr, run, 0);
    timings = work->timings;
    RenderDisplay display;
    std::ostringstream lines;
    return finishRender(*work, request, display, hooks, lines, err);
}

// The tree the mode's render builds, built again over the same scene with the same
// settings (every build of a scene gives the same tree), for its figures.
std::optional<TreeStats> treeOf(ModelList& models, const RenderRequest& request, std::ostream& err) {
    // Only these two modes have a tree that treeStats can read. The work is prepared but not
    // rendered, and the build runs outside every timed run, so it adds nothing to the times.
    if (request.renderMode != RenderMode::bih && request.renderMode != RenderMode::bvh) return std::nullopt;
    std::unique_ptr<RenderWork> work;
    if (prepareRender(models, request, {}, err, work) != RenderStatus::ok || work == nullptr) return std::nullopt;
    if (request.renderMode == RenderMode::bih) return treeStats(buildBih(work->context));
    return treeStats(buildBvh(work->context));
}

struct Measured {
    RenderMode mode;
    CompareRow row;
    StructureRow structure;
    std::vector<float> image;
    RenderCost cost;
};

// No value, rather than zero, where the count is not known, so the tables can tell "not counted"
// from "counted and zero". With no rays there is no mean either. 6400 tests over 1600 rays give 4.
std::optional<double> perRay(uint64_t count, uint64_t rays, bool known) {
    if (!known || rays == 0) return std::nullopt;
    return static_cast<double>(count) / static_cast<double>(rays);
}

constexpr uint64_t COMPARE_RAY_SEED = 1;  // the ray sets' seed: every compare casts the same rays

Structure structureOf(RenderMode mode) {
    switch (mode) {
        case RenderMode::bruteForce: return Structure::brute;
        case RenderMode::bvh: return Structure::bvh;
        case RenderMode::embree: return Structure::embree;
        default: return Structure::bih;
    }
}

// What a set's rays gave: the closest hits' distance and face, or the blockers' answers.
struct SetResults {
    std::vector<float> t;
    std::vector<int32_t> face;
    std::vector<uint8_t> blocked;
};

double differingRays(const SetResults& a, const SetResults& b, size_t rays) {
    return a.blocked.empty() ? differingHitShare(a.t.data(), a.face.data(), b.t.data(), b.face.data(), rays)
                             : differingBlockerShare(a.blocked.data(), b.blocked.data(), rays);
}

// The sets cast through one mode's structure, built over the scene's buffers: each set
// once counted (its counts and its results, the warm-up) and `runs` times timed. The
// results of the first mode become the reference of the others' differing rays.
Result<std::vector<RaySetRow>> castRaySets(const RenderContext& context, const std::vector<RaySet>& sets,
                                           RenderMode mode, const RenderRequest& request, int runs,
                                           std::vector<SetResults>& reference, CompareProgress& progress) {
    CastOptions cast;
    cast.bihMaxDepth = static_cast<uint32_t>(request.maxBihDepth);
    cast.bihMaxLeafFaces = static_cast<uint32_t>(request.maxTrianglesInLeaf);
    cast.threads = static_cast<uint32_t>(request.threadCount);
    // Built once for all the sets and before any cast's clock starts, so the cast times hold no
    // build time.
    Result<CastScene> built = CastScene::build(structureOf(mode), context.vertices, context.settings.vertexCount,
                                               context.faces, context.settings.faceCount, cast);
    if (!built) return fail("cannot cast the ray sets through " + std::string(modeLabel(mode)) + ": " + built.error());
    const CastScene& scene = built.value();
    const uint32_t threads = static_cast<uint32_t>(request.threadCount);
    // Fixed before the loop, because the loop itself fills `reference`. Tested inside, it would be
    // false from the second set on, and the first mode would look for entries that do not exist
    // yet.
    const bool first = reference.empty();
    std::vector<RaySetRow> rows;
    for (size_t k = 0; k < sets.size(); ++k) {
        const RaySet& set = sets[k];
        const size_t n = set.size();
        const RayBatch batch = set.batch();
        SetResults results;
        // HitArrays takes these two as well, though nothing here reads them afterwards. The arrays
        // are allocated outside castOnce, so that their allocation is not part of a timed cast.
        std::vector<float> b1(set.closestHit() ? n : 0), b2(set.closestHit() ? n : 0);
        if (set.closestHit()) {
            results.t.resize(n);
            results.face.resize(n);
        } else {
            results.blocked.resize(n);
        }
        // Returns the cast's wall time in milliseconds. Every cast writes over the same arrays, so
        // what is compared at the end is the result of the last one. A null `counters` asks for a
        // cast without counting.
        auto castOnce = [&](const RayCounters* counters) {
            const auto begin = std::chrono::steady_clock::now();
            if (set.closestHit()) {
                scene.intersect(batch, HitArrays{results.t.data(), results.face.data(), b1.data(), b2.data()}, threads,
                                counters);
            } else {
                scene.occluded(batch, results.blocked.data(), threads, counters);
            }
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        };
        RaySetRow row;
        row.mode = modeLabel(mode);
        row.raySet = raySetName(set.kind);
        row.rays = n;
        // The counted cast.
        std::vector<uint32_t> nodes(n), leaves(n), tests(n);
        const RayCounters counters{nodes.data(), leaves.data(), tests.data()};
        progress.beginCast(row.raySet, k, sets.size(), 0);
        castOnce(&counters);
        if (scene.counts()) {
            uint64_t sums[3] = {0, 0, 0};
            for (size_t i = 0; i < n; ++i) {
                sums[0] += nodes[i];
                sums[1] += leaves[i];
                sums[2] += tests[i];
            }
            // Brute force has no nodes or leaves to visit, so those two figures are left out
            // instead of being shown as zero. Its triangle tests are still reported.
            const bool hasNodes = mode != RenderMode::bruteForce;
            row.innerNodesPerRay = perRay(sums[0], n, hasNodes);
            row.leavesPerRay = perRay(sums[1], n, hasNodes);
            row.triangleTestsPerRay = perRay(sums[2], n, true);
        }
        // The timed casts, uncounted.
        std::vector<double> ms, mrays;
        for (int run = 1; run <= runs; ++run) {
            progress.beginCast(row.raySet, k, sets.size(), run);
            ms.push_back(castOnce(nullptr));
            progress.endCast(run, ms.back() / 1000.0);
            // Rays per millisecond over 1000 are millions of rays per second: 1,000,000 rays in 50
            // ms are 20,000 per ms, so 20 Mrays/s. A cast too short for the clock gets 0 instead
            // of a division by zero.
            mrays.push_back(ms.back() > 0 ? static_cast<double>(n) / ms.back() / 1000.0 : 0.0);
        }
        row.castMs = timingOf(ms);
        row.mraysPerSecond = timingOf(mrays);
        // Each mode casts the sets in the same order, so entry k of `reference` belongs to set k.
        // `results` is moved away here and must not be read below.
        if (first) {
            row.reference = true;
            reference.push_back(std::move(results));
        } else {
            row.differingPercent = 100.0 * differingRays(results, reference[k], n);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

// Returns the exit code: 0 when everything asked for was written, 2 when a mode's render reports
// an invalid request, 1 for other failures, the warm-up's included. The first failure stops the
// compare, so no tables are printed for a partly measured list.
int runCompare(HeadlessScene& scene, const RenderRequest& base, const CompareOptions& options, std::ostream& out,
               std::ostream& err) {
    ModelList& models = scene.models();
    // Modes asked for by name are taken as they are: the note about a missing Embree and the
    // skipping of brute force on large scenes apply to the default list only.
    const bool named = !options.modes.empty();
    const std::vector<RenderMode> modes = named ? options.modes : defaultCompareModes();
    if (!named && !embreeAvailable()) out << embreeMissingMessage() << '\n';
    CompareProgress progress(options.progress, options.messagePrefix);

    // A small render first, untimed: the first parallel region of a process starts the
    // threads, which would be charged to the first mode. It also counts the faces.
    uint64_t faces = 0;
    {
        RenderRequest warmUp = base;
        warmUp.pixelsX = std::min(base.pixelsX, 16);
        warmUp.pixelsY = std::min(base.pixelsY, 16);
        warmUp.saveImage = false;
        RenderHooks hooks;
        // The hook gives the face count of the merged scene. It must be known before the loop,
        // where it decides on brute force and divides the bytes of each structure.
        hooks.onMergedScene = [&](const TraceVertex*, uint32_t, const TraceFace*, uint32_t fc) { faces = fc; };
        std::string ignored;
        if (renderOnce(models, warmUp, hooks, 0, progress, ignored, err) != RenderStatus::ok) return 1;
    }

    // The ray sets, made once from the scene as the render sees it (its merged eye-space
    // buffers, image size and light), before any structure reorders the faces.
    std::unique_ptr<RenderWork> rayScene;
    std::vector<RaySet> sets;
    if (!options.raySets.empty()) {
        RenderRequest request = base;
        request.saveImage = false;
        if (prepareRender(models, request, {}, err, rayScene) != RenderStatus::ok || rayScene == nullptr) return 1;
        Result<RaySetSource> source =
            RaySetSource::make(rayScene->context, static_cast<uint32_t>(base.threadCount));
        if (!source) {
            err << options.messagePrefix << "cannot make the ray sets: " << source.error() << '\n';
            return 1;
        }
        for (const RaySetKind kind : options.raySets)
            sets.push_back(source.value().make(kind, COMPARE_RAY_SEED, static_cast<uint32_t>(base.threadCount)));
    }
    std::vector<SetResults> reference;
    std::vector<std::vector<RaySetRow>> rayRows;  // per mode, a row per set

    std::vector<std::string> notes;
    std::vector<Measured> measured;
    for (size_t index = 0; index < modes.size(); ++index) {
        const RenderMode mode = modes[index];
        if (!named && mode == RenderMode::bruteForce && bruteForceSkipped(faces, options.forceBrute)) {
            notes.push_back("brute force skipped: " + std::to_string(faces) + " faces, above " +
                            std::to_string(COMPARE_BRUTE_FORCE_FACE_LIMIT) + " (--brute renders it anyway)");
            out << notes.back() << '\n';
            continue;
        }
        Measured m{mode, {}, {}, {}, {}};
        m.row.mode = m.structure.mode = modeLabel(mode);
        progress.beginMode(m.row.mode, index, modes.size(), options.runs);
        RenderRequest request = base;
        request.renderMode = mode;
        request.saveImage = false;

        // The counted run: the warm-up of this mode, its counts, image and heatmap.
        RenderHooks counted;
        // Copies the pixels, which are compared only after the last mode has run. The hooks hold
        // references to `m`, so it may be moved into `measured` only when the render that uses
        // them is over.
        counted.onImage = [&](const float* image, uint32_t w, uint32_t h) { m.image.assign(image, image + size_t{w} * h * 3); };
        counted.onCost = [&](const RenderCost& c) { m.cost = c; };
        request.collectCost = true;
        std::string timings;
        RenderStatus status = renderOnce(models, request, counted, 0, progress, timings, err);
        // The timed runs, uncounted.
        request.collectCost = false;
        std::vector<double> builds, renders;
        for (int run = 1; run <= options.runs && status == RenderStatus::ok; ++run) {
            status = renderOnce(models, request, {}, run, progress, timings, err);
            const RenderTimes times = parseRenderTimes(timings);
            if (status != RenderStatus::ok) break;
            if (!times.renderMs) {
                err << options.messagePrefix << "the " << m.row.mode << " render printed no timing lines\n";
                return 1;
            }
            if (times.buildMs) builds.push_back(*times.buildMs);
            // The render line includes the build, so it is taken off: 120 ms with a build of 30 ms
            // leaves 90. A mode that prints no build time loses nothing, and its build column
            // stays empty.
            renders.push_back(*times.renderMs - times.buildMs.value_or(0.0));
        }
        if (status != RenderStatus::ok) return status == RenderStatus::invalidRequest ? 2 : 1;

        const RayWork all = m.cost.total();
        if (!builds.empty()) m.row.buildMs = timingOf(builds);
        m.row.renderMs = timingOf(renders);
        std::vector<double> mrays;
        for (const double ms : renders) mrays.push_back(ms > 0 ? static_cast<double>(all.rays) / ms / 1000.0 : 0.0);
        m.row.mraysPerSecond = timingOf(mrays);
        m.row.rays = all.rays;
        const bool counts = m.cost.structureCounted, nodes = counts && m.cost.hasNodes;
        m.row.innerNodesPerRay = perRay(all.innerNodes, all.rays, nodes);
        m.row.leavesPerRay = perRay(all.leaves, all.rays, nodes);
        m.row.triangleTestsPerRay = perRay(all.triangleTests, all.rays, counts);
        m.row.bytesPerFace = faces > 0 ? static_cast<double>(m.cost.structureBytes) / static_cast<double>(faces) : 0.0;
        m.structure.bytesPerFace = m.row.bytesPerFace;
        m.structure.tree = treeOf(models, request, err);
        // The SAH cost comes from the tree, or for brute force from the number of faces. Embree
        // has neither here and keeps an empty value, shown as a dash.
        if (m.structure.tree) {
            m.structure.sahCost = m.structure.tree->sahCost;
        } else if (mode == RenderMode::bruteForce) {
            m.structure.sahCost = bruteForceSahCost(faces);
        }
        if (!sets.empty()) {
            Result<std::vector<RaySetRow>> rows =
                castRaySets(rayScene->context, sets, mode, request, options.runs, reference, progress);
            if (!rows) {
                err << options.messagePrefix << rows.error() << '\n';
                return 1;
            }
            rayRows.push_back(std::move(rows).value());
        }
        measured.push_back(std::move(m));
    }

    // Stays null when brute force was skipped or not asked for, and then no image is compared. It
    // points into `measured`, which must not grow from here on.
    const Measured* brute = nullptr;
    for (const Measured& m : measured)
        if (m.mode == RenderMode::bruteForce) brute = &m;
    CompareTables tables;
    tables.faces = faces;
    tables.width = static_cast<uint32_t>(base.pixelsX);
    tables.height = static_cast<uint32_t>(base.pixelsY);
    tables.threads = base.threadCount;
    tables.runs = options.runs;
    bool embree = false;
    for (const Measured& m : measured) {
        CompareRow row = m.row;
        if (brute != nullptr && m.image.size() == brute->image.size()) {
            row.reference = &m == brute;
            row.differingPercent = 100.0 * differingShare(m.image.data(), brute->image.data(), m.image.size() / 3);
        }
        tables.renders.push_back(row);
        tables.structures.push_back(m.structure);
        embree = embree || m.mode == RenderMode::embree;
    }
    // rayRows is stored by mode and then by set; this turns it round so that a set's modes stand
    // next to each other. Two sets and three modes give set 0 for each mode, then set 1 for each
    // mode.
    for (size_t k = 0; k < sets.size(); ++k)
        for (const std::vector<RaySetRow>& rows : rayRows) tables.raySets.push_back(rows[k]);
    if (!measured.empty()) tables.raySetReference = modeLabel(measured.front().mode);
    printCompareTables(tables, out);
    if (embree) out << noCountsLine() << "; its bytes are what its device allocated\n";

    if (!options.csvPath.empty()) {
        std::ofstream csv(options.csvPath);
        writeCompareCsv(tables, csv);
        csv.close();
        if (!csv) {
            err << options.messagePrefix << "cannot write CSV \"" << options.csvPath << "\": " << std::strerror(errno)
                << '\n';
            return 1;
        }
    }
    if (!options.reportDir.empty()) {
        ReportInput report;
        report.meshPath = options.meshPath;
        report.commandLine = options.commandLine;
        report.meshFaces = options.meshFaces;
        report.notes = notes;
        // The shared top: the costliest pixel of the hierarchies, whose heatmaps are the
        // ones worth comparing; brute force, which tests every face for every ray, would
        // leave them all at the bottom of its scale, and takes the top's colour where it
        // costs more. Brute force alone sets the top when it is the only mode counted.
        uint64_t costliest = 0, costliestBrute = 0;
        for (const Measured& m : measured) {
            ReportMode r;
            r.label = modeLabel(m.mode);
            r.fileStem = modeOptionName(m.mode);
            r.image = m.image;
            if (m.cost.structureCounted) {
                r.pixelCost = m.cost.pixelCost;
                uint64_t& top = m.mode == RenderMode::bruteForce ? costliestBrute : costliest;
                for (const uint64_t c : m.cost.pixelCost) top = std::max(top, c);
            }
            report.modes.push_back(std::move(r));
        }
        // An explicit top wins. Otherwise, with 180 for BIH, 140 for BVH and 5000 for brute force,
        // the top is 180; with brute force alone it is 5000.
        report.heatmapTop = options.heatmapTop.value_or(costliest > 0 ? costliest : costliestBrute);
        // Moved, not copied, so this must stay behind the printing and the CSV, which still read
        // `tables`.
        report.tables = std::move(tables);
        if (Result<> written = writeCompareReport(options.reportDir, report); !written) {
            err << options.messagePrefix << written.error() << '\n';
            return 1;
        }
        out << "Report: " << (std::filesystem::path(options.reportDir) / "index.html").string() << '\n';
    }
    // Done before the return destroys `progress`, whose closing line on standard error then comes
    // after the tables.
    out.flush();
    return 0;
}

}  // namespace meshtrace
