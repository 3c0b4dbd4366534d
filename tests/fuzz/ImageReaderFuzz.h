// ImageReaderFuzz.h - shared body of the image reader fuzz targets: the input as a
// memory stream, one reader, and then the image used as callers use it (ImageWalk.h:
// every row through Pitch, sizes against the pixel block, conversion to ARGB8, the
// mirror), so that a reader that lies about what it allocated is caught. Every block
// must be freed again.
#pragma once

#include "ImageWalk.h"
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
        if (KorinTest::WalkLoadedImage(&image)) std::abort();
        Korin::ReleasePixelImage(&image);
    } else if (image.Pixels) {
        std::abort();  // a failing reader frees what it made
    }
    Korin::CloseMemoryBlockStream(m);
    if (Korin::MemBlockCount() != 0) std::abort();
    return 0;
}
