// Writers of every mesh format the program reads, chosen by the extension of
// the path as the readers choose (scene/mesh_formats.h). Our own code: the
// tests write one mesh in every format and compare what the readers make of
// it, so the writers must not share the readers' library.
#pragma once

#include <string>
#include <vector>

#include "tools/mesh_shapes.h"

namespace meshtrace {

struct MeshWriteOptions {
    bool ascii = false;  // PLY and STL as text instead of binary (the other formats have one form)
    bool normals = true; // write the per-vertex normals (STL always carries face normals, OFF none)
};

// Writes `mesh` to `path` in the format of its extension (any other extension:
// `.m`). The header lines go where the format has room for comments.
// Floats in text are written in their shortest exact decimal form, in binary
// as little-endian IEEE floats, so the very same floats can be read back.
//   .m     Vertex and Face lines (writeMeshFile)
//   .obj   v, vn and f lines
//   .ply   binary little-endian (or ASCII) vertex x y z [nx ny nz], face vertex_indices
//   .stl   binary (or ASCII) facets with the unit normal of each triangle
//   .off   OFF text
//   .gltf  glTF 2.0 JSON with its data in PATH-without-extension.bin beside it
//   .glb   glTF 2.0 binary, one file
// False with `error` set ("cannot write \"PATH\": REASON") on failure.
bool writeMeshAs(const std::string& path, const ShapeMesh& mesh, const std::vector<std::string>& header,
                 const MeshWriteOptions& options, std::string& error);

}  // namespace meshtrace
