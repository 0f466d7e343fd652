// Mouse navigation without a window: the gesture table with the Ctrl rule, the
// wheel, and the refresh of the mesh's view matrices after a change of the world.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/shell.h"
#include "tests/support/fake_models.h"
#include "tests/support/gl_matrices.h"

using namespace meshtrace;

namespace {

using testsupport::FakeMesh;
using testsupport::FakeWorld;
using Call = testsupport::ModelCall;

// What the world model leaves on the modelview matrix: T * Rx * Ry * S.
Mat4 objectMatrix(const CTavAbsModel& o) {
    // Only the x and y angles go in. An angle about z in the model's rotation would not show in
    // this matrix, so a test that turned a model about z could not rely on it.
    return testsupport::objectMatrix(o.position, o.rotation.x, o.rotation.y, o.scale);
}

// Compares with no tolerance, which suits matrices that are stored and handed on unchanged. A NaN
// entry makes a matrix unequal even to itself, while 0 and -0 count as equal.
bool sameMatrix(const Mat4& a, const Mat4& b) {
    for (int i = 0; i < 16; ++i)
        if (a.m[i] != b.m[i]) return false;
    return true;
}

// Puts a recording world and a recording mesh behind the shell's global state, so a test can feed
// in mouse events and then look at which model was called and with what values. The modelview
// matrix comes from a hook rather than from a GL context.
class Navigation : public ::testing::Test {
protected:
    FakeWorld world;  // the real adders
    FakeMesh mesh;    // the real eye-space translate
    // Counts how often the shell asks for the modelview matrix, which is how tests tell a refresh
    // that was attempted from one that never started.
    int modelviewReads = 0;
    // An exact inverse pair given to the mesh at set-up. Finding these same values later means
    // that no refresh has replaced them.
    const Mat4 startView = translationMat4(-0.5f, -0.8f, -0.5f);
    const Mat4 startInverse = translationMat4(0.5f, 0.8f, 0.5f);

    // Also called by the table tests at the top of each case, so whatever a case changes has to be
    // put back here, the read counter included.
    void SetUp() override {
        resetShellState();
        world.restart();  // at (0, -0.4, -5)
        mesh.restart();
        modelviewReads = 0;
        mesh.setViewMatrices(startView, startInverse);
        // The order sets the indices that navTarget uses: 0 is the world, 1 is the mesh.
        shell().modelList = {&world, &mesh};
        // The modelview matrix between frames holds the world model's transform.
        shell().hooks.readModelview = [this](Mat4& m) {
            // The matrix is built from the world at the moment of the call, so a refresh made
            // before the world is changed would pick up the old pose.
            ++modelviewReads;
            m = objectMatrix(world);
            return true;
        };
        // This window size fixes the angles the tests expect: 180 degrees over 1024 pixels across
        // and over 568 pixels down.
        shell().usePerspective = 1;
        onReshape(1024, 768);
        // The target starts at 0, unlike the 1 that a button release leaves behind.
        shell().navMode = NAV_NONE;
        shell().navTarget = 0;
    }
    // The hook holds a pointer to this fixture, so it must not be called once the fixture is gone.
    void TearDown() override { resetShellState(); }

