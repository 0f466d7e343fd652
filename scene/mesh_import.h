// Mesh files of every format the program reads, into the MeshData of the
// `.m` reader. Pure C++, no OpenGL.
#pragma once

#include <iosfwd>
#include <string>

#include "scene/mesh_formats.h"
#include "scene/mesh_loader.h"

namespace meshtrace {

// Reads an OBJ, PLY (ASCII or binary), STL (ASCII or binary), OFF or glTF 2.0
// file (`.gltf` with the buffers it names, or `.glb`) through assimp, whatever
// its extension. Polygons are cut into triangles; the meshes of all nodes are
// merged, each with its node's transform applied (and its triangles turned
// over where that transform mirrors); lines and points are left out. A vertex
// keeps the normal of the file (made to follow its node's transform) and a
// vertex without one, or with one that is not finite or zero, gets the
// area-weighted normal of its faces as the `.m` reader gives it; then the mesh
// is recentred and coloured as a `.m` mesh is.
//
// Returns false, leaving `out` untouched, when the file cannot be opened
// (`cannot open mesh file "PATH": REASON`, as for `.m`) or read
// (`cannot read mesh file "PATH": REASON`, the reason assimp gives, or ours for
// a file that is not of its format at all: an OBJ without a single "v" or "f"
// line, an STL that is neither "solid" text nor a binary of the size its header
// gives, a glTF or GLB that is neither JSON nor a GLB container). A file of its
// format without triangles loads as an empty mesh and says so; vertices placed at
// the origin, normals derived and faces dropped are each reported once.
//
// PLY and OFF go through our own readers (scene/ply_reader.h,
// scene/off_reader.h) unless `route` asks for assimp's, which the tests hold
// them against.
enum class ImportRoute { OWN_READERS, ASSIMP };
bool importMeshFile(const std::string& path, MeshData& out, std::ostream& diagnostics,
                    ImportRoute route = ImportRoute::OWN_READERS,
                    MeshPlacement placement = MeshPlacement::RECENTRED);

// Reads `path` by its extension (meshFormatOf): `.m` and unknown extensions
// through readMeshFile, the others through importMeshFile; `placement` as for
// readMeshFile.
bool loadMeshFile(const std::string& path, MeshData& out, std::ostream& diagnostics,
                  MeshPlacement placement = MeshPlacement::RECENTRED);

}  // namespace meshtrace
