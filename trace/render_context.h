// The render context: everything one render reads. The render job fills the two
// records and sets the globals before a renderer runs; nothing changes them while
// the pixel loop reads them from several threads (except the BIH build, which runs
// before the loop and writes sceneMin, sceneMax and bihTree, and reorders traceFaces).
#pragma once

#include <cstdint>

#include "accel/bih_node.h"
#include "scene/trace_records.h"
#include "scene/vec3.h"

struct RenderSettings {
    Vec3 sceneMin;    // written by buildBih
    Vec3 sceneMax;    // written by buildBih
    Vec3 background;  // (0.3, 0.3, 0.3)
    uint32_t faceCount;
    uint32_t vertexCount;
    uint32_t maxRayDepth;         // default 5
    uint32_t maxTrianglesInLeaf;  // default 3
    uint32_t maxBihDepth;         // default 20
    int32_t threadCount;          // default 1
    float viewLeft;               // -0.5
    float viewRight;              // 0.5
    float viewTop;                // 0.5
    float viewBottom;             // -0.5
    float nearDistance;           // 1.0
    uint32_t imageWidth;          // default 200
    uint32_t imageHeight;         // default 200
};

struct TraceLight {
    float position[4];
    float diffuse[4];
    float ambient[4];
    float specular[4];
    float globalAmbient[4];
    float constantAttenuation;
    float linearAttenuation;
    float quadraticAttenuation;
};

// Upper bounds that the render job enforces before a render, so that the tracer's
// recursion and the traversal's fixed-size stack stay safe.
inline constexpr uint32_t MAX_RAY_DEPTH_LIMIT = 64;
inline constexpr uint32_t MAX_BIH_DEPTH_LIMIT = 64;

// Settings with the panel's defaults, the fixed view window and the background;
// counts zero, scene box zero.
RenderSettings defaultRenderSettings();

// The light as OpenGL reports it with the program's fixed start-up state:
// position (3, 3, 3, 0), diffuse (1, 1, 1, 0), ambient (0, 0, 0, 1),
// specular (1, 1, 1, 1), global ambient (0.2, 0.2, 0.2, 1), attenuation 1, 0, 0.
TraceLight defaultTraceLight();

extern RenderSettings* renderSettings;
extern TraceLight* renderLight;
extern TraceVertex* traceVertices;
extern TraceFace* traceFaces;
extern BihNode* bihTree;
