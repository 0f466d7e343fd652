/*
 * Lets Python build a ray casting structure over a mesh and send arrays of rays through it. Each
 * query flattens its four ray inputs into one batch, casts with the GIL released, then wraps the
 * results for Python with the GIL held again. The intersect and occluded queries write straight
 * into NumPy arrays allocated beforehand, while intersect_all fills C++ vectors, whose length is
 * known only afterwards. A built scene holds a reference to its mesh object.
 */
#include "python/scene_binding.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "python/arrays.h"
#include "python/docs.h"
#include "python/mesh_binding.h"
#include "python/scene_casting.h"
#include "accel/bih_node.h"

namespace meshtrace::python {

namespace py = pybind11;

namespace {

// The rays of one call: every input flattened to one stride per ray over the
// broadcast leading shape.
struct Rays {
    std::vector<py::ssize_t> shape;
    // The batch below points into the data these describe, so they are kept beside it for as long
    // as it is cast.
    FlatInput origins, directions, tmin, tmax;
    RayBatch batch;
};

// A stride of 0 means that all rays share one number: it is copied into value, and data keeps its
// default. With any other stride the result borrows the input's pointer, so the input must outlive
// it.
RayFloats floatsOf(const FlatInput& in) {
    RayFloats f;
    if (in.rayStride == 0) {
        f.value = in.data[0];
    } else {
        f.data = in.data;
        f.stride = static_cast<size_t>(in.rayStride);
    }
    return f;
}

Rays readRays(py::handle origins, py::handle directions, py::handle tmin, py::handle tmax) {
    const PointArray o = readPoints(origins, "origins");
    const PointArray d = readPoints(directions, "directions");
    const PointArray lo = readScalars(tmin, "tmin");
    const PointArray hi = readScalars(tmax, "tmax");
    Rays r;
    // These shapes leave out the three components of a point: origins (5, 1, 3), directions (4, 3)
    // and plain numbers for tmin and tmax broadcast to (5, 4), which makes 20 rays.
    r.shape = broadcastShapes({{"origins", &o.shape}, {"directions", &d.shape}, {"tmin", &lo.shape}, {"tmax", &hi.shape}});
    r.origins = flatten(o, r.shape, true);
    r.directions = flatten(d, r.shape, true);
    r.tmin = flatten(lo, r.shape, false);
    r.tmax = flatten(hi, r.shape, false);
    r.batch.count = countOf(r.shape);
    r.batch.origins = RayVectors{r.origins.data, static_cast<size_t>(r.origins.rayStride)};
    r.batch.directions = RayVectors{r.directions.data, static_cast<size_t>(r.directions.rayStride)};
    r.batch.tnear = floatsOf(r.tmin);
    r.batch.tfar = floatsOf(r.tmax);
    return r;
}

// The per-ray counters of a counted query (counters=True): the arrays the casting
// writes, and their entries in the result.
struct CounterArrays {
    // Declared before tally, whose pointers are taken from them: members are initialised in the
    // order of declaration, so the arrays exist by then.
    py::array_t<uint32_t> nodes, leaves, tests;
    RayCounters tally;

