// Color formats and the basic PixelImage operations: format construction, encoding
// and decoding of single colors, creation and views, clearing and filling, single
// pixels, mirroring, rotation and data sizes.
#include "ImageTestSupport.h"
#include "KrBaseImage.h"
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

// Checks the color format records and the basic image operations against small pictures whose raw
// pixel values are written out in the tests. MaskFormat and the Make...Format calls supply
// formats, MakeImage fills an image with raw values, the operation under test runs, and RawPixel
// reads the stored value back without converting it. That keeps storage checks apart from the
// conversions, which have tests of their own. Images held in OwnedImage own their pixels, while
// plain PixelImage records serve as views, altered copies of a record or empty input; such copies
// share the original's pixels and must not be released as if they owned them.
class BaseImage : public KorinTest::LeakCheckedTest {};

// ---- formats ------------------------------------------------------------------------

struct MaskCase {
    // Up to the masks r, g, b and a these are the inputs; from bytes on they are the fields
    // MakeMaskFormat has to work out.
    const char* name;
    int bits;
    uint32_t r, g, b, a;
    int bytes;
    int rShift, rBits, gShift, gBits, bShift, bBits, aShift, aBits;
    uint32_t pad;
    int padShift, padBits;
};

// A shift is the position of a mask's lowest set bit and a width is the number of its bits: 0x3E0
// covers bits 5 to 9, so shift 5 and width 5. The pad mask is what the channels leave free within
// the pixel size, 0x8000 for x1r5g5b5 but 0 for rgb24, whose pixel ends at bit 23. An absent
// channel has shift and width 0.
TEST_F(BaseImage, MakeMaskFormatDerivesShiftsWidthsAndPad) {
    const MaskCase cases[] = {
        {"xrgb8", 32, 0xFF0000, 0xFF00, 0xFF, 0, 4, 16, 8, 8, 8, 0, 8, 0, 0, 0xFF000000u, 24, 8},
        {"argb8", 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 4, 16, 8, 8, 8, 0, 8, 24, 8, 0, 0, 0},
        {"x1r5g5b5", 16, 0x7C00, 0x3E0, 0x1F, 0, 2, 10, 5, 5, 5, 0, 5, 0, 0, 0x8000, 15, 1},
        {"r5g6b5", 16, 0xF800, 0x7E0, 0x1F, 0, 2, 11, 5, 5, 6, 0, 5, 0, 0, 0, 0, 0},
        {"a2r10g10b10", 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000u, 4, 20, 10, 10, 10, 0, 10, 30, 2, 0, 0, 0},
        {"r3g3b2", 8, 0xE0, 0x1C, 0x3, 0, 1, 5, 3, 2, 3, 0, 2, 0, 0, 0, 0, 0},
        {"x4r4g4b4", 16, 0xF00, 0xF0, 0xF, 0, 2, 8, 4, 4, 4, 0, 4, 0, 0, 0xF000, 12, 4},
        {"rgb24", 24, 0xFF0000, 0xFF00, 0xFF, 0, 3, 16, 8, 8, 8, 0, 8, 0, 0, 0, 0, 0},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        ColorFormat f;
        // Filled with junk so that a field the call forgets to set shows up as 0x5A instead of
        // passing by chance as 0.
        std::memset(&f, 0x5A, sizeof f);
        ASSERT_EQ(MakeMaskFormat(&f, c.bits, c.r, c.g, c.b, c.a, 0, 0, 0), 0);
        EXPECT_EQ(f.Kind, 0);
        EXPECT_EQ(f.ChannelCount, 0);
        EXPECT_EQ(f.BytesPerPixel, c.bytes);
        EXPECT_EQ(f.BitsPerPixel, c.bits);
        EXPECT_EQ(f.RedShift, c.rShift);
        EXPECT_EQ(f.RedBits, c.rBits);
        EXPECT_EQ(f.GreenShift, c.gShift);
        EXPECT_EQ(f.GreenBits, c.gBits);
        EXPECT_EQ(f.BlueShift, c.bShift);
        EXPECT_EQ(f.BlueBits, c.bBits);
        EXPECT_EQ(f.AlphaShift, c.aShift);
        EXPECT_EQ(f.AlphaBits, c.aBits);
        EXPECT_EQ(f.PadMask, c.pad);
        EXPECT_EQ(f.PadShift, c.padShift);
        EXPECT_EQ(f.PadBits, c.padBits);
        EXPECT_EQ(f.Palette[17].Red, 0) << "the record is cleared first";
    }
}

