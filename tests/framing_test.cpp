// Framing a mesh: cases worked out by hand (a cube, a tall box, a wide flat one, a
// world turned to look from above or scaled), and for turned worlds and meshes in both
// projections, the result projected here as gluPerspective and glOrtho would (written
// out, not taken from the code) over every point: the mesh fills 80 % of the view's
// height or width, centred, standing on the floor, with the world's rotation, scale and
// distance kept, whatever the mesh's size and its pose before.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "scene/framing.h"
#include "tests/support/gl_matrices.h"

using namespace meshtrace;

namespace {

const double T = std::tan(22.5 * testsupport::PI / 180.0);  // gluPerspective(45): half height at distance 1
constexpr double A = START_VIEW_ASPECT;
constexpr double D = 5.0;  // the world's distance at start-up

std::vector<float> boxCorners(Vec3 lo, Vec3 hi) {
    std::vector<float> p;
    for (int k = 0; k < 8; ++k) {
        p.push_back((k & 4) ? hi.x : lo.x);
        p.push_back((k & 2) ? hi.y : lo.y);
        p.push_back((k & 1) ? hi.z : lo.z);
    }
    return p;
}

// A lumpy cloud about the size of the corpus bunny (0.15 units), seeded: points of an
// ellipsoid pushed in and out, and a few spikes, so that its hull is irregular.
std::vector<float> lumpyCloud(size_t n, double size, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g;
    std::uniform_real_distribution<double> u(0.7, 1.0);
    std::vector<float> p;
    for (size_t i = 0; i < n; ++i) {
        double x = g(rng), y = g(rng), z = g(rng);
        const double r = std::sqrt(x * x + y * y + z * z);
        const double k = (i % 97 == 0 ? 1.6 : u(rng)) * size / r;
        p.push_back(static_cast<float>(0.45 * x * k + 0.02));
        p.push_back(static_cast<float>(0.5 * y * k - 0.1));
        p.push_back(static_cast<float>(0.4 * z * k + 0.3));
    }
    return p;
}

struct Pose {
    Vec3 rotation = makeVec3(0, 0, 0), scale = makeVec3(1, 1, 1), position = makeVec3(0, 0, 0);
};

struct Scene {
    CTavWorldModel world;
    CTavWorldModel mesh;  // any concrete scene object: only its transform is read
    Scene(const Pose& w, const Pose& m) {
        world.position = makeVec3(0, -0.4f, -5), world.rotation = w.rotation, world.scale = w.scale;
        if (w.position.z != 0) world.position = w.position;
        mesh.rotation = m.rotation, mesh.scale = m.scale, mesh.position = m.position;
    }
};

// Where the points land after the framing: normalised device coordinates of the
// projection, the lowest world y, and the box middle in world x and z.
struct Landing {
    double xlo = INFINITY, xhi = -INFINITY, ylo = INFINITY, yhi = -INFINITY, nearest = INFINITY;
    double floorY = INFINITY, wxlo = INFINITY, wxhi = -INFINITY, wzlo = INFINITY, wzhi = -INFINITY;
};

Landing land(const CTavAbsModel& world, const CTavAbsModel& mesh, const std::vector<float>& p, const ViewShape& v) {
    using testsupport::objectMatrix;
    const Mat4 meshMatrix = objectMatrix(mesh.position, mesh.rotation.x, mesh.rotation.y, mesh.scale);
    const Mat4 eye = multiply(objectMatrix(world.position, world.rotation.x, world.rotation.y, world.scale), meshMatrix);
    Landing l;
    for (size_t k = 0; k + 2 < p.size(); k += 3) {
        Vec3 w = makeVec3(p[k], p[k + 1], p[k + 2]), e = w;
        transformPoint(meshMatrix, w);
        transformPoint(eye, e);
        l.floorY = std::min(l.floorY, static_cast<double>(w.y));
        l.wxlo = std::min(l.wxlo, static_cast<double>(w.x)), l.wxhi = std::max(l.wxhi, static_cast<double>(w.x));
        l.wzlo = std::min(l.wzlo, static_cast<double>(w.z)), l.wzhi = std::max(l.wzhi, static_cast<double>(w.z));
        const double depth = -e.z;
        l.nearest = std::min(l.nearest, depth);
        const double x = v.perspective ? e.x / (depth * T * v.aspect) : e.x / (2.0 * v.aspect);
        const double y = v.perspective ? e.y / (depth * T) : e.y / 2.0;
        l.xlo = std::min(l.xlo, x), l.xhi = std::max(l.xhi, x);
        l.ylo = std::min(l.ylo, y), l.yhi = std::max(l.yhi, y);
    }
    return l;
}

// ---- Worked by hand -------------------------------------------------------------------

struct HandCase {
    const char* name;
    Vec3 lo, hi;          // the mesh's box (its eight corners are the points)
    Vec3 worldRotation;   // degrees
    float worldScale;
    bool perspective;
    double scale;         // the mesh's framed scale
    double worldY;        // the world's framed y (x is 0 in every case)
    double meshY;         // the mesh's framed y (x and z are 0: the boxes are centred)
};

// The nearest face of each box is what fills the view; with the world at distance D
// and t = tan 22.5 degrees, a face h high (in the mesh's units) at depth z in front of
// the world's origin fills 1.6 of the normalised height when s h / ((D - s z) t) = 1.6.
const HandCase HAND_CASES[] = {
    // Unit cube, front face at z = 0.5: s = 1.6 t D / (1 + 0.8 t); stands on the floor
    // (mesh y = s / 2), centred (world y = -s / 2).
    {"CubePerspective", makeVec3(-0.5f, -0.5f, -0.5f), makeVec3(0.5f, 0.5f, 0.5f), makeVec3(0, 0, 0), 1, true,
     1.6 * T * D / (1 + 0.8 * T), -0.8 * T * D / (1 + 0.8 * T), 0.8 * T * D / (1 + 0.8 * T)},
    // Orthographic: the box is 4 high, 80 % of it is 3.2.
    {"CubeOrthographic", makeVec3(-0.5f, -0.5f, -0.5f), makeVec3(0.5f, 0.5f, 0.5f), makeVec3(0, 0, 0), 1, false, 3.2, -1.6, 1.6},
    // 0.2 x 2 x 0.2: front face 2 high at z = 0.1: s = 1.6 t D / (2 + 0.16 t).
    {"TallPerspective", makeVec3(-0.1f, -1, -0.1f), makeVec3(0.1f, 1, 0.1f), makeVec3(0, 0, 0), 1, true,
     1.6 * T * D / (2 + 0.16 * T), -1.6 * T * D / (2 + 0.16 * T), 1.6 * T * D / (2 + 0.16 * T)},
    {"TallOrthographic", makeVec3(-0.1f, -1, -0.1f), makeVec3(0.1f, 1, 0.1f), makeVec3(0, 0, 0), 1, false, 1.6, -1.6,
     1.6},
    // 4 x 0.1 x 1: the width binds, 1.6 of the normalised width (aspect a):
    // 4 s / ((D - 0.5 s) t a) = 1.6, s = 1.6 t a D / (4 + 0.8 t a).
    {"WideFlatPerspective", makeVec3(-2, -0.05f, -0.5f), makeVec3(2, 0.05f, 0.5f), makeVec3(0, 0, 0), 1, true,
     1.6 * T * A * D / (4 + 0.8 * T * A), -0.05 * 1.6 * T * A * D / (4 + 0.8 * T * A),
     0.05 * 1.6 * T * A * D / (4 + 0.8 * T * A)},
    {"WideFlatOrthographic", makeVec3(-2, -0.05f, -0.5f), makeVec3(2, 0.05f, 0.5f), makeVec3(0, 0, 0), 1, false,
     0.8 * A, -0.05 * 0.8 * A, 0.05 * 0.8 * A},
    // The world turned 90 degrees about x: seen from above, the cube's top (1 above the
    // floor) faces the eye: s / ((D - s) t) = 1.6, s = 1.6 t D / (1 + 1.6 t); the floor
    // then stands across the view, so the world's y stays 0.
    {"CubeFromAbovePerspective", makeVec3(-0.5f, -0.5f, -0.5f), makeVec3(0.5f, 0.5f, 0.5f), makeVec3(90, 0, 0), 1, true,
     1.6 * T * D / (1 + 1.6 * T), 0, 0.8 * T * D / (1 + 1.6 * T)},
    {"CubeFromAboveOrthographic", makeVec3(-0.5f, -0.5f, -0.5f), makeVec3(0.5f, 0.5f, 0.5f), makeVec3(90, 0, 0), 1, false, 3.2, 0, 1.6},
    // A world scaled 2 keeps its scale: the mesh is framed half as large in the world.
    {"CubeInAWorldScaledTwice", makeVec3(-0.5f, -0.5f, -0.5f), makeVec3(0.5f, 0.5f, 0.5f), makeVec3(0, 0, 0), 2, false, 1.6, -1.6, 0.8},
};

void PrintTo(const HandCase& c, std::ostream* os) { *os << c.name; }

class HandWorked : public testing::TestWithParam<HandCase> {};

TEST_P(HandWorked, ScalesAndPlacesAsWorkedOut) {
    const HandCase& c = GetParam();
    Pose w;
    w.rotation = c.worldRotation;
    w.scale = makeVec3(c.worldScale, c.worldScale, c.worldScale);
    Scene s(w, Pose{});
    const std::vector<float> points = boxCorners(c.lo, c.hi);
    MeshFraming f;
    ASSERT_TRUE(frameMesh(s.world, s.mesh, points.data(), 8, ViewShape{c.perspective, A}, f));
    const double tolerance = 2e-6 * std::max(1.0, c.scale);
    EXPECT_NEAR(f.meshScale, c.scale, tolerance);
    EXPECT_NEAR(f.worldPosition.x, 0.0, tolerance);
    EXPECT_NEAR(f.worldPosition.y, c.worldY, tolerance);
    EXPECT_EQ(f.worldPosition.z, -5.0f) << "the world's distance is kept";
    EXPECT_NEAR(f.meshPosition.x, 0.0, tolerance);
    EXPECT_NEAR(f.meshPosition.y, c.meshY, tolerance);
    EXPECT_NEAR(f.meshPosition.z, 0.0, tolerance);
}

INSTANTIATE_TEST_SUITE_P(Framing, HandWorked, testing::ValuesIn(HAND_CASES),
                         [](const testing::TestParamInfo<HandCase>& i) { return std::string(i.param.name); });

// ---- Turned worlds and meshes, projected over every point ---------------------------------

struct PoseCase {
    const char* name;
    Pose world, mesh;
    bool perspective;
    double aspect;
};

Pose pose(Vec3 rotation, float scale = 1, Vec3 position = makeVec3(0, 0, 0)) {
    Pose p;
    p.rotation = rotation, p.scale = makeVec3(scale, scale, scale), p.position = position;
    return p;
}

const PoseCase POSE_CASES[] = {
    {"StartPerspective", Pose{}, Pose{}, true, A},
    {"StartOrthographic", Pose{}, Pose{}, false, A},
    {"WorldTiltedPerspective", pose(makeVec3(30, -50, 0)), Pose{}, true, A},
    {"WorldTiltedOrthographic", pose(makeVec3(30, -50, 0)), Pose{}, false, A},
    {"WorldFromBelowPerspective", pose(makeVec3(-70, 20, 0)), Pose{}, true, A},
    {"MeshTurnedInAScaledWorld", pose(makeVec3(15, 40, 0), 0.5f), pose(makeVec3(10, 75, 0)), true, A},
    {"MeshTurnedOrthographic", pose(makeVec3(-20, 10, 0), 3), pose(makeVec3(-80, 5, 0)), false, A},
    // A narrow view (the window made tall) and a wide one.
    {"NarrowView", pose(makeVec3(25, 30, 0)), Pose{}, true, 0.4},
    {"WideView", pose(makeVec3(25, 30, 0)), Pose{}, false, 2.5},
    // The world's origin behind the eye: framed at the start's distance.
    {"WorldBehindTheEye", pose(makeVec3(10, 0, 0), 1, makeVec3(0, 0, 2)), Pose{}, true, A},
};

void PrintTo(const PoseCase& c, std::ostream* os) { *os << c.name; }

class Posed : public testing::TestWithParam<PoseCase> {};

TEST_P(Posed, FillsTheViewCentredAndStandsOnTheFloor) {
    const PoseCase& c = GetParam();
    const ViewShape view{c.perspective, c.aspect};
    const std::vector<float> points = lumpyCloud(3000, 0.08, 7);
    Scene s(c.world, c.mesh);
    const Vec3 worldRotation = s.world.rotation, worldScale = s.world.scale, meshRotation = s.mesh.rotation;
    const float distance = c.world.position.z > 0 ? -5.0f : s.world.position.z;
    MeshFraming f;
    ASSERT_TRUE(frameMesh(s.world, s.mesh, points.data(), points.size() / 3, view, f));
    applyMeshFraming(f, s.world, s.mesh);

    const Landing l = land(s.world, s.mesh, points, view);
    const double height = l.yhi - l.ylo, width = l.xhi - l.xlo;
    EXPECT_NEAR(std::max(height, width), 1.6, 1e-4) << "80 % of the height or the width";
    EXPECT_LE(height, 1.6 + 1e-4);
    EXPECT_LE(width, 1.6 + 1e-4);
    EXPECT_NEAR(l.yhi + l.ylo, 0.0, 1e-4) << "centred vertically";
    EXPECT_NEAR(l.xhi + l.xlo, 0.0, 1e-4) << "centred horizontally";
    EXPECT_GT(l.nearest, 0.1) << "in front of the near plane";
    EXPECT_NEAR(l.floorY, 0.0, 1e-5 * f.meshScale) << "its lowest point on the floor";
    EXPECT_NEAR(l.wxlo + l.wxhi, 0.0, 1e-5 * f.meshScale) << "over the world's origin";
    EXPECT_NEAR(l.wzlo + l.wzhi, 0.0, 1e-5 * f.meshScale);
    EXPECT_EQ(s.world.position.z, distance) << "the world's distance is kept";
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(axisOf(s.world.rotation, a), axisOf(worldRotation, a));
        EXPECT_EQ(axisOf(s.world.scale, a), axisOf(worldScale, a)) << "the floor keeps its size";
        EXPECT_EQ(axisOf(s.mesh.rotation, a), axisOf(meshRotation, a));
        EXPECT_EQ(axisOf(s.mesh.scale, a), f.meshScale);
    }
}

