// meshtrace-cast-rays: the C++ side of the Python module's benchmark (bench/python_bench.py).
// Casts the rays of a file through a CastScene of the mesh, as the module builds it
// (coordinates as the file gives them), and prints the wall-clock milliseconds of each
// cast, so that the module's time for the same rays and structure can be set beside it.
//
//   meshtrace-cast-rays MESH STRUCTURE RAYS THREADS REPEATS
//
// RAYS: raw little-endian float32: the (n, 3) origins, then the (n, 3) directions.
// Prints "cast N rays: MS ms" per repeat and, last, "hits: H" (a check that both sides
// cast the same thing). Exit status 1 with one line on a failure.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "scene/mesh_import.h"
#include "trace/cast_batch.h"

namespace meshtrace {
namespace {

int run(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: meshtrace-cast-rays MESH STRUCTURE RAYS THREADS REPEATS\n";
        return 2;
    }
    const std::optional<Structure> structure = structureNamed(argv[2]);
    if (!structure) {
        std::cerr << "meshtrace-cast-rays: unknown structure \"" << argv[2] << "\"\n";
        return 2;
    }
    const uint32_t threads = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
    const int repeats = std::atoi(argv[5]);
    MeshData mesh;
    std::ostringstream diagnostics;
    if (!loadMeshFile(argv[1], mesh, diagnostics, MeshPlacement::AS_GIVEN)) {
        std::cerr << diagnostics.str();
        return 1;
    }
    std::vector<TraceVertex> vertices(mesh.vertexCount);
    for (uint32_t j = 0; j < mesh.vertexCount; ++j) {
        const float* p = &mesh.positions[3 * j];
        const float* n = &mesh.normals[3 * j];
        vertices[j] = TraceVertex{makeVec3(p[0], p[1], p[2]), makeVec3(n[0], n[1], n[2]), makeVec3(1, 1, 1)};
    }
    std::vector<TraceFace> faces(mesh.faceCount);
    for (uint32_t f = 0; f < mesh.faceCount; ++f) {
        for (int c = 0; c < 3; ++c) faces[f].vertexIndex[c] = mesh.indices[3 * f + c];
        faces[f].material = Material{};
    }
    CastOptions options;
    options.threads = 0;
    Result<CastScene> scene =
        CastScene::build(*structure, vertices.data(), mesh.vertexCount, faces.data(), mesh.faceCount, options);
    if (!scene) {
        std::cerr << "meshtrace-cast-rays: " << scene.error() << '\n';
        return 1;
    }
    std::ifstream in(argv[3], std::ios::binary | std::ios::ate);
    if (!in) {
        std::cerr << "meshtrace-cast-rays: cannot open \"" << argv[3] << "\"\n";
        return 1;
    }
    const auto bytes = static_cast<size_t>(in.tellg());
    in.seekg(0);
    const size_t count = bytes / (6 * sizeof(float));
    // Two arrays of (count, 3), as numpy hands them to the module.
    std::vector<float> origins(3 * count), directions(3 * count);
    in.read(reinterpret_cast<char*>(origins.data()), static_cast<std::streamsize>(origins.size() * sizeof(float)));
    in.read(reinterpret_cast<char*>(directions.data()), static_cast<std::streamsize>(directions.size() * sizeof(float)));
    RayBatch batch;
    batch.count = count;
    batch.origins = RayVectors{origins.data(), 3};
    batch.directions = RayVectors{directions.data(), 3};
    std::vector<float> t(count), b1(count), b2(count);
    std::vector<int32_t> face(count);
    const HitArrays out{t.data(), face.data(), b1.data(), b2.data()};
    scene.value().intersect(batch, out, threads);  // warm-up
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        scene.value().intersect(batch, out, threads);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("cast %zu rays: %.3f ms\n", count, ms);
    }
    size_t hits = 0;
    for (int32_t f : face) hits += f >= 0 ? 1 : 0;
    std::printf("hits: %zu\n", hits);
    return 0;
}

}  // namespace
}  // namespace meshtrace

int main(int argc, char** argv) { return meshtrace::run(argc, argv); }
