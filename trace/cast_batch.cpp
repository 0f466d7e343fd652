/*
 * Builds one of four casting structures over tagged copies of a scene and runs batches of rays
 * through it in parallel. CastScene::build checks and copies the buffers, marks each copied face
 * with its input index, lets the chosen builder work on the copies, and then reads the marks back
 * into a table from final position to input index. intersect and occluded share a batch out in
 * chunks and pass each ray index to a per-ray template of State, which asks batchRay for the ray,
 * switches on the structure and writes element i of the caller's arrays. The queries only read the
 * state, so a build must be complete before the first cast.
 */
#include "trace/cast_batch.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "accel/bih_traverse.h"
#include "accel/brute_force.h"
#include "accel/bvh_traverse.h"
#include "accel/ray.h"
#include "trace/embree_scene.h"

namespace meshtrace {

namespace {

// Rays per scheduling claim: enough that the claims cost nothing beside the queries,
// few enough that the last claims of a batch share out evenly.
constexpr int64_t CAST_CHUNK = 256;

// The input index of a face travels in its own copied record, so it follows the face
// wherever a build moves it: its bits are kept in the material's reflectance. The
// copies cast only, so their materials are free (the first-blocker queries read no
// transparency).
Material taggedMaterial(uint32_t inputIndex) {
    // The bits are copied, not converted: a float holds whole numbers exactly only up to 2^24, so
    // a conversion would turn index 16777217 into 16777216. Large indices can form NaN patterns,
    // so the field may be copied but never used in arithmetic.
    Material m{0.0f, 0.0f, 0.0f, 0.0f};
    std::memcpy(&m.reflectance, &inputIndex, sizeof inputIndex);
    return m;
}

// Undoes taggedMaterial by copying the same bits back; it means something only for faces that
// build has tagged.
uint32_t tagOf(const TraceFace& face) {
    uint32_t index;
    std::memcpy(&index, &face.material.reflectance, sizeof index);
    return index;
}

// A batch of up to 256 rays is a single claim, so a second thread would find nothing to do; 257
// rays make two claims and get the full team. A request of 0 threads becomes the processor count.
int threadsFor(uint32_t threads, size_t rays) {
    if (rays <= static_cast<size_t>(CAST_CHUNK)) return 1;
    return threads > 0 ? static_cast<int>(threads) : omp_get_num_procs();
}

// The struct itself must not be null, though each of its arrays may be. Callers reach this only in
// their Counted form, which the batch loops pick when counters were given.
inline void writeCounters(const RayCounters* c, size_t i, uint32_t nodes, uint32_t leaves, uint32_t tests) {
    if (c->innerNodes != nullptr) c->innerNodes[i] = nodes;
    if (c->leaves != nullptr) c->leaves[i] = leaves;
    if (c->triangleTests != nullptr) c->triangleTests[i] = tests;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The views hold pointers into the vectors and trees beside them, so those must not be resized or
// replaced once a view is made. The state lives on the heap, so moving a CastScene moves one
// pointer and leaves the views valid.
struct CastScene::State {
    Structure structure = Structure::brute;
    std::vector<TraceVertex> vertices;
    std::vector<TraceFace> faces;  // in the structure's order, tagged
    // Indexed by a face's place in `faces`; the value is its index in the caller's buffer.
    std::vector<uint32_t> inputFace;
    BihTree bih;
    BihView bihView;
    BvhTree bvh;
    BvhView bvhView;
    EmbreeSceneHandle embree;
    bool embreeExactRecord = true;
    double buildMilliseconds = 0.0;
    uint64_t structureBytes = 0;

    // Cheap to make for each ray: two pointers and a count. Embree's exact closest hit takes this
    // view too.
    BruteForceView bruteView() const {
        return BruteForceView{vertices.data(), faces.data(), static_cast<uint32_t>(faces.size())};
    }

    // Counted is fixed at compile time, so the plain queries carry no statistics and no test for
    // them.
    template <bool Counted>
    void closest(const RayBatch& b, size_t i, const HitArrays& out, const RayCounters* counters) const;
    template <bool Counted>
    void blocked(const RayBatch& b, size_t i, uint8_t* out, const RayCounters* counters) const;
};

const char* structureName(Structure structure) {
    switch (structure) {
        case Structure::brute: return "brute";
        case Structure::bih: return "bih";
        case Structure::bvh: return "bvh";
        case Structure::embree: return "embree";
    }
    // Reached only by a value outside the enum, since the switch returns for each of its names.
    return "bih";
}

std::optional<Structure> structureNamed(std::string_view name) {
    // The match is exact and case-sensitive: "bih" is found, "BIH" is not.
    for (Structure s : ALL_STRUCTURES) {
        if (name == structureName(s)) return s;
    }
    return std::nullopt;
}

Result<CastScene> CastScene::build(Structure structure, const TraceVertex* vertices, uint32_t vertexCount,
                                   const TraceFace* faces, uint32_t faceCount, const CastOptions& options) {
    // Hits report faces as int32 with -1 for a miss, so each index must fit the positive range.
    // The check comes before anything is allocated.
    if (faceCount > static_cast<uint32_t>(INT32_MAX)) {
        return fail("cannot cast through " + std::to_string(faceCount) + " faces: at most " +
                    std::to_string(INT32_MAX) + " (face indices are int32)");
    }
    auto state = std::make_unique<State>();
    State& s = *state;
    s.structure = structure;
    s.embreeExactRecord = options.embreeExactRecord;
    s.vertices.assign(vertices, vertices + vertexCount);
    s.faces.resize(faceCount);
    for (uint32_t f = 0; f < faceCount; ++f) {
        const TraceFace& in = faces[f];
        for (uint32_t k = 0; k < 3; ++k) {
            // The casts index the vertex copy by these numbers, so a bad one must stop here: with
            // 8 vertices, 7 passes and 8 fails. The early return frees the half-filled state.
            if (in.vertexIndex[k] >= vertexCount) {
                return fail("face " + std::to_string(f) + " names vertex " + std::to_string(in.vertexIndex[k]) +
                            ", beyond the " + std::to_string(vertexCount) + " vertices");
            }
        }
        s.faces[f] = TraceFace{{in.vertexIndex[0], in.vertexIndex[1], in.vertexIndex[2]}, taggedMaterial(f)};
    }
    const uint32_t threads = options.threads > 0 ? options.threads : static_cast<uint32_t>(omp_get_num_procs());

    // Started after the copying and checking, so the BIH and BVH times cover the build alone.
    const auto start = std::chrono::steady_clock::now();
    switch (structure) {
        case Structure::brute: break;
        case Structure::bih: {
            BihBuildInput in;
            in.vertices = s.vertices.data();
            in.vertexCount = vertexCount;
            in.faces = s.faces.data();
            in.faceCount = faceCount;
            in.maxTrianglesInLeaf = options.bihMaxLeafFaces;
            in.maxBihDepth = options.bihMaxDepth;
            in.threadCount = threads;
            s.bih = buildBih(in);
            s.buildMilliseconds = millisecondsSince(start);
            // The view is made from the tree in its final place in the state, after the build has
            // settled the order of the faces, and outside the measured time.
            s.bihView = makeBihView(s.bih, s.vertices.data(), s.faces.data());
            s.structureBytes = s.bih.bytes();
            break;
        }
        case Structure::bvh: {
            BvhBuildInput in;
            in.vertices = s.vertices.data();
            in.vertexCount = vertexCount;
            in.faces = s.faces.data();
            in.faceCount = faceCount;
            in.threadCount = threads;
            s.bvh = buildBvh(in);
            s.buildMilliseconds = millisecondsSince(start);
            s.bvhView = makeBvhView(s.bvh, s.vertices.data(), s.faces.data());
            s.structureBytes = s.bvh.bytes();
            break;
        }
        case Structure::embree: {
            EmbreeSceneOptions eo;
            eo.threads = options.threads;
            eo.robust = options.embreeRobust;
            eo.shadowFilter = false;
            Result<EmbreeSceneHandle> scene =
                buildEmbreeScene(s.vertices.data(), vertexCount, s.faces.data(), faceCount, eo);
            if (!scene) return fail(scene.error());
            s.embree = std::move(scene).value();
            // Embree's own commit time is used rather than the clock started above, which would
            // also count the rest of buildEmbreeScene.
            s.buildMilliseconds = embreeCommitMilliseconds(*s.embree);
            // The size is signed, so it is held at 0 or more before the cast; -1 would otherwise
            // become 18446744073709551615.
            s.structureBytes = static_cast<uint64_t>(std::max<int64_t>(embreeSceneBytes(*s.embree), 0));
            break;
        }
    }
    // This has to follow the build, which may have moved the faces. If input face 5 now stands
    // first, its tag makes inputFace[0] = 5.
    s.inputFace.resize(faceCount);
    for (uint32_t f = 0; f < faceCount; ++f) s.inputFace[f] = tagOf(s.faces[f]);
    return CastScene(std::move(state));
}

// The constructor, moves and destructor are defined here because State is incomplete in the
// header. A moved-from scene holds a null state, so it may only be assigned to or destroyed.
CastScene::CastScene(std::unique_ptr<State> state) : state_(std::move(state)) {}
CastScene::CastScene(CastScene&&) noexcept = default;
CastScene& CastScene::operator=(CastScene&&) noexcept = default;
CastScene::~CastScene() = default;

Structure CastScene::structure() const { return state_->structure; }
uint32_t CastScene::faceCount() const { return static_cast<uint32_t>(state_->faces.size()); }
uint32_t CastScene::vertexCount() const { return static_cast<uint32_t>(state_->vertices.size()); }
double CastScene::buildMilliseconds() const { return state_->buildMilliseconds; }
uint64_t CastScene::structureBytes() const { return state_->structureBytes; }
// Every state has a tree member, empty unless it was built, so the structure decides whether its
// address is given out.
const BihTree* CastScene::bihTree() const { return state_->structure == Structure::bih ? &state_->bih : nullptr; }
const BvhTree* CastScene::bvhTree() const { return state_->structure == Structure::bvh ? &state_->bvh : nullptr; }
const TraceVertex* CastScene::vertices() const { return state_->vertices.data(); }
const TraceFace* CastScene::faces() const { return state_->faces.data(); }
const std::vector<uint32_t>& CastScene::inputFaceOf() const { return state_->inputFace; }
bool CastScene::counts() const { return state_->structure != Structure::embree; }

// Casts ray i and writes its hit. A ray refused by batchRay skips the switch and leaves as a miss
// with zero counters, so no output element stays unset.
template <bool Counted>
void CastScene::State::closest(const RayBatch& b, size_t i, const HitArrays& out, const RayCounters* counters) const {
    Ray ray;
    float lo = 0.0f, hi = 0.0f;
    bool found = false;
    uint32_t face = 0;
    HitRecord hit{0.0f, 0.0f, 0.0f, 0.0f};
    uint32_t nodes = 0, leaves = 0, tests = 0;
    if (batchRay(b, i, ray, lo, hi)) {
        // The closest-hit queries take the lower bound as an argument but have none for the upper
        // one; it goes in through hit.t.
        hit.t = hi;
        switch (structure) {
            case Structure::brute: {
                if constexpr (Counted) {
                    BruteForceStats stats;
                    found = bruteForceClosestHitWithStats(bruteView(), ray, lo, face, hit, stats);
                    tests = stats.faceTests;
                } else {
                    found = bruteForceClosestHit(bruteView(), ray, lo, face, hit);
                }
                break;
            }
            case Structure::bih: {
                if constexpr (Counted) {
                    BihDescentStats stats;
                    found = findClosestHitWithStats(bihView, ray, lo, face, hit, stats) != 0;
                    nodes = stats.innerNodes, leaves = stats.leaves, tests = stats.faceTests;
                } else {
                    found = findClosestHit(bihView, ray, lo, face, hit) != 0;
                }
                break;
            }
            case Structure::bvh: {
                if constexpr (Counted) {
                    BvhTraversalStats stats;
                    found = findClosestHitWithStats(bvhView, ray, lo, face, hit, stats) != 0;
                    nodes = stats.innerNodes, leaves = stats.leaves, tests = stats.faceTests;
                } else {
                    found = findClosestHit(bvhView, ray, lo, face, hit) != 0;
                }
                break;
            }
            case Structure::embree:
                found = embreeExactRecord ? embreeExactClosestHit(*embree, bruteView(), ray, lo, hi, face, hit)
                                          : embreeClosestHit(*embree, ray, lo, face, hit);
                break;
        }
    }
    // On a miss hit.t may still hold the range's end, for example 10 for tfar = 10, so `found`
    // decides what is written, not hit.t.
    out.t[i] = found ? hit.t : INFINITY;
    // The table is read only on a hit: after a miss `face` names nothing, and in a scene without
    // faces the table is empty.
    out.face[i] = found ? static_cast<int32_t>(inputFace[face]) : -1;
    if (out.b1 != nullptr) out.b1[i] = found ? hit.b1 : 0.0f;
    if (out.b2 != nullptr) out.b2[i] = found ? hit.b2 : 0.0f;
    if constexpr (Counted) writeCounters(counters, i, nodes, leaves, tests);
}

// The same path as closest, but the upper bound is passed directly and no face or distance comes
// back. NO_FACE means that no face is ignored.
template <bool Counted>
void CastScene::State::blocked(const RayBatch& b, size_t i, uint8_t* out, const RayCounters* counters) const {
    Ray ray;
    float lo = 0.0f, hi = 0.0f;
    bool isBlocked = false;
    uint32_t nodes = 0, leaves = 0, tests = 0;
    if (batchRay(b, i, ray, lo, hi)) {
        switch (structure) {
            case Structure::brute: {
                if constexpr (Counted) {
                    BruteForceStats stats;
                    isBlocked = bruteForceOccludedWithStats(bruteView(), ray, lo, hi, NO_FACE, stats);
                    tests = stats.faceTests;
                } else {
                    isBlocked = bruteForceOccluded(bruteView(), ray, lo, hi, NO_FACE);
                }
                break;
            }
            case Structure::bih: {
                if constexpr (Counted) {
                    BihDescentStats stats;
                    isBlocked = occludedWithStats(bihView, ray, lo, hi, NO_FACE, stats);
                    nodes = stats.innerNodes, leaves = stats.leaves, tests = stats.faceTests;
                } else {
                    // The qualifier is needed: State is nested in CastScene, so a bare `occluded`
                    // would find the member CastScene::occluded, which hides the namespace's
                    // function.
                    isBlocked = meshtrace::occluded(bihView, ray, lo, hi, NO_FACE);
                }
                break;
            }
            case Structure::bvh: {
                if constexpr (Counted) {
                    BvhTraversalStats stats;
                    isBlocked = occludedWithStats(bvhView, ray, lo, hi, NO_FACE, stats);
                    nodes = stats.innerNodes, leaves = stats.leaves, tests = stats.faceTests;
                } else {
                    isBlocked = meshtrace::occluded(bvhView, ray, lo, hi, NO_FACE);
                }
                break;
            }
            case Structure::embree: isBlocked = embreeOccluded(*embree, ray, lo, hi); break;
        }
    }
    out[i] = isBlocked ? 1 : 0;
    if constexpr (Counted) writeCounters(counters, i, nodes, leaves, tests);
}

// Each iteration writes only element i of each array, so threads need no locks and the schedule
// cannot change the results. Chunks are claimed dynamically because rays differ in cost. An empty
// batch writes nothing.
void CastScene::intersect(const RayBatch& rays, const HitArrays& out, uint32_t threads,
                          const RayCounters* counters) const {
    const State& s = *state_;
    const int64_t n = static_cast<int64_t>(rays.count);
    const int team = threadsFor(threads, rays.count);
    if (counters != nullptr) {
#pragma omp parallel for schedule(dynamic, CAST_CHUNK) num_threads(team)
        for (int64_t i = 0; i < n; ++i) s.closest<true>(rays, static_cast<size_t>(i), out, counters);
    } else {
#pragma omp parallel for schedule(dynamic, CAST_CHUNK) num_threads(team)
        for (int64_t i = 0; i < n; ++i) s.closest<false>(rays, static_cast<size_t>(i), out, nullptr);
    }
}

void CastScene::occluded(const RayBatch& rays, uint8_t* blocked, uint32_t threads,
                         const RayCounters* counters) const {
    const State& s = *state_;
    const int64_t n = static_cast<int64_t>(rays.count);
    const int team = threadsFor(threads, rays.count);
    // Chosen once per batch, outside the loop, so an uncounted batch runs the uncounted queries
    // throughout. The bytes of `blocked` are separate objects, so neighbouring rays may be written
    // by different threads.
    if (counters != nullptr) {
#pragma omp parallel for schedule(dynamic, CAST_CHUNK) num_threads(team)
        for (int64_t i = 0; i < n; ++i) s.blocked<true>(rays, static_cast<size_t>(i), blocked, counters);
    } else {
#pragma omp parallel for schedule(dynamic, CAST_CHUNK) num_threads(team)
        for (int64_t i = 0; i < n; ++i) s.blocked<false>(rays, static_cast<size_t>(i), blocked, nullptr);
    }
}

}  // namespace meshtrace
