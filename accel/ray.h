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

// faceBehindOrigin and the corner box's slab interval in SSE lanes (x, y, z, and a
// fourth that is ignored), for confirmHit: the same comparisons and the same float
// operations, lane for lane, as the scalar forms (faceBehindOrigin above, slabInterval
// over the corners' minimum and maximum), NaNs deciding as they do there.
inline __m128 lanesOf(const Vec3& v) { return _mm_loadu_ps(&v.x); }

inline bool faceBehindOriginLanes(__m128 p0, __m128 p1, __m128 p2, __m128 o, __m128 d) {
    const __m128 allAtOrBelow = _mm_and_ps(_mm_and_ps(_mm_cmple_ps(p0, o), _mm_cmple_ps(p1, o)), _mm_cmple_ps(p2, o));
    const __m128 allAbove = _mm_and_ps(_mm_and_ps(_mm_cmpgt_ps(p0, o), _mm_cmpgt_ps(p1, o)), _mm_cmpgt_ps(p2, o));
    const __m128 positive = _mm_cmpgt_ps(d, _mm_setzero_ps());
    const __m128 behind = _mm_or_ps(_mm_and_ps(positive, allAtOrBelow), _mm_andnot_ps(positive, allAbove));
    return (_mm_movemask_ps(behind) & 7) != 0;
}

