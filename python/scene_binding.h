// meshtrace.build and meshtrace.Scene: a structure over a mesh and the casting of
// arrays of rays through it.
#pragma once

#include <pybind11/pybind11.h>

namespace meshtrace::python {

void bindScene(pybind11::module_& m);

}  // namespace meshtrace::python
