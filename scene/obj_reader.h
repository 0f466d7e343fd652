// Our own reader of OBJ files, for speed: assimp takes 14 times as long as the
// `.m` reader on the same mesh. Reads "v" and "vn" records and "f" polygons
// (corners "v", "v/vt", "v//vn", "v/vt/vn", negative numbers counting back
// from the last record); every other record (vt, o, g, s, usemtl, mtllib, l,
// p, ...) is skipped; "l" and "p" records are counted as left out. Pure C++,
// no OpenGL.
#pragma once

#include <string>

#include "scene/ply_reader.h"

namespace meshtrace {

// A vertex is a position record; a position used with two different normal
// records becomes one vertex per normal (the first keeps the record's place).
// Position records that no face uses are kept, as the `.m` reader keeps its
// vertices. A face naming a record that does not exist is dropped (counted in
// facesDropped); a polygon becomes the fan (v0, vk-1, vk). Numbers are read as
// the `.m` reader reads them, correctly rounded. False with `reason` set for a
// file too large to index, and for one without a single "v" or "f" record (an
// empty file, a text of another kind): "not an OBJ file (no v or f lines)". A file
// with vertices and no faces is read (an empty mesh, once the import drops the
// unused vertices).
bool parseObj(const char* data, size_t size, PlyMesh& out, std::string& reason);

}  // namespace meshtrace
