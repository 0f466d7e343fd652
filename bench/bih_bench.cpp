// BIH build (faces/s) and casting (rays/s) on the shape of a render's scene: a bumpy
// sphere of radius 1 at z = -3 in front of the eye above the floor, 1024 x 1024
// primary rays through the view window (origin 0, direction (x, y, -1) over
// -0.5 .. 0.5), and shadow rays from the light (3, 3, 3) to just before each hit, as
// the tracer casts them. One thread and all threads (OpenMP over rows).
//
// Before timing, a sample of rays is checked against testing every face; the run
// aborts on any difference. `--smoke` runs a tiny scene (the CTest smoke test);
// `--max-bih-depth=N` builds with another depth limit than the default 20;
// `--lanes=4` or `--lanes=8` forces the leaves' packet width; `--no-leaf-geometry`
// makes the leaves read the scene buffers instead of the leaf-ordered corner copy.
// The Bvh* rows run the same scenes through the eight-wide BVH (accel/bvh_build.h),
// whose primary hits are first checked against the BIH's, pixel for pixel; the
// BvhClosestHitCounting rows run its counting descent, to show what counting costs.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "accel/bih_build.h"
#include "accel/bih_traverse.h"
#include "accel/bvh_build.h"
#include "accel/bvh_traverse.h"
#include "tests/support/bih_input.h"
#include "tests/support/test_meshes.h"
#include "tests/support/test_rays.h"

