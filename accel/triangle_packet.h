// intersectTriangle for four or eight faces at once, lane for lane the same IEEE
// single-precision operations in the same order as the scalar form in accel/ray.h, so
// every weight and distance comes out bit for bit the same (add, subtract, multiply
// and divide are correctly rounded in SIMD as in scalar code; the build forbids fused
// multiply-adds). Used by the BIH leaves, which then apply the callers' acceptance in
// face order, one lane after the other.
//
// The lane-wise code lives in accel/triangle_packet_lanes.inc, written on GCC vector
// types: included here for the default target (four SSE lanes), and again by
// accel/bih_traverse.cpp inside a region compiled for AVX2 (eight lanes), chosen at
// run time.
#pragma once

#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "accel/ray.h"
#include "scene/trace_records.h"

namespace packet {

using v4f = float __attribute__((vector_size(16)));
using v4i = int32_t __attribute__((vector_size(16)));
using v8f = float __attribute__((vector_size(32)));
using v8i = int32_t __attribute__((vector_size(32)));

// The integer vector of the same lanes as a float vector.
template <class VF>
struct Lanes;
template <>
struct Lanes<v4f> {
    using VI = v4i;
    static constexpr uint32_t kCount = 4;
};
template <>
struct Lanes<v8f> {
    using VI = v8i;
    static constexpr uint32_t kCount = 8;
};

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

#include "accel/triangle_packet_lanes.inc"

inline v4f splat(float x) { return v4f{x, x, x, x}; }

// The four-lane forms.
using Hits = HitsOf<v4f>;
using Corners = CornersOf<v4f>;

// Lanes are written one by one into the vectors (not through a float array, whose
// scalar stores followed by vector loads would stall store forwarding). GCC cannot
// see that the lane writes initialise each vector and warns; it is wrong.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Corners of up to four faces through the scene buffers; lanes past `n` repeat the
// last face.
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
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

inline Hits intersect(const Corners& c, const Ray& ray) { return intersectLanes(c, ray); }

inline uint32_t candidates(const Hits& h, float lo, float hi, uint32_t n) { return candidateLanes(h, lo, hi, n); }

}  // namespace packet