// [te, tx]: the largest entry and the smallest exit distance over the three axes,
// starting from -inf and +inf, a NaN distance replacing neither (std::min(a, b) is
// b < a ? b : a, which _mm_min_ps(b, a) computes, NaN giving a; the same for max).
inline void cornerBoxInterval(__m128 p0, __m128 p1, __m128 p2, __m128 o, __m128 inv, float& te, float& tx) {
    const __m128 lo = _mm_min_ps(p2, _mm_min_ps(p1, p0)), hi = _mm_max_ps(p2, _mm_max_ps(p1, p0));
    const __m128 fromLo = _mm_mul_ps(_mm_sub_ps(lo, o), inv), fromHi = _mm_mul_ps(_mm_sub_ps(hi, o), inv);
    const __m128 forward = _mm_cmpge_ps(inv, _mm_setzero_ps());
    const __m128 tNear = _mm_or_ps(_mm_and_ps(forward, fromLo), _mm_andnot_ps(forward, fromHi));
    const __m128 tFar = _mm_or_ps(_mm_and_ps(forward, fromHi), _mm_andnot_ps(forward, fromLo));
    // Lane by lane in axis order: max(n, running) is n > running ? n : running.
    __m128 e = _mm_max_ss(tNear, _mm_set_ss(-INFINITY));
    e = _mm_max_ss(_mm_shuffle_ps(tNear, tNear, _MM_SHUFFLE(1, 1, 1, 1)), e);
    e = _mm_max_ss(_mm_movehl_ps(tNear, tNear), e);
    __m128 x = _mm_min_ss(tFar, _mm_set_ss(INFINITY));
    x = _mm_min_ss(_mm_shuffle_ps(tFar, tFar, _MM_SHUFFLE(1, 1, 1, 1)), x);
    x = _mm_min_ss(_mm_movehl_ps(tFar, tFar), x);
    te = _mm_cvtss_f32(e);
    tx = _mm_cvtss_f32(x);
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
// passes at once (these run once per ray and once per new best hit).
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
    constexpr double SHRINK = (1.0 - 0x1p-22) / (1.0 + HIT_BOX_TOLERANCE), GROW = (1.0 + 0x1p-22) / (1.0 - HIT_BOX_TOLERANCE);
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

// Confirms a candidate of intersectTriangle (|M| >= 1e-9 and every weight above the
// floor): true when it is a sound hit, with `hit` left as it was or replaced by the
// double solve rounded to float (see above). `slack` is hitSlack(ray). Reads the ray's
// origin, direction and invDirection, which must be as setInverseDirection leaves it
// (the box interval of (3) must be the descent's).
//
// Its result and record are those of the plain form of these checks (kept as
// confirmHitReference in tests/confirm_hit_test.cpp, which compares the two on
// adversarial faces): the only difference is that the rounding-error bounds of the
// double solve are first met with a cheap over-estimate, and computed term by term
// only where that fails (see below), and that the off-plane test runs only where its
// answer matters.
// The first steps of confirmHit's solve, Cramer's rule in double from the float
// inputs: the differences, the two-term products, the determinant m and the distance's
// numerator nt. One function for confirmHit and confirmedOutside, so that both see the
// same bits.
struct DoubleCramer {
    double a, b, c, d, e, f, g, h, i, j, k, l;
    double ei_hf, gf_di, dh_eg, ak_jb, jc_al, bl_kc;
    double m, nt;
};
inline DoubleCramer doubleCramer(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Ray& ray) {
    DoubleCramer s;
    const double X0 = p0.x, Y0 = p0.y, Z0 = p0.z;
    s.a = X0 - p1.x, s.b = Y0 - p1.y, s.c = Z0 - p1.z;
    s.d = X0 - p2.x, s.e = Y0 - p2.y, s.f = Z0 - p2.z;
    s.g = ray.direction.x, s.h = ray.direction.y, s.i = ray.direction.z;
    s.j = X0 - ray.origin.x, s.k = Y0 - ray.origin.y, s.l = Z0 - ray.origin.z;
    s.ei_hf = s.e * s.i - s.h * s.f, s.gf_di = s.g * s.f - s.d * s.i, s.dh_eg = s.d * s.h - s.e * s.g;
    s.ak_jb = s.a * s.k - s.j * s.b, s.jc_al = s.j * s.c - s.a * s.l, s.bl_kc = s.b * s.l - s.k * s.c;
    s.m = s.a * s.ei_hf + s.b * s.gf_di + s.c * s.dh_eg;
    s.nt = -(s.f * s.ak_jb + s.e * s.jc_al + s.d * s.bl_kc);
    return s;
}
// confirmHit's distance t* = nt * (1 / m), as it computes it.
inline double doubleCramerDistance(const DoubleCramer& s) { return s.nt * (1.0 / s.m); }

inline bool confirmHit(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Ray& ray, double slack,
                       HitRecord& hit) {
    const __m128 q0 = lanesOf(p0), q1 = lanesOf(p1), q2 = lanesOf(p2), origin = lanesOf(ray.origin);
    if (faceBehindOriginLanes(q0, q1, q2, origin, lanesOf(ray.direction))) return false;
    // Cramer's rule in double. The differences of floats are exact unless their
    // exponents are far apart, each product and sum rounds once: a bound of 16 units
    // of 2^-53 times the sum of the absolute terms (the "permanent") covers every step.
    const DoubleCramer s = doubleCramer(p0, p1, p2, ray);
    const double a = s.a, b = s.b, c = s.c, d = s.d, e = s.e, f = s.f, g = s.g, h = s.h, i = s.i, j = s.j, k = s.k,
                 l = s.l;
    const double ei_hf = s.ei_hf, gf_di = s.gf_di, dh_eg = s.dh_eg;
    const double ak_jb = s.ak_jb, jc_al = s.jc_al, bl_kc = s.bl_kc;
    constexpr double GAMMA = 0x1p-49;
    const double m = s.m;
    const double n1 = j * ei_hf + k * gf_di + l * dh_eg;
    const double n2 = i * ak_jb + h * jc_al + g * bl_kc;
    const double rm = 1.0 / m;  // one division; each product adds one rounding, in the bounds below
    const double t = doubleCramerDistance(s), b1 = n1 * rm, b2 = n2 * rm, b0 = (1.0 - b2) - b1;
    const double scale = std::fabs(t) + slack;
    const double absM = std::fabs(m);
    // The error bounds, first over-estimated. With E = max(|a|..|f|), J = max(|j|,|k|,|l|)
    // and G = max(|g|,|h|,|i|) (the doubles above), every permanent of the exact bounds
    // below is a sum of at most three products of one factor at most E, G or J and a
    // two-term sum at most 2 E G or 2 E J, as computed (each product and sum rounding
    // once, relative error at most 2^-53: no double here can underflow or overflow,
    // being a product of at most four floats, or a ratio of two such):
    //   errM <= 6 GAMMA E^2 G (1 + 7u),  GAMMA Pt + |t| errM <= 6 GAMMA E^2 (J + |t| G) (1 + 9u),
    //   GAMMA P1 + |b1| errM and GAMMA P2 + |b2| errM <= 6 GAMMA E G (J + E B) (1 + 9u),
    // B = |b1| + |b2|, u = 2^-53. 6 GAMMA = 0.75 * 2^-46: each test below has at least 25 %
    // to spare over those (1 + 9u) and its own few roundings, so where it passes:
    //   (F1) |m| > 2^-44 E^2 G: |m| > 4 errM, so the degeneracy test passes and the
    //        denominator |m| - errM is at least |m| / 2;
    //   (F2) 2^-45 E^2 (J + |t| G) <= 2^-24 |m| scale: errT <= 0.75 * 2^-24 scale + 2^-51 |t|
    //        (with its last roundings) <= 2^-23 scale, which the exact test asks;
    //   (F3) B <= 2^20 and 2^-45 E G (J + E B) <= 2^-13 |m|: err1, err2 <= 0.75 * 2^-13 + 2^-31,
    //        err0 <= err1 + err2 + 2^-51 (1 + B) < 2^-12, which the exact test asks.
    // A NaN anywhere fails them (every comparison is written to be false on NaN), and
    // the exact bounds decide.
    const double eMax = std::max({std::fabs(a), std::fabs(b), std::fabs(c), std::fabs(d), std::fabs(e), std::fabs(f)});
    const double jMax = std::max({std::fabs(j), std::fabs(k), std::fabs(l)});
    const double dInf = std::max({std::fabs(g), std::fabs(h), std::fabs(i)});
    const double bSum = std::fabs(b1) + std::fabs(b2);
    const bool boundsMet = absM > 0x1p-44 * (eMax * eMax * dInf) &&
                           0x1p-45 * (eMax * eMax * (jMax + std::fabs(t) * dInf)) <= 0x1p-24 * (absM * scale) &&
                           bSum <= 0x1p20 && 0x1p-45 * (eMax * dInf * (jMax + eMax * bSum)) <= 0x1p-13 * absM;
    if (!boundsMet) {
        // The exact bounds, term by term.
        const double pei = std::fabs(e * i) + std::fabs(h * f), pgf = std::fabs(g * f) + std::fabs(d * i),
                     pdh = std::fabs(d * h) + std::fabs(e * g);
        const double pak = std::fabs(a * k) + std::fabs(j * b), pjc = std::fabs(j * c) + std::fabs(a * l),
                     pbl = std::fabs(b * l) + std::fabs(k * c);
        const double errM = GAMMA * (std::fabs(a) * pei + std::fabs(b) * pgf + std::fabs(c) * pdh);
        if (!(absM > 2.0 * errM)) return false;  // degenerate even in double
        const double denom = absM - errM;
        const double errT =
            (GAMMA * (std::fabs(f) * pak + std::fabs(e) * pjc + std::fabs(d) * pbl) + std::fabs(t) * errM) / denom +
            0x1p-51 * std::fabs(t);
        const double err1 =
            (GAMMA * (std::fabs(j) * pei + std::fabs(k) * pgf + std::fabs(l) * pdh) + std::fabs(b1) * errM) / denom +
            0x1p-51 * std::fabs(b1);
        const double err2 =
            (GAMMA * (std::fabs(i) * pak + std::fabs(h) * pjc + std::fabs(g) * pbl) + std::fabs(b2) * errM) / denom +
            0x1p-51 * std::fabs(b2);
        const double err0 = err1 + err2 + 0x1p-51 * (1.0 + std::fabs(b1) + std::fabs(b2));
        if (!(errT <= 0x1p-23 * scale) || !(std::max({err0, err1, err2}) <= -HIT_DOUBLE_WEIGHT_FLOOR)) return false;
    }
    if (!(b0 >= HIT_DOUBLE_WEIGHT_FLOOR && b1 >= HIT_DOUBLE_WEIGHT_FLOOR && b2 >= HIT_DOUBLE_WEIGHT_FLOOR)) return false;
    const double off = std::fabs(static_cast<double>(hit.t) - t);
    if (!(off <= HIT_GARBAGE_TOLERANCE * scale)) return false;
    const bool nearWeights = std::fabs(hit.b0 - b0) <= HIT_WEIGHT_TOLERANCE &&
                             std::fabs(hit.b1 - b1) <= HIT_WEIGHT_TOLERANCE &&
                             std::fabs(hit.b2 - b2) <= HIT_WEIGHT_TOLERANCE;
    bool keep = off <= HIT_KEEP_TOLERANCE * scale && nearWeights;
    if (keep) {
        // Off the plane: the float point's distance from it is off * |D . n| / |n| with
        // n = e1 x e2, and D . n = M.
        const double nx = b * f - c * e, ny = c * d - a * f, nz = a * e - b * d;
        const double offPlane = off * m, allowed = HIT_PLANE_TOLERANCE * scale * dInf;
        keep = offPlane * offPlane <= allowed * allowed * (nx * nx + ny * ny + nz * nz);
    }
    if (!keep) {
        hit = HitRecord{static_cast<float>(b0), static_cast<float>(b1), static_cast<float>(b2), static_cast<float>(t)};
    }
    // (3): the ray's interval of the corner box, the float slab distances of the
    // descent (a NaN distance, 0 * inf on a zero direction, bounds nothing).
    float te, tx;
    cornerBoxInterval(q0, q1, q2, origin, lanesOf(ray.invDirection), te, tx);
    const double pad = hitBoxPad(slack);
    return hit.t >= hitBoxLow(te, pad) && hit.t <= hitBoxHigh(tx, pad);
}

// A shortcut past confirmHit for a candidate whose float t lies outside the range
// (lo, hi) a caller accepts (!(t > lo && t < hi)): true when the record confirmHit
// would leave cannot lie inside it either, so the candidate can be dropped unconfirmed.
// confirmHit leaves the float record (t itself, outside) or replaces it by the double
// solve rounded to float, whose t is float(t*) with t* = doubleCramerDistance, the same
// bits it computes; when float(t*) is outside the range too, every record it could
// leave is outside, whatever else it decides. Costs the double solve's distance alone
// (rays that leave a surface meet their own face and its neighbours near t = 0, whose
// float t lies just below a small tnear or around 0).
inline bool confirmedOutside(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Ray& ray, float lo, float hi) {
    const float t = static_cast<float>(doubleCramerDistance(doubleCramer(p0, p1, p2, ray)));
    return !(t > lo && t < hi);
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
