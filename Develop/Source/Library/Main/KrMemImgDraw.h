// KrMemImgDraw.h - drawing into software images: images at their own size, scaled,
// mirrored and deformed, and filled boxes, through one per-pixel program that says how
// a texel becomes a colour and alpha and how that meets the target.
//
// Geometry follows the usual rasteriser rules: pixel (i, j) has its centre at
// (i + 0.5, j + 0.5); a pixel is covered when its centre lies inside the shape, a centre
// on a left or top edge counting as inside and one on a right or bottom edge not. Only
// pixels inside the clip rectangle are written.
//
// Spans of texels are shaded by kernels: the run table lets unscaled draws skip
// transparent runs and copy opaque ones; the common programs (copy, alpha blending,
// adding and subtracting, with or without brightness) have SSE2 kernels chosen at run
// time, everything else goes through the general per-pixel routine. Owns no state but
// the kernel choice.
#pragma once

#include "KrMemImg.h"

#include <cstdint>

namespace Korin {

// The blend rows (BlendMode numbers; 16 is destination minus source) and colour stages.
enum : int {
    MEMROW_NONE = 0,
    MEMROW_ALPHA = 1,
    MEMROW_ADD = 2,
    MEMROW_INVERT_DEST_EMULATED = 3,
    MEMROW_MULTIPLY = 4,
    MEMROW_ADD_STEP = 5,
    MEMROW_KEEP_DEST = 8,
    MEMROW_INVERT_DEST = 9,
    MEMROW_INVERT_SOURCE = 10,
    MEMROW_MULTIPLY_ALPHA = 11,
    MEMROW_ALPHA_BRIGHT4 = 12,
    MEMROW_ADD_BRIGHT4 = 13,
    MEMROW_COPY_SOURCE = 14,
    MEMROW_ADD_ATTENUATE = 15,
    MEMROW_SUBTRACT = 16,
    MEMROW_PREMUL_ALPHA = 17,
    MEMROW_PREMUL_ADD = 18,
    MEMROW_PREMUL_SUBTRACT = 19,
    MEMROW_COUNT = 20,

