// The mesh file formats the program reads and meshtrace-meshgen writes, told
// apart by the file's extension alone (letters in any case). Every extension
// that is not one of the others, and a path without one, is the `.m` format.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace meshtrace {

enum class MeshFormat { M, OBJ, PLY, STL, OFF, GLTF, GLB };

// The extension of the file name, after its last '.', in lower case; empty
// without one (a dot that starts the name or stands in a folder's name does not count).
inline std::string meshExtension(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string extension(name.substr(dot + 1));
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

inline MeshFormat meshFormatOf(std::string_view path) {
    const std::string e = meshExtension(path);
    if (e == "obj") return MeshFormat::OBJ;
    if (e == "ply") return MeshFormat::PLY;
    if (e == "stl") return MeshFormat::STL;
    if (e == "off") return MeshFormat::OFF;
    if (e == "gltf") return MeshFormat::GLTF;
    if (e == "glb") return MeshFormat::GLB;
    return MeshFormat::M;
}

// The extensions of the mesh files, in lower case and without the dot, for
// file choosers.
inline constexpr const char* MESH_EXTENSIONS[] = {"m", "obj", "ply", "stl", "off", "gltf", "glb"};

}  // namespace meshtrace