// A nonzero channel count overrides the mask arguments: the size is 4 channels x 16 bits = 8
// bytes, and the masks and BitsPerPixel end up 0 although 32 bits and three masks were passed in.
TEST_F(BaseImage, MakeMaskFormatPerChannelDescribesOnlyTheChannels) {
    ColorFormat f;
    ASSERT_EQ(MakeMaskFormat(&f, 32, 0xFF0000, 0xFF00, 0xFF, 0, 4, 16, 1), 0);
    EXPECT_EQ(f.ChannelCount, 4);
    EXPECT_EQ(f.ChannelBits, 16);
    EXPECT_EQ(f.IsFloat, 1);
    EXPECT_EQ(f.BytesPerPixel, 8);
    EXPECT_EQ(f.BitsPerPixel, 0);
    EXPECT_EQ(f.RedMask, 0u);
    EXPECT_EQ(f.PadMask, 0u);
}

TEST_F(BaseImage, StandardFormats) {
    ColorFormat f;
    // One record is reused for the formats that follow, so each call also has to replace what the
    // previous one left, such as the alpha width and the pad mask.
    MakeArgb8Format(&f);
    EXPECT_EQ(f.AlphaMask, 0xFF000000u);
    EXPECT_EQ(f.PadMask, 0u);
    EXPECT_TRUE(IsArgb8Format(&f));
    MakeXrgb8Format(&f);
    EXPECT_EQ(f.AlphaBits, 0);
    EXPECT_EQ(f.PadMask, 0xFF000000u);
    EXPECT_FALSE(IsArgb8Format(&f));
    MakeRgb24Format(&f);
    EXPECT_EQ(f.BytesPerPixel, 3);
    EXPECT_EQ(f.PadMask, 0u);

    // Pixels are one-byte indices, yet the masks and the pad mask describe a 32-bit color. Code
    // that needs the pixel size has to use BytesPerPixel and not the masks.
    MakeGrayFormat(&f);
    EXPECT_EQ(f.BytesPerPixel, 1);
    EXPECT_EQ(f.RedMask, 0xFF0000u);
    EXPECT_EQ(f.PadMask, 0xFF000000u);
    EXPECT_EQ(f.PadShift, 24);
    for (int i : {0, 1, 128, 255}) {
        EXPECT_EQ(f.Palette[i].Red, i);
        EXPECT_EQ(f.Palette[i].Green, i);
        EXPECT_EQ(f.Palette[i].Blue, i);
        EXPECT_EQ(f.Palette[i].Alpha, 0);
    }

    // The palette format keeps whatever palette the record holds.
    f.Palette[7] = PaletteEntry{1, 2, 3, 4};
    // Since the palette is kept, it can be filled before or after this call, but a fresh record
    // needs its palette set by the caller. PaletteEntry lists blue first and alpha last.
    MakePaletteFormat(&f);
    EXPECT_EQ(f.Palette[7].Blue, 1);
    EXPECT_EQ(f.Palette[7].Alpha, 4);
    EXPECT_EQ(f.BitsPerPixel, 8);
    EXPECT_EQ(f.GreenShift, 8);
}

TEST_F(BaseImage, UpdatePadMask) {
    ColorFormat f = MaskFormat(16, 0x7C00, 0x3E0, 0x1F, 0);
    // A wrong pad mask is planted first, so the right answer can come only from the channel masks:
    // 0x7C00 + 0x3E0 + 0x1F = 0x7FFF leaves 0x8000 of the 16 bits. The second half does the same
    // with a stale nonzero value.
    f.PadMask = 0;
    UpdatePadMask(&f);
    EXPECT_EQ(f.PadMask, 0x8000u);
    f = MaskFormat(16, 0xF800, 0x7E0, 0x1F, 0);
    f.PadMask = 0x1234;
    UpdatePadMask(&f);
    EXPECT_EQ(f.PadMask, 0u) << "the widths fill the pixel";
}

// ---- single colors ----------------------------------------------------------------

