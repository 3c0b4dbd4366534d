// KrMemImg.h - the software image: pixel buffers that software rendering draws from and
// into, their run tables, the premultiplied copy, the blend lookup tables, and the
// SoftImage handles (program-owned PixelImages).
//
// A MemImage is a view (tag, size, first pixel) of a MemImageBase, which owns the
// pixels in one of a few fixed formats chosen by kind, alpha and palette flags. Several
// views (sub-images) share one base through its use count. A base made with work
// buffers keeps, besides the pixels, a premultiplied copy (alpha images) and a run table
// per row that tells drawing where the transparent, opaque and partly transparent
// stretches are, so that it can skip and copy whole runs.
//
// Owns: the bases and their buffers, the formats, the lookup tables and the software
// drawing state; the drawing routines are KrMemImgDraw's. Plain computation over the
// tracked allocator: no system calls, no graphics state.
#pragma once

#include "KrBaseImage.h"

#include <cstdint>

namespace Korin {

constexpr uint32_t MEMIMAGE_VALID = 0x12345678u;
// A transparent colour that no pixel has: nothing is transparent by colour.
constexpr uint32_t MEMIMG_NO_TRANSPARENT = 0xFFFFFFFFu;
// withWorkBuffers of CreateMemImage: the run table without the premultiplied copy.
constexpr int MEMIMG_RUN_TABLE_ONLY = 2;

// Pixel kinds.
enum : int {
    MEMIMG_KIND_565 = 0,     // 16-bit 5-6-5; with alpha 32-bit: 5-6-5 in the low half, alpha in bits 16-23
    MEMIMG_KIND_8888 = 1,    // 32-bit 8-8-8 (pad byte on top); with alpha ARGB8
    MEMIMG_KIND_GRAY8 = 2,   // one 8-bit channel
    MEMIMG_KIND_GRAY16 = 3,  // one 16-bit channel
    MEMIMG_KIND_COUNT = 4,
};

// Run-table codes: bits 7-6 the kind of run, bits 5-0 its length - 1 (1 to 64 pixels).
enum : uint8_t {
    MEMRUN_TRANSPARENT = 0x00,
    MEMRUN_OPAQUE = 0x40,
    MEMRUN_PARTIAL = 0x80,
    MEMRUN_END = 0xC0,  // ends the row
    MEMRUN_KIND_MASK = 0xC0,
    MEMRUN_LENGTH_MASK = 0x3F,
};

struct MemImageBase {
    int useCount;
    int width, height;
    int pitch;       // bytes from one row to the next
    int pitchShift;  // log2(pitch) when the pitch is a power of two, else -1
    ColorFormat format;
    // Alpha images: the 0xRRGGBB colour that conversions with useTransparent turn into
    // alpha 0. Others: the raw pixel value (a palette index) that is transparent, or
    // MEMIMG_NO_TRANSPARENT.
    uint32_t transparentColor;
    int kind;
    int palette;
    int alpha;
    int premultipliedReady;
    int runTableReady;
    int externalPixels;   // the pixels are the caller's
    int paletteEntries;   // palette images: entries in use (highest index copied + 1)
    uint32_t* sourcePalette;  // palette images: 256 entries as 0xAARRGGBB
    uint32_t* pixelPalette;   // the same entries in the pixel format (5-6-5 or 8-8-8)
    uint8_t* pixels;
    uint8_t* premultiplied;   // same layout as the pixels
    uint8_t* runTable;        // runPitch bytes per row
    int runPitch;             // width + 5
};

struct MemImage {
    uint32_t tag;  // MEMIMAGE_VALID while valid
    int width, height;
    uint8_t* pixels;         // the view's first pixel
    uint8_t* premultiplied;  // its first pixel in the premultiplied copy, or null
    MemImageBase* base;
    int x, y;  // where the view lies in its base
};

// The format of a kind (palette and alpha flags as the base keeps them); null for an
// impossible combination. Built once.
const ColorFormat* MemImageFormat(int kind, int palette, int alpha);
// Bytes per pixel of a kind.
int MemImageBytesPerPixel(int kind, int palette, int alpha);

// Makes a base and its first view. pitch 0: width x bytes per pixel rounded up to 16.
// Kinds 2 and 3 have neither palette nor alpha, and a palette image has no alpha (the
// flags are dropped). With externalPixels the pixels are the caller's (pitch x height
// bytes); else they are allocated and cleared. withWorkBuffers adds the premultiplied
// copy (alpha images) and the run table (kinds other than 2). -1 for an image that is
// already valid, a bad kind or size, a pitch too small for the row, or short memory.
// (MEMIMG_RUN_TABLE_ONLY: the run table alone.)
int CreateMemImage(MemImage* image, int width, int height, int pitch, uint32_t transparentColor, int kind,
                   int palette, int alpha, int withWorkBuffers, void* externalPixels);
// A cleared image of the screen's kind (kind -1: the kind set with SetMemScreenKind),
// automatic pitch, no transparent colour, no options.
int CreateMemImageScreen(MemImage* image, int width, int height, int kind);

// Converts (x, y, width, height) of a PixelImage into the image at (destX, destY),
// clipped to both. Kinds 2 and 3 take the source's red channel; other kinds convert
// normally, with the alpha source (same size as the source) when given and, for alpha
// images with useTransparent, the base's transparent colour turned into alpha 0. A
// palette image records the highest index copied + 1 and gets its converted palette.
// The premultiplied copy and the run table follow the rows converted. 0 or -1.
int ConvertToMemImage(const PixelImage* source, const PixelImage* alphaSource, MemImage* dest, int x, int y,
                      int width, int height, int destX, int destY, int useTransparent);
// A view of (x, y, width, height) of source sharing its base (use count + 1). -1 when
// the rectangle does not fit, the source is not valid or dest already is.
int DeriveMemImage(MemImage* dest, const MemImage* source, int x, int y, int width, int height);
int IsValidMemImage(const MemImage* image);
// Drops the view; the last view of a base frees its buffers (not external pixels).
int ReleaseMemImage(MemImage* image);
// Writes a raw pixel value into every pixel of rect (relative to the view, clipped;
// null = all) for 1-, 2- and 4-byte pixels.
int ClearMemImage(MemImage* image, const RectI* rect, uint32_t value);
// ConvertPixels from source to dest (sourceRect relative to the source view, null = all
// of it), clipped to both.
int BlitMemImage(MemImage* dest, const MemImage* source, const RectI* sourceRect, int destX, int destY);
// Makes the premultiplied copy and the run table of rows [top, bottom) of a base again
// (after its pixels were written by someone else).
void RefreshMemImageRows(MemImageBase* base, int top, int bottom);
// The image's pixels as a PixelImage view (not owned), for conversions and reading.
PixelImage MemImageAsPixelImage(const MemImage* image);

// ---- the blend-graph threshold table ---------------------------------------------------
// entry i = clamp(i x 256 / (range + 1) - border' + 256, 0, 255) with
// border' = border x (65536 / (range + 1) + 256) / 256. range 0-255.
int SetBlendGraphTable(int border, int range);
const uint8_t* GetBlendGraphTable();

// ---- lookup tables for software blending -----------------------------------------------
// The products are rounded to the nearest integer (never a tie, 255 being odd), so that a
// blend through the tables gives exactly what the arithmetic kernels give.
struct MemBlendTables {
    // (i - 255) x a / 255 for i = 0..510: lerp steps, dest + scale[a][src - dest + 255]
    // is the lerp of dest towards src by a.
    int16_t signedScale[256][511];
    // i x n / 255, indexed [n][i].
    uint8_t multiply[256][256];
    // 6-bit channel mixing: (j x w + i x (63 - w)) / 63, indexed [w][j][i].
    uint8_t mix6[64][64][64];
};
// Built on first use (and by the start-up of the soft images).
const MemBlendTables& BlendTables();

// ---- the software drawing state --------------------------------------------------------
// What the graphics system hands the software routines: the screen's kind, the draw
// area, the blend mode with its parameter and the brightness.
struct MemDrawState {
    int screenKind;
    RectI area;
    int blendMode, blendParam;
    int brightRed, brightGreen, brightBlue;
};
const MemDrawState& GetMemDrawState();
void SetMemScreenKind(int kind);
void SetMemDrawArea(int left, int top, int right, int bottom);
void SetMemBlendMode(int mode, int param);
void SetMemBrightness(int red, int green, int blue);

// ---- SIMD ------------------------------------------------------------------------------
// The span kernels in use: SSE2 when the processor has it, else the plain ones. Off
// forces the plain kernels (tests compare both). Returns whether SSE2 is now in use.
int UseMemImgSimd(int on);

}  // namespace Korin
