// The panel model without a window: the control table, the silent setters, and
// the keyboard shortcuts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/file_browser.h"
#include "app/fit_view.h"
#include "app/heatmap_view.h"
#include "app/shell.h"
#include "trace/render_context.h"
#include "tests/support/fake_models.h"
#include "tests/support/bih_input.h"
#include "tests/support/bvh_input.h"
#include "tests/support/test_meshes.h"

using namespace meshtrace;

namespace {

using testsupport::FakeMesh;
using testsupport::FakeWorld;

// Drives the panel's controls and the keyboard handler with no window and compares the resulting
// shell state with written-out expectations. That state lives in the global shell(), so the
// fixture resets it, builds the panel, registers two fake models and puts recording lambdas in the
// hooks before a test runs. A test then changes something as a user would and reads back ticks,
// flag words, recorded reshapes or the exit status. The hierarchy tests add a counted scene source
// and a refresh that stands for one drawn frame: changes come first, then the refresh, then the
// checks on boxes, spinner and status line.
class PanelTest : public ::testing::Test {
protected:
    FakeWorld world;  // flag word 0x3
    FakeMesh mesh;    // flag word 0x1B0
    // Starts at a value that no test expects from an exit, so a hook that was never called can be
    // told from an exit with status 0.
    int exitStatus = -100;
    std::vector<ReshapeSetup> reshapes;

    // Some tests call this again in the middle of a loop, so it also restores the fixture's own
    // members instead of relying on their initialisers. The reset has to come first: it empties
    // the panel, the model list and the reshape hook that the later lines fill.
    void SetUp() override {
        resetShellState();
        world.restart();
        mesh.restart();
        exitStatus = -100;
        reshapes.clear();
        // Must follow the reset, which puts the field back to its default, and matches the
        // perspective checkbox, whose tick starts at 1.
        shell().usePerspective = 1;
        buildPanel();
        // The list holds addresses of fixture members, world first and mesh second.
        shell().modelList = {&world, &mesh};
        // Recording the status in place of ending the process lets a test go on and compare the
        // state after Esc.
        shell().hooks.exitProgram = [this](int status) { exitStatus = status; };
        shell().hooks.viewportArea = [](int& x, int& y, int& w, int& h) { x = 0, y = 0, w = 794, h = 768; };
        shell().hooks.applyReshape = [this](const ReshapeSetup& s) { reshapes.push_back(s); };
    }
    // Drops the model pointers and the lambdas that captured this fixture before its members are
    // destroyed; otherwise the global shell would keep dangling references between tests.
    void TearDown() override { resetShellState(); }

