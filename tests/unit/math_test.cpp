// Vector and matrix routines in the Direct3D conventions, and rectangle clipping.
#include "KrMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace Korin;

namespace {
// The tolerance is absolute and applies to each element. EXPECT is used rather than ASSERT so that
// one run reports all the elements that differ.
void ExpectMatNear(const Mat4& a, const Mat4& b, float tol = 1e-5f) {
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) EXPECT_NEAR(a.m[i][j], b.m[i][j], tol) << "[" << i << "][" << j << "]";
}

// Values are given row by row, so items 12 to 14 are the translation in the last row. Pass exactly
// 16, because the copy length comes from the list and not from the matrix.
Mat4 Make(std::initializer_list<float> v) {
    Mat4 m;
    std::copy(v.begin(), v.end(), &m.m[0][0]);
    return m;
}

// The screen size is shared state that outlives a test. The destructor also runs when an ASSERT
// leaves early, and it sets the size to 0 by 0 rather than back to an earlier value.
struct ScreenScope {
    ScreenScope(int w, int h) { SetMathScreenSize(w, h); }
    ~ScreenScope() { SetMathScreenSize(0, 0); }
};
}  // namespace

TEST(MatrixTest, MultiplyAppliesTheLeftOperandFirst) {
    Mat4 scale = Make({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1});
    Mat4 move = Make({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1});
    Mat4 both;
    // Vectors are rows multiplied from the left, so the left matrix acts first: x goes 1, 2, 12.
    // The opposite order would give (1 + 10) * 2 = 22.
    MatMultiply(&both, &scale, &move);
    Vec3 v{1, 1, 1}, out;
    VecTransform(&out, &v, &both);
    EXPECT_FLOAT_EQ(out.x, 12);  // scaled, then moved
    EXPECT_FLOAT_EQ(out.y, 22);
    EXPECT_FLOAT_EQ(out.z, 32);
    MatMultiply(&both, &both, &both);  // output may alias an input
    Vec3 twice;
    VecTransform(&twice, &v, &both);
    EXPECT_FLOAT_EQ(twice.x, 2 * 12 + 10);  // applied twice: 4v + 3t
}

