// ImageReaderFuzz.h - shared body of the image reader fuzz targets: the input as a
// memory stream, one reader, and then the calls that walk the pixels it produced
// (conversion to ARGB8, single pixels, data sizes), so that a reader that lies about
// what it allocated is caught. Every block must be freed again.
#pragma once

#include "KrBaseImage.h"
#include "KrFile.h"
#include "KrImageRead.h"
#include "KrMemory.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

inline int FuzzImageReader(Korin::ImageReader reader, const uint8_t* data, size_t size) {
    // Small pictures only: a tiny file may legally claim a huge one.
    Korin::SetImageReadMaxPixels(1 << 16);
    Korin::CheckBmpAlpha = size & 1;
    Korin::MemoryBlockStream* m = Korin::OpenMemoryBlockStream(data, static_cast<uint32_t>(size));
    if (!m) return 0;
    Korin::StreamSource source;
    Korin::MakeMemoryStreamSource(&source, m);
    Korin::PixelImage image;
    std::memset(&image, 0, sizeof image);
    if (reader(&source, &image) == 0) {
        if (!image.Pixels || image.Width <= 0 || image.Height <= 0) std::abort();
        Korin::PixelDataSize(&image);
        int r, g, b, a;
        Korin::GetImagePixel(&image, image.Width - 1, image.Height - 1, &r, &g, &b, &a);
        if (Korin::ConvertImageToArgb8(&image) == 0) {
            Korin::GetPixelArgb(&image, image.Width - 1, image.Height - 1);
            Korin::MirrorImageHorizontal(&image);
        }
        Korin::ReleasePixelImage(&image);
    } else if (image.Pixels) {
        std::abort();  // a failing reader frees what it made
    }
    Korin::CloseMemoryBlockStream(m);
    if (Korin::MemBlockCount() != 0) std::abort();
    return 0;
}
