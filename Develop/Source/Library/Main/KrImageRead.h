// KrImageRead.h - reading image files into PixelImages.
//
// The load pipeline opens a file (through a copy of the StreamFunctions table) or a
// memory block as a StreamSource, tries the program's readers and then the built-in
// BMP, JPEG, PNG, TGA, DDS, TIFF and raw BGRA readers until one accepts the data, and
// then mirrors, premultiplies or keys out a transparent color as asked. BMP, TGA, DDS
// and raw BGRA are read here (KrImageRead*.cpp); JPEG, PNG and TIFF go through libjpeg,
// libpng and libtiff (KrUseCLib*.cpp). Windows DIBs convert both ways (KrImageDib.cpp;
// the platform's own DIB drawing is reached through the table of KrImageDib.h).
//
// A reader gets the stream at its start and a cleared image; on success it leaves
// Pixels allocated through the tracked allocator, on failure it frees what it made.
// Readers never close the stream and never read outside what they allocated, whatever
// the file says.
#pragma once

#include "KrBaseImage.h"
#include "KrFile.h"
#include "Korin.h"

#include <cstddef>
#include <cstdint>

namespace Korin {

// ---- the pipeline -------------------------------------------------------------------------

constexpr int kMaxUserImageReaders = 10;

// Taken from the library state when a load starts, so later changes do not affect it.
struct ImageLoadParams {
    ImageReader UserReaders[kMaxUserImageReaders];
    int UserReaderCount;
    StreamFunctions Streams;
    StreamSourceFunctions FileSource;
    StreamSourceFunctions MemorySource;
    int UsePremultipliedAlpha;
    int UseTransparentColor;    // with premultiplied alpha: key out TransparentColor
    uint32_t TransparentColor;  // 0xRRGGBB
};

void MakeImageLoadParams(ImageLoadParams* params);

// The DIB records as the platform lays them out (BITMAPINFOHEADER, RGBQUAD); an info
// record has room for a full palette or the three masks of BI_BITFIELDS.
struct K_BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;  // positive: rows bottom-up; negative: top-down
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};

struct K_RGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
};

struct K_BITMAPINFO {
    K_BITMAPINFOHEADER bmiHeader;
    K_RGBQUAD bmiColors[256];
};

enum : uint32_t {
    K_BI_RGB = 0,
    K_BI_RLE8 = 1,
    K_BI_RLE4 = 2,
    K_BI_BITFIELDS = 3,
    K_BI_JPEG = 4,
    K_BI_PNG = 5,
    K_BI_ALPHABITFIELDS = 6,
};

// Reads the file at path (fromMemory 0) or the memory block into imageOut. With both
// DIB outputs given, the result is a DIB instead: dibInfoOut receives the header and
// palette and *dibBitsOut a block of the tracked allocator that the caller frees with
// MemFree (imageOut may then be null and is left empty). 0, or -1 when the data cannot
// be opened or read.
int LoadPixelImage(const ImageLoadParams* params, const char* path, const void* memory, size_t memorySize,
                   int fromMemory, int mirror, PixelImage* imageOut, K_BITMAPINFO* dibInfoOut, void** dibBitsOut);

// The image and its companion alpha image: from the second block (alphaFromMemory 1) or,
// for an image read from a file, from the file MakeAlphaFileName names. -1 when the main
// image fails, 0 with the alpha image, 1 without one (none asked for, or it failed).
int LoadPixelImageWithAlpha(const ImageLoadParams* params, const char* path, const void* memory, size_t memorySize,
                            int fromMemory, const void* alphaMemory, size_t alphaMemorySize, int alphaFromMemory,
                            PixelImage* imageOut, PixelImage* alphaImageOut, int mirror);

// "player.png" -> "player_a.png": "_a" before the last '.', or appended when there is
// none; two-byte characters are copied whole. out holds at least strlen(name) + 3 bytes.
int MakeAlphaFileName(char* out, const char* name);

// ---- settings ---------------------------------------------------------------------------

int GetUserImageReaderCount();
// The reader safety limit: images with more pixels than this are refused before their
// pixels are allocated (default 64 Mi pixels, at most 65536 on a side).
extern int64_t ImageReadMaxPixels;
int SetImageReadMaxPixels(int64_t pixels);
// With the BMP alpha check on, 32-bit BMPs whose alpha bytes are all 0 load as XRGB8.
extern int CheckBmpAlpha;

// ---- the built-in readers -----------------------------------------------------------------

int ReadBmpImage(StreamSource* source, PixelImage* image);
int ReadJpegImage(StreamSource* source, PixelImage* image);
int ReadPngImage(StreamSource* source, PixelImage* image);
int ReadTgaImage(StreamSource* source, PixelImage* image);
int ReadDdsImage(StreamSource* source, PixelImage* image);
int ReadTiffImage(StreamSource* source, PixelImage* image);
int ReadRawBgraImage(StreamSource* source, PixelImage* image);

// ---- DIBs -------------------------------------------------------------------------------

// A PixelImage of a DIB: top-down 16-, 24- and 32-bit BI_RGB or BI_BITFIELDS DIBs are
// taken as they are (bits referenced, or copied when copy is 1; result 0); every other
// DIB is decoded into a new top-down RGB24 image (result 1). -1 on failure. A
// referenced image does not own its pixels and must not be released.
int PixelImageFromDib(const K_BITMAPINFO* info, const void* bits, int copy, PixelImage* imageOut);
// A DIB of an image: 8-bit images give an 8-bit DIB with the palette (unless force24),
// everything else a 24-bit DIB; both top-down. Result 1 when new bits were made (the
// caller frees them with MemFree), 0 when *bitsOut are the image's own pixels, -1 on
// failure. A compressed image is decoded in place first.
int PixelImageToDib(PixelImage* image, K_BITMAPINFO* infoOut, void** bitsOut, int forceCopy, int force24);

// Decodes DIB pixels into a new top-down RGB24 image with rows rounded to 4 bytes:
// palette depths 1, 2, 4 and 8, RLE8, RLE4, 16/24/32-bit BI_RGB and bit fields. masks
// are red, green, blue for the bit-field compressions; palette holds paletteCount
// entries. bitsSize bounds every read. 0, or -1 (logged when memory is short).
int DecodeDibToRgb24(const K_BITMAPINFOHEADER* header, const uint32_t masks[3], const K_RGBQUAD* palette,
                     int paletteCount, const uint8_t* bits, size_t bitsSize, PixelImage* out);

}  // namespace Korin
