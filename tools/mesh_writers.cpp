/*
 * Turns one in-memory triangle mesh into a file of the format that the path's extension selects.
 * writeMeshAs settles once whether normals are written, then gives writeFile a function that fills
 * the output; `.m` goes to writeMeshFile instead. The mesh's indices are 0-based, so OBJ adds 1 to
 * them while PLY, OFF and glTF write them as they are, and STL replaces them by the positions they
 * point to. The two glTF forms share gltfJson and gltfData, which must agree on the order
 * positions, normals, indices, because the JSON's byte offsets describe what gltfData emits.
 */
#include "tools/mesh_writers.h"

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "scene/mesh_formats.h"
#include "tools/mesh_file_out.h"

namespace meshtrace {

// Binary PLY, STL and glTF are little-endian here, and the float arrays go out straight from
// memory without a byte swap. On a big-endian host the build stops, instead of producing files
// whose numbers are reversed.
static_assert(std::endian::native == std::endian::little, "binary meshes are written as the host lays out floats");

namespace {

// Buffered output to one file, text and raw bytes (tools/mesh_file_out.h).
using Out = MeshFileOut;

// The unit normal of face f (counter-clockwise), zero for a degenerate face.
void faceNormal(const ShapeMesh& mesh, size_t f, float n[3]) {
    const uint32_t* i = &mesh.indices[3 * f];
    // The 32-bit index is widened before the multiplication: in uint32_t, 3 * i would wrap from i
    // = 1431655766 on and point at a wrong vertex.
    const float* a = &mesh.positions[3 * static_cast<size_t>(i[0])];
    const float* b = &mesh.positions[3 * static_cast<size_t>(i[1])];
    const float* c = &mesh.positions[3 * static_cast<size_t>(i[2])];
    // Edges are taken in double because the squares below get tiny: edges of 1e-12 give a cross
    // product near 1e-24 and a squared length near 1e-48, which a float would round to zero, so a
    // valid small face would pass for a degenerate one.
    const double e1[3] = {static_cast<double>(b[0]) - a[0], static_cast<double>(b[1]) - a[1],
                          static_cast<double>(b[2]) - a[2]};
    const double e2[3] = {static_cast<double>(c[0]) - a[0], static_cast<double>(c[1]) - a[1],
                          static_cast<double>(c[2]) - a[2]};
    // Cross product e1 x e2. For a = (0,0,0), b = (1,0,0), c = (0,1,0) it is (0,0,1), pointing at
    // the viewer who sees the corners counter-clockwise; swapping two corners flips it.
    const double x[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double length = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    // The test avoids 0/0, which would put NaN in the file. A NaN length also fails it and gives
    // the zero normal.
    for (int k = 0; k < 3; ++k) n[k] = length > 0.0 ? static_cast<float>(x[k] / length) : 0.0f;
}

// Writes v, vn and f lines in separate passes. The n-th vn belongs to the n-th v, which is why a
// face can use one index for both.
void writeObj(Out& out, const ShapeMesh& mesh, const std::vector<std::string>& header, bool normals) {
    for (const std::string& line : header) {
        out.text("# ");
        out.text(line);
        out.put('\n');
    }
    for (size_t v = 0; v < mesh.vertexCount(); ++v) {
        out.put('v');
        out.triple(&mesh.positions[3 * v]);
        out.put('\n');
    }
    if (normals)
        for (size_t v = 0; v < mesh.vertexCount(); ++v) {
            out.text("vn");
            out.triple(&mesh.normals[3 * v]);
            out.put('\n');
        }
    for (size_t f = 0; f < mesh.faceCount(); ++f) {
        out.put('f');
        for (int k = 0; k < 3; ++k) {
            // OBJ counts from 1. A face 0 1 2 becomes "f 1//1 2//2 3//3" with normals, the gap
            // between the slashes being the absent texture coordinate, and "f 1 2 3" without them.
            const uint32_t i = mesh.indices[3 * f + k] + 1;
            out.put(' ');
            out.number(i);
            if (normals) {
                out.text("//");
                out.number(i);
            }
        }
        out.put('\n');
    }
}

// The header declares the properties in the order in which the loops below write the values, and
// readers rely on that order, so a change to one needs the same change to the other.
void writePly(Out& out, const ShapeMesh& mesh, const std::vector<std::string>& header, bool normals, bool ascii) {
    out.text(ascii ? "ply\nformat ascii 1.0\n" : "ply\nformat binary_little_endian 1.0\n");
    for (const std::string& line : header) {
        out.text("comment ");
        out.text(line);
        out.put('\n');
    }
    out.text("element vertex " + std::to_string(mesh.vertexCount()) + "\n");
    out.text("property float x\nproperty float y\nproperty float z\n");
    if (normals) out.text("property float nx\nproperty float ny\nproperty float nz\n");
    out.text("element face " + std::to_string(mesh.faceCount()) + "\n");
    // In binary a face takes 13 bytes, a one-byte count and three four-byte integers; a vertex
    // takes 12 bytes, or 24 with normals.
    out.text("property list uchar int vertex_indices\nend_header\n");
    for (size_t v = 0; v < mesh.vertexCount(); ++v) {
        const float* p = &mesh.positions[3 * v];
        const float* n = &mesh.normals[3 * v];
        if (ascii) {
            out.number(p[0]);
            out.put(' ');
            out.number(p[1]);
            out.put(' ');
            out.number(p[2]);
            if (normals) out.triple(n);
            out.put('\n');
        } else {
            out.bytes(p, 3 * sizeof(float));
            if (normals) out.bytes(n, 3 * sizeof(float));
        }
    }
    for (size_t f = 0; f < mesh.faceCount(); ++f) {
        const uint32_t* i = &mesh.indices[3 * f];
        if (ascii) {
            out.put('3');
            for (int k = 0; k < 3; ++k) {
                out.put(' ');
                out.number(i[k]);
            }
            out.put('\n');
        } else {
            out.raw(static_cast<uint8_t>(3));
            // The casts here and on the count match the types "uchar" and "int" declared in the
            // header; a different width would shift everything after it.
            for (int k = 0; k < 3; ++k) out.raw(static_cast<int32_t>(i[k]));
        }
    }
}

// STL has no shared vertices: each face repeats its three positions, and its normal comes from the
// winding through faceNormal, not from the mesh's vertex normals.
void writeStl(Out& out, const ShapeMesh& mesh, const std::vector<std::string>& header, bool ascii) {
    if (ascii) {
        out.text("solid meshtrace\n");
    } else {
        // 80 bytes that must not start with "solid", which marks the text form.
        char title[80];
        // Spaces fill what the text leaves of the 80 bytes, and longer text is cut. A first header
        // line "cube" gives the 23 characters "meshtrace-meshgen: cube" and 57 spaces; no
        // terminating zero is written.
        std::memset(title, ' ', sizeof title);
        const std::string first = "meshtrace-meshgen" + (header.empty() ? std::string() : ": " + header.front());
        std::memcpy(title, first.data(), std::min(first.size(), sizeof title));
        out.bytes(title, sizeof title);
        out.raw(static_cast<uint32_t>(mesh.faceCount()));
    }
    for (size_t f = 0; f < mesh.faceCount(); ++f) {
        float n[3];
        faceNormal(mesh, f, n);
        const uint32_t* i = &mesh.indices[3 * f];
        if (ascii) {
            out.text(" facet normal");
            out.triple(n);
            out.text("\n  outer loop\n");
            for (int k = 0; k < 3; ++k) {
                out.text("   vertex");
                out.triple(&mesh.positions[3 * static_cast<size_t>(i[k])]);
                out.put('\n');
            }
            out.text("  endloop\n endfacet\n");
        } else {
            // One binary record is 12 bytes of normal, 36 of positions and the 2-byte attribute
            // count, 50 in all. With the 84 bytes before them, 12 faces make a file of 684 bytes.
            out.bytes(n, sizeof n);
            for (int k = 0; k < 3; ++k) out.bytes(&mesh.positions[3 * static_cast<size_t>(i[k])], 3 * sizeof(float));
            out.raw(static_cast<uint16_t>(0));
        }
    }
    if (ascii) out.text("endsolid meshtrace\n");
}

// The third number on the count line is the number of edges, given as 0. Neither normals nor the
// header lines are written in this format.
void writeOff(Out& out, const ShapeMesh& mesh) {
    out.text("OFF\n" + std::to_string(mesh.vertexCount()) + " " + std::to_string(mesh.faceCount()) + " 0\n");
    for (size_t v = 0; v < mesh.vertexCount(); ++v) {
        const float* p = &mesh.positions[3 * v];
        out.number(p[0]);
        out.put(' ');
        out.number(p[1]);
        out.put(' ');
        out.number(p[2]);
        out.put('\n');
    }
    for (size_t f = 0; f < mesh.faceCount(); ++f) {
        out.put('3');
        for (int k = 0; k < 3; ++k) {
            out.put(' ');
            out.number(mesh.indices[3 * f + k]);
        }
        out.put('\n');
    }
}

// Quotes `s` for JSON. Bytes from 0x80 up pass unchanged, so UTF-8 text stays as it is.
std::string jsonString(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += code;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// to_chars gives the shortest text that reads back as the same float and ignores the locale, so
// the decimal mark is a point as JSON requires. It writes no terminator, hence the string is built
// from the end pointer.
std::string floatText(float value) {
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// The glTF JSON of one mesh whose data is laid out as positions, then normals
// (when written), then indices; `uri` empty for the binary chunk of a .glb.
std::string gltfJson(const ShapeMesh& mesh, const std::vector<std::string>& header, bool normals,
                     const std::string& uri) {
    // Three 4-byte floats per vertex, three 4-byte indices per face. With normals, 8 vertices and
    // 12 faces give 96 + 96 + 144 = 336 bytes, and the indices start at byte 192.
    const size_t vertexBytes = 12 * mesh.vertexCount(), indexBytes = 12 * mesh.faceCount();
    const size_t normalBytes = normals ? vertexBytes : 0;
    // glTF requires the bounds of the POSITION accessor. The first vertex seeds them, so the
    // origin does not creep into the box; a mesh without vertices keeps zeros.
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    for (size_t v = 0; v < mesh.vertexCount(); ++v)
        for (int a = 0; a < 3; ++a) {
            const float c = mesh.positions[3 * v + a];
            lo[a] = v == 0 ? c : std::min(lo[a], c);
            hi[a] = v == 0 ? c : std::max(hi[a], c);
        }
    auto vec = [](const float* v) {
        std::string text = "[";
        for (int a = 0; a < 3; ++a) {
            if (a) text += ',';
            text += floatText(v[a]);
        }
        return text + ']';
    };
    std::string lines;
    for (const std::string& line : header) {
        if (!lines.empty()) lines += ',';
        lines += jsonString(line);
    }
    std::string j = "{\"asset\":{\"version\":\"2.0\",\"generator\":\"meshtrace-meshgen\",\"extras\":{\"header\":[" + lines +
                    "]}},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}],";
    j += "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0";
    if (normals) j += ",\"NORMAL\":1";
    // Accessors and buffer views are numbered by their place in the arrays below. Leaving out the
    // normals moves the indices from 2 to 1, here and in the last accessor alike.
    j += "},\"indices\":" + std::string(normals ? "2" : "1") + ",\"mode\":4}]}],";
    j += "\"buffers\":[{\"byteLength\":" + std::to_string(vertexBytes + normalBytes + indexBytes);
    if (!uri.empty()) j += ",\"uri\":" + jsonString(uri);
    j += "}],\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":" + std::to_string(vertexBytes) +
         ",\"target\":34962}";
    if (normals)
        j += ",{\"buffer\":0,\"byteOffset\":" + std::to_string(vertexBytes) +
             ",\"byteLength\":" + std::to_string(vertexBytes) + ",\"target\":34962}";
    j += ",{\"buffer\":0,\"byteOffset\":" + std::to_string(vertexBytes + normalBytes) +
         ",\"byteLength\":" + std::to_string(indexBytes) + ",\"target\":34963}],";
    const std::string count = std::to_string(mesh.vertexCount());
    j += "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":" + count + ",\"type\":\"VEC3\",\"min\":" +
         vec(lo) + ",\"max\":" + vec(hi) + "}";
    if (normals) j += ",{\"bufferView\":1,\"componentType\":5126,\"count\":" + count + ",\"type\":\"VEC3\"}";
    j += ",{\"bufferView\":" + std::string(normals ? "2" : "1") + ",\"componentType\":5125,\"count\":" +
         std::to_string(3 * mesh.faceCount()) + ",\"type\":\"SCALAR\"}]}";
    return j;
}

void gltfData(Out& out, const ShapeMesh& mesh, bool normals) {
    out.bytes(mesh.positions.data(), mesh.positions.size() * sizeof(float));
    if (normals) out.bytes(mesh.normals.data(), mesh.normals.size() * sizeof(float));
    out.bytes(mesh.indices.data(), mesh.indices.size() * sizeof(uint32_t));
}

void writeGlb(Out& out, const ShapeMesh& mesh, const std::vector<std::string>& header, bool normals) {
    // GLB chunks end on a 4-byte boundary, so the JSON is padded with spaces, which parsers skip:
    // 1001 bytes become 1004. This comes before the lengths are taken, because they include the
    // padding.
    std::string json = gltfJson(mesh, header, normals, "");
    while (json.size() % 4) json += ' ';
    const size_t dataBytes = 12 * mesh.vertexCount() * (normals ? 2 : 1) + 12 * mesh.faceCount(); // a multiple of 4
    out.text("glTF");
    out.raw(static_cast<uint32_t>(2));
    // The whole file's length: 12 bytes of file header, then 8 bytes of chunk header before each
    // chunk. JSON of 1004 bytes and data of 336 give 1368.
    out.raw(static_cast<uint32_t>(12 + 8 + json.size() + 8 + dataBytes));
    out.raw(static_cast<uint32_t>(json.size()));
    out.raw(static_cast<uint32_t>(0x4E4F534A)); // "JSON"
    out.text(json);
    out.raw(static_cast<uint32_t>(dataBytes));
    out.raw(static_cast<uint32_t>(0x004E4942)); // "BIN\0"
    gltfData(out, mesh, normals);
}

} // namespace

bool writeMeshAs(const std::string& path, const ShapeMesh& mesh, const std::vector<std::string>& header,
                 const MeshWriteOptions& options, std::string& error) {
    // Normals are written only when asked for and when there is one per vertex, since the writers
    // index them like the positions. A mesh without them is written without them, not refused.
    const bool normals = options.normals && mesh.normals.size() == mesh.positions.size();
    switch (meshFormatOf(path)) {
    case MeshFormat::M: {
        if (normals) return writeMeshFile(path, mesh, header, error);
        // writeMeshFile decides by whether the mesh has normals, and `mesh` is const, so they are
        // dropped from a copy.
        ShapeMesh bare = mesh;
        bare.normals.clear();
        return writeMeshFile(path, bare, header, error);
    }
    case MeshFormat::OBJ: return writeFile(path, error, [&](Out& out) { writeObj(out, mesh, header, normals); });
    case MeshFormat::PLY:
        return writeFile(path, error, [&](Out& out) { writePly(out, mesh, header, normals, options.ascii); });
    case MeshFormat::STL: return writeFile(path, error, [&](Out& out) { writeStl(out, mesh, header, options.ascii); });
    case MeshFormat::OFF: return writeFile(path, error, [&](Out& out) { writeOff(out, mesh); });
    case MeshFormat::GLB: return writeFile(path, error, [&](Out& out) { writeGlb(out, mesh, header, normals); });
    case MeshFormat::GLTF: {
        // The data beside the JSON, named after it: "bunny.gltf" and "bunny.bin".
        const size_t dot = path.find_last_of('.');
        const std::string dataPath = path.substr(0, dot) + ".bin";
        const size_t slash = dataPath.find_last_of('/');
        // A relative uri is resolved from the folder of the JSON, so the folder is cut off:
        // "out/bunny.gltf" has its data in "out/bunny.bin" but names it "bunny.bin".
        const std::string uri = slash == std::string::npos ? dataPath : dataPath.substr(slash + 1);
        // The data goes first, so that a failure here leaves no new JSON pointing at data that was
        // not written.
        if (!writeFile(dataPath, error, [&](Out& out) { gltfData(out, mesh, normals); })) return false;
        return writeFile(path, error, [&](Out& out) { out.text(gltfJson(mesh, header, normals, uri)); });
    }
    }
    return false;
}

}  // namespace meshtrace
