// Ray and hit records and the four primitive tests under the BIH and the tracers.
// All arithmetic is single precision; thresholds are double constants compared
// against floats.
#pragma once

#include <cstdint>

#include "scene/vec3.h"

struct Ray {
    Vec3 origin;
    Vec3 direction;     // not necessarily unit length; t is measured in units of it
    Vec3 invDirection;  // 1 / direction per component (signed infinities for zeros)
    uint32_t depth;     // bounces still allowed below this ray
    int32_t medium;     // -1 outside every body, +1 inside one
};

struct HitRecord {
    float b0, b1, b2;  // barycentric weights of the face's vertices 0, 1, 2
    float t;           // distance along the ray; -1 marks "parallel to the plane"
};

// Fills ray.invDirection from ray.direction.
void setInverseDirection(Ray& ray);

// Slab test. True when the ray's line meets the box; tEntry/tExit written only then.
// The interval is not clipped to t >= 0.
bool intersectBox(const Ray& ray, const Vec3& lo, const Vec3& hi, float& tEntry, float& tExit);

// Distance along the ray to the plane {axis = p}. Writes 0 and returns false when
// |direction[axis]| < 1e-10.
bool planeDistance(const Ray& ray, unsigned axis, float p, float& distance);

// Cramer's-rule ray/triangle solve. For |det| < 1e-9 sets hit.t = -1 and leaves the
// weights as they were. Returns the same record.
HitRecord& intersectTriangle(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Ray& ray, HitRecord& hit);

// The common acceptance rule: every weight > -1e-9 (strictly).
inline bool weightsAccepted(const HitRecord& h) {
    return h.b0 > -1e-9 && h.b1 > -1e-9 && h.b2 > -1e-9;
}
