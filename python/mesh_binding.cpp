/*
 * Makes triangle meshes available to Python, either from numpy arrays or from a file, and hands
 * them to the C++ side as MeshData or as trace buffers. Arrays pass through meshFromArrays, which
 * checks and converts them, and files through loadMesh, whose arrays are views into one shared
 * MeshData. Array memory may be shared with the caller, so validate() runs again before the face
 * indices are followed. Missing normals and colours are derived on first use and then kept in the
 * Mesh. Python objects are touched with the GIL held; it is released just around file reading and
 * the derivation of normals.
 */
#include "python/mesh_binding.h"

#include <cmath>
#include <memory>
#include <sstream>

#include <pybind11/stl.h>

#include "python/arrays.h"
#include "python/docs.h"
#include "scene/mesh_import.h"
#include "scene/mesh_loader.h"

namespace meshtrace::python {

namespace {

// The largest counts the tracer's 32-bit indices hold.
constexpr size_t MAX_VERTICES = 0x7fffffff;
// Three indices per face must still be countable in 32 bits: 0xffffffff / 3 = 1431655765 faces
// have 4294967295 indices.
constexpr size_t MAX_FACES = 0xffffffffu / 3;

// Index k of a C-ordered integer array of any width, as int64 (uint64 values beyond
// int64 become negative and are refused as such).
int64_t indexAt(const py::array& a, size_t k) {
    // Reads raw memory by position, so the array must be contiguous in C order and in native byte
    // order. meshFromArrays and loadMesh store faces in that form.
    const void* p = a.data();
    switch (a.itemsize()) {
        case 1: return a.dtype().kind() == 'u' ? static_cast<const uint8_t*>(p)[k] : static_cast<const int8_t*>(p)[k];
        case 2:
            return a.dtype().kind() == 'u' ? static_cast<const uint16_t*>(p)[k] : static_cast<const int16_t*>(p)[k];
        case 4:
            // The cast to int64_t keeps negative indices negative. Without it the two branches
            // would meet in uint32_t, and an int32 index of -1 would come out as 4294967295. The
            // narrower types above promote to int and do not need it.
            return a.dtype().kind() == 'u' ? static_cast<int64_t>(static_cast<const uint32_t*>(p)[k])
                                           : static_cast<const int32_t*>(p)[k];
        default: return static_cast<const int64_t*>(p)[k];
    }
}

// A read-only view of an array the mesh holds: the caller may not change the mesh
// through the arrays it reads.
py::array readOnly(const py::array& a) {
    // view() makes a second array object over the same memory, so clearing its writeable flag
    // leaves the caller's own array writable.
    py::array view = a.attr("view")();
    view.attr("flags").attr("writeable") = false;
    return view;
}

// The positions and indices as a MeshData, for the loader's own derivations.
MeshData meshDataOf(const Mesh& mesh) {
    // Copies everything into C++ vectors, so what follows can work without the GIL and without
    // seeing later changes to the arrays.
    MeshData d;
    d.vertexCount = static_cast<uint32_t>(mesh.vertexCount());
    d.faceCount = static_cast<uint32_t>(mesh.faceCount());
    d.positions.assign(mesh.vertices.data(), mesh.vertices.data() + 3 * mesh.vertexCount());
    d.normals.assign(d.positions.size(), 0.0f);
    d.indices.resize(3 * mesh.faceCount());
    // The cast would turn -1 into 4294967295, so normalArray and meshData call validate() before
    // they come here.
    for (size_t k = 0; k < d.indices.size(); ++k) d.indices[k] = static_cast<uint32_t>(indexAt(mesh.faces, k));
    return d;
}

// Takes over the vector's memory through arrayOf without copying it; values must hold 3 * n
// floats, since the array's shape is built from n alone.
py::array_t<float> pointsArray(std::vector<float>&& values, size_t n) {
    return arrayOf(std::move(values), {static_cast<py::ssize_t>(n), 3});
}

}  // namespace

// Throws at the first bad value, with the argument's name and the position in the message. A mesh
// without faces passes, while any face in a mesh without vertices is refused.
void Mesh::validate() const {
    const size_t n = vertexCount();
    const float* v = vertices.data();
    for (size_t k = 0; k < 3 * n; ++k) {
        // k runs over single coordinates, so k / 3 is the vertex: k = 7 is the y of vertex 2.
        if (!std::isfinite(v[k])) {
            std::ostringstream s;
            s << "vertex " << k / 3 << " has a coordinate that is not finite (" << v[k] << ")";
            valueError("vertices", s.str());
        }
    }
    const size_t m = faceCount();
    for (size_t k = 0; k < 3 * m; ++k) {
        const int64_t i = indexAt(faces, k);
        // The sign is tested first because the cast to unsigned would make a negative index a huge
        // one and lose its meaning; after that the comparison with n covers the upper end.
        if (i < 0 || static_cast<uint64_t>(i) >= n) {
            std::ostringstream s;
            s << "face " << k / 3 << " names vertex " << i << ", out of range for " << n << " vertices";
            valueError("faces", s.str());
        }
    }
}

// Stores what it derives, so later calls return the same array even if the caller has changed the
// vertices since. That store is why the method is not const.
py::array_t<float> Mesh::normalArray() {
    if (normals.is_none()) {
        validate();  // the derivation reads the vertices each face names
        MeshData d = meshDataOf(*this);
        const std::vector<uint8_t> none(d.vertexCount, 0);
        {
            // The derivation works on d and none, both local C++ data, so other Python threads may
            // run. The inner scope takes the GIL back before pointsArray creates a Python object.
            py::gil_scoped_release release;
            deriveFaceNormals(d, none.data());
        }
        normals = pointsArray(std::move(d.normals), vertexCount());
    }
    return normals.cast<py::array_t<float>>();
}

// recentreMesh fills d.colors from the positions, and the result is kept like the normals. A
// loaded mesh has its colours already and skips this.
py::array_t<float> Mesh::colorArray() {
    if (colors.is_none()) {
        MeshData d = meshDataOf(*this);
        recentreMesh(d, MeshPlacement::AS_GIVEN);
        colors = pointsArray(std::move(d.colors), vertexCount());
    }
    return colors.cast<py::array_t<float>>();
}

// A loaded mesh gives out its own MeshData, shared and uncopied. A mesh made from arrays builds a
// new one on each call, so a result already handed out does not follow later changes to the
// arrays.
std::shared_ptr<const MeshData> Mesh::meshData() {
    if (loaded) return loaded;
    validate();
    auto d = std::make_shared<MeshData>(meshDataOf(*this));
    recentreMesh(*d, MeshPlacement::AS_GIVEN);  // the box corners (the colours are replaced below)
    // These come after recentreMesh, which writes colours of its own into d; assigned earlier,
    // they would be overwritten.
    const py::array_t<float> n = normalArray(), c = colorArray();
    d->normals.assign(n.data(), n.data() + 3 * vertexCount());
    d->colors.assign(c.data(), c.data() + 3 * vertexCount());
    return d;
}

// Replaces the contents of both vectors. Vertices and faces keep the mesh's order, so index f in
// faceOut is face f of the mesh. Each vertex is white and each face has a default Material.
void Mesh::traceBuffers(std::vector<TraceVertex>& vertexOut, std::vector<TraceFace>& faceOut) {
    validate();
    const py::array_t<float> n = normalArray();
    const float* p = vertices.data();
    const float* nd = n.data();
    const size_t count = vertexCount(), m = faceCount();
    vertexOut.resize(count);
    for (size_t j = 0; j < count; ++j) {
        TraceVertex& v = vertexOut[j];
        v.position = makeVec3(p[3 * j], p[3 * j + 1], p[3 * j + 2]);
        v.normal = makeVec3(nd[3 * j], nd[3 * j + 1], nd[3 * j + 2]);
        v.color = makeVec3(1.0f, 1.0f, 1.0f);
    }
    faceOut.resize(m);
    for (size_t f = 0; f < m; ++f) {
        TraceFace& face = faceOut[f];
        for (int c = 0; c < 3; ++c) face.vertexIndex[c] = static_cast<uint32_t>(indexAt(faces, 3 * f + c));
        face.material = Material{};
    }
}

// The order matters: dtype and shape are checked on the array as given, because the forcecast
// conversion to float32 would also accept integers and hide a wrong argument. The values are
// checked last, on the arrays the mesh really holds.
Mesh meshFromArrays(py::handle vertexObject, py::handle faceObject, py::handle normalObject) {
    Mesh mesh;
    py::array v = asArray(vertexObject, "vertices");
    // The item size matters as well as the kind: float16 is also of kind 'f' but has 2 bytes, and
    // is refused.
    if (v.dtype().kind() != 'f' || (v.itemsize() != 4 && v.itemsize() != 8)) {
        typeError("vertices", "expected float32 or float64, got dtype " + py::str(v.dtype()).cast<std::string>());
    }
    if (v.ndim() != 2 || v.shape(1) != 3) valueError("vertices", "expected shape (n, 3), got " + shapeText(v));
    if (static_cast<size_t>(v.shape(0)) > MAX_VERTICES) valueError("vertices", "more than 2^31 - 1 vertices");
    // float32 in C order is held as it is; anything else is converted once (float64
    // rounds to the nearest float32: every structure works in single precision).
    mesh.vertices = py::array_t<float, py::array::c_style | py::array::forcecast>(v);

    py::array f = asArray(faceObject, "faces");
    const char kind = f.dtype().kind();
    if (kind != 'i' && kind != 'u') {
        typeError("faces", "expected an integer array (int32 or int64), got dtype " +
                               py::str(f.dtype()).cast<std::string>());
    }
    if (f.ndim() != 2 || f.shape(1) != 3) valueError("faces", "expected shape (m, 3), got " + shapeText(f));
    if (static_cast<size_t>(f.shape(0)) > MAX_FACES) valueError("faces", "more than 2^32 / 3 faces");
    // Keeps the caller's array when indexAt can read it directly. Otherwise numpy makes a
    // contiguous copy in native byte order with the same integer width, so no index is cut short
    // before validate() sees it.
    mesh.faces = f.attr("flags").attr("c_contiguous").cast<bool>() && f.dtype().attr("isnative").cast<bool>()
                     ? f
                     : py::array(py::module_::import("numpy").attr("ascontiguousarray")(
                           f, py::arg("dtype") = f.dtype().attr("newbyteorder")("=")));

    if (!normalObject.is_none()) {
        py::array nrm = asArray(normalObject, "normals");
        requireReal(nrm, "normals");
        if (nrm.ndim() != 2 || nrm.shape(1) != 3 || nrm.shape(0) != v.shape(0)) {
            valueError("normals", "expected shape (" + std::to_string(v.shape(0)) + ", 3) like vertices, got " +
                                      shapeText(nrm));
        }
        mesh.normals = py::array_t<float, py::array::c_style | py::array::forcecast>(nrm);
    }
    mesh.validate();
    return mesh;
}

// Reads the file into a MeshData and wraps its buffers as arrays without copying them. The
// reader's text serves two ends: on failure it is the message of the OSError, on success it is
// split into the mesh's messages.
Mesh loadMesh(const std::string& path, bool recentre) {
    auto data = std::make_unique<MeshData>();
    std::ostringstream diagnostics;
    bool ok;
    {
        py::gil_scoped_release release;
        // The reader gets C++ objects only, so the GIL can be released for the whole of the file's
        // reading.
        ok = loadMeshFile(path, *data, diagnostics, recentre ? MeshPlacement::RECENTRED : MeshPlacement::AS_GIVEN);
    }
    std::string text = diagnostics.str();
    if (!ok) {
        while (!text.empty() && text.back() == '\n') text.pop_back();
        // error_already_set carries the Python error that is pending when it is constructed, so
        // the OSError has to be set first.
        PyErr_SetString(PyExc_OSError, text.c_str());
        throw py::error_already_set();
    }
    Mesh mesh;
    mesh.source = path;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) mesh.messages.push_back(line);
    }
    const auto n = static_cast<py::ssize_t>(data->vertexCount), m = static_cast<py::ssize_t>(data->faceCount);
    // Taken before the move below, which leaves data empty.
    MeshData* held = data.get();
    mesh.loaded = std::shared_ptr<const MeshData>(std::move(data));
    // The capsule owns a heap copy of the shared_ptr, and the four arrays hold the capsule as
    // their base. The buffers therefore live until both the last array and the last other holder
    // of the MeshData are gone, even if Python drops the Mesh first. Passing a base is also what
    // makes py::array_t refer to the memory instead of copying it.
    auto* keep = new std::shared_ptr<const MeshData>(mesh.loaded);
    py::capsule owner(keep, [](void* p) { delete static_cast<std::shared_ptr<const MeshData>*>(p); });
    mesh.vertices = py::array_t<float>({n, py::ssize_t{3}}, held->positions.data(), owner);
    // Every index is below the vertex count, itself below 2^31: the same bits as int32.
    mesh.faces = py::array_t<int32_t>({m, py::ssize_t{3}}, reinterpret_cast<const int32_t*>(held->indices.data()), owner);
    mesh.normals = py::array_t<float>({n, py::ssize_t{3}}, held->normals.data(), owner);
    mesh.colors = py::array_t<float>({n, py::ssize_t{3}}, held->colors.data(), owner);
    return mesh;
}

