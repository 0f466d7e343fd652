// The mesh generators (tools/mesh_shapes) and the round trip generator ->
// `.m` file -> reader, which also drives the reader through buffer refills,
// long files and every line-ending style.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "scene/mesh_loader.h"
#include "tests/support/temp_dir.h"
#include "tools/mesh_shapes.h"

using namespace meshtrace;

namespace {

namespace fs = std::filesystem;

// Checks generated meshes in two ways: directly, as geometry, and by writing one to disk and
// reading it back. The parameterised cases each build one mesh from a kind and a wanted face
// count, then test ranges, normals, winding and, for closed kinds, edge pairing and volume.
// Separate tests cover known volumes, dependence on the seed and the text names of the kinds. The
// round trip uses the reader's result for the LF file as the reference that the CRLF and CR copies
// must equal.
struct ShapeCase {
    ShapeKind kind;
    size_t faces;
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << shapeName(c.kind) << " " << c.faces; }

class Shape : public testing::TestWithParam<ShapeCase> {};

bool closedShape(ShapeKind k) { return k != ShapeKind::TERRAIN && k != ShapeKind::SOUP; }

// Sums the signed volumes of the tetrahedra joining the origin to each face. On a closed mesh the
// parts outside it cancel, so the origin may lie anywhere; on an open mesh the sum depends on the
// origin and means little. The face (1,0,0), (0,1,0), (0,0,1) adds 1/6, and with two corners
// swapped -1/6.
double signedVolume(const ShapeMesh& m) {
    double volume = 0;
    for (size_t f = 0; f < m.faceCount(); ++f) {
        const float* p[3];
        for (int k = 0; k < 3; ++k) p[k] = &m.positions[3 * static_cast<size_t>(m.indices[3 * f + k])];
        volume += (p[0][0] * (static_cast<double>(p[1][1]) * p[2][2] - static_cast<double>(p[1][2]) * p[2][1]) -
                   p[0][1] * (static_cast<double>(p[1][0]) * p[2][2] - static_cast<double>(p[1][2]) * p[2][0]) +
                   p[0][2] * (static_cast<double>(p[1][0]) * p[2][1] - static_cast<double>(p[1][1]) * p[2][0])) / 6.0;
    }
    return volume;
}

TEST_P(Shape, Invariants) {
    const ShapeCase c = GetParam();
    const ShapeMesh m = makeShape(c.kind, c.faces, 7);
    ASSERT_GT(m.faceCount(), 0u);
    // Close to the wanted count (grids only come in some sizes).
    EXPECT_LE(std::fabs(static_cast<double>(m.faceCount()) - static_cast<double>(c.faces)),
              std::max(12.0, 0.05 * static_cast<double>(c.faces)));
    EXPECT_EQ(m.normals.size(), m.positions.size());
    for (float p : m.positions) {
        EXPECT_GE(p, 0.0f);
        EXPECT_LE(p, 1.0f);
    }
    for (size_t v = 0; v < m.vertexCount(); ++v) {
        const float* n = &m.normals[3 * v];
        EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-5f) << "vertex " << v;
    }
    // Fatal, unlike the checks above: the loops below use these indices to address positions and
    // normals, and a bad one would read outside the vectors.
    for (uint32_t i : m.indices) ASSERT_LT(i, m.vertexCount());

    // Vertex normals lean the way of the faces' winding at every corner.
    size_t against = 0;
    for (size_t f = 0; f < m.faceCount(); ++f) {
        const uint32_t* i = &m.indices[3 * f];
        const float *a = &m.positions[3 * static_cast<size_t>(i[0])], *b = &m.positions[3 * static_cast<size_t>(i[1])],
                    *d = &m.positions[3 * static_cast<size_t>(i[2])];
        const double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
        // Left unnormalised, since only the sign of its dot product with the vertex normals is
        // used.
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        for (int k = 0; k < 3; ++k) {
            const float* vn = &m.normals[3 * static_cast<size_t>(i[k])];
            // Zero counts as against, so a face without area fails at all three corners.
            if (n[0] * vn[0] + n[1] * vn[1] + n[2] * vn[2] <= 0.0) ++against;
        }
    }
    EXPECT_EQ(against, 0u);

