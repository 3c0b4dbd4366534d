// ConvertPixels and the calls built on it: palette paths, same-layout copies, the
// general path's channel fitting, alpha sources, transparency, dithering, float and
// half channels, and the clipped, scaled and 2 x 2 blits, premultiplied alpha.
#include "ImageTestSupport.h"
#include "KrBaseImage.h"
#include "LoggedTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace Korin;
using KorinTest::Argb8;
using KorinTest::MakeImage;
using KorinTest::MaskFormat;
using KorinTest::OwnedImage;
using KorinTest::RawPixel;

namespace {

// Adds nothing to its base. The tests build tiny images from raw pixel values, run a call and read
// the raw values back, so expected numbers are written in the destination's own bit layout.
class Convert : public KorinTest::LeakCheckedTest {};

// The arguments are the bits per pixel, then the red, green, blue and alpha masks. A zero alpha
// mask means the format has no alpha, and such pixels become opaque when converted to ARGB8.
const ColorFormat kRgb555 = MaskFormat(16, 0x7C00, 0x3E0, 0x1F, 0);
const ColorFormat kRgb565 = MaskFormat(16, 0xF800, 0x7E0, 0x1F, 0);
const ColorFormat kArgb4444 = MaskFormat(16, 0xF00, 0xF0, 0xF, 0xF000);

ColorFormat Rgb24() {
    ColorFormat f;
    MakeRgb24Format(&f);
    return f;
}

ColorFormat Gray() {
    ColorFormat f;
    MakeGrayFormat(&f);
    return f;
}

// Converts the whole source image into a new image of the format, flags as given.
struct Flags {
    // Everything is off by default, so a test sets just the options it examines.
    int mirror = 0, useTransparent = 0;
    uint32_t transparentColor = 0;
    int dither = 0, alphaOnly = 0, redToAlpha = 0, skipTransparent = 0, remapPalette = 0;
    // Borrowed, not owned: the alpha image must outlive the ConvertInto call that reads it.
    const PixelImage* alpha = nullptr;
};

// Returns what ConvertPixels returns, which for a palette copy is the highest index rather than 0.
// An image that already has pixels is written over in its own format and the format argument is
// then ignored; tests use this to prefill the destination and see which pixels stay unwritten.
int ConvertInto(OwnedImage& out, const PixelImage& source, const ColorFormat& format, const Flags& fl = Flags()) {
    if (!out->Pixels) {
        EXPECT_EQ(CreatePixelImage(source.Width, source.Height, &format, out.get()), 0);
        // Zeroed so that a pixel the conversion fails to write reads as 0 instead of leftover
        // memory.
        std::memset(out->Pixels, 0, static_cast<size_t>(out->Pitch) * out->Height);
    }
    // Right and bottom edges are exclusive, so this covers the whole source.
    RectI r{0, 0, source.Width, source.Height};
    return ConvertPixels(out->Pixels, out->Pitch, &out->Format, source.Pixels, source.Pitch, &source.Format,
                         fl.alpha ? fl.alpha->Pixels : nullptr, fl.alpha ? fl.alpha->Pitch : 0,
                         fl.alpha ? &fl.alpha->Format : nullptr, 0, 0, &r, fl.mirror, fl.useTransparent,
                         fl.transparentColor, fl.dither, fl.alphaOnly, fl.redToAlpha, fl.skipTransparent,
                         fl.remapPalette);
}

// Values are raw, in the image's own layout, not converted to a common color.
std::vector<uint32_t> Row(const PixelImage& image, int y) {
    std::vector<uint32_t> v;
    for (int x = 0; x < image.Width; x++) v.push_back(RawPixel(image, x, y));
    return v;
}

// ---- the general path: channel fitting --------------------------------------------

TEST_F(Convert, ChannelsWidenOverTheFullRangeAndNarrowByTruncation) {
    // Widening scales by the two maxima and truncates: 16 of 31 gives 16 * 255 / 31 = 131.6,
    // stored as 0x83, where repeating the high bits would give 0x84. Likewise 0x80 widened to 10
    // bits is 128 * 1023 / 255 = 513.5, stored as 0x201. Narrowing drops low bits: 15 becomes 15
    // >> 3 = 1 in five bits and 15 >> 2 = 3 in six, and 0x200 in ten bits becomes 0x80.
    struct Case {
        const char* name;
        ColorFormat from, to;
        uint32_t in, out;
    } cases[] = {
        {"555 (31,16,0) to argb8", kRgb555, Argb8(), (31u << 10) | (16u << 5), 0xFFFF8300},
        {"565 green 63 to argb8", kRgb565, Argb8(), 63u << 5, 0xFF00FF00},
        {"4444 to argb8", kArgb4444, Argb8(), 0x8F18, 0x88FF1188},
        {"argb8 to 565 truncates", Argb8(), kRgb565, 0xFF0F0F0F, (1u << 11) | (3u << 5) | 1u},
        {"argb8 to 4444", Argb8(), kArgb4444, 0x80FFFFFF, 0x8FFF},
        {"argb8 to xrgb8 leaves pad 0", Argb8(), MaskFormat(32, 0xFF0000, 0xFF00, 0xFF, 0), 0x80123456, 0x00123456},
        {"xrgb8 to argb8 is opaque", MaskFormat(32, 0xFF0000, 0xFF00, 0xFF, 0), Argb8(), 0x00123456, 0xFF123456},
        {"a1r5g5b5 alpha bit", MaskFormat(16, 0x7C00, 0x3E0, 0x1F, 0x8000), Argb8(), 0x8000, 0xFF000000},
        {"argb8 to abgr8 swaps", Argb8(), MaskFormat(32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u), 0x11223344, 0x11443322},
        {"argb8 to a2r10g10b10", Argb8(), MaskFormat(32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000u), 0xFFFF0080,
         0xFFF00000u | 0x201u},
        {"a2r10g10b10 to argb8", MaskFormat(32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000u), Argb8(),
         0x40000000u | (0x3FFu << 20) | 0x200u, 0x55FF0080},
        {"rgb24 to 555", Rgb24(), kRgb555, 0xFF8007, 0x7E00},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop because ConvertInto would reuse the destination, and its
        // format, from the previous case.
        OwnedImage src, dst;
        MakeImage(src, 1, 1, c.from, {c.in});
        ASSERT_EQ(ConvertInto(dst, src.image, c.to), 0);
        EXPECT_EQ(RawPixel(dst.image, 0, 0), c.out);
    }
}

TEST_F(Convert, GeneralPathMirrorsRows) {
    OwnedImage src, dst;
    // Red, green and blue in turn, so the reversed order shows in the result. Source and
    // destination layouts differ, which keeps this away from the same-layout copy.
    MakeImage(src, 3, 1, kRgb565, {0xF800, 0x07E0, 0x001F});
    Flags f;
    f.mirror = 1;
    ASSERT_EQ(ConvertInto(dst, src.image, Argb8(), f), 0);
    EXPECT_EQ(Row(dst.image, 0), (std::vector<uint32_t>{0xFF0000FF, 0xFF00FF00, 0xFFFF0000}));
}

TEST_F(Convert, RectangleAndDestinationOffset) {
    OwnedImage src, dst;
    MakeImage(src, 4, 2, Argb8(), {1, 2, 3, 4, 5, 6, 7, 8});
    MakeImage(dst, 3, 3, Argb8(), std::vector<uint32_t>(9, 0));
    // Columns 1 and 2 of row 1, the pixels 6 and 7, go to column 1 of row 2. Row 1 of the
    // destination is checked to show that the offset moves the write instead of repeating it.
    RectI r{1, 1, 3, 2};
    ASSERT_EQ(ConvertPixels(dst->Pixels, dst->Pitch, &dst->Format, src->Pixels, src->Pitch, &src->Format, nullptr, 0,
                            nullptr, 1, 2, &r, 0, 0, 0, 0, 0, 0, 0, 0),
              0);
    EXPECT_EQ(Row(dst.image, 2), (std::vector<uint32_t>{0, 6, 7}));
    EXPECT_EQ(Row(dst.image, 1), (std::vector<uint32_t>{0, 0, 0}));
}

TEST_F(Convert, EmptyRectangleOrCompressedFormatFails) {
    OwnedImage src, dst;
    MakeImage(src, 2, 2, Argb8(), {1, 2, 3, 4});
    MakeImage(dst, 2, 2, Argb8(), {0, 0, 0, 0});
    // Zero width, zero height and a left edge beyond the right one; the last must be refused as
    // well, not treated as a mirrored rectangle.
    const RectI empty[] = {{1, 0, 1, 2}, {0, 1, 2, 1}, {2, 0, 1, 2}};
    for (auto& r : empty)
        EXPECT_EQ(ConvertPixels(dst->Pixels, dst->Pitch, &dst->Format, src->Pixels, src->Pitch, &src->Format,
                                nullptr, 0, nullptr, 0, 0, &r, 0, 0, 0, 0, 0, 0, 0, 0),
                  -1);
    ColorFormat dxt = Argb8();
    // Only the kind changes; the masks and pixel size stay those of ARGB8, so the refusal must
    // come from the kind.
    dxt.Kind = COLOR_KIND_DXT5;
    RectI r{0, 0, 2, 2};
    EXPECT_EQ(ConvertPixels(dst->Pixels, dst->Pitch, &dst->Format, src->Pixels, src->Pitch, &dxt, nullptr, 0,
                            nullptr, 0, 0, &r, 0, 0, 0, 0, 0, 0, 0, 0),
              -1);
    // A refused call must leave the destination as it was.
    EXPECT_EQ(Row(dst.image, 0), (std::vector<uint32_t>{0, 0}));
}

// ---- palettes ---------------------------------------------------------------------

TEST_F(Convert, PaletteCopyReturnsTheHighestIndex) {
    std::vector<uint32_t> indices;
    for (uint32_t i = 0; i <= 12; i++) indices.push_back(i);
    // The highest index, 12, is followed by smaller ones, so returning the last index instead of
    // the maximum would fail.
    indices.push_back(5);
    indices.push_back(0);
    indices.push_back(7);
    OwnedImage src, dst;
    MakeImage(src, 4, 4, Gray(), indices);
    // A positive result is a success here, so callers of a palette copy cannot test for 0.
    EXPECT_EQ(ConvertInto(dst, src.image, Gray()), 12);
    for (int y = 0; y < 4; y++) EXPECT_EQ(Row(dst.image, y), Row(src.image, y));
}

TEST_F(Convert, RemapPaletteMapsEachIndexToTheNearestEntry) {
    ColorFormat reversed = Gray();
    for (int i = 0; i < 256; i++) {
        auto v = static_cast<uint8_t>(255 - i);
        // Entry i holds gray 255 - i, so gray 10 is found at index 245.
        reversed.Palette[i] = PaletteEntry{v, v, v, 0};
    }
    OwnedImage src, dst;
    MakeImage(src, 3, 1, Gray(), {0, 10, 255});
    Flags f;
    f.remapPalette = 1;
    // With remapping the call returns 0, not the highest index as the plain index copy below does.
    ASSERT_EQ(ConvertInto(dst, src.image, reversed, f), 0);
    EXPECT_EQ(Row(dst.image, 0), (std::vector<uint32_t>{255, 245, 0}));

    OwnedImage plain;  // without remapping the indices are copied as they are
    EXPECT_EQ(ConvertInto(plain, src.image, reversed), 255);
    EXPECT_EQ(Row(plain.image, 0), (std::vector<uint32_t>{0, 10, 255}));
}

TEST_F(Convert, ColorToPaletteTakesTheNearestEntry) {
    OwnedImage src, dst;
    // The third pixel widens to 16 * 255 / 31 = 131 for red and blue and 32 * 255 / 63 = 129 for
    // green. Gray 130 is at squared distance 1 + 1 + 1 = 3, while gray 131 is at 4 and gray 129 at
    // 8.
    MakeImage(src, 3, 1, kRgb565, {0xFFFF, 0x0000, (16u << 11) | (32u << 5) | 16u});
    ASSERT_EQ(ConvertInto(dst, src.image, Gray()), 0);
    EXPECT_EQ(Row(dst.image, 0), (std::vector<uint32_t>{255, 0, 130})) << "(131, 129, 131) is nearest to gray 130";
}

TEST_F(Convert, PaletteToColorReadsTheEntries) {
    ColorFormat pal = Gray();
    // Entries are stored blue, green, red, so this one reads as 0x102030. The fourth byte, 0x99,
    // must not turn up as alpha.
    pal.Palette[3] = PaletteEntry{0x30, 0x20, 0x10, 0x99};
    OwnedImage src, dst;
    MakeImage(src, 2, 1, pal, {3, 200});
    ASSERT_EQ(ConvertInto(dst, src.image, Argb8()), 0);
    EXPECT_EQ(Row(dst.image, 0), (std::vector<uint32_t>{0xFF102030, 0xFFC8C8C8}))
        << "palette formats carry no alpha: opaque";
}

TEST_F(Convert, EightBitMaskFormatsHoldTheirChannelsDirectly) {
    // Eight bits per pixel do not make a format a palette format: with channel masks the byte
    // holds the color itself.
    const ColorFormat r3g3b2 = MaskFormat(8, 0xE0, 0x1C, 0x03, 0);
    EXPECT_FALSE(IsPaletteFormat(&r3g3b2));
    const ColorFormat gray = Gray();
    EXPECT_TRUE(IsPaletteFormat(&gray));
    // Red 255 fills the three bits of 0xE0 and blue 255 the two bits of 0x03, together 0xE3.
    EXPECT_EQ(EncodeColor(&r3g3b2, 255, 0, 255, 0), 0xE3u);
    OwnedImage src, wide, back;
    MakeImage(src, 3, 1, r3g3b2, {0xE0, 0x1C, 0x03});
    // The full value of a channel, 7 in three bits or 3 in two, must widen to 255, and narrowing
    // it again must restore the original byte.
    ASSERT_EQ(ConvertInto(wide, src.image, Argb8()), 0);
    EXPECT_EQ(Row(wide.image, 0), (std::vector<uint32_t>{0xFFFF0000, 0xFF00FF00, 0xFF0000FF}));
    ASSERT_EQ(ConvertInto(back, wide.image, r3g3b2), 0);
    EXPECT_EQ(Row(back.image, 0), Row(src.image, 0));
    int r, g, b;
    // Pixel 2 is 0x03, full blue. Alpha is not wanted here, and a null pointer says so.
    ASSERT_EQ(GetImagePixel(src.get(), 2, 0, &r, &g, &b, nullptr), 0);
    EXPECT_EQ(b, 255);
    EXPECT_EQ(r, 0);
}

TEST_F(Convert, MasksWithGapsUseOnlyTheirFirstRun) {
    // Green 0xF8E0 has a gap: only bits 5-7 count, so bit 11 must not reach the value
    // (and no table lookup may run past a 3-bit channel's entries).
    const ColorFormat gapped = MaskFormat(16, 0, 0xF8E0, 0, 0);
    EXPECT_EQ(gapped.GreenShift, 5);
    EXPECT_EQ(gapped.GreenBits, 3);
    OwnedImage src, dst;
    // 0x08E0 has bits 5 to 7 set, which is 7 of 7 and gives 0xFF; its bit 11 adds nothing. 0x0800
    // has bit 11 alone and gives 0. Red and blue have no mask and read as 0.
    MakeImage(src, 3, 1, gapped, {0x08E0, 0xFFFF, 0x0800});
    ASSERT_EQ(ConvertInto(dst, src.image, Argb8()), 0);
    EXPECT_EQ(Row(dst.image, 0), (std::vector<uint32_t>{0xFF00FF00, 0xFF00FF00, 0xFF000000}));
    // Starts at -1 so that a call which writes nothing cannot pass for a decoded 0.
    int g = -1;
    DecodeColor(&gapped, 0x0800, nullptr, &g, nullptr, nullptr);
    EXPECT_EQ(g, 0);
}

TEST_F(Convert, DitherSkipsChannelsTheDestinationLacks) {
    // No red in the destination: red is dropped whole, never dithered into other bits.
    const ColorFormat noRed = MaskFormat(16, 0, 0x07E0, 0x001F, 0);
    OwnedImage src;
    // Green and blue 0x07 leave nonzero dropped bits, 3 of 4 and 7 of 8, so dithering has work to
    // do, and red is at full strength to expose any leak.
    MakeImage(src, 4, 4, Argb8(), std::vector<uint32_t>(16, 0xFFFF0707));
    for (int mode : {DITHER_ORDERED, DITHER_CARRY}) {
        OwnedImage dst;
        Flags f;
        f.dither = mode;
        ASSERT_EQ(ConvertInto(dst, src.image, noRed, f), 0);
        // 0xF800 covers the five bits that no channel of this destination owns; they must stay
        // clear.
        for (int y = 0; y < 4; y++)
            for (uint32_t px : Row(dst.image, y)) EXPECT_EQ(px & 0xF800, 0u) << "mode " << mode;
    }
}

// ---- same layout ------------------------------------------------------------------

TEST_F(Convert, SameLayoutCopiesAndMirrors) {
    OwnedImage src;
    // Pixels of 3 bytes show that mirroring reverses whole pixels and keeps the byte order inside
    // each one.
    MakeImage(src, 3, 2, Rgb24(), {1, 2, 3, 4, 5, 6});
    OwnedImage copy, mirrored;
    ASSERT_EQ(ConvertInto(copy, src.image, Rgb24()), 0);
    EXPECT_EQ(Row(copy.image, 1), (std::vector<uint32_t>{4, 5, 6}));
    Flags f;
    f.mirror = 1;
    ASSERT_EQ(ConvertInto(mirrored, src.image, Rgb24(), f), 0);
    EXPECT_EQ(Row(mirrored.image, 0), (std::vector<uint32_t>{3, 2, 1}));
}

TEST_F(Convert, SkipTransparentLeavesMatchingPixelsUnwritten) {
    OwnedImage src, dst;
    MakeImage(src, 4, 1, Rgb24(), {0xFF00FF, 0x123456, 0xFF00FF, 0x000001});
    // The marker 7 shows which pixels were skipped, since ConvertInto writes into this image
    // instead of creating a zeroed one.
    MakeImage(dst, 4, 1, Rgb24(), {7, 7, 7, 7});
    Flags f;
    f.skipTransparent = 1;
    f.transparentColor = 0xAAFF00FF;  // only the low 24 bits count for 24-bit pixels
    ASSERT_EQ(ConvertInto(dst, src.image, Rgb24(), f), 0);
    EXPECT_EQ(Row(dst.image, 0), (std::vector<uint32_t>{7, 0x123456, 7, 1}));

    // Converting between formats skips by color as well.
    OwnedImage wide;
    // The test is made on the source pixel, so the matching pixels keep their 9 while the others
    // arrive opaque.
    MakeImage(wide, 4, 1, Argb8(), {9, 9, 9, 9});
    f.transparentColor = 0xFF00FF;
    ASSERT_EQ(ConvertInto(wide, src.image, Argb8(), f), 0);
    EXPECT_EQ(Row(wide.image, 0), (std::vector<uint32_t>{9, 0xFF123456, 9, 0xFF000001}));

    // Mirroring ignores the flag.
    OwnedImage mirrored;
    MakeImage(mirrored, 4, 1, Rgb24(), {7, 7, 7, 7});
    // skipTransparent stays set from above, yet the two matching pixels are written and none of
    // the 7s remains.
    f.mirror = 1;
    ASSERT_EQ(ConvertInto(mirrored, src.image, Rgb24(), f), 0);
    EXPECT_EQ(Row(mirrored.image, 0), (std::vector<uint32_t>{1, 0xFF00FF, 0x123456, 0xFF00FF}));
}

// ---- alpha ------------------------------------------------------------------------

TEST_F(Convert, TransparentColorGivesAlphaZeroOnlyWithoutAnotherAlpha) {
    OwnedImage src, dst;
    // 0xF81F is full red and blue; 0xF81E is one blue step away and must stay opaque, so the match
    // is exact in the source format.
    MakeImage(src, 3, 1, kRgb565, {0xF81F, 0xF81E, 0x0000});
    Flags f;
    f.useTransparent = 1;
    f.transparentColor = 0xFF00FF;
    ASSERT_EQ(ConvertInto(dst, src.image, Argb8(), f), 0);
    EXPECT_EQ(RawPixel(dst.image, 0, 0) >> 24, 0u);
    EXPECT_EQ(RawPixel(dst.image, 1, 0) >> 24, 0xFFu);
    EXPECT_EQ(RawPixel(dst.image, 2, 0) >> 24, 0xFFu);

    // The color is compared after encoding in the source format: 0xFC03FC matches too.
    OwnedImage near;
    // 0xFC >> 3 is 31 and 0x03 >> 2 is 0, so the color encodes to the same 0xF81F. In a 16-bit
    // source a transparent color thus covers a small range of 24-bit colors.
    f.transparentColor = 0xFC03FC;
    ASSERT_EQ(ConvertInto(near, src.image, Argb8(), f), 0);
    EXPECT_EQ(RawPixel(near.image, 0, 0) >> 24, 0u);

    OwnedImage withAlpha, out;
    // The color matches the transparent one but the pixel has alpha 0x80. The result keeps 8 in
    // its top four bits; a 0 there would mean the color test had overruled the stored alpha.
    MakeImage(withAlpha, 1, 1, Argb8(), {0x80FF00FF});
    f.transparentColor = 0xFF00FF;
    ASSERT_EQ(ConvertInto(out, withAlpha.image, kArgb4444, f), 0);
    EXPECT_EQ(RawPixel(out.image, 0, 0), 0x8F0Fu) << "the source's own alpha wins";
}

TEST_F(Convert, AlphaSourceSuppliesAlphaFromItsRedChannel) {
    OwnedImage src, alpha, dst;
    MakeImage(src, 3, 1, Rgb24(), {0x102030, 0x405060, 0x708090});
    // In a gray palette each index stands for its own level, so the red channel read from these
    // pixels is 0, 0x80 and 0xFF.
    MakeImage(alpha, 3, 1, Gray(), {0, 0x80, 0xFF});
    Flags f;
    f.alpha = &alpha.image;
    f.useTransparent = 1;  // an alpha source takes precedence
    // If the color test were used, pixel 1 would be opaque; its 0x80 shows that the alpha image
    // decided.
    f.transparentColor = 0x102030;
    ASSERT_EQ(ConvertInto(dst, src.image, Argb8(), f), 0);
    EXPECT_EQ(Row(dst.image, 0), (std::vector<uint32_t>{0x00102030, 0x80405060, 0xFF708090}));

    OwnedImage alpha565, dst4444;
    // Red 16 of 31 widens to 131, and 131 >> 4 gives the 8 expected in the four-bit alpha; red 31
    // gives 15.
    MakeImage(alpha565, 3, 1, kRgb565, {0x0000, 0x8000, 0xF800});
    f.alpha = &alpha565.image;
    ASSERT_EQ(ConvertInto(dst4444, src.image, kArgb4444, f), 0);
    EXPECT_EQ(RawPixel(dst4444.image, 0, 0) >> 12, 0u);
    EXPECT_EQ(RawPixel(dst4444.image, 1, 0) >> 12, 8u);
    EXPECT_EQ(RawPixel(dst4444.image, 2, 0) >> 12, 15u);

    OwnedImage own, keep;
    // The alpha image holds 0 at this position, so 0x40 in the result can come only from the
    // source pixel.
    MakeImage(own, 1, 1, Argb8(), {0x40FFFFFF});
    f.alpha = &alpha.image;
    ASSERT_EQ(ConvertInto(keep, own.image, Argb8(), f), 0);
    EXPECT_EQ(RawPixel(keep.image, 0, 0), 0x40FFFFFFu) << "a source with alpha keeps its own";
}

TEST_F(Convert, RedToAlphaAndAlphaOnly) {
    OwnedImage src;
    MakeImage(src, 2, 1, Rgb24(), {0x80FF00, 0x11FFFF});
    OwnedImage red, only;
    Flags f;
    // Red is copied into alpha and also stays in the color: 0x80FF00 becomes 0x8080FF00.
    f.redToAlpha = 1;
    ASSERT_EQ(ConvertInto(red, src.image, Argb8(), f), 0);
    EXPECT_EQ(Row(red.image, 0), (std::vector<uint32_t>{0x8080FF00, 0x1111FFFF}));
    // redToAlpha is still set, so alpha comes from red while the color channels are written as 0.
    f.alphaOnly = 1;
    ASSERT_EQ(ConvertInto(only, src.image, Argb8(), f), 0);
    EXPECT_EQ(Row(only.image, 0), (std::vector<uint32_t>{0x80000000, 0x11000000}));

    OwnedImage single;  // a one-channel 8-bit alpha target
    // The only mask is alpha, so each destination byte is the alpha value itself. Having 8 bits
    // and no color masks must not make it a palette format.
    ASSERT_EQ(ConvertInto(single, src.image, MaskFormat(8, 0, 0, 0, 0xFF), f), 0);
    EXPECT_EQ(Row(single.image, 0), (std::vector<uint32_t>{0x80, 0x11}));
}

// ---- dithering --------------------------------------------------------------------

TEST_F(Convert, OrderedDitherRaisesPixelsAboveTheMatrixThreshold) {
    // 8 to 5 bits drops 3 bits; a dropped value of 4 beats thresholds (m >> 1) < 4.
    const int matrix[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    OwnedImage src, dst;
    MakeImage(src, 4, 4, Rgb24(), std::vector<uint32_t>(16, 0x0C0C0C));  // 12 = step 1, dropped 4
    Flags f;
    f.dither = DITHER_ORDERED;
    ASSERT_EQ(ConvertInto(dst, src.image, kRgb565, f), 0);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            uint32_t px = RawPixel(dst.image, x, y);
            uint32_t red = px >> 11, blue = px & 31;
            uint32_t expected = (matrix[y][x] >> 1) < 4 ? 2 : 1;
            EXPECT_EQ(red, expected) << x << "," << y;
            EXPECT_EQ(blue, expected) << x << "," << y;
            // Zero dropped bits must not step up even at the cells with threshold 0, which needs a
            // strict comparison.
            EXPECT_EQ((px >> 5) & 63, 3u) << "green drops only 2 bits: 12 >> 2 = 3, dropped 0";
        }
}

TEST_F(Convert, ErrorCarryDitherAccumulatesAlongTheRow) {
    OwnedImage src, dst;
    // Red 0x0C: dropped 4 of 8 per pixel, so every second pixel steps up.
    MakeImage(src, 4, 2, Rgb24(), std::vector<uint32_t>(8, 0x0C0000));
    Flags f;
    f.dither = DITHER_CARRY;
    ASSERT_EQ(ConvertInto(dst, src.image, kRgb565, f), 0);
    for (int y = 0; y < 2; y++) {
        std::vector<uint32_t> reds;
        for (uint32_t px : Row(dst.image, y)) reds.push_back(px >> 11);
        EXPECT_EQ(reds, (std::vector<uint32_t>{1, 2, 1, 2})) << "row " << y << " starts a fresh carry";
    }
    // Dithering never steps past the top value.
    OwnedImage top, topOut;
    // Each pixel drops 7, so the carry soon passes 8, but 31 + 1 would overflow the five-bit field
    // into its neighbour. The step has to be held at the top value.
    MakeImage(top, 4, 1, Rgb24(), std::vector<uint32_t>(4, 0xFFFFFF));
    ASSERT_EQ(ConvertInto(topOut, top.image, kRgb565, f), 0);
    EXPECT_EQ(Row(topOut.image, 0), std::vector<uint32_t>(4, 0xFFFF));
}

TEST_F(Convert, NoDitherWithoutNarrowing) {
    OwnedImage src, dst;
    // Red and blue are 1 of 31 and green 2 of 63, all of which widen to 8. No bits are dropped, so
    // the dither flag must make no difference.
    MakeImage(src, 4, 1, kRgb565, {0x0841, 0x0841, 0x0841, 0x0841});
    Flags f;
    f.dither = DITHER_ORDERED;
    ASSERT_EQ(ConvertInto(dst, src.image, Argb8(), f), 0);
    EXPECT_EQ(Row(dst.image, 0), std::vector<uint32_t>(4, 0xFF080808));
}

// ---- float and half channels ------------------------------------------------------

TEST_F(Convert, HalfToFloatKnownValues) {
    struct Case {
        uint16_t half;
        float value;
    } cases[] = {{0x3C00, 1.0f}, {0xC000, -2.0f}, {0x3800, 0.5f}, {0x7BFF, 65504.0f}, {0x0000, 0.0f},
                 {0x0001, 5.9604645e-8f}, {0x0400, 6.1035156e-5f}, {0x3555, 0.33325195f}};
    for (auto& c : cases) EXPECT_EQ(HalfToFloat(c.half), c.value) << std::hex << c.half;
    EXPECT_TRUE(std::isinf(HalfToFloat(0x7C00)));
    EXPECT_TRUE(std::isnan(HalfToFloat(0x7E00)));
    // Negative zero compares equal to 0.0f, so its sign has to be tested separately.
    EXPECT_TRUE(std::signbit(HalfToFloat(0x8000)));
}

TEST_F(Convert, FloatToHalfRoundTripsEveryHalf) {
    for (uint32_t h = 0; h < 0x10000; h++) {
        // An all-ones exponent with a nonzero fraction is a NaN, whose payload need not survive.
        // The two infinities have a zero fraction and stay in the loop.
        if ((h & 0x7C00) == 0x7C00 && (h & 0x3FF)) continue;  // NaN payloads
        ASSERT_EQ(FloatToHalf(HalfToFloat(static_cast<uint16_t>(h))), h) << std::hex << h;
    }
    // Above the largest half, 65504, the result is infinity rather than a clamped maximum; far
    // below the smallest subnormal, about 6.0e-8, it is zero.
    EXPECT_EQ(FloatToHalf(1.0e6f), 0x7C00);
    EXPECT_EQ(FloatToHalf(1.0e-10f), 0x0000);
    // The value is 1 + 2^-11, midway between 0x3C00 and 0x3C01; the pattern with an even last bit
    // wins.
    EXPECT_EQ(FloatToHalf(1.00048828125f), 0x3C00) << "halfway rounds to even";
}

TEST_F(Convert, FloatChannelsConvertBothWays) {
    ColorFormat f32, f16, r32;
    // No masks are given; the layout comes from the last arguments: four channels of 32 bits, four
    // of 16 bits, and one of 32 bits.
    MakeMaskFormat(&f32, 0, 0, 0, 0, 0, 4, 32, 1);
    MakeMaskFormat(&f16, 0, 0, 0, 0, 0, 4, 16, 1);
    MakeMaskFormat(&r32, 0, 0, 0, 0, 0, 1, 32, 1);

    OwnedImage src;
    MakeImage(src, 2, 1, Argb8(), {0x80FF0033, 0x00000000});
    OwnedImage fl;
    ASSERT_EQ(ConvertInto(fl, src.image, f32), 0);
    // Float channels lie in the order red, green, blue, alpha, unlike the bytes of an ARGB8 pixel,
    // which start with blue.
    const float* v = reinterpret_cast<const float*>(fl->Pixels);
    EXPECT_FLOAT_EQ(v[0], 1.0f);
    EXPECT_FLOAT_EQ(v[1], 0.0f);
    EXPECT_FLOAT_EQ(v[2], 0x33 / 255.0f);
    EXPECT_FLOAT_EQ(v[3], 128 / 255.0f);

    // Out-of-range floats clamp; a missing channel counts as 1.0.
    OwnedImage big;
    ASSERT_EQ(CreatePixelImage(3, 1, &r32, big.get()), 0);
    const float reds[3] = {1.5f, -0.5f, 0.5f};
    std::memcpy(big->Pixels, reds, sizeof reds);
    OwnedImage back;
    ASSERT_EQ(ConvertInto(back, big.image, Argb8()), 0);
    // Red 1.5 is held at 0xFF and -0.5 at 0; 0.5 * 255 = 127.5 rounds up to 0x80. Green, blue and
    // alpha are absent and read as full, where a color channel missing from a mask format reads as
    // 0.
    EXPECT_EQ(Row(back.image, 0), (std::vector<uint32_t>{0xFFFFFFFF, 0xFF00FFFF, 0xFF80FFFF}));

    OwnedImage half;
    ASSERT_EQ(ConvertInto(half, src.image, f16), 0);
    const uint16_t* h = reinterpret_cast<const uint16_t*>(half->Pixels);
    EXPECT_EQ(h[0], 0x3C00);
    EXPECT_EQ(h[1], 0x0000);
    OwnedImage fromHalf;
    ASSERT_EQ(ConvertInto(fromHalf, half.image, Argb8()), 0);
    // A half has 11 significant bits, enough to tell all 256 levels apart, provided the way back
    // rounds to the nearest level.
    EXPECT_EQ(Row(fromHalf.image, 0), Row(src.image, 0)) << "8-bit values survive a round trip through halves";

    OwnedImage same;
    ASSERT_EQ(ConvertInto(same, fl.image, f32), 0);
    // Two pixels of four 4-byte floats make 32 bytes; an equal layout must be copied bit for bit.
    EXPECT_EQ(std::memcmp(same->Pixels, fl->Pixels, 32), 0);
}

// ---- blits ------------------------------------------------------------------------

TEST_F(Convert, BlitImageClipsNegativePointsAndSizes) {
    std::vector<uint32_t> cols;
    // Each pixel names its source column, so a wrong shift can be read directly from the failing
    // row.
    for (uint32_t i = 0; i < 10; i++) cols.push_back(100 + i);
    OwnedImage src;
    MakeImage(src, 10, 1, Argb8(), cols);
    struct Case {
        const char* name;
        int sx, sy, w, h, dx, dy;
        std::vector<uint32_t> row;
    } cases[] = {
        {"negative source x", -3, 0, 10, 1, 0, 0, {0, 0, 0, 100, 101, 102, 103, 104, 105, 106}},
        {"negative dest x", 0, 0, 10, 1, -4, 0, {104, 105, 106, 107, 108, 109, 0, 0, 0, 0}},
        {"cut to the dest", 0, 0, 10, 1, 7, 0, {0, 0, 0, 0, 0, 0, 0, 100, 101, 102}},
        {"cut to the source", 8, 0, 10, 1, 0, 0, {108, 109, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"nothing left", 0, 0, 10, 1, 10, 0, std::vector<uint32_t>(10, 0)},
        {"negative height to nothing", 0, -1, 10, 1, 0, 0, std::vector<uint32_t>(10, 0)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage dst;
        MakeImage(dst, 10, 1, Argb8(), std::vector<uint32_t>(10, 0));
        // A blit that is clipped away completely is a success that writes nothing, not an error.
        EXPECT_EQ(BlitImage(c.sx, c.sy, c.w, c.h, c.dx, c.dy, src.get(), dst.get()), 0);
        EXPECT_EQ(Row(dst.image, 0), c.row);
    }
}

TEST_F(Convert, BlitImageDecodesCompressedSources) {
    ColorFormat dxt = Argb8();
    dxt.Kind = COLOR_KIND_DXT1;
    OwnedImage src, dst;
    ASSERT_EQ(CreatePixelImage(4, 4, &dxt, src.get()), 0);
    // A DXT1 block is two 16-bit colors, low byte first, then sixteen 2-bit indices. Both colors
    // are 0x001F and the indices are 0, so all 4 x 4 pixels are full blue.
    const uint8_t block[8] = {0x1F, 0x00, 0x1F, 0x00, 0, 0, 0, 0};  // pure blue
    std::memcpy(src->Pixels, block, 8);
    MakeImage(dst, 2, 2, kRgb565, {0, 0, 0, 0});
    // The 4 x 4 source is larger than the 2 x 2 destination, so the whole-image blit relies on
    // clipping too.
    ASSERT_EQ(BlitWholeImage(0, 0, src.get(), dst.get()), 0);
    EXPECT_EQ(RawPixel(dst.image, 1, 1), 0x001Fu);
    // The blit decodes the source image itself, not a temporary copy, so the caller's image is no
    // longer compressed afterwards.
    EXPECT_EQ(src->Format.Kind, COLOR_KIND_PLAIN);
}

TEST_F(Convert, ScaleBlitNearestRepeatsPixels) {
    OwnedImage src, dst;
    MakeImage(src, 2, 2, Argb8(), {1, 2, 3, 4});
    MakeImage(dst, 4, 4, Argb8(), std::vector<uint32_t>(16, 0));
    // Destination column x reads source column x * 2 / 4, rounded down: 0, 0, 1, 1. Rows follow
    // the same rule.
    ASSERT_EQ(ScaleBlitImage(0, 0, 2, 2, src.get(), 0, 0, 4, 4, dst.get(), 0), 0);
    EXPECT_EQ(Row(dst.image, 0), (std::vector<uint32_t>{1, 1, 2, 2}));
    EXPECT_EQ(Row(dst.image, 1), (std::vector<uint32_t>{1, 1, 2, 2}));
    EXPECT_EQ(Row(dst.image, 3), (std::vector<uint32_t>{3, 3, 4, 4}));

    OwnedImage small;  // shrinking picks every other pixel
    MakeImage(small, 2, 1, Argb8(), {0, 0});
    // Reads the enlarged row 1, 1, 2, 2 at columns 0 and 2.
    ASSERT_EQ(ScaleBlitImage(0, 0, 4, 1, dst.get(), 0, 0, 2, 1, small.get(), 0), 0);
    EXPECT_EQ(Row(small.image, 0), (std::vector<uint32_t>{1, 2}));
}

TEST_F(Convert, ScaleBlitBilinearKeepsFlatAreasAndBlendsNeighbours) {
    OwnedImage flat, big;
    MakeImage(flat, 3, 3, Argb8(), std::vector<uint32_t>(9, 0xFFFFFFFF));
    MakeImage(big, 7, 5, Argb8(), std::vector<uint32_t>(35, 0));
    // 3 to 7 and 3 to 5 give fractional steps, so the blend weights vary. They must add up to the
    // full weight everywhere, or white would drop below 255.
    ASSERT_EQ(ScaleBlitImage(0, 0, 3, 3, flat.get(), 0, 0, 7, 5, big.get(), 1), 0);
    for (int y = 0; y < 5; y++) EXPECT_EQ(Row(big.image, y), std::vector<uint32_t>(7, 0xFFFFFFFF)) << y;

    OwnedImage ramp, out;
    // Levels 0 and 200: the sample halfway between them is 100, or 0x64. The one at 1.5 blends
    // column 1 with itself and stays at 200.
    MakeImage(ramp, 2, 1, Argb8(), {0xFF000000, 0xFFC8C8C8});
    MakeImage(out, 4, 1, Argb8(), std::vector<uint32_t>(4, 0));
    ASSERT_EQ(ScaleBlitImage(0, 0, 2, 1, ramp.get(), 0, 0, 4, 1, out.get(), 1), 0);
    // Samples at 0, 0.5, 1, 1.5; the last column repeats past the edge.
    EXPECT_EQ(Row(out.image, 0), (std::vector<uint32_t>{0xFF000000, 0xFF646464, 0xFFC8C8C8, 0xFFC8C8C8}));
}

TEST_F(Convert, ScaleBlitRefusesRectanglesOutsideTheImages) {
    OwnedImage src, dst;
    MakeImage(src, 4, 4, Argb8(), std::vector<uint32_t>(16, 1));
    MakeImage(dst, 4, 4, Argb8(), std::vector<uint32_t>(16, 0));
    // The numbers are edges, left, top, right, bottom, first for the source and then for the
    // destination. {2, 0, 2, 2} is therefore an empty rectangle and {3, 0, 1, 4} an inverted one.
    // Unlike BlitImage, this call refuses a rectangle that sticks out instead of clipping it.
    const int bad[][8] = {{-1, 0, 2, 2, 0, 0, 2, 2}, {0, 0, 5, 2, 0, 0, 2, 2}, {2, 0, 2, 2, 0, 0, 2, 2},
                          {0, 0, 2, 2, 0, 0, 5, 2}, {0, 0, 2, 2, 3, 0, 1, 4}, {0, 0, 2, 2, 0, -1, 2, 2}};
    for (auto& b : bad)
        EXPECT_EQ(ScaleBlitImage(b[0], b[1], b[2], b[3], src.get(), b[4], b[5], b[6], b[7], dst.get(), 0), -1);
    EXPECT_EQ(Row(dst.image, 0), std::vector<uint32_t>(4, 0));
    // Both rectangles are 2 x 2, so the pixels arrive unchanged although bilinear sampling is
    // asked for.
    ASSERT_EQ(ScaleBlitImage(1, 1, 3, 3, src.get(), 0, 0, 2, 2, dst.get(), 1), 0) << "same size is a blit";
    EXPECT_EQ(Row(dst.image, 0), (std::vector<uint32_t>{1, 1, 0, 0}));
}

TEST_F(Convert, PremultiplyAlpha) {
    OwnedImage image;
    // With alpha 0x80, 200 becomes 200 * 128 / 255 = 100, 100 becomes 50 and 50 becomes 25, or
    // 0x64, 0x32 and 0x19. Full alpha changes nothing, zero alpha clears the color, and alpha
    // itself is kept.
    MakeImage(image, 3, 1, Argb8(), {0x80C86432, 0xFFC86432, 0x00C86432});
    ASSERT_EQ(PremultiplyAlpha(image.get()), 0);
    EXPECT_EQ(Row(image.image, 0), (std::vector<uint32_t>{0x80643219, 0xFFC86432, 0x00000000}));

    OwnedImage opaque;
    MakeImage(opaque, 1, 1, Rgb24(), {0xC86432});
    ASSERT_EQ(PremultiplyAlpha(opaque.get()), 0);
    EXPECT_EQ(opaque->Format.BytesPerPixel, 3) << "an image without alpha is left alone";
    EXPECT_EQ(RawPixel(opaque.image, 0, 0), 0xC86432u);

    OwnedImage other;
    // Widens to 0x88FFFFFF first, and 255 * 136 / 255 = 136 then gives 0x88 in each channel.
    // Pixels grow from 2 to 4 bytes, so callers must read the format, pitch and pixel pointer
    // again after the call.
    MakeImage(other, 1, 1, kArgb4444, {0x8FFF});
    ASSERT_EQ(PremultiplyAlpha(other.get()), 0);
    EXPECT_TRUE(IsArgb8Format(&other->Format)) << "other alpha formats become ARGB8";
    EXPECT_EQ(RawPixel(other.image, 0, 0), 0x88888888u);
}

TEST_F(Convert, PremultiplyingAViewTouchesOnlyTheView) {
    OwnedImage image;
    MakeImage(image, 4, 2, Argb8(), std::vector<uint32_t>(8, 0x80FFFFFF));
    PixelImage view;
    // The view covers columns 2 and 3 of row 1 and shares the image's memory, so the results are
    // read through the parent image.
    ASSERT_EQ(MakeSubImage(image.get(), 2, 1, 4, 2, &view), 0);
    ASSERT_EQ(PremultiplyAlpha(&view), 0);
    // 255 * 128 / 255 = 128. The first two pixels of the row lie outside the view and must stay
    // white, although they belong to the same row of memory.
    EXPECT_EQ(Row(image.image, 1), (std::vector<uint32_t>{0x80FFFFFF, 0x80FFFFFF, 0x80808080, 0x80808080}));
    EXPECT_EQ(Row(image.image, 0), std::vector<uint32_t>(4, 0x80FFFFFF));
}

// A view cannot take a new ARGB8 block, and rewriting its rectangle as ARGB8 would leave
// the source reading those bytes in its own format: both calls refuse, and free nothing.
TEST_F(Convert, ConvertingAViewOfAnotherFormatIsRefused) {
    const ColorFormat kArgb1555 = MaskFormat(16, 0x7C00, 0x3E0, 0x1F, 0x8000);
    // The pixel size equals that of ARGB8, so the result would fit in place; the refusal must rest
    // on the layout, not on the size.
    const ColorFormat kAbgr8 = MaskFormat(32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u);
    struct Case {
        const char* name;
        const ColorFormat* format;
        int x1, y1, x2, y2;
    } cases[] = {
        {"4444 inside", &kArgb4444, 1, 1, 3, 2},
        {"1555 inside", &kArgb1555, 1, 1, 3, 2},
        {"abgr8 inside (same pixel size)", &kAbgr8, 1, 1, 3, 2},
        {"4444 at the origin, whole image", &kArgb4444, 0, 0, 4, 2},
        {"4444 at the origin, top row", &kArgb4444, 0, 0, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage source;
        std::vector<uint32_t> pixels(8);
        for (size_t i = 0; i < pixels.size(); i++) pixels[i] = 0x80000000u + 0x01234567u * static_cast<uint32_t>(i);
        MakeImage(source, 4, 2, *c.format, pixels);
        // Read back from the image instead of reusing the list above, so the comparison is between
        // values as the format stores them.
        const std::vector<uint32_t> before[2] = {Row(source.image, 0), Row(source.image, 1)};
        PixelImage view;
        ASSERT_EQ(MakeSubImage(source.get(), c.x1, c.y1, c.x2, c.y2, &view), 0);
        // Remembered to show that a refused call does not point the view at other memory.
        uint8_t* const lent = view.Pixels;

        EXPECT_EQ(PremultiplyAlpha(&view), -1);
        EXPECT_EQ(ConvertImageToArgb8(&view), -1);
        EXPECT_EQ(view.Pixels, lent);
        EXPECT_EQ(std::memcmp(&view.Format, c.format, sizeof view.Format), 0) << "the view keeps its format";
        EXPECT_EQ(Row(source.image, 0), before[0]);
        EXPECT_EQ(Row(source.image, 1), before[1]);
    }
}

TEST_F(Convert, ConvertImageToArgb8KeepsCubeFaces) {
    OwnedImage cube;
    ColorFormat rgb24 = Rgb24();
    // The six faces are stacked one below another in a single block. The image is created with 6
    // rows so that the block has room for them, and Height is lowered to that of one face
    // afterwards; with the steps reversed there would be storage for one face only.
    ASSERT_EQ(CreatePixelImage(1, 6, &rgb24, cube.get()), 0);
    for (int f = 0; f < 6; f++) std::memset(cube->Pixels + f * cube->Pitch, 10 * f, 3);
    // Height counts the rows of a single face, so a conversion that looks at Height alone would
    // handle the first face and lose the other five.
    cube->Height = 1;
    cube->CubeFaces = 6;
    ASSERT_EQ(ConvertImageToArgb8(cube.get()), 0);
    EXPECT_EQ(cube->CubeFaces, 6u);
    EXPECT_EQ(cube->Height, 1);
    for (int f = 0; f < 6; f++) {
        uint32_t v;
        // Pitch is read again here because the conversion changes the pixel size from 3 to 4
        // bytes.
        std::memcpy(&v, cube->Pixels + f * cube->Pitch, 4);
        uint32_t c = 10u * f;
        EXPECT_EQ(v, 0xFF000000u | (c << 16) | (c << 8) | c) << "face " << f;
    }
}

TEST_F(Convert, HalfScaleBlitAveragesBlocks) {
    OwnedImage src;
    // Each 2 x 2 block is averaged per channel and truncated. In the left block alpha is (4 + 8 +
    // 12 + 16) / 4 = 10 and blue (0 + 1 + 255 + 2) / 4 = 64.5, stored as 0x40; the sum of 258 must
    // not spill into green. In the right block blue is 65 / 4, stored as 0x10.
    MakeImage(src, 4, 2, Argb8(), {0x04000000, 0x08000001, 0x10000010, 0x10000010,
                                   0x0C0000FF, 0x10000002, 0x10000010, 0x10000011});
    OwnedImage dst;
    MakeImage(dst, 2, 1, Argb8(), {0, 0});
    ASSERT_EQ(HalfScaleBlit(&src->Format, dst->Pixels, dst->Pitch, src->Pixels, src->Pitch, 0, 0, 0, 0, 4, 2), 0);
    EXPECT_EQ(Row(dst.image, 0), (std::vector<uint32_t>{0x0A000040, 0x10000010}));

    OwnedImage column;  // width 1: vertical pairs only
    // Red 31 and 0 average to 15; blue 31 and 29 average to 30.
    MakeImage(column, 1, 4, kRgb565, {0xF800, 0x0000, 0x001F, 0x001D});
    OwnedImage half;
    MakeImage(half, 1, 2, kRgb565, {0, 0});
    ASSERT_EQ(HalfScaleBlit(&column->Format, half->Pixels, half->Pitch, column->Pixels, column->Pitch, 0, 0, 0, 0, 1,
                            4),
              0);
    EXPECT_EQ(RawPixel(half.image, 0, 0), 15u << 11);
    EXPECT_EQ(RawPixel(half.image, 0, 1), 30u);

    OwnedImage one;
    MakeImage(one, 1, 1, kRgb565, {0});
    // Starts at source row 2, where the pixel is 0x001F; with one row and one column there is
    // nothing to average.
    ASSERT_EQ(HalfScaleBlit(&column->Format, one->Pixels, one->Pitch, column->Pixels, column->Pitch, 0, 0, 0, 2, 1, 1),
              0);
    EXPECT_EQ(RawPixel(one.image, 0, 0), 0x001Fu) << "1 x 1 copies the pixel";

    // The size is that of the source, and a side must be even or exactly 1: width 3, and height 3
    // below, would leave half a block.
    EXPECT_EQ(HalfScaleBlit(&src->Format, dst->Pixels, dst->Pitch, src->Pixels, src->Pitch, 0, 0, 0, 0, 3, 2), -1);
    EXPECT_EQ(HalfScaleBlit(&src->Format, dst->Pixels, dst->Pitch, src->Pixels, src->Pitch, 0, 0, 0, 0, 4, 3), -1);
    ColorFormat rgb24 = Rgb24();
    // The size is valid here, so the refusal is due to the 24-bit format.
    EXPECT_EQ(HalfScaleBlit(&rgb24, dst->Pixels, dst->Pitch, src->Pixels, src->Pitch, 0, 0, 0, 0, 2, 2), -1);
}

}  // namespace
