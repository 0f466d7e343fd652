// The build input over a whole test mesh, shared by the BIH tests and benchmarks.
#pragma once

#include <cstdint>

#include "accel/bih_build.h"
#include "tests/support/test_meshes.h"

namespace meshtrace {

namespace testmesh {

// Every vertex and face of the mesh; the build reorders mesh.faces in place.
inline BihBuildInput inputOf(TraceMesh& mesh, uint32_t leaf, uint32_t depth,
                             uint32_t bytesPerFaceBudget = BIH_BYTES_PER_FACE_BUDGET) {
    BihBuildInput in;
    in.vertices = mesh.vertices.data();
    in.vertexCount = mesh.vertexCount();
    in.faces = mesh.faces.data();
    in.faceCount = mesh.faceCount();
    in.maxTrianglesInLeaf = leaf;
    in.maxBihDepth = depth;
    in.bytesPerFaceBudget = bytesPerFaceBudget;
    return in;
}

// Hand-built nodes of a BIH (accel/bih_node.h), for trees written out in a test.
inline BihNode bihInnerNode(uint32_t axis, float clipLeft, float clipRight, uint32_t children) {
    BihNode n{};
    n.axis = axis;
    n.clipLeft = clipLeft;
    n.clipRight = clipRight;
    n.children = children;
    return n;
}

inline BihNode bihLeafNode(uint32_t firstFace, uint32_t faceCount) {
    BihNode n{};
    n.axis = LEAF_AXIS;
    n.firstFace = firstFace;
    n.faceCount = faceCount;
    return n;
}

}  // namespace testmesh

}  // namespace meshtrace
