/*
 * Gives Python the camera's primary rays and named ray sets as numpy arrays. Both functions pass
 * the image size through the same check and start from the default render settings. The camera
 * function walks the pixels itself and writes straight into the result array, while the ray-set
 * function points a render context at the scene's own buffers, generates with the GIL released and
 * then moves the finished vectors into arrays.
 */
#include "python/rays_binding.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <string>

#include "python/docs.h"
#include "python/arrays.h"
#include "python/scene_casting.h"
#include "trace/camera.h"
#include "trace/ray_sets.h"
#include "trace/render_context.h"

namespace meshtrace::python {

namespace py = pybind11;

namespace {

RenderSettings settingsOf(int width, int height) {
    // This test must come before the casts below, since a negative int would turn into a huge
    // unsigned size.
    if (width < 1 || height < 1) {
        throw py::value_error("width, height: expected at least 1 pixel each, got " + std::to_string(width) + " x " +
                              std::to_string(height));
    }
    // The factors are widened before multiplying so that the product cannot wrap: 65536 x 65536
    // would be 0 in 32 bits. 16384 x 16384 is exactly 2^28 and passes.
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > (1u << 28)) {
        throw py::value_error("width, height: more than 2^28 pixels");
    }
    RenderSettings s = defaultRenderSettings();
    s.imageWidth = static_cast<uint32_t>(width);
    s.imageHeight = static_cast<uint32_t>(height);
    return s;
}

}  // namespace

void bindRays(py::module_& m) {
    m.def(
        "camera_rays",
        [](int width, int height) {
            const RenderSettings s = settingsOf(width, height);
            const CameraSteps steps = cameraSteps(s);
            py::array_t<float> directions({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width),
                                           py::ssize_t{3}});
            float* d = directions.mutable_data();
            // The directions are written in row-major order by moving d on three floats per pixel,
            // so pixel (row, column) starts at float 3 * (row * width + column). The row's camera
            // is stepped once per column, so no column may be skipped.
            for (int64_t row = 0; row < height; ++row) {
                CameraRow camera(s, steps, row);
                for (int column = 0; column < width; ++column, d += 3) {
                    const Vec3 v = camera.nextDirection();
                    d[0] = v.x, d[1] = v.y, d[2] = v.z;
                }
            }
            const Vec3 eye = cameraOrigin();
            py::array_t<float> origin(3);
            origin.mutable_data()[0] = eye.x, origin.mutable_data()[1] = eye.y, origin.mutable_data()[2] = eye.z;
            return py::make_tuple(origin, directions);
        },
        py::arg("width") = 200, py::arg("height") = 200, CAMERA_RAYS_DOC);

    m.def(
        "ray_set",
        [](const std::string& name, const Scene& scene, int width, int height, uint64_t seed, int threads) {
            const std::optional<RaySetKind> kind = raySetNamed(name);
            if (!kind) throw py::value_error("name: expected one of primary, shadow, ao, diffuse, got \"" + name + "\"");
            const uint32_t team = threadsOf(threads);
            RenderContext context;
            context.settings = settingsOf(width, height);
            context.settings.vertexCount = scene.cast.vertexCount();
            context.settings.faceCount = scene.cast.faceCount();
            context.vertices = scene.cast.vertices();
            // The set's maker reads the faces' corners only (it casts through copies).
            context.faces = const_cast<TraceFace*>(scene.cast.faces());
            // The optional lets the result be built inside the block without the GIL and outlive
            // it. The failure is raised only after the block, because making a Python exception
            // needs the GIL.
            std::optional<Result<RaySet>> made;
            {
                py::gil_scoped_release release;
                made.emplace(makeRaySet(*kind, context, seed, team));
            }
            if (!*made) throw py::value_error("ray_set: " + made->error());
            RaySet set = std::move(*made).value();
            const auto n = static_cast<py::ssize_t>(set.size());
            py::dict d;
            d["name"] = raySetName(set.kind);
            d["query"] = set.closestHit() ? "intersect" : "occluded";
            // A stride of 0 means one origin shared by all rays, returned with shape (3,), which
            // numpy broadcasts against the (n, 3) directions.
            if (set.originStride == 0) {
                d["origins"] = arrayOf(std::move(set.origins), {3});
            } else {
                d["origins"] = arrayOf(std::move(set.origins), {n, 3});
            }
            d["directions"] = arrayOf(std::move(set.directions), {n, 3});
            d["tmin"] = arrayOf(std::move(set.tnear), {n});
            d["tmax"] = arrayOf(std::move(set.tfar), {n});
            d["pixel"] = arrayOf(std::move(set.pixel), {n});
            return d;
        },
        py::arg("name"), py::arg("scene"), py::arg("width") = 200, py::arg("height") = 200, py::arg("seed") = 1,
        py::arg("threads") = 0, RAY_SET_DOC);
}

}  // namespace meshtrace::python
