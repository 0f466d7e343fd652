// The module's scene: a CastScene (trace/cast_batch.h) over a copy of a mesh, with what
// the Python results add to its queries (the faces' geometric normals, every crossing
// of a ray). Nothing here touches a Python object but the mesh handle the binding keeps.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "accel/bih_traverse.h"
#include "accel/bvh_traverse.h"
#include "scene/result.h"
#include "trace/cast_batch.h"

namespace meshtrace::python {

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
    explicit Scene(CastScene built);

    CastScene cast;
    pybind11::object mesh;  // the Mesh, kept alive for Scene.mesh

    Structure structure() const { return cast.structure(); }
    pybind11::dict statsDict() const;

    // The faces' unit geometric normals, (P1 - P0) x (P2 - P0) normalised, of ray i's
    // face (zeros for a miss, face -1) into normal[3 i ..], on the calling thread.
    void gatherNormals(const int32_t* face, size_t count, float* normal, uint32_t threads) const;
    // Every crossing of every ray, through the structure's own tree (brute force: every
    // face). Embree has none: the binding refuses it.
    void intersectAll(const RayBatch& rays, AllHits& out, uint32_t threads) const;

private:
    std::vector<float> normals_;  // 3 per face of the input
    BihView bihView_;
    BvhView bvhView_;
};

}  // namespace meshtrace::python
