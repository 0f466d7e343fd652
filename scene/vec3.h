// Vec3: four 32-bit floats. Arithmetic uses x, y, z; w exists only so that a
// vector can be carried as a homogeneous point (transformHomogeneous writes it
// before anything reads it). Every record that embeds a vector lays it out as
// four floats, which also keeps vertex records 16-byte aligned.
#pragma once

#include <cmath>

namespace meshtrace {

struct Vec3 {
    float x, y, z, w;
};

inline Vec3 makeVec3(float x, float y, float z) { return Vec3{x, y, z, 0.0f}; }

inline Vec3 operator+(const Vec3& a, const Vec3& b) { return makeVec3(a.x + b.x, a.y + b.y, a.z + b.z); }
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return makeVec3(a.x - b.x, a.y - b.y, a.z - b.z); }
inline Vec3 operator-(const Vec3& a) { return makeVec3(-a.x, -a.y, -a.z); }
inline Vec3 operator*(const Vec3& a, float s) { return makeVec3(a.x * s, a.y * s, a.z * s); }
inline Vec3 operator*(float s, const Vec3& a) { return makeVec3(a.x * s, a.y * s, a.z * s); }
inline float dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return makeVec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
inline float length(const Vec3& a) { return std::sqrt(dot(a, a)); }

// Component access by axis index (0 = x, 1 = y, 2 = z).
inline float axisOf(const Vec3& v, unsigned a) { return a == 0 ? v.x : (a == 1 ? v.y : v.z); }
inline float& axisRef(Vec3& v, unsigned a) { return a == 0 ? v.x : (a == 1 ? v.y : v.z); }

}  // namespace meshtrace
