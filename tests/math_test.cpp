// Vec3/Mat4 operations: inverse with its pivot rule, transpose, normal matrix,
// point and homogeneous transforms. Inverses are checked against a
// double-precision cofactor inverse written here, not against themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "scene/mat4.h"
#include "tests/support/gl_matrices.h"

using namespace meshtrace;

namespace {

using testsupport::objectMatrix;
using testsupport::rotationX;
using testsupport::rotationY;
using testsupport::scaling;

// Reference inverse in double by cofactors; entries at(r, c) = m[c*4 + r].
std::vector<double> referenceInverse(const Mat4& m) {
    auto at = [&](int r, int c) { return static_cast<double>(m.m[c * 4 + r]); };
    auto minor3 = [&](int skipR, int skipC) {
        int rows[3], cols[3];
        for (int i = 0, n = 0; i < 4; ++i)
            if (i != skipR) rows[n++] = i;
        for (int i = 0, n = 0; i < 4; ++i)
            if (i != skipC) cols[n++] = i;
        auto e = [&](int i, int j) { return at(rows[i], cols[j]); };
        return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) - e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
               e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
    };
    double det = 0;
    for (int c = 0; c < 4; ++c) det += ((c % 2) ? -1 : 1) * at(0, c) * minor3(0, c);
    std::vector<double> inv(16);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) // inverse(r, c) = cofactor(c, r) / det
            inv[c * 4 + r] = (((r + c) % 2) ? -1 : 1) * minor3(c, r) / det;
    return inv;
}

void expectNear(const Mat4& got, const std::vector<double>& want, double tol, const char* what) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(got.m[i], want[i], tol) << what << " element " << i;
}

bool sameBits(const Mat4& a, const Mat4& b) { return std::memcmp(a.m, b.m, sizeof a.m) == 0; }

} // namespace

TEST(MathInvert, IdentityAndStartupTranslationAreExact) {
    Mat4 i = identityMat4();
    EXPECT_TRUE(invert(i));
    EXPECT_TRUE(sameBits(i, identityMat4()));

    // The pair the shell stores in the mesh at start-up.
    Mat4 t = translationMat4(-0.5f, -0.8f, -0.5f);
    EXPECT_TRUE(invert(t));
    EXPECT_TRUE(sameBits(t, translationMat4(0.5f, 0.8f, 0.5f)));
}

struct PivotCase {
    const char* name;
    float column[4];
    int k;
    int expected;
};

TEST(MathInvert, PivotIsTheLargestMagnitudeFirstOnTies) {
    const PivotCase cases[] = {
        {"0.5 then 2.0: row 2 is swapped up", {0.5f, 0.0f, 2.0f, 0.0f}, 0, 2},
        {"exact 1.0 is no exception", {1.0f, 0.0f, 2.0f, 0.0f}, 0, 2},
        {"first of equal magnitudes", {-2.0f, 2.0f, 0.0f, 0.0f}, 0, 0},
        {"sign does not matter", {0.5f, 0.0f, 0.0f, -3.0f}, 0, 3},
        {"rows above k are not scanned", {5.0f, 0.0f, 0.0f, 0.0f}, 1, -1},
        {"scan starts at k", {9.0f, 2.0f, 0.0f, 1.0f}, 1, 1},
        {"all zero: no pivot", {0.0f, 0.0f, 0.0f, 0.0f}, 0, -1},
        {"negative zero is zero", {-0.0f, 0.0f, -0.0f, 0.0f}, 0, -1},
        {"NaN is never a pivot", {NAN, 0.0f, 0.0f, 0.0f}, 0, -1},
        // Float cosine/sine of a half-turn about y: the residue in row 2 must not
        // be chosen although it comes last.
        {"a rounding residue loses to -1", {-1.0f, 0.0f, -8.742278e-8f, 0.0f}, 0, 0},
    };
    for (const PivotCase& c : cases) EXPECT_EQ(pivotRow(c.column, c.k), c.expected) << c.name;
}

TEST(MathInvert, PivotSwapAndNoSwapGiveTheSameInverse) {
    // First column (0.5, 0, 2, 0): row 2 is the first pivot and is swapped up;
    // with 1.0 in row 0 as well. Both must give the reference inverse.
    Mat4 swapped = identityMat4();
    swapped.m[0] = 0.5f;
    swapped.m[2] = 2.0f;
    swapped.m[8] = 1.0f; // column 2 = (1, 0, 0, 0) keeps it invertible
    swapped.m[10] = 0.0f;
    swapped.m[13] = 3.0f;
    Mat4 kept = swapped;
    kept.m[0] = 1.0f;

    for (const Mat4* m : {&swapped, &kept}) {
        Mat4 inv = *m;
        ASSERT_TRUE(invert(inv));
        expectNear(inv, referenceInverse(*m), 1e-6, "pivot example");
    }
}

