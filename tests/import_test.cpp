// Meshes in OBJ, PLY, STL, OFF and glTF: one generated mesh written in every
// format by our own writers must read back as the `.m` reader reads the `.m`
// file of it, triangle for triangle and bit for bit (positions, normals and
// colours of every corner); node transforms, polygons and the choice of reader
// by extension are checked against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scene/mesh_import.h"
#include "tests/fuzz/mesh_invariants.h"
#include "tests/support/temp_dir.h"
#include "tools/mesh_shapes.h"
#include "tools/mesh_writers.h"

using namespace meshtrace;

namespace fs = std::filesystem;

namespace {

struct TempDir : testsupport::TempDir {
    TempDir() : testsupport::TempDir("meshtrace-import") {}
};

void writeText(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

MeshData load(const fs::path& path, std::string* messages = nullptr) {
    MeshData mesh;
    std::ostringstream diagnostics;
    EXPECT_TRUE(loadMeshFile(path.string(), mesh, diagnostics)) << path << ": " << diagnostics.str();
    EXPECT_EQ(meshInvariantViolation(mesh), "") << path;
    if (messages)
        *messages = diagnostics.str();
    else
        EXPECT_EQ(diagnostics.str(), "") << path;
    return mesh;
}

bool sameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Within `ulps` units in the last place of the larger of the two (0: the same bits).
bool nearFloat(float a, float b, int ulps) {
    if (ulps == 0) return sameFloat(a, b);
    const float larger = std::max(std::fabs(a), std::fabs(b));
    return std::fabs(a - b) <= ulps * (std::nextafter(larger, INFINITY) - larger);
}

// Empty when every corner of every triangle of `got` holds the same bits as
// in `want` (in positions, colours and, unless `normals` is false, normals),
// or values within `ulps` of them; the vertex numbering may differ.
std::string cornerDifference(const MeshData& got, const MeshData& want, bool normals, int ulps = 0) {
    if (got.faceCount != want.faceCount)
        return std::to_string(got.faceCount) + " faces, want " + std::to_string(want.faceCount);
    for (size_t f = 0; f < want.faceCount; ++f)
        for (int k = 0; k < 3; ++k) {
            const size_t g = got.indices[3 * f + k], w = want.indices[3 * f + k];
            for (int a = 0; a < 3; ++a) {
                const char* what = nullptr;
                if (!nearFloat(got.positions[3 * g + a], want.positions[3 * w + a], ulps)) what = "position";
                if (!nearFloat(got.colors[3 * g + a], want.colors[3 * w + a], ulps)) what = "colour";
                if (normals && !nearFloat(got.normals[3 * g + a], want.normals[3 * w + a], ulps)) what = "normal";
                if (what)
                    return std::string(what) + " of corner " + std::to_string(k) + " of face " + std::to_string(f) +
                           " axis " + std::to_string(a);
            }
        }
    for (int k = 0; k < 8; ++k)
        if (!nearFloat(got.boxCorners[k].x, want.boxCorners[k].x, ulps) ||
            !nearFloat(got.boxCorners[k].y, want.boxCorners[k].y, ulps) ||
            !nearFloat(got.boxCorners[k].z, want.boxCorners[k].z, ulps))
            return "box corner " + std::to_string(k);
    return "";
}

struct FormatCase {
    const char* file;
    bool ascii;
    bool carriesNormals; // OFF has none; STL has face normals only
    // assimp reads decimals with a float multiply by a power of ten, not
    // correctly rounded: a number written in exponent form (a normal component
    // of -4.371139e-08) can come back a unit or two in the last place off. The
    // binary formats carry the floats themselves, and our PLY, OBJ and OFF
    // readers read text as the `.m` reader does: bit for bit.
    int ulps;
};

const FormatCase FORMATS[] = {
    {"mesh.obj", false, true, 0},   {"mesh.ply", false, true, 0},   {"mesh-ascii.ply", true, true, 0},
    {"mesh.gltf", false, true, 0},  {"mesh.glb", false, true, 0},   {"MESH.OBJ", false, true, 0},
    {"Mesh.Ply", false, true, 0},   {"mesh.GLB", false, true, 0},   {"mesh.off", false, false, 0},
    {"mesh.stl", false, false, 0},  {"mesh-ascii.stl", true, false, 2},
};

// Every format against the `.m` file of the same mesh: the formats that carry
// vertex normals against the `.m` file with normals, OFF (and every format
// written without normals) against the `.m` file without them, whose normals
// the `.m` reader derives from the faces.
TEST(ImportFormats, EveryFormatReadsAsTheMFileOfTheSameMesh) {
    TempDir dir;
    struct Shape {
        ShapeKind kind;
        size_t faces;
    };
    for (const Shape shape : {Shape{ShapeKind::TORUS, 2000}, Shape{ShapeKind::BUMPY_SPHERE, 3000},
                              Shape{ShapeKind::TERRAIN, 800}, Shape{ShapeKind::SOUP, 500}}) {
        const ShapeMesh mesh = makeShape(shape.kind, shape.faces, 7);
        const std::string name = shapeName(shape.kind);
        for (const bool normals : {true, false}) {
            MeshWriteOptions options;
            options.normals = normals;
            std::string error;
            const fs::path reference = dir.path() / "reference.m";
            ASSERT_TRUE(writeMeshAs(reference.string(), mesh, {"reference"}, options, error)) << error;
            MeshWriteOptions bare = options;
            bare.normals = false;
            const fs::path bareReference = dir.path() / "bare.m";
            ASSERT_TRUE(writeMeshAs(bareReference.string(), mesh, {"reference"}, bare, error)) << error;
            const MeshData want = load(reference);
            const MeshData wantBare = load(bareReference);
            for (const FormatCase& format : FORMATS) {
                options.ascii = format.ascii;
                const fs::path path = dir.path() / format.file;
                ASSERT_TRUE(writeMeshAs(path.string(), mesh, {"a " + name}, options, error)) << error;
                const MeshData got = load(path);
                const std::string where = name + (normals ? " with normals as " : " without normals as ") + format.file;
                if (std::string(format.file).find("stl") != std::string::npos ||
                    std::string(format.file).find("STL") != std::string::npos) {
                    // Positions and colours as in `.m`; the normals are checked below.
                    EXPECT_EQ(cornerDifference(got, want, false, format.ulps), "") << where;
                } else {
                    EXPECT_EQ(cornerDifference(got, format.carriesNormals && normals ? want : wantBare, true,
                                               format.ulps),
                              "")
                        << where;
                }
            }
        }
    }
}

// STL carries one normal per facet: each corner of a triangle gets the unit
// normal of that triangle, worked out here from the positions.
TEST(ImportFormats, StlCornersTakeTheNormalOfTheirFacet) {
    TempDir dir;
    const ShapeMesh mesh = makeShape(ShapeKind::BUMPY_SPHERE, 600, 3);
    for (const bool ascii : {false, true}) {
        const fs::path path = dir.path() / "mesh.stl";
        std::string error;
        MeshWriteOptions options;
        options.ascii = ascii;
        ASSERT_TRUE(writeMeshAs(path.string(), mesh, {}, options, error)) << error;
        const MeshData got = load(path);
        ASSERT_EQ(got.faceCount, mesh.faceCount());
        for (size_t f = 0; f < got.faceCount; ++f) {
            const uint32_t* i = &mesh.indices[3 * f];
            double e1[3], e2[3];
            for (int a = 0; a < 3; ++a) {
                e1[a] = static_cast<double>(mesh.positions[3 * i[1] + a]) - mesh.positions[3 * i[0] + a];
                e2[a] = static_cast<double>(mesh.positions[3 * i[2] + a]) - mesh.positions[3 * i[0] + a];
            }
            double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
            const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (int k = 0; k < 3; ++k)
                for (int a = 0; a < 3; ++a)
                    ASSERT_NEAR(got.normals[3 * got.indices[3 * f + k] + a], n[a] / length, 1e-6)
                        << (ascii ? "ASCII" : "binary") << " face " << f << " corner " << k;
        }
    }
}

// The bytes of `values` as a little-endian buffer.
template <class T>
std::string bytesOf(std::initializer_list<T> values) {
    std::string out;
    for (T v : values) out.append(reinterpret_cast<const char*>(&v), sizeof v);
    return out;
}

// One triangle with normal +z, placed by three nodes: moved by (4, 0, 0); turned
// 90 degrees about x and moved by (0, 0, 8) through a parent; and mirrored in x
// (scale -1), which must turn the triangle over to keep it facing +z.
TEST(ImportGltf, NodesAreMergedWithTheirTransformsApplied) {
    TempDir dir;
    const std::string data = bytesOf<float>({0, 0, 0, 1, 0, 0, 0, 1, 0}) + bytesOf<float>({0, 0, 1, 0, 0, 1, 0, 0, 1}) +
                             bytesOf<uint32_t>({0, 1, 2});
    writeText(dir.path() / "tri.bin", data);
    const double h = std::sqrt(0.5);
    const std::string json = R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0,1,3]}],
      "nodes":[{"mesh":0,"translation":[4,0,0]},
               {"translation":[0,0,8],"children":[2]},
               {"mesh":0,"rotation":[)" + std::to_string(h) + R"(,0,0,)" + std::to_string(h) + R"(]},
               {"mesh":0,"scale":[-1,1,1]}],
      "meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1},"indices":2}]}],
      "buffers":[{"byteLength":84,"uri":"tri.bin"}],
      "bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":36},
                     {"buffer":0,"byteOffset":72,"byteLength":12}],
      "accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},
                   {"bufferView":1,"componentType":5126,"count":3,"type":"VEC3"},
                   {"bufferView":2,"componentType":5125,"count":3,"type":"SCALAR"}]})";
    writeText(dir.path() / "nodes.gltf", json);
    const MeshData mesh = load(dir.path() / "nodes.gltf");
    ASSERT_EQ(mesh.faceCount, 3u);

    // The corners as placed, before recentring, and the normal of each triangle.
    struct Placed {
        float corners[3][3];
        float normal[3];
    };
    const Placed want[] = {
        {{{4, 0, 0}, {5, 0, 0}, {4, 1, 0}}, {0, 0, 1}},
        {{{0, 0, 8}, {1, 0, 8}, {0, 0, 9}}, {0, -1, 0}},  // y -> z, z -> -y
        {{{0, 0, 0}, {0, 1, 0}, {-1, 0, 0}}, {0, 0, 1}}, // mirrored: corners 1 and 2 swapped
    };
    // Recentring moves every corner by one vector: find each triangle by its
    // first corner's offset from the first triangle's, and compare the rest.
    std::vector<bool> found(3, false);
    const float* origin = &mesh.positions[3 * mesh.indices[0]];
    for (size_t f = 0; f < 3; ++f) {
        const float* first = &mesh.positions[3 * mesh.indices[3 * f]];
        for (size_t w = 0; w < 3; ++w) {
            bool match = true;
            for (int a = 0; a < 3; ++a)
                match = match && std::fabs((first[a] - origin[a]) - (want[w].corners[0][a] - want[0].corners[0][a])) < 1e-5;
            if (!match) continue;
            found[w] = true;
            for (int k = 0; k < 3; ++k) {
                const float* p = &mesh.positions[3 * mesh.indices[3 * f + k]];
                const float* n = &mesh.normals[3 * mesh.indices[3 * f + k]];
                for (int a = 0; a < 3; ++a) {
                    EXPECT_NEAR(p[a] - first[a], want[w].corners[k][a] - want[w].corners[0][a], 1e-5)
                        << "triangle " << w << " corner " << k;
                    EXPECT_NEAR(n[a], want[w].normal[a], 1e-6) << "triangle " << w << " corner " << k;
                }
            }
        }
    }
    EXPECT_EQ(found, std::vector<bool>(3, true));
    // The box of the placed corners: x in [-1, 5], y in [-1, 1] (min(0, ...) = -1 is
    // below), z in [0, 9].
    EXPECT_NEAR(mesh.boxCorners[7].x - mesh.boxCorners[0].x, 6.0f, 1e-5);
    EXPECT_NEAR(mesh.boxCorners[7].y - mesh.boxCorners[0].y, 1.0f, 1e-5);
    EXPECT_NEAR(mesh.boxCorners[7].z - mesh.boxCorners[0].z, 9.0f, 1e-5);
}

