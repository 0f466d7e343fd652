#include "python/scene_casting.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "accel/all_crossings.h"
#include "accel/bih_build.h"
#include "accel/bih_traverse.h"
#include "accel/bvh_build.h"
#include "accel/bvh_traverse.h"
#include "accel/tree_stats.h"
#include "trace/embree_scene.h"
#include "trace/render_context.h"

namespace meshtrace {

struct CastSceneData {
    std::vector<TraceVertex> vertices;
    std::vector<TraceFace> faces;     // in the structure's order
    std::vector<uint32_t> inputFace;  // structure order -> the mesh's face index
    std::vector<float> normals;       // 3 per face, structure order: unit geometric normals
    BihTree bih;
    BvhTree bvh;
    BihView bihView;
    BvhView bvhView;
    EmbreeSceneHandle embree;
    double buildMs = 0.0;
};

}  // namespace meshtrace

namespace meshtrace::python {

namespace py = pybind11;

const char* structureName(Structure s) {
    switch (s) {
        case Structure::brute: return "brute";
        case Structure::bih: return "bih";
        case Structure::bvh: return "bvh";
        case Structure::embree: return "embree";
    }
    return "?";
}

namespace {

// The rays are shared out in chunks of this many; each ray's result is its own, so the
// split does not change any result.
constexpr size_t CHUNK = 1024;

template <class Work>
void forChunks(size_t count, unsigned threads, Work work) {
    const size_t chunks = (count + CHUNK - 1) / CHUNK;
    const unsigned n = static_cast<unsigned>(std::min<size_t>(threads, chunks));
    std::atomic<size_t> next{0};
    auto run = [&] {
        for (size_t c; (c = next.fetch_add(1)) < chunks;) work(c * CHUNK, std::min(count, (c + 1) * CHUNK));
    };
    if (n <= 1) {
        run();
        return;
    }
    std::vector<std::thread> pool;
    for (unsigned k = 1; k < n; ++k) pool.emplace_back(run);
    run();
    for (std::thread& t : pool) t.join();
}

Ray rayOf(const RayBatch& b, size_t i) {
    const float* o = b.origins + static_cast<ptrdiff_t>(i) * b.originStride;
    const float* d = b.directions + static_cast<ptrdiff_t>(i) * b.directionStride;
    Ray r{};
    r.origin = makeVec3(o[0], o[1], o[2]);
    r.direction = makeVec3(d[0], d[1], d[2]);
    setInverseDirection(r);
    r.depth = 0;
    r.medium = -1;
    return r;
}

float tminOf(const RayBatch& b, size_t i) { return b.tmin[static_cast<ptrdiff_t>(i) * b.tminStride]; }
float tmaxOf(const RayBatch& b, size_t i) { return b.tmax[static_cast<ptrdiff_t>(i) * b.tmaxStride]; }

// The crossings of one ray in (lo, hi) through the scene's structure.
void crossingsOf(const CastSceneData& d, Structure s, const Ray& ray, float lo, float hi, std::vector<RayCrossing>& out,
                 CrossingStats* stats) {
    switch (s) {
        case Structure::bih: allCrossings(d.bihView, ray, lo, hi, out, stats); break;
        case Structure::bvh: allCrossings(d.bvhView, ray, lo, hi, out, stats); break;
        default:
            allCrossingsOfEveryFace(d.vertices.data(), d.faces.data(), static_cast<uint32_t>(d.faces.size()), ray, lo,
                                    hi, out, stats);
    }
}

}  // namespace

Scene::~Scene() = default;

uint32_t Scene::faceCount() const { return static_cast<uint32_t>(data->faces.size()); }

py::dict Scene::statsDict() const {
    py::dict d;
    d["structure"] = structureName(structure);
    d["build_ms"] = data->buildMs;
    d["faces"] = data->faces.size();
    TreeStats t;
    bool tree = true;
    if (structure == Structure::bih) {
        t = treeStats(data->bih);
    } else if (structure == Structure::bvh) {
        t = treeStats(data->bvh);
    } else {
        tree = false;
    }
    if (tree) {
        d["nodes"] = t.nodes;
        d["leaves"] = t.leaves;
        d["empty_leaves"] = t.emptyLeaves;
        d["depth"] = t.depth;
        d["mean_faces_per_leaf"] = t.meanFacesPerLeaf;
        d["max_faces_per_leaf"] = t.maxFacesPerLeaf;
        d["bytes"] = t.bytes;
        d["bytes_per_face"] = t.bytesPerFace;
        d["sah_cost"] = t.sahCost;
    } else if (structure == Structure::brute) {
        d["bytes"] = 0;
        d["bytes_per_face"] = 0.0;
        d["sah_cost"] = bruteForceSahCost(data->faces.size());
    } else {
        const int64_t bytes = embreeSceneBytes(*data->embree);
        d["bytes"] = bytes;
        d["bytes_per_face"] = data->faces.empty() ? 0.0 : static_cast<double>(bytes) / data->faces.size();
    }
    return d;
}

void Scene::intersect(const RayBatch& rays, HitArrays& out, unsigned threads) const {
    const CastSceneData& d = *data;
    forChunks(rays.count, threads, [&](size_t begin, size_t end) {
        std::vector<RayCrossing> crossings;
        for (size_t i = begin; i < end; ++i) {
            const Ray ray = rayOf(rays, i);
            const float lo = tminOf(rays, i), hi = tmaxOf(rays, i);
            uint32_t face = 0;
            HitRecord hit{0.0f, 0.0f, 0.0f, hi};
            bool found = false;
            uint32_t inner = 0, leaves = 0, tests = 0;
            if (!(lo > 0.0f) && (structure == Structure::bih || structure == Structure::bvh)) {
                if (structure == Structure::bih) {
                    BihDescentStats st;
                    found = findClosestHitWithStats(d.bihView, ray, face, hit, st) != 0;
                    inner = st.innerNodes, leaves = st.leaves, tests = st.faceTests;
                } else {
                    BvhTraversalStats st;
                    found = findClosestHitWithStats(d.bvhView, ray, face, hit, st) != 0;
                    inner = st.innerNodes, leaves = st.leaves, tests = st.faceTests;
                }
            } else if (structure == Structure::embree && !(lo > 0.0f)) {
                // Embree finds the face, the exact test gives its record; past a face the
                // exact test refuses (the one a ray leaving a surface starts on) the search
                // goes on, a few times at most.
                float tnear = 0.0f;
                for (int k = 0; k < 5; ++k) {
                    HitRecord e{0.0f, 0.0f, 0.0f, hi};
                    uint32_t f = 0;
                    if (!embreeClosestHit(*d.embree, ray, tnear, f, e)) break;
                    const uint32_t* v = d.faces[f].vertexIndex;
                    HitRecord exact;
                    const bool confirmed = soundHit(d.vertices[v[0]].position, d.vertices[v[1]].position,
                                                    d.vertices[v[2]].position, ray, hitSlack(ray), hi, exact);
                    if (confirmed || k == 4) {
                        found = confirmed || e.t < hi;
                        face = f;
                        hit = confirmed ? exact : e;
                        break;
                    }
                    tnear = nextFloatUp(e.t);
                }
            } else {
                crossings.clear();
                CrossingStats st;
                crossingsOf(d, structure, ray, lo, hi, crossings, &st);
                inner = st.innerNodes, leaves = st.leaves, tests = st.faceTests;
                for (const RayCrossing& c : crossings) {
                    if (!found || c.t < hit.t || (c.t == hit.t && c.face < face)) {
                        found = true;
                        face = c.face;
                        hit = HitRecord{1.0f - c.b1 - c.b2, c.b1, c.b2, c.t};
                    }
                }
            }
            if (found) {
                out.t[i] = hit.t;
                out.face[i] = static_cast<int32_t>(d.inputFace[face]);
                out.uv[2 * i] = hit.b1;
                out.uv[2 * i + 1] = hit.b2;
                std::memcpy(out.normal + 3 * i, d.normals.data() + 3 * face, 3 * sizeof(float));
            } else {
                out.t[i] = INFINITY;
                out.face[i] = -1;
                out.uv[2 * i] = out.uv[2 * i + 1] = 0.0f;
                out.normal[3 * i] = out.normal[3 * i + 1] = out.normal[3 * i + 2] = 0.0f;
            }
            if (out.innerNodes != nullptr) {
                out.innerNodes[i] = inner;
                out.leaves[i] = leaves;
                out.faceTests[i] = tests;
            }
        }
    });
}

void Scene::occluded(const RayBatch& rays, bool* out, unsigned threads) const {
    const CastSceneData& d = *data;
    forChunks(rays.count, threads, [&](size_t begin, size_t end) {
        std::vector<RayCrossing> crossings;
        for (size_t i = begin; i < end; ++i) {
            const Ray ray = rayOf(rays, i);
            crossings.clear();
            crossingsOf(d, structure, ray, tminOf(rays, i), tmaxOf(rays, i), crossings, nullptr);
            out[i] = !crossings.empty();
        }
    });
}

void Scene::intersectAll(const RayBatch& rays, AllHits& out, unsigned threads) const {
    const CastSceneData& d = *data;
    // Per chunk, then joined in ray order.
    const size_t chunks = (rays.count + CHUNK - 1) / CHUNK;
    std::vector<std::vector<RayCrossing>> found(chunks);
    std::vector<std::vector<uint32_t>> counts(chunks);
    forChunks(rays.count, threads, [&](size_t begin, size_t end) {
        std::vector<RayCrossing>& mine = found[begin / CHUNK];
        std::vector<uint32_t>& n = counts[begin / CHUNK];
        for (size_t i = begin; i < end; ++i) {
            const size_t before = mine.size();
            crossingsOf(d, structure, rayOf(rays, i), tminOf(rays, i), tmaxOf(rays, i), mine, nullptr);
            for (size_t k = before; k < mine.size(); ++k) mine[k].face = d.inputFace[mine[k].face];
            std::sort(mine.begin() + static_cast<ptrdiff_t>(before), mine.end(),
                      [](const RayCrossing& a, const RayCrossing& b) { return a.t < b.t || (a.t == b.t && a.face < b.face); });
            n.push_back(static_cast<uint32_t>(mine.size() - before));
        }
    });
    out.splits.assign(1, 0);
    for (size_t c = 0; c < chunks; ++c) {
        for (uint32_t n : counts[c]) out.splits.push_back(out.splits.back() + n);
        for (const RayCrossing& x : found[c]) {
            out.t.push_back(x.t);
            out.face.push_back(static_cast<int32_t>(x.face));
            out.uv.push_back(x.b1);
            out.uv.push_back(x.b2);
        }
    }
}

std::shared_ptr<Scene> buildScene(std::vector<TraceVertex> vertices, std::vector<TraceFace> faces,
                                  const BuildOptions& options, std::string& failure) {
    auto scene = std::make_shared<Scene>();
    scene->structure = options.structure;
    scene->data = std::make_unique<CastSceneData>();
    CastSceneData& d = *scene->data;
    d.vertices = std::move(vertices);
    d.faces = std::move(faces);
    const uint32_t n = static_cast<uint32_t>(d.faces.size());
    // The face's own index rides in its material through the build's reordering.
    for (uint32_t f = 0; f < n; ++f) std::memcpy(&d.faces[f].material.shininess, &f, sizeof f);
    const auto start = std::chrono::steady_clock::now();
    if (options.structure == Structure::bih) {
        BihBuildInput in;
        in.vertices = d.vertices.data();
        in.vertexCount = static_cast<uint32_t>(d.vertices.size());
        in.faces = d.faces.data();
        in.faceCount = n;
        in.maxTrianglesInLeaf = options.bihLeafSize;
        in.maxBihDepth = options.bihDepth;
        in.threadCount = options.threads;
        d.bih = buildBih(in);
        d.bihView = makeBihView(d.bih, d.vertices.data(), d.faces.data());
    } else if (options.structure == Structure::bvh) {
        BvhBuildInput in;
        in.vertices = d.vertices.data();
        in.vertexCount = static_cast<uint32_t>(d.vertices.size());
        in.faces = d.faces.data();
        in.faceCount = n;
        in.maxLeafFaces = options.bvhLeafSize;
        in.threadCount = options.threads;
        d.bvh = buildBvh(in);
        d.bvhView = makeBvhView(d.bvh, d.vertices.data(), d.faces.data());
    } else if (options.structure == Structure::embree) {
        RenderContext context;
        context.vertices = d.vertices.data();
        context.faces = d.faces.data();
        context.settings.vertexCount = static_cast<uint32_t>(d.vertices.size());
        context.settings.faceCount = n;
        context.settings.threadCount = static_cast<int32_t>(options.threads);
        Result<EmbreeSceneHandle> built = buildEmbreeScene(context);
        if (!built) {
            failure = built.error();
            return nullptr;
        }
        d.embree = std::move(built).value();
    }
    d.buildMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    d.inputFace.resize(n);
    d.normals.resize(3 * static_cast<size_t>(n));
    for (uint32_t f = 0; f < n; ++f) {
        std::memcpy(&d.inputFace[f], &d.faces[f].material.shininess, sizeof f);
        const uint32_t* v = d.faces[f].vertexIndex;
        const Vec3& p0 = d.vertices[v[0]].position;
        const Vec3& p1 = d.vertices[v[1]].position;
        const Vec3& p2 = d.vertices[v[2]].position;
        const double e1[3] = {static_cast<double>(p1.x) - p0.x, static_cast<double>(p1.y) - p0.y,
                              static_cast<double>(p1.z) - p0.z};
        const double e2[3] = {static_cast<double>(p2.x) - p0.x, static_cast<double>(p2.y) - p0.y,
                              static_cast<double>(p2.z) - p0.z};
        const double c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        const double len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        for (int k = 0; k < 3; ++k) d.normals[3 * f + k] = len > 0 ? static_cast<float>(c[k] / len) : 0.0f;
    }
    return scene;
}

}  // namespace meshtrace::python
