// Seeded generators of test meshes as trace buffers (TraceVertex / TraceFace), the
// form the BIH and the tracers read. Header-only so any test or benchmark can use
// them. Every generator is deterministic for a given seed (its own tiny PRNG, not
// <random>'s distributions, whose output differs between standard libraries).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "scene/trace_records.h"
#include "scene/vec3.h"

namespace meshtrace {

namespace testmesh {

struct TraceMesh {
    std::vector<TraceVertex> vertices;
    std::vector<TraceFace> faces;

    uint32_t vertexCount() const { return static_cast<uint32_t>(vertices.size()); }
    uint32_t faceCount() const { return static_cast<uint32_t>(faces.size()); }
};

// SplitMix64: small, fast, identical on every platform.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1) with 24 random bits, exact as a float.
    float uniform() { return static_cast<float>(next() >> 40) * (1.0f / 16777216.0f); }
    float uniform(float lo, float hi) { return lo + (hi - lo) * uniform(); }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>((next() >> 32) * n >> 32); }

private:
    uint64_t state_;
};

// Materials with dyadic transparencies (multiples of 1/8), so that sums of
// 1 - transparency are exact in float whatever the order of addition.
inline Material dyadicMaterial(Rng& rng) {
    const float transparency = static_cast<float>(rng.below(9)) * 0.125f;
    return Material{0.25f, transparency, 1.5f, 20.0f};
}

inline Material opaqueMaterial() { return Material{0.0f, 0.0f, 1.0f, 20.0f}; }

inline TraceVertex makeVertex(float x, float y, float z) {
    TraceVertex v{};
    v.position = makeVec3(x, y, z);
    v.normal = makeVec3(0, 1, 0);
    v.color = makeVec3(0.8f, 0.8f, 0.8f);
    return v;
}

inline void addFace(TraceMesh& m, uint32_t a, uint32_t b, uint32_t c, const Material& mat) {
    TraceFace f{};
    f.vertexIndex[0] = a;
    f.vertexIndex[1] = b;
    f.vertexIndex[2] = c;
    f.material = mat;
    m.faces.push_back(f);
}

// Appends `other` to `m`, shifting its indices (as the render job merges mesh and world).
inline void append(TraceMesh& m, const TraceMesh& other) {
    const uint32_t base = m.vertexCount();
    m.vertices.insert(m.vertices.end(), other.vertices.begin(), other.vertices.end());
    for (TraceFace f : other.faces) {
        for (uint32_t& i : f.vertexIndex) i += base;
        m.faces.push_back(f);
    }
}

// Moves every vertex by (dx, dy, dz).
inline void translate(TraceMesh& m, float dx, float dy, float dz) {
    for (TraceVertex& v : m.vertices) {
        v.position.x += dx;
        v.position.y += dy;
        v.position.z += dz;
    }
}

// Latitude-longitude sphere with 2 * rings * segments faces (minus the pole
// degeneracies, kept as thin triangles so that degenerate faces are exercised),
// radius r around the origin, optionally with radial bumps of relative size `bump`.
inline TraceMesh sphere(uint32_t rings, uint32_t segments, float radius, uint64_t seed, float bump = 0.0f) {
    Rng rng(seed);
    TraceMesh m;
    const float pi = 3.14159265358979f;
    for (uint32_t i = 0; i <= rings; ++i) {
        const float theta = pi * static_cast<float>(i) / static_cast<float>(rings);
        for (uint32_t j = 0; j < segments; ++j) {
            const float phi = 2.0f * pi * static_cast<float>(j) / static_cast<float>(segments);
            const float r = radius * (1.0f + bump * (rng.uniform() - 0.5f));
            m.vertices.push_back(makeVertex(r * std::sin(theta) * std::cos(phi), r * std::cos(theta),
                                            r * std::sin(theta) * std::sin(phi)));
            TraceVertex& v = m.vertices.back();
            v.normal = makeVec3(v.position.x / radius, v.position.y / radius, v.position.z / radius);
        }
    }
    for (uint32_t i = 0; i < rings; ++i) {
        for (uint32_t j = 0; j < segments; ++j) {
            const uint32_t a = i * segments + j, b = i * segments + (j + 1) % segments;
            const uint32_t c = a + segments, d = b + segments;
            addFace(m, a, c, b, dyadicMaterial(rng));
            addFace(m, b, c, d, dyadicMaterial(rng));
        }
    }
    return m;
}

