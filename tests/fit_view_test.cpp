// "Fit view": the world scale and position it sets make the mesh's box fill
// 80 % of the view's height, checked by projecting the box's corners as
// gluPerspective and glOrtho would (written out here, not taken from the code),
// for turned scenes and meshes too; the mesh's view matrices follow the world.
#include <gtest/gtest.h>

#include <cmath>

#include "app/fit_view.h"
#include "app/shell.h"
#include "tests/support/gl_matrices.h"

using namespace meshtrace;

namespace {

using testsupport::objectMatrix;

struct Projected {
    double lowY = INFINITY, highY = -INFINITY, lowX = INFINITY, highX = -INFINITY;
};

// The box's corners through mesh and world transforms to normalised device
// coordinates (perspective: 45 degrees, aspect 1, so x and y scale alike).
Projected project(const CTavAbsModel& world, const CTavAbsModel& mesh, Vec3 lo, Vec3 hi, bool perspective) {
    const Mat4 m = multiply(objectMatrix(world.position, world.rotation.x, world.rotation.y, world.scale),
                            objectMatrix(mesh.position, mesh.rotation.x, mesh.rotation.y, mesh.scale));
    Projected p;
    const double f = 1.0 / std::tan(22.5 * testsupport::PI / 180.0);
    for (int k = 0; k < 8; ++k) {
        Vec3 c = makeVec3((k & 4) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 1) ? hi.z : lo.z);
        transformPoint(m, c);
        const double x = perspective ? f * c.x / -c.z : c.x / 2.0; // glOrtho(-2.67, 2.67, -2, 2): y / 2
        const double y = perspective ? f * c.y / -c.z : c.y / 2.0;
        p.lowX = std::min(p.lowX, x), p.highX = std::max(p.highX, x);
        p.lowY = std::min(p.lowY, y), p.highY = std::max(p.highY, y);
    }
    return p;
}

struct FitViewTest : testing::Test {
    CTavWorldModel world;
    CTavModel mesh; // no buffers: only the extent and the transform are used
    void SetUp() override {
        resetShellState();
        shell().modelList = {&world, &mesh};
        shell().usePerspective = 1;
    }
    void TearDown() override { resetShellState(); }
};

// About the corpus bunny's size (0.14 x 0.16 x 0.12 units), recentred.
const Vec3 BUNNY_LO = makeVec3(-0.07f, -0.08f, -0.06f), BUNNY_HI = makeVec3(0.07f, 0.08f, 0.06f);

TEST_F(FitViewTest, TheMeshFillsEightyPercentOfTheHeightAndIsCentred) {
    for (const bool perspective : {true, false}) {
        shell().usePerspective = perspective ? 1 : 0;
        world.scale = makeVec3(1, 1, 1);
        world.position = makeVec3(0.3f, -0.4f, -5.0f);
        mesh.vertexCount = 100;
        mesh.extentLower = BUNNY_LO;
        mesh.extentUpper = BUNNY_HI;
        fitView();
        const Projected p = project(world, mesh, BUNNY_LO, BUNNY_HI, perspective);
        EXPECT_NEAR(p.highY - p.lowY, 1.6, 1e-4) << (perspective ? "perspective" : "orthographic");
        EXPECT_NEAR(p.highY + p.lowY, 0.0, 1e-4) << "centred vertically";
        EXPECT_NEAR(p.highX + p.lowX, 0.0, 1e-4) << "centred horizontally";
        EXPECT_EQ(world.position.z, -5.0f) << "the distance is kept";
        EXPECT_EQ(world.scale.x, world.scale.y);
        EXPECT_EQ(world.scale.x, world.scale.z);
        EXPECT_GT(world.scale.x, 10.0f) << "a small mesh is enlarged";
    }
}

// A turned scene and a turned, moved mesh: the box as seen is framed; a wide
// box is held to the same share of the width.
TEST_F(FitViewTest, TurnedScenesAndWideMeshesStayInsideTheView) {
    world.rotation = makeVec3(30, -50, 0);
    mesh.rotation = makeVec3(10, 75, 0);
    mesh.position = makeVec3(2, 1, -1);
    mesh.scale = makeVec3(3, 3, 3);
    mesh.vertexCount = 8;
    const Vec3 lo = makeVec3(-4, -0.1f, -1), hi = makeVec3(4, 0.1f, 1);
    mesh.extentLower = lo;
    mesh.extentUpper = hi;
    fitView();
    const Projected p = project(world, mesh, lo, hi, true);
    const double extent = std::max(p.highY - p.lowY, p.highX - p.lowX);
    EXPECT_LE(extent, 1.6 + 1e-4);
    EXPECT_GT(extent, 1.0) << "and still fills most of it";
    EXPECT_LT(std::fabs(p.highY + p.lowY), 0.2);
}

// The mesh's view matrices become the new world transform and its inverse, as
// after a drag of the scene, so that moving the mesh afterwards follows the screen.
TEST_F(FitViewTest, TheMeshsViewMatricesFollowTheWorld) {
    world.rotation = makeVec3(20, 35, 0);
    mesh.vertexCount = 3;
    mesh.extentLower = makeVec3(-1, -2, -1);
    mesh.extentUpper = makeVec3(1, 2, 1);
    fitView();
    const Mat4 want = objectMatrix(world.position, world.rotation.x, world.rotation.y, world.scale);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(mesh.viewMatrix.m[i], want.m[i], 1e-5) << i;
    const Mat4 product = multiply(mesh.viewMatrix, mesh.inverseViewMatrix);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(product.m[i], identityMat4().m[i], 1e-5) << i;
}

// An empty mesh, or a point, has nothing to frame: the view stays.
TEST_F(FitViewTest, NothingToFrameLeavesTheView) {
    world.scale = makeVec3(2, 2, 2);
    world.position = makeVec3(1, 2, -7);
    mesh.vertexCount = 0;
    fitView();
    mesh.vertexCount = 1;
    mesh.extentLower = mesh.extentUpper = makeVec3(0.5f, 0.5f, 0.5f);
    fitView();
    EXPECT_EQ(world.scale.x, 2.0f);
    EXPECT_EQ(world.position.x, 1.0f);
    EXPECT_EQ(world.position.z, -7.0f);
    // Home is the key, and only Home.
    onSpecialKey(SPECIAL_KEY_HOME + 1);
    EXPECT_EQ(world.scale.x, 2.0f);
    mesh.extentUpper = makeVec3(1, 1, 1);
    onSpecialKey(SPECIAL_KEY_HOME);
    EXPECT_NE(world.scale.x, 2.0f);
}

} // namespace
