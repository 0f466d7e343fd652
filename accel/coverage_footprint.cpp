#include "accel/coverage_footprint.h"

#include <algorithm>
#include <cmath>

namespace meshtrace {

// Why a footprint holds every pixel the float test accepts.
//
// The test (intersectTriangle, every operation rounded to nearest, u = 2^-24, no fused
// multiply-add) computes from the float corners and the float ray the differences
// e1 = fl(p0 - p1) = (a, b, c), e2 = fl(p0 - p2) = (d, e, f), s' = fl(p0 - origin) =
// (j, k, l), and, in the order it writes them,
//   m  = e1 . (e2 x D)    r  = fl(1 / m)
//   n1 = s' . (e2 x D)    b1 = fl(n1 r)
//   n2 = D . (e1 x s')    b2 = fl(n2 r)     b0 = fl(fl(1 - b2) - b1)
//   X  = e2 . (e1 x s')   t  = fl(-X r).
// Let M, N1, N2, T be the exact values of m, n1, n2, -X over the same floats e1, e2, D
// but the exact s = p0 - origin, and P_M, P_1, P_2, P_t their permanents (every
// monomial taken by its absolute value).
//
// (E) Errors. Each monomial of m, n1, n2, X passes through at most five roundings (a
// product, a difference, a product, two sums), so |m - M| <= g5 P_M, g5 = 5u/(1 - 5u)
// (Higham, "Accuracy and Stability of Numerical Algorithms", lemma 3.1). s' is s with
// each component off by at most u |s|, and N1, N2, T are linear in s under the same
// permanent, so |n1 - N1| <= (g5 (1 + u) + u) P_1, and alike for n2 and -X. With
// G = 2^-21 > g5 (1 + u) (room for the double arithmetic of the bounds themselves),
// A = 2^-120 for products that underflow (every coordinate is at most 2^20, else the
// face gets the whole image, so no intermediate overflows, and an underflowed product
// costs at most 2^-150 times the one factor below 2^21 it is multiplied by, in six
// terms; sums that underflow are exact), and every |D| and |s| component taken at its
// largest over the image:
//   D0 = G P_M + A,  D1 = (G + u) P_1 + A,  D2 = (G + u) P_2 + A,  Dt = (G + u) P_t + A
// bound |m - M|, |n1 - N1|, |n2 - N2|, |X + T| at every pixel.
//
// (K) An accepted pixel in terms of m, n1, n2, X. Let |m| >= 1e-9 (the test's own
// threshold), b0, b1, b2 > -1e-9 and t > -1e-9, and S the sign of m, so |m| = S m.
// r = (1/m)(1 + e) (1/m is a normal float), b1 = (n1 / m)(1 + h1) with
// |h1| <= g2 = 2u/(1 - 2u) (an underflowed b1 is below 2^-125 and changes nothing).
// - b1 > -1e-9: either S n1 >= 0, or b1 < 0 and |n1| / |m| < 1e-9 / (1 - g2) < k,
//   k = 1e-9 (1 + 2^-21); both give S (n1 + k m) >= 0. Alike S (n2 + k m) >= 0, and
//   from t = (-X / m)(1 + h), S (-X + k m) >= 0.
// - b0 > -1e-9: fl(1 - b2) = (1 - b2)(1 + e1), b0 = (fl(1 - b2) - b1)(1 + e2) give
//   b1 + b2 < 1 + 1e-9 (1 + 2u) + u |1 - b2|, and with b1, b2 > -1e-9 also
//   b1, b2 < 1 + 7e-8, so |1 - b2| <= 1 + 1e-9 and b1 + b2 < 1 + 6.1e-8. Then
//   S (n1 + n2) < (1 + 6.1e-8) |m| + g2 (|n1| + |n2|) with |n_i| <= (1 + 2e-7) |m|:
//   S (n1 + n2) < (1 + 3e-7) |m|, so S ((1 + b) m - n1 - n2) > 0 with b = 2^-21.
// - S m >= 1e-9.
// (L) With the errors of (E), every accepted pixel meets, for S = +1 or S = -1,
//   [M]  S M                        >= 1e-9 - D0
//   [1]  S (N1 + k M)               >= -(D1 + k D0)
//   [2]  S (N2 + k M)               >= -(D2 + k D0)
//   [0]  S ((1 + b) M - N1 - N2)    >= -((1 + b) D0 + D1 + D2)
//   [t]  S (T + k M)                >= -(Dt + k D0).
//
// (A) Over the image, with q = (x, y) the pixel's plane point, perspective has
// D = (x, y, -n) and s = p0 fixed; orthographic has D = (0, 0, -1) fixed and
// s = p0 - (x, y, z0). M, N1, N2 and T are linear in D for a fixed s and in s for a
// fixed D, so each is an affine function of q, and each condition a half-plane.
//
// (B) For one sign S, [1], [2] and [0] are the face's three edge lines as the rays
// see it, pushed outwards. When their inward normals positively span the plane (the
// cross products of the three pairs share one sign, certified below for every value
// of the coefficients' enclosures), their intersection is a bounded triangle whose
// corners are the pairwise intersections of the lines, or it is empty, which a corner
// that fails the third condition proves (from that corner the wedge of the other two
// only goes where the third decreases). The box of the three corners, solved in
// interval arithmetic over enclosures of the exact coefficients, holds the triangle.
// Where the normals cannot be certified (a face that crosses the eye's plane, or lies
// in a plane through the eye), the box starts as the whole image. Then each of the
// five half-planes cuts the box to the box of its part of it (clip, below), which
// still holds every point that meets all five. Met with the image and turned into the
// pixels whose plane points it holds, the boxes of both signs hold every accepted
// pixel.

namespace {

// Interval arithmetic in double, rounded outwards: the result of each operation
// encloses the exact result of every choice of operands inside its inputs. A rounding
// to nearest is off by at most 2^-53 |x| (2^-1075 among subnormals); the bounds are
// pushed out by 2^-48 |x| + 2^-1000, which contains that with room (and keeps
// monotone).
constexpr double WIDEN = 0x1p-48, TINY = 0x1p-1000;
double lower(double x) { return std::isfinite(x) ? x - (std::fabs(x) * WIDEN + TINY) : x; }
double upper(double x) { return std::isfinite(x) ? x + (std::fabs(x) * WIDEN + TINY) : x; }

struct Iv {
    double lo, hi;
};
Iv point(double x) { return {x, x}; }
Iv operator+(Iv a, Iv b) { return {lower(a.lo + b.lo), upper(a.hi + b.hi)}; }
Iv operator-(Iv a, Iv b) { return {lower(a.lo - b.hi), upper(a.hi - b.lo)}; }
Iv operator-(Iv a) { return {-a.hi, -a.lo}; }
Iv operator*(Iv a, Iv b) {
    const double p = a.lo * b.lo, q = a.lo * b.hi, r = a.hi * b.lo, s = a.hi * b.hi;
    return {lower(std::min(std::min(p, q), std::min(r, s))), upper(std::max(std::max(p, q), std::max(r, s)))};
}
// b must not hold 0.
Iv operator/(Iv a, Iv b) {
    const double p = a.lo / b.lo, q = a.lo / b.hi, r = a.hi / b.lo, s = a.hi / b.hi;
    return {lower(std::min(std::min(p, q), std::min(r, s))), upper(std::max(std::max(p, q), std::max(r, s)))};
}
bool finite(Iv a) { return std::isfinite(a.lo) && std::isfinite(a.hi); }

struct IvVec {
    Iv x, y, z;
};
IvVec pointVec(double x, double y, double z) { return {point(x), point(y), point(z)}; }
IvVec cross(const IvVec& u, const IvVec& v) {
    return {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
}
Iv dot(const IvVec& u, const IvVec& v) { return u.x * v.x + u.y * v.y + u.z * v.z; }

// An affine function of the pixel's plane point: ax x + ay y + a0.
struct Affine {
    Iv ax, ay, a0;
};
Affine operator+(const Affine& f, const Affine& g) { return {f.ax + g.ax, f.ay + g.ay, f.a0 + g.a0}; }
Affine operator-(const Affine& f, const Affine& g) { return {f.ax - g.ax, f.ay - g.ay, f.a0 - g.a0}; }
Affine scaled(const Affine& f, double k) { return {f.ax * point(k), f.ay * point(k), f.a0 * point(k)}; }
// The largest value that S f may take at (x, y), both given as enclosures.
double largest(const Affine& f, double sign, Iv x, Iv y) {
    const Iv v = f.ax * x + f.ay * y + f.a0;
    return sign > 0 ? v.hi : -v.lo;
}

// The constants of the proof: G of (E), above g5 (1 + u); u = 2^-24; A of (E), for
// products that underflow; k and b of (K).
constexpr double ROUNDING_BOUND = 0x1p-21, FLOAT_UNIT = 0x1p-24, UNDERFLOW_TERM = 0x1p-120;
constexpr double WEIGHT_SLACK = 1e-9 * (1.0 + 0x1p-21);
constexpr double SUM_SLACK = 0x1p-21;
constexpr double SAFETY = 1.0 + 0x1p-40;      // the bounds' own double roundings
constexpr double LARGEST_COORDINATE = 0x1p20;

// The pixels whose plane points lie in [x0, x1] x [y0, y1], as a box; false when
// there are none.
bool pixelsOf(const PixelRays& rays, double x0, double x1, double y0, double y1, PixelBox& box) {
    // A bound that is not a number bounds nothing.
    if (std::isnan(x0)) x0 = -INFINITY;
    if (std::isnan(x1)) x1 = INFINITY;
    if (std::isnan(y0)) y0 = -INFINITY;
    if (std::isnan(y1)) y1 = INFINITY;
    if (!(x0 <= x1) || !(y0 <= y1)) return false;
    auto below = [](float v, double t) { return v < t; };
    auto above = [](double t, float v) { return t < v; };
    const float* c0 = std::lower_bound(rays.xs, rays.xs + rays.width, x0, below);
    const float* c1 = std::upper_bound(rays.xs, rays.xs + rays.width, x1, above);
    const float* r0 = std::lower_bound(rays.ys, rays.ys + rays.height, y0, below);
    const float* r1 = std::upper_bound(rays.ys, rays.ys + rays.height, y1, above);
    if (c0 >= c1 || r0 >= r1) return false;
    box.col0 = static_cast<uint32_t>(c0 - rays.xs);
    box.col1 = static_cast<uint32_t>(c1 - rays.xs) - 1;
    box.row0 = static_cast<uint32_t>(r0 - rays.ys);
    box.row1 = static_cast<uint32_t>(r1 - rays.ys) - 1;
    return true;
}

PixelBox wholeImage(const PixelRays& rays) { return PixelBox{0, rays.width - 1, 0, rays.height - 1}; }

// A rectangle of the plane, [x0, x1] x [y0, y1].
struct Rect {
    double x0, x1, y0, y1;
};

// A rectangle that holds every point of `r` where S f >= -c: the box of the corners
// that may meet the condition and of the points where its boundary may cross a side
// that it may cut (solved over the enclosures; the whole side where the boundary is
// nearly parallel to it, or the solve does not give a finite enclosure). The part of r that meets a half-plane is a convex polygon
// with exactly such corners. False when no point of r can meet it.
bool clip(Rect& r, const Affine& f, double sign, double c) {
    const double xs[2] = {r.x0, r.x1}, ys[2] = {r.y0, r.y1};
    bool mayIn[2][2], mayOut[2][2];
    for (int a = 0; a < 2; ++a) {
        for (int b = 0; b < 2; ++b) {
            const Iv v = point(sign) * (f.ax * point(xs[a]) + f.ay * point(ys[b]) + f.a0);
            mayIn[a][b] = !(v.hi < -c);
            mayOut[a][b] = !(v.lo >= -c);
        }
    }
    double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    auto take = [&](Iv x, Iv y) {
        x0 = std::min(x0, x.lo), x1 = std::max(x1, x.hi);
        y0 = std::min(y0, y.lo), y1 = std::max(y1, y.hi);
    };
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            if (mayIn[a][b]) take(point(xs[a]), point(ys[b]));
    // The boundary: f = -c S.
    const Iv level = point(-c * sign);
    auto cuts = [&](int a0, int b0, int a1, int b1) {
        return (mayIn[a0][b0] || mayIn[a1][b1]) && (mayOut[a0][b0] || mayOut[a1][b1]);
    };
    for (int a = 0; a < 2; ++a) {  // the sides x = xs[a]
        if (!cuts(a, 0, a, 1)) continue;
        const Iv y = f.ay.lo > 0 || f.ay.hi < 0 ? (level - f.a0 - f.ax * point(xs[a])) / f.ay : Iv{NAN, NAN};
        if (finite(y)) {
            if (y.hi >= r.y0 && y.lo <= r.y1) take(point(xs[a]), Iv{std::max(y.lo, r.y0), std::min(y.hi, r.y1)});
        } else {
            take(point(xs[a]), Iv{r.y0, r.y1});
        }
    }
    for (int b = 0; b < 2; ++b) {  // the sides y = ys[b]
        if (!cuts(0, b, 1, b)) continue;
        const Iv x = f.ax.lo > 0 || f.ax.hi < 0 ? (level - f.a0 - f.ay * point(ys[b])) / f.ax : Iv{NAN, NAN};
        if (finite(x)) {
            if (x.hi >= r.x0 && x.lo <= r.x1) take(Iv{std::max(x.lo, r.x0), std::min(x.hi, r.x1)}, point(ys[b]));
        } else {
            take(Iv{r.x0, r.x1}, point(ys[b]));
        }
    }
    if (!(x0 <= x1) || !(y0 <= y1)) return false;
    r = Rect{std::max(r.x0, x0), std::min(r.x1, x1), std::max(r.y0, y0), std::min(r.y1, y1)};
    return r.x0 <= r.x1 && r.y0 <= r.y1;
}

// (F) The common cases, without intervals. Let P0 = p0, P1 = p0 - e1, P2 = p0 - e2 (the
// face the test solves exactly), X the crossing of a pixel's ray with its plane, and
// b0*, b1*, b2* the exact weights of X (N1 / M, N2 / M and the rest). Where the float m
// has M's sign at a pixel, dividing [1], [2], [0] by |M| says
//   b_i* >= -(k' + c' / |M|),  k' = b (> k),  c' = max(c0, c1, c2),
// so X lies in the face dilated by v = k' + c' / |M|: the triangle T_v with corners
// (1 + 2v) P_i - v P_j - v P_k. A bound w on v over every accepted pixel gives the box:
// the pixel's point is X's image, (X.x, X.y) in orthographic, -n (X.x, X.y) / X.z in
// perspective, where T_w must lie in front of the eye (a triangle in front projects
// to the triangle of its projected corners). Two ways to bound v:
// (F1) |M| > D0 over the whole image (M is affine, so its smallest |M| is at a corner,
//      and it is constant in orthographic): m has M's sign everywhere, the other
//      sign's [M] holds nowhere, and w = k' + c' / min |M|.
// (F2) Perspective, D0 < 1e-9 / 2: [M] gives |M| >= 1e-9 - D0 > D0 at every accepted
//      pixel, so m has M's sign there. The ray t D meets the plane {X . N = H'} (N =
//      e1 x e2, H' = P0 . N) at X = t* D with t* = H' / M, so |M| = n |H'| / |X.z|, and
//      v <= k' + c' |X.z| / (n |H'|). X lies in T_v, whose |z| is at most
//      Z0 + 2 v Ez (Z0 the corners' largest |z|, Ez their spread in z); so
//      v (1 - a) <= k' + c' Z0 / (n |H'|) with a = 2 c' Ez / (n |H'|), and where a < 1,
//      w = (k' + c' Z0 / (n |H'|)) / (1 - a).
// Every double step here is off by a few units of 2^-53 of its operands; the margins
// below take 2^-48 of them and more. Returns the count of boxes, or -1 where neither
// way applies.
int fastFootprint(const Vec3& p0, float a, float b, float c, float d, float e, float f, const PixelRays& rays,
                  const FootprintFrame& frame, double d0, double c0, double c1, double c2, PixelBox& box) {
    constexpr double EPS = 0x1p-48;
    // A dilation beyond this: the edge by edge bound is tighter.
    constexpr double LARGEST_DILATION = 0x1p-3;
    // N = e1 x e2: products of floats are exact in double, each component rounds
    // once; nx .. nz bound the terms.
    const double wx = static_cast<double>(b) * f - static_cast<double>(c) * e;
    const double wy = static_cast<double>(c) * d - static_cast<double>(a) * f;
    const double wz = static_cast<double>(a) * e - static_cast<double>(b) * d;
    const double nx = std::fabs(static_cast<double>(b) * f) + std::fabs(static_cast<double>(c) * e);
    const double ny = std::fabs(static_cast<double>(c) * d) + std::fabs(static_cast<double>(a) * f);
    const double nz = std::fabs(static_cast<double>(a) * e) + std::fabs(static_cast<double>(b) * d);
    const double n = rays.nearDistance;
    const double kk = SUM_SLACK, cc = std::max({c0, c1, c2});
    const double corner[3][3] = {{p0.x, p0.y, p0.z},
                                 {p0.x - static_cast<double>(a), p0.y - static_cast<double>(b), p0.z - static_cast<double>(c)},
                                 {p0.x - static_cast<double>(d), p0.y - static_cast<double>(e), p0.z - static_cast<double>(f)}};
    double largestCoordinate = 0, zLow = INFINITY, zHigh = -INFINITY;
    for (const auto& p : corner) {
        for (const double v : p) largestCoordinate = std::max(largestCoordinate, std::fabs(v));
        zLow = std::min(zLow, p[2]), zHigh = std::max(zHigh, p[2]);
    }
    const double coordinateError = EPS * largestCoordinate + TINY;

    double w = INFINITY;
    // (F1)
    double smallest = -INFINITY;
    if (rays.perspective) {
        const double error = EPS * (nx * frame.directionX + ny * frame.directionY + nz * n) + TINY;
        double lo = INFINITY, hi = -INFINITY;
        for (const double x : {frame.xLow, frame.xHigh})
            for (const double y : {frame.yLow, frame.yHigh}) {
                const double m = wx * x + wy * y - n * wz;
                lo = std::min(lo, m), hi = std::max(hi, m);
            }
        smallest = lo > 0 ? lo - error : hi < 0 ? -hi - error : -INFINITY;
    } else {
        smallest = std::fabs(wz) - (EPS * nz + TINY);
    }
    if (smallest > d0 * (1.0 + EPS) && smallest > 0) w = (kk + cc / smallest) * (1.0 + EPS);
    // (F2)
    if (!(w <= LARGEST_DILATION) && rays.perspective && d0 * (1.0 + EPS) < 0.5e-9 * (1.0 - EPS)) {
        const double plane = p0.x * wx + p0.y * wy + p0.z * wz;
        const double planeError = EPS * (std::fabs(p0.x) * nx + std::fabs(p0.y) * ny + std::fabs(p0.z) * nz) + TINY;
        const double h = (std::fabs(plane) - planeError) * n;  // n |H'|, at least
        const double z0 = std::max(std::fabs(zLow), std::fabs(zHigh)) + coordinateError;
        const double ez = (zHigh - zLow) + 2 * coordinateError;
        if (h > 0) {
            const double spread = 2.0 * cc * ez / h * (1.0 + EPS);
            if (spread < 0.5) w = std::min(w, (kk + cc * z0 / h) / (1.0 - spread) * (1.0 + EPS));
        }
    }
    if (!(w <= LARGEST_DILATION)) return -1;

    // Each dilated coordinate is off by at most this much.
    const double off = 4.0 * (1.0 + 4.0 * w) * coordinateError;
    double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3, k = (i + 2) % 3;
        double q[3];
        for (int axis = 0; axis < 3; ++axis)
            q[axis] = (1.0 + 2.0 * w) * corner[i][axis] - w * corner[j][axis] - w * corner[k][axis];
        double u = q[0], v = q[1], du = off, dv = off;
        if (rays.perspective) {
            const double depth = -q[2] - off;  // |z| at least this, in front
            if (!(depth > 0)) return -1;
            u = -n * q[0] / q[2];
            v = -n * q[1] / q[2];
            du = n * off * (1.0 + std::fabs(q[0]) / -q[2]) / depth + EPS * std::fabs(u) + TINY;
            dv = n * off * (1.0 + std::fabs(q[1]) / -q[2]) / depth + EPS * std::fabs(v) + TINY;
        }
        x0 = std::min(x0, u - 2 * du), x1 = std::max(x1, u + 2 * du);
        y0 = std::min(y0, v - 2 * dv), y1 = std::max(y1, v + 2 * dv);
    }
    if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1)) return -1;
    return pixelsOf(rays, x0, x1, y0, y1, box) ? 1 : 0;
}

}  // namespace

