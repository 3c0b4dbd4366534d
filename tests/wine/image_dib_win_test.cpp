// The system's DIB drawing (the platform's ImageDibBackend, GDI) against the library's
// own DIB decoding on the same BMP fixtures: the two must give the same 24-bit picture,
// which is what the BMP reader promises for the layouts it decodes itself.
#include "ImageTestSupport.h"
#include "KrImageDib.h"
#include "KrImageRead.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace Korin;
using KorinTest::OwnedImage;

namespace {

// The info header with its color table or masks, and the pixel bits, of a BMP file.
struct BmpParts {
    K_BITMAPINFO info;
    std::string bits;
};

BmpParts Split(const std::string& file) {
    BmpParts p;
    std::memset(&p.info, 0, sizeof p.info);
    uint32_t offBits, headerSize;
    std::memcpy(&offBits, file.data() + 10, 4);
    std::memcpy(&headerSize, file.data() + 14, 4);
    std::memcpy(&p.info.bmiHeader, file.data() + 14, sizeof(K_BITMAPINFOHEADER));
    p.info.bmiHeader.biSize = sizeof(K_BITMAPINFOHEADER);
    const size_t table = offBits - 14 - headerSize;
    std::memcpy(p.info.bmiColors, file.data() + 14 + headerSize, table < sizeof p.info.bmiColors ? table : 1024);
    p.bits = file.substr(offBits);
    return p;
}

TEST(PlatformDib, GdiDrawsWhatTheOwnDecoderDecodes) {
    struct Case {
        const char* file;
        int tolerance;  // GDI widens 5-bit channels by bit replication
    } cases[] = {{"bmp_1bit.bmp", 0},     {"bmp_4bit.bmp", 0},        {"bmp_4bit_rle.bmp", 0},
                 {"bmp_8bit.bmp", 0},     {"bmp_8bit_rle.bmp", 0},    {"bmp_16bit_555.bmp", 1},
                 {"bmp_24bit.bmp", 0},    {"bmp_24bit_topdown.bmp", 0}, {"bmp_32bit.bmp", 0}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.file);
        BmpParts p = Split(KorinTest::ReadFile(KorinTest::FixtureDir() + "/images/" + c.file));
        const K_BITMAPINFOHEADER& h = p.info.bmiHeader;
        const int count = h.biBitCount <= 8 ? (h.biClrUsed ? static_cast<int>(h.biClrUsed) : 1 << h.biBitCount) : 0;
        OwnedImage own, gdi;
        ASSERT_EQ(DecodeDibToRgb24(&h, reinterpret_cast<const uint32_t*>(p.info.bmiColors), p.info.bmiColors, count,
                                   reinterpret_cast<const uint8_t*>(p.bits.data()), p.bits.size(), own.get()),
                  0);
        ASSERT_EQ(PlatformImageDibBackend()->DibToRgb24(&p.info, p.bits.data(), gdi.get()), 0);
        ASSERT_EQ(gdi->Width, own->Width);
        ASSERT_EQ(gdi->Height, own->Height);
        ASSERT_EQ(gdi->Pitch, own->Pitch);
        int worst = 0;
        for (int y = 0; y < own->Height; y++)
            for (int x = 0; x < own->Width * 3; x++) {
                int d = std::abs(gdi->Pixels[y * gdi->Pitch + x] - own->Pixels[y * own->Pitch + x]);
                if (d > worst) worst = d;
            }
        EXPECT_LE(worst, c.tolerance);
    }
}

}  // namespace
