// Shading on small hand-built scenes, through both tracers (BIH and brute force).
//
// The main scene is a floor triangle at y = -1 with normal (0, 1, 0), hit by the ray from
// the eye with direction (0, -1, -1) at P = (0, -1, -1) (t = 1). The light sits at
// (0, 3, -1), straight above P (d = 4, L = (0, 1, 0), N.L = 1, N.H = cos 22.5 degrees),
// with attenuation 1 + 0.25 d = 2. Each case states by hand its shadow sum s, its local
// weight wl and the weight of the secondary rays that see the background; the local term
// itself comes from a double-precision evaluation of the lighting formula written below.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "accel/bih_build.h"
#include "tests/support/render_context_scene.h"
#include "tests/support/test_meshes.h"
#include "trace/render_context.h"
#include "trace/shading.h"

using namespace meshtrace;

namespace {

struct D3 {
    double x, y, z;
};
D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 operator*(double s, D3 a) { return {s * a.x, s * a.y, s * a.z}; }
double dotD(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 unit(D3 a) { return (1.0 / std::sqrt(dotD(a, a))) * a; }
D3 mul(D3 a, const float* b) { return {a.x * b[0], a.y * b[1], a.z * b[2]}; }
D3 d3(const Vec3& v) { return {v.x, v.y, v.z}; }

Material material(float transparency, float reflectance, float eta, float shininess) {
    return Material{reflectance, transparency, eta, shininess};
}

// Owns a scene's buffers and, once activated, a render context over them with the BIH
// built for traceRay.
struct Scene {
    testmesh::TraceMesh mesh;
    TraceLight light{};
    BihTree tree;
    RenderContext context;

    Scene() {
        const float ambient[] = {0.1f, 0.2f, 0.3f, 1.0f}, diffuse[] = {1.0f, 0.5f, 0.25f, 1.0f},
                    specular[] = {0.2f, 0.2f, 0.2f, 1.0f}, global[] = {0.5f, 0.5f, 0.5f, 1.0f};
        for (int i = 0; i < 4; ++i) {
            light.ambient[i] = ambient[i];
            light.diffuse[i] = diffuse[i];
            light.specular[i] = specular[i];
            light.globalAmbient[i] = global[i];
        }
        setLight(makeVec3(0.0f, 3.0f, -1.0f));
        light.constantAttenuation = 1.0f;
        light.linearAttenuation = 0.25f;
        light.quadraticAttenuation = 0.0f;
    }
    void setLight(const Vec3& p) {
        light.position[0] = p.x;
        light.position[1] = p.y;
        light.position[2] = p.z;
        light.position[3] = 0.0f;
    }

    void triangle(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& normal, const Vec3& colour,
                  const Material& m) {
        const uint32_t base = mesh.vertexCount();
        for (const Vec3& p : {a, b, c}) mesh.vertices.push_back(TraceVertex{p, normal, colour});
        testmesh::addFace(mesh, base, base + 1, base + 2, m);
    }

    // A horizontal triangle at height y covering x in about [-w, w], z in [zNear, zFar].
    void horizontal(float y, float w, float zNear, float zFar, const Vec3& normal, const Vec3& colour,
                    const Material& m) {
        const float span = zNear - zFar;
        triangle(makeVec3(-w, y, zNear + span), makeVec3(w, y, zNear + span), makeVec3(0.0f, y, zFar - span), normal,
                 colour, m);
    }

    void activate() {
        context = testmesh::renderContextOf(mesh);
        context.settings.background = makeVec3(0.1f, 0.2f, 0.3f);
        context.settings.maxTrianglesInLeaf = 1;  // inner nodes even for these few faces
        context.light = light;
        tree = buildBih(context);
        context = withBih(context, tree);
    }
};

const Vec3 FLOOR_COLOUR = makeVec3(0.4f, 0.2f, 0.1f);
const Vec3 UP = makeVec3(0.0f, 1.0f, 0.0f);

Ray rayFromEye(const Vec3& direction, uint32_t depth, int32_t medium = -1) {
    Ray r{};
    r.origin = makeVec3(0.0f, 0.0f, 0.0f);
    r.direction = direction;
    r.depth = depth;
    r.medium = medium;
    setInverseDirection(r);
    return r;
}

// wl * ((D + A + S)(1 - s) + G) at P with normal N (unit, facing the ray) and colour C,
// evaluated in double straight from the lighting formula.
D3 localReference(const Scene& scene, D3 P, D3 N, D3 C, double shininess, double s, double wl) {
    const TraceLight& l = scene.light;
    const D3 L = D3{l.position[0], l.position[1], l.position[2]} - P;
    const double d = std::sqrt(dotD(L, L));
    const D3 Ldir = unit(L);
    const double a = 1.0 / (l.constantAttenuation + l.linearAttenuation * d + l.quadraticAttenuation * d * d);
    const D3 Ca = 0.1 * C;
    const D3 A = a * mul(Ca, l.ambient);
    const D3 G = mul(Ca, l.globalAmbient);
    double c = dotD(N, Ldir);
    if (c < 1e-6) c = 0.0;
    const D3 D = (c * a) * mul(C, l.diffuse);
    const D3 H = unit(unit(-1.0 * P) + Ldir);
    const double h = dotD(N, H);
    const double p = h >= 1e-6 ? std::pow(h, shininess) : 0.0;
    const D3 S = (a * p) * mul(5.0 * C, l.specular);
    return wl * ((1.0 - s) * (D + A + S) + G);
}

void expectColour(const Colour& got, D3 expected, double tolerance, const std::string& what) {
    EXPECT_NEAR(got.r, expected.x, tolerance) << what;
    EXPECT_NEAR(got.g, expected.y, tolerance) << what;
    EXPECT_NEAR(got.b, expected.z, tolerance) << what;
}

TEST(Shading, RayThatHitsNothingReturnsTheBackgroundExactly) {
    Scene scene;
    scene.horizontal(-1.0f, 10.0f, 5.0f, -20.0f, UP, FLOOR_COLOUR, material(0, 0, 1.5f, 10));
    scene.activate();
    const Ray up = rayFromEye(makeVec3(0.1f, 1.0f, -1.0f), 5);
    for (const Colour& c : {traceRay(scene.context, up), traceRayBruteForce(scene.context, up)}) {
        EXPECT_EQ(c.r, 0.1f);
        EXPECT_EQ(c.g, 0.2f);
        EXPECT_EQ(c.b, 0.3f);
    }
}

struct Blocker {
    float y;
    float transparency;
};

struct FloorCase {
    std::string name;
    Material floor;
    float floorNormalY;  // -1: the normal points away from the ray and must be flipped
    uint32_t depth;
    int32_t medium;
    std::vector<Blocker> blockers;  // small horizontal faces above P, in buffer order
    bool blackCeiling;              // catches the mirror ray at y = 3.5 (shade exactly 0)
    double s, wl, backgroundWeight;
};

void PrintTo(const FloorCase& c, std::ostream* os) { *os << c.name; }

class FloorShading : public ::testing::TestWithParam<FloorCase> {};

TEST_P(FloorShading, MatchesTheWorkedOutTerms) {
    const FloorCase& c = GetParam();
    Scene scene;
    scene.horizontal(-1.0f, 10.0f, 5.0f, -20.0f, makeVec3(0.0f, c.floorNormalY, 0.0f), FLOOR_COLOUR, c.floor);
    for (const Blocker& b : c.blockers)
        scene.triangle(makeVec3(-0.5f, b.y, -0.5f), makeVec3(0.5f, b.y, -0.5f), makeVec3(0.0f, b.y, -1.5f), UP,
                       makeVec3(0.9f, 0.9f, 0.9f), material(b.transparency, 0, 1, 10));
    if (c.blackCeiling)
        scene.horizontal(3.5f, 20.0f, 5.0f, -30.0f, -1.0f * UP, makeVec3(0, 0, 0), material(0, 0, 1, 10));
    scene.activate();

    const Ray ray = rayFromEye(makeVec3(0.0f, -1.0f, -1.0f), c.depth, c.medium);
    const D3 local =
        localReference(scene, D3{0, -1, -1}, D3{0, 1, 0}, d3(FLOOR_COLOUR), c.floor.shininess, c.s, c.wl);
    const D3 expected = local + c.backgroundWeight * D3{0.1, 0.2, 0.3};
    expectColour(traceRay(scene.context, ray), expected, 2e-6, c.name + " (BIH)");
    expectColour(traceRayBruteForce(scene.context, ray), expected, 2e-6, c.name + " (brute force)");
}

// Opaque blockers add 1, half-transparent ones 0.5; the sum is clamped to 1, so a point
// behind blockers worth 1 or more gets exactly wl * G, whatever their order.
INSTANTIATE_TEST_SUITE_P(
    Cases, FloorShading,
    ::testing::ValuesIn(std::vector<FloorCase>{
        {"OpaqueLit", material(0, 0, 1.5f, 10), 1, 5, -1, {}, false, 0, 1, 0},
        {"ShininessZeroGivesFullHighlight", material(0, 0, 1.5f, 0), 1, 5, -1, {}, false, 0, 1, 0},
        {"NormalFacingAwayIsFlipped", material(0, 0, 1.5f, 10), -1, 5, -1, {}, false, 0, 1, 0},
        {"OpaqueBlockerLeavesSceneAmbient", material(0, 0, 1.5f, 10), 1, 5, -1, {{1.0f, 0.0f}}, false, 1, 1, 0},
        {"HalfTransparentBlocker", material(0, 0, 1.5f, 10), 1, 5, -1, {{1.0f, 0.5f}}, false, 0.5, 1, 0},
        {"TwoHalfTransparentBlockers", material(0, 0, 1.5f, 10), 1, 5, -1, {{0.5f, 0.5f}, {1.5f, 0.5f}}, false, 1, 1, 0},
        {"HalfThenOpaqueIsClampedToOne", material(0, 0, 1.5f, 10), 1, 5, -1, {{0.5f, 0.5f}, {1.5f, 0.0f}}, false, 1, 1, 0},
        {"OpaqueThenHalfIsClampedToOne", material(0, 0, 1.5f, 10), 1, 5, -1, {{1.5f, 0.0f}, {0.5f, 0.5f}}, false, 1, 1, 0},
        {"FullyTransparentBlockerAddsNothing", material(0, 0, 1.5f, 10), 1, 5, -1, {{1.0f, 1.0f}}, false, 0, 1, 0},
        {"BlockerBeyondTheLightDoesNotShadow", material(0, 0, 1.5f, 10), 1, 5, -1, {{5.0f, 0.0f}}, false, 0, 1, 0},
        {"DepthZeroTransparentIsShadedOpaque", material(0.5f, 0.25f, 1.5f, 10), 1, 0, -1, {}, false, 0, 0.75, 0},
        {"HalfMirrorSeesBackground", material(0, 0.5f, 1.5f, 10), 1, 1, -1, {}, false, 0, 0.5, 0.5},
        {"MirrorAtDepthZeroTracesNothing", material(0, 0.5f, 1.5f, 10), 1, 0, -1, {}, false, 0, 0.5, 0},
        // Entering (n = 1/1.5): the refracted ray goes down to the background, the mirror
        // ray up into the black ceiling.
        {"EnteringRefractsAndReflects", material(0.5f, 0.25f, 1.5f, 10), 1, 2, -1, {}, true, 0, 0.25, 0.5},
        // Leaving (n = 1.5) at cosi = 0.707 < 0.745: total internal reflection, all of
        // transparency + reflectance into the black mirror ray, no refracted ray.
        {"LeavingAtGrazingAngleReflectsTotally", material(0.5f, 0.25f, 1.5f, 10), 1, 2, +1, {}, true, 0, 0.25, 0},
    }),
    [](const ::testing::TestParamInfo<FloorCase>& info) { return info.param.name; });

// Behind an opaque blocker a point gets wl * G = Ca (x) globalAmbient exactly, and the
// ray below hits the floor exactly at its first corner (small integer coordinates keep
// every product exact: b0 = 1, b1 = b2 = 0), so C is that corner's colour and the result
// shows Ca to the last bit: surface colour / 10, which for about a fifth of colours is
// not surface colour * 0.1f (0.8 gives 0.0799999982 and 0.0800000057).
TEST(Shading, AmbientReflectanceIsTheSurfaceColourDividedByTen) {
    int differFromTimesPointOne = 0;
    for (int k = 0; k <= 100; ++k) {
        const float c = static_cast<float>(k) / 100.0f;
        differFromTimesPointOne += c / 10.0f != c * 0.1f;
        Scene scene;
        for (int i = 0; i < 4; ++i) scene.light.globalAmbient[i] = 1.0f;
        const Vec3 corner = makeVec3(0.0f, -1.0f, -1.0f);
        scene.mesh.vertices.push_back(TraceVertex{corner, UP, makeVec3(c, 0.25f * c, 1.0f - c)});
        scene.mesh.vertices.push_back(TraceVertex{makeVec3(4, -1, -1), UP, makeVec3(0.3f, 0.3f, 0.3f)});
        scene.mesh.vertices.push_back(TraceVertex{makeVec3(0, -1, -5), UP, makeVec3(0.7f, 0.7f, 0.7f)});
        testmesh::addFace(scene.mesh, 0, 1, 2, material(0, 0, 1.5f, 10));
        scene.horizontal(1.0f, 1.0f, 0.0f, -2.0f, UP, makeVec3(0.9f, 0.9f, 0.9f), material(0, 0, 1, 10));
        scene.activate();
        const Ray ray = rayFromEye(corner, 5);
        for (bool bih : {true, false}) {
            const Colour got = bih ? traceRay(scene.context, ray) : traceRayBruteForce(scene.context, ray);
            const char* how = bih ? "BIH" : "brute force";
            EXPECT_EQ(got.r, c / 10.0f) << how << ", colour " << c;
            EXPECT_EQ(got.g, 0.25f * c / 10.0f) << how << ", colour " << c;
            EXPECT_EQ(got.b, (1.0f - c) / 10.0f) << how << ", colour " << c;
        }
    }
    EXPECT_GT(differFromTimesPointOne, 10) << "the colours must tell the two roundings apart";
}

TEST(Shading, HighlightWithoutDiffuseWhenTheLightGrazesFromBelow) {
    Scene scene;
    scene.horizontal(-1.0f, 10.0f, 5.0f, -20.0f, UP, FLOOR_COLOUR, material(0, 0, 1.5f, 10));
    scene.setLight(makeVec3(0.0f, -1.1f, -2.0f));  // N.L < 0 but N.H about 0.9
    scene.activate();
    const Ray ray = rayFromEye(makeVec3(0.0f, -1.0f, -1.0f), 5);
    const D3 expected = localReference(scene, D3{0, -1, -1}, D3{0, 1, 0}, d3(FLOOR_COLOUR), 10, 0, 1);
    const D3 ambientOnly = localReference(scene, D3{0, -1, -1}, D3{0, 1, 0}, d3(FLOOR_COLOUR), 1e9, 0, 1);
    ASSERT_GT(expected.x - ambientOnly.x, 0.01) << "the case must show a highlight";
    expectColour(traceRay(scene.context, ray), expected, 2e-6, "BIH");
    expectColour(traceRayBruteForce(scene.context, ray), expected, 2e-6, "brute force");
}

TEST(Shading, NormalNearlyPerpendicularToTheRayIsStillReversed) {
    // A wall at z = -2 seen head-on, with a shading normal (0, 1, 5e-8): Dn.N = -5e-8,
    // above the -1e-7 threshold, so N becomes (0, -1, ...) and the light below the eye
    // lights the point; unreversed, N.L would be negative and there would be no diffuse.
    Scene scene;
    const Vec3 normal = makeVec3(0.0f, 1.0f, 5e-8f);
    scene.triangle(makeVec3(-5, -5, -2), makeVec3(5, -5, -2), makeVec3(0, 5, -2), normal, FLOOR_COLOUR,
                   material(0, 0, 1, 10));
    scene.setLight(makeVec3(0.0f, -3.0f, -1.0f));
    scene.activate();
    const Ray ray = rayFromEye(makeVec3(0.0f, 0.0f, -1.0f), 5);
    const D3 expected = localReference(scene, D3{0, 0, -2}, D3{0, -1, 0}, d3(FLOOR_COLOUR), 10, 0, 1);
    expectColour(traceRay(scene.context, ray), expected, 2e-6, "BIH");
    expectColour(traceRayBruteForce(scene.context, ray), expected, 2e-6, "brute force");
}

TEST(Shading, EtaOneRefractsStraightThrough) {
    // A transparent floor with eta 1 over a second, opaque floor at y = -3: the refracted
    // ray must continue along the unit incoming direction, so the floor's colour is its
    // own local share plus 0.5 x the colour of that continuation.
    Scene scene;
    scene.horizontal(-1.0f, 10.0f, 5.0f, -20.0f, UP, FLOOR_COLOUR, material(0.5f, 0, 1, 10));
    scene.horizontal(-3.0f, 10.0f, 5.0f, -20.0f, UP, makeVec3(0.2f, 0.6f, 0.3f), material(0, 0, 1, 10));
    scene.activate();
    const Ray ray = rayFromEye(makeVec3(0.0f, -1.0f, -1.0f), 3);

    const float r = 1.0f / std::sqrt(2.0f);
    Ray through{};
    through.direction = makeVec3(0.0f, -r, -r);
    through.origin = makeVec3(0.0f, -1.0f, -1.0f) + 0.00001f * through.direction;
    through.depth = 2;
    through.medium = +1;
    setInverseDirection(through);

    const D3 local = localReference(scene, D3{0, -1, -1}, D3{0, 1, 0}, d3(FLOOR_COLOUR), 10, 0, 0.5);
    for (bool bih : {true, false}) {
        const Colour below = bih ? traceRay(scene.context, through) : traceRayBruteForce(scene.context, through);
        ASSERT_GT(below.g, 0.05f) << "the continuation must reach the lower floor";
        const D3 expected = local + 0.5 * D3{below.r, below.g, below.b};
        expectColour(bih ? traceRay(scene.context, ray) : traceRayBruteForce(scene.context, ray), expected, 1e-5, bih ? "BIH" : "brute force");
    }
}

TEST(Shading, NormalizeGivesUnitLengthOrZero) {
    struct Case {
        Vec3 in;
        Vec3 out;
    };
    const Case cases[] = {
        {makeVec3(3, 0, 4), makeVec3(0.6f, 0, 0.8f)},
        {makeVec3(0, -2, 0), makeVec3(0, -1, 0)},
        {makeVec3(0, 0, 0), makeVec3(0, 0, 0)},
        {makeVec3(1e-14f, 0, 0), makeVec3(0, 0, 0)},  // below the 1e-13 floor
        {makeVec3(1e-12f, 0, 0), makeVec3(1, 0, 0)},
    };
    for (const Case& c : cases) {
        Vec3 v = c.in;
        normalize(v);
        EXPECT_FLOAT_EQ(v.x, c.out.x);
        EXPECT_FLOAT_EQ(v.y, c.out.y);
        EXPECT_FLOAT_EQ(v.z, c.out.z);
    }
}

}  // namespace
