// DIBs to and from PixelImages: the top-down layouts taken as they are, the others
// decoded to RGB24 (palette depths, RLE, 16-bit and bit fields) or, for compressions
// only the system knows, drawn by the platform's DIB back end, and images handed out as
// 8- or 24-bit DIBs with their own or new bits.
#include "ImageTestSupport.h"
#include "KrImageDib.h"
#include "KrImageRead.h"
#include "KrMemory.h"
#include "LoggedTest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Korin;
using KorinTest::MakeImage;
using KorinTest::MaskFormat;
using KorinTest::OwnedImage;
using KorinTest::RawPixel;

namespace {

// Fixture for tests of both directions: PixelImageFromDib and DecodeDibToRgb24 read a DIB,
// PixelImageToDib makes one. Results follow one pattern: 0 when the bits are used in the layout
// they already have, 1 when new pixels had to be made, -1 on failure.
class Dib : public KorinTest::LeakCheckedTest {};

// The whole struct is zeroed first, so the color table, biClrUsed and biSizeImage stay 0 until a
// test fills them. The height keeps its sign: negative means top-down rows, positive bottom-up.
K_BITMAPINFO Info(int width, int height, int bits, uint32_t compression) {
    K_BITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof(K_BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<uint16_t>(bits);
    info.bmiHeader.biCompression = compression;
    return info;
}

TEST_F(Dib, TopDownLayoutsAreTakenAsTheyAre) {
    struct Case {
        const char* name;
        int bits;
        uint32_t compression;
        uint32_t masks[3];
        uint32_t red, pad;
        // DIB rows are padded to four bytes: 3 pixels of 2 bytes take 6 and become 8, 3 of 3 bytes
        // take 9 and become 12, and 3 of 4 bytes are 12 already.
        int pitch;  // width 3
    } cases[] = {
        {"16-bit BI_RGB is 5-5-5", 16, K_BI_RGB, {0, 0, 0}, 0x7C00, 0x8000, 8},
        {"16-bit bit fields", 16, K_BI_BITFIELDS, {0xF800, 0x7E0, 0x1F}, 0xF800, 0, 8},
        {"24-bit", 24, K_BI_RGB, {0, 0, 0}, 0xFF0000, 0, 12},
        {"32-bit BI_RGB has no alpha", 32, K_BI_RGB, {0, 0, 0}, 0xFF0000, 0xFF000000, 12},
        {"32-bit bit fields", 32, K_BI_BITFIELDS, {0xFF, 0xFF00, 0xFF0000}, 0xFF, 0xFF000000, 12},
    };
    // Room for two rows at the widest pitch; the 16-bit cases use just the first 16 bytes.
    std::vector<uint8_t> bits(12 * 2, 0x5A);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        K_BITMAPINFO info = Info(3, -2, c.bits, c.compression);
        // For bit fields the three masks lie where the color table would start, directly after the
        // header. The BI_RGB cases write zeros there, and their masks must come from the bit depth
        // alone.
        std::memcpy(info.bmiColors, c.masks, sizeof c.masks);
        // Points into the vector, so it is a bare PixelImage; the forced copy below has pixels of
        // its own and goes into an OwnedImage.
        PixelImage view;
        ASSERT_EQ(PixelImageFromDib(&info, bits.data(), 0, &view), 0);
        EXPECT_EQ(view.Pixels, bits.data()) << "referenced";
        EXPECT_EQ(view.Pitch, c.pitch);
        EXPECT_EQ(view.Height, 2);
        EXPECT_EQ(view.Format.RedMask, c.red);
        EXPECT_EQ(view.Format.AlphaMask, 0u);
        EXPECT_EQ(view.Format.PadMask, c.pad);
        OwnedImage copy;
        ASSERT_EQ(PixelImageFromDib(&info, bits.data(), 1, copy.get()), 0);
        EXPECT_NE(copy->Pixels, bits.data());
        EXPECT_EQ(std::memcmp(copy->Pixels, bits.data(), static_cast<size_t>(c.pitch) * 2), 0);
    }
}

TEST_F(Dib, OtherLayoutsBecomeTopDownRgb24) {
    // 3 x 2, bottom-up. Row 0 in the file is the bottom row.
    struct Case {
        const char* name;
        int bits;
        uint32_t compression;
        std::vector<uint8_t> data;
        // Traced for 2-bit: the first row, 0x1B, is 00 01 10 11, so the bottom row is 0, 1, 2 and
        // its right pixel is entry 2, blue. The second, 0xE4, starts with 11, so the top left is
        // entry 3, white. In RLE8 the pair 3, 2 is a run of three pixels of index 2, 0, 0 ends the
        // row and 0, 1 ends the picture.
        uint32_t topLeft, bottomRight;
    } cases[] = {
        {"1-bit", 1, K_BI_RGB, {0x40, 0, 0, 0, 0x80, 0, 0, 0}, 0x00FF00, 0x000000},
        {"2-bit", 2, K_BI_RGB, {0x1B, 0, 0, 0, 0xE4, 0, 0, 0}, 0xFFFFFF, 0x0000FF},
        {"4-bit", 4, K_BI_RGB, {0x01, 0x20, 0, 0, 0x30, 0x10, 0, 0}, 0xFFFFFF, 0x0000FF},
        {"8-bit bottom-up", 8, K_BI_RGB, {1, 2, 3, 0, 3, 2, 1, 0}, 0xFFFFFF, 0xFFFFFF},
        {"RLE8", 8, K_BI_RLE8, {3, 2, 0, 0, 1, 3, 2, 1, 0, 1}, 0xFFFFFF, 0x0000FF},
        {"RLE4", 4, K_BI_RLE4, {3, 0x21, 0, 0, 3, 0x30, 0, 1}, 0xFFFFFF, 0x0000FF},
        {"16-bit bottom-up", 16, K_BI_RGB, {0, 0, 0, 0, 0x1F, 0, 0, 0, 0, 0x7C, 0, 0, 0, 0, 0, 0}, 0xFF0000, 0x0000FF},
        {"24-bit bottom-up", 24, K_BI_RGB, std::vector<uint8_t>(24, 0x40), 0x404040, 0x404040},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        K_BITMAPINFO info = Info(3, 2, c.bits, c.compression);
        // Entries are blue, green, red, reserved. The reserved 9 must not show up in the decoded
        // pixels.
        const K_RGBQUAD palette[4] = {{0, 0, 0, 9}, {0, 0xFF, 0, 9}, {0xFF, 0, 0, 9}, {0xFF, 0xFF, 0xFF, 9}};
        std::memcpy(info.bmiColors, palette, sizeof palette);
        info.bmiHeader.biClrUsed = c.bits <= 8 ? 4 : 0;
        // The length of run-length data does not follow from width and height, so the header has
        // to state it.
        info.bmiHeader.biSizeImage = static_cast<uint32_t>(c.data.size());
        OwnedImage image;
        ASSERT_EQ(PixelImageFromDib(&info, c.data.data(), 0, image.get()), 1);
        EXPECT_EQ(image->Format.BytesPerPixel, 3);
        EXPECT_EQ(image->Pitch, 12);
        EXPECT_EQ(RawPixel(image.image, 0, 0), c.topLeft);
        EXPECT_EQ(RawPixel(image.image, 2, 1), c.bottomRight);
    }
}

// Whatever the reader limit says, the index buffer of a run-length DIB of 65536 x 65536
// is a size that 32-bit arithmetic cannot hold: refused, not wrapped to a small block.
TEST_F(Dib, RunLengthIndexBufferPastThirtyTwoBitsIsRefused) {
    const int64_t limit = ImageReadMaxPixels;
    // Exactly 65536 x 65536, so the pixel limit lets the picture through and the refusal has to
    // come from the size calculation. The variable is written directly because
    // SetImageReadMaxPixels refuses such a value. Use EXPECT until the limit is restored: a
    // failing ASSERT would return first.
    ImageReadMaxPixels = 1ll << 32;
    K_BITMAPINFOHEADER h = Info(65536, 65536, 8, K_BI_RLE8).bmiHeader;
    const uint8_t rle[] = {255, 1, 255, 1, 0, 0, 255, 2, 0, 1};
    PixelImage out;
    EXPECT_EQ(DecodeDibToRgb24(&h, nullptr, nullptr, 0, rle, sizeof rle, &out), -1);
    EXPECT_EQ(out.Pixels, nullptr);
    ImageReadMaxPixels = limit;
}

TEST_F(Dib, DecodeChecksTheDataSizeAndWideMasks) {
    K_BITMAPINFOHEADER h = Info(4, 4, 24, K_BI_RGB).bmiHeader;
    // Four pixels of 3 bytes make 12 bytes a row without padding, times 4 rows; the data is one
    // byte short.
    std::vector<uint8_t> data(47);  // needs 48
    PixelImage out;
    EXPECT_EQ(DecodeDibToRgb24(&h, nullptr, nullptr, 0, data.data(), data.size(), &out), -1);
    EXPECT_EQ(out.Pixels, nullptr);

    // 32-bit fields of 10 bits are narrowed to 8.
    h = Info(1, 1, 32, K_BI_BITFIELDS).bmiHeader;
    const uint32_t masks[3] = {0x3FF00000, 0xFFC00, 0x3FF};
    // Each field loses its low two bits: red 0x3FF becomes 0xFF, green 0x200 becomes 0x80 and blue
    // 0x004 becomes 0x01.
    const uint32_t pixel = (0x3FFu << 20) | (0x200u << 10) | 0x004u;
    OwnedImage image;
    ASSERT_EQ(DecodeDibToRgb24(&h, masks, nullptr, 0, reinterpret_cast<const uint8_t*>(&pixel), 4, image.get()), 0);
    EXPECT_EQ(RawPixel(image.image, 0, 0), 0xFF8001u);

    // Indices past the palette are black.
    h = Info(2, 1, 8, K_BI_RGB).bmiHeader;
    const K_RGBQUAD one[1] = {{1, 2, 3, 0}};
    // Two pixels and two bytes of row padding. Index 200 lies past the single palette entry.
    const uint8_t idx[4] = {0, 200, 0, 0};
    OwnedImage pal;
    ASSERT_EQ(DecodeDibToRgb24(&h, nullptr, one, 1, idx, 4, pal.get()), 0);
    EXPECT_EQ(RawPixel(pal.image, 0, 0), 0x030201u);
    EXPECT_EQ(RawPixel(pal.image, 1, 0), 0u);
}

// A DIB back end that records what it was given and draws a 1 x 1 image of one colour,
// or fails.
int g_drawn = 0;
uint32_t g_drawnCompression = 0;
int g_drawFails = 0;
int RecordingDraw(const K_BITMAPINFO* info, const void*, PixelImage* out) {
    std::memset(out, 0, sizeof *out);
    // Counted before the failure check, so a failing draw still shows that the back end was
    // reached.
    g_drawn++;
    g_drawnCompression = info->bmiHeader.biCompression;
    ColorFormat f;
    MakeRgb24Format(&f);
    if (g_drawFails || CreatePixelImage(1, 1, &f, out) != 0) return -1;
    out->Pixels[0] = 0x33, out->Pixels[1] = 0x22, out->Pixels[2] = 0x11;
    return 0;
}
const ImageDibBackend kRecordingDib = {RecordingDraw};

TEST_F(Dib, OnlyLayoutsTheLibraryDoesNotDecodeGoToThePlatform) {
    SetImageDibBackendForTest(&kRecordingDib);
    // The recording back end ignores the bits, so zeros will do for JPEG and PNG. Read as RLE8
    // they are end-of-line codes, which still decode to a picture.
    const uint8_t bits[64] = {};
    const struct {
        const char* name;
        int bits;
        uint32_t compression;
        int fails;
        int result, drawn;
    } cases[] = {
        {"JPEG", 24, K_BI_JPEG, 0, 1, 1},
        {"PNG", 32, K_BI_PNG, 0, 1, 1},
        {"drawing fails", 24, K_BI_JPEG, 1, -1, 1},
        {"8-bit palette", 8, K_BI_RGB, 0, 1, 0},
        {"RLE8", 8, K_BI_RLE8, 0, 1, 0},
        {"bottom-up 24-bit", 24, K_BI_RGB, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_drawn = 0;
        g_drawFails = c.fails;
        K_BITMAPINFO info = Info(2, 2, c.bits, c.compression);
        info.bmiHeader.biSizeImage = sizeof bits;
        OwnedImage image;
        EXPECT_EQ(PixelImageFromDib(&info, bits, 0, image.get()), c.result);
        EXPECT_EQ(g_drawn, c.drawn);
        if (c.drawn && c.result == 1) {
            EXPECT_EQ(g_drawnCompression, c.compression);
            EXPECT_EQ(RawPixel(image.image, 0, 0), 0x112233u) << "the platform's picture";
        }
    }
    // The back end is global. The loop uses EXPECT so that this line is reached even after a
    // failed case.
    SetImageDibBackendForTest(nullptr);
}

TEST_F(Dib, ImagesBecomeDibs) {
    ColorFormat rgb24, gray;
    MakeRgb24Format(&rgb24);
    MakeGrayFormat(&gray);
    K_BITMAPINFO info;
    void* bits = nullptr;

    OwnedImage color;
    MakeImage(color, 3, 2, rgb24, {1, 2, 3, 4, 5, 6});
    // The fourth argument forces a copy, the fifth forces 24 bits. On 0 the bits belong to the
    // image and must not be freed; on 1 they are a new block that the caller releases with
    // MemFree.
    EXPECT_EQ(PixelImageToDib(color.get(), &info, &bits, 0, 0), 0) << "same layout: the image's own bits";
    EXPECT_EQ(bits, color->Pixels);
    EXPECT_EQ(info.bmiHeader.biBitCount, 24);
    EXPECT_EQ(info.bmiHeader.biHeight, -2);
    EXPECT_EQ(info.bmiHeader.biSizeImage, 24u);
    ASSERT_EQ(PixelImageToDib(color.get(), &info, &bits, 1, 0), 1) << "forced copy";
    EXPECT_NE(bits, color->Pixels);
    EXPECT_EQ(std::memcmp(bits, color->Pixels, 24), 0);
    MemFree(bits);

    OwnedImage argb;
    MakeImage(argb, 2, 1, KorinTest::Argb8(), {0x80112233, 0xFF445566});
    ASSERT_EQ(PixelImageToDib(argb.get(), &info, &bits, 0, 0), 1);
    // Bytes are blue, green, red, so b[5] is the second pixel's red. Alpha is dropped, not
    // applied: the first pixel has alpha 0x80 and keeps blue 0x33.
    const uint8_t* b = static_cast<uint8_t*>(bits);
    EXPECT_EQ(b[0], 0x33);
    EXPECT_EQ(b[2], 0x11);
    EXPECT_EQ(b[5], 0x44);
    MemFree(bits);

    OwnedImage pal;
    MakeImage(pal, 5, 2, gray, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    ASSERT_EQ(PixelImageToDib(pal.get(), &info, &bits, 0, 0), 0);
    EXPECT_EQ(info.bmiHeader.biBitCount, 8);
    EXPECT_EQ(info.bmiColors[7].rgbRed, 7);
    ASSERT_EQ(PixelImageToDib(pal.get(), &info, &bits, 0, 1), 1) << "forced to 24 bits";
    EXPECT_EQ(info.bmiHeader.biBitCount, 24);
    EXPECT_EQ(static_cast<uint8_t*>(bits)[16 + 3 * 4], 10) << "row 1 starts at 16, the 5th pixel is index 10";
    MemFree(bits);

    // A view with a wider pitch is copied row by row.
    PixelImage view;
    // The view covers columns 1 to 4 but keeps the parent's pitch of 8, while a DIB 4 pixels wide
    // has a pitch of 4. Row 1 therefore starts at byte 4 of the copy, with the parent's second
    // pixel of that row, 7.
    ASSERT_EQ(MakeSubImage(pal.get(), 1, 0, 4, 2, &view), 0);
    ASSERT_EQ(PixelImageToDib(&view, &info, &bits, 0, 0), 1);
    EXPECT_EQ(static_cast<uint8_t*>(bits)[4], 7);
    MemFree(bits);

    // Round trip: an RGB24 DIB of the image reads back as the same pixels.
    ASSERT_EQ(PixelImageToDib(argb.get(), &info, &bits, 0, 0), 1);
    info.bmiHeader.biHeight = -1;
    OwnedImage back;
    // The copy is forced so that the image has its own pixels when the DIB bits are freed below.
    ASSERT_EQ(PixelImageFromDib(&info, bits, 1, back.get()), 0);
    EXPECT_EQ(RawPixel(back.image, 1, 0), 0x445566u);
    MemFree(bits);
}

}  // namespace
