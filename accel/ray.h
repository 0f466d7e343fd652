// Ray and hit records and the four primitive tests under the BIH and the tracers.
// All arithmetic is single precision; thresholds are double constants compared
// against floats. Every function is inline: the traversals call them per node and
// per face, and the exact float operation order below is what every caller relies
// on (the build adds -ffp-contract=off so no multiply-add is fused).
#pragma once

#include <cmath>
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

// Thresholds of the primitive tests. They are double constants on purpose: a float
// is compared against the exact double value, which is not a float.
inline constexpr double TRIANGLE_DETERMINANT_EPSILON = 1e-9;
inline constexpr double PLANE_DIRECTION_EPSILON = 1e-10;
inline constexpr double HIT_WEIGHT_FLOOR = -1e-9;

// Fills ray.invDirection from ray.direction. A zero component gives an infinity with
// the zero's sign (+0 -> +inf, -0 -> -inf); the slab test relies on these.
inline void setInverseDirection(Ray& ray) {
    ray.invDirection = makeVec3(1.0f / ray.direction.x, 1.0f / ray.direction.y, 1.0f / ray.direction.z);
}

// One axis of the slab test: the ray parameters at the near and the far plane of
// [lo, hi], ordered by the sign of the reciprocal direction (-0's -inf counts as
// negative, so a ray along -0 sees hi first like any other negative one).
inline void slabInterval(float lo, float hi, float origin, float inv, float& tNear, float& tFar) {
    if (inv >= 0) {
        tNear = (lo - origin) * inv;
        tFar = (hi - origin) * inv;
    } else {
        tNear = (hi - origin) * inv;
        tFar = (lo - origin) * inv;
    }
}

// Slab test (Williams et al., "An Efficient and Robust Ray-Box Intersection
// Algorithm", 2005). True when the ray's line meets the box; tEntry/tExit written
// only then. The interval is not clipped to t >= 0.
//
// Every comparison is strict and written so that a NaN operand (0 * inf, for a ray
// parallel to an axis whose origin lies exactly on one of that axis's planes) is
// false: it never reports a miss and never replaces the running bound. A NaN that
// starts a running bound (the x slab's) stays in it; callers treat such a bound as
// "no constraint", which only makes them visit more.
inline bool intersectBox(const Ray& ray, const Vec3& lo, const Vec3& hi, float& tEntry, float& tExit) {
    float tx0, tx1, ty0, ty1, tz0, tz1;
    slabInterval(lo.x, hi.x, ray.origin.x, ray.invDirection.x, tx0, tx1);
    slabInterval(lo.y, hi.y, ray.origin.y, ray.invDirection.y, ty0, ty1);
    if (ty1 < tx0 || tx1 < ty0) return false;
    float tmin = tx0;
    float tmax = tx1;
    if (ty0 > tmin) tmin = ty0;
    if (ty1 < tmax) tmax = ty1;
    slabInterval(lo.z, hi.z, ray.origin.z, ray.invDirection.z, tz0, tz1);
    if (tz1 < tmin || tz0 > tmax) return false;
    if (tz0 > tmin) tmin = tz0;
    if (tz1 < tmax) tmax = tz1;
    tEntry = tmin;
    tExit = tmax;
    return true;
}

// Distance along the ray to the plane {axis = p}. Writes 0 and returns false when
// |direction[axis]| < 1e-10; otherwise one subtraction and one multiplication by
// the precomputed reciprocal.
inline bool planeDistance(const Ray& ray, unsigned axis, float p, float& distance) {
    distance = 0.0f;
    if (std::fabs(axisOf(ray.direction, axis)) < PLANE_DIRECTION_EPSILON) return false;
    distance = (p - axisOf(ray.origin, axis)) * axisOf(ray.invDirection, axis);
    return true;
}

// Cramer's-rule ray/triangle solve of origin + t*D = P0 + b1*(P1-P0) + b2*(P2-P0).
// With e1 = P0-P1 = (a,b,c), e2 = P0-P2 = (d,e,f), D = (g,h,i), s = P0-origin = (j,k,l):
//   M   = a(ei - hf) + b(gf - di) + c(dh - eg)
//   b1  = [j(ei - hf) + k(gf - di) + l(dh - eg)] * r
//   b2  = [i(ak - jb) + h(jc - al) + g(bl - kc)] * r
//   t   = -[f(ak - jb) + e(jc - al) + d(bl - kc)] * r,   r = 1/M,  b0 = (1 - b2) - b1.
// Each numerator is multiplied by r, not divided by M: that is one division per face
// and fixes every result bit. For |M| < 1e-9 sets hit.t = -1 and leaves the weights
// as they were. Checks neither the weights nor the sign of t.
inline HitRecord& intersectTriangle(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Ray& ray,
                                    HitRecord& hit) {
    const float a = p0.x - p1.x, b = p0.y - p1.y, c = p0.z - p1.z;
    const float d = p0.x - p2.x, e = p0.y - p2.y, f = p0.z - p2.z;
    const float g = ray.direction.x, h = ray.direction.y, i = ray.direction.z;
    const float ei_hf = e * i - h * f;
    const float gf_di = g * f - d * i;
    const float dh_eg = d * h - e * g;
    const float m = a * ei_hf + b * gf_di + c * dh_eg;
    if (std::fabs(m) < TRIANGLE_DETERMINANT_EPSILON) {
        hit.t = -1.0f;
        return hit;
    }
    const float r = 1.0f / m;
    const float j = p0.x - ray.origin.x, k = p0.y - ray.origin.y, l = p0.z - ray.origin.z;
    const float ak_jb = a * k - j * b;
    const float jc_al = j * c - a * l;
    const float bl_kc = b * l - k * c;
    hit.b1 = (j * ei_hf + k * gf_di + l * dh_eg) * r;
    hit.b2 = (i * ak_jb + h * jc_al + g * bl_kc) * r;
    hit.b0 = (1.0f - hit.b2) - hit.b1;
    hit.t = -(f * ak_jb + e * jc_al + d * bl_kc) * r;
    return hit;
}

// The common acceptance rule: every weight > -1e-9 (strictly). Each caller adds its
// own range for t.
inline bool weightsAccepted(const HitRecord& h) {
    return h.b0 > HIT_WEIGHT_FLOOR && h.b1 > HIT_WEIGHT_FLOOR && h.b2 > HIT_WEIGHT_FLOOR;
}
