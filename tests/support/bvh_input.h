// The build input over a whole test mesh, shared by the BVH tests.
#pragma once

#include <cstdint>

#include "accel/bvh_build.h"
#include "tests/support/test_meshes.h"

namespace meshtrace {

namespace testmesh {

// Every vertex and face of the mesh, the other fields at their defaults; the build
// reorders mesh.faces in place.
inline BvhBuildInput bvhInputOf(TraceMesh& mesh, uint32_t leaf) {
    BvhBuildInput in;
    in.vertices = mesh.vertices.data();
    in.vertexCount = mesh.vertexCount();
    in.faces = mesh.faces.data();
    in.faceCount = mesh.faceCount();
    in.maxLeafFaces = leaf;
    return in;
}

}  // namespace testmesh

}  // namespace meshtrace
