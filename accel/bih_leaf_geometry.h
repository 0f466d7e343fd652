// Leaf-ordered triangle corners: a compact copy of the positions the BIH leaves test,
// laid out so that a leaf's faces read adjacent memory.
//
// The scene buffers reach a face's corners through TraceFace::vertexIndex into
// 48-byte TraceVertex records, three scattered loads per face. After a build the face
// buffer is in leaf order, so this copy keeps, per face f of that order and corner k,
// corner[k][f] = the offset (3 * index) of the corner's position in `positions`,
// where positions holds x, y, z of every vertex some face uses, numbered by first
// use in face order: the vertices of one leaf, and of neighbouring leaves, lie close
// together. Positions are copied bit for bit, so the triangle test computes the same
// results from either source.
//
// Memory: 12 bytes per face for the corners and 12 per used vertex; a closed mesh
// uses about half as many vertices as faces (18 bytes per face), a soup of separate
// triangles three per face (48). The build keeps the copy only when the whole BIH
// (nodes and copy) stays within its budget of bytes per face, and otherwise leaves it
// empty: the traversals then read the scene buffers, with the same results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "scene/trace_records.h"

namespace meshtrace {

// The budget of a whole BIH (nodes and leaf geometry) in bytes per face: the BVH's
// cap. With the panel's limits a framed mesh's BIH takes about 19 bytes per face of
// nodes, and a closed mesh's copy 18 more; the copy made its casting 3 to 10 % faster
// than reading the scene buffers (it did not fit the budget of 32 this replaced).
inline constexpr uint32_t BIH_BYTES_PER_FACE_BUDGET = 40;

// Faces past the last one that the corner arrays are padded with (corner offset 0),
// so that a packet of up to this many lanes may read past a leaf's end.
inline constexpr uint32_t LEAF_GEOMETRY_PADDING = 8;

struct BihLeafGeometry {
    // Three arrays of faceCount + LEAF_GEOMETRY_PADDING offsets each, one after the
    // other: corner k of face f at offsets[k * stride + f].
    std::vector<int32_t> offsets;
    std::vector<float> positions;  // x, y, z per used vertex, then one padding float
    uint32_t stride = 0;           // faceCount + LEAF_GEOMETRY_PADDING; 0 when empty

    bool empty() const { return stride == 0; }
    const int32_t* corner(unsigned k) const { return offsets.data() + static_cast<size_t>(k) * stride; }
    size_t bytes() const { return offsets.capacity() * sizeof(int32_t) + positions.capacity() * sizeof(float); }
};

// The copy for faces [0, faceCount) in their current order. Leaves the result empty
// when some face names a vertex at or past vertexCount, when the offsets would not
// fit in 31 bits, or when nodeBytes plus the copy exceed bytesPerFaceBudget per face
// (a budget of 0 never keeps it; UINT32_MAX always does).
BihLeafGeometry buildLeafGeometry(const TraceVertex* vertices, uint32_t vertexCount, const TraceFace* faces,
                                  uint32_t faceCount, size_t nodeBytes, uint32_t bytesPerFaceBudget);

}  // namespace meshtrace
