#include "python/render_binding.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <array>
#include <optional>
#include <sstream>

#include "python/docs.h"
#include "python/mesh_binding.h"
#include "tools/headless_render.h"

namespace meshtrace::python {

namespace py = pybind11;

namespace {

RenderMode modeNamed(const std::string& name) {
    for (int k = 0; k < RENDER_MODE_COUNT; ++k) {
        const auto mode = static_cast<RenderMode>(k);
        if (name == modeOptionName(mode)) return mode;
    }
    throw py::value_error("mode: expected one of preview, brute, bih, bvh, embree, got \"" + name + "\"");
}

template <size_t N>
std::optional<std::array<float, N>> floatsOf(const py::object& value, const char* name) {
    if (value.is_none()) return std::nullopt;
    std::vector<float> v;
    try {
        v = value.cast<std::vector<float>>();
    } catch (const py::cast_error&) {
        throw py::type_error(std::string(name) + ": expected " + std::to_string(N) + " numbers");
    }
    if (v.size() != N) throw py::value_error(std::string(name) + ": expected " + std::to_string(N) + " numbers");
    std::array<float, N> a{};
    std::copy(v.begin(), v.end(), a.begin());
    return a;
}

py::dict costDict(const RayWork& w) {
    py::dict d;
    d["rays"] = w.rays;
    d["inner_nodes"] = w.innerNodes;
    d["leaves"] = w.leaves;
    d["triangle_tests"] = w.triangleTests;
    return d;
}

}  // namespace

void bindRender(py::module_& m) {
    m.def(
        "render",
        [](py::object meshOrPath, const std::string& mode, int width, int height, int depth, int threads,
           int bihDepth, int leafSize, py::object plane, py::object object, py::object worldRotate,
           py::object worldTranslate, py::object worldScale, py::object meshRotate, py::object meshTranslate,
           bool counters) {
            HeadlessOptions options;
            RenderRequest& r = options.request;
            r.renderMode = modeNamed(mode);
            r.pixelsX = width;
            r.pixelsY = height;
            r.maxRayDepth = depth;
            r.threadCount = threads;
            r.maxBihDepth = bihDepth;
            r.maxTrianglesInLeaf = leafSize;
            r.collectCost = counters;
            if (auto p = floatsOf<4>(plane, "plane")) {
                r.planeTransparency = (*p)[0];
                r.planeReflectance = (*p)[1];
                r.planeEta = (*p)[2];
                r.planeShininess = (*p)[3];
            }
            if (auto o = floatsOf<4>(object, "object")) {
                r.objectTransparency = (*o)[0];
                r.objectReflectance = (*o)[1];
                r.objectEta = (*o)[2];
                r.objectShininess = (*o)[3];
            }
            HeadlessNavigation& nav = options.navigation;
            nav.worldRotate = floatsOf<2>(worldRotate, "world_rotate");
            nav.worldTranslate = floatsOf<3>(worldTranslate, "world_translate");
            if (!worldScale.is_none()) nav.worldScale = worldScale.cast<float>();
            nav.meshRotate = floatsOf<2>(meshRotate, "mesh_rotate");
            nav.meshTranslate = floatsOf<3>(meshTranslate, "mesh_translate");

            std::shared_ptr<const MeshData> data;
            std::string path;
            if (py::isinstance<Mesh>(meshOrPath)) {
                data = meshOrPath.cast<Mesh&>().meshData();
            } else {
                try {
                    path = py::str(py::module_::import("os").attr("fspath")(meshOrPath)).cast<std::string>();
                } catch (py::error_already_set&) {
                    throw py::type_error("mesh: expected a meshtrace.Mesh or a path, got " +
                                         py::str(py::type::of(meshOrPath).attr("__name__")).cast<std::string>());
                }
            }
            std::ostringstream out, err;
            HeadlessRender result;
            {
                py::gil_scoped_release release;
                result = data ? renderHeadless(*data, options, out, err) : renderHeadless(path, options, out, err);
            }
            if (result.status != HeadlessStatus::ok) {
                std::string message = result.error.empty() ? err.str() : result.error;
                while (!message.empty() && message.back() == '\n') message.pop_back();
                if (result.status == HeadlessStatus::refused) throw py::value_error(message);
                PyErr_SetString(PyExc_OSError, message.c_str());
                throw py::error_already_set();
            }
            auto* image = new std::vector<float>(std::move(result.image));
            py::capsule owner(image, [](void* p) { delete static_cast<std::vector<float>*>(p); });
            py::dict d;
            d["image"] = py::array_t<float>(
                {static_cast<py::ssize_t>(result.height), static_cast<py::ssize_t>(result.width), py::ssize_t{3}},
                image->data(), owner);
            d["build_ms"] = result.buildMs ? py::cast(*result.buildMs) : py::none();
            d["render_ms"] = result.renderMs ? py::cast(*result.renderMs) : py::none();
            d["faces"] = result.faces;
            d["vertices"] = result.vertices;
            d["output"] = out.str();
            d["messages"] = err.str();
            if (counters && result.cost.width > 0) {
                py::dict cost;
                cost["primary"] = costDict(result.cost.primary);
                cost["shadow"] = costDict(result.cost.shadow);
                cost["secondary"] = costDict(result.cost.secondary);
                cost["all"] = costDict(result.cost.total());
                cost["structure_counted"] = result.cost.structureCounted;
                py::array_t<uint64_t> pixels({static_cast<py::ssize_t>(result.cost.height),
                                              static_cast<py::ssize_t>(result.cost.width)});
                std::copy(result.cost.pixelCost.begin(), result.cost.pixelCost.end(), pixels.mutable_data());
                cost["pixel_cost"] = pixels;
                d["cost"] = cost;
            }
            return d;
        },
        py::arg("mesh"), py::kw_only(), py::arg("mode") = "bih", py::arg("width") = 200, py::arg("height") = 200,
        py::arg("depth") = 5, py::arg("threads") = 0, py::arg("bih_depth") = 20, py::arg("leaf_size") = 3,
        py::arg("plane") = py::none(), py::arg("object") = py::none(), py::arg("world_rotate") = py::none(),
        py::arg("world_translate") = py::none(), py::arg("world_scale") = py::none(),
        py::arg("mesh_rotate") = py::none(), py::arg("mesh_translate") = py::none(), py::arg("counters") = false,
        RENDER_DOC);
}

}  // namespace meshtrace::python
