#include "bench/pov/pov_scene.h"

#include <charconv>
#include <ostream>
#include <string>

#include "trace/render_context.h"

namespace meshtrace {

namespace bench {

namespace {

// A float as the shortest text that reads back as the same float, so the scene POV-Ray
// parses holds exactly the tracer's coordinates; an integer in decimal.
template <class T>
void put(std::string& s, T v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

// A POV-Ray vector "<x,y,z>": a position, a normal or a face's vertex indices.
template <class T>
void putTriple(std::string& s, T x, T y, T z) {
    s += '<';
    put(s, x);
    s += ',';
    put(s, y);
    s += ',';
    put(s, z);
    s += '>';
}

// Finish of a surface: the tracer's local weight 1 - transparency - reflectance,
// divided by the opacity that POV-Ray applies to a transmitting pigment.
std::string finishOf(const Material& m) {
    const float opacity = 1.0f - m.transparency;
    float local = 1.0f - m.transparency - m.reflectance;
    if (local < 0.0f) local = 0.0f;
    const float scale = opacity > 0.0f ? local / opacity : 0.0f;
    std::string s = "finish { ambient ";
    put(s, 0.02f * scale);
    s += " diffuse ";
    put(s, scale);
    s += " specular ";
    put(s, 5.0f * scale);
    s += " metallic roughness ";
    put(s, m.shininess > 0.0f ? 1.0f / m.shininess : 1.0f);
    s += " reflection { ";
    put(s, m.reflectance);
    s += " } }";
    return s;
}

// One colour channel of the mesh pigment, as an entry of an averaged pigment map (hence
// the factor 3): (coordinate + offset) / maximum, kept inside [0, 1) so that the colour
// map does not wrap. The loader's colour on an axis without a positive maximum is not a
// colour; such a channel stays black here.
std::string channel(const char* coordinate, float offset, float maximum, int which, float transmit) {
    std::string s;
    if (maximum <= 0.0f) {
        s = "    [1 rgbt <0,0,0,";
        put(s, transmit);
        s += ">]\n";
        return s;
    }
    s = "    [1 function { min(max((";
    s += coordinate;
    s += " + ";
    put(s, offset);
    s += ") / ";
    put(s, maximum);
    s += ", 0), 0.99999) } color_map { [0 rgbt <0,0,0,";
    put(s, transmit);
    s += ">] [1 rgbt <";
    s += which == 0 ? "3,0,0," : (which == 1 ? "0,3,0," : "0,0,3,");
    put(s, transmit);
    s += ">] }]\n";
    return s;
}

void writeMesh(std::ostream& out, const ExportedScene& scene, uint32_t firstVertex, uint32_t vertexCount,
               uint32_t firstFace, uint32_t faceCount, const std::string& texture, const Material& material,
               bool solid) {
    std::string s;
    s.reserve(1u << 20);
    auto flush = [&] {
        out << s;
        s.clear();
    };
    // One block of per-vertex vectors, z negated into POV-Ray's frame.
    auto putVectors = [&](const char* opening, Vec3 TraceVertex::*member) {
        s += opening;
        put(s, vertexCount);
        for (uint32_t i = 0; i < vertexCount; ++i) {
            const Vec3& v = scene.vertices[firstVertex + i].*member;
            s += i % 4 == 0 ? ",\n    " : ", ";
            putTriple(s, v.x, v.y, -v.z);
            if (s.size() > (1u << 20) - 256) flush();
        }
    };
    putVectors("mesh2 {\n  vertex_vectors { ", &TraceVertex::position);
    putVectors("\n  }\n  normal_vectors { ", &TraceVertex::normal);
    s += "\n  }\n  face_indices { ";
    put(s, faceCount);
    for (uint32_t f = 0; f < faceCount; ++f) {
        const uint32_t* idx = scene.faces[firstFace + f].vertexIndex;
        s += f % 6 == 0 ? ",\n    " : ", ";
        putTriple(s, idx[0] - firstVertex, idx[1] - firstVertex, idx[2] - firstVertex);
        if (s.size() > (1u << 20) - 256) flush();
    }
    s += "\n  }\n";
    if (solid) s += "  inside_vector <0,0,1>\n";
    s += "  texture { " + texture + " }\n  interior { ior ";
    put(s, material.eta);
    s += " }\n}\n";
    flush();
}

}  // namespace

void writePovScene(const ExportedScene& scene, std::ostream& out) {
    const Material meshMaterial = scene.meshFaceCount > 0 ? scene.faces[0].material : DEFAULT_MESH_MATERIAL;
    const Material floorMaterial = scene.faces[scene.meshFaceCount].material;
    // The tracer's start-up light, the one meshtrace-compare-embree casts shadows from.
    const TraceLight light = defaultTraceLight();

    out << "// The default meshtrace render: " << scene.meshFaceCount << " mesh faces and the floor.\n"
        << "#version 3.7;\n"
        << "global_settings { assumed_gamma 1.0 max_trace_level 5 ambient_light rgb 1 }\n"
        << "background { rgb 0.3 }\n"
        << "camera { perspective location <0,0,0> direction <0,0,1> right x up y }\n"
        << "light_source { <" << light.position[0] << ',' << light.position[1] << ',' << -light.position[2]
        << "> color rgb 1 }\n";

    // The file coordinate is eye position minus the world offset plus the loader's shift;
    // z is negated on the way into POV-Ray's frame.
    const Vec3 h = scene.recentreShift;
    const Vec3 u = scene.colourMaxima;
    const float t = meshMaterial.transparency;
    std::string meshTexture = "#declare MeshTexture = texture {\n  pigment { average pigment_map {\n";
    meshTexture += channel("x", h.x, u.x, 0, t);
    meshTexture += channel("y", h.y - WORLD_OFFSET_Y, u.y, 1, t);
    meshTexture += channel("-z", h.z - WORLD_OFFSET_Z, u.z, 2, t);
    meshTexture += "  } }\n  " + finishOf(meshMaterial) + "\n}\n";
    out << meshTexture;

    std::string floorTexture = "#declare FloorTexture = texture {\n  pigment { rgbt <0.8,0.8,0.8,";
    put(floorTexture, floorMaterial.transparency);
    floorTexture += "> }\n  " + finishOf(floorMaterial) + "\n}\n";
    out << floorTexture;

    if (scene.meshFaceCount > 0)
        writeMesh(out, scene, 0, scene.meshVertexCount, 0, scene.meshFaceCount, "MeshTexture", meshMaterial, true);
    writeMesh(out, scene, scene.meshVertexCount, FLOOR_VERTEX_COUNT, scene.meshFaceCount, FLOOR_FACE_COUNT,
              "FloorTexture", floorMaterial, false);
}

}  // namespace bench

}  // namespace meshtrace