TEST_F(BaseImage, EncodeColorTruncatesAndSetsPadBits) {
    // Narrow channels drop their low bits and pad bits are set to 1. For the first case 255 >> 3 =
    // 31 gives 0x7C00, 128 >> 3 = 16 gives 0x200, 7 >> 3 gives 0, and the pad bit adds 0x8000:
    // 0xFE00. Wider channels must reach their full range, so 255 becomes 0x3FF in ten bits, where
    // a bare shift would give 0x3FC. Without an alpha channel the alpha argument has no effect.
    struct Case {
        const char* name;
        ColorFormat format;
        int r, g, b, a;
        uint32_t expected;
    } cases[] = {
        {"555 pad bit set", MaskFormat(16, 0x7C00, 0x3E0, 0x1F, 0), 255, 128, 7, 0, 0xFE00},
        {"565", MaskFormat(16, 0xF800, 0x7E0, 0x1F, 0), 255, 255, 255, 0, 0xFFFF},
        {"565 truncated", MaskFormat(16, 0xF800, 0x7E0, 0x1F, 0), 7, 3, 7, 0, 0},
        {"4444", MaskFormat(16, 0xF00, 0xF0, 0xF, 0xF000), 0x10, 0x20, 0x3F, 0x80, 0x8123},
        {"argb8", KorinTest::Argb8(), 1, 2, 3, 4, 0x04010203},
        {"xrgb8 pad", MaskFormat(32, 0xFF0000, 0xFF00, 0xFF, 0), 1, 2, 3, 4, 0xFF010203},
        {"a1r5g5b5", MaskFormat(16, 0x7C00, 0x3E0, 0x1F, 0x8000), 0, 0, 0, 0x80, 0x8000},
        {"a2b10g10r10 widens", MaskFormat(32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000u), 255, 0, 0, 255, 0xC00003FF},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EncodeColor(&c.format, c.r, c.g, c.b, c.a), c.expected);
    }
}

TEST_F(BaseImage, EncodeColorPicksNearestPaletteEntryLowestOnTie) {
    ColorFormat f;
    std::memset(&f, 0, sizeof f);
    MakePaletteFormat(&f);
    for (auto& e : f.Palette) e = PaletteEntry{0, 0, 200, 0};  // all far from the color
    f.Palette[3] = PaletteEntry{10, 10, 10, 0};
    f.Palette[9] = PaletteEntry{10, 10, 10, 99};  // same color: the lower index wins
    f.Palette[5] = PaletteEntry{30, 30, 30, 0};
    // Alpha takes no part in the distance: with 255 asked for, entry 9 and its alpha of 99 would
    // otherwise beat entry 3.
    EXPECT_EQ(EncodeColor(&f, 12, 12, 12, 255), 3u);
    EXPECT_EQ(EncodeColor(&f, 28, 29, 30, 0), 5u);
    // The filler entries have 200 in their red byte, the third one, so this is an exact match
    // shared by many entries and index 0 wins as the lowest.
    EXPECT_EQ(EncodeColor(&f, 200, 0, 0, 0), 0u);
}

// A channel of n bits is scaled by 255 / (2^n - 1) and rounded down, so its maximum always becomes
// 255. In the 4-bit case that is a factor of 17: 0x8F01 gives alpha 8 x 17 = 136 and blue 17.
TEST_F(BaseImage, DecodeColorScalesNarrowChannels) {
    ColorFormat f555 = MaskFormat(16, 0x7C00, 0x3E0, 0x1F, 0);
    // Starting at -1 proves that each output is written, including alpha, which must become 0 when
    // the format has none.
    int r = -1, g = -1, b = -1, a = -1;
    DecodeColor(&f555, (31u << 10) | (16u << 5) | 1u, &r, &g, &b, &a);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 131);  // 16 x 255 / 31
    EXPECT_EQ(b, 8);
    EXPECT_EQ(a, 0) << "no alpha channel";

    ColorFormat f4444 = MaskFormat(16, 0xF00, 0xF0, 0xF, 0xF000);
    DecodeColor(&f4444, 0x8F01, &r, &g, &b, &a);
    EXPECT_EQ(a, 136);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(b, 17);

    ColorFormat argb = KorinTest::Argb8();
    // Outputs the caller doesn't need may be null; the others are still filled in.
    EXPECT_EQ(DecodeColor(&argb, 0x80FF4001, nullptr, &g, nullptr, &a), 0);
    EXPECT_EQ(g, 0x40);
    EXPECT_EQ(a, 0x80);
}

// This conversion shifts where DecodeColor scales, so the two disagree on narrow channels: 5-bit
// values 31, 16 and 1 become F8, 80 and 08 here, against 255, 131 and 8 there. Don't swap one for
// the other where exact colors matter. Palette pixels are looked up first, and a missing alpha
// channel gives 0, not 255.
TEST_F(BaseImage, GetPixelArgbMovesChannelBitsToTheTop) {
    OwnedImage i555, i24, ipal, i4444;
    MakeImage(i555, 1, 1, MaskFormat(16, 0x7C00, 0x3E0, 0x1F, 0), {(31u << 10) | (16u << 5) | 1u});
    EXPECT_EQ(GetPixelArgb(i555.get(), 0, 0), 0x00F88008u) << "red 31 << 3, not 255";
    ColorFormat rgb24;
    MakeRgb24Format(&rgb24);
    MakeImage(i24, 2, 1, rgb24, {0x112233, 0x445566});
    EXPECT_EQ(GetPixelArgb(i24.get(), 1, 0), 0x00445566u);
    MakeImage(i4444, 1, 1, MaskFormat(16, 0xF00, 0xF0, 0xF, 0xF000), {0x8F01});
    EXPECT_EQ(GetPixelArgb(i4444.get(), 0, 0), 0x80F00010u);
    ColorFormat gray;
    MakeGrayFormat(&gray);
    MakeImage(ipal, 1, 1, gray, {0x42});
    EXPECT_EQ(GetPixelArgb(ipal.get(), 0, 0), 0x00424242u);
    PixelImage empty;
    std::memset(&empty, 0, sizeof empty);
    // A record without pixels reads as 0 instead of being dereferenced.
    EXPECT_EQ(GetPixelArgb(&empty, 0, 0), 0u);
}

