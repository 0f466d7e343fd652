// meshtrace-compare-embree: the project's BIH build and casting against Embree 3 on the
// scene of a default render (mesh and floor, eye space, start-up view).
//
// For each mesh given on the command line:
//   1. BIH build (buildBih) against rtcCommitScene at the default build quality, on an
//      Embree device limited to one thread and on one with every hardware thread;
//   2. closest hits of the primary rays of a W x H render through the fixed view window
//      (the rays renderRows builds, x accumulated along the row) with findClosestHit
//      against rtcIntersect1, on one thread and on every hardware thread;
//   3. shadow rays from the light to just before each primary hit, as the tracer builds
//      them, with shadowOpacity against rtcOccluded1;
//   4. the BIH's bytes per face;
//   5. the same for the eight-wide BVH (accel/bvh_build.h; runBvh): its build on one
//      thread and on all against the same commits, closest hits and shadows (default
//      materials and all opaque) against the same Embree queries, its bytes per face
//      beside what Embree's device holds, its per-ray costs and what counting costs.
// Before any figure is printed the project's hits are checked against Embree's: a ray
// agrees when both miss, or both hit at distances within 1e-4 relative; at least 99.9 %
// must agree. Shadow rays are checked likewise against an Embree query that ignores the
// shaded face, as shadowOpacity does. The many-thread results must equal the one-thread
// results exactly. Every figure is the median of several timed runs after a warm-up; the
// runs of the project and of Embree alternate, and a ratio is the median of the per-run ratios.
//
// Exit status: 0 figures printed; 1 a mesh cannot be read; 2 usage; 3 a check failed.

#include <embree3/rtcore.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <type_traits>
#include <vector>

#include "accel/bih_build.h"
#include "accel/bih_traverse.h"
#include "accel/bvh_build.h"
#include "accel/bvh_traverse.h"
#include "accel/ray.h"
#include "bench/bench_timing.h"
#include "bench/compare_scene.h"
#include "bench/embree_bench_scene.h"
#include "trace/render_context.h"
#include "trace/renderers.h"
#include "trace/shading.h"

