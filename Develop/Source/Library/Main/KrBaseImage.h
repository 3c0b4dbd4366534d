// KrBaseImage.h - pixel formats, images in main memory and the one pixel converter.
//
// A PixelImage is a block of pixels described by a ColorFormat: channel masks and
// shifts (16-, 24- and 32-bit pixels), a palette (8-bit pixels), per-channel integer
// or float pixels, or DXT1-DXT5 blocks. This header has the records, the standard
// formats, single-color encode/decode, the basic image operations (KrBaseImage.cpp),
// ConvertPixels with the blits, scaling and premultiplied alpha built on it
// (KrBaseImageConvert.cpp), DXT decoding (KrBaseImageDxt.cpp) and the YUV frame
// converters for movies (KrBaseImageYuv.cpp).
//
// Everything here is plain computation on buffers; pixel memory comes from the
// tracked allocator. Nothing logs except allocation failures, and nothing touches the
// system layer.
#pragma once

#include "KrMath.h"
#include "Korin.h"

#include <cstddef>
#include <cstdint>

namespace Korin {

// The records (ColorFormat, PixelImage, PaletteEntry) are public: Korin.h.

// ---- formats ------------------------------------------------------------------------

// Clears the record and describes a mask format (bitsPerPixel 8, 16, 24 or 32 and the
// four channel masks; 0 = channel absent) or, when channelCount and channelBits are both
// non-zero, a per-channel format. Returns 0.
int MakeMaskFormat(ColorFormat* format, int bitsPerPixel, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                   uint32_t alphaMask, int channelCount, int channelBits, int isFloat);
int MakePaletteFormat(ColorFormat* format);  // keeps the palette as it is
int MakeGrayFormat(ColorFormat* format);     // palette entry i = (i, i, i), alpha 0
int MakeRgb24Format(ColorFormat* format);
int MakeXrgb8Format(ColorFormat* format);
int MakeArgb8Format(ColorFormat* format);
void UpdatePadMask(ColorFormat* format);

// 1 for exactly ARGB8: 32 bits, the four standard masks, no pad, plain, not per-channel.
int IsArgb8Format(const ColorFormat* format);
int IsPaletteFormat(const ColorFormat* format);  // plain, 1 byte per pixel
int IsCompressedFormat(const ColorFormat* format);

// ---- single colors --------------------------------------------------------------------

// The format's code for an 8-bit color: the nearest palette index for 8-bit formats
// (lowest index on a tie), else the truncated channels with the pad bits set.
uint32_t EncodeColor(const ColorFormat* format, int red, int green, int blue, int alpha);
// Channels of a code scaled to 0-255 (alpha 0 when the format has none). Any output may
// be null. Returns 0.
int DecodeColor(const ColorFormat* format, uint32_t code, int* red, int* green, int* blue, int* alpha);
// The pixel at (x, y) as 0xAARRGGBB with each channel's bits at the top of its byte.
// No bounds check; 0 for an image without pixels. 8-bit pixels give their palette entry.
uint32_t GetPixelArgb(const PixelImage* image, int x, int y);

// ---- images -------------------------------------------------------------------------

// Pitch = width x bytes per pixel rounded up to 4 (DXT: block rows). The pixels are not
// cleared. -1 for a size that is not positive or too large, or when memory is short.
int CreatePixelImage(int width, int height, const ColorFormat* format, PixelImage* image);
int CreateArgb8Image(int width, int height, PixelImage* image);
int CreateXrgb8Image(int width, int height, PixelImage* image);
// An ARGB8 image with a place for every face of image (six for a cube map, else one), one
// face below the other, each of the source's size. 0 with the face count and the bytes of
// one source face; -1 when the source's kind or size rules it out or memory is short.
int CreateArgb8FaceStack(const PixelImage* image, PixelImage* out, int* faces, int64_t* faceBytes);
// Frees the pixels and zeroes the record; a MakeSubImage view is only zeroed.
int ReleasePixelImage(PixelImage* image);
// A view of (x1, y1)-(x2, y2) sharing the source's pixels and pitch.
int MakeSubImage(const PixelImage* source, int x1, int y1, int x2, int y2, PixelImage* view);
// 1 for a MakeSubImage view: its pixels belong to another image and are never freed or
// replaced through it.
int IsSubImageView(const PixelImage* image);
// Zeroes the bytes of a rectangle (clipped to the image).
int ClearImageRect(PixelImage* image, int x, int y, int width, int height);
// Sets a rectangle (clipped) to EncodeColor of the color; 8-bit images stay unchanged.
int FillImageRect(PixelImage* image, int x, int y, int width, int height, int red, int green, int blue, int alpha);
int FillPixelImage(PixelImage* image, int red, int green, int blue, int alpha);
// Single pixels in 8-bit channels; a compressed image is converted to ARGB8 first.
int SetImagePixel(PixelImage* image, int x, int y, int red, int green, int blue, int alpha);
int GetImagePixel(PixelImage* image, int x, int y, int* red, int* green, int* blue, int* alpha);
// In place, on the first level of the first face.
int MirrorImageHorizontal(PixelImage* image);
int RotateImage180(PixelImage* image);
// Bytes of pixel data of one face, all mip levels included; -1 for an unknown kind.
int64_t PixelDataSize(const PixelImage* image);
// Bytes of pixel data of all faces (six for a cube map, else one); -1 for an unknown kind.
int64_t AllFacesDataSize(const PixelImage* image);
// Bytes of one mip level (level 0 = the image itself) of one face.
int64_t MipLevelDataSize(const ColorFormat* format, int width, int height, int pitch, int level);

// ---- conversion ---------------------------------------------------------------------

enum : int {
    DITHER_NONE = 0,
    DITHER_ORDERED = 1,  // 4 x 4 ordered matrix
    DITHER_CARRY = 2,    // dropped bits carried along the row
};

// Copies sourceRect (left, top, right, bottom, in source pixels) of one buffer into
// another at (destX, destY), converting between the formats. The optional alpha source
// covers the same rectangle with its own pitch and format; its red channel gives alpha
// to a source without alpha. Returns 0, -1 for an empty rectangle or an unsupported
// pair, or, when an 8-bit image is copied to an 8-bit one, the highest index copied.
int ConvertPixels(void* dest, int destPitch, const ColorFormat* destFormat, const void* source, int sourcePitch,
                  const ColorFormat* sourceFormat, const void* alphaSource, int alphaPitch,
                  const ColorFormat* alphaFormat, int destX, int destY, const RectI* sourceRect, int mirror,
                  int useTransparent, uint32_t transparentColor, int dither, int alphaOnly, int redToAlpha,
                  int skipTransparent, int remapPalette);

// Clipped copy between images; compressed images are decoded to ARGB8 first.
int BlitImage(int sourceX, int sourceY, int width, int height, int destX, int destY, PixelImage* source,
              PixelImage* dest);
int BlitWholeImage(int destX, int destY, PixelImage* source, PixelImage* dest);
// Scales (sx1, sy1)-(sx2, sy2) of the source onto (dx1, dy1)-(dx2, dy2) of the dest.
int ScaleBlitImage(int sx1, int sy1, int sx2, int sy2, PixelImage* source, int dx1, int dy1, int dx2, int dy2,
                   PixelImage* dest, int bilinear);
// Color channels x alpha / 255; the image becomes ARGB8 when it has alpha. A view is
// done in place when it is ARGB8 and refused (-1) otherwise.
int PremultiplyAlpha(PixelImage* image);
// DXT1-DXT5 (all cube faces, first mip level) to ARGB8 in place; 0 for plain images.
int DecompressToArgb8(PixelImage* image);
// The same decoding into a new ARGB8 image *out, the source staying as it is; -1 (*out
// untouched) for a plain or unknown kind, an empty image or short memory.
int DecompressToArgb8Copy(const PixelImage* image, PixelImage* out);
// Any image to ARGB8 in place (all cube faces, first mip level); 0 when it already is,
// -1 for a view of another format (it cannot take new pixels).
int ConvertImageToArgb8(PixelImage* image);
// Each dest pixel is the average of a 2 x 2 block of the width x height source area
// (pairs when one side is 1). 16- and 32-bit pixels only.
int HalfScaleBlit(const ColorFormat* format, void* dest, int destPitch, const void* source, int sourcePitch,
                  int destX, int destY, int sourceX, int sourceY, int width, int height);
float HalfToFloat(uint16_t bits);
// Nearest half, overflow to infinity, tiny values to zero.
uint16_t FloatToHalf(float value);

// ---- YUV video frames ---------------------------------------------------------------

// Layout numbers as the movie renderer counts its pixel kinds.
enum : int {
    YUV_LAYOUT_YV12 = 2,  // Y plane, then V and U planes at half pitch, half height
    YUV_LAYOUT_NV12 = 3,  // Y plane, then one plane of U, V pairs at full pitch, half height
    YUV_LAYOUT_YUY2 = 4,  // Y0 U Y1 V
    YUV_LAYOUT_UYVY = 5,  // U Y0 V Y1
    YUV_LAYOUT_YVYU = 6,  // Y0 V Y1 U
    YUV_LAYOUT_NV11 = 7,  // Y plane, then U, V pairs for 4 pixels each, half pitch, full height
};

// One pixel by the full-range BT.601 formula: 0xFFRRGGBB.
uint32_t YuvToXrgb(int y, int u, int v);
// Converts a frame to 32-bit pixels (B, G, R, 255). sourcePitch is the pitch of the Y
// plane (planar) or of the packed rows. -1 for an unknown layout or a width or height
// that the layout cannot hold (odd sizes for 4:2:0 and 4:2:2, widths not a multiple
// of 4 for NV11).
int ConvertYuvFrame(int layout, const void* source, int sourcePitch, int width, int height, void* dest,
                    int destPitch);

// ---- planar video frames (the Theora decoder's pictures) ------------------------------

// Three planes, each top row first. chromaShiftX/Y give the chroma subsampling (4:2:0
// 1 and 1, 4:2:2 1 and 0, 4:4:4 0 and 0); the chroma sample of picture pixel (x, y) is
// at ((x + phaseX) >> chromaShiftX, (y + phaseY) >> chromaShiftY) of the U and V
// pointers, so a picture that starts at an odd position of its coded frame keeps its
// colours where they belong.
struct PlanarYuvFrame {
    const uint8_t* Y;
    const uint8_t* U;
    const uint8_t* V;
    int YStride;
    int UVStride;
    int ChromaShiftX, ChromaShiftY;
    int PhaseX, PhaseY;
};

// Fills the integer tables of the 4:2:0 conversion; called at start-up, and harmless to
// call again. Always 0.
int BuildYuvTables();
// Converts width x height pixels to B, G, R, 255 bytes. 4:2:0 (with even phases by AVX2
// or SSE2 where the processor has them) goes through the integer tables: with
// TY = 19070 (Y - 16), TVR = 26148 (V - 128), TVG = -13320 (V - 128), TUG = -6406 (U - 128),
// TUB = 33062 (U - 128): R = (TY + TVR) / 16384, G = (TY + TUG + TVG) / 16384,
// B = (TY + TUB) / 16384, each clamped to 0..255. Other subsamplings use the same
// formula in floating point (1.164, 1.596, 0.391, 0.813, 2.018). -1 for a null
// pointer, a size that is not positive or a shift other than 0 or 1.
int ConvertPlanarYuvToBgra(const PlanarYuvFrame& frame, int width, int height, uint8_t* dest, int destPitch);
// The same conversion without SIMD, for tests and benchmarks to compare against.
int ConvertPlanarYuvToBgraScalar(const PlanarYuvFrame& frame, int width, int height, uint8_t* dest, int destPitch);

}  // namespace Korin
