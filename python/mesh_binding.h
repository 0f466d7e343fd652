// meshtrace.Mesh: a triangle mesh as numpy arrays, from a file (meshtrace.load) or
// from the caller's arrays, held without a copy where their layout already fits.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scene/mesh_loader.h"
#include "scene/trace_records.h"

namespace meshtrace::python {

namespace py = pybind11;

class Mesh {
public:
    // Vertices (n, 3) float32, C order; faces (m, 3) of an integer type, C order;
    // normals (n, 3) float32 or None (derived on first use); colours likewise.
    py::array_t<float> vertices;
    py::array faces;
    py::object normals = py::none();
    py::object colors = py::none();
    std::string source;                 // the file, or empty for arrays
    std::vector<std::string> messages;  // what the reader said of a file it could read
    // The reader's whole result for a loaded mesh (the arrays above view it).
    std::shared_ptr<const MeshData> loaded;

    size_t vertexCount() const { return static_cast<size_t>(vertices.shape(0)); }
    size_t faceCount() const { return static_cast<size_t>(faces.shape(0)); }

    // The checks of the arrays as they are now (the caller's arrays may have changed
    // since the mesh was made): finite coordinates, indices within the vertices.
    void validate() const;

    // The mesh as the tracer's records: positions and normals per vertex (normals of
    // the faces where the mesh has none), the three indices per face; colours white
    // and the default material, which casting does not read.
    void traceBuffers(std::vector<TraceVertex>& vertexOut, std::vector<TraceFace>& faceOut);

    // Normals and colours, computed when not given: the area-weighted average of the
    // faces' normals, as the loader gives a vertex without one; colours by position.
    py::array_t<float> normalArray();
    py::array_t<float> colorArray();

    // The mesh as the program's MeshData (a loaded mesh's own, else made from the
    // arrays: their normals and colours, the box of the coordinates as they are).
    std::shared_ptr<const MeshData> meshData();
};

// Makes a Mesh from arrays, with the checks of validate() and those of dtypes and
// shapes (TypeError / ValueError naming the argument).
Mesh meshFromArrays(py::handle vertices, py::handle faces, py::handle normals);

// Reads a mesh file (its coordinates, or recentred); OSError with the reader's line.
Mesh loadMesh(const std::string& path, bool recentre);

// Registers Mesh and load().
void bindMesh(py::module_& m);

}  // namespace meshtrace::python
