// Smoke runs of the comparison benchmarks on a tiny generated mesh, so that they never
// rot: every tool runs to the end and its results are checked; nothing is timed.
//
// Also the cross-check that the benchmarks' own rebuild of the render's scene is the
// buffer the render job exports (meshtrace-render --export-obj), value for value.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/compare_scene.h"
#include "scene/framing.h"
#include "tests/support/temp_dir.h"
#include "tools/mesh_shapes.h"

using namespace meshtrace;

namespace fs = std::filesystem;

namespace {

struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs a shell command, standard error merged into the captured output.
CommandResult run(const std::string& command) {
    CommandResult r;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
    const int raw = pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

std::string quoted(const fs::path& p) {
    std::string s(1, '\'');
    s += p.string();
    s += '\'';
    return s;
}

class BenchSmoke : public ::testing::Test {
protected:
    void SetUp() override {
        mesh_ = dir_ / "bumpy.m";
        // A small closed surface: it covers part of the view, casts a shadow on the floor
        // and is crossed twice by rays that pass through it.
        const ShapeMesh shape = makeShape(ShapeKind::BUMPY_SPHERE, 600, 7);
        std::string error;
        ASSERT_TRUE(writeMeshFile(mesh_.string(), shape, {"bench smoke mesh"}, error)) << error;
        shapeFaces_ = shape.faceCount();
        shapeVertices_ = shape.vertexCount();
    }

    testsupport::TempDir temp_{"meshtrace-bench-smoke"};
    const fs::path dir_ = temp_.path();
    fs::path mesh_;
    size_t shapeFaces_ = 0;
    size_t shapeVertices_ = 0;
};

// Figures of the TSV written by meshtrace-compare-embree: name -> value.
std::map<std::string, double> readFigures(const fs::path& tsv) {
    std::map<std::string, double> figures;
    std::ifstream in(tsv);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::stringstream ss(line);
        std::string col;
        while (std::getline(ss, col, '\t')) cols.push_back(col);
        if (cols.size() == 4) figures[cols[2]] = std::stod(cols[3]);
    }
    return figures;
}

TEST_F(BenchSmoke, CompareEmbreeChecksHitsThenPrintsEveryFigure) {
    const fs::path tsv = dir_ / "figures.tsv";
    const CommandResult r = run(std::string(MESHTRACE_COMPARE_EMBREE) + " --runs 1 --min-seconds 0 --size 48 --threads 2 --tsv " +
                      quoted(tsv) + " " + quoted(mesh_));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("2 threads give the 1-thread results: yes"), std::string::npos) << r.output;

    const auto figures = readFigures(tsv);
    ASSERT_TRUE(figures.count("hit agreement %")) << r.output;
    EXPECT_GE(figures.at("hit agreement %"), 99.9);
    EXPECT_GE(figures.at("shadow agreement %"), 99.9);
    EXPECT_EQ(figures.at("faces (merged)"), static_cast<double>(shapeFaces_ + FLOOR_FACE_COUNT));
    EXPECT_EQ(figures.at("primary rays"), 48.0 * 48.0);
    // Some rays reach the mesh or the floor, most pass above the floor.
    EXPECT_GT(figures.at("primary rays hitting a face"), 0.0);
    EXPECT_LT(figures.at("primary rays hitting a face"), 48.0 * 48.0);
    // A tree of n nodes has (n + 1) / 2 leaves; it needs at least one node per leaf of
    // at most 3 faces, and stores 16 bytes per node.
    const double nodes = figures.at("BIH nodes");
    EXPECT_GE((nodes + 1) / 2, figures.at("faces (merged)") / 3);
    EXPECT_NEAR(figures.at("BIH bytes/face"), nodes * 16 / figures.at("faces (merged)"), 1e-9);
    // The whole tree holds at least its nodes.
    EXPECT_GE(figures.at("BIH bytes/face in all"), figures.at("BIH bytes/face"));
    for (const char* name : {"BIH build ms", "Embree commit ms (1 thread)", "closest Mrays/s ours (1 thread)",
                             "closest Mrays/s Embree (2 threads)", "shadow Mrays/s ours (2 threads)",
                             "shadow ours/Embree (1 thread)", "closest ours/Embree, hitting rays (2 threads)"}) {
        ASSERT_TRUE(figures.count(name)) << name;
        EXPECT_GT(figures.at(name), 0.0) << name;
    }
}