// ---- images -------------------------------------------------------------------------

TEST_F(BaseImage, CreatePixelImageRoundsPitchToFourBytes) {
    ColorFormat rgb24, gray, r565;
    MakeRgb24Format(&rgb24);
    MakeGrayFormat(&gray);
    r565 = MaskFormat(16, 0xF800, 0x7E0, 0x1F, 0);
    // Rows are padded up to a multiple of 4 bytes: 3 pixels of 3 bytes are 9 bytes and become 12,
    // 5 pixels of 2 bytes are 10 and become 12, while 4 gray pixels already fit.
    struct Case {
        int width;
        const ColorFormat* format;
        int pitch;
    } cases[] = {{3, &rgb24, 12}, {3, &gray, 4}, {4, &gray, 4}, {5, &r565, 12}, {1, &rgb24, 4}};
    for (auto& c : cases) {
        OwnedImage image;
        ASSERT_EQ(CreatePixelImage(c.width, 2, c.format, image.get()), 0);
        EXPECT_EQ(image->Pitch, c.pitch) << "width " << c.width;
        EXPECT_EQ(image->Width, c.width);
        EXPECT_EQ(image->Height, 2);
        EXPECT_EQ(image->MipLevels, 0);
        EXPECT_EQ(image->CubeFaces, 0u);
        EXPECT_NE(image->Pixels, nullptr);
        EXPECT_EQ(image->Format.BytesPerPixel, c.format->BytesPerPixel);
    }
    OwnedImage x;
    ASSERT_EQ(CreateXrgb8Image(2, 2, x.get()), 0);
    EXPECT_EQ(x->Format.PadMask, 0xFF000000u);
}

// 70000 x 1 needs little memory and is still refused, so a side has its own limit besides the
// total. 65536 x 65536 at 4 bytes is 2^34 bytes, which wraps to 0 in 32-bit arithmetic. On refusal
// Pixels stays null and there is nothing to release.
TEST_F(BaseImage, CreatePixelImageRefusesBadSizes) {
    ColorFormat argb = KorinTest::Argb8();
    const int sizes[][2] = {{0, 1}, {1, 0}, {-4, 4}, {4, -1}, {70000, 1}, {65536, 65536}};
    for (auto& s : sizes) {
        PixelImage image;
        std::memset(&image, 0, sizeof image);
        EXPECT_EQ(CreatePixelImage(s[0], s[1], &argb, &image), -1) << s[0] << " x " << s[1];
        EXPECT_EQ(image.Pixels, nullptr);
    }
}

TEST_F(BaseImage, ReleaseZeroesTheRecord) {
    PixelImage image;
    ASSERT_EQ(CreateArgb8Image(4, 4, &image), 0);
    // Clearing the whole record, pixel pointer included, is what makes the second release
    // harmless.
    EXPECT_EQ(ReleasePixelImage(&image), 0);
    EXPECT_EQ(image.Pixels, nullptr);
    EXPECT_EQ(image.Width, 0);
    EXPECT_EQ(image.Format.AlphaMask, 0u);
    EXPECT_EQ(ReleasePixelImage(&image), 0) << "an empty record releases again";
}

