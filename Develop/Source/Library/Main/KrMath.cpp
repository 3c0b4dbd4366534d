// KrMath.cpp - vector, matrix and rectangle routines.
#include "KrMath.h"

#include <cmath>
#include <cstring>

namespace Korin {

namespace {
// Both stay 0 until SetMathScreenSize runs. DefaultAspect tests for that before it divides, and
// the projection builders read them only through DefaultAspect.
int g_screenWidth = 0;
int g_screenHeight = 0;

int ClampI(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
}  // namespace

void SetMathScreenSize(int width, int height) {
    g_screenWidth = width;
    g_screenHeight = height;
}

// This is height over width, so 800 x 600 gives 0.75. The projections therefore multiply the x
// scale by it instead of dividing.
float DefaultAspect() {
    if (g_screenWidth == 0 || g_screenHeight == 0) return 0.75f;
    return static_cast<float>(g_screenHeight) / static_cast<float>(g_screenWidth);
}

void MatIdentity(Mat4* out) {
    std::memset(out, 0, sizeof *out);
    for (int i = 0; i < 4; i++) out->m[i][i] = 1.0f;
}

// The product is built in a local, so out may be the same matrix as a or b. With row vectors, a is
// applied first and b second.
void MatMultiply(Mat4* out, const Mat4* a, const Mat4* b) {
    Mat4 r;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            r.m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j] +
                        a->m[i][3] * b->m[3][j];
    *out = r;
}

void MatTranspose(Mat4* out, const Mat4* m) {
    Mat4 r;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) r.m[i][j] = m->m[j][i];
    *out = r;
}

namespace {

// Determinant of the 3x3 minor that leaves out row r and column c.
float Minor(const Mat4* m, int r, int c) {
    // The nine elements left are packed row by row, so e[0] to e[2] are the minor's first row and
    // the determinant expands along it.
    float e[9];
    int k = 0;
    for (int i = 0; i < 4; i++) {
        if (i == r) continue;
        for (int j = 0; j < 4; j++) {
            if (j == c) continue;
            e[k++] = m->m[i][j];
        }
    }
    return e[0] * (e[4] * e[8] - e[5] * e[7]) - e[1] * (e[3] * e[8] - e[5] * e[6]) +
           e[2] * (e[3] * e[7] - e[4] * e[6]);
}

}  // namespace

// Divides the transposed cofactors by the determinant. A determinant within 1e-7 of 0 counts as
// singular: the result is -1 and out keeps its old contents. A uniform scale of 0.001 has
// determinant 1e-9 and is refused too.
int MatInverse(Mat4* out, const Mat4* m) {
    float cof[4][4];
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) cof[i][j] = ((i + j) & 1 ? -1.0f : 1.0f) * Minor(m, i, j);
    // Expands along row 0 with the signed cofactors already computed, so no further minors are
    // needed.
    float det = m->m[0][0] * cof[0][0] + m->m[0][1] * cof[0][1] + m->m[0][2] * cof[0][2] + m->m[0][3] * cof[0][3];
    if (det > -1e-7f && det < 1e-7f) return -1;
    Mat4 r;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) r.m[i][j] = cof[j][i] / det;  // adjugate = transposed cofactors
    *out = r;
    return 0;
}

// fov is the full vertical angle in radians, and a negative aspect selects the screen's. Depth
// zNear maps to 0 and zFar to 1 after the division by w: with 1 and 101, m[2][2] is 1.01 and
// m[3][2] is -1.01, so z = 101 gives 101 / 101.
int MatPerspectiveFov(Mat4* out, float fov, float zNear, float zFar, float aspect) {
    if (aspect < 0) aspect = DefaultAspect();
    float half = fov / 2, s = std::sin(half), c = std::cos(half);
    // Tested before out is written, because the code below divides by both the depth range and the
    // sine.
    if (std::fabs(zFar - zNear) < 0.0001f || std::fabs(s) < 0.0001f) return -1;
    std::memset(out, 0, sizeof *out);
    out->m[0][0] = (c / s) * aspect;
    out->m[1][1] = c / s;
    out->m[2][2] = zFar / (zFar - zNear);
    out->m[2][3] = 1.0f;
    out->m[3][2] = -zNear * zFar / (zFar - zNear);
    return 0;
}

// size is the height of the visible box and size / aspect its width: size 6 with aspect 0.75 shows
// 8 x 6 units. Depth becomes (z - zNear) / (zFar - zNear), and w stays 1.
int MatOrtho(Mat4* out, float size, float zNear, float zFar, float aspect) {
    if (aspect < 0) aspect = DefaultAspect();
    if (std::fabs(zNear - zFar) < 0.0001f) return -1;
    std::memset(out, 0, sizeof *out);
    out->m[0][0] = 2.0f / (size / aspect);
    out->m[1][1] = 2.0f / size;
    out->m[2][2] = 1.0f / (zFar - zNear);
    out->m[3][2] = zNear / (zNear - zFar);
    out->m[3][3] = 1.0f;
    return 0;
}

