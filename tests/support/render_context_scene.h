// Points the render context's globals at a test mesh for one scope.
#pragma once

#include "accel/bih_build.h"
#include "support/test_meshes.h"
#include "trace/render_context.h"

namespace testmesh {

// Default settings sized to the mesh, with renderSettings, traceVertices and
// traceFaces pointing at them. The destructor releases any tree buildBih left and
// clears the globals, so a test that stops at a failed ASSERT leaves nothing behind
// for the next one. The mesh must outlive the scope.
class RenderContextScene {
public:
    explicit RenderContextScene(TraceMesh& mesh) : settings(defaultRenderSettings()) {
        settings.vertexCount = mesh.vertexCount();
        settings.faceCount = mesh.faceCount();
        renderSettings = &settings;
        traceVertices = mesh.vertices.data();
        traceFaces = mesh.faces.data();
    }
    ~RenderContextScene() {
        destroyBih();
        renderSettings = nullptr;
        traceVertices = nullptr;
        traceFaces = nullptr;
    }
    RenderContextScene(const RenderContextScene&) = delete;
    RenderContextScene& operator=(const RenderContextScene&) = delete;

    RenderSettings settings;
};

}  // namespace testmesh
