// intersectTriangle for four or eight faces at once, lane for lane the same IEEE
// single-precision operations in the same order as the scalar form in accel/ray.h, so
// every weight and distance comes out bit for bit the same (add, subtract, multiply
// and divide are correctly rounded in SIMD as in scalar code; the build forbids fused
// multiply-adds). Used by the BIH leaves, which then confirm the lanes that pass the
// callers' acceptance (confirmHit in accel/ray.h, the scalar code the brute force runs)
// in face order, one lane after the other.
//
// This header holds what every instruction set shares: the GCC vector types and the
// float thresholds. The lane-wise code lives in accel/triangle_packet_lanes.inc, which
// accel/bih_traverse.cpp includes once per region (the default target with four SSE
// lanes, and a region compiled for AVX2 with eight, chosen at run time), so that each
// copy is compiled for its own target.
#pragma once

#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "accel/ray.h"

namespace meshtrace {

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
    static constexpr uint32_t COUNT = 4;
};
template <>
struct Lanes<v8f> {
    using VI = v8i;
    static constexpr uint32_t COUNT = 8;
};

// The float thresholds that decide exactly like the double constants: for every
// float x, (double)x < 1e-9 exactly when x < BELOW_DETERMINANT, and
// (double)x > -1e-9 exactly when x > -BELOW_DETERMINANT (float(1e-9) lies below the
// double 1e-9, so the threshold is the next float up). tests/ray_tests_test checks
// the equivalence on the floats around it.
inline float floatAbove(double c) {
    float f = static_cast<float>(c);
    if (static_cast<double>(f) < c) f = std::nextafter(f, INFINITY);
    return f;
}
inline const float BELOW_DETERMINANT = floatAbove(TRIANGLE_DETERMINANT_EPSILON);
inline const float WEIGHT_FLOOR = -floatAbove(-HIT_WEIGHT_FLOOR);

// The run-time choice between the regions, the same for the BIH and the BVH: the
// processor and the operating system support AVX2 (the check includes the saving of
// the wide registers). Initialised before main; the explicit cpu_init makes the answer
// valid even if another initialiser runs first.
inline bool detectAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}
inline const bool HAS_AVX2 = detectAvx2();

}  // namespace packet

}  // namespace meshtrace
