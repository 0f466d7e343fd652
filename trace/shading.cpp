#include "trace/shading.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "accel/bih_traverse.h"
#include "accel/brute_force.h"
#include "accel/bvh_traverse.h"
#include "trace/embree_scene.h"

namespace meshtrace {

namespace {

inline Vec3 vec3Of(const float* xyz) { return makeVec3(xyz[0], xyz[1], xyz[2]); }
inline Colour colourOf(const Vec3& v) { return Colour{v.x, v.y, v.z}; }

// What the shading needs from the render context, read once per primary ray.
struct SceneView {
    const RenderSettings& settings;
    const TraceLight& light;
    const TraceVertex* vertices;
    const TraceFace* faces;
    Vec3 lightPosition;
    // An orthographic camera looks along -z from infinitely far: the highlight's
    // direction to the eye is +z everywhere, not the direction to the origin.
    bool eyeAtInfinity;

    explicit SceneView(const RenderContext& context)
        : settings(context.settings),
          light(context.light),
          vertices(context.vertices),
          faces(context.faces),
          lightPosition(vec3Of(context.light.position)),
          eyeAtInfinity(context.settings.projection == CameraProjection::orthographic) {}
};

// Each caster casts closest-hit and shadow rays through one structure. Its queries take
// the counting as a template flag: with Counted, `work` (the ray kind's sums of the
// pixel) receives what the query did; without, `work` is not read and the plain query
// runs, with no counter in it.

// Adds what a traversal of the BIH or the BVH did.
template <class Stats>
inline void addStats(RayWork* work, const Stats& stats) {
    work->innerNodes += stats.innerNodes;
    work->leaves += stats.leaves;
    work->triangleTests += stats.faceTests;
}

// From the light to a point just in front of the surface along the incoming ray; the
// direction is not normalised, so the segment spans t in (0, 1). The shadow ray of the
// BIH, the BVH and Embree.
inline Ray segmentToLight(const SceneView& scene, const Ray& incoming, const HitRecord& hit) {
    Ray shadow{};
    shadow.origin = scene.lightPosition;
    const Vec3 end = incoming.origin + (hit.t - SHADOW_POINT_OFFSET) * incoming.direction;
    shadow.direction = end - scene.lightPosition;
    return shadow;
}

// Casting through a hierarchy of the render context: the BIH (BihView, counted in
// BihDescentStats) or the BVH (BvhView, BvhTraversalStats), whose queries have the same
// names and meaning. Shadows follow the segment from the light to the point.
template <class View, class Stats>
struct HierarchyCaster {
    const View& view;

    static void prepare(Ray& ray) { setInverseDirection(ray); }

    template <bool Counted>
    bool closestHit(const SceneView&, const Ray& ray, uint32_t& face, HitRecord& hit, RayWork* work) const {
        face = 0;
        hit = HitRecord{0.0f, 0.0f, 0.0f, TRACE_FAR_LIMIT};
        if constexpr (Counted) {
            Stats stats;
            const uint32_t found = findClosestHitWithStats(view, ray, face, hit, stats);
            addStats(work, stats);
            return found != 0;
        } else {
            return findClosestHit(view, ray, face, hit) != 0;
        }
    }

    template <bool Counted>
    float shadowSum(const SceneView& scene, const Ray& incoming, const HitRecord& hit, uint32_t face,
                    const Vec3& /*point*/, const Vec3& /*lightDir*/, float /*lightDistance*/, RayWork* work) const {
        Ray shadow = segmentToLight(scene, incoming, hit);
        setInverseDirection(shadow);
        if constexpr (Counted) {
            Stats stats;
            const float sum = shadowOpacityWithStats(view, shadow, face, stats);
            addStats(work, stats);
            return sum;
        } else {
            return shadowOpacity(view, shadow, face);
        }
    }
};

using BihCaster = HierarchyCaster<BihView, BihDescentStats>;
using BvhCaster = HierarchyCaster<BvhView, BvhTraversalStats>;

// Casting through Embree (rtcIntersect1, rtcOccluded1), with the BIH caster's shadow
// segment. Embree needs no reciprocal direction; the record of the face it reports is
// solved again with the other casters' test (below). Embree gives no counts: a counted
// render counts its rays only.
struct EmbreeCaster {
    const EmbreeScene& embree;

    static void prepare(Ray&) {}

    template <bool Counted>
    bool closestHit(const SceneView& scene, const Ray& ray, uint32_t& face, HitRecord& hit, RayWork*) const {
        return closestHit(scene, ray, face, hit);
    }
    bool closestHit(const SceneView& scene, const Ray& ray, uint32_t& face, HitRecord& hit) const;

    template <bool Counted>
    float shadowSum(const SceneView& scene, const Ray& incoming, const HitRecord& hit, uint32_t face,
                    const Vec3& /*point*/, const Vec3& /*lightDir*/, float /*lightDistance*/, RayWork*) const {
        return embreeShadowOpacity(embree, segmentToLight(scene, incoming, hit), face, scene.faces);
    }
};

// Casting by testing every face in buffer order (accel/brute_force.h), with the BIH
// leaves' test, so both modes find the same hits. Every face visited counts as a
// triangle test.
struct BruteForceCaster {
    static BruteForceView viewOf(const SceneView& scene) {
        return BruteForceView{scene.vertices, scene.faces, scene.settings.faceCount};
    }

