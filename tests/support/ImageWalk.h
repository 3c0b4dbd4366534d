// ImageWalk.h - uses an image that a reader produced the way the library's callers do,
// so that a reader which describes its pixels wrongly (a Pitch, size or level count
// that does not match what it allocated) is caught where it would hurt: every row of
// every face and level is read through Pitch, the image is converted to ARGB8 and
// mirrored, and its rows are read again. Header-only: the fuzz targets use it too.
#pragma once

#include "KrBaseImage.h"
#include "KrMemory.h"

#include <cstddef>
#include <cstdint>

namespace KorinTest {

// Reads the bytes [p, p + n) so that a read outside a buffer is seen by the sanitizer;
// the sum goes to a volatile so that the optimiser keeps the reads.
inline volatile uint32_t g_touchedSum = 0;
inline void TouchBytes(const uint8_t* p, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i < n; i++) sum += p[i];
    g_touchedSum = g_touchedSum + sum;
}

// What is wrong with the layout of an image whose pixels are a tracked block, or null
// when Pitch, sizes and the block's length agree. Reads every row through Pitch.
inline const char* CheckImageLayout(const Korin::PixelImage* image) {
    using namespace Korin;
    if (!image->Pixels) return "no pixels";
    if (image->Width <= 0 || image->Height <= 0) return "empty size";
    if (image->Pitch <= 0) return "Pitch is not positive";
    const ColorFormat& f = image->Format;
    const int block = f.Kind == COLOR_KIND_DXT1 ? 8 : (f.Kind >= 2 && f.Kind <= 5 ? 16 : 0);
    if (f.Kind != COLOR_KIND_PLAIN && !block) return "unknown kind";
    const int64_t row = block ? static_cast<int64_t>((image->Width + 3) / 4) * block
                              : static_cast<int64_t>(image->Width) * f.BytesPerPixel;
    if (row <= 0) return "no bytes per pixel";
    if (image->Pitch < row) return "Pitch shorter than a row";
    const int64_t all = AllFacesDataSize(image);
    if (all <= 0) return "no data size";
    if (static_cast<uint64_t>(all) > MemBlockSize(image->Pixels)) return "data size beyond the pixel block";

    // Every row of every level and face, through Pitch for the first level as the
    // converters read it, packed for the smaller ones.
    const int faces = image->CubeFaces == 6 ? 6 : 1;
    const int levels = image->MipLevels > 1 ? image->MipLevels : 1;
    const int64_t faceBytes = PixelDataSize(image);
    for (int face = 0; face < faces; face++) {
        const uint8_t* at = image->Pixels + face * faceBytes;
        for (int level = 0; level < levels; level++) {
            int w = image->Width >> level, h = image->Height >> level;
            if (w < 1) w = 1;
            if (h < 1) h = 1;
            const int rows = block ? (h + 3) / 4 : h;
            const int64_t rowBytes = block ? static_cast<int64_t>((w + 3) / 4) * block
                                           : static_cast<int64_t>(w) * f.BytesPerPixel;
            const int64_t step = level == 0 ? image->Pitch : rowBytes;
            for (int y = 0; y < rows; y++) TouchBytes(at + y * step, static_cast<size_t>(rowBytes));
            at += MipLevelDataSize(&f, image->Width, image->Height, image->Pitch, level);
        }
    }
    return nullptr;
}

// The whole walk: the layout as loaded, a pixel read at the far corner, the conversion
// to ARGB8 and a mirror, and the layout after them. Null when all went well; a text of
// the first fault otherwise. The image is changed (converted) and stays owned by the
// caller.
inline const char* WalkLoadedImage(Korin::PixelImage* image) {
    using namespace Korin;
    if (const char* fault = CheckImageLayout(image)) return fault;
    int r, g, b, a;
    PixelDataSize(image);
    GetImagePixel(image, image->Width - 1, image->Height - 1, &r, &g, &b, &a);
    if (ConvertImageToArgb8(image) != 0) return nullptr;  // a format the converter refuses
    if (const char* fault = CheckImageLayout(image)) return fault;
    GetPixelArgb(image, image->Width - 1, image->Height - 1);
    if (MirrorImageHorizontal(image) != 0) return "an ARGB8 image does not mirror";
    return CheckImageLayout(image);
}

}  // namespace KorinTest
