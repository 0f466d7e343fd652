#include "python/arrays.h"

#include <pybind11/stl.h>

#include <cstdlib>
#include <mutex>
#include <sstream>

namespace meshtrace::python {

namespace {

// The free blocks, each with its size in bytes (the 64-byte header included).
struct ResultPool {
    std::mutex lock;
    std::vector<std::pair<void*, size_t>> free;
    size_t held = 0;
};

ResultPool& resultPool() {
    static ResultPool* pool = new ResultPool;  // never destroyed: arrays may outlive the module's statics
    return *pool;
}

}  // namespace

// Every block has 64 bytes in front of the array's data (its size, and alignment).
void* takeResultBlock(size_t bytes) {
    ResultPool& pool = resultPool();
    {
        std::lock_guard<std::mutex> guard(pool.lock);
        for (size_t k = pool.free.size(); k-- > 0;) {
            if (pool.free[k].second == bytes) {
                void* block = pool.free[k].first;
                pool.free.erase(pool.free.begin() + static_cast<ptrdiff_t>(k));
                pool.held -= bytes;
                return block;
            }
        }
    }
    void* block = std::aligned_alloc(64, (bytes + 64 + 63) / 64 * 64);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void giveResultBlock(void* block, size_t bytes) {
    ResultPool& pool = resultPool();
    std::lock_guard<std::mutex> guard(pool.lock);
    // The newest blocks are kept; the oldest go first when the pool is full.
    while (!pool.free.empty() && pool.held + bytes > RESULT_POOL_BYTES) {
        std::free(pool.free.front().first);
        pool.held -= pool.free.front().second;
        pool.free.erase(pool.free.begin());
    }
    if (bytes > RESULT_POOL_BYTES) {
        std::free(block);
        return;
    }
    pool.free.emplace_back(block, bytes);
    pool.held += bytes;
}

void valueError(const char* name, const std::string& problem) {
    throw py::value_error(std::string(name) + ": " + problem);
}

void typeError(const char* name, const std::string& problem) {
    throw py::type_error(std::string(name) + ": " + problem);
}

std::string shapeText(const py::array& a) {
    std::ostringstream s;
    s << '(';
    for (py::ssize_t k = 0; k < a.ndim(); ++k) s << (k ? ", " : "") << a.shape(k);
    s << (a.ndim() == 1 ? ",)" : ")");
    return s.str();
}

std::string pathArgument(py::handle object, const char* name) {
    py::object path;
    try {
        path = py::module_::import("os").attr("fspath")(object);
    } catch (py::error_already_set&) {
        typeError(name, "expected a path (str, bytes or os.PathLike), got " +
                            py::str(py::type::of(object).attr("__name__")).cast<std::string>());
    }
    // pybind11's string caster takes str as UTF-8 and bytes as they are.
    std::string file = path.cast<std::string>();
    // The system's calls end a name at its first NUL: "a.m\0b" would name another file.
    if (file.find('\0') != std::string::npos) valueError(name, "embedded null byte");
    return file;
}

py::array asArray(py::handle object, const char* name) {
    if (py::isinstance<py::array>(object)) return py::reinterpret_borrow<py::array>(object);
    try {
        return py::module_::import("numpy").attr("asarray")(object);
    } catch (py::error_already_set& e) {
        typeError(name, std::string("cannot be read as an array (") + e.what() + ")");
    }
}

void requireReal(const py::array& a, const char* name) {
    const char kind = a.dtype().kind();
    if (kind != 'f' && kind != 'i' && kind != 'u') {
        typeError(name, "expected an array of real numbers, got dtype " + py::str(a.dtype()).cast<std::string>());
    }
}

namespace {

// float32 in native order with strides that are whole floats: read in place.
bool readableInPlace(const py::array& a) {
    if (!a.dtype().is(py::dtype::of<float>())) return false;
    for (py::ssize_t k = 0; k < a.ndim(); ++k) {
        if (a.strides(k) % static_cast<py::ssize_t>(sizeof(float)) != 0) return false;
    }
    return reinterpret_cast<uintptr_t>(a.data()) % alignof(float) == 0;
}

PointArray readFloats(py::handle object, const char* name, bool vector) {
    py::array a = asArray(object, name);
    requireReal(a, name);
    if (vector && (a.ndim() < 1 || a.shape(a.ndim() - 1) != 3)) {
        valueError(name, "expected an array of shape (..., 3), got shape " + shapeText(a));
    }
    PointArray p;
    if (readableInPlace(a)) {
        p.array = py::reinterpret_borrow<py::array_t<float>>(a);
    } else {
        p.array = py::array_t<float, py::array::c_style | py::array::forcecast>(a);
    }
    p.data = p.array.data();
    const py::ssize_t lead = vector ? p.array.ndim() - 1 : p.array.ndim();
    for (py::ssize_t k = 0; k < lead; ++k) {
        p.shape.push_back(p.array.shape(k));
        p.strides.push_back(p.array.strides(k) / static_cast<py::ssize_t>(sizeof(float)));
    }
    if (vector) p.componentStride = p.array.strides(lead) / static_cast<py::ssize_t>(sizeof(float));
    return p;
}

}  // namespace

PointArray readPoints(py::handle object, const char* name) { return readFloats(object, name, true); }
PointArray readScalars(py::handle object, const char* name) { return readFloats(object, name, false); }

std::vector<py::ssize_t> broadcastShapes(
    const std::vector<std::pair<const char*, const std::vector<py::ssize_t>*>>& shapes) {
    size_t rank = 0;
    for (const auto& s : shapes) rank = std::max(rank, s.second->size());
    std::vector<py::ssize_t> out(rank, 1);
    for (const auto& s : shapes) {
        const std::vector<py::ssize_t>& shape = *s.second;
        for (size_t k = 0; k < shape.size(); ++k) {
            py::ssize_t& o = out[rank - shape.size() + k];
            const py::ssize_t v = shape[k];
            if (v == o || v == 1) continue;
            if (o == 1) {
                o = v;
                continue;
            }
            std::ostringstream text;
            text << "the leading shapes of ";
            for (size_t j = 0; j < shapes.size(); ++j) {
                text << (j == 0 ? "" : j + 1 == shapes.size() ? " and " : ", ") << shapes[j].first << " (";
                for (size_t i = 0; i < shapes[j].second->size(); ++i) text << (i ? ", " : "") << (*shapes[j].second)[i];
                text << (shapes[j].second->size() == 1 ? ",)" : ")");
            }
            text << " do not broadcast";
            throw py::value_error(std::string(s.first) + ": " + text.str());
        }
    }
    return out;
}

size_t countOf(const std::vector<py::ssize_t>& shape) {
    size_t n = 1;
    for (py::ssize_t v : shape) n *= static_cast<size_t>(v);
    return n;
}

uint32_t threadsOf(int threads) {
    if (threads < 0) {
        throw py::value_error("threads: expected 0 (every hardware thread) or more, got " + std::to_string(threads));
    }
    return static_cast<uint32_t>(threads);
}

FlatInput flatten(const PointArray& p, const std::vector<py::ssize_t>& shape, bool vector) {
    FlatInput in;
    in.keep = p.array;
    in.data = p.data;
    // Right-aligned against the broadcast shape: one value for every ray when every
    // leading axis is 1; otherwise the axes must be the broadcast's and step through
    // memory by one stride per ray (C order).
    bool single = true;
    for (py::ssize_t v : p.shape) single = single && v == 1;
    if (single && (!vector || p.componentStride == 1)) {
        in.rayStride = 0;
        return in;
    }
    bool uniform = p.shape.size() == shape.size() && (!vector || p.componentStride == 1);
    // The batch reads forward only, so a reversed view is copied too.

    py::ssize_t stride = 0;
    if (uniform) {
        // The stride of the last axis longer than 1, then every axis must step by the
        // product of the lengths after it.
        py::ssize_t after = 1;
        bool found = false;
        for (size_t k = shape.size(); k-- > 0;) {
            if (p.shape[k] != shape[k]) {
                uniform = false;
                break;
            }
            if (shape[k] == 1) continue;
            if (!found) {
                stride = p.strides[k];
                found = true;
            } else if (p.strides[k] != stride * after) {
                uniform = false;
                break;
            }
            after *= shape[k];
        }
    }
    if (uniform && stride >= 0) {
        in.rayStride = stride;
        return in;
    }
    // A copy in the broadcast shape.
    std::vector<py::ssize_t> full = shape;
    if (vector) full.push_back(3);
    py::module_ np = py::module_::import("numpy");
    py::array_t<float> copy = np.attr("ascontiguousarray")(np.attr("broadcast_to")(p.array, py::tuple(py::cast(full))));
    in.keep = copy;
    in.data = copy.data();
    in.rayStride = vector ? 3 : 1;
    return in;
}

}  // namespace meshtrace::python