    // Holds the value of every control plus the two flag words and the projection, so one
    // comparison shows a change in any of them. The defaulted operator compares member by member,
    // which means a field added here is covered without further code.
    struct Snapshot {
        std::vector<int> ints;
        std::vector<float> floats;
        std::vector<std::string> texts;
        int worldFlags, meshFlags, perspective;
        bool operator==(const Snapshot&) const = default;
    };
    // Position i in the three lists belongs to controls[i], whatever its kind, so a test can edit
    // one entry of an expected snapshot by index. Texts are copied into strings and stay as they
    // were when the control changes later.
    Snapshot snapshot() const {
        Snapshot s;
        for (const auto& c : shell().panel.controls) {
            s.ints.push_back(c->get_int_val());
            s.floats.push_back(c->get_float_val());
            s.texts.push_back(c->get_text());
        }
        s.worldFlags = world.flags;
        s.meshFlags = mesh.flags;
        s.perspective = shell().usePerspective;
        return s;
    }
};

// Gives the spelling used in the table's kind column. The switch has no default, so a compiler can
// warn when an enumerator is added without a case.
const char* kindName(ControlKind k) {
    switch (k) {
        case ControlKind::rollout: return "rollout";
        case ControlKind::checkbox: return "checkbox";
        case ControlKind::editText: return "edittext-text";
        case ControlKind::editInt: return "edittext-int";
        case ControlKind::spinnerFloat: return "spinner-float";
        case ControlKind::spinnerInt: return "spinner-int";
        case ControlKind::radioGroup: return "radiogroup";
        case ControlKind::radioButton: return "radiobutton";
        case ControlKind::button: return "button";
    }
    // Reached for a kind without a case; no row uses this text, so the comparison with the table
    // fails.
    return "?";
}

// One expected control. The fields from open onwards have defaults, so a row names them only where
// they matter.
struct Row {
    int order;
    const char* container;  // label of the container, "panel" for the top level
    const char* kind;
    const char* label;
    int id;
    // True means the callback must be onControl. False means it must equal ownCallback, which is
    // null unless the row gives one.
    bool callsBack;
    double initial;         // int or float value; NAN where the control holds none
    const char* text;       // edit texts: initial text
    // Address of the shell's own pointer, not a copy of it, so the check reads whatever that
    // pointer holds at that moment.
    Control** handle;       // null where the table names no handle
    bool open = false;      // rollouts only
    ControlCallback ownCallback = nullptr;  // a callback other than onControl
};

// The control table, written out from the panel's description.
std::vector<Row> expectedTable() {
    const double none = NAN;
    return {
        {1, "panel", "rollout", "Global Settings", -1, false, none, "", nullptr, false},
        {2, "Global Settings", "checkbox", "Show (G)rids", 0, true, 1, "", &shell().chkGrid},
        {3, "Global Settings", "checkbox", "Show A(x)es", 1, true, 1, "", &shell().chkAxes},
        {4, "Global Settings", "checkbox", "(P)erspective Proj.", 2, true, 1, "", &shell().chkPerspective},
        {5, "Global Settings", "checkbox", "Enable (L)ighting", 3, true, 1, "", &shell().chkLighting},
        {6, "panel", "rollout", "Model", -1, false, none, "", nullptr, false},
        {7, "Model", "checkbox", "Smooth S(h)ading", 4, true, 1, "", &shell().chkSmooth},
        {8, "Model", "checkbox", "(F)illed Polygons", 5, true, 1, "", &shell().chkFilled},
        {9, "Model", "checkbox", "(W)ireframe", 6, true, 0, "", &shell().chkWireframe},
        {10, "Model", "checkbox", "(V)ertices", 7, true, 0, "", &shell().chkVertices},
        {11, "Model", "checkbox", "(A)ABB(faster,inacc.)", 8, true, 0, "", &shell().chkAabbFast},
        {12, "Model", "checkbox", "AABB((s)lower,accu.)", 9, true, 0, "", &shell().chkAabbAccurate},
        {13, "Model", "checkbox", "(C)olor", 10, true, 1, "", &shell().chkColor},
        {14, "Model", "edittext-text", "File :", -1, true, none, "", &shell().txtFile},
        {15, "Model", "button", "Load Model", 11, true, none, "", nullptr},
        {16, "panel", "rollout", "Ray Tracing", -1, false, none, "", nullptr, true},
        {17, "Ray Tracing", "rollout", "Plane", -1, false, none, "", nullptr, true},
        {18, "Plane", "spinner-float", "Transp.   : ", -1, false, 0.0, "", &shell().spnPlaneTransp},
        {19, "Plane", "spinner-float", "Reflect.  : ", -1, false, 0.5, "", &shell().spnPlaneReflect},
        {20, "Plane", "spinner-float", "Eta\t    : ", -1, false, 1.3, "", &shell().spnPlaneEta},
        {21, "Plane", "spinner-float", "Shininess : ", -1, false, 20.0, "", &shell().spnPlaneShininess},
        {22, "Ray Tracing", "rollout", "Object", -1, false, none, "", nullptr, true},
        {23, "Object", "spinner-float", "Transp.   : ", -1, false, 0.4, "", &shell().spnObjTransp},
        {24, "Object", "spinner-float", "Reflect.  : ", -1, false, 0.2, "", &shell().spnObjReflect},
        {25, "Object", "spinner-float", "Eta\t    : ", -1, false, 1.5, "", &shell().spnObjEta},
        {26, "Object", "spinner-float", "Shininess : ", -1, false, 60.0, "", &shell().spnObjShininess},
        {27, "Ray Tracing", "edittext-int", "#x pixels", -1, true, 200, "200", &shell().txtPixelsX},
        {28, "Ray Tracing", "edittext-int", "#y pixels:", -1, true, 200, "200", &shell().txtPixelsY},
        {29, "Ray Tracing", "spinner-int", "Max Ray Depth  : ", -1, false, 5, "", &shell().spnMaxRayDepth},
        {30, "Ray Tracing", "spinner-int", "MaxBIHTreeDepth: ", -1, false, 20, "", &shell().spnMaxBihDepth},
        {31, "Ray Tracing", "spinner-int", "Max Tri.In Leaf: ", -1, false, 3, "", &shell().spnMaxTriInLeaf},
        {32, "Ray Tracing", "checkbox", "Uses Open(M)P", 14, true, 0, "", &shell().chkOpenMP},
        {33, "Ray Tracing", "spinner-int", "Threads", -1, false, 2, "", &shell().spnThreads},
        {34, "Ray Tracing", "checkbox", "Sav(e) Image", 15, true, 1, "", &shell().chkSaveImage},
        {35, "Ray Tracing", "radiogroup", "", 13, true, 2, "", &shell().radRenderMode},
        {36, "radiogroup", "radiobutton", "Fast P(r)ev.", -1, false, none, "", nullptr},
        {37, "radiogroup", "radiobutton", "W/(O) BIH", -1, false, none, "", nullptr},
        {38, "radiogroup", "radiobutton", "W/  (B)IH", -1, false, none, "", nullptr},
        {39, "Ray Tracing", "button", "Generate", 12, true, none, "", nullptr},
        {40, "Model", "button", "Browse\u2026", 17, false, none, "", nullptr, false, &onBrowse},
        {41, "Model", "button", "Fit view", 16, false, none, "", nullptr, false, &onFitView},
        {42, "radiogroup", "radiobutton", "W/ BVH", -1, false, none, "", nullptr},
        {43, "radiogroup", "radiobutton", "W/ Embree", -1, false, none, "", nullptr},
        {44, "Ray Tracing", "rollout", "Cost and hierarchy", -1, false, none, "", nullptr, false},
        {45, "Cost and hierarchy", "checkbox", "Cost heatmap", 18, true, 0, "", &shell().chkCostHeatmap},
        {46, "Cost and hierarchy", "checkbox", "Show hierarchy", 19, true, 0, "", &shell().chkShowHierarchy},
        {47, "Cost and hierarchy", "spinner-int", "Hierarchy depth", -1, false, 0, "", &shell().spnHierarchyDepth},
        {48, "Global Settings", "checkbox", "Show render frame", 20, true, 1, "", &shell().chkRenderFrame},
        {49, "Ray Tracing", "checkbox", "Render the view", 21, true, 0, "", &shell().chkRenderTheView},
        {50, "Cost and hierarchy", "checkbox", "Every depth up to it", 22, true, 0, "", &shell().chkHierarchyUpTo},
        {51, "Cost and hierarchy", "checkbox", "Boxes of the floor", 23, true, 1, "", &shell().chkHierarchyFloor},
        {52, "Cost and hierarchy", "button", "Save heatmap", 24, false, none, "", nullptr, false, &onSaveHeatmap},
    };
}

// Rows and controls are matched by position, which is the order of creation and not of layout:
// "Browse" is number 40 although it sits in the "Model" rollout of number 6. A control inserted in
// the middle therefore shifts every later row.
TEST_F(PanelTest, EveryControlMatchesTheTable) {
    const std::vector<Row> table = expectedTable();
    // Stops the test on a size mismatch, because the loop indexes the controls by the table's
    // length.
    ASSERT_EQ(shell().panel.controls.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        const Row& row = table[i];
        const Control& c = *shell().panel.controls[i];
        SCOPED_TRACE("order " + std::to_string(row.order) + " \"" + row.label + "\"");
        EXPECT_EQ(c.order, row.order);
        // A radio group's label is empty, so its kind stands in for the label. A null container
        // means the control sits at the top level.
        const std::string container = c.container == nullptr ? "panel"
                                      : c.container->kind == ControlKind::radioGroup ? "radiogroup"
                                                                                       : c.container->label;
        EXPECT_EQ(container, row.container);
        EXPECT_STREQ(kindName(c.kind), row.kind);
        EXPECT_EQ(c.label, row.label);
        EXPECT_EQ(c.id, row.id);
        EXPECT_EQ(c.callback, row.callsBack ? &onControl : row.ownCallback);
        // NaN marks a control without a value. It is unequal even to itself, so isnan is needed
        // here in place of a comparison.
        if (!std::isnan(row.initial)) {
            if (c.kind == ControlKind::spinnerFloat) {
                // The table holds doubles and the control a float. 0.4 rounds differently in the
                // two types, so the expected value is narrowed before the comparison.
                EXPECT_FLOAT_EQ(c.get_float_val(), static_cast<float>(row.initial));
            } else {
                EXPECT_EQ(c.get_int_val(), static_cast<int>(row.initial));
            }
        }
        if (c.kind == ControlKind::editText || c.kind == ControlKind::editInt) {
            EXPECT_STREQ(c.get_text(), row.text);
        }
        if (c.kind == ControlKind::rollout) {
            EXPECT_EQ(c.open, row.open);
        }
        // Comparing addresses catches two handles assigned the wrong way round, which labels alone
        // would miss: "Transp.   : " is the label of both control 18 under "Plane" and control 23
        // under "Object".
        if (row.handle != nullptr) {
            EXPECT_EQ(*row.handle, &c);
        }
    }
    // Radio buttons select the group values 0, 1, 2 in order, and the two added later 3
    // and 4.
    EXPECT_EQ(shell().panel.controls[35]->radioValue, 0);
    // Indexes are one less than the order in the table: 36 is row 37, "W/(O) BIH", and 41 is row
    // 42, "W/ BVH".
    EXPECT_EQ(shell().panel.controls[36]->radioValue, 1);
    EXPECT_EQ(shell().panel.controls[37]->radioValue, 2);
    EXPECT_EQ(shell().panel.controls[41]->radioValue, 3);
    EXPECT_EQ(shell().panel.controls[42]->radioValue, 4);
    // The tab of the Eta label is one character: "Eta", tab, four blanks, ": ".
    EXPECT_EQ(shell().spnPlaneEta->label, std::string("Eta") + '\t' + "    : ");
}

// A display checkbox's tick and its bit start in agreement (the fixture's models
// hold the real kinds' start flags, usePerspective is 1 as main sets it), and a
// click or a key flips both, so they agree after any sequence of changes.
// Each control tells in one sentence what it does; the values "Generate" checks
// name the bounds it accepts (those of validateRenderRequest).
TEST_F(PanelTest, EveryControlHasATooltipOfOneSentence) {
    // Walks the whole panel, so a control added without a tooltip fails here.
    for (const auto& c : shell().panel.controls) {
        SCOPED_TRACE("control " + std::to_string(c->order) + " \"" + c->label + "\"");
        const std::string& t = c->tooltip;
        // The checks below read the last and the first character, which an empty string does not
        // have, hence the assertion that stops the test.
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(t.back(), '.') << t;
        // Looks for a full stop followed by a blank. The closing full stop has nothing after it
        // and passes, while an abbreviation such as "e.g. " inside the sentence would fail.
        EXPECT_EQ(t.find(". "), std::string::npos) << "more than one sentence: " << t;
        // The cast is needed because isupper is undefined for negative values, which a plain char
        // may hold.
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(t[0]))) << t;
        // Bytes of a multi-byte UTF-8 character fail whether char is signed (they are below 32) or
        // unsigned (they are above 126). Labels are not held to this: "Browse" ends in an ellipsis
        // character.
        for (char ch : t)
            EXPECT_TRUE(ch >= 32 && ch < 127) << "not printable ASCII, which the panel's font lacks: " << t;
    }
    // Built from the limit constants, so the tooltips have to follow when a limit changes. The
    // full stop closes the number: without it, a limit of 6 would also be found in "0 to 64".
    const std::string depth = "0 to " + std::to_string(MAX_RAY_DEPTH_LIMIT) + ".";
    const std::string bihDepth = "0 to " + std::to_string(MAX_BIH_DEPTH_LIMIT) + ".";
    const struct {
        Control* control;
        std::vector<std::string> says;
    } ranges[] = {
        {shell().txtPixelsX, {"width", "1 or more", "below 2^30"}},
        {shell().txtPixelsY, {"height", "1 or more", "below 2^30"}},
        {shell().spnMaxRayDepth, {depth}},
        {shell().spnMaxBihDepth, {bihDepth}},
        {shell().spnMaxTriInLeaf, {"0 or more"}},
        {shell().spnPlaneEta, {"floor plane", "any value"}},
        {shell().spnObjEta, {"mesh", "any value"}},
        {shell().chkOpenMP, {"\"Threads\"", "instead of 1"}},
        {shell().spnThreads, {"0 for every hardware thread", "0 or more"}},
    };
    for (const auto& r : ranges)
        for (const std::string& word : r.says)
            EXPECT_NE(r.control->tooltip.find(word), std::string::npos) << r.control->tooltip << " lacks " << word;

    // Only "Generate" and "Fit view" keep the panel's foot, side by side.
    for (const auto& c : shell().panel.controls)
        EXPECT_EQ(c->pinned, c->label == "Generate" || c->label == "Fit view") << c->label;
}

