// DXT1-DXT5 block decoding into ARGB8: the color modes, explicit and interpolated
// alpha, partial blocks at the edges and cube maps with mip levels.
#include "ImageTestSupport.h"
#include "KrBaseImage.h"
#include "LoggedTest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Korin;
using KorinTest::OwnedImage;
using KorinTest::RawPixel;

namespace {

// Packs compressed blocks byte by byte, has the library decode them to 32-bit pixels and compares
// those with values worked out by hand. ColorBlock builds the 8 color bytes, a test puts alpha
// bytes in front of them where the kind has any, and MakeDxt wraps the result in an image record
// that DecompressToArgb8 then changes in place. The return code is asserted before pixels are
// read, because the pitch and pixel layout the checks rely on exist only after a successful
// decode. The expected channel values are rounded down, so a decoder that rounds to nearest would
// fail here.
class Dxt : public KorinTest::LeakCheckedTest {};

// A compressed image of the kind holding the given block bytes.
void MakeDxt(OwnedImage& out, int kind, int width, int height, const std::vector<uint8_t>& data, int levels = 0,
             int faces = 0) {
    // Starts from the ARGB8 masks and overrides only the kind and the bits per pixel: a 4 x 4
    // block takes 8 bytes in DXT1, 4 bits a pixel, and 16 bytes in the other kinds.
    ColorFormat f = KorinTest::Argb8();
    f.Kind = static_cast<uint8_t>(kind);
    f.BitsPerPixel = kind == COLOR_KIND_DXT1 ? 4 : 8;
    // Wipes the record without freeing anything, so out must not hold pixels yet.
    std::memset(out.get(), 0, sizeof(PixelImage));
    out->Format = f;
    out->Width = width;
    out->Height = height;
    // The pitch counts bytes per row of blocks, not per row of pixels, and a partly covered block
    // counts whole: width 6 in DXT1 gives (6 + 3) / 4 = 2 blocks, 16 bytes.
    out->Pitch = (width + 3) / 4 * (kind == 1 ? 8 : 16);
    out->MipLevels = levels;
    out->CubeFaces = static_cast<uint32_t>(faces);
    // The size comes from data alone and isn't checked against width, height, levels or faces, so
    // the caller has to pass every block the decoder will read.
    out->Pixels = static_cast<uint8_t*>(KR_ALLOC(data.size()));
    std::memcpy(out->Pixels, data.data(), data.size());
}

// Color block bytes: endpoints and the 16 two-bit indices (pixel 0 first).
std::vector<uint8_t> ColorBlock(uint16_t c0, uint16_t c1, const std::vector<int>& indices) {
    // Pixels without a given index keep index 0, so a short list describes just the first rows;
    // more than 16 would shift past the 32 bits. {0, 1, 2, 3} gives 0 + (1 << 2) + (2 << 4) + (3
    // << 6) = 0xE4, which is the first index byte since the low byte is stored first.
    uint32_t bits = 0;
    for (size_t i = 0; i < indices.size(); i++) bits |= static_cast<uint32_t>(indices[i]) << (2 * i);
    return {static_cast<uint8_t>(c0), static_cast<uint8_t>(c0 >> 8), static_cast<uint8_t>(c1),
            static_cast<uint8_t>(c1 >> 8), static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
            static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
}

std::vector<uint32_t> FirstRow(const PixelImage& image) {
    std::vector<uint32_t> v;
    for (int x = 0; x < 4; x++) v.push_back(RawPixel(image, x, 0));
    return v;
}

// The order of the endpoints as 16-bit numbers selects the mode. With c0 > c1, indices 2 and 3 are
// the one-third and two-thirds blends: red to blue gives 2 x 255 / 3 = 170 (AA) and 85 (55).
// Otherwise index 2 is the midpoint, 255 / 2 = 127 (7F), and index 3 repeats that color with alpha
// 0 instead of turning black.
TEST_F(Dxt, Dxt1ColorModes) {
    struct Case {
        const char* name;
        uint16_t c0, c1;
        std::vector<uint32_t> row;  // indices 0, 1, 2, 3 in the first row
    } cases[] = {
        {"four colors", 0xF800, 0x001F, {0xFFFF0000, 0xFF0000FF, 0xFFAA0055, 0xFF5500AA}},
        {"c0 = c1: three colors, index 3 transparent", 0x8410, 0x8410,
         {0xFF838183, 0xFF838183, 0xFF838183, 0x00838183}},
        {"c0 < c1: midpoint", 0x001F, 0xF800, {0xFF0000FF, 0xFFFF0000, 0xFF7F007F, 0x007F007F}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage image;
        MakeDxt(image, COLOR_KIND_DXT1, 4, 4, ColorBlock(c.c0, c.c1, {0, 1, 2, 3}));
        ASSERT_EQ(DecompressToArgb8(image.get()), 0);
        EXPECT_TRUE(IsArgb8Format(&image->Format));
        EXPECT_EQ(image->Pitch, 16);
        EXPECT_EQ(FirstRow(image.image), c.row);
        EXPECT_EQ(RawPixel(image.image, 3, 3), c.row[0]) << "index 0 elsewhere";
    }
}

TEST_F(Dxt, ExplicitAlphaOfDxt2AndDxt3) {
    for (int kind : {COLOR_KIND_DXT2, COLOR_KIND_DXT3}) {
        SCOPED_TRACE(kind);
        std::vector<uint8_t> data;
        // Each byte holds two 4-bit alphas, the earlier pixel in the low half: i = 1 gives 0x32
        // for pixels 2 and 3. Pixel i thus stores alpha i, which widens to 17 x i, so 15 becomes
        // 255.
        for (int i = 0; i < 8; i++) data.push_back(static_cast<uint8_t>((2 * i) | ((2 * i + 1) << 4)));
        // c0 < c1 would be three-color mode in DXT1; here the block always has four colors.
        auto color = ColorBlock(0x001F, 0xF800, {3, 3, 3, 3});
        data.insert(data.end(), color.begin(), color.end());
        OwnedImage image;
        MakeDxt(image, kind, 4, 4, data);
        ASSERT_EQ(DecompressToArgb8(image.get()), 0);
        for (int i = 0; i < 16; i++) EXPECT_EQ(RawPixel(image.image, i % 4, i / 4) >> 24, 17u * i) << i;
        // Pixel 0 has alpha 0 and still keeps its full color, so the DXT2 path must not divide by
        // or multiply with alpha. Index 3 is (blue + 2 x red) / 3, or AA0055.
        EXPECT_EQ(RawPixel(image.image, 0, 0) & 0xFFFFFF, 0xAA0055u) << "colors stay as stored";
    }
}

// With a0 > a1 the six values between are sevenths, as in 6 x 255 / 7 = 218; otherwise four values
// are fifths, as in 255 / 5 = 51, and indices 6 and 7 mean 0 and 255. Equal endpoints fall in the
// second group, which the third case pins down.
TEST_F(Dxt, InterpolatedAlphaOfDxt4AndDxt5) {
    struct Case {
        const char* name;
        uint8_t a0, a1;
        unsigned values[8];
    } cases[] = {
        {"eight values", 255, 0, {255, 0, 218, 182, 145, 109, 72, 36}},
        {"six values plus 0 and 255", 0, 255, {0, 255, 51, 102, 153, 204, 0, 255}},
        {"equal endpoints", 90, 90, {90, 90, 90, 90, 90, 90, 0, 255}},
    };
    for (int kind : {COLOR_KIND_DXT4, COLOR_KIND_DXT5})
        for (auto& c : cases) {
            SCOPED_TRACE(c.name);
            uint64_t bits = 0;
            // Sixteen 3-bit indices fill 48 bits and the last is shifted by 45, hence the 64-bit
            // type. Pixel i gets index i % 8, so each table value is checked twice; the index of
            // pixel 2 straddles two bytes.
            for (int i = 0; i < 16; i++) bits |= static_cast<uint64_t>(i % 8) << (3 * i);
            std::vector<uint8_t> data = {c.a0, c.a1};
            for (int i = 0; i < 6; i++) data.push_back(static_cast<uint8_t>(bits >> (8 * i)));
            auto color = ColorBlock(0x07E0, 0x07E0, std::vector<int>(16, 0));
            data.insert(data.end(), color.begin(), color.end());
            OwnedImage image;
            MakeDxt(image, kind, 4, 4, data);
            ASSERT_EQ(DecompressToArgb8(image.get()), 0);
            for (int i = 0; i < 16; i++) {
                uint32_t px = RawPixel(image.image, i % 4, i / 4);
                EXPECT_EQ(px >> 24, c.values[i % 8]) << "kind " << kind << " pixel " << i;
                EXPECT_EQ(px & 0xFFFFFF, 0x00FF00u);
            }
        }
}

TEST_F(Dxt, PartialBlocksAtTheEdges) {
    // 6 x 6: a 2 x 2 grid of blocks, each one solid color.
    const uint16_t colors[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
    std::vector<uint8_t> data;
    for (uint16_t c : colors) {
        // The second endpoint is 0 and every index is 0, so the block is plainly c in any mode.
        auto b = ColorBlock(c, 0, std::vector<int>(16, 0));
        data.insert(data.end(), b.begin(), b.end());
    }
    OwnedImage image;
    MakeDxt(image, COLOR_KIND_DXT1, 6, 6, data);
    ASSERT_EQ(DecompressToArgb8(image.get()), 0);
    EXPECT_EQ(image->Width, 6);
    EXPECT_EQ(image->Height, 6);
    // One pixel from each block: x = 4 or y = 5 lies in the second column or row of blocks, where
    // just 2 of the 4 pixels exist. Output rows are 6 pixels wide, so writing whole blocks would
    // spill into the next row or past the end.
    EXPECT_EQ(RawPixel(image.image, 3, 3), 0xFFFF0000u);
    EXPECT_EQ(RawPixel(image.image, 4, 0), 0xFF00FF00u);
    EXPECT_EQ(RawPixel(image.image, 0, 5), 0xFF0000FFu);
    EXPECT_EQ(RawPixel(image.image, 5, 5), 0xFFFFFFFFu);
}

TEST_F(Dxt, CubeMapDecodesEveryFaceAndDropsTheMipLevels) {
    // Six faces of 4 x 4, each with a second 2 x 2 level; the levels hold other colors.
    std::vector<uint8_t> data;
    // Data runs face by face, each top block followed by its smaller level, so the next face
    // starts 16 bytes on. A decoder that skipped only 8 bytes would read a white level block as
    // face 1.
    for (int f = 0; f < 6; f++) {
        auto top = ColorBlock(static_cast<uint16_t>(f + 1), 0, std::vector<int>(16, 0));
        auto level = ColorBlock(0xFFFF, 0, std::vector<int>(16, 0));
        data.insert(data.end(), top.begin(), top.end());
        data.insert(data.end(), level.begin(), level.end());
    }
    OwnedImage image;
    MakeDxt(image, COLOR_KIND_DXT1, 4, 4, data, 2, 6);
    ASSERT_EQ(DecompressToArgb8(image.get()), 0);
    EXPECT_EQ(image->CubeFaces, 6u);
    EXPECT_EQ(image->MipLevels, 0);
    EXPECT_EQ(image->Height, 4);
    for (int f = 0; f < 6; f++) {
        uint32_t px;
        // Decoded faces are stacked with no levels between them: face f starts at row f x 4, and
        // this reads its pixel (3, 3), 12 bytes into the row. Face 0 has blue 1 of 31, which gives
        // 255 / 31 = 8.
        std::memcpy(&px, image->Pixels + (f * 4 + 3) * image->Pitch + 12, 4);
        EXPECT_EQ(px, 0xFF000000u | ((f + 1) * 255 / 31)) << "face " << f;
    }
}

TEST_F(Dxt, CopyDecodesLikeInPlaceAndLeavesTheSource) {
    std::vector<uint8_t> data;
    for (int f = 0; f < 6; f++) {
        // The first endpoint grows to 0x3186 at most and stays below 0xF800, so these blocks use
        // the three-color mode and the comparison covers transparent pixels as well.
        auto top = ColorBlock(static_cast<uint16_t>(0x0841 * (f + 1)), 0xF800, {0, 1, 2, 3, 3, 2, 1, 0});
        auto level = ColorBlock(0xFFFF, 0, std::vector<int>(16, 0));
        data.insert(data.end(), top.begin(), top.end());
        data.insert(data.end(), level.begin(), level.end());
    }
    OwnedImage source, inPlace, copy;
    MakeDxt(source, COLOR_KIND_DXT1, 4, 4, data, 2, 6);
    MakeDxt(inPlace, COLOR_KIND_DXT1, 4, 4, data, 2, 6);
    ASSERT_EQ(DecompressToArgb8(inPlace.get()), 0);
    const uint8_t* sourcePixels = source->Pixels;
    ASSERT_EQ(DecompressToArgb8Copy(source.get(), copy.get()), 0);
    // Both the address and the bytes are compared: a decode that swapped in a new buffer, or one
    // that wrote into the old one, would each be noticed.
    EXPECT_EQ(source->Pixels, sourcePixels);
    EXPECT_EQ(source->Format.Kind, COLOR_KIND_DXT1);
    EXPECT_EQ(std::memcmp(source->Pixels, data.data(), data.size()), 0);
    EXPECT_TRUE(IsArgb8Format(&copy->Format));
    EXPECT_EQ(copy->CubeFaces, 6u);
    EXPECT_EQ(copy->Height, 4);
    // Has to hold before the memcmp, whose length comes from the pitch: 16 x 4 rows x 6 faces =
    // 384 bytes.
    ASSERT_EQ(copy->Pitch, inPlace->Pitch);
    EXPECT_EQ(std::memcmp(copy->Pixels, inPlace->Pixels, static_cast<size_t>(copy->Pitch) * 4 * 6), 0);

    // A plain source has nothing to decode: -1, and the output stays as it was.
    OwnedImage plain, untouched;
    ASSERT_EQ(CreateArgb8Image(2, 2, plain.get()), 0);
    EXPECT_EQ(DecompressToArgb8Copy(plain.get(), untouched.get()), -1);
    EXPECT_EQ(untouched->Pixels, nullptr);
}

TEST_F(Dxt, PlainImagesAndUnknownKinds) {
    OwnedImage plain;
    ASSERT_EQ(CreateArgb8Image(2, 2, plain.get()), 0);
    uint8_t* before = plain->Pixels;
    // In place, an already plain image counts as success and keeps its buffer, unlike the copying
    // call, which returns -1 for it.
    EXPECT_EQ(DecompressToArgb8(plain.get()), 0);
    EXPECT_EQ(plain->Pixels, before);

    OwnedImage odd;
    MakeDxt(odd, 7, 4, 4, std::vector<uint8_t>(16, 0));
    EXPECT_EQ(DecompressToArgb8(odd.get()), -1);
    EXPECT_EQ(odd->Format.Kind, 7) << "left as it was";
}

}  // namespace