TEST(MatrixTest, TransposeInPlace) {
    Mat4 m = Make({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    // With the same matrix as input and output, a plain element-by-element copy would overwrite
    // the 2 at [0][1] before it had moved to [1][0].
    MatTranspose(&m, &m);
    EXPECT_FLOAT_EQ(m.m[0][1], 5);
    EXPECT_FLOAT_EQ(m.m[3][0], 4);
    EXPECT_FLOAT_EQ(m.m[2][2], 11);
}

TEST(MatrixTest, InverseUndoesTheMatrix) {
    // The determinant is 25, far from the refused band, and the matrix is not symmetric, so an
    // inverse returned transposed would fail.
    Mat4 m = Make({2, 0, 1, 0, 1, 3, 0, 0, 0, 1, 4, 0, 5, -2, 7, 1});
    Mat4 inv, product, id;
    ASSERT_EQ(MatInverse(&inv, &m), 0);
    MatMultiply(&product, &m, &inv);
    MatIdentity(&id);
    ExpectMatNear(product, id);
}

TEST(MatrixTest, InverseRefusesANearlySingularMatrix) {
    // Determinant 1e-8: inside the refused band.
    Mat4 m = Make({1e-2f, 0, 0, 0, 0, 1e-2f, 0, 0, 0, 0, 1e-2f, 0, 0, 0, 0, 1e-2f});
    Mat4 out = Make({7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7});
    Mat4 before = out;
    EXPECT_EQ(MatInverse(&out, &m), -1);
    EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << "out is untouched";
}

TEST(ProjectionTest, PerspectiveValues) {
    Mat4 m;
    // The arguments are the angle in radians, near, far and aspect. Depth 1 gives (1.01 - 1.01) /
    // 1 = 0 and depth 101 gives (102.01 - 1.01) / 101 = 1.
    ASSERT_EQ(MatPerspectiveFov(&m, 1.0f, 1.0f, 101.0f, 1.0f), 0);
    float cot = std::cos(0.5f) / std::sin(0.5f);
    EXPECT_FLOAT_EQ(m.m[0][0], cot);
    EXPECT_FLOAT_EQ(m.m[1][1], cot);
    EXPECT_FLOAT_EQ(m.m[2][2], 101.0f / 100.0f);
    // This element copies view z into w, which the later division by w needs for perspective.
    EXPECT_FLOAT_EQ(m.m[2][3], 1.0f);
    EXPECT_FLOAT_EQ(m.m[3][2], -101.0f / 100.0f);
    EXPECT_FLOAT_EQ(m.m[3][3], 0.0f);
}

TEST(ProjectionTest, DefaultAspectComesFromTheScreen) {
    Mat4 m;
    {
        ScreenScope screen(640, 480);
        // A negative aspect asks for the default, which is height over width: 480 / 640 = 0.75. It
        // scales only the x axis.
        ASSERT_EQ(MatPerspectiveFov(&m, 1.0f, 1.0f, 100.0f, -1.0f), 0);
        EXPECT_FLOAT_EQ(m.m[0][0], 0.75f * std::cos(0.5f) / std::sin(0.5f));
    }
    {
        ScreenScope screen(800, 0);
        EXPECT_FLOAT_EQ(DefaultAspect(), 0.75f) << "0.75 while either side is 0";
        // The size 10 is the view height, and the width is 10 / 0.75, about 13.33.
        ASSERT_EQ(MatOrtho(&m, 10.0f, 0.0f, 50.0f, -1.0f), 0);
        EXPECT_FLOAT_EQ(m.m[0][0], 2.0f / (10.0f / 0.75f));
    }
}

TEST(ProjectionTest, DegenerateInputsAreRefused) {
    // The fill value lets the final memcmp show that none of the three refused calls wrote to the
    // output.
    Mat4 out = Make({3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3});
    Mat4 before = out;
    EXPECT_EQ(MatPerspectiveFov(&out, 1.0f, 5.0f, 5.0f, 1.0f), -1) << "near = far";
    EXPECT_EQ(MatPerspectiveFov(&out, 0.0f, 1.0f, 5.0f, 1.0f), -1) << "fov 0";
    // The depth range is about 0.00001, not zero, so the check must be a tolerance and not a test
    // for equality.
    EXPECT_EQ(MatOrtho(&out, 1.0f, 2.0f, 2.00001f, 1.0f), -1);
    EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
}

TEST(ProjectionTest, OrthoAndViewport) {
    Mat4 m;
    ASSERT_EQ(MatOrtho(&m, 4.0f, 1.0f, 11.0f, 0.5f), 0);
    EXPECT_FLOAT_EQ(m.m[0][0], 2.0f / 8.0f);
    EXPECT_FLOAT_EQ(m.m[1][1], 0.5f);
    EXPECT_FLOAT_EQ(m.m[2][2], 0.1f);
    // Together with the 0.1 above, this maps depth 1 to 0 and depth 11 to 1.
    EXPECT_FLOAT_EQ(m.m[3][2], 1.0f / (1.0f - 11.0f));
    EXPECT_FLOAT_EQ(m.m[3][3], 1.0f);
    // The first two numbers are the centre and the last two the full size. Clip x of -1 gives -320
    // + 320 = 0, and y is flipped, so 1 gives -240 + 240 = 0.
    ASSERT_EQ(MatViewport(&m, 320, 240, 640, 480), 0);
    Vec3 corner{-1, 1, 0.5f}, out;
    VecTransform(&out, &corner, &m);
    EXPECT_FLOAT_EQ(out.x, 0);  // clip space top-left lands on pixel (0, 0)
    EXPECT_FLOAT_EQ(out.y, 0);
    EXPECT_FLOAT_EQ(out.z, 0.5f);
}

TEST(ViewTest, LookAtPutsTheTargetOnThePositiveZAxis) {
    Vec3 eye{0, 0, -10}, target{0, 0, 0}, up{0, 1, 0};
    Mat4 view;
    ASSERT_EQ(MatLookAt(&view, &eye, &target, &up), 0);
    Vec3 out;
    VecTransform(&out, &target, &view);
    EXPECT_NEAR(out.x, 0, 1e-6);
    EXPECT_NEAR(out.y, 0, 1e-6);
    // The target lies 10 units from the eye, so that distance becomes its view-space z.
    EXPECT_NEAR(out.z, 10, 1e-5);
    Vec3 right{1, 0, 0};
    VecTransform(&out, &right, &view);
    EXPECT_NEAR(out.x, 1, 1e-6) << "left-handed: +x stays to the right";
    EXPECT_FLOAT_EQ(view.m[3][3], 1.0f);
    EXPECT_FLOAT_EQ(view.m[0][3], 0.0f);
}

TEST(VectorTest, BasicOperations) {
    Vec3 a{1, 2, 3}, b{4, 5, 6}, out;
    VecCross(&out, &a, &b);
    EXPECT_FLOAT_EQ(out.x, -3);
    EXPECT_FLOAT_EQ(out.y, 6);
    EXPECT_FLOAT_EQ(out.z, -3);
    EXPECT_FLOAT_EQ(VecDot(&a, &b), 32);
    VecSub(&out, &b, &a);
    EXPECT_FLOAT_EQ(out.x, 3);
    Vec3 n = VecSafeNormalize(0, 3, 4);
    EXPECT_FLOAT_EQ(n.y, 0.6f);
    n = VecSafeNormalize(0, 0, 0);
    // A zero vector yields (-1, -1, -1), which is not of unit length, so callers have to test for
    // it before using the result as a direction.
    EXPECT_FLOAT_EQ(n.x, -1);
    EXPECT_FLOAT_EQ(n.y, -1);
    EXPECT_FLOAT_EQ(n.z, -1);
    EXPECT_FLOAT_EQ(VecLength(0, 0, 0), 0);
    EXPECT_FLOAT_EQ(VecLength(0, 3, 4), 5);
    // The square is 1e-8, so lengths under roughly 0.000316 count as zero.
    EXPECT_FLOAT_EQ(VecLength(1e-4f, 0, 0), 0) << "squared length below 1e-7";
}

TEST(VectorTest, TransformsWithAndWithoutTranslation) {
    // The rotation turns +x into +y, and the last row then adds (5, 6, 7), so v ends at (5, 7, 7).
    Mat4 m = Make({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1});
    Vec3 v{1, 0, 0}, out;
    VecTransform(&out, &v, &m);
    EXPECT_FLOAT_EQ(out.x, 5);
    EXPECT_FLOAT_EQ(out.y, 7);
    VecTransformRotation(&out, &v, &m);
    EXPECT_FLOAT_EQ(out.x, 0);
    EXPECT_FLOAT_EQ(out.y, 1);
    float w;
    // An input w of 0 cancels the translation row, so y stays 1 instead of becoming 7.
    VecTransform4(&out, &w, &v, 0.0f, &m);
    EXPECT_FLOAT_EQ(out.y, 1);
    EXPECT_FLOAT_EQ(w, 0);
}

TEST(PlaneTest, FromNormalAndPoint) {
    Plane p;
    Vec3 point{0, 5, 0}, normal{0, 2, 0};
    // The normal is scaled to unit length first. With its raw length of 2, d would come out as -10
    // instead of -5.
    PlaneFromNormalPoint(&p, &point, &normal);
    EXPECT_FLOAT_EQ(p.b, 1);
    EXPECT_FLOAT_EQ(p.d, -5);
}

TEST(ClipRectTest, ClampsIntoTheClip) {
    struct Case {
        RectI in, out;
    } cases[] = {
        {{700, 10, 800, 20}, {640, 10, 640, 20}},     // wholly right of the clip
        {{10, 10, 100, 100}, {10, 10, 100, 100}},     // inside
        {{-50, -50, 50, 50}, {0, 0, 50, 50}},         // over the top-left corner
        {{100, 100, 50, 50}, {100, 100, 100, 100}},   // inverted: made well-formed first
        {{10, -90, 20, -80}, {10, 0, 20, 0}},         // above: collapses onto the top edge
        {{-10, 500, 700, 600}, {0, 480, 640, 480}},   // below and wider
    };
    RectI clip{0, 0, 640, 480};
    for (const Case& c : cases) {
        RectI r = c.in;
        // The result is 0 even when nothing is left inside the clip, so callers must look for zero
        // width or height themselves.
        EXPECT_EQ(ClipRect(&r, &clip), 0);
        EXPECT_EQ(r.left, c.out.left);
        EXPECT_EQ(r.top, c.out.top);
        EXPECT_EQ(r.right, c.out.right);
        EXPECT_EQ(r.bottom, c.out.bottom);
    }
}
