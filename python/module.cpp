// The `meshtrace` Python module: a thin binding over the core. Every query runs in the
// C++ code the program and the benchmarks run (no second implementation here); this
// layer checks the arrays, releases the GIL around the work and shapes the results.
#include <pybind11/pybind11.h>

#include "python/docs.h"
#include "python/mesh_binding.h"
#include "python/rays_binding.h"
#include "python/render_binding.h"
#include "python/scene_binding.h"
#include "trace/embree_scene.h"

PYBIND11_MODULE(meshtrace, m) {
    namespace py = pybind11;
    m.doc() = meshtrace::python::MODULE_DOC;
    py::module_::import("numpy");
    meshtrace::python::bindMesh(m);
    meshtrace::python::bindScene(m);
    meshtrace::python::bindRender(m);
    meshtrace::python::bindRays(m);
    m.attr("embree_available") = meshtrace::embreeAvailable();
}