    MEMSTAGE_PLAIN = 0,
    MEMSTAGE_MULTIPLY_ALPHA = 1,  // lerp towards white by the alpha
    MEMSTAGE_INVERT = 2,
    MEMSTAGE_BRIGHT4 = 3,
    MEMSTAGE_PREMUL = 4,
    MEMSTAGE_PREMUL_INVERT = 5,
    MEMSTAGE_PREMUL_BRIGHT4 = 6,
};

// Alpha-test functions, numbered as the graphics settings number them.
enum : int {
    MEMTEST_NEVER = 1,
    MEMTEST_LESS = 2,
    MEMTEST_EQUAL = 3,
    MEMTEST_LESS_EQUAL = 4,
    MEMTEST_GREATER = 5,
    MEMTEST_NOT_EQUAL = 6,
    MEMTEST_GREATER_EQUAL = 7,
    MEMTEST_ALWAYS = 8,
};

// How a texel T (or, untextured, the diffuse colour D) becomes the source colour C and
// alpha A, and how they meet the target colour:
//   A = D.a without texel alpha, else T.a (times D.a with useConstAlpha);
//   C per stage: T (times D with useColor), 1 - T, 4 T D, lerp(white, C, A), C A, ...;
//   the alpha test (when on) keeps the target where A fails it;
//   then the row's factors: out = C x src factor + target x dest factor (row 16 and 19
//   subtract the source), all four channels, the target's alpha included.
struct MemPixelProgram {
    int row;
    int stage;
    int textured;
    int useColor;
    int alphaFromTexel;
    int useConstAlpha;
    int ignoreTexelColor;
    int alphaTest;
    int alphaFunc, alphaRef;
    uint8_t red, green, blue, alpha;  // D
    int bilinear;
    // A blend image (null: none). Its texel B is read at the drawn texel's coordinate
    // plus (blendX, blendY), filtered as the image is, and meets the texel T before the
    // stages, which then shape X as they would shape T:
    //   cross-fade  X = lerp(T, B, blendFactor / 255), all four channels;
    //   multiply    X = T x B;
    //   wipe        X = (saturate(B.a - wipeThreshold / 255) x wipeScale x (T.a, or D.a
    //               with !wipeTexelAlpha), T's colour).
    // Such draws go through the general per-pixel routine.
    const MemImage* blend;
    int blendType;  // MEMBLEND_*
    int blendX, blendY;
    int blendFactor;
    int wipeScale, wipeThreshold, wipeTexelAlpha;
};
enum : int { MEMBLEND_CROSSFADE = 0, MEMBLEND_WIPE = 1, MEMBLEND_MULTIPLY = 2 };

// The program for a plain copy of the texels.
MemPixelProgram MemCopyProgram();

// One corner of a deformed image: position, texel coordinate (0..width, 0..height) and
// the weight of perspective-correct interpolation (1 for affine).
struct MemVertex {
    float x, y, u, v, q;
};

// The image at (x, y) at its own size. 0, or -1 for targets or sources that cannot be
// drawn (palette or single-channel targets).
int MemDrawImage(MemImage* dest, const RectI& clip, const MemImage* source, float x, float y,
                 const MemPixelProgram& program);
// The image stretched onto (x1, y1)-(x2, y2); x2 < x1 or y2 < y1 mirrors.
int MemDrawScaled(MemImage* dest, const RectI& clip, const MemImage* source, float x1, float y1, float x2, float y2,
                  const MemPixelProgram& program);
// The image on the quadrilateral top-left, top-right, bottom-left, bottom-right, drawn as
// the triangles (TL, TR, BL) and (BR, BL, TR).
int MemDrawQuad(MemImage* dest, const RectI& clip, const MemImage* source, const MemVertex corners[4],
                const MemPixelProgram& program);
// An untextured box (left, top)-(right, bottom) in the program's colour.
int MemFillBox(MemImage* dest, const RectI& clip, float left, float top, float right, float bottom,
               const MemPixelProgram& program);

// X of a texel T and a blend texel B under the program's blend image (see above).
uint32_t MemBlendTexel(const MemPixelProgram& program, uint32_t texel, uint32_t blendTexel);

// ---- the shading itself, for the kernels and their tests -------------------------------
// One pixel through the whole program: texel and target as 0xAARRGGBB; *write is false
// when the alpha test keeps the target. The texel is T, or X with a blend image.
uint32_t MemShadePixel(const MemPixelProgram& program, uint32_t texel, uint32_t target, bool* write);

// What the span kernels need: A from the texel and/or a constant, C = T (times bright),
// pixels whose A is not above threshold (-1: none) keep the target, and the blend:
// lerp by A (replace: by 1, i.e. out = (A, C)), add C x A, subtract C x A.
struct MemKernelArgs {
    uint32_t bright;  // 0x00RRGGBB
    int modulate;
    int alphaMode;    // 0 constant, 1 texel, 2 texel x constant
    int constAlpha;
    int threshold;
    int replace;
};
using MemKernel = void (*)(uint32_t* target, const uint32_t* texels, int n, const MemKernelArgs& args);
enum : int { MEMKERNEL_LERP = 0, MEMKERNEL_ADD = 1, MEMKERNEL_SUBTRACT = 2 };
struct MemKernels {
    MemKernel lerp, add, subtract;
    // Copies n texels as they are (short rows, where a library call costs more than it does).
    void (*copy)(uint32_t* target, const uint32_t* texels, int n);
    // Sets n pixels to one value.
    void (*fill)(uint32_t* target, uint32_t value, int n);
    // The kernel of an operation made for the arguments' form (what a draw calls on every
    // span); the arguments' values may still change between calls.
    MemKernel (*pick)(int op, const MemKernelArgs& args);
    // 1 when the lerp of texels taken as they are is about as fast over opaque and clear
    // texels as a copy and a skip: runs then need not be split for them.
    int lerpPassesRuns;
};
// The plain kernels, the SSE2 ones (null where the processor or the build has none),
// and the ones in use.
const MemKernels& MemPlainKernels();
const MemKernels* MemSse2Kernels();
const MemKernels& MemActiveKernels();

}  // namespace Korin
