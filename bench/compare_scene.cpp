#include "bench/compare_scene.h"

#include <sstream>

namespace bench {

namespace {

// One eye-space vertex of the start-up view: the translation of the world model added
// per axis, in the order transformPoint sums (the rotation and scale terms are zeros).
Vec3 toEye(float x, float y, float z) { return makeVec3(x + 0.0f, y + WORLD_OFFSET_Y, z + WORLD_OFFSET_Z); }

}  // namespace

ExportedScene exportScene(const MeshData& mesh, const Material& meshMaterial, const Material& floorMaterial) {
    ExportedScene scene;
    const uint32_t nv = mesh.vertexCount;
    const uint32_t nf = mesh.faceCount;
    scene.meshVertexCount = nv;
    scene.meshFaceCount = nf;
    // The loader's box spans [-U/2, U/2]: its upper corner is the shift h = U / 2.
    scene.recentreShift = mesh.boxCorners[7];
    scene.colourMaxima = makeVec3(2.0f * mesh.boxCorners[7].x, 2.0f * mesh.boxCorners[7].y, 2.0f * mesh.boxCorners[7].z);

    scene.vertices.resize(static_cast<size_t>(nv) + FLOOR_VERTEX_COUNT);
    scene.faces.resize(static_cast<size_t>(nf) + FLOOR_FACE_COUNT);

    // Mesh: positions and normals as loaded; the normal matrix of a translation is the
    // identity on x, y, z.
    for (uint32_t i = 0; i < nv; ++i) {
        TraceVertex& v = scene.vertices[i];
        const float* p = &mesh.positions[3 * static_cast<size_t>(i)];
        const float* n = &mesh.normals[3 * static_cast<size_t>(i)];
        const float* c = &mesh.colors[3 * static_cast<size_t>(i)];
        v.position = toEye(p[0], p[1], p[2]);
        v.normal = makeVec3(n[0], n[1], n[2]);
        v.color = makeVec3(c[0], c[1], c[2]);
    }
    for (uint32_t f = 0; f < nf; ++f) {
        TraceFace& face = scene.faces[f];
        for (int k = 0; k < 3; ++k) face.vertexIndex[k] = mesh.indices[3 * static_cast<size_t>(f) + k];
        face.material = meshMaterial;
    }

    // Floor: an 8 x 8 grid of vertices over [-2, 2]^2 at y = 0, 7 x 7 cells of two
    // triangles, both wound counter-clockwise seen from +y.
    constexpr double CELL = 0.5714285714285714;
    for (int i = 0; i < 8; ++i) {
        for (int k = 0; k < 8; ++k) {
            TraceVertex& v = scene.vertices[nv + 8 * i + k];
            const float x = static_cast<float>(k * CELL - 2.0);
            const float z = static_cast<float>(i * CELL - 2.0);
            v.position = toEye(x, 0.0f, z);
            v.normal = makeVec3(0.0f, 1.0f, 0.0f);
            v.color = makeVec3(0.8f, 0.8f, 0.8f);
        }
    }
    auto vertexAt = [nv](int r, int c) { return nv + static_cast<uint32_t>(8 * r + c); };
    for (int r = 0; r < 7; ++r) {
        for (int c = 0; c < 7; ++c) {
            const int q = 7 * r + c;
            TraceFace& first = scene.faces[nf + q];
            TraceFace& second = scene.faces[nf + 49 + q];
            first.vertexIndex[0] = vertexAt(r, c);
            first.vertexIndex[1] = vertexAt(r + 1, c);
            first.vertexIndex[2] = vertexAt(r + 1, c + 1);
            second.vertexIndex[0] = vertexAt(r + 1, c + 1);
            second.vertexIndex[1] = vertexAt(r, c + 1);
            second.vertexIndex[2] = vertexAt(r, c);
            first.material = floorMaterial;
            second.material = floorMaterial;
        }
    }
    return scene;
}

bool loadExportedScene(const std::string& path, ExportedScene& scene, std::string& error) {
    MeshData mesh;
    std::ostringstream diagnostics;
    if (!readMeshFile(path, mesh, diagnostics)) {
        error = diagnostics.str();
        if (error.empty()) error = "cannot read mesh file \"" + path + "\"";
        return false;
    }
    scene = exportScene(mesh);
    return true;
}

}  // namespace bench