// Polygons become triangles that cover them; shared corners are one vertex, so
// the derived normals are smooth across the polygons' edges.
TEST(ImportObj, PolygonsAreTriangulatedAndCornersShared) {
    TempDir dir;
    // A unit square (quad) and a pentagon beside it sharing the edge x = 1.
    writeText(dir.path() / "polygons.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2.5 0.5 0\nv 2 1 0\n"
                                           "f 1 2 3 4\nf 2 5 6 7 3\n");
    const MeshData mesh = load(dir.path() / "polygons.obj");
    EXPECT_EQ(mesh.faceCount, 2u + 3u);
    EXPECT_EQ(mesh.vertexCount, 7u);
    double area = 0;
    for (size_t f = 0; f < mesh.faceCount; ++f) {
        const float* a = &mesh.positions[3 * mesh.indices[3 * f]];
        const float* b = &mesh.positions[3 * mesh.indices[3 * f + 1]];
        const float* c = &mesh.positions[3 * mesh.indices[3 * f + 2]];
        const double z = (static_cast<double>(b[0]) - a[0]) * (static_cast<double>(c[1]) - a[1]) -
                         (static_cast<double>(b[1]) - a[1]) * (static_cast<double>(c[0]) - a[0]);
        EXPECT_GT(z, 0.0) << "face " << f << " keeps the counter-clockwise winding";
        area += z / 2;
    }
    EXPECT_DOUBLE_EQ(area, 1.0 + 1.0 + 0.25); // square, then a unit square and a triangle of 1/4
    for (size_t v = 0; v < mesh.vertexCount; ++v) EXPECT_EQ(mesh.normals[3 * v + 2], 1.0f) << "vertex " << v;
}

