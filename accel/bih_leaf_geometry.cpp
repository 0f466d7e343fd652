/*
 * Builds a compact copy of triangle corners in the current face order. A pass over the faces
 * numbers each vertex at its first use and records offsets, then a pass over the vertices copies
 * the used positions to their numbered places. The byte budget is checked before the first pass
 * and again once the used vertex count is known. The result is filled only at the end, so an early
 * return hands back an empty one.
 */
#include "accel/bih_leaf_geometry.h"

#include <limits>
#include <utility>

namespace meshtrace {

BihLeafGeometry buildLeafGeometry(const TraceVertex* vertices, uint32_t vertexCount, const TraceFace* faces,
                                  uint32_t faceCount, size_t nodeBytes, uint32_t bytesPerFaceBudget) {
    BihLeafGeometry g;
    if (faceCount == 0 || bytesPerFaceBudget == 0) return g;
    const uint64_t budget = static_cast<uint64_t>(bytesPerFaceBudget) * faceCount;
    const uint64_t stride = static_cast<uint64_t>(faceCount) + LEAF_GEOMETRY_PADDING;
    if (stride > std::numeric_limits<uint32_t>::max()) return g;
    const uint64_t cornerBytes = 3 * stride * sizeof(int32_t);
    const bool unbounded = bytesPerFaceBudget == std::numeric_limits<uint32_t>::max();
    // Positions are not counted yet, but failing here spares the allocations: 1000 faces at 32
    // bytes allow 32000, of which corners take 3 * 1008 * 4 = 12096.
    if (!unbounded && nodeBytes + cornerBytes > budget) return g;

    // Number the used vertices by first use. The table is the build's only scratch.
    constexpr uint32_t UNUSED = std::numeric_limits<uint32_t>::max();
    std::vector<uint32_t> number(vertexCount, UNUSED);
    std::vector<int32_t> offsets(3 * stride, 0);
    uint32_t used = 0;
    constexpr uint32_t MAX_USED = static_cast<uint32_t>(std::numeric_limits<int32_t>::max() / 3);
    for (uint32_t f = 0; f < faceCount; ++f) {
        for (unsigned k = 0; k < 3; ++k) {
            const uint32_t v = faces[f].vertexIndex[k];
            if (v >= vertexCount) return g;
            if (number[v] == UNUSED) {
                if (used == MAX_USED) return g;
                number[v] = used++;
            }
            // Scaled by 3 to index floats directly: the vertex numbered 2 has its x at
            // positions[6].
            offsets[k * stride + f] = static_cast<int32_t>(3 * number[v]);
        }
    }
    const uint64_t positionBytes = (3ull * used + 1) * sizeof(float);
    if (!unbounded && nodeBytes + cornerBytes + positionBytes > budget) return g;

    std::vector<float> positions(3ull * used + 1, 0.0f);  // one float past the last, read and dropped
    for (uint32_t v = 0; v < vertexCount; ++v) {
        if (number[v] == UNUSED) continue;
        float* p = positions.data() + 3ull * number[v];
        p[0] = vertices[v].position.x;
        p[1] = vertices[v].position.y;
        p[2] = vertices[v].position.z;
    }
    g.offsets = std::move(offsets);
    g.positions = std::move(positions);
    g.stride = static_cast<uint32_t>(stride);
    return g;
}

}  // namespace meshtrace
