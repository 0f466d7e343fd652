// The primitive tests under the BIH and the tracers: inverse direction, slab test,
// plane distance, Cramer's-rule triangle test and the weight floor. Expected values
// are worked out by hand in the comments of each case.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "accel/ray.h"
#include "tests/support/test_rays.h"

using namespace meshtrace;

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float QUIET_NAN = std::numeric_limits<float>::quiet_NaN();

using testmesh::makeRay;

// Bitwise float equality that also matches NaN with NaN and tells -0 from +0.
::testing::AssertionResult sameFloat(float expected, float actual) {
    if (std::isnan(expected) && std::isnan(actual)) return ::testing::AssertionSuccess();
    if (expected == actual && std::signbit(expected) == std::signbit(actual)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << expected << ", got " << actual;
}

TEST(SetInverseDirection, ZeroComponentsGiveInfinitiesOfTheirSign) {
    Ray r{};
    r.direction = makeVec3(0.0f, -0.0f, 4.0f);
    setInverseDirection(r);
    EXPECT_EQ(r.invDirection.x, INF);
    EXPECT_EQ(r.invDirection.y, -INF);
    EXPECT_EQ(r.invDirection.z, 0.25f);
    r.direction = makeVec3(-2.0f, 1e-40f, -1e-40f);  // subnormals overflow the reciprocal
    setInverseDirection(r);
    EXPECT_EQ(r.invDirection.x, -0.5f);
    EXPECT_EQ(r.invDirection.y, INF);
    EXPECT_EQ(r.invDirection.z, -INF);
}

struct BoxCase {
    std::string name;
    Vec3 origin, direction, lo, hi;
    bool hit;
    float entry, exit;  // when hit; NaN where the NaN rule leaves a NaN bound
};
// Test names and failure messages show the case, not its bytes.
void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class IntersectBoxTable : public ::testing::TestWithParam<BoxCase> {};

TEST_P(IntersectBoxTable, MatchesHandValues) {
    const BoxCase& c = GetParam();
    const Ray ray = makeRay(c.origin, c.direction);
    float entry = 123.0f, exit = 456.0f;
    const bool hit = intersectBox(ray, c.lo, c.hi, entry, exit);
    ASSERT_EQ(hit, c.hit);
    if (c.hit) {
        EXPECT_TRUE(sameFloat(c.entry, entry)) << "entry";
        EXPECT_TRUE(sameFloat(c.exit, exit)) << "exit";
    } else {
        EXPECT_EQ(entry, 123.0f) << "outs are written only on a hit";
        EXPECT_EQ(exit, 456.0f);
    }
}

const Vec3 UNIT_LO = makeVec3(-1, -1, -5), UNIT_HI = makeVec3(1, 1, -3);

INSTANTIATE_TEST_SUITE_P(
    Slab, IntersectBoxTable,
    ::testing::Values(
        // x and y parallel (inv = +inf) with the origin strictly inside their slabs:
        // (-inf, +inf) there; z: inv = -1, t in [3, 5].
        BoxCase{"AlongMinusZ", makeVec3(0, 0, 0), makeVec3(0, 0, -1), UNIT_LO, UNIT_HI, true, 3.0f, 5.0f},
        // Origin inside: x [-1, 1], y [-0.5, 0.5], z [-1/3, 1/3] with 1/3 rounded.
        BoxCase{"OriginInside", makeVec3(0, 0, 0), makeVec3(1, 2, 3), makeVec3(-1, -1, -1), makeVec3(1, 1, 1), true,
                -1.0f * (1.0f / 3.0f), 1.0f / 3.0f},
        // Wholly behind: still a hit, both distances negative.
        BoxCase{"BoxBehind", makeVec3(0, 0, 0), makeVec3(0, 0, -1), makeVec3(-1, -1, 1), makeVec3(1, 1, 2), true, -2.0f,
                -1.0f},
        // Parallel to x with the origin outside the x slab: (-inf, -inf) on x, miss at z.
        BoxCase{"ParallelOutside", makeVec3(2, 0, 0), makeVec3(0, 0, -1), UNIT_LO, UNIT_HI, false, 0, 0},
        // Same with a negative zero: inv = -inf, the slab swaps to (+inf, +inf); miss at z.
        BoxCase{"ParallelOutsideNegativeZero", makeVec3(2, 0, 0), makeVec3(-0.0f, 0, -1), UNIT_LO, UNIT_HI, false, 0,
                0},
        // Origin exactly on the upper x plane, parallel to x: t1x = 0 * inf = NaN. The NaN
        // reports no miss and is never replaced: exit stays NaN, entry comes from z.
        BoxCase{"OnUpperPlaneNaN", makeVec3(1, 0, 0), makeVec3(0, 0, -1), UNIT_LO, UNIT_HI, true, 3.0f, QUIET_NAN},
        // On the lower x plane: t0x = NaN starts the running entry and stays.
        BoxCase{"OnLowerPlaneNaN", makeVec3(-1, 0, 0), makeVec3(0, 0, -1), UNIT_LO, UNIT_HI, true, QUIET_NAN, 5.0f},
        // x [2, 3] against y [-3, -2]: t1y < t0x.
        BoxCase{"MissInXY", makeVec3(0, 0, 0), makeVec3(1, 1, 0), makeVec3(2, -3, -1), makeVec3(3, -2, 1), false, 0,
                0},
        // x [1, 2] against z [5, 6]: t0z > tmax.
        BoxCase{"MissInZ", makeVec3(0, 0, 0), makeVec3(1, 0, 1), makeVec3(1, -1, 5), makeVec3(2, 1, 6), false, 0, 0},
        // x [0, 1], y [1, 2]: touching intervals are not a miss (strict compares).
        BoxCase{"TouchingIsAHit", makeVec3(0, 0, 0), makeVec3(1, 1, 0), makeVec3(0, 1, -1), makeVec3(1, 2, 1), true,
                1.0f, 1.0f},
        // Negative direction: x [1, 2], y [0.5, 1], z [1, 2] -> [1, 1].
        BoxCase{"NegativeDirectionTouch", makeVec3(0, 0, 0), makeVec3(-1, -2, -4), makeVec3(-2, -2, -8),
                makeVec3(-1, -1, -4), true, 1.0f, 1.0f},
        // z [0.25, 0.5] lies before x/y's [1, 1]: miss.
        BoxCase{"NegativeDirectionMiss", makeVec3(0, 0, 0), makeVec3(-1, -2, -4), makeVec3(-2, -2, -2),
                makeVec3(-1, -1, -1), false, 0, 0},
        // An inverted box (the scene box of an empty scene) is missed by every ray.
        BoxCase{"InvertedBox", makeVec3(0, 0, 0), makeVec3(0.3f, -0.2f, -1), makeVec3(1e8f, 1e8f, 1e8f),
                makeVec3(-1e8f, -1e8f, -1e8f), false, 0, 0}),
    [](const auto& info) { return info.param.name; });

struct PlaneCase {
    std::string name;
    float origin, direction, plane;
    bool computed;
    float distance;
};
// Test names and failure messages show the case, not its bytes.
void PrintTo(const PlaneCase& c, std::ostream* os) { *os << c.name; }

class PlaneDistanceTable : public ::testing::TestWithParam<PlaneCase> {};

TEST_P(PlaneDistanceTable, MatchesHandValues) {
    const PlaneCase& c = GetParam();
    for (unsigned axis = 0; axis < 3; ++axis) {
        Vec3 o = makeVec3(7, 7, 7), d = makeVec3(1, 1, 1);
        axisRef(o, axis) = c.origin;
        axisRef(d, axis) = c.direction;
        const Ray ray = makeRay(o, d);
        float distance = 42.0f;
        EXPECT_EQ(planeDistance(ray, axis, c.plane, distance), c.computed) << "axis " << axis;
        EXPECT_TRUE(sameFloat(c.distance, distance)) << "axis " << axis;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Planes, PlaneDistanceTable,
    ::testing::Values(PlaneCase{"Forward", 1.0f, 2.0f, 5.0f, true, 2.0f},     // (5 - 1) * 0.5
                      PlaneCase{"Backward", 1.0f, -4.0f, 5.0f, true, -1.0f},  // (5 - 1) * -0.25
                      PlaneCase{"ZeroDirection", 1.0f, 0.0f, 5.0f, false, 0.0f},
                      PlaneCase{"NegativeZeroDirection", 5.0f, -0.0f, 5.0f, false, 0.0f},
                      // The float nearest 1e-10 lies above the double 1e-10: computed.
                      PlaneCase{"FloatOf1e-10", 0.0f, 1e-10f, 1e-10f, true, 1e-10f * (1.0f / 1e-10f)},
                      // The float just below it lies below the double: flat.
                      PlaneCase{"JustBelow1e-10", 0.0f, -9.99999944e-11f, 1.0f, false, 0.0f}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (ch == '-') ch = '_';
        return n;
    });

struct TriangleCase {
    std::string name;
    Vec3 p0, p1, p2, origin, direction;
    HitRecord expected;
    bool accepted;  // weights above the floor and t > 0
};
// Test names and failure messages show the case, not its bytes.
void PrintTo(const TriangleCase& c, std::ostream* os) { *os << c.name; }

class IntersectTriangleTable : public ::testing::TestWithParam<TriangleCase> {};

TEST_P(IntersectTriangleTable, MatchesHandValues) {
    const TriangleCase& c = GetParam();
    const Ray ray = makeRay(c.origin, c.direction);
    HitRecord hit{7.0f, 8.0f, 9.0f, 10.0f};  // weights must survive a parallel ray
    HitRecord& result = intersectTriangle(c.p0, c.p1, c.p2, ray, hit);
    EXPECT_EQ(&result, &hit);
    EXPECT_TRUE(sameFloat(c.expected.b0, hit.b0)) << "b0";
    EXPECT_TRUE(sameFloat(c.expected.b1, hit.b1)) << "b1";
    EXPECT_TRUE(sameFloat(c.expected.b2, hit.b2)) << "b2";
    EXPECT_TRUE(sameFloat(c.expected.t, hit.t) || (c.expected.t == 0.0f && hit.t == 0.0f)) << "t";
    EXPECT_EQ(hit.t > 0.0f && weightsAccepted(hit), c.accepted);
}

// The unit right triangle in z = -1: e1 = (-1, 0, 0), e2 = (0, -1, 0).
const Vec3 P0 = makeVec3(0, 0, -1), P1 = makeVec3(1, 0, -1), P2 = makeVec3(0, 1, -1);
const Vec3 DOWN = makeVec3(0, 0, -1);

INSTANTIATE_TEST_SUITE_P(
    Cramer, IntersectTriangleTable,
    ::testing::Values(
        // M = -1, r = -1; b1 = -0.25 * -1, b2 = -0.25 * -1, t = -1 * -1.
        TriangleCase{"Inside", P0, P1, P2, makeVec3(0.25f, 0.25f, 0), DOWN, {0.5f, 0.25f, 0.25f, 1.0f}, true},
        // Behind the origin: t = -2 with the same weights.
        TriangleCase{"Behind", P0, P1, P2, makeVec3(0.25f, 0.25f, -3), DOWN, {0.5f, 0.25f, 0.25f, -2.0f}, false},
        // Origin on the triangle: t = 0, rejected by every t > 0 caller.
        TriangleCase{"StartsOnTriangle", P0, P1, P2, makeVec3(0.25f, 0.25f, -1), DOWN, {0.5f, 0.25f, 0.25f, 0.0f},
                     false},
        // Through the edge P1-P2: b0 = (1 - 0.5) - 0.5 = 0, accepted.
        TriangleCase{"OnEdge", P0, P1, P2, makeVec3(0.5f, 0.5f, 0), DOWN, {0.0f, 0.5f, 0.5f, 1.0f}, true},
        // Outside: b0 = -1.
        TriangleCase{"Outside", P0, P1, P2, makeVec3(1, 1, 0), DOWN, {-1.0f, 1.0f, 1.0f, 1.0f}, false},
        // Parallel to the plane: M = 0, t = -1, weights untouched.
        TriangleCase{"Parallel", P0, P1, P2, makeVec3(0, 0, 0), makeVec3(1, 0.5f, 0), {7.0f, 8.0f, 9.0f, -1.0f},
                     false},
        // Collinear corners: M = 0.
        TriangleCase{"Degenerate", P0, P1, makeVec3(2, 0, -1), makeVec3(0.5f, 0, 0), DOWN, {7.0f, 8.0f, 9.0f, -1.0f},
                     false},
        // |M| = float(1e-9) = 9.9999997e-10, below the double 1e-9: treated as parallel.
        TriangleCase{"DeterminantAtFloatOf1e-9", P0, P1, P2, makeVec3(0.25f, 0.25f, 0), makeVec3(0, 0, -1e-9f),
                     {7.0f, 8.0f, 9.0f, -1.0f}, false},
        // A tiny triangle (edges 3e-5) has |M| = 9e-10 < 1e-9 and is never hit.
        TriangleCase{"TinyTriangle", P0, makeVec3(3e-5f, 0, -1), makeVec3(0, 3e-5f, -1), makeVec3(1e-5f, 1e-5f, 0),
                     DOWN, {7.0f, 8.0f, 9.0f, -1.0f}, false},
        // D = (0, 0, -3), l = -5: t = -5 * (1 / -3) = 1.66666675, whereas -5 / -3 would
        // round to 1.66666663. Weights: 0.75 * (1/3) rounds to 0.25.
        TriangleCase{"NumeratorTimesReciprocal", P0, P1, P2, makeVec3(0.25f, 0.25f, 4), makeVec3(0, 0, -3),
                     {0.5f, 0.25f, 0.25f, 1.66666675f}, true}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (ch == '-') ch = '_';
        return n;
    });

TEST(IntersectTriangle, DeterminantJustAboveThresholdIsSolved) {
    // The float just above float(1e-9) also lies above the double 1e-9: the system is
    // solved, t = -1 * (1 / -M) = 1 / M, about 1e9.
    const float m = 1.00000008e-9f;
    const Ray ray = makeRay(makeVec3(0.25f, 0.25f, 0), makeVec3(0, 0, -m));
    HitRecord hit{7.0f, 8.0f, 9.0f, 10.0f};
    intersectTriangle(P0, P1, P2, ray, hit);
    EXPECT_EQ(hit.t, 1.0f / m);
    EXPECT_NEAR(hit.b1, 0.25f, 1e-6f);
    EXPECT_NEAR(hit.b2, 0.25f, 1e-6f);
}

TEST(IntersectTriangle, ReciprocalIsNotDivision) {
    // Guards the "NumeratorTimesReciprocal" case above against a typo in its literal.
    EXPECT_NE(1.66666675f, 5.0f / 3.0f);
}

TEST(IntersectTriangle, SharedEdgeHitsBothFacesWithEqualT) {
    // Two faces of a quad split along the diagonal from (1, 0) to (0, 1); a ray
    // through the diagonal's midpoint hits both at the same t with a zero weight.
    const Vec3 q3 = makeVec3(1, 1, -1);
    const Ray ray = makeRay(makeVec3(0.5f, 0.5f, 0), DOWN);
    HitRecord a{}, b{};
    intersectTriangle(P0, P1, P2, ray, a);
    intersectTriangle(P1, q3, P2, ray, b);
    EXPECT_EQ(a.t, 1.0f);
    EXPECT_EQ(b.t, 1.0f);
    EXPECT_TRUE(weightsAccepted(a));
    EXPECT_TRUE(weightsAccepted(b));
    EXPECT_EQ(a.b0, 0.0f);
}

TEST(IntersectTriangle, SliverFaceGivesAHitFarFromIt) {
    // A pole face of a latitude-longitude sphere: corners 1 and 2 lie 6e-8 apart, so
    // P0 - P1 and P0 - P2 carry rounding errors as large as their difference. |M| is
    // far above 1e-9 and the rule accepts a "hit" at the corner P0 (weights 1, 0, 0)
    // whose ray point (0.6, 0.07, 0.6) lies about 1 away from the face. Testing every
    // face sees it; the BIH only where the ray reaches the face's leaf. Kept as found
    // in a cross-check (shadow ray from the light at (3, 3, 3)).
    const Vec3 p0 = makeVec3(0.415626884f, -0.809017062f, 0.415626884f);
    const Vec3 p1 = makeVec3(-8.74227766e-08f, -1.0f, -0.0f);
    const Vec3 p2 = makeVec3(-6.18172393e-08f, -1.0f, -6.18172393e-08f);
    const Ray ray = makeRay(makeVec3(3, 3, 3), makeVec3(-0x1.9a998cp+1f, -0x1.f3c6b2p+1f, -0x1.9a998ap+1f));
    HitRecord hit{};
    intersectTriangle(p0, p1, p2, ray, hit);
    EXPECT_EQ(hit.t, 0.75f);
    EXPECT_EQ(hit.b0, 1.0f);
    EXPECT_TRUE(weightsAccepted(hit));
    const Vec3 point = ray.origin + ray.direction * hit.t;
    EXPECT_GT(length(point - p0), 0.5f);
    // The confirmation in double precision rejects it, and so does the whole test.
    HitRecord confirmed = hit;
    EXPECT_FALSE(confirmHit(p0, p1, p2, ray, hitSlack(ray), confirmed));
    HitRecord scratch{};
    EXPECT_FALSE(soundHit(p0, p1, p2, ray, hitSlack(ray), 1.0f, scratch));
}

TEST(ConfirmHit, KeepsTheFloatRecordOfAWellShapedFace) {
    // A face at distance 5, hit at an angle: the float record is kept bit for bit.
    const Vec3 p0 = makeVec3(-1, -1, -5), p1 = makeVec3(1, -1, -5.5f), p2 = makeVec3(0, 1, -4.5f);
    const Ray ray = makeRay(makeVec3(0, 0, 0), makeVec3(0.05f, -0.1f, -1.0f));
    HitRecord hit{};
    intersectTriangle(p0, p1, p2, ray, hit);
    ASSERT_TRUE(weightsAccepted(hit));
    HitRecord confirmed = hit;
    EXPECT_TRUE(confirmHit(p0, p1, p2, ray, hitSlack(ray), confirmed));
    EXPECT_EQ(std::memcmp(&confirmed, &hit, sizeof hit), 0);
}

TEST(ConfirmHit, ReplacesAPoleSliversPointOffItsPlane) {
    // A pole face of an 880 x 22 latitude-longitude sphere seen pole-on from 5 away:
    // the float t puts the point far off the face's plane (against the 1e-5 offsets of
    // secondary rays); the confirmed record's point lies within 8 ulps of it.
    const float pi = 3.14159265358979f, th = pi / 22, ph = 2 * pi / 880;
    auto at = [&](float theta, float phi) {
        return makeVec3(std::sin(theta) * std::cos(phi), std::cos(theta) - 0.0f, std::sin(theta) * std::sin(phi) - 5);
    };
    uint32_t replaced = 0, tried = 0;
    for (int j = 0; j < 200; ++j) {
        const Vec3 p0 = at(0, 0), p1 = at(th, j * ph), p2 = at(th, (j + 1) * ph);
        const Vec3 aim = (p0 + p1 + p2) * (1.0f / 3.0f);
        const Ray ray = makeRay(makeVec3(0.3f, 4.0f, 0.2f), aim - makeVec3(0.3f, 4.0f, 0.2f));
        HitRecord hit{};
        intersectTriangle(p0, p1, p2, ray, hit);
        if (!weightsAccepted(hit)) continue;
        ++tried;
        HitRecord confirmed = hit;
        ASSERT_TRUE(confirmHit(p0, p1, p2, ray, hitSlack(ray), confirmed)) << j;
        replaced += std::memcmp(&confirmed, &hit, sizeof hit) != 0 ? 1 : 0;
        // Distance of the confirmed point from the plane, in double.
        const double ax = p1.x - p0.x, ay = p1.y - p0.y, az = p1.z - p0.z;
        const double bx = p2.x - p0.x, by = p2.y - p0.y, bz = p2.z - p0.z;
        const double nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
        const double nl = std::sqrt(nx * nx + ny * ny + nz * nz);
        const double t = confirmed.t;
        const double qx = ray.origin.x + t * ray.direction.x - p0.x, qy = ray.origin.y + t * ray.direction.y - p0.y,
                     qz = ray.origin.z + t * ray.direction.z - p0.z;
        EXPECT_LT(std::fabs(qx * nx + qy * ny + qz * nz) / nl, 4e-6) << j;
    }
    EXPECT_GT(tried, 100u);
    std::printf("[ pole slivers ] %u of %u float records replaced\n", replaced, tried);
}

TEST(HitCutoffs, BoundTheBoxPadsFromTheRightSide) {
    // hitEntryCutoff(b) is a float x with hitBoxLow(x) >= b, within a few ulps of the
    // smallest; hitExitCutoff a float y with hitBoxHigh(y) <= 0, close to the largest.
    for (const double slack : {0.0, 1e-3, 1.0, 5.0, 1e4}) {
        const double pad = hitBoxPad(slack);
        for (const double bound : {-3.0, -1e-6, 0.0, 1e-7, 0.5, 1.0, 4.99, 9999999.0}) {
            const float x = hitEntryCutoff(bound, pad);
            ASSERT_TRUE(std::isfinite(x)) << slack << " " << bound;
            EXPECT_GE(hitBoxLow(x, pad), bound) << slack << " " << bound;
            float below = x;
            for (int k = 0; k < 8; ++k) below = std::nextafter(below, -INFINITY);
            EXPECT_LT(hitBoxLow(below, pad), bound) << slack << " " << bound;
        }
        const float y = hitExitCutoff(pad);
        EXPECT_LE(hitBoxHigh(y, pad), 0.0) << slack;
        float above = y;
        for (int k = 0; k < 8; ++k) above = std::nextafter(above, INFINITY);
        EXPECT_GT(hitBoxHigh(above, pad), 0.0) << slack;
        // A range that starts at `bound`: hitBoxHigh(y) <= bound, close to the largest.
        EXPECT_EQ(hitExitCutoff(0.0, pad), y) << slack;
        for (const double bound : {-3.0, -1e-6, 1e-7, 1e-5, 0.5, 1.0, 4.99, 9999999.0}) {
            const float yb = hitExitCutoff(bound, pad);
            ASSERT_TRUE(std::isfinite(yb)) << slack << " " << bound;
            EXPECT_LE(hitBoxHigh(yb, pad), bound) << slack << " " << bound;
            float up = yb;
            for (int k = 0; k < 8; ++k) up = std::nextafter(up, INFINITY);
            EXPECT_GT(hitBoxHigh(up, pad), bound) << slack << " " << bound;
        }
    }
    // The quick forms of the leaves' set-up: never on the wrong side of the bound, and
    // within 2^-13 of |bound +/- pad| of the tight ones.
    for (const double slack : {0.0, 1e-3, 1.0, 5.0, 1e4}) {
        const double pad = hitBoxPad(slack);
        for (const double bound : {-3.0, -1e-6, 0.0, 1e-7, 1e-5, 0.5, 1.0, 4.99, 9999999.0}) {
            const float x = quickEntryCutoff(bound, pad), y = quickExitCutoff(bound, pad);
            EXPECT_GE(hitBoxLow(x, pad), bound) << slack << " " << bound;
            EXPECT_LE(hitBoxHigh(y, pad), bound) << slack << " " << bound;
            EXPECT_LE(x - hitEntryCutoff(bound, pad), 0x1p-13 * std::fabs(bound + pad) + 1e-30) << slack << " " << bound;
            EXPECT_LE(hitExitCutoff(bound, pad) - y, 0x1p-13 * std::fabs(bound - pad) + 1e-30) << slack << " " << bound;
        }
    }
    EXPECT_EQ(quickEntryCutoff(1.0, INFINITY), INFINITY);
    EXPECT_EQ(quickExitCutoff(1.0, INFINITY), -INFINITY);
    // No pruning where the bounds are off.
    EXPECT_EQ(hitEntryCutoff(1.0, INFINITY), INFINITY);
    EXPECT_EQ(hitExitCutoff(INFINITY), -INFINITY);
    EXPECT_EQ(hitExitCutoff(1.0, INFINITY), -INFINITY);
    EXPECT_EQ(hitExitCutoff(-INFINITY, 1e-5), -INFINITY);
    EXPECT_EQ(hitExitCutoff(NAN, 1e-5), -INFINITY);
}

TEST(HitCutoffs, NextFloatIsTheLibrarysNextafter) {
    // The inline steps of the cutoffs against std::nextafter, bit for bit, on the floats
    // where stepping changes sign, exponent or class.
    const float big = std::numeric_limits<float>::max(), tiny = std::numeric_limits<float>::denorm_min();
    const float normal = std::numeric_limits<float>::min();
    for (const float x : {0.0f, -0.0f, tiny, -tiny, normal, -normal, 1.0f, -1.0f, 0x1.fffffep-1f, 1e-3f, -5.5f, big,
                          -big, INFINITY, -INFINITY, NAN}) {
        const float up = nextFloatUp(x), down = nextFloatDown(x);
        const float upRef = std::nextafter(x, INFINITY), downRef = std::nextafter(x, -INFINITY);
        uint32_t a, b;
        std::memcpy(&a, &up, 4);
        std::memcpy(&b, &upRef, 4);
        EXPECT_TRUE(a == b || (std::isnan(up) && std::isnan(upRef))) << x << " up: " << up << " vs " << upRef;
        std::memcpy(&a, &down, 4);
        std::memcpy(&b, &downRef, 4);
        EXPECT_TRUE(a == b || (std::isnan(down) && std::isnan(downRef))) << x << " down: " << down << " vs " << downRef;
    }
}

TEST(WeightsAccepted, FloorIsTheDoubleConstant) {
    struct Case {
        float weight;
        bool accepted;
    };
    // float(-1e-9) = -9.9999997e-10 lies above the double -1e-9, the next float down below.
    const Case cases[] = {{0.0f, true},           {-0.0f, true},  {-1e-9f, true}, {-1.00000008e-9f, false},
                          {-9.9999986e-10f, true}, {-1.0f, false}, {QUIET_NAN, false}};
    for (const Case& c : cases) {
        for (int slot = 0; slot < 3; ++slot) {
            HitRecord h{0.5f, 0.25f, 0.25f, 1.0f};
            (slot == 0 ? h.b0 : slot == 1 ? h.b1 : h.b2) = c.weight;
            EXPECT_EQ(weightsAccepted(h), c.accepted) << "weight " << c.weight << " in slot " << slot;
        }
    }
}

}  // namespace

// The four-lane form used by the BIH leaves must decide and compute exactly like the
// scalar test and the double thresholds. The lane-wise source is included here as the
// traversal includes it for its default-target region.
#include "accel/triangle_packet.h"
#include "tests/support/test_meshes.h"

namespace testlanes {
#include "accel/triangle_packet_lanes.inc"
}  // namespace testlanes

namespace {

using Corners4 = testlanes::CornersOf<packet::v4f>;

// Corners of faces [first, first + n), n <= 4, lane by lane; lanes from n on repeat
// the last face, as the leaves load a partial packet from the scene buffers.
Corners4 loadCorners(const std::vector<TraceVertex>& vertices, const std::vector<TraceFace>& faces, uint32_t first,
                     uint32_t n) {
    float x[3][4], y[3][4], z[3][4];
    for (uint32_t l = 0; l < 4; ++l) {
        const TraceFace& f = faces[first + (l < n ? l : n - 1)];
        for (unsigned k = 0; k < 3; ++k) {
            const Vec3& p = vertices[f.vertexIndex[k]].position;
            x[k][l] = p.x;
            y[k][l] = p.y;
            z[k][l] = p.z;
        }
    }
    const auto vec = [](const float (&v)[4]) { return packet::v4f{v[0], v[1], v[2], v[3]}; };
    return Corners4{vec(x[0]), vec(y[0]), vec(z[0]), vec(x[1]), vec(y[1]), vec(z[1]), vec(x[2]), vec(y[2]), vec(z[2])};
}

TEST(TrianglePacket, FloatThresholdsDecideLikeTheDoubles) {
    for (const float start : {static_cast<float>(1e-9), static_cast<float>(-1e-9)}) {
        float x = start;
        for (int n = 0; n < 8; ++n) x = std::nextafter(x, -INF);
        for (int n = 0; n < 16; ++n, x = std::nextafter(x, INF)) {
            EXPECT_EQ(static_cast<double>(std::fabs(x)) < TRIANGLE_DETERMINANT_EPSILON,
                      std::fabs(x) < packet::BELOW_DETERMINANT)
                << x;
            EXPECT_EQ(static_cast<double>(x) > HIT_WEIGHT_FLOOR, x > packet::WEIGHT_FLOOR) << x;
        }
    }
}

TEST(TrianglePacket, LanesMatchTheScalarTestBitForBit) {
    // Random faces (some with repeated or nearly repeated corners, some tiny) against
    // random rays: every lane's weights and t equal the scalar record's bits whenever
    // the scalar test solves the system, and `solved` matches it.
    testmesh::Rng rng(99);
    std::vector<TraceVertex> vertices;
    std::vector<TraceFace> faces;
    for (int n = 0; n < 4000; ++n) {
        const uint32_t base = static_cast<uint32_t>(vertices.size());
        const float scale = rng.below(8) == 0 ? 1e-4f : 1.0f;
        for (int k = 0; k < 3; ++k) {
            vertices.push_back(testmesh::makeVertex(rng.uniform(-1, 1) * scale, rng.uniform(-1, 1) * scale,
                                                    rng.uniform(-1, 1) * scale - 2));
        }
        if (rng.below(8) == 0) vertices[base + 2] = vertices[base + 1];
        if (rng.below(8) == 0) vertices[base + 2].position.x = std::nextafter(vertices[base + 1].position.x, INF);
        TraceFace f{};
        f.vertexIndex[0] = base;
        f.vertexIndex[1] = base + 1;
        f.vertexIndex[2] = base + 2;
        faces.push_back(f);
    }
    uint64_t solved = 0;
    for (int r = 0; r < 200; ++r) {
        Ray ray = makeRay(makeVec3(rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)),
                          makeVec3(rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)));
        // Zero components of either sign, the direction's and the origin's: the lanes take
        // the scalar's values as they are (-0 included).
        if (r % 10 == 0) ray.direction.x = 0.0f;
        if (r % 10 == 5) ray.direction.y = -0.0f;
        if (r % 10 == 7) ray.direction.z = -0.0f, ray.origin.x = -0.0f;
        // Packets of 4, 3, 2 and 1 faces in turn: lanes past the count never pass.
        for (uint32_t f = 0, n = 4; f + n <= faces.size(); f += n, n = n == 1 ? 4 : n - 1) {
            const auto h = testlanes::intersectLanes(loadCorners(vertices, faces, f, n), ray);
            const uint32_t bits = testlanes::candidateLanes(h, 0.0f, 1.0f, n);
            ASSERT_EQ(bits >> n, 0u) << "face " << f << ", " << n << " lanes";
            for (uint32_t l = 0; l < n; ++l) {
                const TraceFace& tf = faces[f + l];
                HitRecord s{0, 0, 0, 0};
                intersectTriangle(vertices[tf.vertexIndex[0]].position, vertices[tf.vertexIndex[1]].position,
                                  vertices[tf.vertexIndex[2]].position, ray, s);
                if (h.solved[l] == 0) {
                    ASSERT_EQ(s.t, -1.0f) << "face " << f + l;
                    continue;
                }
                ++solved;
                const HitRecord p{h.b0[l], h.b1[l], h.b2[l], h.t[l]};
                ASSERT_EQ(std::memcmp(&p, &s, sizeof p), 0) << "face " << f + l << " ray " << r;
                const bool accepted = s.t > 0.0f && s.t < 1.0f && weightsAccepted(s);
                ASSERT_EQ((bits >> l & 1u) != 0, accepted);
            }
        }
    }
    EXPECT_GT(solved, 700000u);
}

}  // namespace
