// The confirmation of candidates (confirmHit, accel/ray.h) against its plain form,
// kept here as it was first written: every error bound of the double solve computed
// term by term, the off-plane test always run. The shipped form meets the bounds with
// a cheap over-estimate first; it must give the same answer and the same record bits
// for every candidate, so the test feeds both the candidates the tracers meet
// (camera, secondary and shadow rays at well-shaped meshes) and the faces where the
// bounds are tight: the pole slivers of a latitude-longitude sphere seen pole-on,
// needles and slivers of a few ulps, faces whose determinant lies near the 1e-9
// threshold, and grazing rays. The same candidates check the shortcut that drops some
// of them unconfirmed (confirmedOutside) against confirmHit itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "accel/ray.h"
#include "tests/support/test_meshes.h"
#include "tests/support/test_rays.h"

using namespace meshtrace;

namespace {

using testmesh::TraceMesh;

// The reference: confirmHit as it was before its bounds got a fast path.
bool confirmHitReference(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Ray& ray, double slack,
                       HitRecord& hit) {
    if (faceBehindOrigin(p0, p1, p2, ray.origin, ray.direction)) return false;
    // Cramer's rule in double. The differences of floats are exact unless their
    // exponents are far apart, each product and sum rounds once: a bound of 16 units
    // of 2^-53 times the sum of the absolute terms (the "permanent") covers every step.
    const double X0 = p0.x, Y0 = p0.y, Z0 = p0.z;
    const double a = X0 - p1.x, b = Y0 - p1.y, c = Z0 - p1.z;
    const double d = X0 - p2.x, e = Y0 - p2.y, f = Z0 - p2.z;
    const double g = ray.direction.x, h = ray.direction.y, i = ray.direction.z;
    const double j = X0 - ray.origin.x, k = Y0 - ray.origin.y, l = Z0 - ray.origin.z;
    const double ei_hf = e * i - h * f, gf_di = g * f - d * i, dh_eg = d * h - e * g;
    const double ak_jb = a * k - j * b, jc_al = j * c - a * l, bl_kc = b * l - k * c;
    const double pei = std::fabs(e * i) + std::fabs(h * f), pgf = std::fabs(g * f) + std::fabs(d * i),
                 pdh = std::fabs(d * h) + std::fabs(e * g);
    const double pak = std::fabs(a * k) + std::fabs(j * b), pjc = std::fabs(j * c) + std::fabs(a * l),
                 pbl = std::fabs(b * l) + std::fabs(k * c);
    constexpr double GAMMA = 0x1p-49;
    const double m = a * ei_hf + b * gf_di + c * dh_eg;
    const double errM = GAMMA * (std::fabs(a) * pei + std::fabs(b) * pgf + std::fabs(c) * pdh);
    if (!(std::fabs(m) > 2.0 * errM)) return false;  // degenerate even in double
    const double n1 = j * ei_hf + k * gf_di + l * dh_eg;
    const double n2 = i * ak_jb + h * jc_al + g * bl_kc;
    const double nt = -(f * ak_jb + e * jc_al + d * bl_kc);
    const double rm = 1.0 / m;  // one division; each product adds one rounding, in the bounds below
    const double t = nt * rm, b1 = n1 * rm, b2 = n2 * rm, b0 = (1.0 - b2) - b1;
    const double denom = std::fabs(m) - errM;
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
    const double scale = std::fabs(t) + slack;
    if (!(errT <= 0x1p-23 * scale) || !(std::max({err0, err1, err2}) <= -HIT_DOUBLE_WEIGHT_FLOOR)) return false;
    if (!(b0 >= HIT_DOUBLE_WEIGHT_FLOOR && b1 >= HIT_DOUBLE_WEIGHT_FLOOR && b2 >= HIT_DOUBLE_WEIGHT_FLOOR)) return false;
    const double off = std::fabs(static_cast<double>(hit.t) - t);
    if (!(off <= HIT_GARBAGE_TOLERANCE * scale)) return false;
    // Off the plane: the float point's distance from it is off * |D . n| / |n| with
    // n = e1 x e2, and D . n = M.
    const double nx = b * f - c * e, ny = c * d - a * f, nz = a * e - b * d;
    const double dInf = std::max({std::fabs(g), std::fabs(h), std::fabs(i)});
    const double offPlane = off * m, allowed = HIT_PLANE_TOLERANCE * scale * dInf;
    const bool nearPlane = offPlane * offPlane <= allowed * allowed * (nx * nx + ny * ny + nz * nz);
    const bool nearWeights = std::fabs(hit.b0 - b0) <= HIT_WEIGHT_TOLERANCE &&
                             std::fabs(hit.b1 - b1) <= HIT_WEIGHT_TOLERANCE &&
                             std::fabs(hit.b2 - b2) <= HIT_WEIGHT_TOLERANCE;
    if (!(off <= HIT_KEEP_TOLERANCE * scale) || !(nearPlane && nearWeights)) {
        hit = HitRecord{static_cast<float>(b0), static_cast<float>(b1), static_cast<float>(b2), static_cast<float>(t)};
    }
    // (3): the ray's interval of the corner box, the float slab distances of the
    // descent (a NaN distance, 0 * inf on a zero direction, bounds nothing).
    float te = -INFINITY, tx = INFINITY;
    for (unsigned ax = 0; ax < 3; ++ax) {
        const float c0 = axisOf(p0, ax), c1 = axisOf(p1, ax), c2 = axisOf(p2, ax);
        const float lo = std::min(std::min(c0, c1), c2), hi = std::max(std::max(c0, c1), c2);
        float tNear, tFar;
        slabInterval(lo, hi, axisOf(ray.origin, ax), axisOf(ray.invDirection, ax), tNear, tFar);
        if (tNear > te) te = tNear;
        if (tFar < tx) tx = tFar;
    }
    const double pad = hitBoxPad(slack);
    return hit.t >= hitBoxLow(te, pad) && hit.t <= hitBoxHigh(tx, pad);
}

struct Corners {
    Vec3 p[3];
};

std::vector<Corners> cornersOf(const TraceMesh& m) {
    std::vector<Corners> out;
    for (const TraceFace& f : m.faces) {
        out.push_back({{m.vertices[f.vertexIndex[0]].position, m.vertices[f.vertexIndex[1]].position,
                        m.vertices[f.vertexIndex[2]].position}});
    }
    return out;
}

struct Tally {
    uint64_t candidates = 0, accepted = 0, replaced = 0, mismatches = 0;
    uint64_t droppedUnconfirmed = 0, wronglyDropped = 0;
};

// confirmedOutside against confirmHit itself: for ranges whose ends lie at, just past
// and just short of the candidate's float t and of the record confirmHit leaves, a
// candidate it drops (its float t outside the range) must never be one that confirmHit
// accepts with a t inside.
void checkShortcut(const Corners& c, const Ray& ray, const HitRecord& candidate, bool accepted,
                   const HitRecord& confirmed, Tally& tally) {
    const float tf = candidate.t, tc = confirmed.t;
    const float ends[] = {tf, std::nextafter(tf, INFINITY), std::nextafter(tf, -INFINITY), tc,
                          std::nextafter(tc, INFINITY), std::nextafter(tc, -INFINITY)};
    for (const float end : ends) {
        // The end as the lower bound (t beyond the range's start) and as the upper one.
        for (const bool lower : {true, false}) {
            const float lo = lower ? end : -INFINITY, hi = lower ? INFINITY : end;
            if (tf > lo && tf < hi) continue;  // the shortcut applies to float t outside only
            if (!confirmedOutside(c.p[0], c.p[1], c.p[2], ray, lo, hi)) continue;
            ++tally.droppedUnconfirmed;
            if (accepted && tc > lo && tc < hi) {
                ++tally.wronglyDropped;
                ADD_FAILURE() << "dropped a candidate confirmHit accepts at t " << tc << " in (" << lo << ", " << hi
                              << "), float t " << tf;
            }
        }
    }
}

// One face and ray through both forms, from the float candidate on: every candidate of
// the float test with the acceptance rule (whatever its t: confirmHit's contract) is
// confirmed by both, and the answer and all four record floats must agree bit for bit
// (the record is compared on rejection too: both may have replaced it before the box
// test).
void compareOn(const Corners& c, const Ray& ray, Tally& tally) {
    HitRecord h{NAN, NAN, NAN, -1.0f};
    intersectTriangle(c.p[0], c.p[1], c.p[2], ray, h);
    if (!weightsAccepted(h) || h.t == -1.0f) return;
    ++tally.candidates;
    const double slack = hitSlack(ray);
    HitRecord fast = h, reference = h;
    const bool a = confirmHit(c.p[0], c.p[1], c.p[2], ray, slack, fast);
    const bool b = confirmHitReference(c.p[0], c.p[1], c.p[2], ray, slack, reference);
    const bool same = a == b && std::memcmp(&fast, &reference, sizeof fast) == 0;
    if (!same) {
        ++tally.mismatches;
        if (tally.mismatches <= 5) {
            ADD_FAILURE() << "face (" << c.p[0].x << " " << c.p[0].y << " " << c.p[0].z << ") ... ray origin ("
                          << ray.origin.x << " " << ray.origin.y << " " << ray.origin.z << ") direction ("
                          << ray.direction.x << " " << ray.direction.y << " " << ray.direction.z << "): fast " << a
                          << " t " << fast.t << ", reference " << b << " t " << reference.t;
        }
    }
    if (b) ++tally.accepted;
    if (b && std::memcmp(&reference, &h, sizeof h) != 0) ++tally.replaced;
    checkShortcut(c, ray, h, b, reference, tally);
}

Vec3 pointOn(testmesh::Rng& rng, const Corners& c, float spill) {
    float u = rng.uniform(-spill, 1 + spill), v = rng.uniform(-spill, 1 + spill);
    if (u + v > 1 + spill) {
        u = 1 - u;
        v = 1 - v;
    }
    return c.p[0] + (c.p[1] - c.p[0]) * u + (c.p[2] - c.p[0]) * v;
}

struct Case {
    const char* name;
    TraceMesh (*make)();
    uint32_t rays;
};

class ConfirmHitFastPath : public ::testing::TestWithParam<Case> {};

// Rays of the kinds the tracers cast: from a camera 5 away at a point on a face (a
// little past its edges too), from a point on a face (secondary rays) in a random
// direction, from a point on a face to a light (a segment), and grazing along a face.
// Each ray is met with its aimed face and a few random ones.
TEST_P(ConfirmHitFastPath, AgreesWithTheReferenceBitForBit) {
    const Case& param = GetParam();
    const std::vector<Corners> faces = cornersOf(param.make());
    testmesh::Rng rng(2024);
    Tally tally;
    const uint32_t n = static_cast<uint32_t>(faces.size());
    for (uint32_t r = 0; r < param.rays; ++r) {
        const Corners& aimed = faces[rng.below(n)];
        const Vec3 target = pointOn(rng, aimed, 0.05f);
        Vec3 o, d;
        switch (r % 4) {
            case 0:  // camera
                o = makeVec3(rng.uniform(-1, 1), rng.uniform(-1, 1), 5.0f + rng.uniform(-1, 1));
                d = target - o;
                break;
            case 1: {  // secondary: from a point on a face, offset by 1e-5
                o = pointOn(rng, faces[rng.below(n)], 0.0f) + makeVec3(1e-5f, -1e-5f, 1e-5f);
                d = target - o;
                if (rng.below(4) == 0) d = makeVec3(rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1));
                break;
            }
            case 2:  // shadow: the segment from the target to a light
                o = target;
                d = makeVec3(3, 3, 3) - o;
                break;
            default: {  // grazing: nearly along an edge of the aimed face
                const Vec3 edge = aimed.p[1] - aimed.p[0];
                o = target - edge * rng.uniform(0.5f, 4.0f) +
                    makeVec3(rng.uniform(-1e-4f, 1e-4f), rng.uniform(-1e-4f, 1e-4f), rng.uniform(-1e-4f, 1e-4f));
                d = target - o;
                break;
            }
        }
        const Ray ray = testmesh::makeRay(o, d);
        compareOn(aimed, ray, tally);
        for (int k = 0; k < 6; ++k) compareOn(faces[rng.below(n)], ray, tally);
    }
    std::printf("[ %s ] %llu candidates, %llu accepted (%llu records replaced), %llu mismatches; %llu ranges "
                "dropped unconfirmed\n",
                param.name, static_cast<unsigned long long>(tally.candidates),
                static_cast<unsigned long long>(tally.accepted), static_cast<unsigned long long>(tally.replaced),
                static_cast<unsigned long long>(tally.mismatches),
                static_cast<unsigned long long>(tally.droppedUnconfirmed));
    EXPECT_EQ(tally.mismatches, 0u);
    EXPECT_EQ(tally.wronglyDropped, 0u);
    EXPECT_GT(tally.accepted, param.rays / 20);
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, ConfirmHitFastPath,
    ::testing::Values(
        Case{"Sphere", [] { return testmesh::sphere(10, 10, 1.0f, 34); }, 100000},
        Case{"BumpySphere20k", [] { return testmesh::sphereWithFaces(20000, 1.0f, 38, 0.1f); }, 100000},
        Case{"Torus", [] { return testmesh::torus(36, 16, 1.0f, 0.35f, 35); }, 100000},
        Case{"PoleSphere880x22", [] { return testmesh::poleSphere(22, 880, 70.0f, 5.0f, 40); }, 200000},
        Case{"PoleSphere64x8", [] { return testmesh::poleSphere(8, 64, 70.0f, 1.5f, 42); }, 100000},
        Case{"NeedleSoup", [] { return testmesh::needleSoup(3000, 1.0f, 0.8f, 1e-4f, 43); }, 200000},
        Case{"NearThreshold", [] { return testmesh::tinyFaces(3000, 1.0f, 6e-5f, 44); }, 200000}),
    [](const auto& info) { return info.param.name; });