// Sphere with about `faceCount` faces.
inline TraceMesh sphereWithFaces(uint32_t faceCount, float radius, uint64_t seed, float bump = 0.0f) {
    uint32_t rings = static_cast<uint32_t>(std::sqrt(static_cast<double>(faceCount) / 4.0));
    if (rings < 2) rings = 2;
    const uint32_t segments = faceCount / (2 * rings) < 3 ? 3 : faceCount / (2 * rings);
    return sphere(rings, segments, radius, seed, bump);
}

// Torus around the y axis: major radius R, minor radius r, 2 * rings * sides faces.
inline TraceMesh torus(uint32_t rings, uint32_t sides, float majorRadius, float minorRadius, uint64_t seed) {
    Rng rng(seed);
    TraceMesh m;
    const float pi = 3.14159265358979f;
    for (uint32_t i = 0; i < rings; ++i) {
        const float u = 2.0f * pi * static_cast<float>(i) / static_cast<float>(rings);
        for (uint32_t j = 0; j < sides; ++j) {
            const float v = 2.0f * pi * static_cast<float>(j) / static_cast<float>(sides);
            const float w = majorRadius + minorRadius * std::cos(v);
            m.vertices.push_back(makeVertex(w * std::cos(u), minorRadius * std::sin(v), w * std::sin(u)));
        }
    }
    for (uint32_t i = 0; i < rings; ++i) {
        for (uint32_t j = 0; j < sides; ++j) {
            const uint32_t a = i * sides + j, b = i * sides + (j + 1) % sides;
            const uint32_t c = ((i + 1) % rings) * sides + j, d = ((i + 1) % rings) * sides + (j + 1) % sides;
            addFace(m, a, b, c, dyadicMaterial(rng));
            addFace(m, b, d, c, dyadicMaterial(rng));
        }
    }
    return m;
}

// Random triangle soup: `count` independent triangles with corners in the cube
// [-extent, extent]^3 and edges up to `size` long.
inline TraceMesh soup(uint32_t count, float extent, float size, uint64_t seed) {
    Rng rng(seed);
    TraceMesh m;
    for (uint32_t n = 0; n < count; ++n) {
        const float cx = rng.uniform(-extent, extent), cy = rng.uniform(-extent, extent),
                    cz = rng.uniform(-extent, extent);
        const uint32_t base = m.vertexCount();
        for (int k = 0; k < 3; ++k) {
            m.vertices.push_back(makeVertex(cx + rng.uniform(-size, size) * 0.5f, cy + rng.uniform(-size, size) * 0.5f,
                                            cz + rng.uniform(-size, size) * 0.5f));
        }
        addFace(m, base, base + 1, base + 2, dyadicMaterial(rng));
    }
    return m;
}

// `count` copies of one triangle, each with its own three vertex records at the
// same positions (so no partition can ever separate them).
inline TraceMesh identicalFaces(uint32_t count, uint64_t seed) {
    Rng rng(seed);
    TraceMesh m;
    for (uint32_t n = 0; n < count; ++n) {
        const uint32_t base = m.vertexCount();
        m.vertices.push_back(makeVertex(-0.5f, -0.25f, -1.0f));
        m.vertices.push_back(makeVertex(0.5f, -0.25f, -1.0f));
        m.vertices.push_back(makeVertex(0.0f, 0.5f, -1.0f));
        addFace(m, base, base + 1, base + 2, dyadicMaterial(rng));
    }
    return m;
}

// A square floor in the plane y = height: a cells x cells grid of quads from -half to
// +half on x and z, two faces per quad (the world model's floor is 7 x 7 cells from
// -2 to 2, 98 faces and 64 vertices).
inline TraceMesh floorPlane(uint32_t cells, float half, float height, uint64_t seed) {
    Rng rng(seed);
    TraceMesh m;
    const uint32_t n = cells + 1;
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t j = 0; j < n; ++j) {
            const float x = -half + 2.0f * half * static_cast<float>(j) / static_cast<float>(cells);
            const float z = -half + 2.0f * half * static_cast<float>(i) / static_cast<float>(cells);
            m.vertices.push_back(makeVertex(x, height, z));
        }
    }
    for (uint32_t i = 0; i < cells; ++i) {
        for (uint32_t j = 0; j < cells; ++j) {
            const uint32_t a = i * n + j, b = a + 1, c = a + n, d = c + 1;
            addFace(m, a, c, b, dyadicMaterial(rng));
            addFace(m, b, c, d, dyadicMaterial(rng));
        }
    }
    return m;
}