// Checks that the two ways of changing a display setting, a click and a key, keep the tick and the
// model's bit in step, starting from the fixture's state.
TEST_F(PanelTest, DisplayTicksAgreeWithTheirBitsFromTheStartAndAfterClicksAndKeys) {
    // Pairs a checkbox with the live word that holds its setting. The word is const because the
    // test only reads it; the handlers under test do the writing. For the projection the word is
    // usePerspective itself, with mask 1.
    struct Bit {
        Control** box;
        const int* word;
        int mask;
        char key;
    };
    const Bit bits[] = {
        {&shell().chkGrid, &world.flags, DRAW_GRID, 'g'},
        {&shell().chkAxes, &world.flags, DRAW_AXES, 'x'},
        {&shell().chkPerspective, &shell().usePerspective, 1, 'p'},
        {&shell().chkLighting, &mesh.flags, DRAW_LIGHTING, 'l'},
        {&shell().chkSmooth, &mesh.flags, DRAW_SMOOTH, 'h'},
        {&shell().chkFilled, &mesh.flags, DRAW_FILLED, 'f'},
        {&shell().chkWireframe, &mesh.flags, DRAW_WIREFRAME, 'w'},
        {&shell().chkVertices, &mesh.flags, DRAW_VERTICES, 'v'},
        {&shell().chkAabbFast, &mesh.flags, DRAW_AABB_FAST, 'a'},
        {&shell().chkAabbAccurate, &mesh.flags, DRAW_AABB_ACCURATE, 's'},
        {&shell().chkColor, &mesh.flags, DRAW_COLOR, 'c'},
    };
    // Both sides are reduced to true or false, since the masked word yields the bit's own value,
    // not 1.
    auto expectAgreement = [&](const char* when) {
        for (const Bit& b : bits) {
            SCOPED_TRACE(std::string(when) + ", \"" + (*b.box)->label + "\"");
            EXPECT_EQ((*b.box)->get_int_val() != 0, (*b.word & b.mask) != 0);
        }
    };
    expectAgreement("at the start");
    // Sets the opposite of the present value through the user path, which calls back; the plain
    // setter would move the tick and leave the bit behind.
    for (const Bit& b : bits) (*b.box)->userSetInt((*b.box)->get_int_val() == 0 ? 1 : 0);  // a click on each
    expectAgreement("after a click on each");
    for (const Bit& b : bits) onKeyboard(static_cast<unsigned char>(b.key), 0, 0);
    expectAgreement("after each key");
    // Steps over every second entry, so six of the eleven settings flip and five stay. The mixed
    // state would show a handler that disturbs a neighbour's bit.
    for (size_t i = 0; i < std::size(bits); i += 2) onKeyboard(static_cast<unsigned char>(bits[i].key), 0, 0);
    expectAgreement("after every other key");
}

