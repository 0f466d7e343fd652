// meshtrace-bench-build: the eight-wide BVH's build (buildBvh) against Embree 3's
// rtcCommitScene at its default build quality, on the scene of a default render (mesh
// and floor, eye space, start-up view), and nothing else: no rays are cast.
//
// Per mesh, each run times, one after the other, our build on one thread, Embree's
// commit on a one-thread device, our build on all threads and Embree's commit on an
// all-thread device, so that both sides of a ratio meet the same minutes of a shared
// machine; a figure is the median of the runs after one warm-up round, a ratio the
// median of the per-run ratios (Embree's time over ours: above 1 we are faster). Every
// build starts from the file order of the faces and an Embree scene made anew.
//
// CPU over wall time: the process's CPU time over a build or commit, which also counts
// any thread of Embree's pool still spinning from the commit before (an upper bound).
//
// Memory: the BVH's bytes per face (nodes and leaf geometry) and each side's peak, the
// rise of the process's resident high-water mark over one build from a reset mark
// (/proc/self/clear_refs), which counts every page the build touched and kept or freed.
//
// Exit status: 0 figures printed; 1 a mesh cannot be read; 2 usage.

#include <embree3/rtcore.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "accel/bvh_build.h"
#include "bench/bench_timing.h"
#include "bench/compare_scene.h"
#include "bench/embree_bench_scene.h"

namespace meshtrace {

namespace {

using bench::Clock;
using bench::median;
using bench::processCpuSeconds;
using bench::secondsSince;

// A field of /proc/self/status in kB ("VmHWM", "VmRSS"), or -1.
long statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
    }
    return -1;
}

// Resets the resident high-water mark to the present resident size; false where the
// kernel does not allow it.
bool resetPeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

RTCDevice newDevice(int threads) { return bench::newBenchDevice(threads, "meshtrace-bench-build"); }

// An Embree scene over the exported scene's buffers, not yet committed.
RTCScene makeEmbreeScene(RTCDevice device, const bench::ExportedScene& scene) {
    return bench::makeEmbreeScene(device, scene.vertices.data(), scene.vertices.size(), scene.faces.data(),
                                  scene.faces.size());
}

struct Options {
    int runs = 5;
    int threads = 0;  // 0: every hardware thread
    bool peak = true;
    bool skipOne = false;     // time the N-thread builds alone
    bool hash = false;        // print a hash of the one-thread build's output and stop
    bool freshPages = false;  // every large block mapped afresh, as in a process's first build
    std::vector<std::string> meshes;
};

int peakPipe[2] = {-1, -1};