INSTANTIATE_TEST_SUITE_P(Framing, Posed, testing::ValuesIn(POSE_CASES),
                         [](const testing::TestParamInfo<PoseCase>& i) { return std::string(i.param.name); });

// A mesh far smaller or far larger than the view, and a mesh moved along the view (three
// wheel steps) or scaled before: the same framing, up to the size of the mesh itself.
TEST(Framing, NeitherTheMeshsSizeNorItsPoseBeforeMatters) {
    const std::vector<float> base = lumpyCloud(2000, 1.0, 11);
    for (const bool perspective : {true, false}) {
        const ViewShape view{perspective, A};
        Scene fresh(pose(makeVec3(20, -35, 0)), Pose{});
        MeshFraming reference;
        ASSERT_TRUE(frameMesh(fresh.world, fresh.mesh, base.data(), base.size() / 3, view, reference));
        for (const double size : {1e-3, 0.15, 1e3}) {
            std::vector<float> points(base);
            for (float& x : points) x = static_cast<float>(x * size);
            Scene moved(pose(makeVec3(20, -35, 0)), pose(makeVec3(0, 0, 0), 7, makeVec3(0.2f, 0.1f, -0.3f)));
            MeshFraming f;
            ASSERT_TRUE(frameMesh(moved.world, moved.mesh, points.data(), points.size() / 3, view, f)) << size;
            EXPECT_NEAR(f.meshScale * size, reference.meshScale, 1e-5 * reference.meshScale) << size;
            for (int a = 0; a < 3; ++a) {
                EXPECT_NEAR(axisOf(f.meshPosition, a), axisOf(reference.meshPosition, a), 1e-5) << size;
                EXPECT_NEAR(axisOf(f.worldPosition, a), axisOf(reference.worldPosition, a), 1e-5) << size;
            }
        }
    }
}