int MatViewport(Mat4* out, float centreX, float centreY, float width, float height) {
    std::memset(out, 0, sizeof *out);
    out->m[0][0] = width / 2;
    // Negative because clip space has y upwards and the screen has it downwards: y = 1 lands at
    // centreY - height / 2.
    out->m[1][1] = -height / 2;
    out->m[2][2] = 1.0f;
    out->m[3][0] = centreX;
    out->m[3][1] = centreY;
    out->m[3][2] = 0.0f;
    out->m[3][3] = 1.0f;
    return 0;
}

// Builds a left-handed basis: z towards the target, x = up x z, y = z x x. The eye and target must
// differ and up must not be parallel to the view direction, since VecNormalize divides by the
// length.
int MatLookAt(Mat4* out, const Vec3* eye, const Vec3* target, const Vec3* up) {
    Vec3 z, x, y, t;
    VecSub(&t, target, eye);
    VecNormalize(&z, &t);
    VecCross(&t, up, &z);
    VecNormalize(&x, &t);
    VecCross(&t, &z, &x);
    VecNormalize(&y, &t);
    const Vec3* axes[3] = {&x, &y, &z};
    for (int col = 0; col < 3; col++) {
        out->m[0][col] = axes[col]->x;
        out->m[1][col] = axes[col]->y;
        out->m[2][col] = axes[col]->z;
        // Minus the eye's projection on the axis, so that the eye itself transforms to the origin.
        out->m[3][col] = -VecDot(axes[col], eye);
    }
    out->m[0][3] = out->m[1][3] = out->m[2][3] = 0.0f;
    out->m[3][3] = 1.0f;
    return 0;
}

void VecSub(Vec3* out, const Vec3* a, const Vec3* b) { *out = {a->x - b->x, a->y - b->y, a->z - b->z}; }

void VecCross(Vec3* out, const Vec3* a, const Vec3* b) {
    *out = {a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
}

float VecDot(const Vec3* a, const Vec3* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

// The vector must not have zero length; VecSafeNormalize is the variant that tests for it.
void VecNormalize(Vec3* out, const Vec3* v) {
    float len = std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z);
    *out = {v->x / len, v->y / len, v->z / len};
}

Vec3 VecSafeNormalize(float x, float y, float z) {
    float sq = x * x + y * y + z * z;
    // Lengths below about 0.0003 give this marker, which is not a unit vector. VecLength uses the
    // same limit and returns 0 there.
    if (sq < 1e-7f) return {-1.0f, -1.0f, -1.0f};
    float len = std::sqrt(sq);
    return {x / len, y / len, z / len};
}

float VecLength(float x, float y, float z) {
    float sq = x * x + y * y + z * z;
    return sq < 1e-7f ? 0.0f : std::sqrt(sq);
}

// Takes w as 1 and does not divide by the resulting w, so it suits affine matrices; VecTransform4
// also returns w. The local result lets out be the same vector as v.
void VecTransform(Vec3* out, const Vec3* v, const Mat4* m) {
    Vec3 r = {v->x * m->m[0][0] + v->y * m->m[1][0] + v->z * m->m[2][0] + m->m[3][0],
              v->x * m->m[0][1] + v->y * m->m[1][1] + v->z * m->m[2][1] + m->m[3][1],
              v->x * m->m[0][2] + v->y * m->m[1][2] + v->z * m->m[2][2] + m->m[3][2]};
    *out = r;
}

void VecTransformRotation(Vec3* out, const Vec3* v, const Mat4* m) {
    Vec3 r = {v->x * m->m[0][0] + v->y * m->m[1][0] + v->z * m->m[2][0],
              v->x * m->m[0][1] + v->y * m->m[1][1] + v->z * m->m[2][1],
              v->x * m->m[0][2] + v->y * m->m[1][2] + v->z * m->m[2][2]};
    *out = r;
}

void VecTransform4(Vec3* out, float* outW, const Vec3* v, float w, const Mat4* m) {
    float r[4];
    for (int j = 0; j < 4; j++) r[j] = v->x * m->m[0][j] + v->y * m->m[1][j] + v->z * m->m[2][j] + w * m->m[3][j];
    *out = {r[0], r[1], r[2]};
    *outW = r[3];
}

// d is chosen so that a*x + b*y + c*z + d is the signed distance to the plane. Normal (0, 2, 0)
// through (0, 3, 0) gives (0, 1, 0, -3).
void PlaneFromNormalPoint(Plane* out, const Vec3* point, const Vec3* normal) {
    Vec3 n;
    VecNormalize(&n, normal);
    *out = {n.x, n.y, n.z, -VecDot(&n, point)};
}

// An inverted rectangle is first collapsed to an empty one. One wholly outside ends up empty on
// the clip's edge: 10 to 20 clipped to 0 to 8 becomes 8 to 8. The result is 0 even then, so
// callers must test for emptiness themselves.
int ClipRect(RectI* r, const RectI* clip) {
    if (r->right < r->left) r->right = r->left;
    if (r->bottom < r->top) r->bottom = r->top;
    r->bottom = ClampI(r->bottom, clip->top, clip->bottom);
    r->top = ClampI(r->top, clip->top, clip->bottom);
    r->right = ClampI(r->right, clip->left, clip->right);
    r->left = ClampI(r->left, clip->left, clip->right);
    return 0;
}

}  // namespace Korin
