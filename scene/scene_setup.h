// Start-up pieces shared by the window program and the headless tools.
#pragma once

#include <string>

#include "scene/model.h"

namespace meshtrace {

// The fixed OpenGL state of start-up: front material, light 0, lighting, colour
// material, clear colour, shading, depth test, culling, normalisation, hints.
// Needs a current GL context whose modelview matrix is the identity.
void applyFixedGlState();

// The scene of the window and the tools: the world model and the mesh model, owned
// together and freed with this object (the mesh's buffer objects with it, so the GL
// context that made them must still be current then).
struct SceneObjects {
    CTavWorldModel world;
    CTavModel mesh;

    SceneObjects() = default;
    SceneObjects(const SceneObjects&) = delete;
    SceneObjects& operator=(const SceneObjects&) = delete;

    // The model list: a view of the two in their fixed order, world (index 0) first.
    ModelList models() { return {&world, &mesh}; }
};

// Loads the mesh of `scene` from `meshPath`, then the world model, and seeds the mesh's
// view matrices with the translation by (-0.5, -0.8, -0.5) and its inverse.
void populateScene(SceneObjects& scene, const std::string& meshPath);

// The same with a mesh the caller has read already.
void populateScene(SceneObjects& scene, const MeshData& mesh);

// Default start-up mesh: "Models\cube2.m" mapped to the host's separator.
inline const char* const DEFAULT_MESH_PATH = "Models/cube2.m";

}  // namespace meshtrace
