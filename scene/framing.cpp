#include "scene/framing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace meshtrace {

namespace {

// ---- Transforms in double ---------------------------------------------------------

struct Mat3 {
    double m[3][3];
};

Mat3 multiply3(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}

// Rx(rotation.x) * Ry(rotation.y) * diag(scale): the linear part of the object
// transform, applied to a point as glRotatef about x, about y and glScalef do.
Mat3 linearPart(const CTavAbsModel& model, bool withScale) {
    const double ax = model.rotation.x * std::numbers::pi / 180.0, ay = model.rotation.y * std::numbers::pi / 180.0;
    const double cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay);
    const Mat3 rxy{{{cy, 0, sy}, {sx * sy, cx, -sx * cy}, {-cx * sy, sx, cx * cy}}};
    if (!withScale) return rxy;
    const Mat3 s{{{model.scale.x, 0, 0}, {0, model.scale.y, 0}, {0, 0, model.scale.z}}};
    return multiply3(rxy, s);
}

void apply3(const Mat3& a, const double p[3], double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = a.m[i][0] * p[0] + a.m[i][1] * p[1] + a.m[i][2] * p[2];
}

// ---- Convex hulls in the planes the view sees ---------------------------------------
//
// A point of the framed mesh lands at eye position W + s A (A fixed per point, W the
// world's position, s the mesh's scale). Its place on screen in y is
// (W.y + s A.y) / (D - s A.z) (D the world's distance), a linear-fractional function
// of (A.z, A.y), whose largest and smallest values over a point set are taken at
// vertices of the set's convex hull; so is every extreme of the orthographic
// projection and of the depth. The search below reads only the hull of the points in
// the (A.z, A.y) plane and in the (A.z, A.x) plane.

struct Point2 {
    double u, v;  // u: A.z (towards the eye), v: A.y or A.x
};

double cross(const Point2& o, const Point2& a, const Point2& b) {
    return (a.u - o.u) * (b.v - o.v) - (a.v - o.v) * (b.u - o.u);
}

// Andrew's monotone chain (A. M. Andrew, "Another efficient algorithm for convex hulls
// in two dimensions", 1979): the hull's vertices counter-clockwise, collinear points
// dropped; one or two points for a degenerate set.
std::vector<Point2> convexHull(std::vector<Point2> p) {
    std::sort(p.begin(), p.end(), [](const Point2& a, const Point2& b) { return a.u < b.u || (a.u == b.u && a.v < b.v); });
    p.erase(std::unique(p.begin(), p.end(), [](const Point2& a, const Point2& b) { return a.u == b.u && a.v == b.v; }),
            p.end());
    if (p.size() < 3) return p;
    std::vector<Point2> h(2 * p.size());
    size_t k = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
        h[k++] = p[i];
    }
    for (size_t i = p.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
        h[k++] = p[i];
    }
    h.resize(k - 1);
    return h;
}

// The Akl-Toussaint filter (S. G. Akl, G. T. Toussaint, "A fast convex hull algorithm",
// 1978): the points extreme in eight directions span a polygon whose strict inside
// holds no hull vertex, which for a dense mesh is nearly every point; only the rest
// are sorted for the hull.
struct HullFilter {
    static constexpr int DIRECTIONS = 8;
    static constexpr double DU[DIRECTIONS] = {1, -1, 0, 0, 1, 1, -1, -1};
    static constexpr double DV[DIRECTIONS] = {0, 0, 1, -1, 1, -1, 1, -1};
    std::array<Point2, DIRECTIONS> extreme{};
    std::array<double, DIRECTIONS> best{};
    bool any = false;
    std::vector<Point2> polygon;  // counter-clockwise, once seal() has run
    std::vector<Point2> kept;

