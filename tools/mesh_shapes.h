// Seeded, deterministic generators of triangle meshes, and a writer of the
// `.m` format, shared by the meshgen tool, the benchmarks and the tests (which
// generate their meshes in memory instead of reading files).
//
// Every generated mesh lies in the unit cube [0, 1]^3, so the default view
// frames it. Closed shapes are wound counter-clockwise seen from outside and
// carry unit outward normals per vertex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace meshtrace {

enum class ShapeKind { CUBE, SPHERE, BUMPY_SPHERE, TORUS, TERRAIN, SOUP };

// Names as the command line spells them: "cube", "sphere", "bumpy-sphere",
// "torus", "terrain", "soup".
const char* shapeName(ShapeKind kind);
bool parseShapeKind(std::string_view name, ShapeKind& kind);
// All names, separated by '|', for help texts.
std::string shapeNames();
// One line saying what the shape is, for file headers.
const char* shapeDescription(ShapeKind kind);

struct ShapeMesh {
    std::vector<float> positions; // 3 per vertex
    std::vector<float> normals;   // 3 per vertex, unit length
    std::vector<uint32_t> indices; // 3 per face, 0-based

    size_t vertexCount() const { return positions.size() / 3; }
    size_t faceCount() const { return indices.size() / 3; }
};

// A mesh of `kind` with a face count as close to `faces` as the shape allows
// (each shape has a smallest size: a cube 12 faces, a sphere and a bumpy
// sphere 6, a torus 18, a terrain 2, a soup 1). `seed` varies the bumps, the
// terrain and the soup; the cube, sphere and torus do not depend on it. Same
// arguments, same mesh: random numbers come from an integer generator of our
// own (splitmix64), not from std distributions, whose results differ between
// standard libraries.
ShapeMesh makeShape(ShapeKind kind, size_t faces, uint64_t seed);

// Writes `mesh` as `.m` text: the `header` lines as "# " comments, then
// "Vertex i  x y z {normal=(nx ny nz)}" and "Face k  a b c" lines, numbered
// from 1, with floats in their shortest exact decimal form (so reading the
// file back gives the very same floats); a mesh without normals gets Vertex
// lines without them. False with `error` set on failure.
bool writeMeshFile(const std::string& path, const ShapeMesh& mesh, const std::vector<std::string>& header,
                   std::string& error);

}  // namespace meshtrace
