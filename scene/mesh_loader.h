// Reader of the `.m` mesh text format ("Vertex" and "Face" lines). Pure C++, no
// OpenGL: CTavModel::load uploads what this produces.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "scene/vec3.h"

namespace meshtrace {

struct MeshData {
    uint32_t vertexCount = 0;
    uint32_t faceCount = 0;
    std::vector<float> positions;  // 3 per vertex, recentred
    std::vector<float> normals;    // 3 per vertex
    std::vector<float> colors;     // 3 per vertex, in 0 ... 1
    std::vector<uint32_t> indices; // 3 per face, 0-based, always < vertexCount
    // Object-space box: corner k has the upper x if bit 2 of k is set, the upper y
    // if bit 1 is set, the upper z if bit 0 is set; corner 0 lower, corner 7 upper.
    Vec3 boxCorners[8] = {};
};

// Reads `path`. Returns false, leaving `out` untouched, when the file cannot be
// opened or is not a regular file (the message
//   cannot open mesh file "PATH": REASON
// goes to `diagnostics`), or when reading it fails or it changes while it is
// read ("cannot read mesh file ..."). Otherwise fills `out`, reports each kind
// of fault in the file once (count and first line number, one line naming the
// file) to `diagnostics`, and returns true.
//
// Files are read by several threads: one per 128 KiB of file, at most the
// hardware's threads and 32. `threads` forces a count (0: that automatic
// choice), still at most 32 and at most one per byte of the file. The result
// and the diagnostics are the same, byte for byte, for every thread count.
//
// `placement` says where the coordinates end up: recentred on the mesh's box, as the
// window and the renders place a mesh (the default), or as the file gives them (the
// colours and box corners then come from the same box, not moved).
enum class MeshPlacement { RECENTRED, AS_GIVEN };
bool readMeshFile(const std::string& path, MeshData& out, std::ostream& diagnostics);
bool readMeshFile(const std::string& path, MeshData& out, std::ostream& diagnostics, unsigned threads,
                  MeshPlacement placement = MeshPlacement::RECENTRED);

// The last steps of the reader, shared with the readers of other formats so
// that a mesh comes out alike whatever file it came from.
//
// Vertices j with hasNormal[j] == 0 get the normalised area-weighted average
// of the normals of their faces (zero when that has no direction), computed
// on the positions as they are; the others keep theirs. Needs vertexCount,
// faceCount, positions, normals and indices filled.
void deriveFaceNormals(MeshData& mesh, const uint8_t* hasNormal);
// Recentres the positions on the box whose lower bound is min(0, smallest
// coordinate) and upper bound the largest coordinate per axis, colours each
// vertex by its place in that box (0 ... 1 per axis) and fills boxCorners.
// A mesh without vertices gets the inverted box of +-4999.5. With AS_GIVEN the
// positions stay, and the box corners are the box itself.
void recentreMesh(MeshData& mesh, MeshPlacement placement = MeshPlacement::RECENTRED);

}  // namespace meshtrace