// A control that records the ids it is called back with.
std::vector<int> callbackIds;
// A plain function cannot capture, so the ids go into a variable at namespace scope, which the
// test has to clear before use.
void recordId(int id) { callbackIds.push_back(id); }

// Uses a Panel of its own and leaves the shell's alone. The first half changes values as the
// program does and expects no calls; the second half changes them as a user does and expects the
// ids in order.
TEST(PanelModel, SettersAreSilentAndUserChangesCallBackWithTheId) {
    callbackIds.clear();
    Panel p;
    Control* box = p.addCheckbox(nullptr, "box", ID_WIREFRAME, recordId);
    Control* text = p.addEditText(nullptr, "text", ControlKind::editText, recordId);
    Control* number = p.addEditText(nullptr, "number", ControlKind::editInt, recordId);
    Control* spin = p.addSpinner(nullptr, "spin", ControlKind::spinnerFloat);
    Control* group = p.addRadioGroup(nullptr, ID_RENDER_MODE, recordId);
    Control* go = p.addButton(nullptr, "go", ID_GENERATE, recordId);

    box->set_int_val(1);
    text->set_text("a.m");
    number->set_int_val(320);
    spin->set_float_val(2.75f);
    group->set_int_val(1);
    EXPECT_TRUE(callbackIds.empty());
    EXPECT_EQ(box->get_int_val(), 1);
    EXPECT_STREQ(text->get_text(), "a.m");
    EXPECT_EQ(number->get_int_val(), 320);
    // An integer field keeps its number and its text together: setting 320 also rewrites the text.
    EXPECT_STREQ(number->get_text(), "320");
    EXPECT_FLOAT_EQ(spin->get_float_val(), 2.75f);
    // Reading a float spinner as an integer drops the fraction: 2.75 gives 2, not 3.
    EXPECT_EQ(spin->get_int_val(), 2);

    box->userSetInt(0);
    text->userCommitText("b.m");
    number->userCommitText("640");
    spin->userSetFloat(1.0f);  // spinners have no callback
    group->userSetInt(0);
    go->userPress();
    // Six changes give five calls because the spinner has no callback. The two edit fields were
    // created without an id and so both report CONTROL_NO_ID.
    EXPECT_EQ(callbackIds, (std::vector<int>{ID_WIREFRAME, CONTROL_NO_ID, CONTROL_NO_ID, ID_RENDER_MODE, ID_GENERATE}));
    EXPECT_STREQ(text->get_text(), "b.m");
    EXPECT_EQ(number->get_int_val(), 640);
    EXPECT_EQ(group->get_int_val(), 0);

    // An integer text that does not parse keeps its value.
    number->set_text("abc");
    EXPECT_EQ(number->get_int_val(), 640);
    EXPECT_STREQ(number->get_text(), "640");
}

// Each shortcut key: the control it changes, the value that control ends with,
// and the flag bit it flips (object 0 world, 1 mesh; -1 none).
struct KeyCase {
    char key;
    Control** control;
    int valueAfter;
    int object;
    int mask;
};