TEST_F(BaseImage, MakeSubImageViewsTheSourcePixels) {
    OwnedImage source;
    ASSERT_EQ(CreateArgb8Image(8, 6, source.get()), 0);
    PixelImage view;
    // The arguments are left, top, right and bottom, with the last two exclusive: 5 - 2 = 3 wide
    // and 6 - 1 = 5 high. The view keeps the source's pitch, since its rows still lie a full
    // source row apart.
    ASSERT_EQ(MakeSubImage(source.get(), 2, 1, 5, 6, &view), 0);
    EXPECT_EQ(view.Width, 3);
    EXPECT_EQ(view.Height, 5);
    EXPECT_EQ(view.Pitch, source->Pitch);
    EXPECT_EQ(view.Pixels, source->Pixels + 1 * source->Pitch + 2 * 4);
    SetImagePixel(&view, 0, 0, 1, 2, 3, 4);
    EXPECT_EQ(RawPixel(source.image, 2, 1), 0x04010203u);

    // Refused in turn: a negative left or top, an empty width or height, and a right or bottom
    // edge past the 8 x 6 source. The rectangle is not clipped, unlike in the clear and fill
    // calls.
    const int bad[][4] = {{-1, 0, 2, 2}, {0, -1, 2, 2}, {2, 0, 2, 2}, {0, 3, 2, 3}, {0, 0, 9, 2}, {0, 0, 2, 7}};
    for (auto& b : bad) EXPECT_EQ(MakeSubImage(source.get(), b[0], b[1], b[2], b[3], &view), -1);

    // This and the two records below are copies sharing the source's pixels, changed in one field
    // to probe a check; they are never released. A compressed image can't be viewed because its
    // pixels have no address of their own.
    PixelImage compressed = source.image;
    compressed.Format.Kind = COLOR_KIND_DXT1;
    EXPECT_EQ(MakeSubImage(&compressed, 0, 0, 4, 4, &view), -1);
    PixelImage cube = source.image;
    cube.CubeFaces = 6;
    ASSERT_EQ(MakeSubImage(&cube, 0, 0, 2, 2, &view), 0);
    EXPECT_EQ(view.CubeFaces, 0u) << "a view covers part of the first face only";
    PixelImage mipped = source.image;
    // One level means just the full-size picture, so a view is possible; two means smaller levels
    // follow it in memory, and the call refuses.
    mipped.MipLevels = 2;
    EXPECT_EQ(MakeSubImage(&mipped, 0, 0, 4, 4, &view), -1);
    mipped.MipLevels = 1;
    EXPECT_EQ(MakeSubImage(&mipped, 0, 0, 4, 4, &view), 0);
}