    void see(const Point2& p) {
        for (int d = 0; d < DIRECTIONS; ++d) {
            const double value = DU[d] * p.u + DV[d] * p.v;
            if (!any || value > best[d]) best[d] = value, extreme[d] = p;
        }
        any = true;
    }
    void seal() {
        polygon = convexHull(std::vector<Point2>(extreme.begin(), extreme.end()));
        kept.assign(polygon.begin(), polygon.end());
    }
    void offer(const Point2& p) {
        if (polygon.size() >= 3) {
            bool inside = true;
            for (size_t i = 0; i < polygon.size() && inside; ++i)
                inside = cross(polygon[i], polygon[(i + 1) % polygon.size()], p) > 0;
            if (inside) return;
        }
        kept.push_back(p);
    }
    std::vector<Point2> hull() { return convexHull(std::move(kept)); }
};

// ---- The perspective search ------------------------------------------------------------

// On screen, along one axis, for the mesh scale s: the lateral offset w of the world
// (its position's x or y) that centres the hull's projection, and the projection's
// extent in units of the view's half size at distance 1 (tan of the half angle).
struct Centred {
    double offset;
    double extent;
};

Centred centreOnAxis(const std::vector<Point2>& hull, double s, double distance) {
    // The projections (w + s v) / (D - s u) grow with w, each at its own positive rate,
    // so the sum of the largest and the smallest grows with w: halving finds its zero,
    // which lies between the offsets that put every point on one side.
    double vlo = INFINITY, vhi = -INFINITY;
    for (const Point2& p : hull) vlo = std::min(vlo, p.v), vhi = std::max(vhi, p.v);
    auto range = [&](double w, double& lo, double& hi) {
        lo = INFINITY, hi = -INFINITY;
        for (const Point2& p : hull) {
            const double x = (w + s * p.v) / (distance - s * p.u);
            lo = std::min(lo, x), hi = std::max(hi, x);
        }
    };
    double below = -s * vhi, above = -s * vlo;
    for (int k = 0; k < 100 && below < above; ++k) {
        const double middle = 0.5 * (below + above);
        if (middle <= below || middle >= above) break;
        double lo, hi;
        range(middle, lo, hi);
        (lo + hi < 0 ? below : above) = middle;
    }
    const double w = 0.5 * (below + above);
    double lo, hi;
    range(w, lo, hi);
    return {w, hi - lo};
}

bool finite3(const double p[3]) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

}  // namespace