// Takes a snapshot, edits into it the one change the key should make, and compares it with the
// state after the key press. Any side effect on another control or flag then fails too. For 'g',
// control 2 goes from 1 to 0 at index 1 and DRAW_GRID flips in the world's word.
TEST_F(PanelTest, EachShortcutChangesOnlyItsControlAndItsFlag) {
    const KeyCase cases[] = {
        {'g', &shell().chkGrid, 0, 0, DRAW_GRID},
        {'x', &shell().chkAxes, 0, 0, DRAW_AXES},
        {'l', &shell().chkLighting, 0, 1, DRAW_LIGHTING},
        {'h', &shell().chkSmooth, 0, 1, DRAW_SMOOTH},
        {'f', &shell().chkFilled, 0, 1, DRAW_FILLED},
        {'w', &shell().chkWireframe, 1, 1, DRAW_WIREFRAME},
        {'v', &shell().chkVertices, 1, 1, DRAW_VERTICES},
        {'a', &shell().chkAabbFast, 1, 1, DRAW_AABB_FAST},
        {'s', &shell().chkAabbAccurate, 1, 1, DRAW_AABB_ACCURATE},
        {'c', &shell().chkColor, 0, 1, DRAW_COLOR},
        {'m', &shell().chkOpenMP, 1, -1, 0},
        {'e', &shell().chkSaveImage, 0, -1, 0},
        {'r', &shell().radRenderMode, 0, -1, 0},
        {'o', &shell().radRenderMode, 1, -1, 0},
        {'b', &shell().radRenderMode, 2, -1, 0},
        {'n', &shell().radRenderMode, 3, -1, 0},
        {'k', &shell().radRenderMode, 4, -1, 0},
    };
    for (const KeyCase& k : cases) {
        for (char key : {k.key, static_cast<char>(std::toupper(k.key))}) {
            SCOPED_TRACE(std::string("key ") + key);
            // Starts afresh for each key, because valueAfter counts from the start state. Without
            // it, 'G' would undo what 'g' had just done.
            SetUp();
            Snapshot expected = snapshot();
            // Orders count from 1 and the snapshot lists from 0.
            const size_t index = static_cast<size_t>((*k.control)->order - 1);
            expected.ints[index] = k.valueAfter;
            // The float getter of these controls reports the integer value too, so both lists need
            // the edit.
            expected.floats[index] = static_cast<float>(k.valueAfter);
            // Exclusive or flips just the masked bit, whichever way it stood. Rows with object -1
            // skip both lines and expect the flag words unchanged.
            if (k.object == 0) expected.worldFlags ^= k.mask;
            if (k.object == 1) expected.meshFlags ^= k.mask;
            onKeyboard(static_cast<unsigned char>(key), 10, 20);
            EXPECT_EQ(snapshot(), expected);
            // No key in this list may touch the projection; 'p' does, and has its own test.
            EXPECT_TRUE(reshapes.empty());
        }
    }
}

// Return in "File :" loads the path typed there, as "Load Model" does; Return in the
// other fields only commits them.
TEST_F(PanelTest, ReturnInTheFileFieldLoadsIt) {
    shell().txtFile->userSubmit("Models/torus.m");
    // Exactly one load, and an assertion because the next line reads the first entry.
    ASSERT_EQ(mesh.loads.size(), 1u);
    EXPECT_EQ(mesh.loads[0], "Models/torus.m");
    EXPECT_STREQ(shell().txtFile->get_text(), "Models/torus.m");
    shell().txtPixelsX->userSubmit("320");
    EXPECT_EQ(shell().txtPixelsX->get_int_val(), 320);
    EXPECT_EQ(mesh.loads.size(), 1u);
}

TEST_F(PanelTest, PerspectiveKeySwitchesTheProjection) {
    for (char key : {'p', 'P'}) {
        // Restores the perspective projection and empties the recorded reshapes, so the second
        // letter is also expected to give exactly one.
        SetUp();
        onKeyboard(static_cast<unsigned char>(key), 0, 0);
        EXPECT_EQ(shell().chkPerspective->get_int_val(), 0);
        EXPECT_EQ(shell().usePerspective, 0);
        ASSERT_EQ(reshapes.size(), 1u);
        EXPECT_FALSE(reshapes[0].perspective);
        // The projection belongs to the shell, so both models' flag words must keep their start
        // values.
        EXPECT_EQ(world.flags, 0x3);
        EXPECT_EQ(mesh.flags, 0x1B0);
    }
}

// Pairs a lower-case with an upper-case letter, so the second press must undo the first. The pairs
// cover flag bits, a control without a flag and the projection. The render mode keys are left out
// because they select a value and do not flip one.
TEST_F(PanelTest, TwoPressesRestoreTheStart) {
    const Snapshot start = snapshot();
    for (unsigned char key : {'g', 'G'}) onKeyboard(key, 0, 0);
    EXPECT_EQ(snapshot(), start);
    for (unsigned char key : {'w', 'W', 'm', 'M', 'p', 'P'}) onKeyboard(key, 0, 0);
    EXPECT_EQ(snapshot(), start);
}

TEST_F(PanelTest, KeysWithoutARowChangeNothing) {
    const Snapshot start = snapshot();
    // Holds the eight letters without a shortcut, in both cases, next to digits, punctuation and
    // control characters. A new shortcut on one of them must be taken out of this string.
    const std::string keys = "0123456789 qQzZdDiIjJtTuUyY-+=.,/\t\r\b";
    for (char key : keys) onKeyboard(static_cast<unsigned char>(key), 0, 0);
    // Codes outside printable ASCII, up to the largest an unsigned char holds. 27 is absent
    // because Esc exits.
    for (int key : {127, 128, 200, 255, 1, 7}) onKeyboard(static_cast<unsigned char>(key), 0, 0);
    EXPECT_EQ(snapshot(), start);
    EXPECT_TRUE(reshapes.empty());
    EXPECT_EQ(exitStatus, -100);
}

TEST_F(PanelTest, EscapeExitsWithStatusZeroAndChangesNothing) {
    const Snapshot start = snapshot();
    onKeyboard(27, 0, 0);
    EXPECT_EQ(exitStatus, 0);
    EXPECT_EQ(snapshot(), start);
}