namespace meshtrace {

namespace {

constexpr double REQUIRED_AGREEMENT = 0.999;
constexpr double RELATIVE_T_TOLERANCE = 1e-4;

struct Options {
    std::vector<std::string> meshes;
    int runs = 5;
    uint32_t width = 1024;
    uint32_t height = 1024;
    int threads = 0;  // 0: every hardware thread
    double minSeconds = 0.2;
    int bihDepth = -1;  // -1: the panel's default
    int leafSize = -1;  // -1: the panel's default
    std::string tsvPath;
    bool bvhOnly = false;  // the BIH's casting is checked but not timed
};

using bench::Clock;
using bench::median;
using bench::processCpuSeconds;
using bench::secondsSince;

// Runs one warm-up pass; returns how many passes a timed run needs to last `minSeconds`.
template <class F>
int calibratedRepeats(double minSeconds, F& pass) {
    const auto warm = Clock::now();
    pass(1);
    const double first = secondsSince(warm);
    return std::max(1, static_cast<int>(std::ceil(minSeconds / std::max(first, 1e-6))));
}

// Times `pass(repeats)`, which casts the whole ray set `repeats` times inside one
// parallel region: one warm-up pass, then `runs` timed runs of enough repeats to last at
// least `minSeconds` (0.2 s by default). Returns the median duration of one pass in
// seconds. One region per run, not one per pass: on a shared machine a worker thread
// can be preempted for a time slice, and the region's closing barrier waits for it; a
// long region pays that once.
template <class F>
double medianSeconds(int runs, double minSeconds, F&& pass) {
    const int repeats = calibratedRepeats(minSeconds, pass);
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        pass(repeats);
        times.push_back(secondsSince(start) / repeats);
    }
    return median(times);
}

// Times two passes of the same work side by side: after a warm-up of each, the timed
// runs alternate (ours, theirs, ours, theirs, ...) so that both meet the same state of a
// shared machine. `ratio` is the median over the runs of theirs / ours, our speed
// relative to theirs.
struct PairTiming {
    double ours;    // median seconds of one pass
    double theirs;  // median seconds of one pass
    double ratio;
};

template <class A, class B>
PairTiming pairedSeconds(int runs, double minSeconds, A&& ours, B&& theirs) {
    const int repeatsOurs = calibratedRepeats(minSeconds, ours);
    const int repeatsTheirs = calibratedRepeats(minSeconds, theirs);
    std::vector<double> a, b, ratios;
    for (int r = 0; r < runs; ++r) {
        auto start = Clock::now();
        ours(repeatsOurs);
        a.push_back(secondsSince(start) / repeatsOurs);
        start = Clock::now();
        theirs(repeatsTheirs);
        b.push_back(secondsSince(start) / repeatsTheirs);
        ratios.push_back(b.back() / a.back());
    }
    return {median(a), median(b), median(ratios)};
}

// An Embree scene over the merged buffers, sharing them (no copy).
RTCScene makeEmbreeScene(RTCDevice device, const std::vector<TraceVertex>& vertices, const TraceFace* faces,
                         uint32_t faceCount, RTCSceneFlags flags) {
    return bench::makeEmbreeScene(device, vertices.data(), vertices.size(), faces, faceCount, flags);
}

// The context of an Embree occlusion query that ignores one face, as shadowOpacity ignores
// the shaded face. Embree hands the filter the context pointer it was given.
struct IgnoringContext {
    RTCIntersectContext base;
    unsigned ignoredFace;
};

void ignoreFaceFilter(const RTCFilterFunctionNArguments* args) {
    const auto* context = reinterpret_cast<const IgnoringContext*>(args->context);
    for (unsigned i = 0; i < args->N; ++i) {
        if (args->valid[i] != 0 && RTCHitN_primID(args->hit, args->N, i) == context->ignoredFace) args->valid[i] = 0;
    }
}

// Primary ray directions of the render set in the context: renderRows itself, on the
// calling thread, with each ray's direction stored as its pixel's colour.
std::vector<Vec3> primaryDirections(const RenderSettings& s) {
    const size_t n = static_cast<size_t>(s.imageWidth) * s.imageHeight;
    const float dx = (s.viewRight - s.viewLeft) / static_cast<float>(s.imageWidth);
    const float dy = (s.viewTop - s.viewBottom) / static_cast<float>(s.imageHeight);
    std::vector<float> image(3 * n);
    renderRows(s, image.data(), dx, dy, dx / 2.0f, dy / 2.0f, false,
               [](const Ray& ray) { return Colour{ray.direction.x, ray.direction.y, ray.direction.z}; });
    std::vector<Vec3> dirs(n);
    for (size_t k = 0; k < n; ++k) dirs[k] = makeVec3(image[3 * k], image[3 * k + 1], image[3 * k + 2]);
    return dirs;
}

struct ClosestResults {
    std::vector<float> t;  // -1 for a miss
    std::vector<uint32_t> face;
};

constexpr int CHUNK = 1024;  // rays per scheduling chunk: one row of the 1024-pixel render

// Closest hits of the BIH (BihView) or the BVH (BvhView) over the primary directions;
// with a Stats type, through the counting descent. The view of the built tree is made
// once by the caller.
template <typename Stats = void, typename View>
void castOurs(const View& view, const std::vector<Vec3>& dirs, ClosestResults& out, int threads, int repeats = 1) {
    const int64_t n = static_cast<int64_t>(dirs.size());
#pragma omp parallel for schedule(dynamic, CHUNK) num_threads(threads)
    for (int64_t k = 0; k < n * repeats; ++k) {
        const int64_t i = k % n;
        Ray ray{};
        ray.origin = makeVec3(0.0f, 0.0f, 0.0f);
        ray.direction = dirs[i];
        setInverseDirection(ray);
        HitRecord hit{0.0f, 0.0f, 0.0f, TRACE_FAR_LIMIT};
        uint32_t face = 0;
        uint32_t found;
        if constexpr (std::is_void_v<Stats>) {
            found = findClosestHit(view, ray, face, hit);
        } else {
            Stats stats;
            found = findClosestHitWithStats(view, ray, face, hit, stats);
        }
        out.t[i] = found != 0 ? hit.t : -1.0f;
        out.face[i] = found != 0 ? face : 0;
    }
}

void castEmbree(RTCScene scene, const std::vector<Vec3>& dirs, ClosestResults& out, int threads, int repeats = 1) {
    const int64_t n = static_cast<int64_t>(dirs.size());
#pragma omp parallel num_threads(threads)
    {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
#pragma omp for schedule(dynamic, CHUNK)
        for (int64_t k = 0; k < n * repeats; ++k) {
            const int64_t i = k % n;
            RTCRayHit rh;
            rh.ray.org_x = 0.0f;
            rh.ray.org_y = 0.0f;
            rh.ray.org_z = 0.0f;
            rh.ray.dir_x = dirs[i].x;
            rh.ray.dir_y = dirs[i].y;
            rh.ray.dir_z = dirs[i].z;
            rh.ray.tnear = 0.0f;
            rh.ray.tfar = TRACE_FAR_LIMIT;
            rh.ray.time = 0.0f;
            rh.ray.mask = 0xFFFFFFFFu;
            rh.ray.id = 0;
            rh.ray.flags = 0;
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(scene, &context, &rh);
            if (rh.hit.geomID != RTC_INVALID_GEOMETRY_ID) {
                out.t[i] = rh.ray.tfar;
                out.face[i] = rh.hit.primID;
            } else {
                out.t[i] = -1.0f;
                out.face[i] = 0;
            }
        }
    }
}

// Shadow segments of the primary hits: from the light to just in front of the surface,
// not normalised, so that the segment spans t in (0, 1).
struct ShadowRays {
    std::vector<Vec3> direction;
    std::vector<uint32_t> shadedFace;
};

ShadowRays shadowRays(const std::vector<Vec3>& dirs, const ClosestResults& hits, const Vec3& light) {
    ShadowRays rays;
    for (size_t i = 0; i < dirs.size(); ++i) {
        if (hits.t[i] < 0.0f) continue;
        const Vec3 end = makeVec3(0.0f, 0.0f, 0.0f) + (hits.t[i] - SHADOW_POINT_OFFSET) * dirs[i];
        rays.direction.push_back(end - light);
        rays.shadedFace.push_back(hits.face[i]);
    }
    return rays;
}

// Shadow sums of the BIH (BihView) or the BVH (BvhView) over the segments.
template <typename View>
void shadowOurs(const View& view, const ShadowRays& rays, const Vec3& light, std::vector<float>& opacity,
                int threads, int repeats = 1) {
    const int64_t n = static_cast<int64_t>(rays.direction.size());
#pragma omp parallel for schedule(dynamic, CHUNK) num_threads(threads)
    for (int64_t k = 0; k < n * repeats; ++k) {
        const int64_t i = k % n;
        Ray ray{};
        ray.origin = light;
        ray.direction = rays.direction[i];
        setInverseDirection(ray);
        opacity[i] = shadowOpacity(view, ray, rays.shadedFace[i]);
    }
}

// Occlusion of each segment; with `ignoring`, the shaded face is filtered out (needs a
// scene made with RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION).
void shadowEmbree(RTCScene scene, const ShadowRays& rays, const Vec3& light, std::vector<uint8_t>& occluded,
                  int threads, bool ignoring, int repeats = 1) {
    const int64_t n = static_cast<int64_t>(rays.direction.size());
#pragma omp parallel num_threads(threads)
    {
        IgnoringContext context;
        rtcInitIntersectContext(&context.base);
        if (ignoring) context.base.filter = ignoreFaceFilter;
#pragma omp for schedule(dynamic, CHUNK)
        for (int64_t k = 0; k < n * repeats; ++k) {
            const int64_t i = k % n;
            RTCRay ray;
            ray.org_x = light.x;
            ray.org_y = light.y;
            ray.org_z = light.z;
            ray.dir_x = rays.direction[i].x;
            ray.dir_y = rays.direction[i].y;
            ray.dir_z = rays.direction[i].z;
            ray.tnear = 0.0f;
            ray.tfar = 1.0f;
            ray.time = 0.0f;
            ray.mask = 0xFFFFFFFFu;
            ray.id = 0;
            ray.flags = 0;
            context.ignoredFace = rays.shadedFace[i];
            rtcOccluded1(scene, &context.base, &ray);
            occluded[i] = ray.tfar == -INFINITY ? 1 : 0;
        }
    }
}

bool sameHit(float a, float b) {
    if (a < 0.0f || b < 0.0f) return a < 0.0f && b < 0.0f;
    return std::fabs(a - b) <= RELATIVE_T_TOLERANCE * std::max(std::fabs(a), std::fabs(b));
}

// Shape of the tree reachable from the root: the root plus two children per inner node.
struct TreeShape {
    uint64_t nodes = 0;
    uint64_t leaves = 0;
    uint64_t emptyLeaves = 0;
    uint32_t largestLeaf = 0;
};

TreeShape treeShape(const BihNode* nodes) {
    TreeShape shape;
    std::vector<uint32_t> stack{0};
    while (!stack.empty()) {
        const uint32_t i = stack.back();
        stack.pop_back();
        ++shape.nodes;
        if (nodes[i].axis != LEAF_AXIS) {
            stack.push_back(nodes[i].children);
            stack.push_back(nodes[i].children + 1);
        } else {
            ++shape.leaves;
            shape.emptyLeaves += nodes[i].faceCount == 0 ? 1 : 0;
            shape.largestLeaf = std::max(shape.largestLeaf, nodes[i].faceCount);
        }
    }
    return shape;
}

struct Report {
    std::ofstream tsv;  // written with full precision (see main)
    std::string mesh;
    uint32_t faces = 0;
    void figure(const std::string& name, double value, const char* unit) {
        std::printf("  %-44s %14.4g %s\n", name.c_str(), value, unit);
        if (tsv) tsv << mesh << '\t' << faces << '\t' << name << '\t' << value << '\n';
    }
};

bool parseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::cerr << "meshtrace-compare-embree: " << name << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--runs") {
            o.runs = std::atoi(value("--runs"));
        } else if (a == "--size") {
            o.width = o.height = static_cast<uint32_t>(std::atoi(value("--size")));
        } else if (a == "--threads") {
            o.threads = std::atoi(value("--threads"));
        } else if (a == "--min-seconds") {
            o.minSeconds = std::atof(value("--min-seconds"));
        } else if (a == "--bih-depth") {
            o.bihDepth = std::atoi(value("--bih-depth"));
        } else if (a == "--leaf-size") {
            o.leafSize = std::atoi(value("--leaf-size"));
        } else if (a == "--tsv") {
            o.tsvPath = value("--tsv");
        } else if (a == "--bvh-only") {
            o.bvhOnly = true;
        } else if (a == "-h" || a == "--help") {
            return false;
        } else if (!a.empty() && a[0] == '-') {
            std::cerr << "meshtrace-compare-embree: unknown option " << a << '\n';
            return false;
        } else {
            o.meshes.push_back(a);
        }
    }
    return !o.meshes.empty() && o.runs >= 1 && o.width >= 1 && o.threads >= 0;
}

