// intersectTriangle for four faces at once, lane for lane the same IEEE single-
// precision operations in the same order as the scalar form in accel/ray.h, so every
// weight and distance comes out bit for bit the same (division is correctly rounded
// in both; the build forbids fused multiply-adds). Used by the BIH leaves, which
// then apply the callers' acceptance in face order, one lane after the other.
#pragma once

#include <cmath>
#include <cstdint>

#include "accel/ray.h"
#include "scene/trace_records.h"

namespace packet {

using v4f = float __attribute__((vector_size(16)));
using v4i = int32_t __attribute__((vector_size(16)));

// The float thresholds that decide exactly like the double constants: for every
// float x, (double)x < 1e-9 exactly when x < kBelowDeterminant, and
// (double)x > -1e-9 exactly when x > -kBelowDeterminant (float(1e-9) lies below the
// double 1e-9, so the threshold is the next float up). tests/ray_tests_test checks
// the equivalence on the floats around it.
inline float floatAbove(double c) {
    float f = static_cast<float>(c);
    if (static_cast<double>(f) < c) f = std::nextafter(f, INFINITY);
    return f;
}
inline const float kBelowDeterminant = floatAbove(TRIANGLE_DETERMINANT_EPSILON);
inline const float kWeightFloor = -floatAbove(-HIT_WEIGHT_FLOOR);

inline v4f splat(float x) { return v4f{x, x, x, x}; }

// Results of four faces: lane l is face first + l.
struct Hits {
    v4f b0, b1, b2, t;
    v4i solved;  // all ones where |M| >= 1e-9, as the scalar test would solve
};

// Corners of up to four faces; lanes past `n` repeat the last face (their results
// are ignored by the callers through the lane count).
struct Corners {
    v4f x0, y0, z0, x1, y1, z1, x2, y2, z2;
};

// Lanes are written one by one into the vectors (not through a float array, whose
// scalar stores followed by vector loads would stall store forwarding). GCC cannot
// see that the four lane writes initialise each vector and warns; it is wrong.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
inline void gather(const TraceVertex* vertices, const TraceFace* faces, uint32_t first, uint32_t n, Corners& c) {
    for (uint32_t l = 0; l < 4; ++l) {
        const TraceFace& f = faces[first + (l < n ? l : n - 1)];
        const Vec3& p0 = vertices[f.vertexIndex[0]].position;
        const Vec3& p1 = vertices[f.vertexIndex[1]].position;
        const Vec3& p2 = vertices[f.vertexIndex[2]].position;
        c.x0[l] = p0.x;
        c.y0[l] = p0.y;
        c.z0[l] = p0.z;
        c.x1[l] = p1.x;
        c.y1[l] = p1.y;
        c.z1[l] = p1.z;
        c.x2[l] = p2.x;
        c.y2[l] = p2.y;
        c.z2[l] = p2.z;
    }
}
#pragma GCC diagnostic pop

// The scalar formula of intersectTriangle, lane-wise.
inline Hits intersect(const Corners& c, const Ray& ray) {
    const v4f a = c.x0 - c.x1, b = c.y0 - c.y1, cc = c.z0 - c.z1;
    const v4f d = c.x0 - c.x2, e = c.y0 - c.y2, f = c.z0 - c.z2;
    const v4f g = splat(ray.direction.x), h = splat(ray.direction.y), i = splat(ray.direction.z);
    const v4f ei_hf = e * i - h * f;
    const v4f gf_di = g * f - d * i;
    const v4f dh_eg = d * h - e * g;
    const v4f m = a * ei_hf + b * gf_di + cc * dh_eg;
    const v4f absM = reinterpret_cast<v4f>(reinterpret_cast<v4i>(m) & 0x7fffffff);
    Hits r;
    r.solved = ~(absM < kBelowDeterminant);  // NaN compares false: solved, as in the scalar test
    const v4f rm = splat(1.0f) / m;
    const v4f j = c.x0 - ray.origin.x, k = c.y0 - ray.origin.y, l = c.z0 - ray.origin.z;
    const v4f ak_jb = a * k - j * b;
    const v4f jc_al = j * cc - a * l;
    const v4f bl_kc = b * l - k * cc;
    r.b1 = (j * ei_hf + k * gf_di + l * dh_eg) * rm;
    r.b2 = (i * ak_jb + h * jc_al + g * bl_kc) * rm;
    r.b0 = (splat(1.0f) - r.b2) - r.b1;
    r.t = -(f * ak_jb + e * jc_al + d * bl_kc) * rm;
    return r;
}

// Bit l set where lane l holds a solved face with every weight above the floor and
// lo < t < hi, among the first n lanes.
inline uint32_t candidates(const Hits& h, float lo, float hi, uint32_t n) {
    const v4i m = h.solved & (h.t > lo) & (h.t < hi) & (h.b0 > kWeightFloor) & (h.b1 > kWeightFloor) &
                  (h.b2 > kWeightFloor);
    const uint32_t bits = (m[0] ? 1u : 0u) | (m[1] ? 2u : 0u) | (m[2] ? 4u : 0u) | (m[3] ? 8u : 0u);
    return bits & ((1u << n) - 1u);
}

}  // namespace packet
