// The scene of a default render, rebuilt without OpenGL for the comparison benchmarks:
// the mesh (as the loader recentres it) and the 98-face floor, merged mesh first and
// carried into eye space exactly as the render job's export does with the start-up
// transforms (world model at (0, -0.4, -5), unrotated, unscaled; mesh at rest).
//
// With those transforms the modelview matrix is a pure translation, so the export's
// transformPoint reduces to adding the translation per axis (the other products are
// exact zeros) and the normal matrix leaves the normals unchanged. The result is
// therefore the same buffer that `meshtrace-render --export-obj` writes, bit for bit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scene/floor_plane.h"
#include "scene/material.h"
#include "scene/mesh_loader.h"
#include "scene/trace_records.h"
#include "scene/vec3.h"

namespace meshtrace {

namespace bench {

// Panel defaults of the "Plane" and "Object" spinners, in stored order
// (reflectance, transparency, eta, shininess).
inline constexpr Material DEFAULT_FLOOR_MATERIAL{0.5f, 0.0f, 1.3f, 20.0f};
inline constexpr Material DEFAULT_MESH_MATERIAL{0.2f, 0.4f, 1.5f, 60.0f};

// Where the start-up world transform puts the scene.
inline constexpr float WORLD_OFFSET_Y = -0.4f;
inline constexpr float WORLD_OFFSET_Z = -5.0f;

struct ExportedScene {
    std::vector<TraceVertex> vertices;  // mesh vertices, then the 64 floor vertices
    std::vector<TraceFace> faces;       // mesh faces, then the 98 floor faces
    uint32_t meshVertexCount = 0;
    uint32_t meshFaceCount = 0;
    // Shift the loader applied to the file's coordinates (position = file - shift) and
    // the per-axis maxima the vertex colours divide by (colour = file / maxima).
    Vec3 recentreShift{};
    Vec3 colourMaxima{};
};

// Where the scene is seen from.
enum class SceneView {
    start,   // the start-up transforms above
    framed,  // the mesh framed as "Fit view" frames it in the start-up window
};

// Builds the merged eye-space scene of `mesh` with the given materials.
ExportedScene exportScene(const MeshData& mesh, const Material& meshMaterial = DEFAULT_MESH_MATERIAL,
                          const Material& floorMaterial = DEFAULT_FLOOR_MATERIAL);

// The same, framed: the framing of "Fit view" (frameMesh over the mesh's vertices,
// scene/framing.h) in the start-up window's view (perspective, START_VIEW_ASPECT)
// applied to the start-up world and the mesh at rest, and the vertices carried into eye
// space as the export carries them: the floor through objectMatrix(world), the mesh
// through objectMatrix(world) * objectMatrix(mesh), the modelview the export reads
// back, and the normals through the inverse transposes. False (the scene untouched)
// when the mesh cannot be framed (no vertices, a single point).
bool exportFramedScene(const MeshData& mesh, ExportedScene& scene, const Material& meshMaterial = DEFAULT_MESH_MATERIAL,
                       const Material& floorMaterial = DEFAULT_FLOOR_MATERIAL);

// Reads a mesh file in any format the program reads (by its extension, as the window
// and meshtrace-render do) and exports it as `view` sees it.
// Returns false (with a message in `error`) when the file cannot be read or the mesh
// cannot be framed.
bool loadExportedScene(const std::string& path, ExportedScene& scene, std::string& error,
                       SceneView view = SceneView::start);

}  // namespace bench

}  // namespace meshtrace