TEST_F(BenchSmoke, CompareEmbreeFailsOnAMissingMeshAndOnBadUsage) {
    EXPECT_EQ(run(std::string(MESHTRACE_COMPARE_EMBREE) + " --runs 1 " + quoted(dir_ / "absent.m")).status, 1);
    EXPECT_EQ(run(std::string(MESHTRACE_COMPARE_EMBREE)).status, 2);
    EXPECT_EQ(run(std::string(MESHTRACE_COMPARE_EMBREE) + " --bogus " + quoted(mesh_)).status, 2);
}

// The ray sets through every structure, framed and in the start-up view: the checks
// pass and every figure of every set, structure and thread count is printed. 37 x 37
// pixels: the directions of a power-of-two image are dyadic and meet the floor's grid
// lines exactly in a few pixels, where Embree's float test lets rays through an edge
// (4 of 1024 at 32 x 32), which would fail the agreement check on so few rays.
TEST_F(BenchSmoke, RaySetsBenchChecksThenPrintsEveryFigure) {
    for (const char* view : {"framed", "default"}) {
        SCOPED_TRACE(view);
        const fs::path tsv = dir_ / (std::string(view) + ".tsv");
        const CommandResult r = run(std::string(MESHTRACE_BENCH_RAYSETS) + " --runs 1 --min-seconds 0 --size 37" +
                                    " --threads 2 --view " + view + " --tsv " + quoted(tsv) + " " + quoted(mesh_));
        ASSERT_EQ(r.status, 0) << r.output;
        const auto f = readFigures(tsv);
        ASSERT_TRUE(f.count("primary rays")) << r.output;
        EXPECT_EQ(f.at("primary rays"), 37.0 * 37.0);
        EXPECT_EQ(f.at("ao rays"), 8.0 * f.at("shadow rays"));
        EXPECT_EQ(f.at("diffuse rays"), f.at("shadow rays"));
        EXPECT_GT(f.at("shadow rays"), 0.0);
        for (const char* set : {"primary", "shadow", "ao", "diffuse"}) {
            const std::string s = set;
            EXPECT_EQ(f.at(s + " bih and bvh equal %"), 100.0) << s;
            EXPECT_GE(f.at(s + " bvh agreement with Embree %"), 99.9) << s;
            for (const char* way : {"bih", "bvh", "embree", "embree robust"}) {
                for (const char* threads : {" (1 thread)", " (2 threads)"}) {
                    const std::string name = s + " " + way + " Mrays/s" + threads;
                    ASSERT_TRUE(f.count(name)) << name;
                    EXPECT_GT(f.at(name), 0.0) << name;
                }
            }
            EXPECT_GT(f.at(s + " bvh /Embree (1 thread)"), 0.0) << s;
            EXPECT_GT(f.at(s + " bih /Embree robust (2 threads)"), 0.0) << s;
            EXPECT_GT(f.at(s + " bvh inner nodes per ray"), 0.0) << s;
        }
        for (const char* way : {"bih", "bvh", "embree", "embree robust"}) {
            EXPECT_GT(f.at(std::string(way) + " build ms (2 threads)"), 0.0) << way;
            EXPECT_GT(f.at(std::string(way) + " bytes/face"), 0.0) << way;
        }
        EXPECT_GT(f.at("bvh build /Embree commit (1 thread)"), 0.0);
        EXPECT_GT(f.at("peak resident MB"), 0.0);
    }
    // Framed, the mesh fills much of the view; in the start-up view the small mesh
    // leaves most of it to the floor and the background.
    const auto framed = readFigures(dir_ / "framed.tsv");
    const auto start = readFigures(dir_ / "default.tsv");
    EXPECT_GT(framed.at("shadow rays"), start.at("shadow rays"));
}

TEST_F(BenchSmoke, RaySetsBenchFailsOnAMissingMeshAndOnBadUsage) {
    const std::string tool = MESHTRACE_BENCH_RAYSETS;
    EXPECT_EQ(run(tool + " --runs 1 " + quoted(dir_ / "absent.m")).status, 1);
    EXPECT_EQ(run(tool).status, 2);
    EXPECT_EQ(run(tool + " --view sideways " + quoted(mesh_)).status, 2);
    EXPECT_EQ(run(tool + " --sets primary,glossy " + quoted(mesh_)).status, 2);
    EXPECT_EQ(run(tool + " --bogus " + quoted(mesh_)).status, 2);
}

