// meshtrace.camera_rays and meshtrace.ray_set: the render's primary rays and the
// benchmark's ray sets, from the code the render and the benchmark use.
#pragma once

#include <pybind11/pybind11.h>

namespace meshtrace::python {

void bindRays(pybind11::module_& m);

}  // namespace meshtrace::python