// Releasing a view must leave its source's block alone (ASan and the memory manager's
// checks see a bad free); a copy of a view that was given pixels of its own owns them
// (the leak check sees them left live).
TEST_F(BaseImage, ReleaseFreesOnlyPixelsTheImageOwns) {
    OwnedImage source;
    MakeImage(source, 4, 2, KorinTest::Argb8(), {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(IsSubImageView(source.get()), 0);
    // The second rectangle covers the whole source, so that view has the same address and size as
    // its owner. Neither can tell the two apart, and the view has to be recognized by other means.
    const int rects[][4] = {{1, 1, 3, 2}, {0, 0, 4, 2}};
    for (auto& r : rects) {
        SCOPED_TRACE(r[0]);
        PixelImage view;
        ASSERT_EQ(MakeSubImage(source.get(), r[0], r[1], r[2], r[3], &view), 0);
        EXPECT_EQ(IsSubImageView(&view), 1);

        // The record starts out as a copy of the view, so CreatePixelImage has to drop whatever
        // marks it as one. If the mark stayed, the release below would leave the new block
        // allocated.
        PixelImage created = view;
        ASSERT_EQ(CreatePixelImage(2, 1, &view.Format, &created), 0);
        EXPECT_EQ(IsSubImageView(&created), 0);
        ReleasePixelImage(&created);

        // The way an image is copied with pixels of its own elsewhere in the library.
        PixelImage copied = view;
        // Only the pointer differs from the view. IsSubImageView therefore has to notice that the
        // pixels are no longer the viewed ones; a flag copied along with the record would give the
        // wrong answer and leak this block.
        copied.Pixels = static_cast<uint8_t*>(KR_ALLOC(static_cast<size_t>(view.Pitch) * view.Height));
        ASSERT_NE(copied.Pixels, nullptr);
        EXPECT_EQ(IsSubImageView(&copied), 0);
        ReleasePixelImage(&copied);

        EXPECT_EQ(ReleasePixelImage(&view), 0);
        EXPECT_EQ(view.Pixels, nullptr);
        // Reads the source after the view is released, to show that its pixels are still there and
        // unchanged.
        EXPECT_EQ(RawPixel(source.image, 3, 1), 8u);
    }
}

TEST_F(BaseImage, ClearImageRectClipsToTheImage) {
    OwnedImage image;
    MakeImage(image, 4, 2, KorinTest::Argb8(), std::vector<uint32_t>(8, 0xFFFFFFFF));
    // The last two arguments are a width and a height here. Starting at -2 with width 5 covers
    // columns -2 to 2, so columns 0 to 2 are cleared and column 3 stays; clipping the start
    // without shortening the width would clear it too.
    ASSERT_EQ(ClearImageRect(image.get(), -2, 0, 5, 1), 0);
    std::vector<uint32_t> row0, row1;
    for (int x = 0; x < 4; x++) row0.push_back(RawPixel(image.image, x, 0));
    for (int x = 0; x < 4; x++) row1.push_back(RawPixel(image.image, x, 1));
    EXPECT_EQ(row0, (std::vector<uint32_t>{0, 0, 0, 0xFFFFFFFF}));
    EXPECT_EQ(row1, std::vector<uint32_t>(4, 0xFFFFFFFF));

    ASSERT_EQ(ClearImageRect(image.get(), 3, 1, 100, 100), 0);
    EXPECT_EQ(RawPixel(image.image, 3, 1), 0u);
    EXPECT_EQ(RawPixel(image.image, 2, 1), 0xFFFFFFFFu);

    // Nothing is left to clear when the rectangle begins past the right or bottom edge or has no
    // positive size, and that counts as failure, not as an empty success.
    const int bad[][4] = {{4, 0, 1, 1}, {0, 2, 1, 1}, {0, 0, 0, 1}, {0, 0, 1, -1}};
    for (auto& b : bad) EXPECT_EQ(ClearImageRect(image.get(), b[0], b[1], b[2], b[3]), -1);
}

TEST_F(BaseImage, FillImageRectEncodesTheColor) {
    OwnedImage image;
    MakeImage(image, 3, 2, MaskFormat(16, 0x7C00, 0x3E0, 0x1F, 0), std::vector<uint32_t>(6, 0));
    // Rows -1 and 0 are asked for, so only row 0 is inside, and columns 1 to 5 shrink to 1 and 2.
    // The stored value 0xFE00 includes the pad bit, as EncodeColor produces it.
    ASSERT_EQ(FillImageRect(image.get(), 1, -1, 5, 2, 255, 128, 7, 0), 0);
    EXPECT_EQ(RawPixel(image.image, 0, 0), 0u);
    EXPECT_EQ(RawPixel(image.image, 1, 0), 0xFE00u);
    EXPECT_EQ(RawPixel(image.image, 2, 0), 0xFE00u);
    EXPECT_EQ(RawPixel(image.image, 2, 1), 0u);
    EXPECT_EQ(FillImageRect(image.get(), 3, 0, 1, 1, 0, 0, 0, 0), -1);

    ColorFormat rgb24;
    MakeRgb24Format(&rgb24);
    OwnedImage whole;
    MakeImage(whole, 3, 3, rgb24, std::vector<uint32_t>(9, 0));
    ASSERT_EQ(FillPixelImage(whole.get(), 0x12, 0x34, 0x56, 0), 0);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 3; x++) EXPECT_EQ(RawPixel(whole.image, x, y), 0x123456u);

    ColorFormat gray;
    MakeGrayFormat(&gray);
    OwnedImage pal;
    MakeImage(pal, 2, 2, gray, {1, 2, 3, 4});
    // The call reports success even though it fills nothing, so a caller can't tell from the
    // result that a palette image was skipped.
    EXPECT_EQ(FillPixelImage(pal.get(), 9, 9, 9, 9), 0);
    EXPECT_EQ(RawPixel(pal.image, 1, 1), 4u) << "palette images are left unchanged";
}

TEST_F(BaseImage, SetAndGetImagePixel) {
    ColorFormat rgb24, gray;
    MakeRgb24Format(&rgb24);
    MakeGrayFormat(&gray);
    OwnedImage i24;
    MakeImage(i24, 2, 2, rgb24, {0, 0, 0, 0});
    ASSERT_EQ(SetImagePixel(i24.get(), 1, 1, 0x12, 0x34, 0x56, 0), 0);
    // Pixel (1, 1) lies one pitch down and 3 bytes in. The pitch is 8 here, since 2 pixels take 6
    // bytes and the row is padded.
    const uint8_t* p = i24->Pixels + i24->Pitch + 3;
    EXPECT_EQ(p[0], 0x56);  // low 16 bits first, then bits 23-16
    EXPECT_EQ(p[1], 0x34);
    EXPECT_EQ(p[2], 0x12);
    int r, g, b, a;
    ASSERT_EQ(GetImagePixel(i24.get(), 1, 1, &r, &g, &b, &a), 0);
    EXPECT_EQ(r, 0x12);
    EXPECT_EQ(g, 0x34);
    EXPECT_EQ(b, 0x56);
    EXPECT_EQ(a, 0);

    // Each side is tried one step outside: -1 and the width or height itself are both refused, for
    // writing as well as reading.
    for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {2, 0}, {0, 2}}) {
        EXPECT_EQ(SetImagePixel(i24.get(), x, y, 1, 1, 1, 1), -1);
        EXPECT_EQ(GetImagePixel(i24.get(), x, y, &r, &g, &b, &a), -1);
    }

    OwnedImage pal;
    MakeImage(pal, 2, 1, gray, {0, 0});
    pal->Format.Palette[200].Alpha = 77;
    // Writing to a palette image stores the nearest entry's index. Gray 200 is off by 1 + 1 + 0 =
    // 2 in squared distance, while 199 and 201 are each off by 5. The alpha of 77 set above
    // doesn't disturb the choice.
    ASSERT_EQ(SetImagePixel(pal.get(), 1, 0, 199, 201, 200, 0), 0);
    EXPECT_EQ(RawPixel(pal.image, 1, 0), 200u);
    ASSERT_EQ(GetImagePixel(pal.get(), 1, 0, &r, &g, &b, &a), 0);
    EXPECT_EQ(r, 200);
    EXPECT_EQ(a, 77) << "palette pixels give the entry's alpha byte";

    ColorFormat half;
    // Four 16-bit float channels, 8 bytes a pixel, with no masks to go by. The byte values have to
    // survive the trip through floats unchanged, 51 included.
    MakeMaskFormat(&half, 0, 0, 0, 0, 0, 4, 16, 1);
    OwnedImage hf;
    ASSERT_EQ(CreatePixelImage(1, 1, &half, hf.get()), 0);
    ASSERT_EQ(SetImagePixel(hf.get(), 0, 0, 255, 0, 51, 255), 0);
    ASSERT_EQ(GetImagePixel(hf.get(), 0, 0, &r, &g, &b, &a), 0);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(b, 51);
    EXPECT_EQ(a, 255);
}