// The framed scene as "Fit view" leaves it, seen from the eye: the mesh stands on the
// floor, centred in the start-up window's perspective (45 degrees high, the 3-D view's
// aspect), and fills 80 % of its height or of its width.
TEST_F(BenchSmoke, FramedSceneStandsOnTheFloorCentredInTheView) {
    bench::ExportedScene scene;
    std::string error;
    ASSERT_TRUE(bench::loadExportedScene(mesh_.string(), scene, error, bench::SceneView::framed)) << error;
    const uint32_t nv = scene.meshVertexCount;
    // The floor's plane in eye space: through its first corners.
    const Vec3 a = scene.vertices[nv].position, b = scene.vertices[nv + 1].position,
               c = scene.vertices[nv + FLOOR_SIDE].position;
    Vec3 up = cross(c - a, b - a);
    up = (1.0f / length(up)) * up;
    const double halfHeight = std::tan(22.5 * 3.14159265358979323846 / 180.0);
    double lowest = INFINITY, u0 = INFINITY, u1 = -INFINITY, v0 = INFINITY, v1 = -INFINITY;
    for (uint32_t i = 0; i < nv; ++i) {
        const Vec3 p = scene.vertices[i].position;
        lowest = std::min(lowest, static_cast<double>(dot(p - a, up)));
        u0 = std::min(u0, p.x / -static_cast<double>(p.z)), u1 = std::max(u1, p.x / -static_cast<double>(p.z));
        v0 = std::min(v0, p.y / -static_cast<double>(p.z)), v1 = std::max(v1, p.y / -static_cast<double>(p.z));
    }
    const double size = v1 - v0;
    EXPECT_NEAR(lowest, 0.0, 1e-4 * size);
    EXPECT_NEAR(u0 + u1, 0.0, 1e-4);
    EXPECT_NEAR(v0 + v1, 0.0, 1e-4);
    const double fill = std::max((v1 - v0) / (2 * halfHeight), (u1 - u0) / (2 * halfHeight * START_VIEW_ASPECT));
    EXPECT_NEAR(fill, 0.8, 1e-4);
}

// The benchmarks read every format the program reads: the same mesh written as OBJ
// exports the same scene as its `.m` file, in both views (an OBJ once went through the
// `.m` reader, which found no statements and benchmarked the floor alone).
TEST_F(BenchSmoke, AnObjFileGivesTheSceneOfItsMFile) {
    const ShapeMesh shape = makeShape(ShapeKind::BUMPY_SPHERE, 600, 7);
    const fs::path obj = dir_ / "bumpy.obj";
    {
        std::ofstream out(obj);
        out.precision(9);
        for (size_t i = 0; i < shape.vertexCount(); ++i) {
            out << "v " << shape.positions[3 * i] << ' ' << shape.positions[3 * i + 1] << ' '
                << shape.positions[3 * i + 2] << '\n';
        }
        for (size_t f = 0; f < shape.faceCount(); ++f) {
            out << "f " << shape.indices[3 * f] + 1 << ' ' << shape.indices[3 * f + 1] + 1 << ' '
                << shape.indices[3 * f + 2] + 1 << '\n';
        }
    }
    for (const auto view : {bench::SceneView::start, bench::SceneView::framed}) {
        bench::ExportedScene fromM, fromObj;
        std::string error;
        ASSERT_TRUE(bench::loadExportedScene(mesh_.string(), fromM, error, view)) << error;
        ASSERT_TRUE(bench::loadExportedScene(obj.string(), fromObj, error, view)) << error;
        ASSERT_EQ(fromObj.meshVertexCount, fromM.meshVertexCount);
        ASSERT_EQ(fromObj.faces.size(), fromM.faces.size());
        ASSERT_EQ(fromObj.vertices.size(), fromM.vertices.size());
        for (size_t i = 0; i < fromM.vertices.size(); ++i) {
            const Vec3 a = fromM.vertices[i].position, b = fromObj.vertices[i].position;
            ASSERT_FLOAT_EQ(a.x, b.x) << "vertex " << i;
            ASSERT_FLOAT_EQ(a.y, b.y) << "vertex " << i;
            ASSERT_FLOAT_EQ(a.z, b.z) << "vertex " << i;
        }
    }
}

// Counts of a mesh2 block: "vertex_vectors { N," and so on, in file order.
std::vector<long> povCounts(const std::string& text, const std::string& keyword) {
    std::vector<long> counts;
    for (size_t at = text.find(keyword); at != std::string::npos; at = text.find(keyword, at + 1)) {
        counts.push_back(std::strtol(text.c_str() + text.find('{', at) + 1, nullptr, 10));
    }
    return counts;
}