// The extension alone chooses the reader, in any case: OBJ text in a file
// named .m (or .txt, or without extension) goes to the `.m` reader, which
// finds no Vertex or Face lines and says so.
TEST(ImportChoice, TheExtensionChoosesTheReader) {
    EXPECT_EQ(meshFormatOf("a/b.OBJ"), MeshFormat::OBJ);
    EXPECT_EQ(meshFormatOf("x.Gltf"), MeshFormat::GLTF);
    EXPECT_EQ(meshFormatOf("x.glb"), MeshFormat::GLB);
    EXPECT_EQ(meshFormatOf("x.pLy"), MeshFormat::PLY);
    EXPECT_EQ(meshFormatOf("x.stl"), MeshFormat::STL);
    EXPECT_EQ(meshFormatOf("x.off"), MeshFormat::OFF);
    EXPECT_EQ(meshFormatOf("cube2.m"), MeshFormat::M);
    EXPECT_EQ(meshFormatOf("folder.obj/mesh"), MeshFormat::M);
    EXPECT_EQ(meshFormatOf(".obj"), MeshFormat::M);
    EXPECT_EQ(meshFormatOf("mesh.obj.bak"), MeshFormat::M);

    TempDir dir;
    const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    for (const char* name : {"mesh.txt", "mesh", "mesh.m"}) {
        writeText(dir.path() / name, obj);
        std::string messages;
        const MeshData mesh = load(dir.path() / name, &messages);
        EXPECT_EQ(mesh.faceCount, 0u) << name;
        EXPECT_EQ(messages, "mesh file \"" + (dir.path() / name).string() +
                                "\": no Vertex or Face lines, it may not be a .m file (an empty mesh)\n");
    }
    writeText(dir.path() / "mesh.Obj", obj);
    EXPECT_EQ(load(dir.path() / "mesh.Obj").faceCount, 1u);
}