// A dense mesh: the hull the search reads must hold every extreme point. A sphere of
// 40 000 points, most of them on its silhouette's rim, in a tilted perspective view.
TEST(Framing, ADenseMeshIsFramedOverEveryPoint) {
    std::vector<float> points;
    std::mt19937 rng(3);
    std::normal_distribution<double> g;
    for (int i = 0; i < 40000; ++i) {
        const double x = g(rng), y = g(rng), z = g(rng), r = std::sqrt(x * x + y * y + z * z);
        points.push_back(static_cast<float>(x / r));
        points.push_back(static_cast<float>(y / r * 0.6));
        points.push_back(static_cast<float>(z / r));
    }
    Scene s(pose(makeVec3(35, 25, 0)), pose(makeVec3(0, 30, 0)));
    MeshFraming f;
    ASSERT_TRUE(frameMesh(s.world, s.mesh, points.data(), points.size() / 3, ViewShape{}, f));
    applyMeshFraming(f, s.world, s.mesh);
    const Landing l = land(s.world, s.mesh, points, ViewShape{});
    EXPECT_NEAR(std::max(l.yhi - l.ylo, l.xhi - l.xlo), 1.6, 1e-4);
    EXPECT_NEAR(l.yhi + l.ylo, 0.0, 1e-4);
    EXPECT_NEAR(l.xhi + l.xlo, 0.0, 1e-4);
}

