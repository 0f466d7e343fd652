// The control table of the panel, in the order of creation. Initial values are
// given in the same places as in the original program (after the checkbox, after
// the fourth float spinner of a rollout, ...); set_* never calls back, so the
// order only matters for reading the code against the table.
#include "app/shell.h"

void buildPanel() {
    panel.clear();
    Panel& p = panel;

    Control* global = p.addRollout(nullptr, "Global Settings", false);
    chkGrid = p.addCheckbox(global, "Show (G)rids", ID_GRID, onControl);
    chkGrid->set_int_val(1);
    chkAxes = p.addCheckbox(global, "Show A(x)es", ID_AXES, onControl);
    chkAxes->set_int_val(1);
    chkPerspective = p.addCheckbox(global, "(P)erspective Proj.", ID_PERSPECTIVE, onControl);
    chkPerspective->set_int_val(1);
    chkLighting = p.addCheckbox(global, "Enable (L)ighting", ID_LIGHTING, onControl);
    chkLighting->set_int_val(1);

    Control* model = p.addRollout(nullptr, "Model", false);
    chkSmooth = p.addCheckbox(model, "Smooth S(h)ading", ID_SMOOTH, onControl);
    chkSmooth->set_int_val(1);
    chkFilled = p.addCheckbox(model, "(F)illed Polygons", ID_FILLED, onControl);
    chkFilled->set_int_val(1);
    chkWireframe = p.addCheckbox(model, "(W)ireframe", ID_WIREFRAME, onControl);
    chkWireframe->set_int_val(0);
    chkVertices = p.addCheckbox(model, "(V)ertices", ID_VERTICES, onControl);
    chkVertices->set_int_val(0);
    chkAabbFast = p.addCheckbox(model, "(A)ABB(faster,inacc.)", ID_AABB_FAST, onControl);
    chkAabbFast->set_int_val(0);
    chkAabbAccurate = p.addCheckbox(model, "AABB((s)lower,accu.)", ID_AABB_ACCURATE, onControl);
    chkAabbAccurate->set_int_val(0);
    chkColor = p.addCheckbox(model, "(C)olor", ID_COLOR, onControl);
    chkColor->set_int_val(1);
    txtFile = p.addEditText(model, "File :", ControlKind::editText, onControl);
    p.addButton(model, "Load Model", ID_LOAD_MODEL, onControl);

    Control* tracing = p.addRollout(nullptr, "Ray Tracing", true);
    Control* plane = p.addRollout(tracing, "Plane", true);
    spnPlaneTransp = p.addSpinner(plane, "Transp.   : ", ControlKind::spinnerFloat);
    spnPlaneReflect = p.addSpinner(plane, "Reflect.  : ", ControlKind::spinnerFloat);
    spnPlaneEta = p.addSpinner(plane, "Eta\t    : ", ControlKind::spinnerFloat);
    spnPlaneShininess = p.addSpinner(plane, "Shininess : ", ControlKind::spinnerFloat);
    spnPlaneTransp->set_float_val(0.0f);
    spnPlaneReflect->set_float_val(0.5f);
    spnPlaneEta->set_float_val(1.3f);
    spnPlaneShininess->set_float_val(20.0f);

    Control* object = p.addRollout(tracing, "Object", true);
    spnObjTransp = p.addSpinner(object, "Transp.   : ", ControlKind::spinnerFloat);
    spnObjReflect = p.addSpinner(object, "Reflect.  : ", ControlKind::spinnerFloat);
    spnObjEta = p.addSpinner(object, "Eta\t    : ", ControlKind::spinnerFloat);
    spnObjShininess = p.addSpinner(object, "Shininess : ", ControlKind::spinnerFloat);
    spnObjTransp->set_float_val(0.4f);
    spnObjReflect->set_float_val(0.2f);
    spnObjEta->set_float_val(1.5f);
    spnObjShininess->set_float_val(60.0f);

    txtPixelsX = p.addEditText(tracing, "#x pixels", ControlKind::editInt, onControl);
    txtPixelsY = p.addEditText(tracing, "#y pixels:", ControlKind::editInt, onControl);
    spnMaxRayDepth = p.addSpinner(tracing, "Max Ray Depth  : ", ControlKind::spinnerInt);
    spnMaxBihDepth = p.addSpinner(tracing, "MaxBIHTreeDepth: ", ControlKind::spinnerInt);
    spnMaxTriInLeaf = p.addSpinner(tracing, "Max Tri.In Leaf: ", ControlKind::spinnerInt);
    spnMaxRayDepth->set_int_val(5);
    spnMaxBihDepth->set_int_val(20);
    spnMaxTriInLeaf->set_int_val(3);

    chkOpenMP = p.addCheckbox(tracing, "Uses Open(M)P", ID_OPENMP, onControl);
    chkOpenMP->set_int_val(0);
    chkSaveImage = p.addCheckbox(tracing, "Sav(e) Image", ID_SAVE_IMAGE, onControl);
    chkSaveImage->set_int_val(1);

    radRenderMode = p.addRadioGroup(tracing, ID_RENDER_MODE, onControl);
    p.addRadioButton(radRenderMode, "Fast P(r)ev.");
    p.addRadioButton(radRenderMode, "W/(O) BIH");
    p.addRadioButton(radRenderMode, "W/  (B)IH");
    radRenderMode->set_int_val(2);

    txtPixelsX->set_int_val(200);
    txtPixelsY->set_int_val(200);

    p.addButton(tracing, "Generate", ID_GENERATE, onControl);
}

RenderRequest readRenderRequest() {
    RenderRequest r;
    r.planeTransparency = spnPlaneTransp->get_float_val();
    r.planeReflectance = spnPlaneReflect->get_float_val();
    r.planeEta = spnPlaneEta->get_float_val();
    r.planeShininess = spnPlaneShininess->get_float_val();
    r.objectTransparency = spnObjTransp->get_float_val();
    r.objectReflectance = spnObjReflect->get_float_val();
    r.objectEta = spnObjEta->get_float_val();
    r.objectShininess = spnObjShininess->get_float_val();
    r.pixelsX = txtPixelsX->get_int_val();
    r.pixelsY = txtPixelsY->get_int_val();
    r.maxRayDepth = spnMaxRayDepth->get_int_val();
    r.maxBihDepth = spnMaxBihDepth->get_int_val();
    r.maxTrianglesInLeaf = spnMaxTriInLeaf->get_int_val();
    r.threadCount = chkOpenMP->get_int_val() + 1;
    r.renderMode = radRenderMode->get_int_val();
    r.saveImage = chkSaveImage->get_int_val() != 0;
    r.snapshotPath.clear();
    r.uploadTexture = true;
    return r;
}
