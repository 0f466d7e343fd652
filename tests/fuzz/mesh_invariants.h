// The promises readMeshFile makes about any mesh it returns, whatever the file
// held, and the one it makes about thread counts: every count gives the same
// bytes. Shared by the fuzzer (which traps on the first broken promise) and the
// tests (which replay the inputs the fuzzer once broke, and cut files into
// ranges at every byte).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "scene/mesh_loader.h"

namespace meshtrace {

// Returns an empty string when `mesh` keeps every promise, else what is broken.
inline std::string meshInvariantViolation(const MeshData& mesh) {
    const size_t v = mesh.vertexCount;
    const size_t f = mesh.faceCount;
    if (mesh.positions.size() != 3 * v) return "positions.size() != 3 * vertexCount";
    if (mesh.normals.size() != 3 * v) return "normals.size() != 3 * vertexCount";
    if (mesh.colors.size() != 3 * v) return "colors.size() != 3 * vertexCount";
    if (mesh.indices.size() != 3 * f) return "indices.size() != 3 * faceCount";
    // Later stages index the vertex arrays with these without a range test.
    for (size_t i = 0; i < mesh.indices.size(); ++i) {
        if (mesh.indices[i] >= v) return "index " + std::to_string(i) + " is not below vertexCount";
    }
    // A coordinate that does not convert or is not finite keeps its slot at the origin,
    // so every recentred position is finite.
    for (size_t i = 0; i < mesh.positions.size(); ++i) {
        if (!std::isfinite(mesh.positions[i])) return "position component " + std::to_string(i) + " not finite";
    }
    // Colours are (p - L) / (U - L) per axis, 0 where U = L: always inside [0, 1].
    // Written so that NaN fails the test.
    for (size_t i = 0; i < mesh.colors.size(); ++i) {
        const float c = mesh.colors[i];
        if (!(c >= 0.0f && c <= 1.0f)) return "colour component " + std::to_string(i) + " outside [0, 1]";
    }
    // The box encloses every vertex (lower corner 0, upper corner 7).
    if (v > 0) {
        const Vec3 lo = mesh.boxCorners[0];
        const Vec3 hi = mesh.boxCorners[7];
        for (size_t i = 0; i < v; ++i) {
            const float* p = &mesh.positions[3 * i];
            if (!(p[0] >= lo.x && p[0] <= hi.x && p[1] >= lo.y && p[1] <= hi.y && p[2] >= lo.z && p[2] <= hi.z)) {
                return "vertex " + std::to_string(i) + " outside the box";
            }
        }
        for (unsigned k = 0; k < 8; ++k) {
            const Vec3& c = mesh.boxCorners[k];
            const Vec3 want{(k & 4) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 1) ? hi.z : lo.z, 0.0f};
            if (c.x != want.x || c.y != want.y || c.z != want.z) return "box corner " + std::to_string(k) + " misplaced";
        }
    }
    return {};
}

template <class T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Empty when both meshes hold the same bytes (so 0 and -0 differ), else the first
// part that differs. For two reads of one file with different thread counts.
inline std::string meshDifference(const MeshData& a, const MeshData& b) {
    if (a.vertexCount != b.vertexCount) return "vertex counts";
    if (a.faceCount != b.faceCount) return "face counts";
    if (!sameBits(a.positions, b.positions)) return "positions";
    if (!sameBits(a.normals, b.normals)) return "normals";
    if (!sameBits(a.colors, b.colors)) return "colours";
    if (!sameBits(a.indices, b.indices)) return "indices";
    if (std::memcmp(a.boxCorners, b.boxCorners, sizeof a.boxCorners) != 0) return "box corners";
    return {};
}

}  // namespace meshtrace
