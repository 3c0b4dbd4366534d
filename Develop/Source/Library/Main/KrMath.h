// KrMath.h - float vectors, 4x4 matrices and rectangles for the graphics code.
//
// Direct3D conventions: left-handed coordinates, row vectors multiplied on the left
// (v x M), translation in the fourth row, m[row][column].
#pragma once

namespace Korin {

struct Vec3 {
    float x, y, z;
};

struct Mat4 {
    float m[4][4];
};

// Right and bottom are exclusive.
struct RectI {
    int left, top, right, bottom;
};

struct Plane {
    float a, b, c, d;
};

// The screen size last given to the graphics system; it supplies the default aspect
// ratio (height / width, 0.75 while either is 0).
void SetMathScreenSize(int width, int height);
float DefaultAspect();

void MatIdentity(Mat4* out);
void MatMultiply(Mat4* out, const Mat4* a, const Mat4* b);
void MatTranspose(Mat4* out, const Mat4* m);
int MatInverse(Mat4* out, const Mat4* m);
int MatPerspectiveFov(Mat4* out, float fov, float zNear, float zFar, float aspect);
int MatOrtho(Mat4* out, float size, float zNear, float zFar, float aspect);
int MatViewport(Mat4* out, float centreX, float centreY, float width, float height);
int MatLookAt(Mat4* out, const Vec3* eye, const Vec3* target, const Vec3* up);

void VecSub(Vec3* out, const Vec3* a, const Vec3* b);
void VecCross(Vec3* out, const Vec3* a, const Vec3* b);
float VecDot(const Vec3* a, const Vec3* b);
void VecNormalize(Vec3* out, const Vec3* v);
Vec3 VecSafeNormalize(float x, float y, float z);
float VecLength(float x, float y, float z);
void VecTransform(Vec3* out, const Vec3* v, const Mat4* m);
void VecTransformRotation(Vec3* out, const Vec3* v, const Mat4* m);
void VecTransform4(Vec3* out, float* outW, const Vec3* v, float w, const Mat4* m);
void PlaneFromNormalPoint(Plane* out, const Vec3* point, const Vec3* normal);
int ClipRect(RectI* r, const RectI* clip);

}  // namespace Korin