namespace meshtrace {

namespace {

bool smoke = false;
constexpr uint32_t MAX_TRIANGLES_IN_LEAF = BihBuildInput{}.maxTrianglesInLeaf;  // the build's default
uint32_t maxBihDepth = 20;  // the panel's default; --max-bih-depth=N to compare
uint32_t packetLanes = 0;   // --lanes=4 or 8 forces the leaves' packet width (0: the best available)
uint32_t bytesPerFaceBudget = BIH_BYTES_PER_FACE_BUDGET;  // --no-leaf-geometry: 0 (leaves read the scene buffers)
constexpr float FAR = 9999999.0f;

uint32_t imageSize() { return smoke ? 64 : 1024; }

using testmesh::makeRay;

// The primary ray of pixel (x, y), as the renderer builds it.
Ray primaryRay(uint32_t x, uint32_t y, uint32_t size) {
    const float fx = -0.5f + (static_cast<float>(x) + 0.5f) / static_cast<float>(size);
    const float fy = -0.5f + (static_cast<float>(y) + 0.5f) / static_cast<float>(size);
    return makeRay(makeVec3(0, 0, 0), makeVec3(fx, fy, -1.0f));
}

// One scene, its built tree and the shadow rays of its primary hits, made once per size.
struct BenchScene {
    testmesh::TraceMesh mesh;
    std::vector<TraceFace> originalFaces;
    BihTree tree;
    BihView view;
    std::vector<Ray> shadowRays;
    std::vector<uint32_t> shadowIgnore;
    double bytesPerFace = 0;
    double innerPerRay = 0, leavesPerRay = 0, facesPerRay = 0;
};

bool sameBits(const HitRecord& a, const HitRecord& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Closest hit over every face in buffer order: the reference the BIH must match.
bool bruteClosest(const BenchScene& s, const Ray& ray, uint32_t& face, HitRecord& hit) {
    bool found = false;
    HitRecord scratch{0, 0, 0, 0};
    const double slack = hitSlack(ray);
    for (uint32_t f = 0; f < s.mesh.faceCount(); ++f) {
        const TraceFace& tf = s.mesh.faces[f];
        if (soundHit(s.mesh.vertices[tf.vertexIndex[0]].position, s.mesh.vertices[tf.vertexIndex[1]].position,
                     s.mesh.vertices[tf.vertexIndex[2]].position, ray, slack, hit.t, scratch)) {
            hit = scratch;
            face = f;
            found = true;
        }
    }
    return found;
}

BenchScene& sceneOf(uint32_t faces) {
    static std::map<uint32_t, std::unique_ptr<BenchScene>> scenes;
    auto& slot = scenes[faces];
    if (slot) return *slot;
    slot = std::make_unique<BenchScene>();
    BenchScene& s = *slot;
    s.mesh = testmesh::renderScene(faces, 2024);
    s.originalFaces = s.mesh.faces;
    s.tree = buildBih(testmesh::inputOf(s.mesh, MAX_TRIANGLES_IN_LEAF, maxBihDepth, bytesPerFaceBudget));
    s.view = makeBihView(s.tree, s.mesh.vertices.data(), s.mesh.faces.data());
    s.view.packetLanes = packetLanes;
    s.bytesPerFace = static_cast<double>(s.tree.bytes()) / s.mesh.faceCount();

    // Check a sample of primary rays against every face before any figure is printed.
    const uint32_t size = imageSize();
    const uint32_t samples = smoke ? 64 : 48;
    for (uint32_t n = 0; n < samples; ++n) {
        const Ray ray = primaryRay((n * 97) % size, (n * 389) % size, size);
        uint32_t f1 = 0, f2 = 0;
        HitRecord h1{0, 0, 0, FAR}, h2{0, 0, 0, FAR};
        const bool a = findClosestHit(s.view, ray, f1, h1) != 0;
        const bool b = bruteClosest(s, ray, f2, h2);
        // Equal distances may resolve to different faces; anything else must match bitwise.
        if (a != b || (a && (f1 == f2 ? !sameBits(h1, h2) : h1.t != h2.t))) {
            std::fprintf(stderr, "BIH differs from every face on sample ray %u\n", n);
            std::exit(1);
        }
    }

    // What a primary ray costs on average: inner nodes, leaves and face tests.
    uint64_t inner = 0, leaves = 0, tests = 0, rays = 0;
    for (uint32_t y = 0; y < size; y += 4) {
        for (uint32_t x = 0; x < size; x += 4) {
            BihDescentStats st;
            uint32_t f = 0;
            HitRecord h{0, 0, 0, FAR};
            findClosestHitWithStats(s.view, primaryRay(x, y, size), f, h, st);
            inner += st.innerNodes;
            leaves += st.leaves;
            tests += st.faceTests;
            ++rays;
        }
    }
    s.innerPerRay = static_cast<double>(inner) / rays;
    s.leavesPerRay = static_cast<double>(leaves) / rays;
    s.facesPerRay = static_cast<double>(tests) / rays;

    const Vec3 light = makeVec3(3, 3, 3);
    for (uint32_t y = 0; y < size; ++y) {
        for (uint32_t x = 0; x < size; ++x) {
            const Ray ray = primaryRay(x, y, size);
            uint32_t face = 0;
            HitRecord hit{0, 0, 0, FAR};
            if (findClosestHit(s.view, ray, face, hit)) {
                const Vec3 p = ray.origin + ray.direction * (hit.t - 0.00001f);
                s.shadowRays.push_back(makeRay(light, p - light));
                s.shadowIgnore.push_back(face);
            }
        }
    }
    return s;
}

int threadsOf(int64_t arg) { return arg == 0 ? omp_get_max_threads() : static_cast<int>(arg); }

void BM_Build(benchmark::State& state) {
    BenchScene& s = sceneOf(static_cast<uint32_t>(state.range(0)));
    std::vector<TraceFace> faces;
    for (auto _ : state) {
        state.PauseTiming();
        faces = s.originalFaces;
        state.ResumeTiming();
        BihBuildInput in = testmesh::inputOf(s.mesh, MAX_TRIANGLES_IN_LEAF, maxBihDepth, bytesPerFaceBudget);
        in.faces = faces.data();  // a fresh copy of the unsorted faces each iteration
        in.threadCount = static_cast<uint32_t>(threadsOf(state.range(1)));
        BihTree tree = buildBih(in);
        benchmark::DoNotOptimize(tree.nodes.data());
    }
    state.counters["faces/s"] =
        benchmark::Counter(static_cast<double>(s.mesh.faceCount()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes/face"] = s.bytesPerFace;
}

// Closest hits of every primary ray of the image, on the threads of state.range(1);
// with a Stats type, through the counting descent, to show what the counters cost.
// One loop for the BIH and the BVH scenes: the view's type picks the traversal.
template <typename Stats = void, typename Scene>
void runClosestHit(benchmark::State& state, const Scene& s) {
    const int threads = threadsOf(state.range(1));
    const int size = static_cast<int>(imageSize());
    uint64_t hits = 0;
    for (auto _ : state) {
        uint64_t found = 0;
#pragma omp parallel for num_threads(threads) schedule(dynamic, 10) reduction(+ : found)
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const Ray ray =
                    primaryRay(static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(size));
                uint32_t face = 0;
                HitRecord hit{0, 0, 0, FAR};
                if constexpr (std::is_void_v<Stats>) {
                    found += findClosestHit(s.view, ray, face, hit);
                } else {
                    Stats stats;
                    found += findClosestHitWithStats(s.view, ray, face, hit, stats);
                }
            }
        }
        hits = found;
    }
    state.counters["threads"] = threads;
    state.counters["hit%"] = 100.0 * static_cast<double>(hits) / (static_cast<double>(size) * size);
    state.counters["inner/ray"] = s.innerPerRay;
    state.counters["leaves/ray"] = s.leavesPerRay;
    state.counters["faces/ray"] = s.facesPerRay;
    state.counters["rays/s"] =
        benchmark::Counter(static_cast<double>(size) * size, benchmark::Counter::kIsIterationInvariantRate);
}

// The scene's shadow rays, on the threads of state.range(1).
template <typename Scene>
void runShadow(benchmark::State& state, const Scene& s) {
    const int threads = threadsOf(state.range(1));
    const int count = static_cast<int>(s.shadowRays.size());
    double blocked = 0;
    for (auto _ : state) {
        double sum = 0;
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1024) reduction(+ : sum)
        for (int n = 0; n < count; ++n) sum += shadowOpacity(s.view, s.shadowRays[n], s.shadowIgnore[n]) >= 1.0f;
        blocked = sum;
    }
    state.counters["threads"] = threads;
    state.counters["blocked%"] = count ? 100.0 * blocked / count : 0.0;
    state.counters["rays/s"] = benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ClosestHit(benchmark::State& state) { runClosestHit(state, sceneOf(static_cast<uint32_t>(state.range(0)))); }

void BM_Shadow(benchmark::State& state) { runShadow(state, sceneOf(static_cast<uint32_t>(state.range(0)))); }

void registerAll() {
    const std::vector<int64_t> sizes = smoke ? std::vector<int64_t>{2000} : std::vector<int64_t>{100000, 1000000};
    for (int64_t n : sizes) {
        benchmark::RegisterBenchmark("Build", BM_Build)->Args({n, 1})->Args({n, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
        for (int64_t t : {int64_t{1}, int64_t{0}}) {
            benchmark::RegisterBenchmark("ClosestHit", BM_ClosestHit)
                ->Args({n, t})
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark("Shadow", BM_Shadow)->Args({n, t})->Unit(benchmark::kMillisecond)->UseRealTime();
        }
    }
}

// ---------------------------------------------------------------- the BVH

// The same scenes through the eight-wide BVH: its own copy of the faces (the build
// reorders them), its tree and view, and the shadow rays of its own primary hits.
struct BvhBenchScene {
    std::vector<TraceFace> faces;
    BvhTree tree;
    BvhView view;
    std::vector<Ray> shadowRays;
    std::vector<uint32_t> shadowIgnore;
    double bytesPerFace = 0;
    double innerPerRay = 0, leavesPerRay = 0, facesPerRay = 0;
};

BvhBuildInput bvhInputOf(const BenchScene& s, TraceFace* faces, uint32_t threads) {
    BvhBuildInput in;
    in.vertices = s.mesh.vertices.data();
    in.vertexCount = s.mesh.vertexCount();
    in.faces = faces;
    in.faceCount = s.mesh.faceCount();
    in.threadCount = threads;
    return in;
}

BvhBenchScene& bvhSceneOf(uint32_t faces) {
    static std::map<uint32_t, std::unique_ptr<BvhBenchScene>> scenes;
    auto& slot = scenes[faces];
    if (slot) return *slot;
    BenchScene& bih = sceneOf(faces);
    slot = std::make_unique<BvhBenchScene>();
    BvhBenchScene& s = *slot;
    s.faces = bih.originalFaces;
    s.tree = buildBvh(bvhInputOf(bih, s.faces.data(), 1));
    s.view = makeBvhView(s.tree, bih.mesh.vertices.data(), s.faces.data());
    s.view.packetLanes = packetLanes;
    s.bytesPerFace = static_cast<double>(s.tree.bytes()) / bih.mesh.faceCount();

    // Every primary ray of the image against the BIH's: the same distance bit for bit
    // (both run the same triangle test and are exact), before any figure is printed.
    const uint32_t size = imageSize();
    const Vec3 light = makeVec3(3, 3, 3);
    uint64_t inner = 0, leaves = 0, tests = 0, rays = 0;
    for (uint32_t y = 0; y < size; ++y) {
        for (uint32_t x = 0; x < size; ++x) {
            const Ray ray = primaryRay(x, y, size);
            uint32_t f1 = 0, f2 = 0;
            HitRecord h1{0, 0, 0, FAR}, h2{0, 0, 0, FAR};
            BvhTraversalStats st;
            const bool a = findClosestHitWithStats(s.view, ray, f1, h1, st) != 0;
            const bool b = findClosestHit(bih.view, ray, f2, h2) != 0;
            if (a != b || (a && std::memcmp(&h1.t, &h2.t, sizeof h1.t) != 0)) {
                std::fprintf(stderr, "BVH differs from the BIH at pixel %u, %u\n", x, y);
                std::exit(1);
            }
            if (x % 4 == 0 && y % 4 == 0) {
                inner += st.innerNodes;
                leaves += st.leaves;
                tests += st.faceTests;
                ++rays;
            }
            if (a) {
                const Vec3 p = ray.origin + ray.direction * (h1.t - 0.00001f);
                s.shadowRays.push_back(makeRay(light, p - light));
                s.shadowIgnore.push_back(f1);
            }
        }
    }
    s.innerPerRay = static_cast<double>(inner) / rays;
    s.leavesPerRay = static_cast<double>(leaves) / rays;
    s.facesPerRay = static_cast<double>(tests) / rays;
    return s;
}

void BM_BvhBuild(benchmark::State& state) {
    BenchScene& bih = sceneOf(static_cast<uint32_t>(state.range(0)));
    BvhBenchScene& s = bvhSceneOf(static_cast<uint32_t>(state.range(0)));
    std::vector<TraceFace> faces;
    for (auto _ : state) {
        state.PauseTiming();
        faces = bih.originalFaces;
        state.ResumeTiming();
        BvhTree tree = buildBvh(bvhInputOf(bih, faces.data(), static_cast<uint32_t>(threadsOf(state.range(1)))));
        benchmark::DoNotOptimize(tree.nodes.data());
    }
    state.counters["faces/s"] =
        benchmark::Counter(static_cast<double>(bih.mesh.faceCount()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes/face"] = s.bytesPerFace;
}

// kStats: the counting descent, to show what the counters cost.
template <bool kStats>
void BM_BvhClosestHit(benchmark::State& state) {
    runClosestHit<std::conditional_t<kStats, BvhTraversalStats, void>>(
        state, bvhSceneOf(static_cast<uint32_t>(state.range(0))));
}

void BM_BvhShadow(benchmark::State& state) { runShadow(state, bvhSceneOf(static_cast<uint32_t>(state.range(0)))); }

void registerBvh() {
    const std::vector<int64_t> sizes = smoke ? std::vector<int64_t>{2000} : std::vector<int64_t>{100000, 1000000};
    for (int64_t n : sizes) {
        benchmark::RegisterBenchmark("BvhBuild", BM_BvhBuild)
            ->Args({n, 1})
            ->Args({n, 0})
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        for (int64_t t : {int64_t{1}, int64_t{0}}) {
            benchmark::RegisterBenchmark("BvhClosestHit", BM_BvhClosestHit<false>)
                ->Args({n, t})
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark("BvhClosestHitCounting", BM_BvhClosestHit<true>)
                ->Args({n, t})
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark("BvhShadow", BM_BvhShadow)
                ->Args({n, t})
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
}

}  // namespace

int run(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            smoke = true;
        } else if (std::strncmp(argv[i], "--max-bih-depth=", 16) == 0) {
            maxBihDepth = static_cast<uint32_t>(std::strtoul(argv[i] + 16, nullptr, 10));
        } else if (std::strncmp(argv[i], "--lanes=", 8) == 0) {
            packetLanes = static_cast<uint32_t>(std::strtoul(argv[i] + 8, nullptr, 10));
        } else if (std::strcmp(argv[i], "--no-leaf-geometry") == 0) {
            bytesPerFaceBudget = 0;
        } else {
            args.push_back(argv[i]);
        }
    }
    int n = static_cast<int>(args.size());
    registerAll();
    registerBvh();
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace meshtrace

int main(int argc, char** argv) { return meshtrace::run(argc, argv); }