// Resetting gives the state before main whatever the handlers left: every field of a
// fresh ShellState, so a field added to it cannot bleed from one test into the next.
TEST_F(PanelTest, ResetGivesAFreshShellState) {
    // Kept for the last check, where a rebuilt panel must have the same number of controls.
    const size_t controls = shell().panel.controls.size();
    // This line and the next three move the state away from its defaults through the handlers and
    // directly, so the reset has something to undo.
    onKeyboard('p', 0, 0);
    onMouse(MOUSE_LEFT, MOUSE_DOWN, 10, 20, MODIFIER_CTRL);
    onReshape(640, 480);
    shell().renderDisplay = RenderDisplay{7, true};
    resetShellState();

    // Expected values come from a default-constructed state, so changing a default needs no edit
    // here.
    const ShellState fresh;
    const ShellState& now = shell();
    EXPECT_TRUE(now.panel.controls.empty());
    // These handles pointed at controls that the reset removed from the panel, so they must be
    // null and not left dangling.
    for (Control* const* handle : {&now.chkGrid, &now.chkColor, &now.txtFile, &now.spnObjShininess, &now.txtPixelsY,
                                   &now.spnMaxTriInLeaf, &now.radRenderMode})
        EXPECT_EQ(*handle, nullptr);
    EXPECT_EQ(now.usePerspective, fresh.usePerspective);
    EXPECT_EQ(now.navMode, NAV_NONE);
    EXPECT_EQ(now.navTarget, fresh.navTarget);
    EXPECT_EQ(now.lastMouseX, fresh.lastMouseX);
    EXPECT_EQ(now.rotateFactorX, fresh.rotateFactorX);
    EXPECT_EQ(now.scaleFactor, fresh.scaleFactor);
    EXPECT_EQ(now.renderDisplay.imageTexture, 0u);
    EXPECT_FALSE(now.renderDisplay.imageShown);
    EXPECT_TRUE(now.modelList.empty());
    EXPECT_EQ(now.scene, nullptr);
    EXPECT_TRUE(now.hooks.exitProgram) << "Esc still ends the process";
    EXPECT_FALSE(now.hooks.applyReshape);
    EXPECT_FALSE(now.hooks.render);

    // Building twice without an emptied panel would add a second set: 104 controls in place of 52.
    buildPanel();
    EXPECT_EQ(shell().panel.controls.size(), controls) << "nothing left over from the first panel";
}

// ---- "Show hierarchy" ----------------------------------------------------------------

// The overlay's scene comes through a callback; here a fixed mesh with a floor, and a
// count of the calls (each is a whole export in the window).
struct CollectCounter {
    // Counted before the refusal check, so refused calls count as well.
    int calls = 0;
    bool refuse = false;
    // The returned function captures this, so the counter must outlive it; as a fixture member it
    // does.
    CollectScene callback() {
        // Follows the contract of the real source: true with the scene filled in, or false with
        // the reason in error.
        return [this](HierarchyScene& scene, std::string& error) {
            ++calls;
            if (refuse) {
                error = "\"#x pixels\" must be at least 1";
                return false;
            }
            // Every call gives the same scene, whatever the models' transforms are. Tests that
            // move a model therefore learn that a build ran, not that its boxes moved. The same
            // two arguments appear where tests build a tree of their own to compare with.
            testmesh::TraceMesh m = testmesh::renderScene(2000, 91);
            scene.vertices = m.vertices;
            scene.faces = m.faces;
            return true;
        };
    }
};

// Adds the overlay to the panel fixture. A null result from refresh means that nothing is drawn in
// that frame.
class HierarchyPanelTest : public PanelTest {
protected:
    CollectCounter collect;
    const std::vector<HierarchyBox>* refresh() { return refreshHierarchy(collect.callback()); }
    void tick() { shell().chkShowHierarchy->userSetInt(1); }
};

// Uses the number of scene requests as the number of builds. The kept tree is valid for one
// combination of scene, mode and settings, and a refresh with the same combination must not ask
// for the scene again.
TEST_F(HierarchyPanelTest, BuildsOnceAndAgainOnlyWhenTheSceneTheModeOrTheSettingsChange) {
    EXPECT_EQ(refresh(), nullptr) << "unticked: nothing drawn, nothing built";
    EXPECT_EQ(collect.calls, 0);
    tick();
    ASSERT_NE(refresh(), nullptr);
    for (int frame = 0; frame < 5; ++frame) ASSERT_NE(refresh(), nullptr);
    EXPECT_EQ(collect.calls, 1) << "frames with the same key only read the kept tree";

    // The changes pile up, each on top of the ones before. A row must really alter the value to
    // cause a build: 6 replaces the start value 20, and 1 replaces 3. Returning to the BIH counts
    // too, since the earlier tree is not kept across the switch.
    const auto changes = std::vector<std::pair<const char*, std::function<void()>>>{
        {"MaxBIHTreeDepth", [] { shell().spnMaxBihDepth->userSetInt(6); }},
        {"Max Tri.In Leaf", [] { shell().spnMaxTriInLeaf->userSetInt(1); }},
        {"the mesh turned", [this] { mesh.addRotation(0, 10, 0); }},
        {"the scene moved", [this] { world.addTranslation(0, 0, -1); }},
        {"a new load", [] { ++shell().status.meshLoads; }},
        {"W/ BVH", [] { onKeyboard('n', 0, 0); }},
        {"W/  (B)IH again", [] { onKeyboard('b', 0, 0); }},
    };
    int calls = collect.calls;
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        change();
        ASSERT_NE(refresh(), nullptr);
        // Raises the expected count by one for the first frame after the change; the second frame
        // must leave it there.
        EXPECT_EQ(collect.calls, ++calls);
        ASSERT_NE(refresh(), nullptr);
        EXPECT_EQ(collect.calls, calls);
    }
    // "Hierarchy depth", "Cost heatmap" and the projection are not part of the key, nor
    // are the BIH's limits for the BVH, which the render builds with its own.
    shell().spnHierarchyDepth->userSetInt(2);
    shell().chkCostHeatmap->userSetInt(1);
    onKeyboard('p', 0, 0);
    ASSERT_NE(refresh(), nullptr);
    EXPECT_EQ(collect.calls, calls);
    onKeyboard('n', 0, 0);
    ASSERT_NE(refresh(), nullptr);
    // The switch to the BVH has just built a tree, so the count is taken again before the limits
    // change.
    calls = collect.calls;
    shell().spnMaxBihDepth->userSetInt(3);
    shell().spnMaxTriInLeaf->userSetInt(5);
    ASSERT_NE(refresh(), nullptr);
    EXPECT_EQ(collect.calls, calls);
    onKeyboard('b', 0, 0);
    ASSERT_NE(refresh(), nullptr);
    // Back in the BIH mode, one build runs, now with the limits set while the BVH was shown.
    EXPECT_EQ(collect.calls, ++calls);

    // Unticked, the tree is let go; ticked again, it is built anew.
    shell().chkShowHierarchy->userSetInt(0);
    EXPECT_EQ(refresh(), nullptr);
    EXPECT_FALSE(shell().hierarchy.built());
    tick();
    ASSERT_NE(refresh(), nullptr);
    EXPECT_EQ(collect.calls, calls + 1);
}