// Reading a pixel can change the image: a compressed one is decoded in place first and stays ARGB8
// afterwards. Format, pitch or pixel address noted before the call may no longer hold.
TEST_F(BaseImage, GetImagePixelDecompressesACompressedImage) {
    // One DXT1 block: both endpoints pure red, every index 0.
    ColorFormat dxt = KorinTest::Argb8();
    dxt.Kind = COLOR_KIND_DXT1;
    dxt.BitsPerPixel = 4;
    OwnedImage image;
    ASSERT_EQ(CreatePixelImage(4, 4, &dxt, image.get()), 0);
    // Endpoints are stored low byte first, so 00 F8 is 0xF800. Equal endpoints select the
    // three-color mode, where index 0 is still opaque, hence alpha 255.
    const uint8_t block[8] = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
    std::memcpy(image->Pixels, block, 8);
    int r, g, b, a;
    ASSERT_EQ(GetImagePixel(image.get(), 3, 3, &r, &g, &b, &a), 0);
    EXPECT_EQ(image->Format.Kind, COLOR_KIND_PLAIN);
    EXPECT_TRUE(IsArgb8Format(&image->Format));
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(a, 255);
}

TEST_F(BaseImage, MirrorReversesEveryRow) {
    ColorFormat rgb24, gray;
    MakeRgb24Format(&rgb24);
    MakeGrayFormat(&gray);
    // One format for each pixel size from 1 to 4 bytes. With an odd width the middle pixel has to
    // stay where it is, and in the narrower formats the row padding must not be mirrored into the
    // picture.
    const ColorFormat formats[] = {gray, MaskFormat(16, 0xF800, 0x7E0, 0x1F, 0), rgb24, KorinTest::Argb8()};
    for (const ColorFormat& f : formats) {
        SCOPED_TRACE(static_cast<int>(f.BytesPerPixel));
        OwnedImage image;
        MakeImage(image, 3, 2, f, {0x010203, 0x040506, 0x070809, 0x0A0B0C, 0x0D0E0F, 0x101112});
        ASSERT_EQ(MirrorImageHorizontal(image.get()), 0);
        // Keeps the part of the test values that fits the pixel, 0x070809 becoming 0x0809 in two
        // bytes. Four bytes are handled apart because shifting a 32-bit 1 by 32 is undefined.
        uint32_t mask = f.BytesPerPixel == 4 ? 0xFFFFFFFF : (1u << (8 * f.BytesPerPixel)) - 1;
        EXPECT_EQ(RawPixel(image.image, 0, 0), 0x070809u & mask);
        EXPECT_EQ(RawPixel(image.image, 1, 0), 0x040506u & mask);
        EXPECT_EQ(RawPixel(image.image, 2, 0), 0x010203u & mask);
        EXPECT_EQ(RawPixel(image.image, 0, 1), 0x101112u & mask);
        EXPECT_EQ(RawPixel(image.image, 2, 1), 0x0A0B0Cu & mask);
    }
    PixelImage empty;
    std::memset(&empty, 0, sizeof empty);
    EXPECT_EQ(MirrorImageHorizontal(&empty), -1);
}

