#include "accel/bih_traverse.h"

#include <algorithm>
#include <cassert>

#include "accel/bih_build.h"
#include "accel/triangle_packet.h"
#include "trace/render_context.h"

namespace {

// One deferred far child: the node and the interval with which it is reached.
struct TraversalEntry {
    uint32_t node;
    float tmin;
    float tmax;
};

// The ray as the descent reads it, with every per-axis quantity indexable by the
// node's axis (no branches on the axis in the node loop).
struct DescentRay {
    float origin[3];
    float invDirection[3];
    uint32_t negative[3];  // direction < 0; a zero of either sign counts as not negative
    bool flat[3];          // |direction| < 1e-10: the plane distances carry no information
};

inline DescentRay prepare(const Ray& ray) {
    DescentRay r;
    const float o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const float d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    const float inv[3] = {ray.invDirection.x, ray.invDirection.y, ray.invDirection.z};
    for (int a = 0; a < 3; ++a) {
        r.origin[a] = o[a];
        r.invDirection[a] = inv[a];
        r.negative[a] = d[a] < 0.0f ? 1u : 0u;
        r.flat[a] = std::fabs(d[a]) < PLANE_DIRECTION_EPSILON;
    }
    return r;
}

// "The larger/smaller of the running bound and a candidate": a NaN candidate never
// replaces the running bound, as in the slab test.
inline float raiseTo(float running, float candidate) { return candidate > running ? candidate : running; }
inline float lowerTo(float running, float candidate) { return candidate < running ? candidate : running; }

// The descent shared by both queries. `leaf(first, count)` processes a leaf and
// returns true to end the traversal. With kStats the descent also counts its work.
//
// Per inner node, with near/far chosen by the sign of the direction on the node's
// axis, tNear = where the ray leaves the near child's slab, tFar = where it enters
// the far child's, the first matching rule decides:
//   1. tmin >= tNear and tmax <= tFar: neither child;
//   2. tmin > tNear: far only, tmin raised to tFar;
//   3. tmax < tFar: near only, tmax lowered to tNear;
//   4. both: far pushed with [max(tmin, tFar), tmax], near taken with tmax lowered to tNear.
// A ray flat on the axis (|direction| < 1e-10) has no usable plane distances; it
// reaches the left child when its origin is at most clipLeft, the right child when
// at least clipRight, each with the interval unchanged, near before far.
//
// The stack holds at most one entry per level of inner nodes on the current path,
// so a tree built with the view's depth limit never fills it; the capacity check
// only keeps a tree/limit mismatch from writing past the array.
template <bool kStats, class Leaf>
inline void bihDescend(const BihView& view, const Ray& ray, Leaf&& leaf, BihDescentStats* stats) {
    float tmin, tmax;
    if (!intersectBox(ray, view.sceneMin, view.sceneMax, tmin, tmax)) return;

    const DescentRay r = prepare(ray);
    TraversalEntry stack[MAX_BIH_DEPTH_LIMIT + 1];
    const uint32_t capacity = bihStackCapacity(view);
    uint32_t size = 0;
    const BihNode* nodes = view.nodes;
    uint32_t current = 0;

    for (;;) {
        const BihNode& node = nodes[current];
        bool next;  // take the next stack entry
        if (node.axis == LEAF_AXIS) {
            if constexpr (kStats) ++stats->leaves;
            if (leaf(node.firstFace, node.faceCount)) return;
            next = true;
        } else {
            if constexpr (kStats) ++stats->innerNodes;
            const uint32_t a = node.axis;
            const uint32_t neg = r.negative[a];
            const uint32_t nearChild = node.children + neg;
            const uint32_t farChild = node.children + 1 - neg;
            bool reachNear, reachFar;
            float nearTmin = tmin, nearTmax = tmax, farTmin = tmin, farTmax = tmax;
            if (r.flat[a]) [[unlikely]] {
                const bool reachLeft = r.origin[a] <= node.clipLeft;
                const bool reachRight = r.origin[a] >= node.clipRight;
                reachNear = neg ? reachRight : reachLeft;
                reachFar = neg ? reachLeft : reachRight;
            } else {
                const float clipNear = neg ? node.clipRight : node.clipLeft;
                const float clipFar = neg ? node.clipLeft : node.clipRight;
                const float tNear = (clipNear - r.origin[a]) * r.invDirection[a];
                const float tFar = (clipFar - r.origin[a]) * r.invDirection[a];
                if (tmin >= tNear && tmax <= tFar) {
                    reachNear = reachFar = false;
                } else if (tmin > tNear) {
                    reachNear = false;
                    reachFar = true;
                    farTmin = raiseTo(tmin, tFar);
                } else if (tmax < tFar) {
                    reachNear = true;
                    reachFar = false;
                    nearTmax = lowerTo(tmax, tNear);
                } else {
                    reachNear = reachFar = true;
                    farTmin = raiseTo(tmin, tFar);
                    nearTmax = lowerTo(tmax, tNear);
                }
            }
            if (reachNear) {
                if (reachFar) {
                    assert(size < capacity && "tree deeper than the view's depth limit");
                    if (size < capacity) {
                        stack[size++] = {farChild, farTmin, farTmax};
                        if constexpr (kStats) stats->maxStackDepth = std::max(stats->maxStackDepth, size);
                    }
                }
                current = nearChild;
                tmin = nearTmin;
                tmax = nearTmax;
                next = false;
            } else if (reachFar) {
                current = farChild;
                tmin = farTmin;
                tmax = farTmax;
                next = false;
            } else {
                next = true;
            }
        }
        if (next) {
            if (size == 0) return;
            const TraversalEntry& e = stack[--size];
            current = e.node;
            tmin = e.tmin;
            tmax = e.tmax;
        }
    }
}

// Closest-hit leaf: every face in buffer order, replacing the record only on a
// strictly smaller t, so of equal distances the face met first stays. Hits are not
// compared with the node's interval. Faces are solved four at a time (bit-identical
// to the scalar test); the lanes that pass are then taken in face order.
struct ClosestHitLeaf {
    const TraceVertex* vertices;
    const TraceFace* faces;
    const Ray* ray;
    HitRecord* hit;
    uint32_t* face;
    uint32_t found;
    uint32_t* faceTests;  // null unless counting

