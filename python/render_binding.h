// meshtrace.render: the render of meshtrace-render, through the same library.
#pragma once

#include <pybind11/pybind11.h>

namespace meshtrace::python {

void bindRender(pybind11::module_& m);

}  // namespace meshtrace::python
