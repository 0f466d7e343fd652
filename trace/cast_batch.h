// Batch casting through any of the four ways of casting: a CastScene is one structure
// (brute force, the BIH, the BVH or Embree 3) built over its own copy of a scene's
// buffers, and casts arrays of plain rays on N threads into arrays the caller owns.
// The benchmark, the headless tool's ray-set rows and the Python module cast through
// it, so that every figure comes from the same queries.
//
// A ray is plain: an origin, a direction (any length; t is measured in units of it)
// and its own range (tnear, tfar), with no face to ignore. The queries:
//   - closest hit: the nearest face with max(tnear, 0) < t < tfar; t (+inf on a miss),
//     the face as an index into the input's face buffer (-1 on a miss, whatever order
//     the structure keeps its faces in), and the weights b1, b2 of the face's vertices
//     1 and 2 (the point is (1 - b1 - b2) P0 + b1 P1 + b2 P2);
//   - first blocker: whether any face is crossed with max(tnear, 0) < t < tfar.
// Brute force, the BIH and the BVH run the same exact test (accel/brute_force.h: the
// float test confirmed in double), so they report the same faces with the same bits,
// but for which of two faces at exactly the same distance is reported. Embree finds
// faces with its own float test (tnear <= t <= tfar); its closest hit's record is then
// solved again with the exact test, as the render's Embree mode does (unless
// embreeExactRecord is off).
//
// A ray whose direction is zero, whose origin or direction holds a NaN or an infinite
// component, whose range holds a NaN, or whose range max(tnear, 0) < t < tfar is empty,
// misses (tnear = -inf is 0, tfar = +inf no bound). Results and counters are the same
// for every thread count. A const CastScene may be cast through from several threads
// at once (each call runs its own parallel region).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "accel/bih_build.h"
#include "accel/bvh_build.h"
#include "accel/ray.h"
#include "scene/result.h"
#include "scene/trace_records.h"

namespace meshtrace {

// The ways of casting, with the names the tools and the Python module take.
enum class Structure { brute, bih, bvh, embree };
inline constexpr Structure ALL_STRUCTURES[] = {Structure::brute, Structure::bih, Structure::bvh, Structure::embree};

// "brute", "bih", "bvh", "embree".
const char* structureName(Structure structure);
// The structure of a name above; none for any other text.
std::optional<Structure> structureNamed(std::string_view name);

// How a CastScene is built.
struct CastOptions {
    uint32_t bihMaxDepth = 20;      // the panel's "MaxBIHTreeDepth: " default
    uint32_t bihMaxLeafFaces = 3;   // the panel's "Max Tri.In Leaf: " default
    uint32_t threads = 0;           // build threads; 0: every hardware thread
    bool embreeRobust = false;      // Embree's RTC_SCENE_FLAG_ROBUST
    // Embree's closest hit with the exact record (solved again with the exact test, as
    // the render's Embree mode does); false: Embree's own t and weights, rtcIntersect1
    // alone, the reference a benchmark times.
    bool embreeExactRecord = true;
};

// Three floats per ray (x, y, z), `stride` floats apart; stride 0: one vector for
// every ray. A float32 (n, 3) C-contiguous array has stride 3 and is read in place.
struct RayVectors {
    const float* data = nullptr;
    size_t stride = 3;
};

// One float per ray, `stride` floats apart; without data, `value` for every ray.
struct RayFloats {
    float value = 0.0f;
    const float* data = nullptr;
    size_t stride = 1;

