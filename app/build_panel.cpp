// The control table of the panel, in the order of creation. Initial values are
// given in the same places as in the original program (after the checkbox, after
// the fourth float spinner of a rollout, ...); set_* never calls back, so the
// order only matters for reading the code against the table.
#include <algorithm>
#include <array>
#include <thread>

#include "app/file_browser.h"
#include "app/fit_view.h"
#include "app/heatmap_view.h"
#include "app/shell.h"

namespace meshtrace {

namespace {

// A checkbox that calls onControl, given its value right after it is created.
Control* checkbox(Control* container, const char* label, int id, int ticked) {
    Control* c = shell().panel.addCheckbox(container, label, id, onControl);
    c->set_int_val(ticked);
    return c;
}

// An open rollout of the four material spinners (transparency, reflectance, eta,
// shininess), which get their values once the fourth is created.
void materialRollout(Control* container, const char* name, const std::array<Control**, 4>& handles,
                     const std::array<float, 4>& values) {
    static constexpr const char* labels[4] = {"Transp.   : ", "Reflect.  : ", "Eta\t    : ", "Shininess : "};
    Panel& panel = shell().panel;
    Control* rollout = panel.addRollout(container, name, true);
    for (size_t i = 0; i < 4; ++i) *handles[i] = panel.addSpinner(rollout, labels[i], ControlKind::spinnerFloat);
    for (size_t i = 0; i < 4; ++i) (*handles[i])->set_float_val(values[i]);
}

}  // namespace

int panelThreadCount(int threads) {
    if (threads != 0) return threads;  // a negative count is left to the render job's check
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void buildPanel() {
    ShellState& sh = shell();
    sh.panel.clear();
    Panel& p = sh.panel;

    Control* global = p.addRollout(nullptr, "Global Settings", false);
    sh.chkGrid = checkbox(global, "Show (G)rids", ID_GRID, 1);
    sh.chkAxes = checkbox(global, "Show A(x)es", ID_AXES, 1);
    sh.chkPerspective = checkbox(global, "(P)erspective Proj.", ID_PERSPECTIVE, 1);
    sh.chkLighting = checkbox(global, "Enable (L)ighting", ID_LIGHTING, 1);

    Control* model = p.addRollout(nullptr, "Model", false);
    sh.chkSmooth = checkbox(model, "Smooth S(h)ading", ID_SMOOTH, 1);
    sh.chkFilled = checkbox(model, "(F)illed Polygons", ID_FILLED, 1);
    sh.chkWireframe = checkbox(model, "(W)ireframe", ID_WIREFRAME, 0);
    sh.chkVertices = checkbox(model, "(V)ertices", ID_VERTICES, 0);
    sh.chkAabbFast = checkbox(model, "(A)ABB(faster,inacc.)", ID_AABB_FAST, 0);
    sh.chkAabbAccurate = checkbox(model, "AABB((s)lower,accu.)", ID_AABB_ACCURATE, 0);
    sh.chkColor = checkbox(model, "(C)olor", ID_COLOR, 1);
    sh.txtFile = p.addEditText(model, "File :", ControlKind::editText, onControl);
    p.addButton(model, "Load Model", ID_LOAD_MODEL, onControl);

    Control* tracing = p.addRollout(nullptr, "Ray Tracing", true);
    materialRollout(tracing, "Plane", {&sh.spnPlaneTransp, &sh.spnPlaneReflect, &sh.spnPlaneEta, &sh.spnPlaneShininess},
                    {0.0f, 0.5f, 1.3f, 20.0f});
    materialRollout(tracing, "Object", {&sh.spnObjTransp, &sh.spnObjReflect, &sh.spnObjEta, &sh.spnObjShininess},
                    {0.4f, 0.2f, 1.5f, 60.0f});

    sh.txtPixelsX = p.addEditText(tracing, "#x pixels", ControlKind::editInt, onControl);
    sh.txtPixelsY = p.addEditText(tracing, "#y pixels:", ControlKind::editInt, onControl);
    sh.spnMaxRayDepth = p.addSpinner(tracing, "Max Ray Depth  : ", ControlKind::spinnerInt);
    sh.spnMaxBihDepth = p.addSpinner(tracing, "MaxBIHTreeDepth: ", ControlKind::spinnerInt);
    sh.spnMaxTriInLeaf = p.addSpinner(tracing, "Max Tri.In Leaf: ", ControlKind::spinnerInt);
    sh.spnMaxRayDepth->set_int_val(5);
    sh.spnMaxBihDepth->set_int_val(20);
    sh.spnMaxTriInLeaf->set_int_val(3);

    sh.chkOpenMP = checkbox(tracing, "Uses Open(M)P", ID_OPENMP, 0);
    sh.spnThreads = p.addSpinner(tracing, "Threads", ControlKind::spinnerInt);
    sh.spnThreads->set_int_val(DEFAULT_PANEL_THREADS);
    sh.chkSaveImage = checkbox(tracing, "Sav(e) Image", ID_SAVE_IMAGE, 1);

    sh.radRenderMode = p.addRadioGroup(tracing, ID_RENDER_MODE, onControl);
    p.addRadioButton(sh.radRenderMode, "Fast P(r)ev.");
    p.addRadioButton(sh.radRenderMode, "W/(O) BIH");
    p.addRadioButton(sh.radRenderMode, "W/  (B)IH");
    sh.radRenderMode->set_int_val(2);

    sh.txtPixelsX->set_int_val(200);
    sh.txtPixelsY->set_int_val(200);

    // Always in sight at the panel's foot, above the status area.
    p.addButton(tracing, "Generate", ID_GENERATE, onControl)->pinned = true;

    // Later additions, created after the table above so that its order stays
    // as it was; drawn at the end of their rollout.
    p.addButton(model, "Browse\u2026", ID_BROWSE, onBrowse);
    // Beside "Generate" at the panel's foot, in sight whatever rollouts are open.
    p.addButton(model, "Fit view", ID_FIT_VIEW, onFitView)->pinned = true;
    // Return in "File :" loads the file it names.
    sh.txtFile->submitCallback = [](int) { onControl(ID_LOAD_MODEL); };

    // The two further ways of casting follow the group's three buttons (values 3 and
    // 4); what shows where the cost goes sits in a rollout of its own, closed at first,
    // at the end of "Ray Tracing".
    p.addRadioButton(sh.radRenderMode, "W/ BVH");
    p.addRadioButton(sh.radRenderMode, "W/ Embree");
    Control* analysis = p.addRollout(tracing, "Cost and hierarchy", false);
    sh.chkCostHeatmap = checkbox(analysis, "Cost heatmap", ID_COST_HEATMAP, 0);
    sh.chkShowHierarchy = checkbox(analysis, "Show hierarchy", ID_SHOW_HIERARCHY, 0);
    sh.spnHierarchyDepth = p.addSpinner(analysis, "Hierarchy depth", ControlKind::spinnerInt);
    sh.spnHierarchyDepth->set_int_val(0);

    // What "Generate" will render, marked over the preview; and the render of the view
    // itself, in its own projection.
    sh.chkRenderFrame = checkbox(global, "Show render frame", ID_RENDER_FRAME, 1);
    sh.chkRenderTheView = checkbox(tracing, "Render the view", ID_RENDER_THE_VIEW, 0);
    // The hierarchy: every depth up to the chosen one at once, and the floor's boxes or
    // not; the heatmap shown in the inset, written as a PNG file.
    sh.chkHierarchyUpTo = checkbox(analysis, "Every depth up to it", ID_HIERARCHY_UP_TO, 0);
    sh.chkHierarchyFloor = checkbox(analysis, "Boxes of the floor", ID_HIERARCHY_FLOOR, 1);
    p.addButton(analysis, "Save heatmap", ID_SAVE_HEATMAP, onSaveHeatmap);

    describeControls(p);
}

RenderRequest readRenderRequest() {
    ShellState& sh = shell();
    RenderRequest r;
    r.planeTransparency = sh.spnPlaneTransp->get_float_val();
    r.planeReflectance = sh.spnPlaneReflect->get_float_val();
    r.planeEta = sh.spnPlaneEta->get_float_val();
    r.planeShininess = sh.spnPlaneShininess->get_float_val();
    r.objectTransparency = sh.spnObjTransp->get_float_val();
    r.objectReflectance = sh.spnObjReflect->get_float_val();
    r.objectEta = sh.spnObjEta->get_float_val();
    r.objectShininess = sh.spnObjShininess->get_float_val();
    r.pixelsX = sh.txtPixelsX->get_int_val();
    r.pixelsY = sh.txtPixelsY->get_int_val();
    r.maxRayDepth = sh.spnMaxRayDepth->get_int_val();
    r.maxBihDepth = sh.spnMaxBihDepth->get_int_val();
    r.maxTrianglesInLeaf = sh.spnMaxTriInLeaf->get_int_val();
    r.threadCount = sh.chkOpenMP->get_int_val() != 0 ? panelThreadCount(sh.spnThreads->get_int_val()) : 1;
    r.renderMode = static_cast<RenderMode>(sh.radRenderMode->get_int_val());  // validated by the job
    r.saveImage = sh.chkSaveImage->get_int_val() != 0;
    r.snapshotPath.clear();
    r.uploadTexture = true;
    r.costHeatmap = sh.chkCostHeatmap->get_int_val() != 0;
    r.renderTheView = sh.chkRenderTheView != nullptr && sh.chkRenderTheView->get_int_val() != 0;
    r.viewPerspective = (sh.usePerspective & 1) != 0;
    return r;
}

}  // namespace meshtrace
