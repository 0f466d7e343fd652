// "Fit view" and the Home key: the whole scene is scaled and moved, as a right
// drag and a Ctrl + middle drag would, so that the mesh fills about 80 % of the
// view's height (less where that would make it wider than the view). The mesh
// and its data are left as they are.
#pragma once

#include "scene/model.h"

namespace meshtrace {

// GLUT's GLUT_KEY_HOME (checked against GLUT where the keys are routed).
inline constexpr int SPECIAL_KEY_HOME = 106;

// The share of the view's height the mesh fills.
inline constexpr double FIT_VIEW_SHARE = 0.8;

struct ViewFit {
    float scale;   // the world model's uniform scale
    Vec3 position; // the world model's position (z as it was, or the start's -5 when it was not in front)
};

// The world scale and position that frame the `count` points `xyz` of the
// mesh's object space (its vertices, or the corners of their box), turned and
// placed by the mesh's and the world's transforms as drawn (the world's
// rotation is kept). False when the points have no height and no width (an
// empty mesh or a single point) or the result is not finite.
bool computeFitView(const CTavAbsModel& world, const CTavAbsModel& mesh, const float* xyz, size_t count,
                    bool perspective, ViewFit& out);

// Applies computeFitView to the model list's world and mesh (every vertex,
// read back from its buffer; the corners of its extent where there is no
// buffer) and gives the mesh's view matrices the new world transform. Does
// nothing for an empty mesh.
void fitView();

// The panel button's callback and the special-key handler (Home fits the view).
void onFitView(int id);
void onSpecialKey(int key);

}  // namespace meshtrace