    float at(size_t i) const { return data != nullptr ? data[i * stride] : value; }
};

struct RayBatch {
    size_t count = 0;
    RayVectors origins;
    RayVectors directions;
    RayFloats tnear{0.0f};
    RayFloats tfar{INFINITY};
};

// Ray i of the batch as every query takes it: its origin and direction, with the
// reciprocal direction, and its range lo = max(tnear, 0) < t < hi = tfar. False for a
// ray that misses whatever the scene (the rule above); ray, lo and hi are then not set.
inline bool batchRay(const RayBatch& b, size_t i, Ray& ray, float& lo, float& hi) {
    const float* o = b.origins.data + i * b.origins.stride;
    const float* d = b.directions.data + i * b.directions.stride;
    const auto finite3 = [](const float* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); };
    if (!finite3(o) || !finite3(d) || (d[0] == 0.0f && d[1] == 0.0f && d[2] == 0.0f)) return false;
    const float tnear = b.tnear.at(i), tfar = b.tfar.at(i);
    if (std::isnan(tnear) || std::isnan(tfar)) return false;
    const float from = tnear > 0.0f ? tnear : 0.0f;
    if (!(tfar > from)) return false;
    lo = from;
    hi = tfar;
    ray = Ray{};
    ray.origin = makeVec3(o[0], o[1], o[2]);
    ray.direction = makeVec3(d[0], d[1], d[2]);
    setInverseDirection(ray);
    return true;
}

// Where the closest hits go: `count` elements each. t and face are required, b1 and b2
// may be null (not written); a miss writes t = +inf, face = -1, b1 = b2 = 0.
struct HitArrays {
    float* t = nullptr;
    int32_t* face = nullptr;
    float* b1 = nullptr;
    float* b2 = nullptr;
};

// Per-ray counters of the counted queries: inner nodes whose children were tested,
// leaves whose faces were tested, triangle tests (brute force: faces visited, no nodes
// or leaves; Embree counts nothing and writes zeros). Any array may be null.
struct RayCounters {
    uint32_t* innerNodes = nullptr;
    uint32_t* leaves = nullptr;
    uint32_t* triangleTests = nullptr;
};

class CastScene {
public:
    // Builds `structure` over copies of the buffers (the caller's are not touched;
    // every vertex index must lie below vertexCount). Fails with a message for an index
    // out of range, more faces than an int32 index holds, a build without Embree asked
    // for Embree, or Embree refusing the scene.
    static Result<CastScene> build(Structure structure, const TraceVertex* vertices, uint32_t vertexCount,
                                   const TraceFace* faces, uint32_t faceCount, const CastOptions& options = {});

    CastScene(CastScene&&) noexcept;
    CastScene& operator=(CastScene&&) noexcept;
    CastScene(const CastScene&) = delete;
    CastScene& operator=(const CastScene&) = delete;
    ~CastScene();

    Structure structure() const;
    uint32_t faceCount() const;
    uint32_t vertexCount() const;
    // Wall-clock milliseconds of the build: the BIH's or the BVH's build, Embree's
    // commit (rtcCommitScene alone); 0 for brute force.
    double buildMilliseconds() const;
    // Bytes the structure holds beyond the copied buffers: the tree's nodes and leaf
    // corners, or what Embree's device allocated for the scene; 0 for brute force.
    uint64_t structureBytes() const;
    // The built tree, for statistics; null for the other structures.
    const BihTree* bihTree() const;
    const BvhTree* bvhTree() const;
    // The buffers the structure casts over (faces in its order) and, per face of that
    // order, its index in the input.
    const TraceVertex* vertices() const;
    const TraceFace* faces() const;
    const std::vector<uint32_t>& inputFaceOf() const;
    // Whether the counted queries count anything (every structure but Embree).
    bool counts() const;

    // Closest hits of the batch on `threads` threads (0: every hardware thread); with
    // `counters`, through the counted queries.
    void intersect(const RayBatch& rays, const HitArrays& out, uint32_t threads = 0,
                   const RayCounters* counters = nullptr) const;
    // First blockers of the batch: blocked[i] is 1 or 0.
    void occluded(const RayBatch& rays, uint8_t* blocked, uint32_t threads = 0,
                  const RayCounters* counters = nullptr) const;

private:
    struct State;
    explicit CastScene(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace meshtrace
