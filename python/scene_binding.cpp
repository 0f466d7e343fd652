#include "python/scene_binding.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "python/arrays.h"
#include "python/docs.h"
#include "python/mesh_binding.h"
#include "python/scene_casting.h"

namespace meshtrace::python {

namespace py = pybind11;

namespace {

// The rays of one call: every input flattened to one stride per ray over the
// broadcast leading shape.
struct Rays {
    std::vector<py::ssize_t> shape;
    size_t count = 0;
    FlatInput origins, directions, tmin, tmax;
};

Rays readRays(py::handle origins, py::handle directions, py::handle tmin, py::handle tmax) {
    const PointArray o = readPoints(origins, "origins");
    const PointArray d = readPoints(directions, "directions");
    const PointArray lo = readScalars(tmin, "tmin");
    const PointArray hi = readScalars(tmax, "tmax");
    Rays r;
    r.shape = broadcastShapes({{"origins", &o.shape}, {"directions", &d.shape}, {"tmin", &lo.shape}, {"tmax", &hi.shape}});
    r.count = countOf(r.shape);
    r.origins = flatten(o, r.shape, true);
    r.directions = flatten(d, r.shape, true);
    r.tmin = flatten(lo, r.shape, false);
    r.tmax = flatten(hi, r.shape, false);
    return r;
}

RayBatch batchOf(const Rays& r) {
    RayBatch b;
    b.count = r.count;
    b.origins = r.origins.data;
    b.originStride = r.origins.rayStride;
    b.directions = r.directions.data;
    b.directionStride = r.directions.rayStride;
    b.tmin = r.tmin.data;
    b.tminStride = r.tmin.rayStride;
    b.tmax = r.tmax.data;
    b.tmaxStride = r.tmax.rayStride;
    return b;
}

unsigned threadsOf(int threads) {
    if (threads < 0) throw py::value_error("threads: expected 0 (every hardware thread) or more, got " +
                                           std::to_string(threads));
    return threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : static_cast<unsigned>(threads);
}

Structure structureNamed(const std::string& name) {
    for (Structure s : {Structure::brute, Structure::bih, Structure::bvh, Structure::embree}) {
        if (name == structureName(s)) return s;
    }
    throw py::value_error("structure: expected one of brute, bih, bvh, embree, got \"" + name + "\"");
}

}  // namespace

void bindScene(py::module_& m) {
    py::class_<Scene, std::shared_ptr<Scene>>(m, "Scene", SCENE_DOC)
        .def_property_readonly("structure", [](const Scene& s) { return std::string(structureName(s.structure)); },
                               "brute, bih, bvh or embree.")
        .def_property_readonly("stats", &Scene::statsDict, STATS_DOC)
        .def_property_readonly("mesh", [](const Scene& s) { return s.mesh; }, "The Mesh the scene was built over.")
        .def(
            "intersect",
            [](const Scene& self, py::handle origins, py::handle directions, py::handle tmin, py::handle tmax,
               int threads, bool counters) {
                const Rays rays = readRays(origins, directions, tmin, tmax);
                const unsigned n = threadsOf(threads);
                py::array_t<float> t = newArray<float>(rays.shape);
                py::array_t<int32_t> face = newArray<int32_t>(rays.shape);
                py::array_t<float> uv = newArray<float>(rays.shape, {2});
                py::array_t<float> normal = newArray<float>(rays.shape, {3});
                py::array_t<uint32_t> nodes, leaves, tests;
                HitArrays out;
                out.t = t.mutable_data();
                out.face = face.mutable_data();
                out.uv = uv.mutable_data();
                out.normal = normal.mutable_data();
                if (counters) {
                    nodes = newArray<uint32_t>(rays.shape);
                    leaves = newArray<uint32_t>(rays.shape);
                    tests = newArray<uint32_t>(rays.shape);
                    out.innerNodes = nodes.mutable_data();
                    out.leaves = leaves.mutable_data();
                    out.faceTests = tests.mutable_data();
                }
                const RayBatch batch = batchOf(rays);
                {
                    py::gil_scoped_release release;
                    self.intersect(batch, out, n);
                }
                py::dict d;
                d["t"] = t;
                d["face"] = face;
                d["uv"] = uv;
                d["normal"] = normal;
                if (counters) {
                    d["nodes"] = nodes;
                    d["leaves"] = leaves;
                    d["tests"] = tests;
                }
                return d;
            },
            py::arg("origins"), py::arg("directions"), py::arg("tmin") = 0.0f, py::arg("tmax") = INFINITY,
            py::arg("threads") = 0, py::arg("counters") = false, INTERSECT_DOC)
        .def(
            "occluded",
            [](const Scene& self, py::handle origins, py::handle directions, py::handle tmin, py::handle tmax,
               int threads) {
                const Rays rays = readRays(origins, directions, tmin, tmax);
                const unsigned n = threadsOf(threads);
                py::array_t<bool> blocked = newArray<bool>(rays.shape);
                const RayBatch batch = batchOf(rays);
                {
                    py::gil_scoped_release release;
                    self.occluded(batch, blocked.mutable_data(), n);
                }
                return blocked;
            },
            py::arg("origins"), py::arg("directions"), py::arg("tmin") = 0.0f, py::arg("tmax") = INFINITY,
            py::arg("threads") = 0, OCCLUDED_DOC)
        .def(
            "intersect_all",
            [](const Scene& self, py::handle origins, py::handle directions, py::handle tmin, py::handle tmax,
               int threads) {
                const Rays rays = readRays(origins, directions, tmin, tmax);
                const unsigned n = threadsOf(threads);
                const RayBatch batch = batchOf(rays);
                AllHits all;
                {
                    py::gil_scoped_release release;
                    self.intersectAll(batch, all, n);
                }
                py::dict d;
                d["ray_splits"] = py::array_t<int64_t>(static_cast<py::ssize_t>(all.splits.size()), all.splits.data());
                d["t"] = py::array_t<float>(static_cast<py::ssize_t>(all.t.size()), all.t.data());
                d["face"] = py::array_t<int32_t>(static_cast<py::ssize_t>(all.face.size()), all.face.data());
                d["uv"] = py::array_t<float>({static_cast<py::ssize_t>(all.face.size()), py::ssize_t{2}}, all.uv.data());
                d["shape"] = py::tuple(py::cast(rays.shape));
                return d;
            },
            py::arg("origins"), py::arg("directions"), py::arg("tmin") = 0.0f, py::arg("tmax") = INFINITY,
            py::arg("threads") = 0, INTERSECT_ALL_DOC)
        .def("__repr__", [](const Scene& s) {
            std::ostringstream text;
            text << "<meshtrace.Scene " << structureName(s.structure) << " over " << s.faceCount() << " faces>";
            return text.str();
        });

    m.def(
        "build",
        [](py::object meshObject, const std::string& structure, int threads, py::kwargs options) {
            Mesh& mesh = meshObject.cast<Mesh&>();
            BuildOptions o;
            o.structure = structureNamed(structure);
            o.threads = threadsOf(threads);
            for (auto item : options) {
                const std::string key = py::str(item.first);
                const py::handle value = item.second;
                auto whole = [&](int lo, int hi) {
                    const long v = value.cast<long>();
                    if (v < lo || v > hi) {
                        throw py::value_error(key + ": expected " + std::to_string(lo) + " .. " + std::to_string(hi) +
                                              ", got " + std::to_string(v));
                    }
                    return static_cast<uint32_t>(v);
                };
                if (key == "max_depth" && o.structure == Structure::bih) {
                    o.bihDepth = whole(0, 64);
                } else if (key == "leaf_size" && o.structure == Structure::bih) {
                    o.bihLeafSize = whole(0, 1 << 30);
                } else if (key == "leaf_size" && o.structure == Structure::bvh) {
                    o.bvhLeafSize = whole(1, 8);
                } else if (key == "robust" && o.structure == Structure::embree) {
                    o.embreeRobust = value.cast<bool>();
                } else {
                    throw py::type_error("build: no option \"" + key + "\" for \"" + structure +
                                         "\" (bih: max_depth, leaf_size; bvh: leaf_size; embree: robust)");
                }
            }
            std::vector<TraceVertex> vertices;
            std::vector<TraceFace> faces;
            mesh.traceBuffers(vertices, faces);
            std::shared_ptr<Scene> scene;
            std::string failure;
            {
                py::gil_scoped_release release;
                scene = buildScene(std::move(vertices), std::move(faces), o, failure);
            }
            if (!scene) throw py::value_error(failure);
            scene->mesh = meshObject;
            return scene;
        },
        py::arg("mesh"), py::arg("structure") = "bvh", py::arg("threads") = 0, BUILD_DOC);
}

}  // namespace meshtrace::python
