// The checks of the arrays that reach the module from Python, and the shapes of the
// arrays it gives back. Every refusal is a ValueError or TypeError that names the
// argument and says what is wrong with it; nothing here reads past an array.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

namespace meshtrace::python {

namespace py = pybind11;

// The array of any object numpy can make one of (lists, tuples, arrays); a TypeError
// naming `name` when numpy cannot.
py::array asArray(py::handle object, const char* name);

// A TypeError unless the array holds real numbers (integers or floats; no bool,
// complex, object or text).
void requireReal(const py::array& a, const char* name);

// Points of an (..., 3) array as float32, read in place when they already are float32
// with strides that are whole floats, otherwise converted once. `shape` gets the
// leading shape (all but the last axis).
struct PointArray {
    py::array_t<float> array;  // keeps the data alive
    const float* data = nullptr;
    std::vector<py::ssize_t> shape;    // leading shape
    std::vector<py::ssize_t> strides;  // leading strides, in floats
    py::ssize_t componentStride = 1;   // in floats
};
PointArray readPoints(py::handle object, const char* name);

// Scalars or arrays of float32 (tmin, tmax) in the same way, leading shape = shape.
PointArray readScalars(py::handle object, const char* name);

// The broadcast of the leading shapes, or a ValueError naming the arguments whose
// shapes do not broadcast.
std::vector<py::ssize_t> broadcastShapes(const std::vector<std::pair<const char*, const std::vector<py::ssize_t>*>>& shapes);

// Input of a batch: the base pointer and a single stride per ray (in floats) over the
// flattened broadcast shape, 0 for one value that serves every ray. An array whose
// leading axes do not flatten to one stride (a strided view, or a broadcast along
// some axes only) is first copied into that shape.
struct FlatInput {
    py::array_t<float> keep;
    const float* data = nullptr;
    py::ssize_t rayStride = 0;  // floats between two rays' values; x, y, z follow each other
};
FlatInput flatten(const PointArray& points, const std::vector<py::ssize_t>& shape, bool vector);

// The element count of a shape.
size_t countOf(const std::vector<py::ssize_t>& shape);

// A thread count argument (0: every hardware thread), or a ValueError.
uint32_t threadsOf(int threads);

// An array of `shape` over `values`, which it takes over (no copy): the vector lives
// as long as the array does.
template <class T>
py::array_t<T> arrayOf(std::vector<T>&& values, const std::vector<py::ssize_t>& shape) {
    auto* held = new std::vector<T>(std::move(values));
    py::capsule owner(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>(shape, held->data(), owner);
}

// Memory for result arrays, kept for reuse when the arrays are freed: a large block
// the system hands out anew is mapped page by page as the casting threads first write
// it, and those faults cost a tenth of a parallel cast of a million rays. Blocks of the
// sizes asked for lately are kept (at most RESULT_POOL_BYTES in all), others freed.
// Thread-safe; called with or without the GIL.
void* takeResultBlock(size_t bytes);
void giveResultBlock(void* block, size_t bytes);
inline constexpr size_t RESULT_POOL_BYTES = size_t{256} << 20;
inline constexpr size_t RESULT_POOL_MIN_BYTES = size_t{1} << 20;  // smaller ones: numpy's own

// A new C-contiguous array of `shape` followed by `tail` (e.g. {3} for points).
template <class T>
py::array_t<T> newArray(const std::vector<py::ssize_t>& shape, std::initializer_list<py::ssize_t> tail = {}) {
    std::vector<py::ssize_t> full = shape;
    full.insert(full.end(), tail.begin(), tail.end());
    size_t bytes = sizeof(T);
    for (py::ssize_t v : full) bytes *= static_cast<size_t>(v);
    if (bytes < RESULT_POOL_MIN_BYTES) return py::array_t<T>(full);
    void* block = takeResultBlock(bytes);
    // The capsule's destructor gets the pointer only: the size rides in front of it.
    auto* header = static_cast<size_t*>(block);
    *header = bytes;
    py::capsule owner(header, [](void* p) {
        auto* h = static_cast<size_t*>(p);
        giveResultBlock(h, *h);
    });
    return py::array_t<T>(full, reinterpret_cast<T*>(header + 8), owner);
}

// A ValueError / TypeError with the argument's name before the message.
[[noreturn]] void valueError(const char* name, const std::string& problem);
[[noreturn]] void typeError(const char* name, const std::string& problem);

// The shape as Python writes it: (2, 3).
std::string shapeText(const py::array& a);

// The file name of a path argument as os.fspath gives it (str, bytes or an
// os.PathLike such as pathlib.Path), a bytes name taken byte for byte; a TypeError
// naming `name` for anything else, a ValueError for a name holding a NUL byte (as
// Python's own open() refuses it).
std::string pathArgument(py::handle object, const char* name);

}  // namespace meshtrace::python
