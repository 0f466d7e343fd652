#include "python/scene_binding.h"

namespace meshtrace::python {

void bindScene(pybind11::module_&) {}

}  // namespace meshtrace::python