    explicit CounterArrays(const std::vector<py::ssize_t>& shape)
        : nodes(newArray<uint32_t>(shape)), leaves(newArray<uint32_t>(shape)), tests(newArray<uint32_t>(shape)),
          tally{nodes.mutable_data(), leaves.mutable_data(), tests.mutable_data()} {}
    void addTo(py::dict& d) const {
        d["nodes"] = nodes;
        d["leaves"] = leaves;
        d["tests"] = tests;
    }
};

// A (2, ...) array whose rows the casting writes, given back as its (..., 2) view.
py::array pairsView(const py::array_t<float>& rows) {
    // Rows of shape (2, 5, 4) come back as (5, 4, 2) over the same memory, so the two values of a
    // pair are not adjacent; a single ray's (2,) stays (2,).
    return py::module_::import("numpy").attr("moveaxis")(rows, 0, -1);
}

}  // namespace

void bindScene(py::module_& m) {
    py::class_<Scene, std::shared_ptr<Scene>>(m, "Scene", SCENE_DOC)
        .def_property_readonly("structure", [](const Scene& s) { return std::string(structureName(s.structure())); },
                               "brute, bih, bvh or embree.")
        .def_property_readonly("stats", &Scene::statsDict, STATS_DOC)
        .def_property_readonly("mesh", [](const Scene& s) { return s.mesh; }, "The Mesh the scene was built over.")
        .def(
            "intersect",
            [](const Scene& self, py::handle origins, py::handle directions, py::handle tmin, py::handle tmax,
               int threads, bool counters) {
                const Rays rays = readRays(origins, directions, tmin, tmax);
                const uint32_t n = threadsOf(threads);
                py::array_t<float> t = newArray<float>(rays.shape);
                py::array_t<int32_t> face = newArray<int32_t>(rays.shape);
                // The casting takes b1 and b2 as two separate runs, so the pair axis comes first:
                // with 20 rays, b1 fills floats 0 to 19 and b2 floats 20 to 39.
                std::vector<py::ssize_t> rowsShape{2};
                rowsShape.insert(rowsShape.end(), rays.shape.begin(), rays.shape.end());
                py::array_t<float> uvRows = newArray<float>(rowsShape);
                py::array_t<float> normal = newArray<float>(rays.shape, {3});
                const size_t count = rays.batch.count;
                HitArrays out;
                out.t = t.mutable_data();
                out.face = face.mutable_data();
                out.b1 = uvRows.mutable_data();
                out.b2 = uvRows.mutable_data() + count;
                std::optional<CounterArrays> counted;
                if (counters) counted.emplace(rays.shape);
                {
                    // Lets other Python threads run during the casting. The braces end the release
                    // before the dict is built, since creating Python objects needs the GIL.
                    py::gil_scoped_release release;
                    self.cast.intersect(rays.batch, out, n, counted ? &counted->tally : nullptr);
                    // Must follow the casting, as it looks up normals by the face numbers just
                    // written.
                    self.gatherNormals(out.face, count, normal.mutable_data(), n);
                }
                py::dict d;
                d["t"] = t;
                d["face"] = face;
                d["uv"] = pairsView(uvRows);
                d["normal"] = normal;
                if (counted) counted->addTo(d);
                return d;
            },
            py::arg("origins"), py::arg("directions"), py::arg("tmin") = 0.0f, py::arg("tmax") = INFINITY,
            py::arg("threads") = 0, py::arg("counters") = false, INTERSECT_DOC)
        .def(
            "occluded",
            [](const Scene& self, py::handle origins, py::handle directions, py::handle tmin, py::handle tmax,
               int threads, bool counters) -> py::object {
                const Rays rays = readRays(origins, directions, tmin, tmax);
                const uint32_t n = threadsOf(threads);
                py::array_t<bool> blocked = newArray<bool>(rays.shape);
                // The casting writes one uint8_t per ray into a bool array, so the two types must
                // have the same size.
                static_assert(sizeof(bool) == sizeof(uint8_t));
                std::optional<CounterArrays> counted;
                if (counters) counted.emplace(rays.shape);
                {
                    py::gil_scoped_release release;
                    self.cast.occluded(rays.batch, reinterpret_cast<uint8_t*>(blocked.mutable_data()), n,
                                       counted ? &counted->tally : nullptr);
                }
                if (!counted) return blocked;
                py::dict d;
                d["occluded"] = blocked;
                counted->addTo(d);
                return d;
            },
            py::arg("origins"), py::arg("directions"), py::arg("tmin") = 0.0f, py::arg("tmax") = INFINITY,
            py::arg("threads") = 0, py::arg("counters") = false, OCCLUDED_DOC)
        .def(
            "intersect_all",
            [](const Scene& self, py::handle origins, py::handle directions, py::handle tmin, py::handle tmax,
               int threads) {
                // Checked first, since intersectAll has no branch for embree and would report zero
                // crossings for each ray instead of failing.
                if (self.structure() == Structure::embree) {
                    throw py::value_error(
                        "intersect_all: Embree gives no query for every crossing here; a \"bvh\" or \"brute\" "
                        "scene lists them (the same faces and bits as intersect reports)");
                }
                const Rays rays = readRays(origins, directions, tmin, tmax);
                const uint32_t n = threadsOf(threads);
                AllHits all;
                {
                    py::gil_scoped_release release;
                    self.intersectAll(rays.batch, all, n);
                }
                py::dict d;
                // Both lengths are read before the moves below: crossings is still needed for uv
                // after face has been moved from.
                const auto splits = static_cast<py::ssize_t>(all.splits.size());
                const auto crossings = static_cast<py::ssize_t>(all.face.size());
                d["ray_splits"] = arrayOf(std::move(all.splits), {splits});
                d["t"] = arrayOf(std::move(all.t), {crossings});
                d["face"] = arrayOf(std::move(all.face), {crossings});
                d["uv"] = arrayOf(std::move(all.uv), {crossings, 2});
                // The other entries are flat, so the shape lets a caller map a ray number back to
                // its place: in shape (5, 4), ray 7 is at (1, 3).
                d["shape"] = py::tuple(py::cast(rays.shape));
                return d;
            },
            py::arg("origins"), py::arg("directions"), py::arg("tmin") = 0.0f, py::arg("tmax") = INFINITY,
            py::arg("threads") = 0, INTERSECT_ALL_DOC)
        .def("__repr__", [](const Scene& s) {
            std::ostringstream text;
            text << "<meshtrace.Scene " << structureName(s.structure()) << " over " << s.cast.faceCount() << " faces>";
            return text.str();
        });

    // Options arrive as keyword arguments because which ones are valid depends on the structure.
    // The checks on them end before the mesh is copied or anything is built.
    m.def(
        "build",
        [](py::object meshObject, const std::string& structure, int threads, py::kwargs options) {
            if (!py::isinstance<Mesh>(meshObject)) {
                throw py::type_error("mesh: expected a meshtrace.Mesh (meshtrace.load(path) makes one), got " +
                                     py::str(py::type::of(meshObject).attr("__name__")).cast<std::string>());
            }
            Mesh& mesh = meshObject.cast<Mesh&>();
            const std::optional<Structure> kind = structureNamed(structure);
            if (!kind) {
                throw py::value_error("structure: expected one of brute, bih, bvh, embree, got \"" + structure + "\"");
            }
            CastOptions o;
            o.threads = threadsOf(threads);
            // An option that belongs to another structure is an error and not ignored: leaf_size
            // with "bvh" falls through to the last branch.
            for (auto item : options) {
                const std::string key = py::str(item.first);
                const py::handle value = item.second;
                auto whole = [&](long lo, long hi) {
                    // Python's bool is a subclass of int, so True would pass the first test alone
                    // and be read as 1.
                    if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value)) {
                        throw py::type_error(key + ": expected a whole number, got " +
                                             py::str(py::type::of(value).attr("__name__")).cast<std::string>());
                    }
                    const long v = value.cast<long>();
                    if (v < lo || v > hi) {
                        throw py::value_error(key + ": expected " + std::to_string(lo) + " .. " + std::to_string(hi) +
                                              ", got " + std::to_string(v));
                    }
                    // The callers pass 0 as lo, so no negative number reaches this conversion to
                    // unsigned.
                    return static_cast<uint32_t>(v);
                };
                if (key == "max_depth" && *kind == Structure::bih) {
                    o.bihMaxDepth = whole(0, MAX_BIH_DEPTH_LIMIT);
                } else if (key == "leaf_size" && *kind == Structure::bih) {
                    o.bihMaxLeafFaces = whole(0, 0x7fffffff);
                } else if (key == "robust" && *kind == Structure::embree) {
                    if (!py::isinstance<py::bool_>(value)) throw py::type_error("robust: expected True or False");
                    o.embreeRobust = value.cast<bool>();
                } else {
                    throw py::type_error("build: no option \"" + key + "\" for \"" + structure +
                                         "\" (bih: max_depth, leaf_size; embree: robust; brute, bvh: none)");
                }
            }
            std::vector<TraceVertex> vertices;
            std::vector<TraceFace> faces;
            // Copies the geometry out while the GIL is held, so the build below reads these local
            // vectors and not the Python-owned mesh.
            mesh.traceBuffers(vertices, faces);
            std::optional<Result<CastScene>> built;
            {
                py::gil_scoped_release release;
                built.emplace(CastScene::build(*kind, vertices.data(), static_cast<uint32_t>(vertices.size()),
                                               faces.data(), static_cast<uint32_t>(faces.size()), o));
            }
            // The star tests the Result, not the optional, which is filled by now. The exception
            // is raised after the release has ended, when the GIL is held again.
            if (!*built) throw py::value_error("build: " + built->error());
            auto scene = std::make_shared<Scene>(std::move(*built).value());
            // Keeps the Python mesh alive as long as the scene, and makes scene.mesh return that
            // same object.
            scene->mesh = meshObject;
            return scene;
        },
        py::arg("mesh"), py::arg("structure") = "bvh", py::arg("threads") = 0, BUILD_DOC);
}

}  // namespace meshtrace::python