// assimp's mesh; `quiet`: it must come without a message.
MeshData loadThroughAssimp(const fs::path& path, bool quiet) {
    MeshData mesh;
    std::ostringstream diagnostics;
    EXPECT_TRUE(importMeshFile(path.string(), mesh, diagnostics, ImportRoute::ASSIMP)) << diagnostics.str();
    if (quiet) {
        EXPECT_EQ(diagnostics.str(), "") << path;
    }
    return mesh;
}

MeshData loadThroughAssimp(const fs::path& path, bool quiet);

// Our OBJ and OFF readers against assimp's on the same files: the same
// corners, within the unit or two in the last place that assimp's decimals
// may be off (ours are correctly rounded like the `.m` reader's).
TEST(ImportObjOff, OurReadersGiveAssimpsMesh) {
    TempDir dir;
    for (const ShapeKind kind : {ShapeKind::TORUS, ShapeKind::BUMPY_SPHERE, ShapeKind::SOUP})
        for (const char* file : {"mesh.obj", "mesh.off"})
            for (const bool normals : {true, false}) {
                MeshWriteOptions options;
                options.normals = normals;
                const fs::path path = dir.path() / file;
                std::string error;
                ASSERT_TRUE(writeMeshAs(path.string(), makeShape(kind, 1500, 11), {"sample"}, options, error)) << error;
                EXPECT_EQ(cornerDifference(load(path), loadThroughAssimp(path, true), true, 2), "")
                    << shapeName(kind) << " " << file << (normals ? " with normals" : "");
            }
    // Written by hand: texture corners, negative numbers, a quad and a pentagon,
    // groups, a position used with two normals (two vertices), CR LF endings.
    writeText(dir.path() / "hand.obj",
              "# by hand\r\nmtllib none.mtl\r\no first\r\nv 0 0 0\r\nv 1 0 0\r\nv 1 1 0\r\nv 0 1 0\r\n"
              "v 2 0.5 0\r\nvt 0 0\r\nvn 0 0 1\r\nvn 0 0.6 0.8\r\ng a\r\ns 1\r\nusemtl x\r\n"
              "f 1/1/1 2/1/1 3/1/1 4/1/1\r\ng b\r\nf -4//2 -1//2 -3//2\r\nf 2/1 5/1 3/1 4/1 1/1\r\n");
    const MeshData own = load(dir.path() / "hand.obj");
    EXPECT_EQ(own.faceCount, 2u + 1u + 3u);
    // assimp gives the corners without a normal record a zero normal, which is then derived (and says so).
    EXPECT_EQ(cornerDifference(own, loadThroughAssimp(dir.path() / "hand.obj", false), true, 2), "");
}

