#include "bench/compare_scene.h"

#include <sstream>

#include "scene/framing.h"
#include "scene/mesh_import.h"
#include "scene/mat4.h"
#include "scene/model.h"

namespace meshtrace {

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

    // Floor: the world model's own, carried into eye space like the mesh.
    makeFloorPlane(&scene.vertices[nv], &scene.faces[nf], nv, floorMaterial);
    for (uint32_t i = nv; i < nv + FLOOR_VERTEX_COUNT; ++i) {
        const Vec3 p = scene.vertices[i].position;
        scene.vertices[i].position = toEye(p.x, p.y, p.z);
    }
    return scene;
}

bool exportFramedScene(const MeshData& mesh, ExportedScene& scene, const Material& meshMaterial,
                       const Material& floorMaterial) {
    // Any concrete scene object serves as the mesh: framing reads its transform only.
    CTavWorldModel world, meshObject;
    meshObject.resetTransform();
    MeshFraming framing{};
    if (!frameMesh(world, meshObject, mesh.positions.data(), mesh.vertexCount, ViewShape{}, framing)) return false;
    applyMeshFraming(framing, world, meshObject);
    const Mat4 worldMatrix = objectMatrix(world);
    const Mat4 meshMatrix = multiply(worldMatrix, objectMatrix(meshObject));
    // As the export: a singular matrix's normals go through its transpose alone.
    auto normalsOf = [](const Mat4& m) {
        Mat4 n = m;
        invert(n);
        transpose(n);
        return n;
    };
    const Mat4 worldNormals = normalsOf(worldMatrix), meshNormals = normalsOf(meshMatrix);

    ExportedScene framed = exportScene(mesh, meshMaterial, floorMaterial);
    const uint32_t nv = mesh.vertexCount;
    for (uint32_t i = 0; i < nv; ++i) {
        TraceVertex& v = framed.vertices[i];
        const float* p = &mesh.positions[3 * static_cast<size_t>(i)];
        const float* n = &mesh.normals[3 * static_cast<size_t>(i)];
        v.position = makeVec3(p[0], p[1], p[2]);
        v.normal = makeVec3(n[0], n[1], n[2]);
        transformPoint(meshMatrix, v.position);
        transformPoint(meshNormals, v.normal);
    }
    TraceFace unusedFaces[FLOOR_FACE_COUNT];
    makeFloorPlane(&framed.vertices[nv], unusedFaces, nv, floorMaterial);
    for (uint32_t i = nv; i < nv + FLOOR_VERTEX_COUNT; ++i) {
        transformPoint(worldMatrix, framed.vertices[i].position);
        transformPoint(worldNormals, framed.vertices[i].normal);
    }
    scene = std::move(framed);
    return true;
}

bool loadExportedScene(const std::string& path, ExportedScene& scene, std::string& error, SceneView view) {
    MeshData mesh;
    std::ostringstream diagnostics;
    if (!loadMeshFile(path, mesh, diagnostics)) {
        error = diagnostics.str();
        if (error.empty()) error = "cannot read mesh file \"" + path + "\"";
        return false;
    }
    if (view == SceneView::framed) {
        if (!exportFramedScene(mesh, scene)) {
            error = "cannot frame mesh file \"" + path + "\": it has no extent";
            return false;
        }
        return true;
    }
    scene = exportScene(mesh);
    return true;
}

}  // namespace bench

}  // namespace meshtrace