void bindMesh(py::module_& m) {
    py::object warning = py::reinterpret_borrow<py::object>(PyExc_UserWarning);
    // Calls type(name, bases, dict) to make a subclass of UserWarning, so filters for UserWarning
    // apply to it too. The __module__ entry makes Python show it as meshtrace.MeshWarning.
    py::object meshWarning = py::module_::import("builtins").attr("type")(
        "MeshWarning", py::make_tuple(warning), py::dict(py::arg("__doc__") = MESH_WARNING_DOC,
                                                          py::arg("__module__") = "meshtrace"));
    m.attr("MeshWarning") = meshWarning;

    // Registered before load is defined, so that pybind11 can write the Python name Mesh in load's
    // signature. The getters go through readOnly, and those for normals and colors take a mutable
    // Mesh because the first read may derive and store the array.
    py::class_<Mesh>(m, "Mesh", MESH_DOC)
        .def(py::init([](py::handle vertices, py::handle faces, py::handle normals) {
                 return meshFromArrays(vertices, faces, normals);
             }),
             py::arg("vertices"), py::arg("faces"), py::arg("normals") = py::none(), MESH_INIT_DOC)
        .def_property_readonly(
            "vertices", [](const Mesh& self) { return readOnly(self.vertices); }, "(n, 3) float32, read-only.")
        .def_property_readonly(
            "faces", [](const Mesh& self) { return readOnly(self.faces); },
            "(m, 3) integer indices into vertices (int32 for a loaded mesh), read-only.")
        .def_property_readonly(
            "normals", [](Mesh& self) { return readOnly(self.normalArray()); },
            "(n, 3) float32 vertex normals: the file's, or the area-weighted average of the faces' "
            "normals where a vertex has none (for a mesh made from arrays without normals, every vertex). "
            "Read-only.")
        .def_property_readonly(
            "colors", [](Mesh& self) { return readOnly(self.colorArray()); },
            "(n, 3) float32 vertex colours as the renders give them: the position within the mesh's box, "
            "0 to 1 on each axis. Read-only.")
        .def_property_readonly("path", [](const Mesh& self) -> py::object {
            // An empty source marks a mesh made from arrays, as loadMesh alone sets it.
            return self.source.empty() ? py::object(py::none()) : py::object(py::str(self.source));
        }, "The file the mesh was loaded from, or None.")
        .def_property_readonly("messages", [](const Mesh& self) { return py::tuple(py::cast(self.messages)); },
                               "What the reader said of the file (faults it mended), one line each.")
        .def("__len__", &Mesh::faceCount)
        .def("__repr__", [](const Mesh& self) {
            std::ostringstream s;
            s << "<meshtrace.Mesh " << self.vertexCount() << " vertices, " << self.faceCount() << " faces";
            if (!self.source.empty()) s << " from \"" << self.source << "\"";
            s << '>';
            return s.str();
        });

    m.def(
        "load",
        [meshWarning](py::object path, bool recentre) {
            Mesh mesh = loadMesh(pathArgument(path, "path"), recentre);
            for (const std::string& line : mesh.messages) {
                // PyErr_WarnEx returns nonzero when a filter turns the warning into an exception.
                // That exception is then already set and must be passed on, not ignored; the
                // remaining messages are not issued.
                if (PyErr_WarnEx(meshWarning.ptr(), line.c_str(), 1) != 0) throw py::error_already_set();
            }
            return mesh;
        },
        py::arg("path"), py::arg("recentre") = false, LOAD_DOC);
}

}  // namespace meshtrace::python
