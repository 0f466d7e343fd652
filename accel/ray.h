// Ray and hit records and the four primitive tests under the BIH and the tracers.
// All arithmetic is single precision; thresholds are double constants compared
// against floats. Every function is inline: the traversals call them per node and
// per face, and the exact float operation order below is what every caller relies
// on (the build adds -ffp-contract=off so no multiply-add is fused).
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "scene/vec3.h"

namespace meshtrace {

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

// The face index of "no face" where a query takes a face to ignore.
inline constexpr uint32_t NO_FACE = UINT32_MAX;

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

// True when all three corners lie behind the origin on some axis with respect to the
// sign of the direction there (a zero direction counts as not positive): such a face
// cannot be crossed at t > 0.
inline bool faceBehindOrigin(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& o, const Vec3& d) {
    for (unsigned a = 0; a < 3; ++a) {
        const float oa = axisOf(o, a);
        if (axisOf(d, a) > 0.0f) {
            if (axisOf(p0, a) <= oa && axisOf(p1, a) <= oa && axisOf(p2, a) <= oa) return true;
        } else {
            if (axisOf(p0, a) > oa && axisOf(p1, a) > oa && axisOf(p2, a) > oa) return true;
        }
    }
    return false;
}

// ------------------------------------------------------------------ sound hits
//
// Single-precision Cramer's rule is exact enough on well-shaped faces, but on a thin
// face far from the origin (the pole faces of a latitude-longitude sphere: short
// edge 1e-3, distance 5) its t is off by up to ~3e-4, thirty times the 1e-5 step at
// which secondary rays leave a surface, and on a sliver (corners a few ulps apart)
// it reports "hits" anywhere along the line. So the float test stays the candidate
// test (its bits are kept wherever they are sound), and every candidate that passes
// the acceptance rule is confirmed by confirmHit, in double precision, from the same
// float inputs. With u = 2^-24, S = |origin|inf / |direction|inf (the origin's size
// in ray units), t* and b* the exact solution and [te, tx] the ray's interval of the
// face's corner box as the float slab test computes it, an accepted record satisfies
//
//   (1) the point origin + t direction lies within 2^-21 (|t*| |direction|inf +
//       |origin|inf), 8 u of the larger of the origin's size and the distance
//       travelled, of the face's plane (plus the double's own error, at most half
//       that): ~2.4e-6 at the default scene's distances of 5, against the 1e-5 offsets
//       of secondary and shadow rays; |t - t*| <= 2^-16 (|t*| + S) along the ray; and
//       the weights within 2^-12 of b*, so that the shading's normals and colours
//       match the point. The float record is kept where it meets all three (a grazing
//       ray's t is off along the plane, where it does no harm: keeping it keeps the
//       images of well-shaped meshes), the double solve rounded to float replaces it
//       otherwise;
//   (2) b0*, b1*, b2* >= -2^-11: the point lies on the face, up to 2^-11 of the face
//       outside its edges (the double's weights >= -2^-12, their error below 2^-12);
//   (3) te - 2^-15 (|te| + S) <= t <= tx + 2^-15 (|tx| + S), checked as written: no
//       face reports a hit outside its own box, padded by 2^-15 (|t| + S) in ray
//       units (that pad holds (1) plus the 3 u of the slab distances, so a point
//       inside the box always passes).
//
// (3) is what makes the BIH's early exits exact: a node's interval [tmin, tmax] is
// built from the same float plane distances as [te, tx] (the same formula, which is
// monotone in the plane coordinate), and every face below the node lies inside the
// node's planes, so te >= tmin and tx <= tmax for all of them. A node with
// hitBoxLow(tmin) >= the best t, or hitBoxHigh(tmax) <= 0, holds no face that could
// be accepted, and skipping it changes nothing (see accel/bih_descent.inc).
//
// A candidate is rejected when the double solve is itself unreliable (the face is
// degenerate even in double precision), when it puts the point outside the face,
// when the float t is off by more than 2^-8 (|t*| + S) (garbage, not a rounding
// error: this bound lets the float prefilter of the packets stay exact, see
// hitPrefilterBelow), when every corner lies behind the origin on some axis, or when
// (3) fails. Whether a face is accepted and what it reports is a function of the face
// and the ray alone, so every caller (the brute force, the BIH leaves of every packet
// width) finds the same hits.
inline constexpr double HIT_PLANE_TOLERANCE = 0x1p-21;     // (1): off the plane, kept within it
inline constexpr double HIT_KEEP_TOLERANCE = 0x1p-16;      // (1): along the ray, kept within it
inline constexpr double HIT_WEIGHT_TOLERANCE = 0x1p-12;    // (1): weights, kept within it
inline constexpr double HIT_GARBAGE_TOLERANCE = 0x1p-8;    // a float t further off is not a hit
inline constexpr double HIT_BOX_TOLERANCE = 0x1p-15;       // (3)
inline constexpr double HIT_DOUBLE_WEIGHT_FLOOR = -0x1p-12;  // (2)

// S of the bounds above: |origin|inf / |direction|inf, +inf for a zero direction (or
// NaN input), which turns every bound off (no pruning, nothing kept or rejected on t).
// The maxima are taken in float and then widened: the widening is exact and monotone,
// so they are the maxima of the widened components, NaNs included.
__attribute__((always_inline)) inline double hitSlack(const Ray& ray) {
    const double o = std::max({std::fabs(ray.origin.x), std::fabs(ray.origin.y), std::fabs(ray.origin.z)});
    const double d = std::max({std::fabs(ray.direction.x), std::fabs(ray.direction.y), std::fabs(ray.direction.z)});
    const double s = o / d;
    return s >= 0.0 && s < INFINITY ? s : INFINITY;
}

// The pads of (3), monotone in x: x -/+ 2^-15 |x| is exact in double (a float times
// 1 -/+ 2^-15 needs 39 bits), and one rounded subtraction or addition of the
// per-ray constant 2^-15 S keeps the order. The descent relies on the monotonicity.
inline double hitBoxPad(double slack) { return HIT_BOX_TOLERANCE * slack; }
inline double hitBoxLow(float x, double pad) {
    const double d = x;
    return (d - HIT_BOX_TOLERANCE * std::fabs(d)) - pad;
}
inline double hitBoxHigh(float x, double pad) {
    const double d = x;
    return (d + HIT_BOX_TOLERANCE * std::fabs(d)) + pad;
}

// std::nextafter(x, +inf) and std::nextafter(x, -inf), inline (the library call costs
// more than the per-ray bounds that use it): the neighbouring float in that direction,
// the smallest subnormal of that sign from a zero, x itself for a NaN or an infinity
// in that direction.
inline float nextFloatUp(float x) {
    if (!(x < INFINITY)) return x;
    if (x == 0.0f) return std::numeric_limits<float>::denorm_min();
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits += x > 0.0f ? 1 : -1;
    std::memcpy(&x, &bits, sizeof bits);
    return x;
}
inline float nextFloatDown(float x) { return -nextFloatUp(-x); }

// A float x with hitBoxLow(x) >= bound, close to the smallest: a node whose tmin is at
// least x holds no face accepted below `bound`. +inf where none is found (no pruning).
// The first guess rounds the inverse up by a few ulps, so the check nearly always
// passes at once (the fallbacks of quickEntryCutoff and quickExitCutoff, out of line).
__attribute__((noinline)) inline float hitEntryCutoff(double bound, double pad) {
    constexpr double ROUND_UP = (1.0 + 0x1p-22) / (1.0 - HIT_BOX_TOLERANCE), ROUND_DOWN = (1.0 - 0x1p-22) / (1.0 + HIT_BOX_TOLERANCE);
    if (!(bound < INFINITY) || !(pad < INFINITY)) return INFINITY;
    const double y = bound + pad;
    float x = static_cast<float>(y >= 0 ? y * ROUND_UP : y * ROUND_DOWN);
    for (int k = 0; k < 4 && !(hitBoxLow(x, pad) >= bound); ++k) x = nextFloatUp(x);
    return hitBoxLow(x, pad) >= bound ? x : INFINITY;
}

// A float y with hitBoxHigh(y) <= 0, close to the largest: a node whose tmax is at most
// y holds no face accepted at t > 0. -inf where none is found (no pruning).
inline float hitExitCutoff(double pad) {
    constexpr double ROUND_DOWN = (1.0 + 0x1p-22) / (1.0 - HIT_BOX_TOLERANCE);
    if (pad == 0.0) return 0.0f;  // hitBoxHigh(0) = 0
    if (!(pad < INFINITY)) return -INFINITY;
    float y = static_cast<float>(-pad * ROUND_DOWN);
    for (int k = 0; k < 4 && !(hitBoxHigh(y, pad) <= 0.0); ++k) y = nextFloatDown(y);
    return hitBoxHigh(y, pad) <= 0.0 ? y : -INFINITY;
}

// The same for a range that starts at `bound` instead of 0: a float y with
// hitBoxHigh(y) <= bound, close to the largest, so that a node whose tmax is at most y
// holds no face accepted at t > bound. -inf where none is found or the bound is not
// finite (no pruning). For bound 0 it is hitExitCutoff(pad).
__attribute__((noinline)) inline float hitExitCutoff(double bound, double pad) {
    if (bound == 0.0) return hitExitCutoff(pad);
    if (!(pad < INFINITY) || !(std::fabs(bound) < INFINITY)) return -INFINITY;
    // hitBoxHigh(y) = y (1 + 2^-15) + pad for y >= 0 and y (1 - 2^-15) + pad below: the
    // first guess solves it for y and rounds a few ulps down.
    constexpr double SHRINK = (1.0 - 0x1p-22) / (1.0 + HIT_BOX_TOLERANCE);
    constexpr double GROW = (1.0 + 0x1p-22) / (1.0 - HIT_BOX_TOLERANCE);
    const double z = bound - pad;
    float y = static_cast<float>(z >= 0 ? z * SHRINK : z * GROW);
    for (int k = 0; k < 4 && !(hitBoxHigh(y, pad) <= bound); ++k) y = nextFloatDown(y);
    return hitBoxHigh(y, pad) <= bound ? y : -INFINITY;
}

// The same two cutoffs from one formula each, without the checks, for the per-ray
// set-up of the leaves: a little further from the bound than the tight ones (by about
// 2^-14 of |bound +/- pad|), never on the wrong side. With y = bound + pad >= 0, the
// float x nearest y (1 + 2^-14) (computed in double) is at least
// y (1 + 2^-14) (1 - 2^-24) (1 - 2^-53) > y / (1 - 2^-15), so x (1 - 2^-15), which is
// exact in double, is at least y and hitBoxLow(x) = x (1 - 2^-15) - pad, rounded once,
// at least the double bound. For the exit side, z = bound - pad, and
// y = z (1 - 2^-14) (z >= 0) or z (1 + 2^-14) (z < 0) rounds to a float y' with
// hitBoxHigh(y') = y' (1 +/- 2^-15) + pad <= z + pad = bound by the same margins.
// Where those signs do not hold or a value is not finite they fall back to the tight
// forms.
__attribute__((always_inline)) inline float quickEntryCutoff(double bound, double pad) {
    const double y = bound + pad;
    if (!(y >= 0.0 && y < INFINITY && pad < INFINITY)) return hitEntryCutoff(bound, pad);
    return static_cast<float>(y * (1.0 + 0x1p-14));
}
__attribute__((always_inline)) inline float quickExitCutoff(double bound, double pad) {
    const double z = bound - pad;
    if (!(std::fabs(z) < INFINITY && pad < INFINITY)) return hitExitCutoff(bound, pad);
    return static_cast<float>(z >= 0.0 ? z * (1.0 - 0x1p-14) : z * (1.0 + 0x1p-14));
}

// The float window a candidate's t must lie in for confirmHit to leave it in (0, hi):
// a kept record has the float t itself, a replaced one a double t in (0, hi) from
// which the float t is at most 2^-8 (|t*| + S) away; the windows are twice that wide,
// so their own rounding cannot close them. Monotone in hi.
inline float hitPrefilterBelow(float hi, double slack) {
    if (!(slack < INFINITY)) return INFINITY;
    const double h = hi;
    return static_cast<float>(h + 2.0 * HIT_GARBAGE_TOLERANCE * (std::fabs(h) + slack));
}
inline float hitPrefilterAbove(double slack) {
    if (!(slack < INFINITY)) return -INFINITY;
    return static_cast<float>(-2.0 * HIT_GARBAGE_TOLERANCE * slack);
}
// The window's lower end for the range lo < t: a replaced record's double t* lies in
// (lo, hi) (the float lo rounds no value at or below it above it), and
// x - 2^-8 |x| grows with x, so the float t >= t* - 2^-8 (|t*| + S) >
// lo - 2^-8 (|lo| + S); the window is twice that wide, as below. For lo = 0 it is
// hitPrefilterAbove(slack); a NaN lo gives NaN, which no t passes.
inline float hitPrefilterAbove(float lo, double slack) {
    if (!(slack < INFINITY)) return -INFINITY;
    const double l = lo;
    return static_cast<float>(l - 2.0 * HIT_GARBAGE_TOLERANCE * (std::fabs(l) + slack));
}

#include "accel/confirm_hit.inc"

// Confirms a candidate of intersectTriangle (Confirmation::confirm in
// accel/confirm_hit.inc, which says what it accepts and what record it leaves).
inline bool confirmHit(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Ray& ray, double slack,
                       HitRecord& hit) {
    return Confirmation::confirm(p0, p1, p2, ray, slack, hit);
}

// Whether a candidate whose float t lies outside (lo, hi) can be dropped unconfirmed
// (Confirmation::outside in accel/confirm_hit.inc).
inline bool confirmedOutside(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Ray& ray, float lo, float hi) {
    return Confirmation::outside(p0, p1, p2, ray, lo, hi);
}

// The whole test of one face for the callers without packets: intersectTriangle, the
// acceptance rule with lo < t < hi, and confirmHit (the ray's invDirection set).
// True with `hit` the record of the face; `hit` is scratch otherwise.
inline bool soundHit(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Ray& ray, double slack, float lo, float hi,
                     HitRecord& hit) {
    hit = HitRecord{NAN, NAN, NAN, -1.0f};  // an unsolved face keeps NaN weights: never accepted
    intersectTriangle(p0, p1, p2, ray, hit);
    if (!weightsAccepted(hit) || !(hit.t > hitPrefilterAbove(lo, slack)) || !(hit.t < hitPrefilterBelow(hi, slack))) {
        return false;
    }
    return confirmHit(p0, p1, p2, ray, slack, hit) && hit.t > lo && hit.t < hi;
}
// The tracer's range 0 < t < hi.
inline bool soundHit(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Ray& ray, double slack, float hi,
                     HitRecord& hit) {
    return soundHit(p0, p1, p2, ray, slack, 0.0f, hi, hit);
}

}  // namespace meshtrace