TEST_F(BaseImage, RotateImage180SwapsEveryPixelWithItsOpposite) {
    OwnedImage image;
    MakeImage(image, 3, 3, KorinTest::Argb8(), {1, 2, 3, 4, 5, 6, 7, 8, 9});
    // Pixel i trades places with pixel 8 - i. With an odd height the middle row has no partner row
    // and must be reversed within itself, while the center pixel 5 stays.
    ASSERT_EQ(RotateImage180(image.get()), 0);
    std::vector<uint32_t> got;
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 3; x++) got.push_back(RawPixel(image.image, x, y));
    EXPECT_EQ(got, (std::vector<uint32_t>{9, 8, 7, 6, 5, 4, 3, 2, 1})) << "the middle row is reversed too";

    ColorFormat rgb24;
    MakeRgb24Format(&rgb24);
    OwnedImage odd;  // padded rows: the pad bytes must not move into the picture
    MakeImage(odd, 1, 2, rgb24, {0xAABBCC, 0x112233});
    ASSERT_EQ(RotateImage180(odd.get()), 0);
    EXPECT_EQ(RawPixel(odd.image, 0, 0), 0x112233u);
    EXPECT_EQ(RawPixel(odd.image, 0, 1), 0xAABBCCu);

    // Shares the pixels of image and is refused, since moving bytes around would not rotate the
    // contents of compressed blocks.
    PixelImage compressed = image.image;
    compressed.Format.Kind = COLOR_KIND_DXT5;
    EXPECT_EQ(RotateImage180(&compressed), -1);
}

// The size follows from the record's fields alone; no pixels are allocated here. The level count
// includes the full-size picture, so 0 and 1 give the same size. Each further level halves both
// sides, but never below 1: 16 x 4 in DXT5 goes 4, 2, 1, 1 and 1 blocks of 16 bytes, 144 in all.
TEST_F(BaseImage, PixelDataSize) {
    PixelImage image;
    std::memset(&image, 0, sizeof image);
    MakeArgb8Format(&image.Format);
    image.Width = 8;
    image.Height = 8;
    // Eight bytes more than the 32 that 8 pixels need, so using the width in place of the pitch
    // would give 256 and not 320. The smaller levels are counted without padding, 64 + 16 + 4.
    image.Pitch = 40;
    struct Case {
        const char* name;
        int kind;
        int width, height, levels;
        int64_t expected;
    } cases[] = {
        {"plain uses the pitch", 0, 8, 8, 0, 320},
        {"plain levels", 0, 8, 8, 4, 320 + 4 * 4 * 4 + 2 * 2 * 4 + 1 * 4},
        {"dxt1", 1, 8, 8, 0, 4 * 8},
        {"dxt5", 5, 8, 8, 1, 4 * 16},
        {"dxt1 partial blocks", 1, 6, 6, 0, 4 * 8},
        {"dxt1 levels down to 1x1", 1, 8, 8, 4, 32 + 8 + 8 + 8},
        {"dxt3 small levels keep a whole block", 3, 8, 8, 4, 64 + 16 + 16 + 16},
        {"dxt5 non-square", 5, 16, 4, 5, 64 + 32 + 16 + 16 + 16},
        {"unknown kind", 7, 8, 8, 0, -1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        image.Format.Kind = static_cast<uint8_t>(c.kind);
        image.Width = c.width;
        image.Height = c.height;
        image.MipLevels = c.levels;
        EXPECT_EQ(PixelDataSize(&image), c.expected);
    }

    // All faces: six for a cube map; any other face count is one flat image.
    image.Width = image.Height = 8;
    image.MipLevels = 4;
    const struct {
        int kind;
        uint32_t faces;
        int64_t expected;
    } faceCases[] = {{COLOR_KIND_DXT1, 0, 56}, {COLOR_KIND_DXT1, 6, 6 * 56}, {COLOR_KIND_DXT1, 3, 56}, {7, 6, -1}};
    for (auto& c : faceCases) {
        image.Format.Kind = static_cast<uint8_t>(c.kind);
        image.CubeFaces = c.faces;
        // An unknown kind has to stay -1 with six faces as well; multiplying the error value would
        // return -6.
        EXPECT_EQ(AllFacesDataSize(&image), c.expected) << "kind " << c.kind << ", faces " << c.faces;
    }
}

}  // namespace