TEST_F(BenchSmoke, PovSceneHoldsTheMeshAndTheFloor) {
    const fs::path pov = dir_ / "scene.pov";
    const CommandResult r = run(std::string(MESHTRACE_POV_SCENE) + " " + quoted(mesh_) + " " + quoted(pov));
    ASSERT_EQ(r.status, 0) << r.output;
    std::ifstream in(pov);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<long> vertexCounts = povCounts(text, "vertex_vectors");
    const std::vector<long> normalCounts = povCounts(text, "normal_vectors");
    const std::vector<long> faceCounts = povCounts(text, "face_indices");
    ASSERT_EQ(vertexCounts.size(), 2u);
    EXPECT_EQ(vertexCounts, (std::vector<long>{static_cast<long>(shapeVertices_), 64}));
    EXPECT_EQ(normalCounts, vertexCounts);
    EXPECT_EQ(faceCounts, (std::vector<long>{static_cast<long>(shapeFaces_), 98}));
    EXPECT_NE(text.find("max_trace_level 5"), std::string::npos);
    EXPECT_NE(text.find("light_source { <3,3,-3>"), std::string::npos);
    EXPECT_NE(text.find("interior { ior 1.5 }"), std::string::npos);

    EXPECT_EQ(run(std::string(MESHTRACE_POV_SCENE) + " " + quoted(dir_ / "absent.m") + " " + quoted(pov)).status, 1);
}

// The "<a,b,c>" entries of every block opened by `keyword` ("vertex_vectors {" and so on),
// block by block in file order, each entry as its three numbers' text.
std::vector<std::vector<std::array<std::string, 3>>> povEntries(const std::string& text, const std::string& keyword) {
    std::vector<std::vector<std::array<std::string, 3>>> blocks;
    for (size_t at = text.find(keyword); at != std::string::npos; at = text.find(keyword, at + 1)) {
        auto& entries = blocks.emplace_back();
        const size_t end = text.find('}', at);
        for (size_t open = text.find('<', at); open < end; open = text.find('<', open + 1)) {
            const size_t close = text.find('>', open);
            std::stringstream numbers(text.substr(open + 1, close - open - 1));
            std::array<std::string, 3>& entry = entries.emplace_back();
            for (std::string& number : entry) std::getline(numbers, number, ',');
        }
    }
    return blocks;
}

// The scene POV-Ray parses is the exported scene itself: every position and normal reads
// back as the same float (z negated into POV-Ray's frame), and every face names the same
// vertices counted from its own mesh2 block.
TEST_F(BenchSmoke, PovSceneHoldsTheExportedTrianglesExactly) {
    const fs::path pov = dir_ / "scene.pov";
    const CommandResult r = run(std::string(MESHTRACE_POV_SCENE) + " " + quoted(mesh_) + " " + quoted(pov));
    ASSERT_EQ(r.status, 0) << r.output;
    std::ifstream in(pov);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bench::ExportedScene scene;
    std::string error;
    ASSERT_TRUE(bench::loadExportedScene(mesh_.string(), scene, error)) << error;

    const auto positions = povEntries(text, "vertex_vectors");
    const auto normals = povEntries(text, "normal_vectors");
    const auto faces = povEntries(text, "face_indices");
    ASSERT_EQ(positions.size(), 2u);
    ASSERT_EQ(normals.size(), 2u);
    ASSERT_EQ(faces.size(), 2u);
    const uint32_t firstVertex[2] = {0, scene.meshVertexCount};
    const uint32_t firstFace[2] = {0, scene.meshFaceCount};
    auto differs = [](const std::array<std::string, 3>& entry, const Vec3& v) {
        return std::strtof(entry[0].c_str(), nullptr) != v.x || std::strtof(entry[1].c_str(), nullptr) != v.y ||
               std::strtof(entry[2].c_str(), nullptr) != -v.z;
    };
    for (int block = 0; block < 2; ++block) {
        SCOPED_TRACE(block == 0 ? "mesh" : "floor");
        const size_t vertexCount = block == 0 ? scene.meshVertexCount : FLOOR_VERTEX_COUNT;
        const size_t faceCount = block == 0 ? scene.meshFaceCount : FLOOR_FACE_COUNT;
        ASSERT_EQ(positions[block].size(), vertexCount);
        ASSERT_EQ(normals[block].size(), vertexCount);
        ASSERT_EQ(faces[block].size(), faceCount);
        size_t differing = 0;
        for (size_t i = 0; i < vertexCount; ++i) {
            const TraceVertex& v = scene.vertices[firstVertex[block] + i];
            differing += differs(positions[block][i], v.position) || differs(normals[block][i], v.normal) ? 1 : 0;
        }
        EXPECT_EQ(differing, 0u);
        for (size_t f = 0; f < faceCount; ++f) {
            for (int k = 0; k < 3; ++k) {
                ASSERT_EQ(std::strtoul(faces[block][f][k].c_str(), nullptr, 10) + firstVertex[block],
                          scene.faces[firstFace[block] + f].vertexIndex[k])
                    << "face " << f;
            }
        }
    }
}

