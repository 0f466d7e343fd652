#include "accel/all_crossings.h"

#include <cmath>

namespace meshtrace {

namespace {

// The per-ray constants of every descent below.
struct CrossingRay {
    Ray ray;
    double slack;  // hitSlack
    double pad;    // hitBoxPad(slack)
    float lo, hi;
};

// False for a ray that can cross nothing: a direction with a NaN, or all zero (the
// triangle test then has no determinant), or an empty range.
bool prepare(const Ray& given, float lo, float hi, CrossingRay& r) {
    const Vec3& d = given.direction;
    if (std::isnan(d.x) || std::isnan(d.y) || std::isnan(d.z)) return false;
    if (d.x == 0.0f && d.y == 0.0f && d.z == 0.0f) return false;
    if (!(lo < hi) || !(hi > 0.0f)) return false;
    r.ray = given;
    setInverseDirection(r.ray);
    r.slack = hitSlack(r.ray);
    r.pad = hitBoxPad(r.slack);
    r.lo = lo;
    r.hi = hi;
    return true;
}

// Whether a node whose faces' box intervals all lie within [tNear, tFar] (as float
// slab or plane distances) can hold a face accepted in (lo, hi): every accepted face
// has hitBoxLow(te) <= t <= hitBoxHigh(tx) with tNear <= te and tx <= tFar, and both
// pads are monotone. A NaN bound is no bound (the comparisons are false on NaN).
bool mayHold(const CrossingRay& r, float tNear, float tFar) {
    // A box entered at +inf or left at -inf (off the slab of an axis the ray is flat
    // on) holds only faces whose own interval is as empty: confirmHit's box test is
    // false on the NaN pad of an infinite bound.
    if (tNear == INFINITY || tFar == -INFINITY) return false;
    const double low = hitBoxLow(tNear, r.pad), high = hitBoxHigh(tFar, r.pad);
    if (low >= r.hi) return false;
    if (high <= r.lo || high <= 0.0) return false;
    return !(low > high);
}

// Tests faces [first, first + count) of the buffer and appends those accepted.
void testFaces(const CrossingRay& r, const TraceVertex* vertices, const TraceFace* faces, uint32_t first,
               uint32_t count, std::vector<RayCrossing>& out) {
    for (uint32_t f = first; f < first + count; ++f) {
        const uint32_t* v = faces[f].vertexIndex;
        HitRecord hit;
        if (soundHit(vertices[v[0]].position, vertices[v[1]].position, vertices[v[2]].position, r.ray, r.slack, r.hi,
                     hit) &&
            hit.t > r.lo) {
            out.push_back(RayCrossing{hit.t, f, hit.b1, hit.b2});
        }
    }
}

// The larger/smaller of a running bound and a candidate; a NaN candidate never
// replaces the bound (as in the slab test and the closest-hit descents).
float raised(float running, float candidate) { return candidate > running ? candidate : running; }
float lowered(float running, float candidate) { return candidate < running ? candidate : running; }

}  // namespace

// The BIH: the closest-hit descent's interval rules (accel/bih_descent.inc), with the
// range fixed. tmin only grows from the scene box's entry by far-plane distances and
// tmax only shrinks by near-plane distances, each plane bounding every face below.
void allCrossings(const BihView& view, const Ray& given, float lo, float hi, std::vector<RayCrossing>& out,
                  CrossingStats* stats) {
    CrossingRay r;
    if (view.nodes == nullptr || !prepare(given, lo, hi, r)) return;
    float tmin, tmax;
    if (!intersectBox(r.ray, view.sceneMin, view.sceneMax, tmin, tmax)) return;
    const float origin[3] = {r.ray.origin.x, r.ray.origin.y, r.ray.origin.z};
    const float direction[3] = {r.ray.direction.x, r.ray.direction.y, r.ray.direction.z};
    const float inv[3] = {r.ray.invDirection.x, r.ray.invDirection.y, r.ray.invDirection.z};

    struct Entry {
        uint32_t node;
        float tmin, tmax;
    };
    Entry stack[MAX_BIH_DEPTH_LIMIT + 1];
    const uint32_t capacity = bihStackCapacity(view);
    uint32_t size = 0;
    uint32_t current = 0;
    for (;;) {
        const BihNode& node = view.nodes[current];
        bool next = true;
        if (!mayHold(r, tmin, tmax)) {
            // nothing below can be accepted
        } else if (node.axis == LEAF_AXIS) {
            if (stats != nullptr) {
                ++stats->leaves;
                stats->faceTests += node.faceCount;
            }
            testFaces(r, view.vertices, view.faces, node.firstFace, node.faceCount, out);
        } else {
            if (stats != nullptr) ++stats->innerNodes;
            const uint32_t a = node.axis;
            const bool negative = direction[a] < 0.0f;
            const uint32_t nearChild = node.children + (negative ? 1 : 0);
            const uint32_t farChild = node.children + (negative ? 0 : 1);
            bool reachNear, reachFar;
            float nearTmax = tmax, farTmin = tmin;
            if (std::fabs(direction[a]) < PLANE_DIRECTION_EPSILON) {
                // No usable plane distance: a child is reached when the origin lies on
                // its side of its plane, with the interval unchanged.
                const bool reachLeft = origin[a] <= node.clipLeft;
                const bool reachRight = origin[a] >= node.clipRight;
                reachNear = negative ? reachRight : reachLeft;
                reachFar = negative ? reachLeft : reachRight;
            } else {
                const float clipNear = negative ? node.clipRight : node.clipLeft;
                const float clipFar = negative ? node.clipLeft : node.clipRight;
                const float tNear = (clipNear - origin[a]) * inv[a];
                const float tFar = (clipFar - origin[a]) * inv[a];
                const bool none = tmin >= tNear && tmax <= tFar;
                const bool beyondNear = tmin > tNear;
                const bool beforeFar = tmax < tFar;
                reachNear = !none && !beyondNear;
                reachFar = !none && (beyondNear || !beforeFar);
                nearTmax = lowered(tmax, tNear);
                farTmin = raised(tmin, tFar);
            }
            if (reachNear && reachFar && size < capacity) stack[size++] = Entry{farChild, farTmin, tmax};
            if (reachNear) {
                current = nearChild;
                tmax = nearTmax;
                next = false;
            } else if (reachFar) {
                current = farChild;
                tmin = farTmin;
                next = false;
            }
        }
        if (next) {
            if (size == 0) return;
            const Entry& e = stack[--size];
            current = e.node;
            tmin = e.tmin;
            tmax = e.tmax;
        }
    }
}

// The BVH: every child box whose slab interval may hold an accepted face, as the
// box test of the closest-hit descent computes it (accel/bvh_descent.inc: the row met
// first by the sign of the reciprocal, -0 counting as negative; a NaN plane distance
// never replaces the running bound).
void allCrossings(const BvhView& view, const Ray& given, float lo, float hi, std::vector<RayCrossing>& out,
                  CrossingStats* stats) {
    CrossingRay r;
    if (view.nodes == nullptr || !prepare(given, lo, hi, r)) return;
    const float origin[3] = {r.ray.origin.x, r.ray.origin.y, r.ray.origin.z};
    const float inv[3] = {r.ray.invDirection.x, r.ray.invDirection.y, r.ray.invDirection.z};
    uint32_t nearRow[3], farRow[3];
    for (uint32_t a = 0; a < 3; ++a) {
        const bool negative = !(inv[a] >= 0.0f);
        nearRow[a] = negative ? BVH_HI_X + a : BVH_LO_X + a;
        farRow[a] = negative ? BVH_LO_X + a : BVH_HI_X + a;
    }
    uint32_t stack[BVH_STACK_CAPACITY];
    uint32_t size = 0;
    stack[size++] = 0;  // the root is always an inner node
    while (size > 0) {
        const BvhNode& node = view.nodes[stack[--size]];
        if (stats != nullptr) ++stats->innerNodes;
        for (uint32_t k = 0; k < BVH_WIDTH; ++k) {
            if (node.faceCount[k] == 0 && node.child[k] == 0) break;  // empty slots come last
            float tNear = -INFINITY, tFar = INFINITY;
            for (uint32_t a = 0; a < 3; ++a) {
                tNear = raised(tNear, (node.bounds[nearRow[a]][k] - origin[a]) * inv[a]);
                tFar = lowered(tFar, (node.bounds[farRow[a]][k] - origin[a]) * inv[a]);
            }
            if (!mayHold(r, tNear, tFar)) continue;
            if (node.faceCount[k] != 0) {
                if (stats != nullptr) {
                    ++stats->leaves;
                    stats->faceTests += node.faceCount[k];
                }
                testFaces(r, view.vertices, view.faces, node.child[k], node.faceCount[k], out);
            } else if (size < BVH_STACK_CAPACITY) {
                stack[size++] = node.child[k];
            }
        }
    }
}

void allCrossingsOfEveryFace(const TraceVertex* vertices, const TraceFace* faces, uint32_t faceCount,
                             const Ray& given, float lo, float hi, std::vector<RayCrossing>& out,
                             CrossingStats* stats) {
    CrossingRay r;
    if (!prepare(given, lo, hi, r)) return;
    if (stats != nullptr) stats->faceTests += faceCount;
    testFaces(r, vertices, faces, 0, faceCount, out);
}

}  // namespace meshtrace