TEST(MathInvert, ObjectTransformsMatchDoubleReference) {
    // Matrices the scene builds: translations, rotations about x and y (also at
    // multiples of 90 degrees, whose cosines leave float residues), scales.
    const double angles[] = {0, 30, 45, 90, 135, 180, 270, -90, 12.5};
    const Vec3 scales[] = {makeVec3(1, 1, 1), makeVec3(2, 2, 2), makeVec3(0.25f, 0.25f, 0.25f),
                           makeVec3(-1, 1, 1), makeVec3(3, 0.5f, 1)};
    int checked = 0;
    for (double rx : angles)
        for (double ry : angles)
            for (const Vec3& s : scales) {
                const Mat4 m = objectMatrix(makeVec3(0.3f, -0.4f, -5.0f), rx, ry, s);
                Mat4 inv = m;
                ASSERT_TRUE(invert(inv)) << rx << " " << ry;
                const std::vector<double> want = referenceInverse(m);
                double scaleOfInverse = 0;
                for (double v : want) scaleOfInverse = std::max(scaleOfInverse, std::fabs(v));
                for (int i = 0; i < 16; ++i)
                    ASSERT_NEAR(inv.m[i], want[i], 2e-5 * scaleOfInverse)
                        << "rx " << rx << " ry " << ry << " scale " << s.x << "," << s.y << "," << s.z << " element "
                        << i;
                ++checked;
            }
    EXPECT_GT(checked, 0);
}

TEST(MathInvert, SingularMatrixIsLeftUnchangedAndReported) {
    struct Case {
        const char* name;
        Mat4 m;
    };
    Mat4 dependent = identityMat4(); // column 1 = 2 * column 0 in the upper-left block
    dependent.m[0] = 1;
    dependent.m[1] = 2;
    dependent.m[4] = 2;
    dependent.m[5] = 4;
    Mat4 zeroColumnLater = identityMat4();
    zeroColumnLater.m[10] = 0; // column 2 all zero: fails at k = 2 after two steps
    zeroColumnLater.m[12] = 7;
    const Case cases[] = {
        {"scale 0 (addScale -1 on scale 1)", objectMatrix(makeVec3(0, -0.4f, -5), 30, 45, makeVec3(0, 0, 0))},
        {"all zero", Mat4{}},
        {"dependent columns", dependent},
        {"zero column found late", zeroColumnLater},
    };
    for (const Case& c : cases) {
        Mat4 m = c.m;
        EXPECT_FALSE(invert(m)) << c.name;
        EXPECT_TRUE(sameBits(m, c.m)) << c.name;
        Mat4 out = identityMat4();
        EXPECT_FALSE(normalMatrix(c.m, out)) << c.name;
        EXPECT_TRUE(sameBits(out, identityMat4())) << c.name;
    }
}

TEST(MathTranspose, SwapsAcrossTheDiagonalAndTwiceRestores) {
    Mat4 m;
    for (int i = 0; i < 16; ++i) m.m[i] = static_cast<float>(i + 1);
    const Mat4 original = m;
    transpose(m);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(m.m[c * 4 + r], original.m[r * 4 + c]);
    transpose(m);
    EXPECT_TRUE(sameBits(m, original));
}

TEST(MathNormalMatrix, RotationIsItsOwnNormalMatrixAndScaleIsInverted) {
    const Mat4 rotation = multiply(rotationX(30), rotationY(-70));
    Mat4 n;
    ASSERT_TRUE(normalMatrix(rotation, n));
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(n.m[i], rotation.m[i], 1e-6) << i;

    // Scale 2 along x, plus a translation that must not reach the normal.
    const Mat4 scaled = multiply(translationMat4(4, 5, 6), scaling(2, 1, 1));
    ASSERT_TRUE(normalMatrix(scaled, n));
    Vec3 normal = makeVec3(1, 0, 0);
    transformPoint(n, normal);
    EXPECT_FLOAT_EQ(normal.x, 0.5f); // halved, not renormalised
    EXPECT_FLOAT_EQ(normal.y, 0.0f);
    EXPECT_FLOAT_EQ(normal.z, 0.0f);
    Vec3 up = makeVec3(0, 1, 0);
    transformPoint(n, up);
    EXPECT_FLOAT_EQ(up.x, 0.0f);
    EXPECT_FLOAT_EQ(up.y, 1.0f);
    EXPECT_FLOAT_EQ(up.z, 0.0f);
}

TEST(MathTransform, PointAndHomogeneousAgreeAndKeepTheirContracts) {
    const Mat4 m = objectMatrix(makeVec3(1, -2, 3), 20, 65, makeVec3(1.5f, 2, 0.5f));
    for (float w : {0.0f, 1.0f, -7.0f, NAN}) {
        Vec3 p = makeVec3(0.25f, -3, 2);
        p.w = w;
        Vec3 h = p;
        transformPoint(m, p);
        if (std::isnan(w))
            EXPECT_TRUE(std::isnan(p.w)) << "transformPoint must not write w";
        else
            EXPECT_EQ(p.w, w) << "transformPoint must not write w";
        transformHomogeneous(m, h);
        EXPECT_EQ(h.x, p.x);
        EXPECT_EQ(h.y, p.y);
        EXPECT_EQ(h.z, p.z);
        EXPECT_EQ(h.w, 1.0f); // affine matrix
    }

    // Worked by hand: x' = x + 10, y' = 2y, z' = -z, w' = z (a projective row).
    Mat4 h = identityMat4();
    h.m[12] = 10;
    h.m[5] = 2;
    h.m[10] = -1;
    h.m[11] = 1;
    h.m[15] = 0;
    Vec3 v = makeVec3(1, 2, 3);
    v.w = 42;
    Vec3& r = transformHomogeneous(h, v);
    EXPECT_EQ(&r, &v);
    EXPECT_EQ(v.x, 11);
    EXPECT_EQ(v.y, 4);
    EXPECT_EQ(v.z, -3);
    EXPECT_EQ(v.w, 3); // stored, not divided by
}