    // Sends a single motion event, so the whole distance reaches the model as one step.
    void drag(int button, int modifiers, int x0, int y0, int x1, int y1) {
        onMouse(button, MOUSE_DOWN, x0, y0, modifiers);
        onMotion(x1, y1);
        onMouse(button, MOUSE_UP, x1, y1, modifiers);
    }
};

struct GestureCase {
    const char* name;
    int button, modifiers;
    int mode, target;
    Call expected;  // the one call of a motion from (100, 300) to (164, 284)
};

TEST_F(Navigation, GestureTableWithTheCtrlRule) {
    // The factors cross over: pixels across turn about y, pixels down turn about x. Here 64 * 180
    // / 1024 = 11.25 degrees about y and -16 * 180 / 568, about -5.07, about x.
    const float rx = static_cast<float>(180.0 / 1024), ry = static_cast<float>(180.0 / 568);
    const Call rotate{'r', (284.0f - 300.0f) * ry, (164.0f - 100.0f) * rx, 0.0f};
    // Window y grows downwards, so going from 300 to 284 is a move up: 0.32 to the right and 0.08
    // up.
    const Call move{'t', 64.0f * 0.005f, 16.0f * 0.005f, 0.0f};
    const float s = 16.0f * 0.005f;
    const Call grow{'s', s, s, s};
    // Ctrl selects the world only when it is the sole modifier; with Shift or Alt added the mesh
    // is the target again. The right button scales the world whatever the modifiers.
    const GestureCase cases[] = {
        {"left", MOUSE_LEFT, 0, NAV_ROTATE, 1, rotate},
        {"shift left", MOUSE_LEFT, MODIFIER_SHIFT, NAV_ROTATE, 1, rotate},
        {"alt left", MOUSE_LEFT, MODIFIER_ALT, NAV_ROTATE, 1, rotate},
        {"ctrl left", MOUSE_LEFT, MODIFIER_CTRL, NAV_ROTATE, 0, rotate},
        {"ctrl shift left", MOUSE_LEFT, MODIFIER_CTRL | MODIFIER_SHIFT, NAV_ROTATE, 1, rotate},
        {"ctrl alt left", MOUSE_LEFT, MODIFIER_CTRL | MODIFIER_ALT, NAV_ROTATE, 1, rotate},
        {"middle", MOUSE_MIDDLE, 0, NAV_TRANSLATE, 1, move},
        {"ctrl middle", MOUSE_MIDDLE, MODIFIER_CTRL, NAV_TRANSLATE, 0, move},
        {"ctrl shift middle", MOUSE_MIDDLE, MODIFIER_CTRL | MODIFIER_SHIFT, NAV_TRANSLATE, 1, move},
        {"right", MOUSE_RIGHT, 0, NAV_SCALE, 0, grow},
        {"ctrl right", MOUSE_RIGHT, MODIFIER_CTRL, NAV_SCALE, 0, grow},
        {"shift right", MOUSE_RIGHT, MODIFIER_SHIFT, NAV_SCALE, 0, grow},
    };
    for (const GestureCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        onMouse(c.button, MOUSE_DOWN, 100, 300, c.modifiers);
        EXPECT_EQ(shell().navMode, c.mode);
        EXPECT_EQ(shell().navTarget, c.target);
        EXPECT_EQ(shell().lastMouseX, 100.0f);
        EXPECT_EQ(shell().lastMouseY, 300.0f);
        onMotion(164, 284);
        const std::vector<Call>& hit = c.target == 0 ? world.calls : mesh.calls;
        const std::vector<Call>& other = c.target == 0 ? mesh.calls : world.calls;
        // Must stop the test on failure, since hit[0] is read below.
        ASSERT_EQ(hit.size(), 1u);
        EXPECT_TRUE(other.empty());
        EXPECT_EQ(hit[0].kind, c.expected.kind);
        EXPECT_FLOAT_EQ(hit[0].x, c.expected.x);
        EXPECT_FLOAT_EQ(hit[0].y, c.expected.y);
        EXPECT_FLOAT_EQ(hit[0].z, c.expected.z);
        EXPECT_EQ(shell().lastMouseX, 164.0f);
        EXPECT_EQ(shell().lastMouseY, 284.0f);
        onMouse(c.button, MOUSE_UP, 164, 284, c.modifiers);
        EXPECT_EQ(shell().navMode, NAV_NONE);
        EXPECT_EQ(shell().navTarget, 1);
        // Only a change of the world refreshes the mesh's view matrices.
        EXPECT_EQ(modelviewReads, c.target == 0 ? 1 : 0);
        // World cases leave the world at z = -5 while startView has -0.5, so a refreshed matrix
        // cannot equal the start one by chance.
        EXPECT_EQ(sameMatrix(mesh.viewMatrix, startView), c.target != 0);
    }
}

TEST_F(Navigation, AHorizontalDragAcrossTheWidthTurns180Degrees) {
    drag(MOUSE_LEFT, 0, 0, 400, 1024, 400);
    EXPECT_FLOAT_EQ(mesh.rotation.y, 180.0f);
    EXPECT_FLOAT_EQ(mesh.rotation.x, 0.0f);
    // Down is a positive angle about x.
    drag(MOUSE_LEFT, 0, 10, 0, 10, 568);
    EXPECT_FLOAT_EQ(mesh.rotation.x, 180.0f);
}

TEST_F(Navigation, MotionWithoutAPressedButtonChangesNothing) {
    onMotion(50, 60);
    onMouse(MOUSE_LEFT, MOUSE_DOWN, 10, 20, 0);
    onMouse(MOUSE_MIDDLE, MOUSE_DOWN, 10, 20, 0);
    onMouse(MOUSE_MIDDLE, MOUSE_UP, 10, 20, 0);  // one of two held buttons released: mode 0
    onMotion(500, 600);
    EXPECT_TRUE(world.calls.empty());
    EXPECT_TRUE(mesh.calls.empty());
    // Still the place of the last press: a motion with no mode active does not move the stored
    // position.
    EXPECT_EQ(shell().lastMouseX, 10.0f);
    EXPECT_EQ(shell().lastMouseY, 20.0f);
}

TEST_F(Navigation, OtherButtonsPressedDoNothing) {
    for (int button : {MOUSE_WHEEL_UP, MOUSE_WHEEL_DOWN, 5, 6}) onMouse(button, MOUSE_DOWN, 33, 44, MODIFIER_CTRL);
    EXPECT_EQ(shell().navMode, NAV_NONE);
    EXPECT_EQ(shell().navTarget, 0);
    EXPECT_EQ(shell().lastMouseX, 0.0f);
    onMotion(70, 80);
    EXPECT_TRUE(world.calls.empty());
    EXPECT_TRUE(mesh.calls.empty());
}

TEST_F(Navigation, WheelActsOnceOnRelease) {
    struct WheelCase {
        int button, modifiers, target;
        float dz;
    } cases[] = {
        {MOUSE_WHEEL_UP, 0, 1, -0.1f},
        {MOUSE_WHEEL_DOWN, 0, 1, 0.1f},
        {MOUSE_WHEEL_UP, MODIFIER_SHIFT, 1, -0.1f},
        {MOUSE_WHEEL_UP, MODIFIER_CTRL, 0, -0.1f},
        {MOUSE_WHEEL_DOWN, MODIFIER_CTRL, 0, 0.1f},
        {MOUSE_WHEEL_DOWN, MODIFIER_CTRL | MODIFIER_SHIFT, 1, 0.1f},
    };
    for (const WheelCase& c : cases) {
        SCOPED_TRACE("button " + std::to_string(c.button) + " modifiers " + std::to_string(c.modifiers));
        SetUp();
        onMouse(c.button, MOUSE_DOWN, 5, 5, c.modifiers);
        EXPECT_TRUE(world.calls.empty() && mesh.calls.empty());
        onMouse(c.button, MOUSE_UP, 5, 5, c.modifiers);
        const std::vector<Call>& hit = c.target == 0 ? world.calls : mesh.calls;
        const std::vector<Call>& other = c.target == 0 ? mesh.calls : world.calls;
        ASSERT_EQ(hit.size(), 1u);
        EXPECT_TRUE(other.empty());
        EXPECT_EQ(hit[0].kind, 't');
        EXPECT_EQ(hit[0].x, 0.0f);
        EXPECT_EQ(hit[0].y, 0.0f);
        EXPECT_EQ(hit[0].z, c.dz);
        EXPECT_EQ(shell().navTarget, 1);
        EXPECT_EQ(modelviewReads, c.target == 0 ? 1 : 0);
    }
}

TEST_F(Navigation, WorldChangeRefreshesTheMeshViewMatricesWithTheInverse) {
    // 256 pixels across give 45 degrees about y, and 71 down give 22.5 about x.
    drag(MOUSE_LEFT, MODIFIER_CTRL, 100, 100, 356, 171);  // turn the world about x and y
    const Mat4 expected = objectMatrix(world);
    EXPECT_TRUE(sameMatrix(mesh.viewMatrix, expected));
    const Mat4 product = multiply(mesh.viewMatrix, mesh.inverseViewMatrix);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) EXPECT_NEAR(product.m[c * 4 + r], c == r ? 1.0f : 0.0f, 1e-5f);
}

