// A render context over a test mesh.
#pragma once

#include "tests/support/test_meshes.h"
#include "trace/render_context.h"

namespace meshtrace {

namespace testmesh {

// Default settings sized to the mesh and the default light, pointing at the mesh's
// buffers (the BIH build reorders mesh.faces in place). No tree: withBih attaches one.
// The mesh must outlive the context.
inline RenderContext renderContextOf(TraceMesh& mesh) {
    RenderContext context;
    context.settings.vertexCount = mesh.vertexCount();
    context.settings.faceCount = mesh.faceCount();
    context.vertices = mesh.vertices.data();
    context.faces = mesh.faces.data();
    return context;
}

}  // namespace testmesh

}  // namespace meshtrace
