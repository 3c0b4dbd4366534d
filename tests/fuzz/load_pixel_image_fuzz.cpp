// The whole load pipeline on arbitrary bytes: every reader in turn, then mirroring,
// premultiplied alpha or the transparent color, and DIB output, as the last bytes ask.
// What loaded is used as callers use it: the image walked (ImageWalk.h), the DIB's
// rows read through its row size.
#include "ImageWalk.h"
#include "KrImageRead.h"
#include "KrImageReadBits.h"
#include "KrMemory.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Korin::SetImageReadMaxPixels(1 << 16);
    const uint8_t flags = size ? data[size - 1] : 0;
    Korin::SetImageLoadPremultipliedAlpha(flags & 2);
    Korin::SetImageLoadTransparentColor(flags & 4, 0x00FF00FF);
    Korin::ImageLoadParams params;
    Korin::MakeImageLoadParams(&params);
    Korin::PixelImage image;
    if (flags & 8) {
        Korin::K_BITMAPINFO info;
        void* bits = nullptr;
        if (Korin::LoadPixelImage(&params, nullptr, data, size, 1, flags & 1, nullptr, &info, &bits) == 0) {
            const int64_t rows = info.bmiHeader.biHeight < 0 ? -static_cast<int64_t>(info.bmiHeader.biHeight)
                                                             : info.bmiHeader.biHeight;
            if (!bits || rows <= 0 || info.bmiHeader.biWidth <= 0) std::abort();
            const int64_t row = Korin::DibRowBytes(info.bmiHeader.biWidth, info.bmiHeader.biBitCount);
            if (static_cast<uint64_t>(row * rows) != info.bmiHeader.biSizeImage ||
                info.bmiHeader.biSizeImage > Korin::MemBlockSize(bits))
                std::abort();
            for (int64_t y = 0; y < rows; y++)
                KorinTest::TouchBytes(static_cast<uint8_t*>(bits) + y * row, static_cast<size_t>(row));
            Korin::MemFree(bits);
        }
    } else if (Korin::LoadPixelImage(&params, nullptr, data, size, 1, flags & 1, &image, nullptr, nullptr) == 0) {
        if (KorinTest::WalkLoadedImage(&image)) std::abort();
        Korin::ReleasePixelImage(&image);
    }
    if (Korin::MemBlockCount() != 0) std::abort();
    return 0;
}
