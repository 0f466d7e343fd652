// Real-world `.m` files (../shared/corpus/meshes, when present) and small files
// of our own that reproduce each of their quirks (tests/data/loader): each must
// load with every vertex line, every face (polygons split into fans), the
// file's own normal where a vertex line has one, a unit normal for every other
// vertex a face uses, and a box around every vertex. The expected counts and
// normals come from an independent, simple reading of the text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scene/mesh_loader.h"

using namespace meshtrace;

namespace {

namespace fs = std::filesystem;

struct TextCounts {
    uint32_t vertexLines = 0;
    uint32_t triangles = 0;
    // Per vertex line: whether it has "normal=(x y z)" in its braces, and x, y, z.
    std::vector<bool> hasNormal;
    std::vector<float> normals;
};

// The three numbers of "normal=(" as a word of its own after the first '{', read
// with strtof; false when there is none.
bool textNormal(const std::string& line, float n[3]) {
    const size_t brace = line.find('{');
    if (brace == std::string::npos) return false;
    for (size_t at = line.find("normal=(", brace); at != std::string::npos; at = line.find("normal=(", at + 1)) {
        const char before = line[at - 1];
        if (std::isalnum(static_cast<unsigned char>(before)) || before == '_') continue;
        const char* p = line.c_str() + at + 8;
        for (int k = 0; k < 3; ++k) {
            char* end;
            n[k] = std::strtof(p, &end);
            if (end == p) return false;
            p = end;
        }
        return true;
    }
    return false;
}

// Counts "Vertex" lines, and the triangles of the "Face" lines (n - 2 for n
// vertex numbers), with iostreams, line by line.
TextCounts countText(const fs::path& path) {
    TextCounts counts;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("Vertex", 0) == 0) {
            ++counts.vertexLines;
            float n[3] = {0, 0, 0};
            counts.hasNormal.push_back(textNormal(line, n));
            counts.normals.insert(counts.normals.end(), n, n + 3);
        }
        if (line.rfind("Face", 0) == 0) {
            std::istringstream words(line.substr(4));
            long id, v;
            int numbers = 0;
            words >> id;
            while (words >> v) ++numbers;
            if (numbers >= 3) counts.triangles += static_cast<uint32_t>(numbers - 2);
        }
    }
    return counts;
}

// The checks every well-formed file must pass; returns the mesh for more.
MeshData checkFile(const fs::path& path) {
    SCOPED_TRACE(path.string());
    MeshData mesh;
    std::ostringstream diagnostics;
    EXPECT_TRUE(readMeshFile(path.string(), mesh, diagnostics));
    EXPECT_EQ(diagnostics.str(), "");
    const TextCounts expected = countText(path);
    EXPECT_GT(expected.vertexLines, 0u);
    EXPECT_EQ(mesh.vertexCount, expected.vertexLines);
    EXPECT_EQ(mesh.faceCount, expected.triangles);

    std::vector<bool> used(mesh.vertexCount, false);
    for (uint32_t index : mesh.indices) {
        EXPECT_LT(index, mesh.vertexCount);
        if (index < mesh.vertexCount) used[index] = true;
    }
    // A vertex's own normal is stored as written, whatever its length; the others
    // are derived, of unit length.
    size_t notAsWritten = 0, notUnit = 0;
    for (uint32_t v = 0; v < mesh.vertexCount && v < expected.vertexLines; ++v) {
        const float* n = &mesh.normals[3 * static_cast<size_t>(v)];
        if (expected.hasNormal[v]) {
            notAsWritten += !std::equal(n, n + 3, &expected.normals[3 * static_cast<size_t>(v)]);
        } else if (used[v] && std::fabs(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) - 1.0f) > 1e-3f) {
            ++notUnit;
        }
    }
    EXPECT_EQ(notAsWritten, 0u) << "vertices whose normal is not the file's";
    EXPECT_EQ(notUnit, 0u) << "vertices used by faces without a normal of their own nor a unit derived one";

    const Vec3 lo = mesh.boxCorners[0], hi = mesh.boxCorners[7];
    size_t outside = 0;
    for (uint32_t v = 0; v < mesh.vertexCount; ++v) {
        const float* p = &mesh.positions[3 * static_cast<size_t>(v)];
        if (p[0] < lo.x || p[1] < lo.y || p[2] < lo.z || p[0] > hi.x || p[1] > hi.y || p[2] > hi.z) ++outside;
        for (int a = 0; a < 3; ++a) {
            const float c = mesh.colors[3 * static_cast<size_t>(v) + a];
            if (!(c >= 0.0f && c <= 1.0f)) ++outside;
        }
    }
    EXPECT_EQ(outside, 0u) << "vertices outside the box or colours outside [0, 1]";
    return mesh;
}