// The shape of a render's scene: a mesh of about `faceCount` faces (a bumpy sphere
// of radius 1) placed in front of the camera at z = -3, above the 98-face floor at
// y = -1.2. Eye-space, as the render job exports it.
inline TraceMesh renderScene(uint32_t faceCount, uint64_t seed) {
    TraceMesh m = sphereWithFaces(faceCount, 1.0f, seed, 0.05f);
    translate(m, 0.0f, 0.0f, -3.0f);
    TraceMesh floor = floorPlane(7, 2.0f, -1.2f, seed + 1);
    translate(floor, 0.0f, 0.0f, -3.0f);
    append(m, floor);
    return m;
}

// Turns every vertex (and normal) by `degrees` about the x axis.
inline void rotateX(TraceMesh& m, float degrees) {
    const float a = degrees * 3.14159265358979f / 180.0f, c = std::cos(a), s = std::sin(a);
    for (TraceVertex& v : m.vertices) {
        for (Vec3* p : {&v.position, &v.normal}) {
            const float y = p->y, z = p->z;
            p->y = c * y - s * z;
            p->z = s * y + c * z;
        }
    }
}

// The latitude-longitude sphere a modeller exports (radius 1, `segments` longitudes,
// `rings` latitudes: long thin faces around both poles, and zero-area ones at them),
// turned by `degrees` about x so a pole faces the eye, at z = -`distance`.
inline TraceMesh poleSphere(uint32_t rings, uint32_t segments, float degrees, float distance, uint64_t seed) {
    TraceMesh m = sphere(rings, segments, 1.0f, seed);
    rotateX(m, degrees);
    translate(m, 0.0f, 0.0f, -distance);
    return m;
}

// Needles and slivers: `count` triangles with corners in [-extent, extent]^3, one
// long edge up to `length`, and the third corner within a few ulps (sliver) or within
// `width` (needle) of the first.
inline TraceMesh needleSoup(uint32_t count, float extent, float length, float width, uint64_t seed) {
    Rng rng(seed);
    TraceMesh m;
    for (uint32_t n = 0; n < count; ++n) {
        const Vec3 p = makeVec3(rng.uniform(-extent, extent), rng.uniform(-extent, extent), rng.uniform(-extent, extent));
        const Vec3 q = makeVec3(p.x + rng.uniform(-length, length), p.y + rng.uniform(-length, length),
                                p.z + rng.uniform(-length, length));
        Vec3 r = p;
        if (rng.below(2) == 0) {
            for (int k = 0; k < 3; ++k) {
                float& c = axisRef(r, k);
                for (uint32_t u = rng.below(4); u > 0; --u) c = std::nextafter(c, rng.below(2) ? INFINITY : -INFINITY);
            }
        } else {
            r = makeVec3(p.x + rng.uniform(-width, width), p.y + rng.uniform(-width, width),
                         p.z + rng.uniform(-width, width));
        }
        const uint32_t base = m.vertexCount();
        m.vertices.push_back(makeVertex(p.x, p.y, p.z));
        m.vertices.push_back(makeVertex(q.x, q.y, q.z));
        m.vertices.push_back(makeVertex(r.x, r.y, r.z));
        addFace(m, base, base + 1, base + 2, dyadicMaterial(rng));
    }
    return m;
}

// Faces of edge about `size` around random points of [-extent, extent]^3, so small that
// their determinant |M| lies near the 1e-9 threshold for rays of unit length (|M| is
// about size^2 * |D|).
inline TraceMesh tinyFaces(uint32_t count, float extent, float size, uint64_t seed) {
    return soup(count, extent, size, seed);
}

}  // namespace testmesh

}  // namespace meshtrace
