#include "app/fit_view.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/shell.h"

namespace {

// A rigid-and-scaled transform in double: p -> r * p + t, as the fixed
// pipeline builds it from glTranslate, glRotate about x, about y, glScale.
struct Affine {
    double r[3][3];
    double t[3];

    static Affine of(const CTavAbsModel& m, bool withScale, bool withPosition) {
        const double ax = m.rotation.x * std::numbers::pi / 180.0, ay = m.rotation.y * std::numbers::pi / 180.0;
        const double cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay);
        // Rx * Ry
        const double rot[3][3] = {{cy, 0, sy}, {sx * sy, cx, -sx * cy}, {-cx * sy, sx, cx * cy}};
        const double s[3] = {withScale ? m.scale.x : 1.0, withScale ? m.scale.y : 1.0, withScale ? m.scale.z : 1.0};
        Affine a;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) a.r[i][j] = rot[i][j] * s[j];
        }
        a.t[0] = withPosition ? m.position.x : 0.0;
        a.t[1] = withPosition ? m.position.y : 0.0;
        a.t[2] = withPosition ? m.position.z : 0.0;
        return a;
    }
    void apply(const double p[3], double out[3]) const {
        for (int i = 0; i < 3; ++i) out[i] = r[i][0] * p[0] + r[i][1] * p[1] + r[i][2] * p[2] + t[i];
    }
};

constexpr float START_DEPTH = -5.0f; // the world model's start position in z

} // namespace

bool computeFitView(const CTavAbsModel& world, const CTavAbsModel& mesh, const Vec3& lower, const Vec3& upper,
                    bool perspective, ViewFit& out) {
    // The box's corners in the world's turned frame before its scale and
    // position: eye = position + scale * q.
    const Affine meshTransform = Affine::of(mesh, true, true);
    const Affine worldTurn = Affine::of(world, false, false);
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (int k = 0; k < 8; ++k) {
        const double corner[3] = {(k & 4) ? upper.x : lower.x, (k & 2) ? upper.y : lower.y, (k & 1) ? upper.z : lower.z};
        double placed[3], q[3];
        meshTransform.apply(corner, placed);
        worldTurn.apply(placed, q);
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], q[a]);
            hi[a] = std::max(hi[a], q[a]);
        }
    }
    const double height = hi[1] - lo[1], width = hi[0] - lo[0];
    if (!(height > 0.0 || width > 0.0)) return false;

    double depth = -world.position.z; // distance of the world's origin in front of the eye
    if (!(depth > NEAR_PLANE)) depth = -START_DEPTH;
    double scale;
    if (perspective) {
        // The box's front face at distance depth - scale * hi.z must show
        // `height` at the share of the visible height 2 * distance * tan(fovy / 2):
        // scale * height = share * 2 * tan * (depth - scale * hi.z).
        const double t = std::tan(PERSPECTIVE_FOVY * std::numbers::pi / 360.0), k = FIT_VIEW_SHARE * 2.0 * t;
        // The width is held to the same share of a view as wide as it is high,
        // the narrowest the panel leaves in the default window.
        const double extent = std::max(height, width);
        scale = k * depth / (extent + k * hi[2]);
    } else {
        scale = std::min(height > 0 ? FIT_VIEW_SHARE * 2.0 * ORTHO_HALF_HEIGHT / height : INFINITY,
                         width > 0 ? FIT_VIEW_SHARE * 2.0 * ORTHO_HALF_HEIGHT / width : INFINITY);
    }
    if (!(scale > 0.0) || !std::isfinite(scale)) return false;
    out.scale = float(scale);
    out.position = makeVec3(float(-scale * (lo[0] + hi[0]) * 0.5), float(-scale * (lo[1] + hi[1]) * 0.5), float(-depth));
    return std::isfinite(out.scale) && std::isfinite(out.position.x) && std::isfinite(out.position.y);
}

void fitView() {
    if (modelList.size() < 2) return;
    auto* mesh = dynamic_cast<CTavModel*>(modelList[1]);
    if (!mesh || mesh->vertexCount == 0) return;
    CTavAbsModel& world = *modelList[0];
    ViewFit fit;
    if (!computeFitView(world, *mesh, mesh->extentLower, mesh->extentUpper, (usePerspective & 1) != 0, fit)) return;
    world.scale = makeVec3(fit.scale, fit.scale, fit.scale);
    world.position = fit.position;
    // The mesh's eye-space moves use the world transform: give it the new one,
    // as the end of a drag of the world does from the frame it left.
    Mat4 m = translationMat4(world.position.x, world.position.y, world.position.z);
    const Affine turn = Affine::of(world, true, false);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m.m[j * 4 + i] = float(turn.r[i][j]);
    Mat4 inverse = m;
    if (isFinite(m) && invert(inverse) && isFinite(inverse)) mesh->setViewMatrices(m, inverse);
}

void onFitView(int /*id*/) { fitView(); }

void onSpecialKey(int key) {
    if (key == SPECIAL_KEY_HOME) fitView();
}