// The faces at the edges of the bounds, one by one: slivers whose third corner lies a
// few ulps from the first, seen from far and near, and faces whose determinant is
// swept across the 1e-9 threshold.
TEST(ConfirmHitFastPath, SliversAndTheDeterminantThreshold) {
    testmesh::Rng rng(7);
    Tally tally;
    for (uint32_t n = 0; n < 200000; ++n) {
        Corners c;
        c.p[0] = makeVec3(rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1));
        c.p[1] = c.p[0] + makeVec3(rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1));
        c.p[2] = c.p[0];
        if (n % 2 == 0) {  // a sliver: a few ulps off the first corner
            for (int k = 0; k < 3; ++k) {
                float& v = axisRef(c.p[2], k);
                for (uint32_t u = rng.below(6); u > 0; --u) v = std::nextafter(v, rng.below(2) ? INFINITY : -INFINITY);
            }
        } else {  // edge lengths near sqrt(1e-9) for a unit direction
            const float s = std::ldexp(1.0f, -static_cast<int>(12 + rng.below(8)));
            c.p[1] = c.p[0] + makeVec3(rng.uniform(-s, s), rng.uniform(-s, s), rng.uniform(-s, s));
            c.p[2] = c.p[0] + makeVec3(rng.uniform(-s, s), rng.uniform(-s, s), rng.uniform(-s, s));
        }
        const float far = n % 3 == 0 ? 1e3f : (n % 3 == 1 ? 5.0f : 1e-2f);
        const Vec3 target = pointOn(rng, c, 0.1f);
        const Vec3 o = target + makeVec3(rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)) * far;
        compareOn(c, testmesh::makeRay(o, (target - o) * rng.uniform(0.01f, 100.0f)), tally);
    }
    std::printf("[ slivers ] %llu candidates, %llu accepted (%llu records replaced), %llu mismatches\n",
                static_cast<unsigned long long>(tally.candidates), static_cast<unsigned long long>(tally.accepted),
                static_cast<unsigned long long>(tally.replaced), static_cast<unsigned long long>(tally.mismatches));
    EXPECT_EQ(tally.mismatches, 0u);
    EXPECT_GT(tally.candidates, 10000u);
}

}  // namespace