// Our PLY reader against assimp's on the same files: the same corners (bit for
// bit in binary; in text assimp's decimals may be a unit or two off, ours are
// correctly rounded like the `.m` reader's).
TEST(ImportPly, OurReaderGivesAssimpsMesh) {
    TempDir dir;
    for (const ShapeKind kind : {ShapeKind::TORUS, ShapeKind::BUMPY_SPHERE, ShapeKind::SOUP})
        for (const bool ascii : {false, true})
            for (const bool normals : {true, false}) {
                MeshWriteOptions options;
                options.ascii = ascii;
                options.normals = normals;
                const fs::path path = dir.path() / "mesh.ply";
                std::string error;
                ASSERT_TRUE(writeMeshAs(path.string(), makeShape(kind, 1500, 11), {"sample"}, options, error)) << error;
                EXPECT_EQ(cornerDifference(load(path), loadThroughAssimp(path, true), true, ascii ? 2 : 0), "")
                    << shapeName(kind) << (ascii ? " ASCII" : " binary") << (normals ? " with normals" : "");
            }
    // Written by hand: big-endian doubles and shorts, properties and elements
    // that do not matter (colour bytes, an edge list), a quad, a pentagon and
    // 16-bit indices.
    std::string big = "ply\nformat binary_big_endian 1.0\ncomment by hand\nelement vertex 6\nproperty double x\n"
                      "property uchar red\nproperty double y\nproperty double z\nproperty short nx\nproperty short ny\n"
                      "property short nz\nelement face 2\nproperty list uchar ushort vertex_indices\n"
                      "property int flags\nelement edge 1\nproperty int vertex1\nproperty int vertex2\nend_header\n";
    auto be = [&](auto v) {
        unsigned char b[sizeof v];
        std::memcpy(b, &v, sizeof v);
        for (size_t i = sizeof v; i-- > 0;) big += static_cast<char>(b[i]);
    };
    const double xy[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 0.25}, {1.5, 2}};
    for (const auto& v : xy) {
        be(v[0]);
        be(static_cast<uint8_t>(200));
        be(v[1]);
        be(0.5);
        be(static_cast<int16_t>(0)), be(static_cast<int16_t>(0)), be(static_cast<int16_t>(1));
    }
    be(static_cast<uint8_t>(4)), be(static_cast<uint16_t>(0)), be(static_cast<uint16_t>(1)),
        be(static_cast<uint16_t>(2)), be(static_cast<uint16_t>(3)), be(static_cast<int32_t>(7));
    be(static_cast<uint8_t>(5)), be(static_cast<uint16_t>(1)), be(static_cast<uint16_t>(4)),
        be(static_cast<uint16_t>(5)), be(static_cast<uint16_t>(5)), be(static_cast<uint16_t>(2)),
        be(static_cast<int32_t>(7));
    be(static_cast<int32_t>(0)), be(static_cast<int32_t>(1));
    writeText(dir.path() / "big.ply", big);
    const MeshData own = load(dir.path() / "big.ply");
    EXPECT_EQ(own.faceCount, 2u + 3u);
    EXPECT_EQ(cornerDifference(own, loadThroughAssimp(dir.path() / "big.ply", true), true), "");
}

// The samples under Models/, in every format there, load without a message.
TEST(ImportSamples, EverySampleLoadsCleanly) {
    size_t seen = 0;
    for (const auto& e : fs::directory_iterator(fs::path(MESHTRACE_SOURCE_DIR) / "Models")) {
        if (e.path().extension() == ".md") continue;
        const MeshData mesh = load(e.path());
        EXPECT_GT(mesh.faceCount, 0u) << e.path();
        ++seen;
    }
    EXPECT_GE(seen, 5u);
}

} // namespace
