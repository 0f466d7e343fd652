// Records of the eye-space triangle buffers that the scene objects hand to the
// ray tracer. Buffers are contiguous arrays; the exporter allocates them and the
// caller owns them from then on.
#pragma once

#include <cstdint>

#include "scene/material.h"
#include "scene/vec3.h"

namespace meshtrace {

struct TraceVertex {
    Vec3 position;  // eye space; w not written
    Vec3 normal;    // eye space, carried by the normal matrix, not renormalised
    Vec3 color;     // red, green, blue in x, y, z
};

struct TraceFace {
    uint32_t vertexIndex[3];  // 0-based into the matching vertex buffer
    Material material;        // copy of the exporting object's material
};

static_assert(sizeof(TraceVertex) == 48);
static_assert(sizeof(TraceFace) == 28);

}  // namespace meshtrace