bool frameMesh(const CTavAbsModel& world, const CTavAbsModel& mesh, const float* xyz, size_t count,
               const ViewShape& view, MeshFraming& out) {
    if (count == 0 || xyz == nullptr) return false;
    const double aspect = view.aspect > 0.0 && std::isfinite(view.aspect) ? view.aspect : 1.0;

    // The points as the mesh's rotation turns them, q = Rm x, and their box: the mesh
    // will stand at s (q + c0), c0 putting the box's bottom on the floor and its
    // middle in x and z over the world's origin.
    const Mat3 meshTurn = linearPart(mesh, false);
    double qlo[3] = {INFINITY, INFINITY, INFINITY}, qhi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (size_t k = 0; k < count; ++k) {
        const double x[3] = {xyz[3 * k], xyz[3 * k + 1], xyz[3 * k + 2]};
        double q[3];
        apply3(meshTurn, x, q);
        if (!finite3(q)) return false;
        for (int a = 0; a < 3; ++a) qlo[a] = std::min(qlo[a], q[a]), qhi[a] = std::max(qhi[a], q[a]);
    }
    const double c0[3] = {-0.5 * (qlo[0] + qhi[0]), -qlo[1], -0.5 * (qlo[2] + qhi[2])};

    // In the eye's axes, before the mesh's scale: A = Rw Sw (q + c0) = N x + b.
    const Mat3 worldLinear = linearPart(world, true);
    const Mat3 n = multiply3(worldLinear, meshTurn);
    double b[3];
    apply3(worldLinear, c0, b);
    auto eyeAxes = [&](size_t k, double a[3]) {
        const double x[3] = {xyz[3 * k], xyz[3 * k + 1], xyz[3 * k + 2]};
        apply3(n, x, a);
        for (int i = 0; i < 3; ++i) a[i] += b[i];
    };

    double alo[3] = {INFINITY, INFINITY, INFINITY}, ahi[3] = {-INFINITY, -INFINITY, -INFINITY};
    HullFilter yPlane, xPlane;
    for (size_t k = 0; k < count; ++k) {
        double a[3];
        eyeAxes(k, a);
        if (!finite3(a)) return false;
        for (int i = 0; i < 3; ++i) alo[i] = std::min(alo[i], a[i]), ahi[i] = std::max(ahi[i], a[i]);
        yPlane.see({a[2], a[1]});
        xPlane.see({a[2], a[0]});
    }
    const double height = ahi[1] - alo[1], width = ahi[0] - alo[0];
    if (!(height > 0.0 || width > 0.0)) return false;

    double distance = -static_cast<double>(world.position.z);
    if (!(distance > NEAR_PLANE && distance < FAR_PLANE)) distance = START_WORLD_DISTANCE;
    const double target = 2.0 * FRAMED_SHARE;  // of the normalised view, -1 ... 1

    // Every point between the clip planes at scale s (the extremes of A.z are hull
    // vertices, and lie in the box).
    auto clipped = [&](double s) {
        return !(distance - s * ahi[2] > NEAR_PLANE && distance - s * alo[2] < FAR_PLANE);
    };

    double scale, offsetX, offsetY;
    if (view.perspective) {
        yPlane.seal();
        xPlane.seal();
        for (size_t k = 0; k < count; ++k) {
            double a[3];
            eyeAxes(k, a);
            yPlane.offer({a[2], a[1]});
            xPlane.offer({a[2], a[0]});
        }
        const std::vector<Point2> yHull = yPlane.hull(), xHull = xPlane.hull();
        const double t = std::tan(PERSPECTIVE_FOVY * std::numbers::pi / 360.0);
        // The share of the target the mesh fills on screen at scale s, centred; a scale
        // that puts a point outside the clip planes counts as too large.
        auto fill = [&](double s) -> double {
            if (clipped(s)) return INFINITY;
            const double ey = centreOnAxis(yHull, s, distance).extent / t;
            const double ex = centreOnAxis(xHull, s, distance).extent / (t * aspect);
            return std::max(ey, ex) / target;
        };
        // The mesh grows on screen with its scale (it also comes nearer where it lies in
        // front of the world's origin): the scale that fills the target is found by
        // doubling, then halving. A mesh that can never fill it before it reaches a clip
        // plane stops just short of that plane.
        double below = 0.0, above = target * t * distance / std::max(height, width / aspect);
        int doublings = 0;
        for (; doublings < 200 && fill(above) < 1.0; ++doublings) below = above, above *= 2.0;
        if (doublings == 200) return false;
        for (int k = 0; k < 60; ++k) {
            const double middle = 0.5 * (below + above);
            (fill(middle) < 1.0 ? below : above) = middle;
        }
        scale = below;
        offsetY = centreOnAxis(yHull, scale, distance).offset;
        offsetX = centreOnAxis(xHull, scale, distance).offset;
    } else {
        // glOrtho's box: 2 ORTHO_HALF_HEIGHT high, aspect times that wide; a linear
        // projection, so the box's middle is the middle on screen.
        scale = target * ORTHO_HALF_HEIGHT / std::max(height, width / aspect);
        // Held between the clip planes, a little inside them, so that nothing of the mesh
        // is cut off (a rod that points at the eye is framed smaller).
        constexpr double INSIDE = 0.999;
        if (ahi[2] > 0.0) scale = std::min(scale, INSIDE * (distance - NEAR_PLANE) / ahi[2]);
        if (alo[2] < 0.0) scale = std::min(scale, INSIDE * (FAR_PLANE - distance) / -alo[2]);
        offsetX = -scale * 0.5 * (alo[0] + ahi[0]);
        offsetY = -scale * 0.5 * (alo[1] + ahi[1]);
    }
    if (!(scale > 0.0) || !std::isfinite(scale)) return false;

    MeshFraming f;
    f.meshScale = static_cast<float>(scale);
    f.meshPosition = makeVec3(static_cast<float>(scale * c0[0]), static_cast<float>(scale * c0[1]),
                              static_cast<float>(scale * c0[2]));
    f.worldPosition = makeVec3(static_cast<float>(offsetX), static_cast<float>(offsetY),
                               distance == -static_cast<double>(world.position.z)
                                   ? world.position.z
                                   : static_cast<float>(-START_WORLD_DISTANCE));
    const bool finite = std::isfinite(f.meshScale) && f.meshScale > 0.0f && std::isfinite(f.meshPosition.x) &&
                        std::isfinite(f.meshPosition.y) && std::isfinite(f.meshPosition.z) &&
                        std::isfinite(f.worldPosition.x) && std::isfinite(f.worldPosition.y);
    if (!finite) return false;
    out = f;
    return true;
}