// While a drag turns the mesh, the boxes of the old view are not drawn and no build
// runs at each step; the release brings one build for the new view.
TEST_F(HierarchyPanelTest, ADragDefersTheBuildToTheRelease) {
    tick();
    ASSERT_NE(refresh(), nullptr);
    // Sets the mode directly, so the drag needs no mouse events and the rotation steps stay under
    // the test's control.
    shell().navMode = NAV_ROTATE;
    EXPECT_NE(refresh(), nullptr) << "a press without motion keeps the boxes";
    for (int step = 0; step < 4; ++step) {
        mesh.addRotation(0, 5, 0);
        // Null in spite of a kept tree: its boxes belong to the view before the turn.
        EXPECT_EQ(refresh(), nullptr);
    }
    EXPECT_EQ(collect.calls, 1);
    shell().navMode = NAV_NONE;
    EXPECT_NE(refresh(), nullptr);
    // Four steps of 5 degrees cost one build at the release, not four.
    EXPECT_EQ(collect.calls, 2);
}

// The spinner is kept within [0, depth of the built tree], and the boxes at each
// depth are those of a BIH built apart from the overlay over the same scene with the
// same settings; the BVH likewise.
TEST_F(HierarchyPanelTest, DepthIsClampedToTheTreeAndTheBoxesAreThoseOfTheRendersTree) {
    // Builds both trees apart from the overlay and uses them as the reference for the depth limit
    // and for the boxes.
    tick();
    // These two settings must equal the numbers handed to inputOf below, which takes the leaf
    // limit first and the depth second: 2, then 9.
    shell().spnMaxBihDepth->userSetInt(9);
    shell().spnMaxTriInLeaf->userSetInt(2);
    testmesh::TraceMesh m = testmesh::renderScene(2000, 91);
    const BihTree bih = buildBih(testmesh::inputOf(m, 2, 9));
    testmesh::TraceMesh m2 = testmesh::renderScene(2000, 91);
    BvhBuildInput bvhInput = testmesh::bvhInputOf(m2, 2);
    bvhInput.maxLeafFaces = BvhBuildInput{}.maxLeafFaces;  // the render's BVH ignores the BIH's leaf limit
    const BvhTree bvh = buildBvh(bvhInput);

    // Lets one loop check both kinds of tree. The lambdas hold the trees by reference, so the
    // trees must stay in scope until the loop ends.
    struct ModeCase {
        char key;
        uint32_t depth;
        std::function<std::vector<HierarchyBox>(uint32_t)> boxes;
    };
    const ModeCase modes[] = {
        {'b', bihTreeDepth(bih), [&](uint32_t d) { return bihBoxesAtDepth(bih, d); }},
        {'n', bvhTreeDepth(bvh), [&](uint32_t d) { return bvhBoxesAtDepth(bvh, d); }},
    };
    for (const ModeCase& mc : modes) {
        SCOPED_TRACE(std::string("key ") + mc.key);
        onKeyboard(static_cast<unsigned char>(mc.key), 0, 0);
        // Makes sure that 3, one of the depths asked for, lies inside the tree and is not itself
        // clamped.
        ASSERT_GE(mc.depth, 3u);
        // Covers a value below the range, both ends, two depths inside or at the edge, one past
        // the end and one far beyond it.
        for (const int asked : {-3, 0, 1, 3, static_cast<int>(mc.depth), static_cast<int>(mc.depth) + 1, 1000}) {
            SCOPED_TRACE("asked " + std::to_string(asked));
            shell().spnHierarchyDepth->userSetInt(asked);
            const std::vector<HierarchyBox>* boxes = refresh();
            ASSERT_NE(boxes, nullptr);
            // -3 becomes 0, and one more than the tree's depth becomes that depth. The refresh
            // must write this value back into the spinner.
            const int shown = std::clamp(asked, 0, static_cast<int>(mc.depth));
            EXPECT_EQ(shell().spnHierarchyDepth->get_int_val(), shown);
            EXPECT_EQ(shell().hierarchy.treeDepth(), mc.depth);
            const std::vector<HierarchyBox> expected = mc.boxes(static_cast<uint32_t>(shown));
            ASSERT_EQ(boxes->size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i) {
                // Exact comparison works because both sides come from the same builder over the
                // same input.
                EXPECT_EQ((*boxes)[i].depth, expected[i].depth);
                EXPECT_EQ((*boxes)[i].lo.x, expected[i].lo.x);
                EXPECT_EQ((*boxes)[i].hi.z, expected[i].hi.z);
            }
            const std::string line = shell().hierarchy.statusLine(shell().spnHierarchyDepth->get_int_val());
            // The text stops at "box" so that it matches the singular and the plural.
            EXPECT_NE(line.find("depth " + std::to_string(shown) + " of " + std::to_string(mc.depth) + ", " +
                                std::to_string(expected.size()) + " box"),
                      std::string::npos)
                << line;
        }
    }
}

