/*
 * Supplies the default settings and light, and joins a context to the structures built over its
 * buffers. The order is build, then attach: a build function takes buffers, counts and limits from
 * the context and returns a tree, and the matching attach function returns a new context that
 * views it. An Embree scene arrives already built and is only attached.
 */
#include "trace/render_context.h"

namespace meshtrace {

RenderSettings defaultRenderSettings() {
    // Value-initialisation zeroes whatever is not assigned below: both counts and the scene box.
    RenderSettings s{};
    s.background = makeVec3(0.3f, 0.3f, 0.3f);
    s.maxRayDepth = 5;
    s.maxTrianglesInLeaf = 3;
    s.maxBihDepth = 20;
    s.threadCount = 1;
    s.viewLeft = -0.5f;
    s.viewRight = 0.5f;
    s.viewTop = 0.5f;
    s.viewBottom = -0.5f;
    s.nearDistance = 1.0f;
    s.imageWidth = 200;
    s.imageHeight = 200;
    s.projection = CameraProjection::perspective;
    return s;
}

TraceLight defaultTraceLight() {
    TraceLight l{};
    const float position[4] = {3, 3, 3, 0};
    const float diffuse[4] = {1, 1, 1, 0};
    const float ambient[4] = {0, 0, 0, 1};
    const float specular[4] = {1, 1, 1, 1};
    const float globalAmbient[4] = {0.2f, 0.2f, 0.2f, 1};
    for (int i = 0; i < 4; ++i) {
        l.position[i] = position[i];
        l.diffuse[i] = diffuse[i];
        l.ambient[i] = ambient[i];
        l.specular[i] = specular[i];
        l.globalAmbient[i] = globalAmbient[i];
    }
    l.constantAttenuation = 1;
    l.linearAttenuation = 0;
    l.quadraticAttenuation = 0;
    return l;
}

BihTree buildBih(const RenderContext& context) {
    const RenderSettings& s = context.settings;
    BihBuildInput input;
    input.vertices = context.vertices;
    input.vertexCount = s.vertexCount;
    input.faces = context.faces;
    input.faceCount = s.faceCount;
    input.maxTrianglesInLeaf = s.maxTrianglesInLeaf;
    input.maxBihDepth = s.maxBihDepth;
    // The setting is signed, so zero and negative values become 1 before the cast; a plain cast
    // would turn -1 into 4294967295 threads.
    input.threadCount = s.threadCount > 0 ? static_cast<uint32_t>(s.threadCount) : 1u;
    return buildBih(input);
}

RenderContext withBih(const RenderContext& context, const BihTree& tree) {
    // The copy is shallow: both contexts point at the same vertices and faces, so a later
    // reordering shows in both.
    RenderContext traced = context;
    traced.settings.sceneMin = tree.sceneMin;
    traced.settings.sceneMax = tree.sceneMax;
    traced.bih = makeBihView(tree, context.vertices, context.faces);
    return traced;
}

BvhTree buildBvh(const RenderContext& context) {
    const RenderSettings& s = context.settings;
    BvhBuildInput input;
    input.vertices = context.vertices;
    input.vertexCount = s.vertexCount;
    input.faces = context.faces;
    input.faceCount = s.faceCount;
    input.threadCount = s.threadCount > 0 ? static_cast<uint32_t>(s.threadCount) : 1u;
    return buildBvh(input);
}

RenderContext withBvh(const RenderContext& context, const BvhTree& tree) {
    RenderContext traced = context;
    // Unlike withBih, this leaves the scene box in the settings as it was.
    traced.bvh = makeBvhView(tree, context.vertices, context.faces);
    return traced;
}

RenderContext withEmbree(const RenderContext& context, const EmbreeScene& scene) {
    RenderContext traced = context;
    traced.embree = &scene;
    return traced;
}

}  // namespace meshtrace