TEST_F(BenchSmoke, PovRayRendersTheScene) {
    if (run("command -v povray").status != 0) GTEST_SKIP() << "povray is not installed";
    const fs::path pov = dir_ / "scene.pov";
    const fs::path png = dir_ / "scene.png";
    ASSERT_EQ(run(std::string(MESHTRACE_POV_SCENE) + " " + quoted(mesh_) + " " + quoted(pov)).status, 0);
    const CommandResult r = run("cd " + quoted(dir_) + " && povray +I" + quoted(pov) + " +O" + quoted(png) +
                      " +FN +W16 +H16 -A -D +WT2 -V");
    ASSERT_EQ(r.status, 0) << r.output;
    // The PNG header: signature, then the IHDR chunk with width and height (big endian).
    std::ifstream in(png, std::ios::binary);
    unsigned char header[24] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    ASSERT_EQ(in.gcount(), 24) << r.output;
    EXPECT_EQ(header[1], 'P');
    EXPECT_EQ((header[16] << 24) | (header[17] << 16) | (header[18] << 8) | header[19], 16);
    EXPECT_EQ((header[20] << 24) | (header[21] << 16) | (header[22] << 8) | header[23], 16);
}

// Reads the merged scene that meshtrace-render --export-obj writes ("v", "vn", "f a//a").
struct ObjScene {
    std::vector<Vec3> positions, normals;
    std::vector<uint32_t> indices;
};

ObjScene readObj(const fs::path& path) {
    ObjScene obj;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        float x, y, z;
        unsigned a, b, c, na, nb, nc;
        if (std::sscanf(line.c_str(), "v %f %f %f", &x, &y, &z) == 3 && line[1] == ' ') {
            obj.positions.push_back(makeVec3(x, y, z));
        } else if (std::sscanf(line.c_str(), "vn %f %f %f", &x, &y, &z) == 3) {
            obj.normals.push_back(makeVec3(x, y, z));
        } else if (std::sscanf(line.c_str(), "f %u//%u %u//%u %u//%u", &a, &na, &b, &nb, &c, &nc) == 6) {
            obj.indices.insert(obj.indices.end(), {a - 1, b - 1, c - 1});
        }
    }
    return obj;
}

// The benchmark's scene is the render job's, in the start-up view and framed (--fit),
// value for value.
TEST_F(BenchSmoke, BenchSceneIsTheRenderJobsExport) {
    for (const bool framed : {false, true}) {
        SCOPED_TRACE(framed ? "framed" : "start-up view");
        const fs::path obj = dir_ / "scene.obj";
        const CommandResult r = run(std::string(MESHTRACE_RENDER) + " -m preview -W 2 -H 2 -o " +
                                    quoted(dir_ / "x.png") + (framed ? " --fit" : "") + " --export-obj " +
                                    quoted(obj) + " " + quoted(mesh_));
        ASSERT_EQ(r.status, 0) << r.output;
        const ObjScene exported = readObj(obj);

        bench::ExportedScene scene;
        std::string error;
        ASSERT_TRUE(bench::loadExportedScene(mesh_.string(), scene, error,
                                             framed ? bench::SceneView::framed : bench::SceneView::start))
            << error;
        ASSERT_EQ(exported.positions.size(), scene.vertices.size());
        ASSERT_EQ(exported.normals.size(), scene.vertices.size());
        ASSERT_EQ(exported.indices.size(), 3 * scene.faces.size());
        size_t differing = 0;
        for (size_t i = 0; i < scene.vertices.size(); ++i) {
            const Vec3& p = scene.vertices[i].position;
            const Vec3& n = scene.vertices[i].normal;
            const Vec3& q = exported.positions[i];
            const Vec3& m = exported.normals[i];
            // %.9g prints a float so that it reads back as the same float: equality is exact.
            if (p.x != q.x || p.y != q.y || p.z != q.z || n.x != m.x || n.y != m.y || n.z != m.z) ++differing;
        }
        EXPECT_EQ(differing, 0u);
        for (size_t f = 0; f < scene.faces.size(); ++f) {
            for (int k = 0; k < 3; ++k) ASSERT_EQ(scene.faces[f].vertexIndex[k], exported.indices[3 * f + k]) << f;
        }
    }
}

}  // namespace
