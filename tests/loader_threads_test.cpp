// The reader splits large files into byte ranges read by several threads.
// Cross-check: every thread count gives exactly the one-thread result, the
// diagnostics included, on real files, our quirk files and generated files
// with faults, mixed line endings, sparse ids and polygons spread through
// them (so that range cuts fall everywhere: inside lines, between CR and LF).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scene/mesh_loader.h"
#include "tests/fuzz/mesh_invariants.h"
#include "tests/support/temp_dir.h"
#include "tools/mesh_shapes.h"

using namespace meshtrace;

namespace {

namespace fs = std::filesystem;

struct Result {
    bool ok;
    MeshData mesh;
    std::string diagnostics;
};

Result read(const fs::path& path, unsigned threads) {
    Result r;
    std::ostringstream d;
    r.ok = readMeshFile(path.string(), r.mesh, d, threads);
    r.diagnostics = d.str();
    return r;
}

// Bit for bit: a 0 where the one-thread read has -0 is a difference too.
void expectSame(const Result& a, const Result& b, const std::string& what) {
    EXPECT_EQ(a.ok, b.ok) << what;
    EXPECT_EQ(meshDifference(a.mesh, b.mesh), "") << what;
    EXPECT_EQ(a.diagnostics, b.diagnostics) << what;
}

void crossCheck(const fs::path& file) {
    const Result one = read(file, 1);
    for (unsigned threads : {2u, 3u, 5u, 8u, 13u}) expectSame(one, read(file, threads), file.string() + " x" + std::to_string(threads));
}

// In a folder of this process's own, removed at exit: other builds' runs write
// files of the same names.
fs::path scratch(const std::string& name) {
    static const testsupport::TempDir dir("meshtrace-loader-threads");
    return dir.path() / name;
}

// A generated mesh as text with sparse ids (faces name them), CRLF endings,
// quads made of neighbouring triangle pairs, comments and corner normals.
std::string sparseCrlfText() {
    const ShapeMesh m = makeShape(ShapeKind::TORUS, 3000, 1);
    std::ostringstream t;
    t << "# sparse ids, CRLF\r\n";
    auto id = [](size_t v) { return 7 + 3 * v; };
    for (size_t v = 0; v < m.vertexCount(); ++v) {
        t << "Vertex " << id(v) << "  " << m.positions[3 * v] << ' ' << m.positions[3 * v + 1] << ' '
          << m.positions[3 * v + 2];
        if (v % 5) t << " {normal=(" << m.normals[3 * v] << ' ' << m.normals[3 * v + 1] << ' ' << m.normals[3 * v + 2] << ")}";
        t << "\r\n";
        if (v % 50 == 0) t << "# comment " << v << "\r\n";
    }
    for (size_t f = 0; f < m.faceCount(); ++f) {
        const uint32_t* i = &m.indices[3 * f];
        if (f % 2 == 0 && f + 1 < m.faceCount()) {
            // The torus's cells are pairs (a, c, b), (a, d, c): the quad a d c b.
            const uint32_t* j = &m.indices[3 * (f + 1)];
            t << "Face " << f << "  " << id(i[0]) << ' ' << id(j[1]) << ' ' << id(i[1]) << ' ' << id(i[2]) << " {rgb=(1 0 0)}\r\n";
            ++f;
        } else {
            t << "Face " << f << "  " << id(i[0]) << ' ' << id(i[1]) << ' ' << id(i[2]) << "\r\n";
        }
    }
    for (size_t v = 0; v < m.vertexCount(); v += 5) t << "Corner " << id(v) << " 1 {normal=(0 1 0)}\r\n";
    return t.str();
}

// A generated mesh as text with every kind of fault, LF and lone-CR endings
// mixed, and NUL bytes, spread through the whole file.
std::string faultyMixedText() {
    const ShapeMesh m = makeShape(ShapeKind::SPHERE, 4000, 1);
    std::ostringstream t;
    for (size_t v = 0; v < m.vertexCount(); ++v) {
        const char* end = v % 3 ? "\n" : "\r";
        if (v % 97 == 5) t << "Vertex " << v + 1 << " nan 0 0" << end;
        else if (v % 89 == 7) t << "Vertices" << end;
        else if (v % 83 == 9) t << "Vertex " << v + 1 << ' ' << m.positions[3 * v] << std::string(1, '\0') << " 1 1" << end;
        else
            t << "Vertex " << v + 1 << "  " << m.positions[3 * v] << ' ' << m.positions[3 * v + 1] << ' '
              << m.positions[3 * v + 2] << (v % 79 == 3 ? " {normal=(1 2)}" : "") << end;
    }
    for (size_t f = 0; f < m.faceCount(); ++f) {
        const uint32_t* i = &m.indices[3 * f];
        if (f % 101 == 11) t << "Face " << f << " 1 2\n";
        else if (f % 103 == 13) t << "Face " << f << " 1 2 99999\r";
        else if (f % 107 == 17) t << "Face " << f << "  " << i[0] + 1 << ' ' << i[1] + 1 << ' ' << i[2] + 1 << " 0.5\n";
        else t << "Face " << f << "  " << i[0] + 1 << ' ' << i[1] + 1 << ' ' << i[2] + 1 << "\n";
    }
    t << "Corner 999999 1 {normal=(0 1 0)}\nCorner 3 1 {normal=(0 1 0)}";
    return t.str();
}

TEST(LoaderThreads, GeneratedFilesWithQuirksAndFaults) {
    struct {
        const char* name;
        std::string text;
    } files[] = {{"sparse_crlf.m", sparseCrlfText()}, {"faulty_mixed.m", faultyMixedText()}};
    for (const auto& f : files) {
        const fs::path path = scratch(f.name);
        std::ofstream(path, std::ios::binary) << f.text;
        crossCheck(path);
    }
    // The sparse file resolves its ids (no face dropped) and the faulty one reports.
    const Result sparse = read(scratch("sparse_crlf.m"), 4);
    EXPECT_EQ(sparse.diagnostics, "");
    EXPECT_EQ(sparse.mesh.faceCount, makeShape(ShapeKind::TORUS, 3000, 1).faceCount());
    const Result faulty = read(scratch("faulty_mixed.m"), 4);
    EXPECT_NE(faulty.diagnostics.find("face lines whose vertex numbers do not convert"), std::string::npos);
    EXPECT_NE(faulty.diagnostics.find("containing a NUL byte"), std::string::npos);
    EXPECT_NE(faulty.diagnostics.find("corner line naming a vertex"), std::string::npos);
}

TEST(LoaderThreads, OwnAndRealFiles) {
    std::vector<fs::path> files;
    for (const fs::path& dir : {fs::path(MESHTRACE_TEST_DATA_DIR) / "loader", fs::path(MESHTRACE_SOURCE_DIR) / "Models",
                               fs::path(MESHTRACE_SHARED_CORPUS_DIR)}) {
        if (!fs::is_directory(dir)) continue;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".m") files.push_back(e.path());
    }
    ASSERT_FALSE(files.empty());
    for (const fs::path& f : files) crossCheck(f);
}

