// The two bounding boxes of the mesh preview, as pure functions so that their
// lo/hi can be checked without reading pixels. Both boxes are axis-aligned in
// the frame of the mesh's parent (the world model's frame).
//   fast:     the eight object-space box corners carried to the parent frame;
//             conservative and loose (it contains the turned object box).
//   accurate: every vertex carried to the parent frame; tight.
// The strict comparisons below never take a NaN coordinate.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scene/mat4.h"
#include "scene/vec3.h"

namespace meshtrace {

struct BoxBounds {
    Vec3 lo;
    Vec3 hi;
};

// Start values of both boxes: no coordinate of a drawn mesh lies outside them.
inline BoxBounds openBounds() { return BoxBounds{makeVec3(9999, 9999, 9999), makeVec3(-9999, -9999, -9999)}; }

inline void includePoint(BoxBounds& b, const Vec3& p) {
    if (b.lo.x > p.x) b.lo.x = p.x;
    if (b.lo.y > p.y) b.lo.y = p.y;
    if (b.lo.z > p.z) b.lo.z = p.z;
    if (b.hi.x < p.x) b.hi.x = p.x;
    if (b.hi.y < p.y) b.hi.y = p.y;
    if (b.hi.z < p.z) b.hi.z = p.z;
}

// `meshMatrix`: the mesh's full modelview matrix (parent with the object
// transform on top); `parentInverse`: the inverse of the parent's matrix.
// Corners go to eye space and back through homogeneous transforms.
inline BoxBounds fastBox(const Vec3 (&corners)[8], const Mat4& meshMatrix, const Mat4& parentInverse) {
    BoxBounds b = openBounds();
    for (const Vec3& corner : corners) {
        Vec3 p = corner;
        transformHomogeneous(meshMatrix, p);
        transformHomogeneous(parentInverse, p);
        includePoint(b, p);
    }
    return b;
}

// `xyz`: `count` position triples, transformed in place (first to eye space,
// then to the parent frame). The caller passes a copy it may overwrite: the
// mesh's scratch array, so that no frame allocates.
inline BoxBounds accurateBox(float* xyz, uint32_t count, const Mat4& meshMatrix, const Mat4& parentInverse) {
    BoxBounds b = openBounds();
    for (uint32_t i = 0; i < count; ++i) {
        float* t = xyz + 3 * static_cast<size_t>(i);
        Vec3 p = makeVec3(t[0], t[1], t[2]);
        transformPoint(meshMatrix, p);
        transformPoint(parentInverse, p);
        t[0] = p.x;
        t[1] = p.y;
        t[2] = p.z;
        includePoint(b, p);
    }
    return b;
}

}  // namespace meshtrace