// Nothing to frame, or no finite answer: false, and the result is left as it was.
TEST(Framing, RefusesWhatCannotBeFramed) {
    const float point[3] = {0.5f, 0.5f, 0.5f};
    const float twice[6] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    const float alongTheView[6] = {0, 0, 0, 0, 0, 1};  // a segment seen end-on shows no extent
    const float notFinite[6] = {0, 0, 0, NAN, 1, 1};
    const std::vector<float> cube = boxCorners(makeVec3(0, 0, 0), makeVec3(1, 1, 1));
    struct Refused {
        const char* name;
        const float* points;
        size_t count;
        float worldScale;
    } cases[] = {
        {"empty", cube.data(), 0, 1},       {"one point", point, 1, 1},         {"one point twice", twice, 2, 1},
        {"end-on", alongTheView, 2, 1},     {"not finite", notFinite, 2, 1},    {"world scaled to zero", cube.data(), 8, 0},
    };
    for (const Refused& c : cases) {
        for (const bool perspective : {true, false}) {
            Pose w;
            w.scale = makeVec3(c.worldScale, c.worldScale, c.worldScale);
            Scene s(w, Pose{});
            MeshFraming f{42.0f, makeVec3(1, 2, 3), makeVec3(4, 5, 6)};
            EXPECT_FALSE(frameMesh(s.world, s.mesh, c.points, c.count, ViewShape{perspective, A}, f)) << c.name;
            EXPECT_EQ(f.meshScale, 42.0f) << c.name;
            EXPECT_EQ(f.worldPosition.y, 5.0f) << c.name;
        }
    }
}

