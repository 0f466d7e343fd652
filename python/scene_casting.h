// The module's scene: a structure over a copy of a mesh, and the batch queries the
// Python methods run with the GIL released. No Python object is touched here but the
// mesh handle the binding keeps.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scene/trace_records.h"

namespace meshtrace {
struct CastSceneData;
}

namespace meshtrace::python {

enum class Structure { brute, bih, bvh, embree };
const char* structureName(Structure s);

struct BuildOptions {
    Structure structure = Structure::bvh;
    unsigned threads = 1;
    uint32_t bihDepth = 20, bihLeafSize = 3;  // the panel's defaults
    uint32_t bvhLeafSize = 8;
    bool embreeRobust = false;
};

// One batch of rays: ray i reads origins[i * originStride + 0, 1, 2] and so on; a
// stride of 0 lets one value serve every ray.
struct RayBatch {
    size_t count = 0;
    const float* origins = nullptr;
    ptrdiff_t originStride = 0;
    const float* directions = nullptr;
    ptrdiff_t directionStride = 0;
    const float* tmin = nullptr;
    ptrdiff_t tminStride = 0;
    const float* tmax = nullptr;
    ptrdiff_t tmaxStride = 0;
};

// The caller's arrays of one closest-hit batch, count elements each (uv and normal 2
// and 3 per ray); the counters are written when not null.
struct HitArrays {
    float* t = nullptr;
    int32_t* face = nullptr;
    float* uv = nullptr;
    float* normal = nullptr;
    uint32_t* innerNodes = nullptr;
    uint32_t* leaves = nullptr;
    uint32_t* faceTests = nullptr;
};

// Every crossing of every ray: those of ray i at [splits[i], splits[i + 1]), ordered
// by t, then by face.
struct AllHits {
    std::vector<int64_t> splits;
    std::vector<float> t;
    std::vector<int32_t> face;
    std::vector<float> uv;
};

class Scene {
public:
    Structure structure = Structure::bvh;
    pybind11::object mesh;  // the Mesh, kept alive for Scene.mesh

    ~Scene();
    uint32_t faceCount() const;
    pybind11::dict statsDict() const;

    // Results independent of the thread count; safe to call from several threads at once.
    void intersect(const RayBatch& rays, HitArrays& out, unsigned threads) const;
    void occluded(const RayBatch& rays, bool* out, unsigned threads) const;
    void intersectAll(const RayBatch& rays, AllHits& out, unsigned threads) const;

    std::unique_ptr<CastSceneData> data;
};

// The scene over the buffers (taken over), or null with `failure` set (Embree's own
// reason, or that this build has no Embree).
std::shared_ptr<Scene> buildScene(std::vector<TraceVertex> vertices, std::vector<TraceFace> faces,
                                  const BuildOptions& options, std::string& failure);

}  // namespace meshtrace::python