Mat4 objectMatrix(const CTavAbsModel& model) {
    // As the fixed pipeline composes glTranslatef, glRotatef(x), glRotatef(y), glScalef:
    // each multiplied on the right, in float.
    auto rotation = [](float degrees, bool aboutX) {
        const double radians = static_cast<double>(degrees) * std::numbers::pi / 180.0;
        const float c = static_cast<float>(std::cos(radians)), s = static_cast<float>(std::sin(radians));
        Mat4 r = identityMat4();
        if (aboutX) {
            r.m[5] = c, r.m[6] = s, r.m[9] = -s, r.m[10] = c;
        } else {
            r.m[0] = c, r.m[2] = -s, r.m[8] = s, r.m[10] = c;
        }
        return r;
    };
    Mat4 scaling = identityMat4();
    scaling.m[0] = model.scale.x;
    scaling.m[5] = model.scale.y;
    scaling.m[10] = model.scale.z;
    Mat4 m = translationMat4(model.position.x, model.position.y, model.position.z);
    m = multiply(m, rotation(model.rotation.x, true));
    m = multiply(m, rotation(model.rotation.y, false));
    return multiply(m, scaling);
}

bool frameMeshModel(const CTavAbsModel& world, CTavModel& mesh, const ViewShape& view, MeshFraming& out) {
    if (mesh.vertexCount == 0) return false;
    const float* points = mesh.readBackPositions();
    size_t count = mesh.vertexCount;
    float corners[8 * 3];
    if (points == nullptr) {
        const Vec3 &lo = mesh.extentLower, &hi = mesh.extentUpper;
        for (int k = 0; k < 8; ++k) {
            corners[3 * k] = (k & 4) ? hi.x : lo.x;
            corners[3 * k + 1] = (k & 2) ? hi.y : lo.y;
            corners[3 * k + 2] = (k & 1) ? hi.z : lo.z;
        }
        points = corners;
        count = 8;
    }
    return frameMesh(world, mesh, points, count, view, out);
}

void applyMeshFraming(const MeshFraming& f, CTavAbsModel& world, CTavAbsModel& mesh) {
    mesh.scale = makeVec3(f.meshScale, f.meshScale, f.meshScale);
    mesh.position = f.meshPosition;
    world.position = f.worldPosition;
    // The mesh's eye-space moves go through the world transform: give it the new one,
    // as the end of a drag of the world does from the frame it left.
    const Mat4 m = objectMatrix(world);
    Mat4 inverse = m;
    if (isFinite(m) && invert(inverse) && isFinite(inverse)) mesh.setViewMatrices(m, inverse);
}

}  // namespace meshtrace