int runMesh(const std::string& path, const Options& o) {
    bench::ExportedScene scene;
    std::string error;
    if (!bench::loadExportedScene(path, scene, error)) {
        std::cerr << "meshtrace-bench-build: " << error << "\n";
        return 1;
    }
    const std::vector<TraceFace> original = scene.faces;
    const uint32_t n = static_cast<uint32_t>(original.size());
    std::vector<TraceFace> faces = original;
    const int all = o.threads > 0 ? o.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

    // The build's input over the faces in the file's order (a build reorders them).
    const auto freshInput = [&](int threads) {
        std::copy(original.begin(), original.end(), faces.begin());
        BvhBuildInput in;
        in.vertices = scene.vertices.data();
        in.vertexCount = static_cast<uint32_t>(scene.vertices.size());
        in.faces = faces.data();
        in.faceCount = n;
        in.threadCount = static_cast<uint32_t>(threads);
        return in;
    };
    double lastCpu = 0.0;  // CPU seconds of the last build or commit, all threads
    auto ours = [&](int threads) {
        const BvhBuildInput in = freshInput(threads);
        const double cpu = processCpuSeconds();
        const auto start = Clock::now();
        BvhTree tree = buildBvh(in);
        const double t = secondsSince(start);
        lastCpu = processCpuSeconds() - cpu;
        return std::make_pair(t, tree.bytes());
    };
    if (o.hash) {
        // FNV-1a over the node array, the face order and the corner copy of a build on
        // one thread and on all: two builds of the code agree when their hashes do.
        for (const int threads : {1, all}) {
            const BvhTree tree = buildBvh(freshInput(threads));
            uint64_t h = 1469598103934665603ull;
            const auto mix = [&](const void* data, size_t bytes) {
                const auto* p = static_cast<const unsigned char*>(data);
                for (size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 1099511628211ull;
            };
            mix(tree.nodes.data(), tree.nodes.size() * sizeof(BvhNode));
            mix(faces.data(), faces.size() * sizeof(TraceFace));
            mix(tree.leafGeometry.offsets.data(), tree.leafGeometry.offsets.size() * sizeof(int32_t));
            mix(tree.leafGeometry.positions.data(), tree.leafGeometry.positions.size() * sizeof(float));
            std::printf("%s: %d thread(s): %zu nodes, depth %u, %u leaves, hash %016llx\n", path.c_str(), threads,
                        tree.nodes.size(), tree.depth, tree.leafCount, static_cast<unsigned long long>(h));
        }
        return 0;
    }

    // Embree's thread pool is shared by its devices, so each commit gets a device of its
    // own, started (threads made) by the commit of a small scene before the timed one.
    bench::ExportedScene small;
    small.vertices = scene.vertices;
    small.faces.assign(original.begin(), original.begin() + std::min<size_t>(original.size(), 4096));
    auto theirs = [&](int threads) {
        RTCDevice device = newDevice(threads);
        RTCScene warm = makeEmbreeScene(device, small);
        rtcCommitScene(warm);
        rtcReleaseScene(warm);
        RTCScene s = makeEmbreeScene(device, scene);
        const double cpu = processCpuSeconds();
        const auto start = Clock::now();
        rtcCommitScene(s);
        const double t = secondsSince(start);
        lastCpu = processCpuSeconds() - cpu;
        rtcReleaseScene(s);
        rtcReleaseDevice(device);
        return t;
    };

    std::function<void()> peakLines = [] {};
    if (o.peak) {
        // Each side's peak in a child process of its own, before any build of this process,
        // from a reset high-water mark, with blocks of 256 KiB and more mapped for each
        // allocation (a fixed threshold, where glibc's rises with the blocks freed), so
        // that every page the build touches counts.
        const auto peakOf = [&](auto&& build) -> long {
            std::fflush(stdout);
            const pid_t pid = fork();
            if (pid == 0) {
                mallopt(M_MMAP_THRESHOLD, 256 << 10);
                if (!resetPeak()) _exit(1);
                const long base = statusKb("VmRSS");
                build();
                const long kb = statusKb("VmHWM") - base;
                _exit(write(peakPipe[1], &kb, sizeof kb) == sizeof kb ? 0 : 1);
            }
            long kb = -1;
            int status = 0;
            if (pid > 0 && read(peakPipe[0], &kb, sizeof kb) != sizeof kb) kb = -1;
            if (pid > 0) waitpid(pid, &status, 0);
            return kb;
        };
        const long ourKb = peakOf([&] { ours(all); });
        const long theirKb = peakOf([&] {
            RTCDevice device = newDevice(all);
            RTCScene s = makeEmbreeScene(device, scene);
            rtcCommitScene(s);
        });
        peakLines = [=] {
        if (ourKb < 0 || theirKb < 0) {
            std::printf("  peak memory: not measured (/proc/self/clear_refs cannot be written here)\n");
        } else {
            std::printf("  BVH build peak MB (%d threads)      %10.1f (%.1f B/face)\n", all, ourKb / 1024.0,
                        ourKb * 1024.0 / n);
            std::printf("  Embree commit peak MB (%d threads)  %10.1f (%.1f B/face)\n", all, theirKb / 1024.0,
                        theirKb * 1024.0 / n);
        }
        };
    }

    std::vector<double> o1, e1, oa, ea, r1, ra, cpuA, cpuE;
    size_t bytes = 0;
    for (int r = 0; r <= o.runs; ++r) {
        const double a = o.skipOne ? 0.0 : ours(1).first;
        const double c = o.skipOne ? 0.0 : theirs(1);
        const auto [d, b] = ours(all);
        cpuA.push_back(lastCpu / d);
        const double e = theirs(all);
        cpuE.push_back(lastCpu / e);
        bytes = b;
        if (r == 0) continue;  // warm-up
        o1.push_back(a);
        e1.push_back(c);
        oa.push_back(d);
        ea.push_back(e);
        r1.push_back(a > 0.0 ? c / a : 0.0);
        ra.push_back(e / d);
    }
    std::printf("%s: %u faces (mesh and floor), %d runs\n", path.c_str(), n, o.runs);
    std::printf("  BVH build ms (1 thread)                %10.2f\n", median(o1) * 1e3);
    std::printf("  Embree commit ms (1 thread)            %10.2f\n", median(e1) * 1e3);
    std::printf("  BVH build / Embree commit (1 thread)   %10.3f x\n", median(r1));
    std::printf("  BVH build ms (%d threads)           %10.2f\n", all, median(oa) * 1e3);
    std::printf("  Embree commit ms (%d threads)       %10.2f\n", all, median(ea) * 1e3);
    std::printf("  BVH build / Embree commit (%d thr.) %10.3f x\n", all, median(ra));
    std::printf("  CPU/wall of the %d-thread runs: BVH build %.1f, Embree commit %.1f\n", all, median(cpuA),
                median(cpuE));
    std::printf("  BVH bytes/face in all                  %10.2f B\n", static_cast<double>(bytes) / n);
    peakLines();
    return 0;
}

}  // namespace

}  // namespace meshtrace