    if (closedShape(c.kind)) {
        // Closed and consistently wound: every directed edge once, and its reverse once.
        std::map<std::pair<uint32_t, uint32_t>, int> edges;
        // The face (4, 7, 9) adds the edges 4-7, 7-9 and 9-4. Edges are keyed by vertex index, not
        // position, so a seam with duplicated vertices would count as open.
        for (size_t f = 0; f < m.faceCount(); ++f)
            for (int k = 0; k < 3; ++k) ++edges[{m.indices[3 * f + k], m.indices[3 * f + (k + 1) % 3]}];
        size_t bad = 0;
        for (const auto& [edge, count] : edges) {
            const auto reverse = edges.find({edge.second, edge.first});
            if (count != 1 || reverse == edges.end() || reverse->second != 1) ++bad;
        }
        EXPECT_EQ(bad, 0u);
        // The edge check also passes when every face is flipped; only the sign of the volume tells
        // outside from inside.
        EXPECT_GT(signedVolume(m), 0.0); // outward winding
    }
}

INSTANTIATE_TEST_SUITE_P(Generators, Shape,
                         testing::Values(ShapeCase{ShapeKind::CUBE, 12}, ShapeCase{ShapeKind::CUBE, 3000},
                                         ShapeCase{ShapeKind::SPHERE, 6}, ShapeCase{ShapeKind::SPHERE, 2000},
                                         ShapeCase{ShapeKind::BUMPY_SPHERE, 5000}, ShapeCase{ShapeKind::TORUS, 18},
                                         ShapeCase{ShapeKind::TORUS, 4000}, ShapeCase{ShapeKind::TERRAIN, 2},
                                         ShapeCase{ShapeKind::TERRAIN, 3000}, ShapeCase{ShapeKind::SOUP, 1},
                                         ShapeCase{ShapeKind::SOUP, 999}),
                         [](const testing::TestParamInfo<ShapeCase>& info) {
                             // googletest allows only letters, digits and underscores in these
                             // names, and they must be unique within the suite, hence the face
                             // count: "bumpy-sphere" with 5000 becomes "bumpy_sphere_5000".
                             std::string name = shapeName(info.param.kind);
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name + "_" + std::to_string(info.param.faces);
                         });

TEST(Shapes, VolumesOfTheSmoothShapes) {
    // Worked out by hand: sphere 4/3 pi 0.5^3; torus 2 pi^2 R r^2 with R = 0.35, r = 0.15.
    EXPECT_NEAR(signedVolume(makeShape(ShapeKind::SPHERE, 20000, 1)), 4.0 / 3.0 * M_PI * 0.125, 0.005);
    // About 0.155. Flat facets only approximate the curved surface, so the tolerance is far wider
    // than for the cube, whose faces are exact.
    EXPECT_NEAR(signedVolume(makeShape(ShapeKind::TORUS, 20000, 1)), 2.0 * M_PI * M_PI * 0.35 * 0.0225, 0.002);
    EXPECT_NEAR(signedVolume(makeShape(ShapeKind::CUBE, 12, 1)), 1.0, 1e-9);
}

TEST(Shapes, SeededAndDeterministic) {
    for (ShapeKind k : {ShapeKind::BUMPY_SPHERE, ShapeKind::TERRAIN, ShapeKind::SOUP}) {
        const ShapeMesh a = makeShape(k, 500, 3), b = makeShape(k, 500, 3), c = makeShape(k, 500, 4);
        EXPECT_EQ(a.positions, b.positions) << shapeName(k);
        EXPECT_EQ(a.indices, b.indices) << shapeName(k);
        EXPECT_NE(a.positions, c.positions) << shapeName(k);
    }
    // The torus has no random part, so different seeds must give the same positions.
    EXPECT_EQ(makeShape(ShapeKind::TORUS, 500, 3).positions, makeShape(ShapeKind::TORUS, 500, 4).positions);
}

TEST(Shapes, NamesRoundTrip) {
    for (ShapeKind k : {ShapeKind::CUBE, ShapeKind::SPHERE, ShapeKind::BUMPY_SPHERE, ShapeKind::TORUS,
                        ShapeKind::TERRAIN, ShapeKind::SOUP}) {
        ShapeKind parsed;
        // Fatal because parsed has no initial value and is compared next.
        ASSERT_TRUE(parseShapeKind(shapeName(k), parsed));
        EXPECT_EQ(parsed, k);
    }
    ShapeKind unused;
    EXPECT_FALSE(parseShapeKind("Cube", unused));
    EXPECT_EQ(shapeNames(), "cube|sphere|bumpy-sphere|torus|terrain|soup");
}

