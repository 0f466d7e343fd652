#include "app/fit_view.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "app/shell.h"

namespace meshtrace {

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

bool computeFitView(const CTavAbsModel& world, const CTavAbsModel& mesh, const float* xyz, size_t count,
                    bool perspective, ViewFit& out) {
    // The points in the world's turned frame before its scale and position:
    // eye = position + scale * q.
    const Affine meshTransform = Affine::of(mesh, true, true);
    const Affine worldTurn = Affine::of(world, false, false);
    std::vector<double> q(3 * count);
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (size_t k = 0; k < count; ++k) {
        const double point[3] = {xyz[3 * k], xyz[3 * k + 1], xyz[3 * k + 2]};
        double placed[3];
        meshTransform.apply(point, placed);
        worldTurn.apply(placed, &q[3 * k]);
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], q[3 * k + a]);
            hi[a] = std::max(hi[a], q[3 * k + a]);
        }
    }
    const double height = hi[1] - lo[1], width = hi[0] - lo[0];
    if (!(height > 0.0 || width > 0.0)) return false;
    const double cx = (lo[0] + hi[0]) * 0.5, cy = (lo[1] + hi[1]) * 0.5;

    double depth = -world.position.z; // distance of the world's origin in front of the eye
    if (!(depth > NEAR_PLANE)) depth = -START_DEPTH;
    const double target = FIT_VIEW_SHARE * 2.0; // of the normalised height, -1 ... 1
    double scale;
    if (perspective) {
        // The points' extent on screen grows with the scale (they grow and come
        // nearer), so the scale that makes it the target is found by halving.
        // The width is held to the same share of a view as wide as it is high,
        // the narrowest the panel leaves in the default window.
        const double t = std::tan(PERSPECTIVE_FOVY * std::numbers::pi / 360.0);
        auto extentAt = [&](double s) -> double {
            double ylo = INFINITY, yhi = -INFINITY, xlo = INFINITY, xhi = -INFINITY;
            for (size_t k = 0; k < count; ++k) {
                const double d = depth - s * q[3 * k + 2];
                if (!(d > NEAR_PLANE)) return INFINITY; // in front of the near plane: too large
                const double y = s * (q[3 * k + 1] - cy) / (d * t), x = s * (q[3 * k] - cx) / (d * t);
                ylo = std::min(ylo, y), yhi = std::max(yhi, y), xlo = std::min(xlo, x), xhi = std::max(xhi, x);
            }
            return std::max(yhi - ylo, xhi - xlo);
        };
        double below = 0.0, above = target * t * depth / std::max(height, width);
        for (int k = 0; k < 200 && extentAt(above) < target; ++k) below = above, above *= 2.0;
        for (int k = 0; k < 60; ++k) {
            const double middle = (below + above) * 0.5;
            (extentAt(middle) < target ? below : above) = middle;
        }
        scale = below;
    } else {
        scale = std::min(height > 0 ? target * ORTHO_HALF_HEIGHT / height : INFINITY,
                         width > 0 ? target * ORTHO_HALF_HEIGHT / width : INFINITY);
    }
    if (!(scale > 0.0) || !std::isfinite(scale)) return false;
    out.scale = static_cast<float>(scale);
    out.position =
        makeVec3(static_cast<float>(-scale * cx), static_cast<float>(-scale * cy), static_cast<float>(-depth));
    return std::isfinite(out.scale) && std::isfinite(out.position.x) && std::isfinite(out.position.y);
}

void fitView() {
    if (shell().modelList.size() < 2) return;
    auto* mesh = dynamic_cast<CTavModel*>(shell().modelList[1]);
    if (!mesh || mesh->vertexCount == 0) return;
    CTavAbsModel& world = *shell().modelList[0];
    const float* points = mesh->readBackPositions();
    size_t count = mesh->vertexCount;
    float corners[8 * 3];
    if (!points) {
        const Vec3 &lo = mesh->extentLower, &hi = mesh->extentUpper;
        for (int k = 0; k < 8; ++k) {
            corners[3 * k] = (k & 4) ? hi.x : lo.x;
            corners[3 * k + 1] = (k & 2) ? hi.y : lo.y;
            corners[3 * k + 2] = (k & 1) ? hi.z : lo.z;
        }
        points = corners;
        count = 8;
    }
    ViewFit fit;
    if (!computeFitView(world, *mesh, points, count, (shell().usePerspective & 1) != 0, fit)) return;
    world.scale = makeVec3(fit.scale, fit.scale, fit.scale);
    world.position = fit.position;
    // The mesh's eye-space moves use the world transform: give it the new one,
    // as the end of a drag of the world does from the frame it left.
    Mat4 m = translationMat4(world.position.x, world.position.y, world.position.z);
    const Affine turn = Affine::of(world, true, false);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m.m[j * 4 + i] = static_cast<float>(turn.r[i][j]);
    Mat4 inverse = m;
    if (isFinite(m) && invert(inverse) && isFinite(inverse)) mesh->setViewMatrices(m, inverse);
}

void onFitView(int /*id*/) { fitView(); }

void onSpecialKey(int key) {
    if (key == SPECIAL_KEY_HOME) fitView();
}

}  // namespace meshtrace