    inline bool operator()(uint32_t first, uint32_t count) {
        const uint32_t end = first + count;
        packet::Corners corners;
        for (uint32_t f = first; f < end; f += 4) {
            const uint32_t n = std::min(4u, end - f);
            packet::gather(vertices, faces, f, n, corners);
            const packet::Hits h = packet::intersect(corners, *ray);
            // Lanes not below the best t at the start of the group cannot pass later:
            // the best only decreases.
            uint32_t bits = packet::candidates(h, 0.0f, hit->t, n);
            while (bits != 0) {
                const uint32_t l = static_cast<uint32_t>(__builtin_ctz(bits));
                bits &= bits - 1;
                if (h.t[l] < hit->t) {
                    *hit = HitRecord{h.b0[l], h.b1[l], h.b2[l], h.t[l]};
                    *face = f + l;
                    found = 1;
                }
            }
        }
        if (faceTests != nullptr) *faceTests += count;
        return false;
    }
};

// Shadow leaf: faces in buffer order while the sum is below 1; a face blocks with
// 0 < t < 1, every weight > -1e-9, and an index other than the ignored one.
struct ShadowLeaf {
    const TraceVertex* vertices;
    const TraceFace* faces;
    const Ray* ray;
    uint32_t ignoreFace;
    float opacity;

    inline bool operator()(uint32_t first, uint32_t count) {
        const uint32_t end = first + count;
        packet::Corners corners;
        for (uint32_t f = first; f < end && opacity < 1.0f; f += 4) {
            const uint32_t n = std::min(4u, end - f);
            packet::gather(vertices, faces, f, n, corners);
            const packet::Hits h = packet::intersect(corners, *ray);
            uint32_t bits = packet::candidates(h, 0.0f, 1.0f, n);
            if (ignoreFace - f < n) bits &= ~(1u << (ignoreFace - f));
            while (bits != 0 && opacity < 1.0f) {
                const uint32_t l = static_cast<uint32_t>(__builtin_ctz(bits));
                bits &= bits - 1;
                opacity += 1.0f - faces[f + l].material.transparency;
            }
        }
        return !(opacity < 1.0f);
    }
};

}  // namespace

uint32_t bihStackCapacity(const BihView& view) { return std::min(view.maxBihDepth, MAX_BIH_DEPTH_LIMIT) + 1; }

BihView makeBihView(const BihTree& tree, const TraceVertex* vertices, const TraceFace* faces) {
    BihView v;
    v.nodes = tree.nodes.data();
    v.vertices = vertices;
    v.faces = faces;
    v.sceneMin = tree.sceneMin;
    v.sceneMax = tree.sceneMax;
    v.maxBihDepth = tree.maxBihDepth;
    return v;
}

BihView renderContextBihView() {
    BihView v;
    v.nodes = bihTree;
    v.vertices = traceVertices;
    v.faces = traceFaces;
    v.sceneMin = renderSettings->sceneMin;
    v.sceneMax = renderSettings->sceneMax;
    v.maxBihDepth = renderSettings->maxBihDepth;
    return v;
}

uint32_t findClosestHit(const BihView& view, const Ray& ray, uint32_t& face, HitRecord& hit) {
    ClosestHitLeaf leaf{view.vertices, view.faces, &ray, &hit, &face, 0, nullptr};
    bihDescend<false>(view, ray, leaf, nullptr);
    return leaf.found;
}

uint32_t findClosestHitWithStats(const BihView& view, const Ray& ray, uint32_t& face, HitRecord& hit,
                                 BihDescentStats& stats) {
    ClosestHitLeaf leaf{view.vertices, view.faces, &ray, &hit, &face, 0, &stats.faceTests};
    bihDescend<true>(view, ray, leaf, &stats);
    return leaf.found;
}

float shadowOpacity(const BihView& view, const Ray& ray, uint32_t ignoreFace) {
    ShadowLeaf leaf{view.vertices, view.faces, &ray, ignoreFace, 0.0f};
    bihDescend<false>(view, ray, leaf, nullptr);
    return leaf.opacity;
}

uint32_t findClosestHit(const Ray& ray, uint32_t& face, HitRecord& hit) {
    return findClosestHit(renderContextBihView(), ray, face, hit);
}

float shadowOpacity(const Ray& ray, uint32_t ignoreFace) {
    return shadowOpacity(renderContextBihView(), ray, ignoreFace);
}