std::vector<fs::path> meshFiles(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".m") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(LoaderCorpus, RealWorldFiles) {
    const fs::path dir = MESHTRACE_SHARED_CORPUS_DIR;
    if (!fs::is_directory(dir)) GTEST_SKIP() << "no corpus of real meshes at " << dir;
    const auto files = meshFiles(dir);
    ASSERT_FALSE(files.empty());
    for (const fs::path& file : files) checkFile(file);
}

// Every face of a convex closed mesh faces away from the mesh's centroid;
// this proves the ids, fans and windings of our quirk files resolved right.
void expectOutward(const MeshData& mesh) {
    double centre[3] = {0, 0, 0};
    for (uint32_t v = 0; v < mesh.vertexCount; ++v)
        for (int a = 0; a < 3; ++a) centre[a] += mesh.positions[3 * static_cast<size_t>(v) + a] / mesh.vertexCount;
    for (uint32_t f = 0; f < mesh.faceCount; ++f) {
        const float* p[3];
        for (int k = 0; k < 3; ++k)
            p[k] = &mesh.positions[3 * static_cast<size_t>(mesh.indices[3 * static_cast<size_t>(f) + k])];
        const double e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const double e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        double out = 0;
        for (int a = 0; a < 3; ++a) out += n[a] * ((p[0][a] + p[1][a] + p[2][a]) / 3.0 - centre[a]);
        EXPECT_GT(out, 0.0) << "face " << f;
    }
}

struct QuirkFile {
    const char* file;
    uint32_t vertices, faces;
};
// Test names and failure messages show the case, not its bytes.
void PrintTo(const QuirkFile& c, std::ostream* os) { *os << c.file; }

class LoaderQuirk : public testing::TestWithParam<QuirkFile> {};

TEST_P(LoaderQuirk, LoadsWhole) {
    const QuirkFile& q = GetParam();
    const MeshData mesh = checkFile(fs::path(MESHTRACE_TEST_DATA_DIR) / "loader" / q.file);
    EXPECT_EQ(mesh.vertexCount, q.vertices);
    EXPECT_EQ(mesh.faceCount, q.faces);
    expectOutward(mesh);
}

INSTANTIATE_TEST_SUITE_P(OwnFiles, LoaderQuirk,
                         testing::Values(QuirkFile{"quads.m", 8, 12}, QuirkFile{"sparse_ids.m", 4, 4},
                                         QuirkFile{"crlf_doubled_braces.m", 4, 4},
                                         QuirkFile{"corner_normals.m", 6, 8}, QuirkFile{"long_lines.m", 6, 8},
                                         QuirkFile{"no_normals.m", 6, 8}),
                         [](const testing::TestParamInfo<QuirkFile>& info) {
                             std::string name = info.param.file;
                             name = name.substr(0, name.size() - 2);
                             for (char& c : name)
                                 if (c == '_') c = 'X';
                             return name;
                         });

// The default mesh of the program.
TEST(LoaderCorpus, DefaultCube) {
    const MeshData mesh = checkFile(fs::path(MESHTRACE_SOURCE_DIR) / "Models" / "cube2.m");
    EXPECT_EQ(mesh.vertexCount, 8u);
    EXPECT_EQ(mesh.faceCount, 12u);
    expectOutward(mesh);
    for (uint32_t v = 0; v < 8; ++v)
        for (int a = 0; a < 3; ++a) {
            // Unit outward corner directions: each component +-1/sqrt(3), signed like the position.
            const float n = mesh.normals[3 * v + a], p = mesh.positions[3 * v + a];
            EXPECT_NEAR(std::fabs(n), 0.57735027f, 1e-6f);
            EXPECT_EQ(n > 0, p > 0);
            EXPECT_EQ(std::fabs(p), 0.5f);
        }
}

} // namespace
