// KrBaseImageConvertSimd.h - vector versions of ConvertPixels' most common conversions
// and of premultiplied alpha, chosen once by the processor's instruction sets.
//
// Each kernel gives exactly the bytes of the general per-pixel path for the formats it
// is used for (KrBaseImageConvert.cpp checks the formats and flags before calling it);
// a null entry means "no vector version at this level", and the caller keeps its own
// loop. Internal to the image code; the tests compare every level with the plain one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korin {

enum : int {
    PIXEL_KERNELS_PLAIN = 0,  // no vector kernels: the per-pixel loops only
    PIXEL_KERNELS_SSE2 = 1,
    PIXEL_KERNELS_SSSE3 = 2,
    PIXEL_KERNELS_AVX2 = 3,
};

// 32-bit pixels with red, green and blue in bits 23-16, 15-8, 7-0 (alpha, when there
// is one, in 31-24) to a 16-bit format of up to 8 bits per channel.
struct Pack16Plan {
    int keep[3];       // red, green, blue: destination bits (0 = absent)
    int destShift[3];  // their shifts in the destination pixel
    int alphaBits;     // destination alpha bits (0 = none)
    int alphaShift;
    int sourceAlpha;  // 1: alpha from the source's top byte; 0: every alpha bit set
    int dither;       // DITHER_NONE or DITHER_ORDERED
    // Ordered dither: a narrowed channel goes one step up when its dropped bits exceed
    // threshold[channel][row & 3][column & 3].
    uint16_t threshold[3][4][4];
};

struct PixelKernels {
    // Rows of 32-bit pixels to 16-bit pixels; destX and destY place the dither matrix.
    void (*pack32To16)(uint8_t* dest, ptrdiff_t destPitch, const uint8_t* source, ptrdiff_t sourcePitch, int width,
                       int height, int destX, int destY, const Pack16Plan& plan);
    // Rows of 32-bit pixels, each becoming (pixel AND andMask) OR orMask.
    void (*mask32)(uint8_t* dest, ptrdiff_t destPitch, const uint8_t* source, ptrdiff_t sourcePitch, int width,
                   int height, uint32_t andMask, uint32_t orMask);
    // Rows of 24-bit pixels (blue, green, red) to 32-bit pixels OR orMask.
    void (*rgb24To32)(uint8_t* dest, ptrdiff_t destPitch, const uint8_t* source, ptrdiff_t sourcePitch, int width,
                      int height, uint32_t orMask);
    // ARGB8 pixels in place: each color channel becomes channel x alpha / 255, truncated.
    void (*premultiply)(uint8_t* pixels, size_t count);
};

// The kernels in use: the widest level the processor runs, unless a test chose another.
const PixelKernels& ActivePixelKernels();
int ActivePixelKernelLevel();
// The highest level this processor runs.
int BestPixelKernelLevel();
// Uses the kernels of one level from now on; -1 (nothing changed) when the processor
// cannot run it.
int SetPixelKernelLevel(int level);

}  // namespace Korin