int main(int argc, char** argv) {
    using namespace meshtrace;
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--runs" || a == "--threads") && i + 1 < argc) {
            const int v = std::atoi(argv[++i]);
            if (v < 1) {
                std::cerr << "meshtrace-bench-build: " << a << " needs a number of at least 1\n";
                return 2;
            }
            (a == "--runs" ? o.runs : o.threads) = v;
        } else if (a == "--skip-one") {
            o.skipOne = true;
        } else if (a == "--hash") {
            o.hash = true;
        } else if (a == "--fresh-pages") {
            o.freshPages = true;
        } else if (a == "--no-peak") {
            o.peak = false;
        } else if (a == "--help" || a == "-h") {
            std::cout << "usage: meshtrace-bench-build [--runs N] [--threads N] [--no-peak] [--fresh-pages] [--skip-one] [--hash] MESH...\n"
                         "  times buildBvh against Embree's rtcCommitScene (default quality) on 1 and N threads\n"
                         "  (default: every hardware thread), alternating per run; medians of N runs (default 5)\n"
                         "  after a warm-up; then each side's peak resident memory over one N-thread build\n"
                         "  --skip-one: time the N-thread builds alone\n"
                         "  --hash: print a hash of the node array, face order and corner copy of a 1- and an\n"
                         "  N-thread build, and time nothing\n"
                         "  --fresh-pages: large blocks mapped for each allocation and unmapped when freed, so\n"
                         "  that every build pays for its first touches (glibc's default keeps freed blocks)\n";
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            std::cerr << "meshtrace-bench-build: unknown option " << a << " (see --help)\n";
            return 2;
        } else {
            o.meshes.push_back(a);
        }
    }
    if (o.meshes.empty()) {
        std::cerr << "usage: meshtrace-bench-build [--runs N] [--threads N] [--no-peak] [--fresh-pages] [--skip-one] [--hash] MESH...\n";
        return 2;
    }
    if (o.freshPages) mallopt(M_MMAP_THRESHOLD, 256 << 10);
    if (pipe(peakPipe) != 0) o.peak = false;
    int status = 0;
    for (const std::string& m : o.meshes) status = std::max(status, runMesh(m, o));
    return status;
}