    static void prepare(Ray&) {}

    template <bool Counted>
    bool closestHit(const SceneView& scene, const Ray& ray, uint32_t& face, HitRecord& hit, RayWork* work) const {
        hit = HitRecord{0.0f, 0.0f, 0.0f, TRACE_FAR_LIMIT};
        if constexpr (Counted) {
            BruteForceStats stats;
            const bool found = bruteForceClosestHitWithStats(viewOf(scene), ray, 0.0f, face, hit, stats);
            work->triangleTests += stats.faceTests;
            return found;
        } else {
            return bruteForceClosestHit(viewOf(scene), ray, 0.0f, face, hit);
        }
    }

    // From the point towards the light (unit direction); only faces strictly between the
    // point and the light block, so a face beyond the light leaves the point lit.
    template <bool Counted>
    float shadowSum(const SceneView& scene, const Ray& /*incoming*/, const HitRecord& /*hit*/, uint32_t face,
                    const Vec3& point, const Vec3& lightDir, float lightDistance, RayWork* work) const {
        Ray shadow{};
        shadow.origin = point;
        shadow.direction = lightDir;
        setInverseDirection(shadow);
        if constexpr (Counted) {
            BruteForceStats stats;
            const float sum = bruteForceShadowOpacityWithStats(viewOf(scene), shadow, lightDistance, face, stats);
            work->triangleTests += stats.faceTests;
            return sum;
        } else {
            return bruteForceShadowOpacity(viewOf(scene), shadow, lightDistance, face);
        }
    }
};

// Embree finds the face; its record is the one the other casters compute for that face
// (embreeExactClosestHit), so that a face gives the same point, weights and normal in
// every mode. Embree's own float t and weights are a few units in the last place off,
// which secondary rays turn into visibly different pixels on about 0.1 to 0.3 % of an
// image with reflective or transparent faces; with the same record the images differ
// only where Embree's search finds another face.
bool EmbreeCaster::closestHit(const SceneView& scene, const Ray& ray, uint32_t& face, HitRecord& hit) const {
    face = 0;
    hit = HitRecord{0.0f, 0.0f, 0.0f, TRACE_FAR_LIMIT};
    return embreeExactClosestHit(embree, BruteForceCaster::viewOf(scene), ray, 0.0f, TRACE_FAR_LIMIT, face, hit);
}

// The shading of one ray, written once for every caster. With Counted, `pixel` receives
// the work of this ray and of every ray it spawns: the ray itself counts as primary when
// it has the render's whole depth (only the pixel loop's rays do), as secondary
// otherwise; its shadow ray counts as shadow. Without, `pixel` is not read.
template <bool Counted, class Caster>
Colour shade(const SceneView& scene, const Caster& caster, const Ray& ray, PixelWork* pixel) {
    RayWork* work = nullptr;
    RayWork* shadowWork = nullptr;
    if constexpr (Counted) {
        work = ray.depth == scene.settings.maxRayDepth ? &pixel->primary : &pixel->secondary;
        shadowWork = &pixel->shadow;
        ++work->rays;
    }
    uint32_t faceIndex = 0;
    HitRecord hit{0.0f, 0.0f, 0.0f, TRACE_FAR_LIMIT};
    if (!caster.template closestHit<Counted>(scene, ray, faceIndex, hit, work))
        return colourOf(scene.settings.background);

    const TraceFace& face = scene.faces[faceIndex];
    const TraceVertex& v0 = scene.vertices[face.vertexIndex[0]];
    const TraceVertex& v1 = scene.vertices[face.vertexIndex[1]];
    const TraceVertex& v2 = scene.vertices[face.vertexIndex[2]];
    const TraceLight& light = scene.light;
    Colour colour{0.0f, 0.0f, 0.0f};

    // Hit point and light vector.
    const Vec3 point = ray.origin + hit.t * ray.direction;
    Vec3 lightDir = scene.lightPosition - point;
    const float lightDistance = length(lightDir);
    normalize(lightDir);

    // Interpolated normal, turned towards the incoming ray. The threshold is slightly
    // negative so that a normal nearly perpendicular to the ray is reversed as well.
    Vec3 normal = hit.b0 * v0.normal + hit.b1 * v1.normal + hit.b2 * v2.normal;
    normalize(normal);
    Vec3 unitDir = ray.direction;
    normalize(unitDir);
    if (dot(unitDir, normal) > NORMAL_FLIP_THRESHOLD) normal = -normal;

    // Shadow sum, clamped: 1 means fully shadowed whichever blockers made it up.
    if constexpr (Counted) ++shadowWork->rays;
    const float shadow = std::min(
        caster.template shadowSum<Counted>(scene, ray, hit, faceIndex, point, lightDir, lightDistance, shadowWork),
        1.0f);

    // Surface colour.
    const Colour surface = colourOf(hit.b0 * v0.color + hit.b1 * v1.color + hit.b2 * v2.color);
    // Divided, not multiplied by 0.1f: that rounds differently for about a fifth of colours.
    const Colour ambientReflectance{surface.r / AMBIENT_DIVISOR, surface.g / AMBIENT_DIVISOR,
                                    surface.b / AMBIENT_DIVISOR};

    // Transmission: fixes the reflection and local weights, may add the refracted colour.
    const Material& m = face.material;
    float reflectWeight = m.reflectance;
    float localWeight = 1.0f - m.reflectance;
    if (m.transparency > 0.0f && ray.depth != 0) {
        Vec3 view = -ray.direction;
        normalize(view);
        const float cosi = dot(view, normal);
        const float n = ray.medium == -1 ? 1.0f / m.eta : m.eta;
        const float k = 1.0f - n * n * (1.0f - cosi * cosi);
        if (k < 0.0f) {
            // Total internal reflection: the transmitted share is reflected too.
            reflectWeight = m.reflectance + m.transparency;
            localWeight = 1.0f - reflectWeight;
        } else {
            Ray refracted{};
            refracted.direction = (n * cosi - std::sqrt(k)) * normal - n * view;
            refracted.origin = point + SECONDARY_ORIGIN_OFFSET * refracted.direction;
            refracted.depth = ray.depth - 1;
            refracted.medium = -ray.medium;
            Caster::prepare(refracted);
            colour += m.transparency * shade<Counted>(scene, caster, refracted, pixel);
            reflectWeight = m.reflectance;
            localWeight = 1.0f - m.transparency - m.reflectance;
        }
    }

    // Mirror reflection.
    if (reflectWeight > REFLECTION_THRESHOLD && ray.depth != 0) {
        Vec3 view = -ray.direction;
        normalize(view);
        Ray reflected{};
        reflected.direction = (2.0f * dot(normal, view)) * normal - view;
        reflected.origin = point + SECONDARY_ORIGIN_OFFSET * reflected.direction;
        reflected.depth = ray.depth - 1;
        reflected.medium = ray.medium;
        Caster::prepare(reflected);
        colour += reflectWeight * shade<Counted>(scene, caster, reflected, pixel);
    }

    // Local light. With the clamped sum the gate always passes; it is kept as the bound
    // above which a point would receive no local light at all.
    if (localWeight > 0.0f && shadow < SHADOW_GATE) {
        const float attenuation =
            1.0f / (light.constantAttenuation + light.linearAttenuation * lightDistance +
                    light.quadraticAttenuation * lightDistance * lightDistance);
        const Colour ambient = attenuation * modulate(ambientReflectance, light.ambient);
        const Colour sceneAmbient = modulate(ambientReflectance, light.globalAmbient);

        float cosine = dot(normal, lightDir);
        if (cosine < COSINE_FLOOR) cosine = 0.0f;
        const Colour diffuse = (cosine * attenuation) * modulate(surface, light.diffuse);

        // The eye sits at the origin of eye space (or, orthographic, infinitely far along
        // +z). The highlight does not depend on N . L.
        Vec3 toEye = scene.eyeAtInfinity ? makeVec3(0.0f, 0.0f, 1.0f) : -point;
        normalize(toEye);
        Vec3 halfway = toEye + lightDir;
        normalize(halfway);
        const float h = dot(normal, halfway);
        const float power = h >= COSINE_FLOOR ? std::pow(h, m.shininess) : 0.0f;
        const Colour specular = (attenuation * power) * modulate(SPECULAR_FACTOR * surface, light.specular);

        colour += localWeight * ((diffuse + ambient + specular) * (1.0f - shadow) + sceneAmbient);
    }
    return colour;
}

}  // namespace

Colour traceRay(const RenderContext& context, const Ray& ray) {
    return shade<false>(SceneView{context}, BihCaster{context.bih}, ray, nullptr);
}

Colour traceRayBvh(const RenderContext& context, const Ray& ray) {
    return shade<false>(SceneView{context}, BvhCaster{context.bvh}, ray, nullptr);
}

Colour traceRayEmbree(const RenderContext& context, const Ray& ray) {
    return shade<false>(SceneView{context}, EmbreeCaster{*context.embree}, ray, nullptr);
}

Colour traceRayBruteForce(const RenderContext& context, const Ray& ray) {
    return shade<false>(SceneView{context}, BruteForceCaster{}, ray, nullptr);
}

Colour traceRayCounted(const RenderContext& context, const Ray& ray, PixelWork& work) {
    return shade<true>(SceneView{context}, BihCaster{context.bih}, ray, &work);
}

Colour traceRayBvhCounted(const RenderContext& context, const Ray& ray, PixelWork& work) {
    return shade<true>(SceneView{context}, BvhCaster{context.bvh}, ray, &work);
}

Colour traceRayEmbreeCounted(const RenderContext& context, const Ray& ray, PixelWork& work) {
    return shade<true>(SceneView{context}, EmbreeCaster{*context.embree}, ray, &work);
}

Colour traceRayBruteForceCounted(const RenderContext& context, const Ray& ray, PixelWork& work) {
    return shade<true>(SceneView{context}, BruteForceCaster{}, ray, &work);
}

}  // namespace meshtrace
