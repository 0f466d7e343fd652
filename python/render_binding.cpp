/*
 * Runs the headless renderer for Python and offers its PNG writer, its heatmap colours and a mesh
 * in eye space. Keyword arguments are turned into one options value, which is rendered from either
 * a Mesh or a path; the library's status then becomes a result or a Python exception. The
 * eye-space function takes the same route with a tiny render, exports the merged scene to a
 * temporary OBJ file and loads that back as a Mesh.
 */
#include "python/render_binding.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "python/docs.h"
#include "python/mesh_binding.h"
#include "python/arrays.h"
#include "tools/headless_render.h"
#include "trace/render_cost.h"
#include "trace/snapshot.h"

namespace meshtrace::python {

namespace py = pybind11;

namespace {

RenderMode modeNamed(const std::string& name) {
    // The search relies on the modes being numbered from 0 without gaps up to RENDER_MODE_COUNT.
    // Names are compared exactly, so "BVH" does not match "bvh".
    for (int k = 0; k < RENDER_MODE_COUNT; ++k) {
        const auto mode = static_cast<RenderMode>(k);
        if (name == modeOptionName(mode)) return mode;
    }
    throw py::value_error("mode: expected one of preview, brute, bih, bvh, embree, got \"" + name + "\"");
}

// Reads an optional group of exactly N numbers. None gives an empty optional, which callers take
// as "not given", and errors carry the argument's name because several arguments share this
// function.
template <size_t N>
std::optional<std::array<float, N>> floatsOf(const py::object& value, const char* name) {
    if (value.is_none()) return std::nullopt;
    std::vector<float> v;
    try {
        v = value.cast<std::vector<float>>();
    } catch (const py::cast_error&) {
        throw py::type_error(std::string(name) + ": expected " + std::to_string(N) + " numbers");
    }
    // The length has to be settled before the copy below, since the array has room for N values
    // only.
    if (v.size() != N) throw py::value_error(std::string(name) + ": expected " + std::to_string(N) + " numbers");
    // As the tool's options: every number finite in float32 (1e39 is not).
    for (const float x : v) {
        if (!std::isfinite(x))
            throw py::value_error(std::string(name) + ": expected finite numbers, got " +
                                  py::str(value).cast<std::string>());
    }
    std::array<float, N> a{};
    std::copy(v.begin(), v.end(), a.begin());
    return a;
}

// Each group of rays in the cost result goes through here, so they all carry the same four keys.
py::dict costDict(const RayWork& w) {
    py::dict d;
    d["rays"] = w.rays;
    d["inner_nodes"] = w.innerNodes;
    d["leaves"] = w.leaves;
    d["triangle_tests"] = w.triangleTests;
    return d;
}

}  // namespace

// The options of render() and eye_scene() as the headless library takes them.
HeadlessOptions optionsOf(const std::string& mode, int width, int height, int depth, int threads, int bihDepth,
                          int leafSize, const py::object& plane, const py::object& object,
                          const py::object& worldRotate, const py::object& worldTranslate,
                          const py::object& worldScale, const py::object& meshRotate,
                          const py::object& meshTranslate, bool fit, bool counters) {
    // Starts from the library's defaults and overwrites what the caller gave, so a material left
    // as None keeps its default values. Sizes, depth and thread count are passed on as they are;
    // if the library refuses them, renderOf raises the ValueError.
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
    // The order of the four numbers is part of the Python interface: plane=(0.5, 0.2, 1.5, 10)
    // sets transparency 0.5, reflectance 0.2, eta 1.5 and shininess 10. The object's group below
    // uses the same order.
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
    // A single number rather than a sequence, so it cannot go through floatsOf, but it follows the
    // same rules: None leaves it unset, and the finite test is made on the value after conversion
    // to float.
    if (!worldScale.is_none()) {
        try {
            nav.worldScale = worldScale.cast<float>();
        } catch (const py::cast_error&) {
            throw py::type_error("world_scale: expected a number");
        }
        if (!std::isfinite(*nav.worldScale))
            throw py::value_error("world_scale: expected a finite number, got " + py::str(worldScale).cast<std::string>());
    }
    nav.meshRotate = floatsOf<2>(meshRotate, "mesh_rotate");
    nav.meshTranslate = floatsOf<3>(meshTranslate, "mesh_translate");
    nav.fit = fit;
    return options;
}

// The render of `options` over a Mesh or a path, with the GIL released; the refusal
// or failure raised as ValueError or OSError with the library's line.
HeadlessRender renderOf(const py::object& meshOrPath, const HeadlessOptions& options, std::string& output,
                        std::string& messages) {
    // Either data or path is filled, and a null data selects the path overload below. The shared
    // pointer also keeps the mesh data alive while the render runs without the GIL.
    std::shared_ptr<const MeshData> data;
    std::string path;
    if (py::isinstance<Mesh>(meshOrPath)) {
        // Done while the GIL is still held, because building the data may read numpy arrays and
        // compute normals or colours.
        data = meshOrPath.cast<Mesh&>().meshData();
    } else {
        try {
            path = pathArgument(meshOrPath, "mesh");
        } catch (const py::type_error&) {
            // Replaces the path helper's own error, which would not tell the caller that a Mesh is
            // accepted too.
            throw py::type_error("mesh: expected a meshtrace.Mesh or a path, got " +
                                 py::str(py::type::of(meshOrPath).attr("__name__")).cast<std::string>());
        }
    }
    std::ostringstream out, err;
    HeadlessRender result;
    {
        // Nothing inside this block may touch a Python object. The text goes to local C++ streams
        // and is handed out once the GIL is held again.
        py::gil_scoped_release release;
        result = data ? renderHeadless(*data, options, out, err) : renderHeadless(path, options, out, err);
    }
    // Both texts are stored before the status is looked at, so the caller's strings are filled
    // even when this function throws.
    output = out.str();
    messages = err.str();
    if (result.status != HeadlessStatus::ok) {
        // The result's own error line is preferred, with the error stream as the fallback.
        // Trailing newlines are dropped, so "bad file\n" is raised as "bad file".
        std::string message = result.error.empty() ? messages : result.error;
        while (!message.empty() && message.back() == '\n') message.pop_back();
        // A refusal becomes ValueError and every other status but ok becomes OSError. The Python
        // error is set before the throw because error_already_set picks up the pending one.
        if (result.status == HeadlessStatus::refused) throw py::value_error(message);
        PyErr_SetString(PyExc_OSError, message.c_str());
        throw py::error_already_set();
    }
    return result;
}

void bindRender(py::module_& m) {
    m.def(
        "write_png",
        [](py::object path, py::handle imageObject) {
            py::array image = asArray(imageObject, "image");
            requireReal(image, "image");
            // The third dimension is read only when there are three, and it must be 3, so an image
            // with an alpha channel is refused.
            if (!(image.ndim() == 2 || (image.ndim() == 3 && image.shape(2) == 3))) {
                valueError("image", "expected shape (height, width, 3) or (height, width), got " + shapeText(image));
            }
            if (image.shape(0) < 1 || image.shape(1) < 1) valueError("image", "has no pixels");
            // The writer takes a bare pointer, so the image is brought to contiguous float32
            // first. A grey image gets a trailing axis and is repeated along it: (h, w) becomes
            // (h, w, 1), then (h, w, 3), with each value g stored as g, g, g.
            py::array_t<float, py::array::c_style | py::array::forcecast> rgb =
                image.ndim() == 3 ? py::array(image)
                                  : py::array(py::module_::import("numpy").attr("repeat")(
                                        image.attr("__getitem__")(py::make_tuple(py::ellipsis(), py::none())), 3, -1));
            const std::string file = pathArgument(path, "path");
            const auto w = static_cast<uint32_t>(rgb.shape(1)), h = static_cast<uint32_t>(rgb.shape(0));
            const Written written = writePng(file, rgb.data(), w, h);
            if (!written) {
                const std::string message = "cannot write PNG \"" + file + "\": " + written.error();
                PyErr_SetString(PyExc_OSError, message.c_str());
                throw py::error_already_set();
            }
        },
        py::arg("path"), py::arg("image"),
        "write_png(path, image)\n\nWrites an image as an 8-bit RGB PNG with the program's writer (trace/snapshot.h):\n"
        "image (height, width, 3) or (height, width) of floats, row 0 at the bottom as render() gives it; each\n"
        "channel above 1 is 255, otherwise value * 255 truncated, not above 0 is 0. OSError when it cannot be\n"
        "written.");
    m.def(
        "turbo",
        [](py::handle valuesObject) {
            const PointArray v = readScalars(valuesObject, "values");
            // The C-order conversion lets the loop below treat an input of any shape as one flat
            // run of floats.
            py::array_t<float> values = py::array_t<float, py::array::c_style | py::array::forcecast>(v.array);
            // The result has the input's shape with an axis of 3 added, so values of shape (4, 5)
            // give (4, 5, 3), and flat value k fills floats 3k to 3k + 2.
            std::vector<py::ssize_t> shape(values.shape(), values.shape() + values.ndim());
            py::array_t<float> out = newArray<float>(shape, {3});
            const float* in = values.data();
            float* o = out.mutable_data();
            for (py::ssize_t k = 0; k < values.size(); ++k) {
                const Colour c = turboColour(in[k]);
                o[3 * k] = c.r, o[3 * k + 1] = c.g, o[3 * k + 2] = c.b;
            }
            return out;
        },
        py::arg("values"),
        "turbo(values) -> (..., 3) float32\n\nThe turbo colour map of the program's heatmaps at values in 0 .. 1\n"
        "(clamped): dark blue at 0 through green and yellow to dark red at 1.");

    // All arguments after mesh are keyword-only. The list of py::arg entries must stay in the
    // order of the lambda's parameters, since pybind11 pairs them by position.
    m.def(
        "render",
        [](py::object meshOrPath, const std::string& mode, int width, int height, int depth, int threads,
           int bihDepth, int leafSize, py::object plane, py::object object, py::object worldRotate,
           py::object worldTranslate, py::object worldScale, py::object meshRotate, py::object meshTranslate,
           bool fit, bool counters, py::object exportObj) {
            HeadlessOptions options = optionsOf(mode, width, height, depth, threads, bihDepth, leafSize, plane, object,
                                                worldRotate, worldTranslate, worldScale, meshRotate, meshTranslate,
                                                fit, counters);
            if (!exportObj.is_none()) {
                options.objPath = pathArgument(exportObj, "export_obj");
            }
            std::string output, messages;
            HeadlessRender result = renderOf(meshOrPath, options, output, messages);
            py::dict d;
            // The pixels are moved into the array rather than copied, so result.image must not be
            // read after this. The shape is (height, width, 3), rows first.
            d["image"] = arrayOf(std::move(result.image),
                                 {static_cast<py::ssize_t>(result.height), static_cast<py::ssize_t>(result.width), 3});
            // The timings are optional in the result, and one that is empty reaches Python as None
            // rather than 0.
            d["build_ms"] = result.buildMs ? py::cast(*result.buildMs) : py::none();
            d["render_ms"] = result.renderMs ? py::cast(*result.renderMs) : py::none();
            d["faces"] = result.faces;
            d["vertices"] = result.vertices;
            d["output"] = output;
            d["messages"] = messages;
            // The "cost" key exists only when counters were asked for and the render filled them
            // in, so a caller has to test for the key.
            if (counters && result.cost.width > 0) {
                py::dict cost;
                cost["primary"] = costDict(result.cost.primary);
                cost["shadow"] = costDict(result.cost.shadow);
                cost["secondary"] = costDict(result.cost.secondary);
                cost["all"] = costDict(result.cost.total());
                cost["structure_counted"] = result.cost.structureCounted;
                py::array_t<uint64_t> pixels({static_cast<py::ssize_t>(result.cost.height),
                                              static_cast<py::ssize_t>(result.cost.width)});
                // The flat per-pixel counts are copied row by row into a (height, width) array,
                // which has room for exactly height * width of them.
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
        py::arg("mesh_rotate") = py::none(), py::arg("mesh_translate") = py::none(), py::arg("fit") = false,
        py::arg("counters") = false, py::arg("export_obj") = py::none(), RENDER_DOC);

    m.def(
        "eye_scene",
        [](py::object meshOrPath, py::object worldRotate, py::object worldTranslate, py::object worldScale,
           py::object meshRotate, py::object meshTranslate, bool fit) {
            // Only the exported scene is wanted, so the image is kept to one pixel in preview mode
            // on one thread and then discarded. The depth, BIH depth and leaf size are the
            // defaults of render().
            HeadlessOptions options =
                optionsOf("preview", 1, 1, 5, 1, 20, 3, py::none(), py::none(), worldRotate, worldTranslate,
                          worldScale, meshRotate, meshTranslate, fit, false);
            // The merged scene as the render's OBJ export writes it (every float in 9
            // significant digits: read back, the same bits), in a file of our own.
            const char* folder = std::getenv("TMPDIR");
            // An empty TMPDIR counts as unset. The string is not const because mkstemps replaces
            // the six X characters in place, and the resulting name is used from here on.
            std::string name = std::string(folder != nullptr && *folder ? folder : "/tmp") + "/meshtrace-eye-XXXXXX.obj";
            // The 4 is the length of ".obj", the suffix kept after the replaced characters. The
            // call also creates the file, so the name is reserved; the render then writes by name
            // and the descriptor is not needed.
            const int fd = ::mkstemps(name.data(), 4);
            if (fd < 0) {
                PyErr_SetFromErrnoWithFilename(PyExc_OSError, name.c_str());
                throw py::error_already_set();
            }
            ::close(fd);
            options.objPath = name;
            std::string output, messages;
            // From here the file exists, so each step that can throw removes it before passing the
            // exception on unchanged.
            try {
                renderOf(meshOrPath, options, output, messages);
            } catch (...) {
                ::unlink(name.c_str());
                throw;
            }
            Mesh mesh;
            try {
                // Recentring is off because it would shift the coordinates away from the eye space
                // the caller asked for.
                mesh = loadMesh(name, false);
            } catch (...) {
                ::unlink(name.c_str());
                throw;
            }
            ::unlink(name.c_str());
            // The loader recorded the temporary file, which has just been deleted, so the mesh is
            // marked like one made from arrays.
            mesh.source.clear();
            return mesh;
        },
        py::arg("mesh"), py::kw_only(), py::arg("world_rotate") = py::none(), py::arg("world_translate") = py::none(),
        py::arg("world_scale") = py::none(), py::arg("mesh_rotate") = py::none(),
        py::arg("mesh_translate") = py::none(), py::arg("fit") = false, EYE_SCENE_DOC);
}

}  // namespace meshtrace::python
