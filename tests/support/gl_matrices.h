// Column-major matrices built the way glRotatef, glScalef and glTranslatef define them,
// written out in the tests as references for what the scene code leaves on the
// modelview matrix (the library itself has no rotation builders).
#pragma once

#include <cmath>

#include "scene/mat4.h"
#include "scene/vec3.h"

namespace meshtrace {

namespace testsupport {

inline constexpr double PI = 3.14159265358979323846;

inline Mat4 rotationX(double deg) {
    const float c = static_cast<float>(std::cos(deg * PI / 180)), s = static_cast<float>(std::sin(deg * PI / 180));
    Mat4 r = identityMat4();
    r.m[5] = c;
    r.m[6] = s;
    r.m[9] = -s;
    r.m[10] = c;
    return r;
}

inline Mat4 rotationY(double deg) {
    const float c = static_cast<float>(std::cos(deg * PI / 180)), s = static_cast<float>(std::sin(deg * PI / 180));
    Mat4 r = identityMat4();
    r.m[0] = c;
    r.m[2] = -s;
    r.m[8] = s;
    r.m[10] = c;
    return r;
}

inline Mat4 scaling(float x, float y, float z) {
    Mat4 r = identityMat4();
    r.m[0] = x;
    r.m[5] = y;
    r.m[10] = z;
    return r;
}

// The object transform of a scene object: translate, rotate about x, then y, scale.
inline Mat4 objectMatrix(Vec3 t, double rx, double ry, Vec3 s) {
    return multiply(multiply(multiply(translationMat4(t.x, t.y, t.z), rotationX(rx)), rotationY(ry)),
                    scaling(s.x, s.y, s.z));
}

}  // namespace testsupport

}  // namespace meshtrace
