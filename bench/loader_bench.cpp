// Loader benchmark: readMeshFile on generated `.m` files against the floor of
// a two-pass streaming reader (reading the same file twice, no parsing).
//
//   meshtrace-bench-loader [benchmark flags] [--loader_sizes=10000,100000,1000000]
//       Google Benchmark over generated bumpy spheres of those face counts
//       (written to a temporary folder first); MB/s and faces/s, wall-clock,
//       for the reader's automatic thread count and for one thread.
//   meshtrace-bench-loader MESH.m ...
//       One summary per file, median of 7 timed runs after a warm-up, as
//       "name: value" lines (bench/run.sh collects them).
// Every load is checked (counts against the generator, or against the text's
// own count of lines) before any figure is printed.
//
// The same meshes are also written as binary PLY, OBJ and glTF and loaded
// through loadMeshFile (BM_LoadFormat/ply, /obj, /gltf: our PLY and OBJ
// readers, assimp in its child process for glTF) and PLY and OBJ through
// assimp too (/ply-assimp, /obj-assimp), to compare with BM_LoadMesh of the
// `.m` file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "scene/mesh_import.h"
#include "scene/mesh_loader.h"
#include "tools/mesh_shapes.h"
#include "tools/mesh_writers.h"

namespace meshtrace {

namespace {

namespace fs = std::filesystem;

// The floor: two sequential reads of the whole file through a 1 MiB buffer.
size_t readTwice(const std::string& path, std::vector<char>& buffer) {
    size_t total = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) return 0;
        ssize_t n;
        while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
            total += static_cast<size_t>(n);
            benchmark::DoNotOptimize(buffer[static_cast<size_t>(n) - 1]);
        }
        ::close(fd);
    }
    return total;
}

struct Sample {
    std::string path;
    size_t vertices, faces, bytes;
};

std::vector<Sample> samples;

