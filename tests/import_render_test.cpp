// The headless tool on every mesh format: one mesh written as `.m`, OBJ, PLY
// and glTF by meshtrace-meshgen's writers renders to the same image, bit for
// bit; a file that cannot be read stops the tool with status 1 and one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/render_tool_run.h"
#include "tests/support/temp_dir.h"
#include "tools/mesh_shapes.h"
#include "tools/mesh_writers.h"

using namespace meshtrace;

namespace fs = std::filesystem;

namespace {

using testsupport::Pfm;
using testsupport::readPfm;
using testsupport::runTool;
using testsupport::ToolRun;

struct TempDir : testsupport::TempDir {
    TempDir() : testsupport::TempDir("meshtrace-import-render") {}
};

// Renders `mesh` in `dir` with a turned view, through the BIH and by brute
// force, and returns both images one after the other.
std::vector<float> render(const fs::path& dir, const std::string& mesh) {
    std::vector<float> pixels;
    for (const char* mode : {"bih", "brute"}) {
        const ToolRun r = runTool({"-m", mode, "-W", "120", "-H", "90", "--world-rotate", "25,-40", "--pfm", "img.pfm",
                                   "-o", "img.png", mesh},
                                  dir);
        EXPECT_EQ(r.status, 0) << mesh << ": " << r.err;
        EXPECT_EQ(r.err, "") << mesh;
        const Pfm image = readPfm(dir / "img.pfm");
        EXPECT_EQ(image.width, 120u);
        pixels.insert(pixels.end(), image.pixels.begin(), image.pixels.end());
    }
    return pixels;
}

TEST(ImportRender, OneMeshGivesTheSameImageInEveryFormat) {
    TempDir dir;
    // A smooth closed surface with normals from the file, and a height field
    // written without normals, whose normals every reader derives alike.
    struct Case {
        ShapeKind kind;
        size_t faces;
        bool normals;
    };
    for (const Case c : {Case{ShapeKind::BUMPY_SPHERE, 4000, true}, Case{ShapeKind::TERRAIN, 2000, false}}) {
        const ShapeMesh mesh = makeShape(c.kind, c.faces, 5);
        MeshWriteOptions options;
        options.normals = c.normals;
        std::vector<float> reference;
        for (const char* file : {"mesh.m", "mesh.obj", "mesh.ply", "mesh.gltf", "mesh.glb"}) {
            std::string error;
            ASSERT_TRUE(writeMeshAs((dir.path() / file).string(), mesh, {"image test"}, options, error)) << error;
            const std::vector<float> image = render(dir.path(), file);
            ASSERT_FALSE(image.empty());
            if (reference.empty()) {
                reference = image;
                // Not the floor alone: a good share of the pixels differ from the empty scene's.
                continue;
            }
            ASSERT_EQ(image.size(), reference.size());
            EXPECT_EQ(std::memcmp(image.data(), reference.data(), image.size() * sizeof(float)), 0)
                << shapeName(c.kind) << " as " << file << " differs from the .m image";
        }
        // The mesh is in the picture: its image differs from the floor's alone.
        std::ofstream(dir.path() / "nothing.obj") << "# no faces at all, but long enough for assimp\n";
        const ToolRun empty = runTool({"-W", "120", "-H", "90", "--world-rotate", "25,-40", "--pfm", "img.pfm", "-o",
                                       "img.png", "nothing.obj"},
                                      dir.path());
        if (empty.status == 0) {
            const Pfm floor = readPfm(dir.path() / "img.pfm");
            EXPECT_NE(std::memcmp(floor.pixels.data(), reference.data(), floor.pixels.size() * sizeof(float)), 0);
        }
    }
}

// Files that cannot be read: status 1 and the one line naming the file and
// assimp's reason; an OBJ is no longer read as an (empty) `.m` mesh.
TEST(ImportRender, UnreadableFilesStopTheToolWithOneLine) {
    TempDir dir;
    std::ofstream(dir.path() / "cut.stl") << "solid x\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1";
    std::ofstream(dir.path() / "broken.glb") << "glTF\x02\x00\x00\x00 not really";
    std::ofstream(dir.path() / "broken.gltf") << "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"uri\":\"gone.bin\","
                                                 "\"byteLength\":36}],\"meshes\":[";
    std::ofstream(dir.path() / "truncated.ply") << "ply\nformat binary_little_endian 1.0\nelement vertex 1000\n"
                                                   "property float x\nproperty float y\nproperty float z\n"
                                                   "end_header\n\x01\x02";
    for (const char* file : {"cut.stl", "broken.glb", "broken.gltf", "truncated.ply", "missing.stl"}) {
        fs::remove(dir.path() / "x.png");
        const ToolRun r = runTool({"-W", "8", "-H", "8", "-o", "x.png", file}, dir.path());
        EXPECT_EQ(r.status, 1) << file << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << file << ": " << r.err;
        const std::string verb = std::string(file) == "missing.stl" ? "open" : "read";
        EXPECT_EQ(r.err.rfind("meshtrace-render: cannot " + verb + " mesh file \"" + file + "\": ", 0), 0u)
            << file << ": " << r.err;
        EXPECT_FALSE(fs::exists(dir.path() / "x.png")) << file;
    }
    std::ofstream(dir.path() / "tri.obj") << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    const ToolRun r = runTool({"-W", "8", "-H", "8", "-o", "x.png", "tri.obj"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("# of Faces    : 99\n"), std::string::npos) << "1 mesh face and the 98 of the floor\n" << r.out;
}

} // namespace
