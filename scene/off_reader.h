// Our own reader of OFF files: assimp's crashes on some malformed ones (found
// by the fuzzer: a second "OFF" word where a vertex count should be).
// "OFF" and "NOFF" (a normal after each vertex); "#" starts a comment.
#pragma once

#include <string>

#include "scene/ply_reader.h"

namespace meshtrace {

// Parses the bytes of an OFF file into `out` (the PlyMesh record serves both).
// A face line "n i0 ... in-1" becomes the fan (i0, ik-1, ik); values after the
// corners (face colours) are ignored. False with `reason` set when the text is
// not an OFF file or ends before the vertices and faces its counts announce.
bool parseOff(const char* data, size_t size, PlyMesh& out, std::string& reason);

}  // namespace meshtrace