TEST_F(Navigation, MiddleDragRightMovesTheMeshRightOnScreenAfterTheWorldTurned90DegreesAboutY) {
    // Ctrl + left drag over half the width turns the world by 90 degrees about y.
    drag(MOUSE_LEFT, MODIFIER_CTRL, 100, 300, 612, 300);
    ASSERT_FLOAT_EQ(world.rotation.y, 90.0f);

    const Mat4 worldMatrix = objectMatrix(world);
    Vec3 before = mesh.position;
    transformPoint(worldMatrix, before);
    // With the world turned a quarter about y, a step to the right on screen runs along the mesh's
    // own z axis, so adding the pixels to x would fail here.
    drag(MOUSE_MIDDLE, 0, 200, 200, 300, 200);  // 100 pixels to the right
    Vec3 after = mesh.position;
    transformPoint(worldMatrix, after);
    // Eye-space displacement of the mesh origin: 0.5 to the right, nothing else.
    EXPECT_NEAR(after.x - before.x, 0.5f, 1e-5f);
    EXPECT_NEAR(after.y - before.y, 0.0f, 1e-5f);
    EXPECT_NEAR(after.z - before.z, 0.0f, 1e-5f);

    // Up on screen is up in eye space too.
    before = after;
    drag(MOUSE_MIDDLE, 0, 200, 200, 200, 140);
    after = mesh.position;
    transformPoint(worldMatrix, after);
    EXPECT_NEAR(after.x - before.x, 0.0f, 1e-5f);
    EXPECT_NEAR(after.y - before.y, 0.3f, 1e-5f);
    EXPECT_NEAR(after.z - before.z, 0.0f, 1e-5f);
}