// objectMatrix is glTranslatef, glRotatef about x and y and glScalef; applyMeshFraming
// gives the mesh the world's matrix and its inverse, and leaves them for a singular world.
TEST(Framing, ObjectMatrixAndTheMeshsViewMatrices) {
    Scene s(pose(makeVec3(20, 35, 0), 1.5f, makeVec3(0.3f, -0.2f, -4)), pose(makeVec3(-60, 110, 0), 0.25f));
    s.mesh.position = makeVec3(1, 2, 3);
    for (const CTavAbsModel* m : {static_cast<const CTavAbsModel*>(&s.world), static_cast<const CTavAbsModel*>(&s.mesh)}) {
        const Mat4 want = testsupport::objectMatrix(m->position, m->rotation.x, m->rotation.y, m->scale);
        const Mat4 got = objectMatrix(*m);
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(got.m[i], want.m[i], 1e-6) << i;
    }
    const MeshFraming f{2.0f, makeVec3(0, 1, 0), makeVec3(0.1f, -0.9f, -4)};
    applyMeshFraming(f, s.world, s.mesh);
    const Mat4 product = multiply(s.mesh.viewMatrix, s.mesh.inverseViewMatrix);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(s.mesh.viewMatrix.m[i], objectMatrix(s.world).m[i]) << i;
        EXPECT_NEAR(product.m[i], identityMat4().m[i], 1e-5) << i;
    }
    const Mat4 kept = s.mesh.viewMatrix;
    s.world.scale = makeVec3(0, 0, 0);
    applyMeshFraming(f, s.world, s.mesh);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(s.mesh.viewMatrix.m[i], kept.m[i]) << i;
}

}  // namespace