// "Hierarchy depth" is each mode's own: the BVH is shallower than the BIH, and a switch
// to it and back once moved the BIH's 5 to the BVH's clamp.
TEST_F(HierarchyPanelTest, EachModeKeepsItsOwnDepth) {
    // Goes from the BIH at 5 to the BVH at 0, sets that to 2, and expects 5 and then 2 again on
    // the way back and forth.
    tick();
    ASSERT_NE(refresh(), nullptr);
    shell().spnHierarchyDepth->userSetInt(5);
    ASSERT_NE(refresh(), nullptr);
    onKeyboard('n', 0, 0);
    ASSERT_NE(refresh(), nullptr);
    EXPECT_EQ(shell().spnHierarchyDepth->get_int_val(), 0) << "the BVH starts at its own depth";
    shell().spnHierarchyDepth->userSetInt(2);
    ASSERT_NE(refresh(), nullptr);
    onKeyboard('b', 0, 0);
    ASSERT_NE(refresh(), nullptr);
    EXPECT_EQ(shell().spnHierarchyDepth->get_int_val(), 5);
    onKeyboard('n', 0, 0);
    ASSERT_NE(refresh(), nullptr);
    EXPECT_EQ(shell().spnHierarchyDepth->get_int_val(), 2);
}

// "Every depth up to it" draws each node's box at its own depth and each leaf's once, for
// every depth up to the chosen one: the same boxes as the single depths, none twice.
// "Boxes of the floor" unticked builds over the mesh's faces alone.
TEST_F(HierarchyPanelTest, EveryDepthUpToItAndTheFloorLeftOut) {
    tick();
    shell().spnMaxBihDepth->userSetInt(9);
    testmesh::TraceMesh m = testmesh::renderScene(2000, 91);
    // The leaf limit 3 is the spinner's start value, which this test leaves as it is.
    const BihTree bih = buildBih(testmesh::inputOf(m, 3, 9));
    shell().chkHierarchyUpTo->userSetInt(1);
    shell().spnHierarchyDepth->userSetInt(3);
    const std::vector<HierarchyBox>* boxes = refresh();
    ASSERT_NE(boxes, nullptr);
    size_t expected = 0;
    // The list for one depth also holds leaves that ended higher up. A leaf at depth 1 is in the
    // lists for 1, 2 and 3, but its own depth matches k once, so it is counted once.
    for (uint32_t k = 0; k <= 3; ++k)
        for (const HierarchyBox& b : bihBoxesAtDepth(bih, k)) expected += b.depth == k ? 1 : 0;
    EXPECT_EQ(boxes->size(), expected);
    uint32_t deepest = 0;
    for (const HierarchyBox& b : *boxes) deepest = std::max(deepest, b.depth);
    // Shows that the chosen depth itself is included and nothing deeper is.
    EXPECT_EQ(deepest, 3u);
    EXPECT_NE(shell().hierarchy.statusLine(3).find("depths 0 to 3 of"), std::string::npos)
        << shell().hierarchy.statusLine(3);

    shell().chkHierarchyUpTo->userSetInt(0);
    shell().spnHierarchyDepth->userSetInt(0);
    // At depth 0 the first box is the root's, so its width along x is that of the whole scene. The
    // number is copied out before the next build replaces the boxes.
    const float withFloor = (*refresh())[0].hi.x - (*refresh())[0].lo.x;
    const int calls = collect.calls;
    shell().chkHierarchyFloor->userSetInt(0);
    boxes = refresh();
    ASSERT_NE(boxes, nullptr);
    EXPECT_EQ(collect.calls, calls + 1) << "a build of its own";
    EXPECT_LT((*boxes)[0].hi.x - (*boxes)[0].lo.x, 0.75f * withFloor) << "the mesh's box, narrower than the floor";
    EXPECT_NE(shell().hierarchy.statusLine(0).find("of the mesh alone"), std::string::npos);
}

// The preview, brute force and Embree have no hierarchy to show: nothing is exported
// or drawn, and the status line says why; a scene the render job refuses says that.
TEST_F(HierarchyPanelTest, ModesWithoutAHierarchyAndRefusedScenesSaySoInOneLine) {
    // Asks for the three modes first with a working scene source, then for the BIH with a source
    // that refuses.
    tick();
    const struct {
        char key;
        const char* said;
    } cases[] = {{'r', "preview"}, {'o', "brute force"}, {'k', "Embree"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("key ") + c.key);
        onKeyboard(static_cast<unsigned char>(c.key), 0, 0);
        shell().spnHierarchyDepth->userSetInt(4);
        EXPECT_EQ(refresh(), nullptr);
        // With no tree there is no depth to choose, so the 4 set above falls back to 0.
        EXPECT_EQ(shell().spnHierarchyDepth->get_int_val(), 0);
        const std::string line = shell().hierarchy.statusLine(0);
        EXPECT_NE(line.find(c.said), std::string::npos) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos);
    }
    // The mode is checked before the scene is requested, so none of the three modes pays for an
    // export.
    EXPECT_EQ(collect.calls, 0);

    onKeyboard('b', 0, 0);
    collect.refuse = true;
    EXPECT_EQ(refresh(), nullptr);
    // The source's message has no closing full stop; the status line adds it, along with the
    // prefix.
    EXPECT_EQ(shell().hierarchy.statusLine(0), "Hierarchy: \"#x pixels\" must be at least 1.");
}

// Runs over one full cycle of the palette and checks brightness, saturation, the repeat after
// HIERARCHY_COLOURS depths and that neighbouring depths in the cycle differ.
TEST(HierarchyColours, EightLightSaturatedColoursRepeatedByDepth) {
    for (uint32_t d = 0; d < HIERARCHY_COLOURS; ++d) {
        const std::array<float, 3> c = hierarchyDepthColour(d);
        const float hi = std::max({c[0], c[1], c[2]}), lo = std::min({c[0], c[1], c[2]});
        EXPECT_GE(hi, 0.9f) << "light: depth " << d;
        // The spread between the largest and smallest channel is 0 for any grey. White passes the
        // brightness check with 1.0 but fails here, while (1, 0.5, 0.5) just passes.
        EXPECT_GE(hi - lo, 0.5f) << "far from any grey: depth " << d;
        EXPECT_EQ(hierarchyDepthColour(d + HIERARCHY_COLOURS), c);
        if (d > 0) {
            EXPECT_NE(hierarchyDepthColour(d - 1), c);
        }
    }
}

}  // namespace
