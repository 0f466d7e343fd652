#include "scene/mat4.h"

#include <cmath>
#include <utility>

namespace meshtrace {

Mat4 identityMat4() {
    return Mat4{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
}

Mat4 translationMat4(float x, float y, float z) {
    Mat4 t = identityMat4();
    t.m[12] = x;
    t.m[13] = y;
    t.m[14] = z;
    return t;
}

Mat4 multiply(const Mat4& a, const Mat4& b) {
    Mat4 r;
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a.m[k * 4 + row] * b.m[c * 4 + k];
            r.m[c * 4 + row] = sum;
        }
    return r;
}

int pivotRow(const float (&column)[4], int k) {
    // Partial pivoting: the entry of largest magnitude, the first one on ties.
    // Choosing by position instead (say, the last non-zero entry) can pick a
    // rounding residue such as the float sine of 180 degrees (about 1e-7) as
    // pivot, and the inverse of a plain half-turn then loses every digit.
    int pivot = -1;
    float largest = 0.0f;
    for (int i = k; i < 4; ++i) {
        const float magnitude = std::fabs(column[i]);
        if (magnitude > largest) {
            pivot = i;
            largest = magnitude;
        }
    }
    return pivot;
}

bool invert(Mat4& m) {
    // Row-major working copies: A[r][c] = m[c * 4 + r], B starts as the identity.
    float a[4][4];
    float b[4][4];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            a[r][c] = m.m[c * 4 + r];
            b[r][c] = r == c ? 1.0f : 0.0f;
        }

    for (int k = 0; k < 4; ++k) {
        const float column[4] = {a[0][k], a[1][k], a[2][k], a[3][k]};
        const int pivot = pivotRow(column, k);
        if (pivot < 0) return false; // singular: m is still untouched
        if (pivot != k) {
            for (int c = 0; c < 4; ++c) {
                std::swap(a[pivot][c], a[k][c]);
                std::swap(b[pivot][c], b[k][c]);
            }
        }
        for (int i = 0; i < 4; ++i) {
            if (i == k) continue;
            const float f = a[i][k] / a[k][k];
            for (int c = 0; c < 4; ++c) {
                a[i][c] = a[i][c] - a[k][c] * f;
                b[i][c] = b[i][c] - b[k][c] * f;
            }
        }
    }

    // Each diagonal entry is its column's pivot, changed by later steps only
    // through rounding residues; zero or non-finite means the elimination broke
    // down (overflow, or a residue chosen as pivot), and m is left untouched.
    for (int r = 0; r < 4; ++r) {
        const float d = a[r][r];
        if (d == 0.0f || !std::isfinite(d)) return false;
    }
    for (int r = 0; r < 4; ++r) {
        const float d = a[r][r];
        for (int c = 0; c < 4; ++c) {
            a[r][c] /= d;
            b[r][c] /= d;
        }
    }

    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m.m[c * 4 + r] = b[r][c];
    return true;
}

void transpose(Mat4& m) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < i; ++j) std::swap(m.m[4 * i + j], m.m[4 * j + i]);
}

bool normalMatrix(const Mat4& m, Mat4& out) {
    Mat4 n = m;
    if (!invert(n)) return false;
    transpose(n);
    out = n;
    return true;
}

bool isFinite(const Mat4& m) {
    for (float v : m.m)
        if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace meshtrace
