// Start-up pieces shared by the window program and the headless tools.
#pragma once

#include <string>

#include "scene/model.h"

// The fixed OpenGL state of start-up: front material, light 0, lighting, colour
// material, clear colour, shading, depth test, culling, normalisation, hints.
// Needs a current GL context whose modelview matrix is the identity.
void applyFixedGlState();

// Creates the world model (index 0) and the mesh model (index 1), appends them to
// `models`, loads the mesh from `meshPath`, then the world model, and seeds the
// mesh's view matrices with the translation by (-0.5, -0.8, -0.5) and its inverse.
void populateScene(ModelList& models, const std::string& meshPath);

// The same with a mesh the caller has read already.
void populateScene(ModelList& models, const MeshData& mesh);

// Default start-up mesh: "Models\cube2.m" mapped to the host's separator.
inline const char* const DEFAULT_MESH_PATH = "Models/cube2.m";
