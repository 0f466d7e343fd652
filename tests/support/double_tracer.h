// A reference tracer for tests: the shading of trace/shading.cpp (ambient, diffuse and
// specular terms, the shadow sum, refraction and reflection down to the ray depth),
// computed in double precision with every face tested (Cramer's rule in double, the
// acceptance rule of the brute-force tracer: t > 0, every weight > -1e-9). It reads
// the same float buffers as the tracers and takes the same float primary rays, so
// its image differs from theirs only by their rounding.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "scene/trace_records.h"
#include "trace/render_context.h"

namespace meshtrace {

namespace reference {

// Shades a ray by testing it against the whole face list, with no hierarchy, and follows refracted
// and reflected rays by recursion. The constructor widens the vertex data to double. Then trace
// widens one ray and passes it to shade, which finds the nearest hit with solve and inside, sums
// the shadow with the same two, and adds refracted, reflected and local colour. Recursion ends
// because a child ray carries one less depth and none is started at depth 0. Tracing changes no
// member, so the order of calls to trace does not matter.
struct D3 {
    double x, y, z;
};
inline D3 d3(const Vec3& v) { return {v.x, v.y, v.z}; }
inline D3 d3(const float* v) { return {v[0], v[1], v[2]}; }
inline D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline D3 operator-(D3 a) { return {-a.x, -a.y, -a.z}; }
inline D3 operator*(double s, D3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline D3 mul(D3 a, D3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline double dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline D3 cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double length(D3 a) { return std::sqrt(dot(a, a)); }
// A vector shorter than 1e-13 becomes zero instead of being divided by a length near zero.
inline D3 unit(D3 a) {
    const double l = length(a);
    return l < 1e-13 ? D3{0, 0, 0} : (1.0 / l) * a;
}

// The direction need not have unit length; depth counts the bounces left. The medium starts at -1,
// changes sign at each refraction and is kept by reflection; shadow rays carry 0, which solve does
// not read.
struct DRay {
    D3 origin, direction;
    uint32_t depth;
    int32_t medium;
};

class DoubleTracer {
public:
    // Vertices and faces are copied, so reordering the caller's buffers later has no effect here.
    // The settings and the light are kept by reference and must outlive the tracer.
    DoubleTracer(const RenderSettings& settings, const TraceLight& light, const TraceVertex* vertices,
                 const TraceFace* faces)
        : settings_(settings), light_(light), faces_(faces, faces + settings.faceCount) {
        for (uint32_t v = 0; v < settings.vertexCount; ++v) {
            positions_.push_back(d3(vertices[v].position));
            normals_.push_back(d3(vertices[v].normal));
            colours_.push_back(d3(vertices[v].color));
        }
    }

    // The colour of a primary ray of the float tracers.
    D3 trace(const Vec3& origin, const Vec3& direction, uint32_t depth) const {
        return shade(DRay{d3(origin), d3(direction), depth, -1});
    }

private:
    struct Hit {
        double b0, b1, b2, t;
    };

    // Cramer's rule in double; false when the ray is parallel to the plane.
    bool solve(uint32_t f, const DRay& ray, Hit& h) const {
        const TraceFace& face = faces_[f];
        const D3 p0 = positions_[face.vertexIndex[0]], p1 = positions_[face.vertexIndex[1]],
                 p2 = positions_[face.vertexIndex[2]];
        const D3 e1 = p1 - p0, e2 = p2 - p0, s = ray.origin - p0;
        const D3 q = cross(ray.direction, e2);
        const double m = dot(e1, q);
        // Leaves h unset, so callers must check the result before they read h.
        if (std::fabs(m) < 1e-300) return false;
        const D3 r = cross(s, e1);
        h.b1 = dot(s, q) / m;
        h.b2 = dot(ray.direction, r) / m;
        h.b0 = 1.0 - h.b1 - h.b2;
        // t is in units of the direction's length, and is a true distance only for a unit
        // direction.
        h.t = dot(e2, r) / m;
        return true;
    }
    // The small negative tolerance keeps a ray through a shared edge from slipping between both
    // faces by rounding.
    static bool inside(const Hit& h) { return h.b0 > -1e-9 && h.b1 > -1e-9 && h.b2 > -1e-9; }

    D3 shade(const DRay& ray) const {
        Hit hit{0, 0, 0, 9999999.0};
        uint32_t hitFace = 0;
        bool found = false;
        for (uint32_t f = 0; f < faces_.size(); ++f) {
            Hit h;
            // The strict comparison keeps the first face in the buffer when distances are equal.
            if (solve(f, ray, h) && h.t > 0 && inside(h) && h.t < hit.t) {
                hit = h;
                hitFace = f;
                found = true;
            }
        }
        if (!found) return d3(settings_.background);

        const TraceFace& face = faces_[hitFace];
        const uint32_t* idx = face.vertexIndex;
        const D3 point = ray.origin + hit.t * ray.direction;
        const D3 toLight = d3(light_.position) - point;
        const double lightDistance = length(toLight);
        const D3 lightDir = unit(toLight);
        D3 normal = unit(hit.b0 * normals_[idx[0]] + hit.b1 * normals_[idx[1]] + hit.b2 * normals_[idx[2]]);
        // Turns the normal towards the side the ray came from, so refraction, reflection and
        // lighting work on either side of a face.
        if (dot(unit(ray.direction), normal) > -1e-7) normal = -normal;

        double shadow = 0;
        const DRay shadowRay{point, lightDir, 0, 0};
        // Starts exactly on the surface, so the hit face is skipped by index. Two blockers of
        // transparency 0.25 add 0.75 each; the sum 1.5 ends the loop and is capped at 1.
        for (uint32_t f = 0; f < faces_.size() && shadow < 1; ++f) {
            Hit h;
            if (f != hitFace && solve(f, shadowRay, h) && h.t > 0 && h.t < lightDistance && inside(h)) {
                shadow += 1.0 - faces_[f].material.transparency;
            }
        }
        shadow = std::min(shadow, 1.0);

        const D3 surface = hit.b0 * colours_[idx[0]] + hit.b1 * colours_[idx[1]] + hit.b2 * colours_[idx[2]];
        const D3 ambientReflectance = 0.1 * surface;
        const Material& m = face.material;
        D3 colour{0, 0, 0};
        double reflectWeight = m.reflectance, localWeight = 1.0 - m.reflectance;
        // At depth 0 the transparent share is not split off: with reflectance 0.2 and transparency
        // 0.5 the local weight stays 0.8, against 0.3 when refraction runs.
        if (m.transparency > 0 && ray.depth != 0) {
            const D3 view = unit(-ray.direction);
            const double cosi = dot(view, normal);
            const double n = ray.medium == -1 ? 1.0 / m.eta : m.eta;
            const double k = 1.0 - n * n * (1.0 - cosi * cosi);
            // Total internal reflection: with eta 1.5, medium 1 and cosi 0.5, k is 1 - 2.25 * 0.75
            // = -0.6875, so the transparent share joins the reflected one.
            if (k < 0) {
                reflectWeight = m.reflectance + m.transparency;
                localWeight = 1.0 - reflectWeight;
            } else {
                const D3 dir = (n * cosi - std::sqrt(k)) * normal - n * view;
                // The small step along the new direction keeps rounding from finding the same face
                // again just above t = 0.
                colour = colour + static_cast<double>(m.transparency) *
                                      shade(DRay{point + 0.00001 * dir, dir, ray.depth - 1, -ray.medium});
                reflectWeight = m.reflectance;
                localWeight = 1.0 - m.transparency - m.reflectance;
            }
        }
        if (reflectWeight > 1e-8 && ray.depth != 0) {
            const D3 view = unit(-ray.direction);
            const D3 dir = (2.0 * dot(normal, view)) * normal - view;
            colour = colour + reflectWeight * shade(DRay{point + 0.00001 * dir, dir, ray.depth - 1, ray.medium});
        }
        if (localWeight > 0 && shadow < 1.0000001) {
            const double attenuation =
                1.0 / (light_.constantAttenuation + light_.linearAttenuation * lightDistance +
                       light_.quadraticAttenuation * lightDistance * lightDistance);
            const D3 ambient = attenuation * mul(ambientReflectance, d3(light_.ambient));
            const D3 sceneAmbient = mul(ambientReflectance, d3(light_.globalAmbient));
            double cosine = dot(normal, lightDir);
            if (cosine < 1e-6) cosine = 0;
            const D3 diffuse = (cosine * attenuation) * mul(surface, d3(light_.diffuse));
            // The view direction here runs from the point to the origin, for secondary rays too,
            // not back along the ray.
            const D3 halfway = unit(unit(-point) + lightDir);
            const double h = dot(normal, halfway);
            const double power = h >= 1e-6 ? std::pow(h, static_cast<double>(m.shininess)) : 0.0;
            const D3 specular = (attenuation * power) * mul(5.0 * surface, d3(light_.specular));
            // Shadow dims the light's own ambient term as well; only the global ambient part
            // remains in full shadow.
            colour = colour + localWeight * ((1.0 - shadow) * (diffuse + ambient + specular) + sceneAmbient);
        }
        return colour;
    }

    const RenderSettings& settings_;
    const TraceLight& light_;
    std::vector<TraceFace> faces_;
    std::vector<D3> positions_, normals_, colours_;
};

}  // namespace reference

}  // namespace meshtrace