TEST_F(Navigation, PlainDragsLeaveTheViewMatricesAlone) {
    drag(MOUSE_LEFT, 0, 10, 10, 60, 90);
    drag(MOUSE_MIDDLE, 0, 10, 10, 60, 90);
    drag(MOUSE_LEFT, MODIFIER_CTRL | MODIFIER_SHIFT, 10, 10, 60, 90);
    EXPECT_EQ(modelviewReads, 0);
    EXPECT_TRUE(sameMatrix(mesh.viewMatrix, startView));
    EXPECT_TRUE(sameMatrix(mesh.inverseViewMatrix, startInverse));
}

TEST_F(Navigation, SingularWorldMatrixKeepsTheLastGoodPair) {
    drag(MOUSE_LEFT, MODIFIER_CTRL, 100, 300, 612, 300);  // a good refresh first
    const Mat4 goodView = mesh.viewMatrix, goodInverse = mesh.inverseViewMatrix;
    // Right drag down by 200 pixels: scale 1 - 200 * 0.005 = 0 on every axis.
    drag(MOUSE_RIGHT, 0, 50, 100, 50, 300);
    // Has to be exactly zero, because a tiny residue could still be invertible.
    ASSERT_EQ(world.scale.x, 0.0f);
    // One read for each world drag: the singular matrix is read and then rejected.
    EXPECT_EQ(modelviewReads, 2);
    EXPECT_TRUE(sameMatrix(mesh.viewMatrix, goodView));
    EXPECT_TRUE(sameMatrix(mesh.inverseViewMatrix, goodInverse));
    // A later middle drag of the mesh stays finite.
    drag(MOUSE_MIDDLE, 0, 10, 10, 40, 30);
    EXPECT_TRUE(std::isfinite(mesh.position.x) && std::isfinite(mesh.position.y) && std::isfinite(mesh.position.z));

    // A matrix that cannot be read, or is not finite, is skipped as well.
    shell().hooks.readModelview = [](Mat4&) { return false; };
    // Ten pixels up bring the scale to 0.05, so the world is no longer singular and only the
    // failed read can stop the refresh.
    drag(MOUSE_RIGHT, 0, 50, 100, 50, 90);
    EXPECT_TRUE(sameMatrix(mesh.viewMatrix, goodView));
    // This hook reports success, so the rejection has to come from the NaN in the matrix.
    shell().hooks.readModelview = [](Mat4& m) {
        m = identityMat4();
        m.m[12] = NAN;
        return true;
    };
    drag(MOUSE_RIGHT, 0, 50, 100, 50, 90);
    EXPECT_TRUE(sameMatrix(mesh.viewMatrix, goodView));
}

TEST_F(Navigation, ScalePassesThroughZeroWithoutLimit) {
    // The single step jumps from 1 over zero, and the negative, mirroring scale is kept without
    // clamping.
    drag(MOUSE_RIGHT, MODIFIER_CTRL, 0, 0, 0, 300);  // down 300 pixels: 1 - 1.5
    EXPECT_FLOAT_EQ(world.scale.x, -0.5f);
    EXPECT_FLOAT_EQ(world.scale.y, -0.5f);
    EXPECT_FLOAT_EQ(world.scale.z, -0.5f);
}

}  // namespace
