// ImageTestSupport.h - small helpers for the image tests: an owning PixelImage, images
// built from pixel lists and ImageMagick's decodes of the fixtures.
#pragma once

#include "KrBaseImage.h"
#include "KrMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace KorinTest {

// A PixelImage released at the end of the scope.
struct OwnedImage {
    Korin::PixelImage image;
    OwnedImage() { std::memset(&image, 0, sizeof image); }
    ~OwnedImage() { Korin::ReleasePixelImage(&image); }
    OwnedImage(const OwnedImage&) = delete;
    OwnedImage& operator=(const OwnedImage&) = delete;
    Korin::PixelImage* operator->() { return &image; }
    Korin::PixelImage* get() { return &image; }
};

inline Korin::ColorFormat MaskFormat(int bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    Korin::ColorFormat f;
    Korin::MakeMaskFormat(&f, bits, r, g, b, a, 0, 0, 0);
    return f;
}

inline Korin::ColorFormat Argb8() {
    Korin::ColorFormat f;
    Korin::MakeArgb8Format(&f);
    return f;
}

// Fills an image of the format with raw pixel values, row by row.
inline void MakeImage(OwnedImage& out, int width, int height, const Korin::ColorFormat& format,
                      const std::vector<uint32_t>& pixels) {
    ASSERT_EQ(Korin::CreatePixelImage(width, height, &format, out.get()), 0);
    std::memset(out->Pixels, 0, static_cast<size_t>(out->Pitch) * height);
    int bytes = format.BytesPerPixel;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            uint32_t v = pixels.at(static_cast<size_t>(y * width + x));
            std::memcpy(out->Pixels + y * out->Pitch + x * bytes, &v, static_cast<size_t>(bytes));
        }
}

// The raw value of a pixel of 1 to 4 bytes.
inline uint32_t RawPixel(const Korin::PixelImage& image, int x, int y) {
    uint32_t v = 0;
    std::memcpy(&v, image.Pixels + y * image.Pitch + x * image.Format.BytesPerPixel, image.Format.BytesPerPixel);
    return v;
}

// ImageMagick's decode of a fixture (R, G, B, A bytes) as 0xRRGGBB values.
inline std::vector<uint32_t> ReferenceRgb(const std::string& rgbaBytes) {
    std::vector<uint32_t> out(rgbaBytes.size() / 4);
    for (size_t i = 0; i < out.size(); i++) {
        const auto* p = reinterpret_cast<const unsigned char*>(rgbaBytes.data()) + i * 4;
        out[i] = (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
    }
    return out;
}

}  // namespace KorinTest
