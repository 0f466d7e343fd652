// Mat4: sixteen floats in OpenGL column-major order, exactly the array that
// glGetFloatv(GL_MODELVIEW_MATRIX) fills and glLoadMatrixf reads:
// m[c * 4 + r] is row r, column c. m[12..14] hold the translation.
#pragma once

#include "scene/vec3.h"

struct Mat4 {
    float m[16];
};

Mat4 identityMat4();
Mat4 translationMat4(float x, float y, float z);

// p' = M * (p.x, p.y, p.z, 1), x, y, z only; p.w is neither read nor written.
void transformPoint(const Mat4& m, Vec3& p);

// Sets v.w = 1, then stores all four components of M * v (no division by w).
Vec3& transformHomogeneous(const Mat4& m, Vec3& v);

// Gauss-Jordan inverse in place with the pivot rule of the scene model (the last
// non-zero candidate of a column wins unless an exact 1.0 was already chosen).
// A singular matrix (a column without a non-zero candidate, or a zero diagonal
// before the final division) is left unchanged and the call returns false.
bool invert(Mat4& m);

// In-place transpose.
void transpose(Mat4& m);

// Normal matrix: transpose(invert(copy of m)). Returns false, leaving `out`
// unchanged, when m is singular.
bool normalMatrix(const Mat4& m, Mat4& out);

bool isFinite(const Mat4& m);