// Small files read with up to 32 threads put range cuts at nearly every byte:
// inside words and numbers, on and between CR and LF, next to NUL bytes.
TEST(LoaderThreads, CutsEverywhereInSmallFiles) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(fs::path(MESHTRACE_TEST_DATA_DIR) / "loader"))
        if (e.path().extension() == ".m") files.push_back(e.path());
    using namespace std::string_literals;
    const std::string mixed = "Vertex 1 0 0 0\r\nVertex 2 1 0 0\rVertex 3 0 1 0\n\r\n\rVertex 4 1 1 \0 1\r\n"s +
                              "Face 1 1 2 3\r\rFace 2 2 4 3 1\r\nFace 3 1 2\nFace 4 1 2 3 0.5\rFace 5 2 4 3 1 0.5\n"
                              "Corner 4 1 {normal=(0 0 1)}\r";
    files.push_back(scratch("mixed_small.m"));
    std::ofstream(files.back(), std::ios::binary) << mixed;
    for (const fs::path& f : files) {
        const Result one = read(f, 1);
        EXPECT_TRUE(one.ok);
        for (unsigned threads = 2; threads <= 32; ++threads)
            expectSame(one, read(f, threads), f.string() + " x" + std::to_string(threads));
    }
    const Result r = read(files.back(), 1);
    EXPECT_EQ(r.mesh.vertexCount, 4u);
    // 1 2 3, the fan 2 4 3 | 2 3 1, and the triangle and the quad that end before 0.5.
    EXPECT_EQ(r.mesh.faceCount, 6u);
}

} // namespace