RTCDevice newDevice(int threads) { return bench::newBenchDevice(threads, "meshtrace-compare-embree"); }

// ---------------------------------------------------------------- the BVH

// Net bytes Embree's device holds, through its memory monitor.
std::atomic<int64_t> embreeHeldBytes{0};
bool countEmbreeBytes(void*, ssize_t bytes, bool) {
    embreeHeldBytes.fetch_add(bytes, std::memory_order_relaxed);
    return true;
}

// The BVH against Embree on the same scene: the build from the file order on one
// thread and on all against the commits timed for the BIH, closest hits against
// rtcIntersect1, shadows against rtcOccluded1 (with the default materials and with
// every face opaque), bytes per face against what Embree's device holds for the same
// scene, and the cost of counting. Checked first like the BIH: agreement with Embree,
// one thread against all, and the closest distances against the BIH's bit for bit.
int runBvh(const bench::ExportedScene& scene, const std::vector<TraceFace>& original, RTCDevice device,
           double commit1, double commitAll, const std::vector<Vec3>& dirs, const ClosestResults& bih,
           const Vec3& lightPos, const Options& o, int allThreads, Report& report) {
    const uint32_t faceCount = static_cast<uint32_t>(original.size());
    std::vector<TraceFace> faces = original;
    auto inputOf = [&](int threads) {
        BvhBuildInput in;
        in.vertices = scene.vertices.data();
        in.vertexCount = static_cast<uint32_t>(scene.vertices.size());
        in.faces = faces.data();
        in.faceCount = faceCount;
        in.threadCount = static_cast<uint32_t>(threads);
        return in;
    };
    auto buildSeconds = [&](int threads) {
        std::vector<double> times;
        for (int r = 0; r <= o.runs; ++r) {
            std::copy(original.begin(), original.end(), faces.begin());
            const BvhBuildInput in = inputOf(threads);
            const auto start = Clock::now();
            BvhTree tree = buildBvh(in);
            const double t = secondsSince(start);
            if (r > 0) times.push_back(t);
        }
        return median(times);
    };
    const double buildAll = buildSeconds(allThreads);
    const double build1 = buildSeconds(1);
    std::copy(original.begin(), original.end(), faces.begin());
    const BvhTree tree = buildBvh(inputOf(1));
    const BvhView view = makeBvhView(tree, scene.vertices.data(), faces.data());

    // What Embree holds for the same scene (its BVH and its own copy of the triangles
    // in leaf form; the vertex and index buffers are shared, not copied).
    rtcSetDeviceMemoryMonitorFunction(device, countEmbreeBytes, nullptr);
    const int64_t heldBefore = embreeHeldBytes.load();
    RTCScene measured = makeEmbreeScene(device, scene.vertices, original.data(), faceCount, RTC_SCENE_FLAG_NONE);
    rtcCommitScene(measured);
    const int64_t embreeBytes = embreeHeldBytes.load() - heldBefore;
    rtcReleaseScene(measured);
    rtcSetDeviceMemoryMonitorFunction(device, nullptr, nullptr);

    RTCScene embree = makeEmbreeScene(device, scene.vertices, faces.data(), faceCount, RTC_SCENE_FLAG_NONE);
    rtcCommitScene(embree);
    RTCScene embreeFiltered = makeEmbreeScene(device, scene.vertices, faces.data(), faceCount,
                                              RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
    rtcCommitScene(embreeFiltered);
    auto release = [&] {
        rtcReleaseScene(embree);
        rtcReleaseScene(embreeFiltered);
    };

    const size_t n = dirs.size();
    ClosestResults ours{std::vector<float>(n), std::vector<uint32_t>(n)};
    ClosestResults oursMany = ours, theirs = ours;
    castOurs(view, dirs, ours, 1);
    castOurs(view, dirs, oursMany, allThreads);
    castEmbree(embree, dirs, theirs, 1);
    const ShadowRays shadows = shadowRays(dirs, ours, lightPos);
    const size_t ns = shadows.direction.size();
    std::vector<float> opacity(ns), opacityMany(ns);
    std::vector<uint8_t> occluded(ns), occludedIgnoring(ns);
    shadowOurs(view, shadows, lightPos, opacity, 1);
    shadowOurs(view, shadows, lightPos, opacityMany, allThreads);
    shadowEmbree(embree, shadows, lightPos, occluded, 1, false);
    shadowEmbree(embreeFiltered, shadows, lightPos, occludedIgnoring, 1, true);

    // What a ray costs on average: the counting descent over the primary rays that hit
    // and over the shadow rays.
    BvhTraversalStats shadowCost, closestCost;
    for (size_t i = 0; i < ns; ++i) {
        Ray ray{};
        ray.origin = lightPos;
        ray.direction = shadows.direction[i];
        setInverseDirection(ray);
        shadowOpacityWithStats(view, ray, shadows.shadedFace[i], shadowCost);
    }
    size_t hitting = 0;
    for (size_t i = 0; i < n; ++i) {
        if (ours.t[i] < 0.0f) continue;
        ++hitting;
        Ray ray{};
        ray.origin = makeVec3(0.0f, 0.0f, 0.0f);
        ray.direction = dirs[i];
        setInverseDirection(ray);
        HitRecord hit{0.0f, 0.0f, 0.0f, TRACE_FAR_LIMIT};
        uint32_t face = 0;
        findClosestHitWithStats(view, ray, face, hit, closestCost);
    }
    size_t agree = 0, sameAsBih = 0;
    for (size_t i = 0; i < n; ++i) {
        agree += sameHit(ours.t[i], theirs.t[i]) ? 1 : 0;
        sameAsBih += std::memcmp(&ours.t[i], &bih.t[i], sizeof(float)) == 0 ? 1 : 0;
    }
    size_t shadowAgree = 0;
    for (size_t i = 0; i < ns; ++i) shadowAgree += (opacity[i] > 0.0f) == (occludedIgnoring[i] != 0) ? 1 : 0;
    const bool threadsEqual = std::memcmp(ours.t.data(), oursMany.t.data(), n * sizeof(float)) == 0 &&
                              ours.face == oursMany.face &&
                              std::memcmp(opacity.data(), opacityMany.data(), ns * sizeof(float)) == 0;
    const double share = n > 0 ? static_cast<double>(agree) / n : 1.0;
    const double shadowShare = ns > 0 ? static_cast<double>(shadowAgree) / ns : 1.0;
    std::printf("  BVH: closest hits agreeing with Embree: %.4f %%, with the BIH bit for bit: %.4f %% (%zu of %zu);"
                " shadow rays agreeing with Embree: %.4f %%; %d threads give the 1-thread results: %s\n",
                100.0 * share, 100.0 * sameAsBih / std::max<size_t>(n, 1), sameAsBih, n, 100.0 * shadowShare,
                allThreads, threadsEqual ? "yes" : "NO");
    report.figure("BVH hit agreement %", 100.0 * share, "%");
    report.figure("BVH closest distances equal to the BIH's %", 100.0 * sameAsBih / std::max<size_t>(n, 1), "%");
    report.figure("BVH shadow agreement %", 100.0 * shadowShare, "%");
    if (share < REQUIRED_AGREEMENT || shadowShare < REQUIRED_AGREEMENT || !threadsEqual) {
        std::printf("  CHECK FAILED: no BVH figures for this mesh\n");
        release();
        return 3;
    }

    report.figure("BVH build ms (1 thread)", build1 * 1e3, "ms");
    report.figure("BVH build ms (all threads)", buildAll * 1e3, "ms");
    report.figure("BVH build / Embree commit (1 thread) speed", commit1 / build1, "x");
    report.figure("BVH build / Embree commit (all threads) speed", commitAll / buildAll, "x");
    report.figure("BVH nodes", static_cast<double>(tree.nodes.size()), "");
    report.figure("BVH depth", tree.depth, "");
    report.figure("BVH faces per leaf", static_cast<double>(faceCount) / std::max(tree.leafCount, 1u), "");
    report.figure("BVH bytes/face in all", static_cast<double>(tree.bytes()) / faceCount, "B");
    report.figure("BVH bytes/face, nodes only", static_cast<double>(tree.nodes.size() * sizeof(BvhNode)) / faceCount,
                  "B");
    report.figure("Embree bytes/face", static_cast<double>(embreeBytes) / faceCount, "B");
    const double perHit = static_cast<double>(std::max<size_t>(hitting, 1));
    const double perShadow = static_cast<double>(std::max<size_t>(ns, 1));
    report.figure("BVH inner nodes per hitting primary ray", closestCost.innerNodes / perHit, "");
    report.figure("BVH face tests per hitting primary ray", closestCost.faceTests / perHit, "");
    report.figure("BVH inner nodes per shadow ray", shadowCost.innerNodes / perShadow, "");
    report.figure("BVH face tests per shadow ray", shadowCost.faceTests / perShadow, "");

    std::vector<Vec3> hitDirs;
    for (size_t i = 0; i < n; ++i) {
        if (ours.t[i] >= 0.0f || theirs.t[i] >= 0.0f) hitDirs.push_back(dirs[i]);
    }
    ClosestResults hitScratch{std::vector<float>(hitDirs.size()), std::vector<uint32_t>(hitDirs.size())};
    std::vector<TraceFace> withMaterials = faces;
    for (int threads : {1, allThreads}) {
        const std::string suffix = " (" + std::to_string(threads) + (threads == 1 ? " thread)" : " threads)");
        const PairTiming closest = pairedSeconds(
            o.runs, o.minSeconds, [&](int r) { castOurs(view, dirs, oursMany, threads, r); },
            [&](int r) { castEmbree(embree, dirs, theirs, threads, r); });
        report.figure("BVH closest Mrays/s" + suffix, n / closest.ours / 1e6, "Mrays/s");
        report.figure("BVH closest Embree Mrays/s" + suffix, n / closest.theirs / 1e6, "Mrays/s");
        report.figure("BVH closest /Embree" + suffix, closest.ratio, "x");
        const PairTiming hitting = pairedSeconds(
            o.runs, o.minSeconds, [&](int r) { castOurs(view, hitDirs, hitScratch, threads, r); },
            [&](int r) { castEmbree(embree, hitDirs, hitScratch, threads, r); });
        report.figure("BVH closest Mrays/s, hitting rays" + suffix, hitDirs.size() / hitting.ours / 1e6, "Mrays/s");
        report.figure("BVH closest /Embree, hitting rays" + suffix, hitting.ratio, "x");
        const PairTiming shadow = pairedSeconds(
            o.runs, o.minSeconds, [&](int r) { shadowOurs(view, shadows, lightPos, opacityMany, threads, r); },
            [&](int r) { shadowEmbree(embree, shadows, lightPos, occluded, threads, false, r); });
        report.figure("BVH shadow Mrays/s, default materials" + suffix, ns / shadow.ours / 1e6, "Mrays/s");
        report.figure("BVH shadow /Embree, default materials" + suffix, shadow.ratio, "x");
        // Every face opaque: the BVH stops at the first blocker, as rtcOccluded1 does.
        for (TraceFace& f : faces) f.material.transparency = 0.0f;
        const PairTiming opaque = pairedSeconds(
            o.runs, o.minSeconds, [&](int r) { shadowOurs(view, shadows, lightPos, opacityMany, threads, r); },
            [&](int r) { shadowEmbree(embree, shadows, lightPos, occluded, threads, false, r); });
        std::copy(withMaterials.begin(), withMaterials.end(), faces.begin());
        report.figure("BVH shadow Mrays/s, opaque" + suffix, ns / opaque.ours / 1e6, "Mrays/s");
        report.figure("BVH shadow Embree Mrays/s" + suffix, ns / opaque.theirs / 1e6, "Mrays/s");
        report.figure("BVH shadow /Embree, opaque" + suffix, opaque.ratio, "x");
        // The counting descent against the plain one (ratio: plain speed over counting).
        const PairTiming counting = pairedSeconds(
            o.runs, o.minSeconds, [&](int r) { castOurs<BvhTraversalStats>(view, hitDirs, hitScratch, threads, r); },
            [&](int r) { castOurs(view, hitDirs, hitScratch, threads, r); });
        report.figure("BVH closest, counting / plain time" + suffix, counting.ours / counting.theirs, "x");
    }
    release();
    return 0;
}

int runMesh(const std::string& path, const Options& o, int allThreads, Report& report) {
    bench::ExportedScene scene;
    std::string error;
    if (!bench::loadExportedScene(path, scene, error)) {
        std::cerr << "meshtrace-compare-embree: " << error << '\n';
        return 1;
    }
    const std::vector<TraceFace> original = scene.faces;
    const uint32_t faceCount = static_cast<uint32_t>(scene.faces.size());

    RenderContext context;
    RenderSettings& settings = context.settings;
    settings.faceCount = faceCount;
    settings.vertexCount = static_cast<uint32_t>(scene.vertices.size());
    settings.imageWidth = o.width;
    settings.imageHeight = o.height;
    if (o.bihDepth >= 0) settings.maxBihDepth = static_cast<uint32_t>(std::min<int>(o.bihDepth, MAX_BIH_DEPTH_LIMIT));
    if (o.leafSize >= 1) settings.maxTrianglesInLeaf = static_cast<uint32_t>(o.leafSize);
    const TraceLight& light = context.light;
    context.vertices = scene.vertices.data();
    context.faces = scene.faces.data();
    const Vec3 lightPos = makeVec3(light.position[0], light.position[1], light.position[2]);

    report.mesh = path.substr(path.find_last_of('/') + 1);
    report.faces = scene.meshFaceCount;
    std::printf("%s: %u mesh faces + %u floor faces, %u x %u rays, BIH depth limit %u, leaf size %u\n",
                report.mesh.c_str(), scene.meshFaceCount, FLOOR_FACE_COUNT, o.width, o.height,
                settings.maxBihDepth, settings.maxTrianglesInLeaf);

    // Build times. Every BIH build starts from the file order of the faces.
    // Embree: the commit alone, on a scene created anew each run. The CPU time over the
    // wall-clock time of the commits shows how many threads really worked.
    auto commitSeconds = [&](RTCDevice device, double& cpuPerWall) {
        std::vector<double> times;
        double cpu = 0.0, wall = 0.0;
        for (int r = 0; r <= o.runs; ++r) {
            RTCScene s = makeEmbreeScene(device, scene.vertices, original.data(), faceCount, RTC_SCENE_FLAG_NONE);
            const double cpuStart = processCpuSeconds();
            const auto start = Clock::now();
            rtcCommitScene(s);
            const double t = secondsSince(start);
            const double c = processCpuSeconds() - cpuStart;
            rtcReleaseScene(s);
            if (r > 0) {
                times.push_back(t);
                cpu += c;
                wall += t;
            }
        }
        cpuPerWall = wall > 0.0 ? cpu / wall : 0.0;
        return median(times);
    };
    double cpuPerWall1 = 0.0, cpuPerWallAll = 0.0;
    RTCDevice device = newDevice(1);
    const double commit1 = commitSeconds(device, cpuPerWall1);
    rtcReleaseDevice(device);
    device = newDevice(o.threads);
    const double commitAll = commitSeconds(device, cpuPerWallAll);

    // The BIH build on one thread and on all (the render builds on its own threads;
    // every thread count gives the same tree). The tree kept is the 1-thread one.
    auto buildSeconds = [&](int threads) {
        settings.threadCount = threads;
        std::vector<double> times;
        for (int r = 0; r <= o.runs; ++r) {
            std::copy(original.begin(), original.end(), scene.faces.begin());
            const auto start = Clock::now();
            BihTree built = buildBih(context);
            const double t = secondsSince(start);
            if (r > 0) times.push_back(t);
            destroyBih(built);
        }
        return median(times);
    };
    const double buildAll = buildSeconds(allThreads);
    const double build = buildSeconds(1);
    std::copy(original.begin(), original.end(), scene.faces.begin());
    const BihTree tree = buildBih(context);
    const BihView view = makeBihView(tree, context.vertices, context.faces);
    settings.threadCount = 1;
    const TreeShape shape = treeShape(tree.nodes.data());
    const uint64_t nodes = shape.nodes;
    const size_t bihBytes = tree.bytes();

    // Casting. Embree gets the face buffer in the BIH's order, so face indices compare.
    RTCScene embree = makeEmbreeScene(device, scene.vertices, scene.faces.data(), faceCount, RTC_SCENE_FLAG_NONE);
    rtcCommitScene(embree);
    RTCScene embreeFiltered = makeEmbreeScene(device, scene.vertices, scene.faces.data(), faceCount,
                                              RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
    rtcCommitScene(embreeFiltered);

    const std::vector<Vec3> dirs = primaryDirections(settings);
    const size_t n = dirs.size();
    ClosestResults ours{std::vector<float>(n), std::vector<uint32_t>(n)};
    ClosestResults oursMany = ours;
    ClosestResults theirs = ours;
    castOurs(view, dirs, ours, 1);
    castOurs(view, dirs, oursMany, allThreads);
    castEmbree(embree, dirs, theirs, 1);

    const ShadowRays shadows = shadowRays(dirs, ours, lightPos);
    const size_t ns = shadows.direction.size();
    std::vector<float> opacity(ns), opacityMany(ns);
    std::vector<uint8_t> occluded(ns), occludedIgnoring(ns);
    shadowOurs(view, shadows, lightPos, opacity, 1);
    shadowOurs(view, shadows, lightPos, opacityMany, allThreads);
    shadowEmbree(embree, shadows, lightPos, occluded, 1, false);
    shadowEmbree(embreeFiltered, shadows, lightPos, occludedIgnoring, 1, true);

    // Checks, before any figure.
    size_t agree = 0, hitsOurs = 0, hitsTheirs = 0;
    for (size_t i = 0; i < n; ++i) {
        agree += sameHit(ours.t[i], theirs.t[i]) ? 1 : 0;
        hitsOurs += ours.t[i] >= 0.0f ? 1 : 0;
        hitsTheirs += theirs.t[i] >= 0.0f ? 1 : 0;
    }
    size_t shadowAgree = 0, blockedOurs = 0, blockedTheirs = 0;
    for (size_t i = 0; i < ns; ++i) {
        const bool blocked = opacity[i] > 0.0f;
        shadowAgree += blocked == (occludedIgnoring[i] != 0) ? 1 : 0;
        blockedOurs += blocked ? 1 : 0;
        blockedTheirs += occluded[i];
    }
    const bool threadsEqual = std::memcmp(ours.t.data(), oursMany.t.data(), n * sizeof(float)) == 0 &&
                              ours.face == oursMany.face &&
                              std::memcmp(opacity.data(), opacityMany.data(), ns * sizeof(float)) == 0;
    const double share = n > 0 ? static_cast<double>(agree) / n : 1.0;
    const double shadowShare = ns > 0 ? static_cast<double>(shadowAgree) / ns : 1.0;
    std::printf("  closest hits agreeing with Embree: %.4f %% (%zu of %zu; hits %zu ours, %zu Embree)\n",
                100.0 * share, agree, n, hitsOurs, hitsTheirs);
    std::printf("  shadow rays agreeing with Embree:  %.4f %% (%zu of %zu; blocked %zu ours, %zu Embree"
                " ignoring the shaded face, %zu not ignoring it)\n",
                100.0 * shadowShare, shadowAgree, ns, blockedOurs,
                static_cast<size_t>(std::count(occludedIgnoring.begin(), occludedIgnoring.end(), 1)), blockedTheirs);
    std::printf("  %d threads give the 1-thread results: %s\n", allThreads, threadsEqual ? "yes" : "NO");
    report.figure("hit agreement %", 100.0 * share, "%");
    report.figure("shadow agreement %", 100.0 * shadowShare, "%");
    if (share < REQUIRED_AGREEMENT || shadowShare < REQUIRED_AGREEMENT || !threadsEqual) {
        std::printf("  CHECK FAILED: no figures for this mesh\n");
        rtcReleaseScene(embree);
        rtcReleaseScene(embreeFiltered);
        rtcReleaseDevice(device);
        return 3;
    }

    // Figures.
    report.figure("faces (merged)", faceCount, "");
    report.figure("BIH build ms", build * 1e3, "ms");
    report.figure("BIH build faces/s", faceCount / build, "faces/s");
    report.figure("Embree commit ms (1 thread)", commit1 * 1e3, "ms");
    report.figure("Embree commit ms (all threads)", commitAll * 1e3, "ms");
    report.figure("Embree commit CPU/wall (1 thread)", cpuPerWall1, "");
    report.figure("Embree commit CPU/wall (all threads)", cpuPerWallAll, "");
    report.figure("BIH build / Embree commit (1 thread) speed", commit1 / build, "x");
    report.figure("BIH build ms (all threads)", buildAll * 1e3, "ms");
    report.figure("BIH nodes", static_cast<double>(nodes), "");
    report.figure("BIH bytes/face", static_cast<double>(nodes) * sizeof(BihNode) / faceCount, "B");
    // Everything the tree holds: the node array as allocated and the leaf-ordered copy
    // of the corners the leaves test, when the build kept one.
    report.figure("BIH bytes/face in all", static_cast<double>(bihBytes) / faceCount, "B");
    report.figure("BIH leaves", static_cast<double>(shape.leaves), "");
    report.figure("BIH faces per non-empty leaf",
                  shape.leaves > shape.emptyLeaves ? static_cast<double>(faceCount) / (shape.leaves - shape.emptyLeaves)
                                                   : 0.0,
                  "");
    report.figure("BIH largest leaf", shape.largestLeaf, "faces");

    std::vector<Vec3> hitDirs;
    for (size_t i = 0; i < n; ++i) {
        if (ours.t[i] >= 0.0f || theirs.t[i] >= 0.0f) hitDirs.push_back(dirs[i]);
    }
    ClosestResults hitScratch{std::vector<float>(hitDirs.size()), std::vector<uint32_t>(hitDirs.size())};
    report.figure("primary rays", static_cast<double>(n), "");
    report.figure("primary rays hitting a face", static_cast<double>(hitDirs.size()), "");

    std::vector<float> transparency(scene.faces.size());
    for (size_t i = 0; i < scene.faces.size(); ++i) transparency[i] = scene.faces[i].material.transparency;

    for (int threads : {1, allThreads}) {
        if (o.bvhOnly) break;
        const std::string suffix = " (" + std::to_string(threads) + (threads == 1 ? " thread)" : " threads)");
        const PairTiming closest = pairedSeconds(
            o.runs, o.minSeconds, [&](int r) { castOurs(view, dirs, oursMany, threads, r); },
            [&](int r) { castEmbree(embree, dirs, theirs, threads, r); });
        report.figure("closest Mrays/s ours" + suffix, n / closest.ours / 1e6, "Mrays/s");
        report.figure("closest Mrays/s Embree" + suffix, n / closest.theirs / 1e6, "Mrays/s");
        report.figure("closest ours/Embree" + suffix, closest.ratio, "x");
        // The same query on the rays that reach a face (most primary rays of the default
        // view miss the scene box, which both sides reject at once).
        const PairTiming hitting = pairedSeconds(
            o.runs, o.minSeconds, [&](int r) { castOurs(view, hitDirs, hitScratch, threads, r); },
            [&](int r) { castEmbree(embree, hitDirs, hitScratch, threads, r); });
        report.figure("closest Mrays/s ours, hitting rays" + suffix, hitDirs.size() / hitting.ours / 1e6, "Mrays/s");
        report.figure("closest Mrays/s Embree, hitting rays" + suffix, hitDirs.size() / hitting.theirs / 1e6,
                      "Mrays/s");
        report.figure("closest ours/Embree, hitting rays" + suffix, hitting.ratio, "x");
        const PairTiming shadow = pairedSeconds(
            o.runs, o.minSeconds, [&](int r) { shadowOurs(view, shadows, lightPos, opacityMany, threads, r); },
            [&](int r) { shadowEmbree(embree, shadows, lightPos, occluded, threads, false, r); });
        const double sTheirs = shadow.theirs;
        report.figure("shadow Mrays/s ours" + suffix, ns / shadow.ours / 1e6, "Mrays/s");
        report.figure("shadow Mrays/s Embree" + suffix, ns / shadow.theirs / 1e6, "Mrays/s");
        report.figure("shadow ours/Embree" + suffix, shadow.ratio, "x");

        // The same shadow rays with every surface opaque: shadowOpacity then stops at the
        // first blocker, as rtcOccluded1 does (with the default materials a ray through
        // the 0.4-transparent mesh needs two blockers). The tree does not depend on the
        // materials, so only the transparencies change.
        for (TraceFace& f : scene.faces) f.material.transparency = 0.0f;
        const double oOurs = medianSeconds(
            o.runs, o.minSeconds, [&](int r) { shadowOurs(view, shadows, lightPos, opacityMany, threads, r); });
        for (size_t i = 0; i < scene.faces.size(); ++i) scene.faces[i].material.transparency = transparency[i];
        report.figure("shadow Mrays/s ours, opaque" + suffix, ns / oOurs / 1e6, "Mrays/s");
        report.figure("shadow ours/Embree, opaque" + suffix, sTheirs / oOurs, "x");
    }

    const int bvhStatus =
        runBvh(scene, original, device, commit1, commitAll, dirs, ours, lightPos, o, allThreads, report);

    rtcReleaseScene(embree);
    rtcReleaseScene(embreeFiltered);
    rtcReleaseDevice(device);
    return bvhStatus;
}

}  // namespace

int run(int argc, char** argv) {
    Options o;
    if (!parseOptions(argc, argv, o)) {
        std::cerr << "usage: meshtrace-compare-embree [--runs N] [--min-seconds S] [--size PIXELS] [--threads N]\n"
                     "                                [--bih-depth D] [--leaf-size L] [--tsv FILE] [--bvh-only] MESH...\n"
                     "  --bvh-only: time the BIH's build but not its casting (its results are still checked)\n";
        return 2;
    }
    const int allThreads = o.threads > 0 ? o.threads : omp_get_num_procs();
    Report report;
    if (!o.tsvPath.empty()) {
        report.tsv.open(o.tsvPath);
        report.tsv.precision(17);
        if (!report.tsv) {
            std::cerr << "meshtrace-compare-embree: cannot write \"" << o.tsvPath << "\"\n";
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
