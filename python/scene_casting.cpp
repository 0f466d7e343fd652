/*
 * Adds to a built CastScene what the Python results need: a unit normal per face and a list of
 * each ray's crossings. The constructor computes the normals once, stored by input face number,
 * and sets up a view of the tree if there is one. gatherNormals looks up the face numbers a cast
 * has returned, while intersectAll does its own casting, chunk by chunk on OpenMP threads, and
 * translates the structure's face numbers to those of the input.
 */
#include "python/scene_casting.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "accel/all_crossings.h"
#include "accel/tree_stats.h"

namespace meshtrace::python {

namespace py = pybind11;

namespace {

// Rays per claim of the crossing loop; each ray's result is its own, so the split does
// not change any result.
constexpr int64_t ALL_HITS_CHUNK = 256;

int teamOf(uint32_t threads) { return threads > 0 ? static_cast<int>(threads) : omp_get_num_procs(); }

}  // namespace

Scene::Scene(CastScene built) : cast(std::move(built)) {
    const uint32_t n = cast.faceCount();
    const TraceVertex* v = cast.vertices();
    const TraceFace* f = cast.faces();
    const std::vector<uint32_t>& input = cast.inputFaceOf();
    // The product is formed in size_t because 3 * n would wrap in 32 bits above 1431655765 faces.
    normals_.assign(3 * static_cast<size_t>(n), 0.0f);
    for (uint32_t k = 0; k < n; ++k) {
        const Vec3& p0 = v[f[k].vertexIndex[0]].position;
        const Vec3& p1 = v[f[k].vertexIndex[1]].position;
        const Vec3& p2 = v[f[k].vertexIndex[2]].position;
        // Double keeps tiny faces from vanishing: edges of 1e-15 give a cross product near 1e-30,
        // whose square, 1e-60, would be zero in float.
        const double e1[3] = {static_cast<double>(p1.x) - p0.x, static_cast<double>(p1.y) - p0.y,
                              static_cast<double>(p1.z) - p0.z};
        const double e2[3] = {static_cast<double>(p2.x) - p0.x, static_cast<double>(p2.y) - p0.y,
                              static_cast<double>(p2.z) - p0.z};
        const double c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        const double length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        float* out = &normals_[3 * static_cast<size_t>(input[k])];
        // A face without area has length 0 and gets a zero normal instead of a division by zero.
        // Corners (0,0,0), (1,0,0), (0,1,0) give c = (0,0,1) and length 1.
        for (int a = 0; a < 3; ++a) out[a] = length > 0.0 ? static_cast<float>(c[a] / length) : 0.0f;
    }
    // intersectAll picks its traversal by which view has non-null nodes, so a view is set only
    // when its tree exists.
    if (const BihTree* t = cast.bihTree()) bihView_ = makeBihView(*t, v, f);
    if (const BvhTree* t = cast.bvhTree()) bvhView_ = makeBvhView(*t, v, f);
}

py::dict Scene::statsDict() const {
    py::dict d;
    d["structure"] = structureName(structure());
    d["build_ms"] = cast.buildMilliseconds();
    d["faces"] = cast.faceCount();
    d["bytes"] = cast.structureBytes();
    d["bytes_per_face"] = cast.faceCount() > 0 ? static_cast<double>(cast.structureBytes()) / cast.faceCount() : 0.0;
    const BihTree* bih = cast.bihTree();
    const BvhTree* bvh = cast.bvhTree();
    if (bih != nullptr || bvh != nullptr) {
        const TreeStats t = bih != nullptr ? treeStats(*bih) : treeStats(*bvh);
        d["nodes"] = t.nodes;
        d["leaves"] = t.leaves;
        d["empty_leaves"] = t.emptyLeaves;
        d["depth"] = t.depth;
        d["mean_faces_per_leaf"] = t.meanFacesPerLeaf;
        d["max_faces_per_leaf"] = t.maxFacesPerLeaf;
        d["sah_cost"] = t.sahCost;
    } else if (structure() == Structure::brute) {
        // Brute force has a cost but no tree to describe; embree gets neither.
        d["sah_cost"] = bruteForceSahCost(cast.faceCount());
    }
    return d;
}

constexpr int64_t PARALLEL_GATHER_MIN_RAYS = 65536;

// Face numbers must be those of the input, as normals_ is indexed by them, and normal needs room
// for 3 * count floats.
void Scene::gatherNormals(const int32_t* face, size_t count, float* normal, uint32_t threads) const {
    // On the cast's threads for a large batch (about 3 ns a ray on one thread, an eighth
    // of a 15-thread BVH cast); a small one stays on the calling thread, where starting
    // a team would cost more than the loop.
    const int64_t n = static_cast<int64_t>(count);
    const float* table = normals_.data();
#pragma omp parallel for schedule(static) num_threads(n >= PARALLEL_GATHER_MIN_RAYS ? teamOf(threads) : 1)
    for (int64_t i = 0; i < n; ++i) {
        float* out = normal + 3 * i;
        if (face[i] < 0) {
            out[0] = out[1] = out[2] = 0.0f;
        } else {
            std::memcpy(out, table + 3 * static_cast<size_t>(face[i]), 3 * sizeof(float));
        }
    }
}

// Only splits is reset; t, face and uv are appended to, so out should come in empty, as the
// binding passes it.
void Scene::intersectAll(const RayBatch& rays, AllHits& out, uint32_t threads) const {
    const std::vector<uint32_t>& input = cast.inputFaceOf();
    const int64_t n = static_cast<int64_t>(rays.count);
    // Rounds up: 600 rays make 3 chunks, the last of 88 rays, and 0 rays make none.
    const int64_t chunks = (n + ALL_HITS_CHUNK - 1) / ALL_HITS_CHUNK;
    // Per chunk, then joined in ray order.
    std::vector<std::vector<RayCrossing>> found(static_cast<size_t>(chunks));
    // Sized before the loop, so each thread writes only to the entries of its own chunk and no
    // lock is needed.
    std::vector<std::vector<uint32_t>> counts(static_cast<size_t>(chunks));
#pragma omp parallel for schedule(dynamic, 1) num_threads(chunks > 1 ? teamOf(threads) : 1)
    for (int64_t c = 0; c < chunks; ++c) {
        std::vector<RayCrossing>& mine = found[static_cast<size_t>(c)];
        std::vector<uint32_t>& number = counts[static_cast<size_t>(c)];
        for (int64_t i = c * ALL_HITS_CHUNK; i < std::min(n, (c + 1) * ALL_HITS_CHUNK); ++i) {
            Ray ray;
            float lo = 0.0f, hi = 0.0f;
            const size_t before = mine.size();
            // The rays the batch queries cast, on the same range: a ray that misses there
            // crosses nothing here.
            if (batchRay(rays, static_cast<size_t>(i), ray, lo, hi)) {
                if (bihView_.nodes != nullptr) {
                    allCrossings(bihView_, ray, lo, hi, mine);
                } else if (bvhView_.nodes != nullptr) {
                    allCrossings(bvhView_, ray, lo, hi, mine);
                } else if (structure() == Structure::brute) {
                    allCrossingsOfEveryFace(cast.vertices(), cast.faces(), cast.faceCount(), ray, lo, hi, mine);
                }
            }
            // Renumbered before the sort, which breaks ties by input face number, and only from
            // this ray's first crossing on, as earlier rays are already translated.
            for (size_t j = before; j < mine.size(); ++j) mine[j].face = input[mine[j].face];
            std::sort(mine.begin() + static_cast<ptrdiff_t>(before), mine.end(),
                      [](const RayCrossing& a, const RayCrossing& b) { return a.t < b.t || (a.t == b.t && a.face < b.face); });
            // Pushed for a miss too, as 0, so that there is one entry per ray.
            number.push_back(static_cast<uint32_t>(mine.size() - before));
        }
    }
    size_t total = 0;
    for (const auto& f : found) total += f.size();
    out.splits.reserve(rays.count + 1);
    out.splits.assign(1, 0);
    out.t.reserve(total);
    out.face.reserve(total);
    out.uv.reserve(2 * total);
    for (int64_t c = 0; c < chunks; ++c) {
        // Counts of 2, 0 and 3 turn the splits into 0, 2, 2, 5: one more entry than rays.
        for (uint32_t k : counts[static_cast<size_t>(c)]) out.splits.push_back(out.splits.back() + k);
        for (const RayCrossing& x : found[static_cast<size_t>(c)]) {
            out.t.push_back(x.t);
            out.face.push_back(static_cast<int32_t>(x.face));
            out.uv.push_back(x.b1);
            out.uv.push_back(x.b2);
        }
    }
}

}  // namespace meshtrace::python
