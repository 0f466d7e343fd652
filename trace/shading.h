// Shading and recursive tracing: the colour one ray brings back from the merged scene of
// the render context it is given (settings, light, vertices, faces, and for the
// accelerated tracers the built structure).
//
// One point light (its w is ignored), ambient, diffuse and specular terms attenuated by
// distance and dimmed by a shadow query, plus refraction and mirror reflection traced
// recursively until the ray's remaining depth is used up. All tracers share one shading
// routine; they differ only in how they cast (BIH, BVH or Embree traversal, or every face
// in buffer order with a behind-the-origin cull) and in their shadow segment (from the
// light to just in front of the point for the three structures, from the point to the
// light for brute force).
//
// The shadow sum of every tracer is clamped to 1, so a point is either partly lit or fully
// shadowed (and then still receives the scene ambient term) whatever the order in which
// its blockers are met; the brute-force shadow ray counts only faces strictly between the
// point and the light. With that, the BIH and BVH tracers differ from brute force only on
// ties at equal distance and on shadow rays grazing a face next to the shaded one; Embree,
// with its own triangle test, also on rays that graze an edge.
#pragma once

#include <cmath>

#include "accel/ray.h"
#include "scene/vec3.h"
#include "trace/colour.h"
#include "trace/render_cost.h"
#include "trace/render_context.h"

namespace meshtrace {

// Scales v in place to unit length; a vector shorter than 1e-13 becomes (0, 0, 0).
inline void normalize(Vec3& v) {
    const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (len < 1e-13) {
        v.x = v.y = v.z = 0.0f;
        return;
    }
    v.x /= len;
    v.y /= len;
    v.z /= len;
}

// Constants of the shading model.
inline constexpr float TRACE_FAR_LIMIT = 9999999.0f;        // initial t of the nearest-hit search
inline constexpr double NORMAL_FLIP_THRESHOLD = -1e-7;      // N is reversed when Dn . N is greater
inline constexpr float SHADOW_POINT_OFFSET = 0.00001f;      // BIH shadow ray ends at t - offset
inline constexpr float SECONDARY_ORIGIN_OFFSET = 0.00001f;  // secondary rays start at P + offset * dir
inline constexpr float AMBIENT_DIVISOR = 10.0f;
inline constexpr float SPECULAR_FACTOR = 5.0f;
inline constexpr double REFLECTION_THRESHOLD = 1e-8;
inline constexpr double SHADOW_GATE = 1.0000001;
inline constexpr double COSINE_FLOOR = 1e-6;

// The colour of `ray` through the BIH (findClosestHit, shadowOpacity). Needs a context
// with a built tree (withBih) and ray.invDirection set.
Colour traceRay(const RenderContext& context, const Ray& ray);

// The colour of `ray` through the BVH (findClosestHit, shadowOpacity of
// accel/bvh_traverse.h), with the BIH's shadow segment. Needs a context with a built BVH
// (withBvh) and ray.invDirection set.
Colour traceRayBvh(const RenderContext& context, const Ray& ray);

// The colour of `ray` through Embree (rtcIntersect1, rtcOccluded1), with the BIH's shadow
// segment. Needs a context with a committed Embree scene (withEmbree).
Colour traceRayEmbree(const RenderContext& context, const Ray& ray);

// The colour of `ray` testing every face. ray.invDirection is not read.
Colour traceRayBruteForce(const RenderContext& context, const Ray& ray);

// The four tracers above, counting: the same colour, bit for bit, with the work of
// `ray` and of every ray it spawns added to `work` (trace/render_cost.h). Compiled apart
// from the plain ones, which count nothing. `ray` counts as primary when its depth is
// the settings' maxRayDepth. Embree's tracer counts rays only.
Colour traceRayCounted(const RenderContext& context, const Ray& ray, PixelWork& work);
Colour traceRayBvhCounted(const RenderContext& context, const Ray& ray, PixelWork& work);
Colour traceRayEmbreeCounted(const RenderContext& context, const Ray& ray, PixelWork& work);
Colour traceRayBruteForceCounted(const RenderContext& context, const Ray& ray, PixelWork& work);

}  // namespace meshtrace