// Binary mode keeps the line endings as they are in the file, which the conversion below relies
// on.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Also requires empty diagnostics, so a warning fails the test even when the read succeeds. The
// failures are not fatal and the mesh is returned regardless.
MeshData read(const fs::path& p) {
    MeshData mesh;
    std::ostringstream d;
    EXPECT_TRUE(readMeshFile(p.string(), mesh, d));
    EXPECT_EQ(d.str(), "");
    return mesh;
}

// Generator -> file -> reader gives the generator's mesh: the same counts,
// indices and normals (floats written in shortest exact form read back bit
// for bit), positions moved by the box centre, colours (p - L) / (U - L).
// The file is about 3 MB, so lines span the reader's buffer ends; its CRLF and
// lone-CR versions must read exactly the same.
TEST(Shapes, RoundTripThroughAFile) {
    const testsupport::TempDir scratch("meshtrace-loader-shapes");
    const fs::path& dir = scratch.path();
    const ShapeMesh shape = makeShape(ShapeKind::BUMPY_SPHERE, 40000, 5);
    std::string error;
    const fs::path lf = dir / "bumpy.m";
    ASSERT_TRUE(writeMeshFile(lf.string(), shape, {"round trip"}, error)) << error;
    // More than 2 MiB guarantees that the text cannot fit in the reader's 1 MiB buffer.
    ASSERT_GT(fs::file_size(lf), 2u << 20);

    const MeshData mesh = read(lf);
    ASSERT_EQ(mesh.vertexCount, shape.vertexCount());
    ASSERT_EQ(mesh.faceCount, shape.faceCount());
    EXPECT_EQ(mesh.indices, shape.indices);
    EXPECT_EQ(mesh.normals, shape.normals);
    // The lower bound starts at 0, as in the reader, and not at a huge value. If x runs from 0.02
    // to 0.98, the box is [0, 0.98], the centre 0.49 and the colour x / 0.98.
    double lo[3] = {0, 0, 0}, hi[3] = {-1e30, -1e30, -1e30};
    for (size_t v = 0; v < shape.vertexCount(); ++v)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min<double>(lo[a], shape.positions[3 * v + a]);
            hi[a] = std::max<double>(hi[a], shape.positions[3 * v + a]);
        }
    // Mismatches are counted and reported once, not per coordinate.
    size_t off = 0;
    for (size_t v = 0; v < shape.vertexCount(); ++v)
        for (int a = 0; a < 3; ++a) {
            const double p = shape.positions[3 * v + a];
            if (std::fabs(mesh.positions[3 * v + a] - (p - (lo[a] + hi[a]) / 2)) > 1e-6) ++off;
            if (std::fabs(mesh.colors[3 * v + a] - (p - lo[a]) / (hi[a] - lo[a])) > 1e-6) ++off;
        }
    EXPECT_EQ(off, 0u);

    const std::string text = slurp(lf);
    for (const char* ending : {"\r\n", "\r"}) {
        std::string converted;
        converted.reserve(text.size() * 2);
        for (char ch : text) {
            if (ch == '\n') converted += ending;
            else converted += ch;
        }
        // The second character of "\r\n" is a line feed, while that of "\r" is the terminating
        // zero, so it tells the two endings apart.
        const fs::path other = dir / (std::string("bumpy_") + (ending[1] ? "crlf" : "cr") + ".m");
        // The temporary stream closes at the end of this statement, so the data is flushed before
        // the file is read.
        std::ofstream(other, std::ios::binary) << converted;
        const MeshData again = read(other);
        // Exact equality is right here: the number text is identical, so any difference comes from
        // how lines were split.
        EXPECT_EQ(again.positions, mesh.positions) << ending[1];
        EXPECT_EQ(again.normals, mesh.normals);
        EXPECT_EQ(again.colors, mesh.colors);
        EXPECT_EQ(again.indices, mesh.indices);
    }
}

} // namespace
