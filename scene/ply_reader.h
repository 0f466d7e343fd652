// Our own reader of PLY files (ASCII, binary little- and big-endian). assimp
// reads them too, but it hangs on a header cut off inside a line and reads a
// cut-off binary body as if the missing bytes were there; this reader checks
// every count against the bytes the file holds before it allocates, and is
// several times faster. Pure C++, no OpenGL.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace meshtrace {

// The mesh as the file holds it: positions, normals where the file has them,
// polygons already cut into fans, and the counts of what had to be mended.
struct PlyMesh {
    std::vector<float> positions;  // 3 per vertex, as read
    std::vector<float> normals;    // 3 per vertex; zero where hasNormal is 0
    std::vector<uint8_t> hasNormal; // 1 where the file gives a finite, non-zero normal
    std::vector<uint32_t> indices; // 3 per triangle, each < the vertex count
    uint64_t verticesNotFinite = 0; // placed at the origin
    uint64_t normalsUnusable = 0;   // not finite or zero: derived from the faces
    uint64_t facesDropped = 0;      // naming a vertex that does not exist
    uint64_t linesAndPoints = 0;    // faces of fewer than three corners
};

// Parses the bytes of a PLY file. Returns false with `reason` set (one
// phrase, no path) when they are not a PLY file this reader understands or end
// before the data the header announces; `out` is then unspecified.
//
// The element "vertex" must have the float properties x, y and z, and may have
// nx, ny and nz; the element "face" a list "vertex_indices" (or
// "vertex_index"). Every other element and property is read past. A polygon
// v0 ... vn-1 becomes the fan (v0, vk-1, vk), as the `.m` reader cuts it.
bool parsePly(const char* data, size_t size, PlyMesh& out, std::string& reason);

// Adds one polygon of a text body as read: fewer than three corners count as a line
// or points, a polygon naming a vertex that does not exist (`inside` false) is
// dropped, any other becomes the fan (v0, vk-1, vk). Shared with the OFF reader.
inline void addPolygon(PlyMesh& mesh, const std::vector<uint32_t>& corners, bool inside) {
    if (corners.size() < 3) {
        ++mesh.linesAndPoints;
    } else if (!inside) {
        ++mesh.facesDropped;
    } else {
        for (size_t c = 2; c < corners.size(); ++c)
            mesh.indices.insert(mesh.indices.end(), {corners[0], corners[c - 1], corners[c]});
    }
}
}  // namespace meshtrace
