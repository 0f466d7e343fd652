// Mat4: sixteen floats in OpenGL column-major order, exactly the array that
// glGetFloatv(GL_MODELVIEW_MATRIX) fills and glLoadMatrixf reads:
// m[c * 4 + r] is row r, column c. m[12..14] hold the translation.
#pragma once

#include "scene/vec3.h"

namespace meshtrace {

struct Mat4 {
    float m[16];
};

Mat4 identityMat4();
Mat4 translationMat4(float x, float y, float z);

// p' = M * (p.x, p.y, p.z, 1), x, y, z only; p.w is neither read nor written.
// All three results come from the old x, y, z. Inline: it runs once per vertex
// of every export and of every frame that shows the accurate box.
inline void transformPoint(const Mat4& m, Vec3& p) {
    const float x = p.x, y = p.y, z = p.z;
    p.x = m.m[0] * x + m.m[4] * y + m.m[8] * z + m.m[12];
    p.y = m.m[1] * x + m.m[5] * y + m.m[9] * z + m.m[13];
    p.z = m.m[2] * x + m.m[6] * y + m.m[10] * z + m.m[14];
}

// Sets v.w = 1, then stores all four components of M * v (no division by w).
inline Vec3& transformHomogeneous(const Mat4& m, Vec3& v) {
    v.w = 1.0f;
    const float x = v.x, y = v.y, z = v.z, w = v.w;
    v.x = m.m[0] * x + m.m[4] * y + m.m[8] * z + m.m[12] * w;
    v.y = m.m[1] * x + m.m[5] * y + m.m[9] * z + m.m[13] * w;
    v.z = m.m[2] * x + m.m[6] * y + m.m[10] * z + m.m[14] * w;
    v.w = m.m[3] * x + m.m[7] * y + m.m[11] * z + m.m[15] * w;
    return v;
}

// Matrix product a * b (apply b first), column-major like OpenGL.
Mat4 multiply(const Mat4& a, const Mat4& b);

// Gauss-Jordan inverse in place with partial pivoting (pivotRow). A singular
// matrix (a column without a non-zero candidate once the earlier columns are
// eliminated, or a diagonal that is zero or not finite before the final
// division) is left unchanged and the call returns false. No allocation.
bool invert(Mat4& m);

// The pivot rule of invert on one column of the working matrix: `column[i]` is
// row i's entry; among rows k..3 the entry of largest magnitude wins, the first
// one on ties. Returns the chosen row, or -1 when rows k..3 are all zero (or NaN).
int pivotRow(const float (&column)[4], int k);

// In-place transpose.
void transpose(Mat4& m);

// Normal matrix: transpose(invert(copy of m)). Returns false, leaving `out`
// unchanged, when m is singular.
bool normalMatrix(const Mat4& m, Mat4& out);

bool isFinite(const Mat4& m);

}  // namespace meshtrace