FootprintFrame footprintFrame(const PixelRays& rays) {
    FootprintFrame f;
    if (rays.width == 0 || rays.height == 0) return f;
    f.xLow = rays.xs[0];
    f.xHigh = rays.xs[rays.width - 1];
    f.yLow = rays.ys[0];
    f.yHigh = rays.ys[rays.height - 1];
    if (rays.perspective) {
        f.directionX = std::max(std::fabs(f.xLow), std::fabs(f.xHigh));
        f.directionY = std::max(std::fabs(f.yLow), std::fabs(f.yHigh));
        f.directionZ = std::fabs(static_cast<double>(rays.nearDistance));
    } else {
        f.directionZ = 1.0;
    }
    return f;
}

uint32_t coverageFootprint(const Vec3& p0, const Vec3& p1, const Vec3& p2, const PixelRays& rays,
                           const FootprintFrame& frame, PixelBox boxes[2]) {
    if (rays.width == 0 || rays.height == 0) return 0;
    double largestCoordinate = 0;
    for (const Vec3* p : {&p0, &p1, &p2})
        for (unsigned axis = 0; axis < 3; ++axis)
            largestCoordinate = std::max(largestCoordinate, std::fabs(static_cast<double>(axisOf(*p, axis))));
    const double largestRay = std::max({frame.directionX, frame.directionY, frame.directionZ, std::fabs(frame.xLow),
                                        std::fabs(frame.xHigh), std::fabs(frame.yLow), std::fabs(frame.yHigh),
                                        std::fabs(static_cast<double>(rays.originZ))});
    if (!(largestCoordinate <= LARGEST_COORDINATE) || !(largestRay <= LARGEST_COORDINATE)) {
        boxes[0] = wholeImage(rays);
        return 1;
    }

    // The test's own float differences.
    const float a = p0.x - p1.x, b = p0.y - p1.y, c = p0.z - p1.z;
    const float d = p0.x - p2.x, e = p0.y - p2.y, f = p0.z - p2.z;
    // (E): the bounds, from the permanents at the largest |D| and |s| components.
    const double gx = frame.directionX, gy = frame.directionY, gz = frame.directionZ;
    double jx, jy, jz;
    if (rays.perspective) {
        jx = std::fabs(static_cast<double>(p0.x));
        jy = std::fabs(static_cast<double>(p0.y));
        jz = std::fabs(static_cast<double>(p0.z));
    } else {
        jx = std::max(std::fabs(p0.x - frame.xLow), std::fabs(p0.x - frame.xHigh));
        jy = std::max(std::fabs(p0.y - frame.yLow), std::fabs(p0.y - frame.yHigh));
        jz = std::fabs(static_cast<double>(p0.z) - rays.originZ);
    }
    const double aa = std::fabs(a), ab = std::fabs(b), ac = std::fabs(c);
    const double ad = std::fabs(d), ae = std::fabs(e), af = std::fabs(f);
    const double pm = aa * (ae * gz + gy * af) + ab * (gx * af + ad * gz) + ac * (ad * gy + ae * gx);
    const double p1m = jx * (ae * gz + gy * af) + jy * (gx * af + ad * gz) + jz * (ad * gy + ae * gx);
    const double p2m = gz * (aa * jy + jx * ab) + gy * (jx * ac + aa * jz) + gx * (ab * jz + jy * ac);
    const double ptm = af * (aa * jy + jx * ab) + ae * (jx * ac + aa * jz) + ad * (ab * jz + jy * ac);
    const double d0 = (ROUNDING_BOUND * pm + UNDERFLOW_TERM) * SAFETY, d1 = ((ROUNDING_BOUND + FLOAT_UNIT) * p1m + UNDERFLOW_TERM) * SAFETY;
    const double d2 = ((ROUNDING_BOUND + FLOAT_UNIT) * p2m + UNDERFLOW_TERM) * SAFETY, dt = ((ROUNDING_BOUND + FLOAT_UNIT) * ptm + UNDERFLOW_TERM) * SAFETY;
    const double c1 = (d1 + WEIGHT_SLACK * d0) * SAFETY, c2 = (d2 + WEIGHT_SLACK * d0) * SAFETY;
    const double c0 = ((1.0 + SUM_SLACK) * d0 + d1 + d2) * SAFETY, ct = (dt + WEIGHT_SLACK * d0) * SAFETY;

    if (const int fast = fastFootprint(p0, a, b, c, d, e, f, rays, frame, d0, c0, c1, c2, boxes[0]); fast >= 0)
        return static_cast<uint32_t>(fast);

    // (A): M, N1, N2, T as affine functions of q.
    const IvVec e1 = pointVec(a, b, c), e2 = pointVec(d, e, f);
    const IvVec normal = cross(e1, e2);
    Affine fm, f1, f2, ft;
    if (rays.perspective) {
        // D = (x, y, -n): v . D = v.x x + v.y y - n v.z.
        const IvVec s = pointVec(p0.x, p0.y, p0.z);
        const Iv n = point(rays.nearDistance);
        auto alongD = [&](const IvVec& v) { return Affine{v.x, v.y, -(n * v.z)}; };
        fm = alongD(normal);
        f1 = alongD(cross(s, e2));
        f2 = alongD(cross(e1, s));
        ft = Affine{point(0), point(0), dot(s, normal)};
    } else {
        // D = (0, 0, -1), s = (p0.x - x, p0.y - y, p0.z - z0).
        const Iv sx = point(p0.x), sy = point(p0.y), sz = point(p0.z) - point(rays.originZ);
        fm = Affine{point(0), point(0), -normal.z};
        // -(s x e2).z = -(s.x e - s.y d)
        f1 = Affine{point(e), -point(d), sy * point(d) - sx * point(e)};
        // -(e1 x s).z = -(a s.y - b s.x)
        f2 = Affine{-point(b), point(a), point(b) * sx - point(a) * sy};
        ft = Affine{-normal.x, -normal.y, sx * normal.x + sy * normal.y + sz * normal.z};
    }

    // (L): the five conditions, S L(q) >= -c each.
    const Affine lm = fm;
    const double mAtLeast = 1e-9 * (1.0 - 0x1p-40) - d0;  // [M]: S M >= 1e-9 - D0, a little looser
    const Affine l1 = f1 + scaled(fm, WEIGHT_SLACK), l2 = f2 + scaled(fm, WEIGHT_SLACK);
    const Affine l0 = scaled(fm, 1.0 + SUM_SLACK) - f1 - f2;
    const Affine lt = ft + scaled(fm, WEIGHT_SLACK);

    const Affine* edge[3] = {&l0, &l1, &l2};
    const double edgeBound[3] = {c0, c1, c2};
    // (B): the certificate that the three edge normals positively span the plane.
    Iv crossOf[3];  // crossOf[k]: edges k and k + 1
    bool spanning = true;
    for (int k = 0; k < 3; ++k) {
        const Affine& p = *edge[k];
        const Affine& q = *edge[(k + 1) % 3];
        crossOf[k] = p.ax * q.ay - p.ay * q.ax;
        spanning = spanning && finite(crossOf[k]);
    }
    spanning = spanning && ((crossOf[0].lo > 0 && crossOf[1].lo > 0 && crossOf[2].lo > 0) ||
                            (crossOf[0].hi < 0 && crossOf[1].hi < 0 && crossOf[2].hi < 0));

    const Affine* conditions[5] = {&l0, &l1, &l2, &lm, &lt};
    const double bounds[5] = {c0, c1, c2, -mAtLeast, ct};
    uint32_t count = 0;
    for (const double sign : {1.0, -1.0}) {
        Rect r{frame.xLow, frame.xHigh, frame.yLow, frame.yHigh};
        if (spanning) {
            // The corner of edges k and k + 1: S (p.ax x + p.ay y) = -c_p - S p.a0.
            Rect corners{INFINITY, -INFINITY, INFINITY, -INFINITY};
            bool empty = false, bounded = true;
            for (int k = 0; k < 3 && !empty && bounded; ++k) {
                const Affine& p = *edge[k];
                const Affine& q = *edge[(k + 1) % 3];
                const Iv rp = point(-edgeBound[k]) - point(sign) * p.a0;
                const Iv rq = point(-edgeBound[(k + 1) % 3]) - point(sign) * q.a0;
                // With the normals S (ax, ay), the determinant is S^2 times crossOf[k].
                const Iv x = (rp * (point(sign) * q.ay) - rq * (point(sign) * p.ay)) / crossOf[k];
                const Iv y = ((point(sign) * p.ax) * rq - (point(sign) * q.ax) * rp) / crossOf[k];
                if (!finite(x) || !finite(y)) {
                    bounded = false;
                    break;
                }
                const int third = (k + 2) % 3;
                if (largest(*edge[third], sign, x, y) < -edgeBound[third]) empty = true;
                corners.x0 = std::min(corners.x0, x.lo), corners.x1 = std::max(corners.x1, x.hi);
                corners.y0 = std::min(corners.y0, y.lo), corners.y1 = std::max(corners.y1, y.hi);
            }
            if (empty) continue;
            if (bounded) {
                r = Rect{std::max(r.x0, corners.x0), std::min(r.x1, corners.x1), std::max(r.y0, corners.y0),
                         std::min(r.y1, corners.y1)};
                if (!(r.x0 <= r.x1) || !(r.y0 <= r.y1)) continue;
            }
        }
        // Every condition cuts the box down, twice round (a cut by one lets another
        // cut more): a face whose triangle could not be certified starts from the
        // whole image, and a thin one's triangle box is far larger than its strip.
        bool meets = true;
        for (int round = 0; round < 2 && meets; ++round)
            for (int k = 0; k < 5 && meets; ++k) meets = clip(r, *conditions[k], sign, bounds[k]);
        if (meets && pixelsOf(rays, r.x0, r.x1, r.y0, r.y1, boxes[count])) ++count;
    }
    return count;
}

}  // namespace meshtrace
