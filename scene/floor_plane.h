// The floor plane of the world model, as its export hands it to the tracer: an 8 x 8
// grid of vertices over [-2, 2] x [-2, 2] at y = 0 of the world frame, 7 x 7 cells of
// two triangles. No OpenGL here: the render's export places it in eye space with the
// modelview matrix, and the benchmarks build the same floor without a context.
#pragma once

#include <cstdint>

#include "scene/material.h"
#include "scene/trace_records.h"
#include "scene/vec3.h"

namespace meshtrace {

inline constexpr uint32_t FLOOR_SIDE = 8;  // vertices per row
inline constexpr uint32_t FLOOR_VERTEX_COUNT = FLOOR_SIDE * FLOOR_SIDE;
inline constexpr uint32_t FLOOR_FACE_COUNT = 2 * (FLOOR_SIDE - 1) * (FLOOR_SIDE - 1);

// Writes the floor in the world frame into vertices[0 .. 63] and faces[0 .. 97], the
// faces naming vertices from `firstVertex` on (where the floor's vertices will stand in
// the buffer the faces index). Faces 0..48 are the first triangles of the cells in row
// order, 49..97 the second ones; both wind counter-clockwise seen from +y, like the
// normal. Vertex colours are a light grey.
inline void makeFloorPlane(TraceVertex* vertices, TraceFace* faces, uint32_t firstVertex, const Material& material) {
    constexpr double cell = 0.5714285714285714;  // 4 / 7
    for (uint32_t i = 0; i < FLOOR_SIDE; ++i) {
        for (uint32_t k = 0; k < FLOOR_SIDE; ++k) {
            TraceVertex& v = vertices[FLOOR_SIDE * i + k];
            v.position = makeVec3(static_cast<float>(k * cell - 2.0), 0.0f, static_cast<float>(i * cell - 2.0));
            v.normal = makeVec3(0.0f, 1.0f, 0.0f);
            v.color = makeVec3(0.8f, 0.8f, 0.8f);
        }
    }
    constexpr uint32_t cells = FLOOR_SIDE - 1;
    constexpr uint32_t half = cells * cells;
    const auto at = [firstVertex](uint32_t r, uint32_t c) { return firstVertex + FLOOR_SIDE * r + c; };
    for (uint32_t r = 0; r < cells; ++r) {
        for (uint32_t c = 0; c < cells; ++c) {
            const uint32_t q = cells * r + c;
            faces[q] = TraceFace{{at(r, c), at(r + 1, c), at(r + 1, c + 1)}, material};
            faces[half + q] = TraceFace{{at(r + 1, c + 1), at(r, c + 1), at(r, c)}, material};
        }
    }
}

}  // namespace meshtrace