// `threads` 0: the reader's own choice (see readMeshFile); 1: the
// single-threaded reader.
void BM_LoadMesh(benchmark::State& state, size_t sample, unsigned threads) {
    const Sample& s = samples[sample];
    for (auto _ : state) {
        MeshData mesh;
        std::ostringstream diagnostics;
        if (!readMeshFile(s.path, mesh, diagnostics, threads) || mesh.vertexCount != s.vertices || mesh.faceCount != s.faces ||
            !diagnostics.str().empty()) {
            state.SkipWithError("the loaded mesh differs from the generated one");
            return;
        }
        benchmark::DoNotOptimize(mesh.positions.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.bytes));
    state.counters["faces/s"] =
        benchmark::Counter(static_cast<double>(s.faces), benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(std::to_string(s.faces) + " faces");
}

// The sample written in another format: `path` loaded by `route`.
void BM_LoadFormat(benchmark::State& state, size_t sample, std::string path, ImportRoute route) {
    const Sample& s = samples[sample];
    for (auto _ : state) {
        MeshData mesh;
        std::ostringstream diagnostics;
        const bool loaded = meshFormatOf(path) == MeshFormat::M ? readMeshFile(path, mesh, diagnostics)
                                                                 : importMeshFile(path, mesh, diagnostics, route);
        if (!loaded || mesh.vertexCount != s.vertices || mesh.faceCount != s.faces || !diagnostics.str().empty()) {
            state.SkipWithError(("the loaded mesh differs from the generated one: " + diagnostics.str()).c_str());
            return;
        }
        benchmark::DoNotOptimize(mesh.positions.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(path)));
    state.counters["faces/s"] =
        benchmark::Counter(static_cast<double>(s.faces), benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(std::to_string(s.faces) + " faces");
}

void BM_ReadTwiceFloor(benchmark::State& state, size_t sample) {
    const Sample& s = samples[sample];
    std::vector<char> buffer(static_cast<size_t>(1) << 20);
    for (auto _ : state) {
        if (readTwice(s.path, buffer) != 2 * s.bytes) {
            state.SkipWithError("short read");
            return;
        }
    }
    // Bytes of the file (not the 2x read), so MB/s compares with the loader's.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.bytes));
    state.counters["faces/s"] =
        benchmark::Counter(static_cast<double>(s.faces), benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(std::to_string(s.faces) + " faces");
}

double medianMs(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F>
double timeMs(F f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Independent counts for the check: "Vertex" lines and "Face" lines (the
// generated files hold triangles only; other files get a looser check).
void countLines(const std::string& path, size_t& vertexLines, size_t& faceLines) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    vertexLines = faceLines = 0;
    while (std::getline(in, line)) {
        if (line.rfind("Vertex", 0) == 0) ++vertexLines;
        if (line.rfind("Face", 0) == 0) ++faceLines;
    }
}

int summariseFiles(int argc, char** argv) {
    std::vector<char> buffer(static_cast<size_t>(1) << 20);
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        size_t vertexLines, faceLines;
        countLines(path, vertexLines, faceLines);
        MeshData mesh;
        std::ostringstream diagnostics;
        if (!readMeshFile(path, mesh, diagnostics) || mesh.vertexCount != vertexLines || mesh.faceCount < faceLines) {
            std::fprintf(stderr, "%s: load check failed (%u vertices for %zu lines, %u faces for %zu lines)\n%s",
                         path.c_str(), mesh.vertexCount, vertexLines, mesh.faceCount, faceLines,
                         diagnostics.str().c_str());
            return 1;
        }
        const double bytes = static_cast<double>(fs::file_size(path));
        std::vector<double> load, floor;
        // The first run of each warms the page cache and is dropped.
        for (int run = 0; run < 8; ++run) {
            const double f = timeMs([&] { readTwice(path, buffer); });
            if (run > 0) floor.push_back(f);
        }
        for (int run = 0; run < 8; ++run) {
            const double l = timeMs([&] {
                MeshData m;
                std::ostringstream d;
                readMeshFile(path, m, d);
                benchmark::DoNotOptimize(m.positions.data());
            });
            if (run > 0) load.push_back(l);
        }
        const double loadMs = medianMs(load), floorMs = medianMs(floor);
        std::printf("file: %s\n", path.c_str());
        std::printf("faces: %u\n", mesh.faceCount);
        std::printf("file MB: %.3f\n", bytes / 1e6);
        std::printf("load ms: %.3f\n", loadMs);
        std::printf("read twice ms: %.3f\n", floorMs);
        std::printf("load MB/s: %.1f\n", bytes / 1e6 / (loadMs / 1e3));
        std::printf("load Mfaces/s: %.2f\n", mesh.faceCount / 1e6 / (loadMs / 1e3));
        std::printf("load / read twice: %.2f\n", loadMs / floorMs);
    }
    return 0;
}

} // namespace

int run(int argc, char** argv) {
    std::vector<size_t> sizes = {10000, 100000, 1000000};
    // Our own flag first; Google Benchmark rejects flags it does not know.
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const char* flag = "--loader_sizes=";
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) {
            sizes.clear();
            std::stringstream list{std::string(argv[i]).substr(std::strlen(flag))};
            std::string item;
            while (std::getline(list, item, ',')) sizes.push_back(std::stoul(item));
        } else {
            rest.push_back(argv[i]);
        }
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (restCount > 1) return summariseFiles(restCount, rest.data());

    const fs::path dir = fs::temp_directory_path() / ("meshtrace-bench-loader-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (size_t n : sizes) {
        const ShapeMesh shape = makeShape(ShapeKind::BUMPY_SPHERE, n, 1);
        const std::string path = (dir / ("bumpy_" + std::to_string(n) + ".m")).string();
        std::string error;
        if (!writeMeshFile(path, shape, {"loader benchmark"}, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        samples.push_back({path, shape.vertexCount(), shape.faceCount(), static_cast<size_t>(fs::file_size(path))});
        for (const char* extension : {".ply", ".obj", ".gltf"}) {
            const std::string other = (dir / ("bumpy_" + std::to_string(n) + extension)).string();
            if (!writeMeshAs(other, shape, {"loader benchmark"}, MeshWriteOptions{}, error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
        }
    }
    for (size_t i = 0; i < samples.size(); ++i) {
        std::string load = "BM_LoadMesh/", single = "BM_LoadMesh1Thread/", floor = "BM_ReadTwiceFloor/";
        load += std::to_string(sizes[i]);
        single += std::to_string(sizes[i]);
        floor += std::to_string(sizes[i]);
        // Wall-clock time: the reader runs threads of its own.
        benchmark::RegisterBenchmark(load.c_str(), BM_LoadMesh, i, 0u)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(single.c_str(), BM_LoadMesh, i, 1u)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(floor.c_str(), BM_ReadTwiceFloor, i)->Unit(benchmark::kMillisecond)->UseRealTime();
        const std::string base = (dir / ("bumpy_" + std::to_string(sizes[i]))).string();
        for (const auto& [name, extension, route] :
             {std::tuple{"ply", ".ply", ImportRoute::OWN_READERS}, std::tuple{"ply-assimp", ".ply", ImportRoute::ASSIMP},
              std::tuple{"obj", ".obj", ImportRoute::OWN_READERS}, std::tuple{"obj-assimp", ".obj", ImportRoute::ASSIMP},
              std::tuple{"gltf", ".gltf", ImportRoute::OWN_READERS}}) {
            const std::string label = std::string("BM_LoadFormat/") + name + "/" + std::to_string(sizes[i]);
            benchmark::RegisterBenchmark(label.c_str(), BM_LoadFormat, i, base + extension, route)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(dir);
    return 0;
}

}  // namespace meshtrace

int main(int argc, char** argv) { return meshtrace::run(argc, argv); }
