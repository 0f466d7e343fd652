// The render context: everything one render reads, as one value. The render job fills
// it before a renderer runs and hands it down by const reference; nothing changes it
// while the pixel loop reads it from several threads. Each render has its own, so two
// renders can run side by side in one process.
#pragma once

#include <cstdint>

#include "accel/bih_build.h"
#include "accel/bih_traverse.h"
#include "accel/bvh_build.h"
#include "accel/bvh_traverse.h"
#include "scene/trace_records.h"
#include "scene/vec3.h"

namespace meshtrace {

// How the primary rays leave the view window (trace/camera.h): from the eye at the
// origin through the window on the plane z = -nearDistance, or all along -z from the
// window laid on the eye's plane z = 0 (the preview's orthographic projection).
enum class CameraProjection : uint32_t { perspective = 0, orthographic = 1 };

struct RenderSettings {
    Vec3 sceneMin;    // the built tree's scene box (withBih); zero without a tree
    Vec3 sceneMax;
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
    CameraProjection projection;  // perspective
};

class EmbreeScene;  // trace/embree_scene.h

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

// Upper bound that the render job enforces before a render, so that the tracer's
// recursion stays safe (the BIH's own bound, MAX_BIH_DEPTH_LIMIT, is in accel/bih_node.h).
inline constexpr uint32_t MAX_RAY_DEPTH_LIMIT = 64;

// Settings with the panel's defaults, the fixed view window (perspective) and the
// background; counts zero, scene box zero.
RenderSettings defaultRenderSettings();

// The light as OpenGL reports it with the program's fixed start-up state:
// position (3, 3, 3, 0), diffuse (1, 1, 1, 0), ambient (0, 0, 0, 1),
// specular (1, 1, 1, 1), global ambient (0.2, 0.2, 0.2, 1), attenuation 1, 0, 0.
TraceLight defaultTraceLight();

// One render's inputs. The context does not own the buffers: the render job (or a test)
// keeps them alive while a renderer runs. `faces` is the one buffer a render writes: the
// BIH and BVH builds reorder it in place, before the pixel loop starts (Embree does not).
// Each mode reads its own structure: `bih`, `bvh` or `embree`.
struct RenderContext {
    RenderSettings settings = defaultRenderSettings();
    TraceLight light = defaultTraceLight();
    const TraceVertex* vertices = nullptr;  // settings.vertexCount of them
    TraceFace* faces = nullptr;             // settings.faceCount of them
    BihView bih;                            // the built tree (withBih); nodes null without one
    BvhView bvh;                            // the built BVH (withBvh); nodes null without one
    const EmbreeScene* embree = nullptr;    // the committed Embree scene (withEmbree)
};

// The BIH over the context's buffers with its settings' limits (maxTrianglesInLeaf,
// maxBihDepth, threadCount): reorders the face buffer the context points at.
BihTree buildBih(const RenderContext& context);

// The context with `tree` attached: its scene box in the settings and its view in
// `bih`. The tree must have been built over the context's buffers and outlive the result.
RenderContext withBih(const RenderContext& context, const BihTree& tree);

// The BVH over the context's buffers with the BVH's own leaf bound (the BIH's
// maxTrianglesInLeaf and maxBihDepth do not apply) on threadCount threads: reorders the
// face buffer the context points at. Every thread count builds the same tree.
BvhTree buildBvh(const RenderContext& context);

// The context with `tree` attached as `bvh`. The tree must have been built over the
// context's buffers and outlive the result.
RenderContext withBvh(const RenderContext& context, const BvhTree& tree);

// The context with `scene` attached as `embree`; the scene must have been built over the
// context's buffers (buildEmbreeScene, trace/embree_scene.h) and outlive the result.
RenderContext withEmbree(const RenderContext& context, const EmbreeScene& scene);

}  // namespace meshtrace
