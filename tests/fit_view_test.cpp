// "Fit view" and Home in the shell: the framing of scene/framing.h applied to the model
// list's mesh in the view's own shape, after wheel steps and drags as well as at rest
// (the wheel once moved the mesh off the world's origin, and scaling the world then
// carried it away faster than it grew: Home did nothing), and the advice a load gives
// when the mesh is shown far smaller or larger than framed.
#include <gtest/gtest.h>

#include <cmath>

#include "app/fit_view.h"
#include "app/shell.h"
#include "tests/support/gl_matrices.h"

using namespace meshtrace;

namespace {

// About the corpus bunny's size (0.14 x 0.16 x 0.12 units), recentred.
const Vec3 BUNNY_LO = makeVec3(-0.07f, -0.08f, -0.06f), BUNNY_HI = makeVec3(0.07f, 0.08f, 0.06f);

struct FitViewTest : testing::Test {
    CTavWorldModel world;
    CTavModel mesh;  // no buffers: the corners of its extent are what is framed
    int viewW = 774, viewH = 768;
    void SetUp() override {
        resetShellState();
        shell().modelList = {&world, &mesh};
        shell().usePerspective = 1;
        shell().hooks.viewportArea = [this](int& x, int& y, int& w, int& h) { x = 0, y = 0, w = viewW, h = viewH; };
        shell().hooks.readModelview = [this](Mat4& m) {
            m = testsupport::objectMatrix(world.position, world.rotation.x, world.rotation.y, world.scale);
            return true;
        };
        onReshape(1024, 768);
        setExtent(BUNNY_LO, BUNNY_HI);
    }
    void TearDown() override { resetShellState(); }
    void setExtent(Vec3 lo, Vec3 hi) {
        mesh.vertexCount = 100;
        mesh.extentLower = lo;
        mesh.extentUpper = hi;
    }
    // What framing the corners of the extent gives in a view of this shape.
    MeshFraming expected(bool perspective, double aspect) {
        float corners[24];
        for (int k = 0; k < 8; ++k) {
            corners[3 * k] = (k & 4) ? mesh.extentUpper.x : mesh.extentLower.x;
            corners[3 * k + 1] = (k & 2) ? mesh.extentUpper.y : mesh.extentLower.y;
            corners[3 * k + 2] = (k & 1) ? mesh.extentUpper.z : mesh.extentLower.z;
        }
        MeshFraming f{};
        EXPECT_TRUE(frameMesh(world, mesh, corners, 8, ViewShape{perspective, aspect}, f));
        return f;
    }
    void expectFramed(const MeshFraming& f) {
        EXPECT_EQ(mesh.scale.x, f.meshScale);
        EXPECT_EQ(mesh.scale.y, f.meshScale);
        EXPECT_EQ(mesh.position.y, f.meshPosition.y);
        EXPECT_EQ(world.position.x, f.worldPosition.x);
        EXPECT_EQ(world.position.y, f.worldPosition.y);
        EXPECT_EQ(world.position.z, f.worldPosition.z);
    }
};

// Home after three wheel steps, after wheel steps of the scene, after drags of the mesh
// and of the scene, in both projections: the mesh is framed, the world keeps its scale.
TEST_F(FitViewTest, HomeFramesAfterWheelStepsAndDrags) {
    struct Gesture {
        const char* name;
        void (*act)();
    } gestures[] = {
        {"three wheel steps", [] { for (int i = 0; i < 3; ++i) onMouse(MOUSE_WHEEL_UP, MOUSE_UP, 300, 300, 0); }},
        {"three wheel steps back", [] { for (int i = 0; i < 3; ++i) onMouse(MOUSE_WHEEL_DOWN, MOUSE_UP, 300, 300, 0); }},
        {"Ctrl + wheel", [] { for (int i = 0; i < 3; ++i) onMouse(MOUSE_WHEEL_UP, MOUSE_UP, 300, 300, MODIFIER_CTRL); }},
        {"middle drag", [] {
             onMouse(MOUSE_MIDDLE, MOUSE_DOWN, 300, 300, 0);
             onMotion(420, 250);
             onMouse(MOUSE_MIDDLE, MOUSE_UP, 420, 250, 0);
         }},
        {"Ctrl + left drag", [] {
             onMouse(MOUSE_LEFT, MOUSE_DOWN, 300, 300, MODIFIER_CTRL);
             onMotion(380, 360);
             onMouse(MOUSE_LEFT, MOUSE_UP, 380, 360, MODIFIER_CTRL);
         }},
        {"right drag", [] {
             onMouse(MOUSE_RIGHT, MOUSE_DOWN, 300, 300, 0);
             onMotion(300, 200);
             onMouse(MOUSE_RIGHT, MOUSE_UP, 300, 200, 0);
         }},
    };
    for (const bool perspective : {true, false}) {
        for (const Gesture& g : gestures) {
            SCOPED_TRACE(std::string(g.name) + (perspective ? ", perspective" : ", orthographic"));
            world = CTavWorldModel{};
            mesh.resetTransform();
            shell().usePerspective = perspective ? 1 : 0;
            onSpecialKey(SPECIAL_KEY_HOME);
            g.act();
            const Vec3 worldScale = world.scale, worldRotation = world.rotation;
            const MeshFraming want = expected(perspective, 774.0 / 768.0);
            onSpecialKey(SPECIAL_KEY_HOME);
            expectFramed(want);
            EXPECT_GT(mesh.scale.x, 10.0f) << "the bunny-sized mesh is enlarged";
            EXPECT_EQ(world.scale.x, worldScale.x) << "the scene keeps its scale";
            EXPECT_EQ(world.rotation.y, worldRotation.y);
            // The mesh's view matrices are the new world transform, as after a drag of it.
            const Mat4 m = testsupport::objectMatrix(world.position, world.rotation.x, world.rotation.y, world.scale);
            for (int i = 0; i < 16; ++i) EXPECT_NEAR(mesh.viewMatrix.m[i], m.m[i], 1e-5) << i;
        }
    }
}

// The view's own shape: a narrow view frames a wide mesh by its width; "Fit view" is
// the same as Home.
TEST_F(FitViewTest, TheViewsShapeAndTheButton) {
    setExtent(makeVec3(-2, -0.2f, -0.2f), makeVec3(2, 0.2f, 0.2f));
    viewW = 300;
    viewH = 700;
    const MeshFraming narrow = expected(true, 300.0 / 700.0);
    onFitView(ID_FIT_VIEW);
    expectFramed(narrow);
    viewW = 1400;
    const MeshFraming wide = expected(true, 1400.0 / 700.0);
    EXPECT_GT(wide.meshScale, 2.0f * narrow.meshScale) << "a wider view frames the wide mesh larger";
    onSpecialKey(SPECIAL_KEY_HOME);
    expectFramed(wide);
}

// An empty mesh, or a point, has nothing to frame: the view stays; Home is the key, and
// only Home.
TEST_F(FitViewTest, NothingToFrameLeavesTheView) {
    world.scale = makeVec3(2, 2, 2);
    world.position = makeVec3(1, 2, -7);
    mesh.vertexCount = 0;
    fitView();
    setExtent(makeVec3(0.5f, 0.5f, 0.5f), makeVec3(0.5f, 0.5f, 0.5f));
    fitView();
    EXPECT_EQ(world.position.x, 1.0f);
    EXPECT_EQ(world.position.z, -7.0f);
    EXPECT_EQ(mesh.scale.x, 1.0f);
    setExtent(BUNNY_LO, BUNNY_HI);
    onSpecialKey(SPECIAL_KEY_HOME + 1);
    EXPECT_EQ(mesh.scale.x, 1.0f);
    onSpecialKey(SPECIAL_KEY_HOME);
    EXPECT_NE(mesh.scale.x, 1.0f);
    EXPECT_EQ(world.scale.x, 2.0f);
}

// After a load, a mesh shown more than 4 times smaller or larger than framed says so;
// the unit cube of start-up (framed about 2.5 times larger) says nothing.
TEST_F(FitViewTest, ALoadedMeshFarFromItsFramedSizeSaysHomeFramesIt) {
    struct HintCase {
        Vec3 lo, hi;
        const char* says;  // empty: no advice
    } cases[] = {
        {BUNNY_LO, BUNNY_HI, "the mesh is shown 17 times smaller than the view: Home (\"Fit view\") frames it"},
        {makeVec3(-0.5f, -0.5f, -0.5f), makeVec3(0.5f, 0.5f, 0.5f), ""},
        {makeVec3(-0.25f, -0.25f, -0.25f), makeVec3(0.25f, 0.25f, 0.25f), "the mesh is shown 5 times smaller"},
        {makeVec3(-20, -20, -20), makeVec3(20, 20, 20), "the mesh is shown 16 times larger than the view"},
    };
    for (const HintCase& c : cases) {
        setExtent(c.lo, c.hi);
        const std::optional<std::string> hint = framingHint();
        if (c.says[0] == '\0') {
            EXPECT_FALSE(hint.has_value()) << *hint;
        } else {
            ASSERT_TRUE(hint.has_value()) << c.says;
            EXPECT_EQ(hint->rfind(c.says, 0), 0u) << *hint;
        }
    }
    mesh.vertexCount = 0;
    EXPECT_FALSE(framingHint().has_value()) << "an empty mesh has nothing to frame";
}

}  // namespace
