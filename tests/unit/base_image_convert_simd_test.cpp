// The vector kernels behind ConvertPixels and PremultiplyAlpha: at every level this
// processor runs, the bytes written equal those of the per-pixel loops, for random
// pixels, widths on both sides of each vector size, unaligned starts and every dither
// row and column; nothing outside the rectangle changes.
#include "ImageTestSupport.h"
#include "LoggedTest.h"
#include "KrBaseImage.h"
#include "KrBaseImageConvertSimd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Korin;
using KorinTest::MaskFormat;

namespace {

// Conversion calls take no level argument: the kernel level is state shared by the whole program,
// set through SetPixelKernelLevel. Tests switch it freely, so the fixture puts it back when a test
// ends, and a later test does not inherit the plain loops or a lower vector level.
class ConvertKernels : public KorinTest::LeakCheckedTest {
protected:
    // Runs after a failed ASSERT too, so an early exit from a test body still restores the level.
    void TearDown() override {
        SetPixelKernelLevel(BestPixelKernelLevel());
        KorinTest::LeakCheckedTest::TearDown();
    }
    // The vector levels this processor runs (none on a machine without SSE2).
    static std::vector<int> VectorLevels() {
        std::vector<int> levels;
        // Levels are consecutive integers, so counting up from SSE2 visits each one. If the best
        // level is below SSE2 the loop body does not run and the list is empty, which the tests
        // turn into a skip.
        for (int l = PIXEL_KERNELS_SSE2; l <= BestPixelKernelLevel(); l++) levels.push_back(l);
        return levels;
    }
};

// A linear congruential generator: the same seed gives the same bytes on every run, so a mismatch
// can be reproduced from the width and left offset in its message.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 23 to 30 of the state, because the low bits of such a generator repeat after
        // very short periods.
        b = static_cast<uint8_t>(seed >> 23);
    }
    return v;
}

ColorFormat Rgb24() {
    ColorFormat f;
    MakeRgb24Format(&f);
    return f;
}
ColorFormat Xrgb8() {
    ColorFormat f;
    MakeXrgb8Format(&f);
    return f;
}

struct Pair {
    const char* name;
    ColorFormat source, dest;
};

// Runs one conversion at a level into a destination filled with a marker pattern.
std::vector<uint8_t> ConvertAtLevel(int level, const Pair& p, const std::vector<uint8_t>& source, int sourcePitch,
                         const RectI& rect, int destX, int destY, int destPitch, int destHeight, int dither) {
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(SetPixelKernelLevel(level), 0);
    // The fixed seed gives the plain run and the vector run identical starting bytes. Comparing
    // whole buffers therefore also catches a stray write into the margins, the row padding or the
    // spare rows.
    std::vector<uint8_t> dest = RandomBytes(static_cast<size_t>(destPitch) * destHeight, 99);
    EXPECT_EQ(ConvertPixels(dest.data(), destPitch, &p.dest, source.data(), sourcePitch, &p.source, nullptr, 0, nullptr,
                            destX, destY, &rect, 0, 0, 0, dither, 0, 0, 0, 0),
              0);
    return dest;
}

}  // namespace

TEST_F(ConvertKernels, EveryLevelWritesThePerPixelLoopsBytes) {
    // Source and destination layouts always differ here, so none of the pairs is a plain copy. The
    // XRGB8 and RGB24 sources have no alpha to read, so a destination with alpha must be given
    // full alpha.
    const Pair pairs[] = {
        {"ARGB8 -> R5G6B5", KorinTest::Argb8(), MaskFormat(16, 0xF800, 0x7E0, 0x1F, 0)},
        {"ARGB8 -> X1R5G5B5", KorinTest::Argb8(), MaskFormat(16, 0x7C00, 0x3E0, 0x1F, 0)},
        {"ARGB8 -> A1R5G5B5", KorinTest::Argb8(), MaskFormat(16, 0x7C00, 0x3E0, 0x1F, 0x8000)},
        {"ARGB8 -> A4R4G4B4", KorinTest::Argb8(), MaskFormat(16, 0xF00, 0xF0, 0xF, 0xF000)},
        {"XRGB8 -> A4R4G4B4 (full alpha)", Xrgb8(), MaskFormat(16, 0xF00, 0xF0, 0xF, 0xF000)},
        {"XRGB8 -> R5G6B5", Xrgb8(), MaskFormat(16, 0xF800, 0x7E0, 0x1F, 0)},
        {"ARGB8 -> XRGB8", KorinTest::Argb8(), Xrgb8()},
        {"XRGB8 -> ARGB8", Xrgb8(), KorinTest::Argb8()},
        {"RGB24 -> ARGB8", Rgb24(), KorinTest::Argb8()},
        {"RGB24 -> XRGB8", Rgb24(), Xrgb8()},
    };
    const std::vector<int> levels = VectorLevels();
    if (levels.empty()) GTEST_SKIP() << "no vector level on this processor";
    // Values just below, at and just above multiples of 8, 16 and 32 exercise full vectors,
    // leftover pixels and rows too short for one vector.
    const int widths[] = {1, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 48, 49, 67};
    const int height = 5;
    for (const Pair& p : pairs) {
        const int sb = p.source.BytesPerPixel, db = p.dest.BytesPerPixel;
        for (int w : widths) {
            for (int left : {0, 1, 3}) {  // unaligned source starts
                // The 5 spare bytes shift the alignment from row to row: width 8, left 1 and
                // 4-byte pixels give a pitch of 41, so the rectangle's rows start at bytes 45, 86,
                // 127 and so on.
                const int sourcePitch = (w + left) * sb + 5;
                // One row more than the height, because the rectangle starts at row 1.
                const std::vector<uint8_t> source =
                    RandomBytes(static_cast<size_t>(sourcePitch) * (height + 1), static_cast<uint32_t>(w * 31 + left));
                for (int destX : {0, 2, 5}) {
                    for (int destY : {0, 1, 3}) {
                        for (int dither : {DITHER_NONE, DITHER_ORDERED, DITHER_CARRY}) {
                            const RectI rect{left, 1, left + w, 1 + height};
                            // The 3 bytes after each row and the extra row at the bottom are guard
                            // space: a kernel that stores a whole vector past the last pixel
                            // changes them.
                            const int destPitch = (destX + w) * db + 3, destHeight = destY + height + 1;
                            const std::vector<uint8_t> expected = ConvertAtLevel(PIXEL_KERNELS_PLAIN, p, source, sourcePitch, rect,
                                                                      destX, destY, destPitch, destHeight, dither);
                            for (int level : levels) {
                                const std::vector<uint8_t> got =
                                    ConvertAtLevel(level, p, source, sourcePitch, rect, destX, destY, destPitch, destHeight, dither);
                                // ASSERT stops at the first mismatch; otherwise one faulty kernel
                                // would print thousands of buffers.
                                ASSERT_EQ(got, expected) << p.name << ", level " << level << ", width " << w << ", left "
                                                         << left << ", dest " << destX << "," << destY << ", dither "
                                                         << dither;
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST_F(ConvertKernels, PremultiplyMatchesAtEveryLevel) {
    const std::vector<int> levels = VectorLevels();
    if (levels.empty()) GTEST_SKIP() << "no vector level on this processor";
    for (int w : {1, 3, 4, 5, 8, 9, 13, 17, 33}) {
        std::vector<uint8_t> pixels = RandomBytes(static_cast<size_t>(w) * 3 * 4, static_cast<uint32_t>(w));
        // The corners of the alpha range and the pixel of the documented case.
        const uint8_t fixed[][4] = {{50, 100, 200, 128}, {255, 255, 255, 255}, {255, 255, 255, 0}, {1, 2, 3, 1}};
        // Width 1 has just 3 pixels, so the fourth fixed pixel is left out there.
        for (size_t k = 0; k < 4 && k < static_cast<size_t>(w) * 3; k++) std::memcpy(&pixels[4 * k], fixed[k], 4);
        // PremultiplyAlpha works in place, so each level gets a fresh image filled from the same
        // pixels. Rows are copied in and out by Pitch, and the result leaves out padding, whose
        // content is not compared.
        auto premultiplied = [&](int level) {
            EXPECT_EQ(SetPixelKernelLevel(level), 0);
            KorinTest::OwnedImage image;
            EXPECT_EQ(CreateArgb8Image(w, 3, image.get()), 0);
            for (int y = 0; y < 3; y++)
                std::memcpy(image->Pixels + y * image->Pitch, &pixels[static_cast<size_t>(y) * w * 4],
                            static_cast<size_t>(w) * 4);
            EXPECT_EQ(PremultiplyAlpha(image.get()), 0);
            std::vector<uint8_t> out;
            for (int y = 0; y < 3; y++)
                out.insert(out.end(), image->Pixels + y * image->Pitch, image->Pixels + y * image->Pitch + w * 4);
            return out;
        };
        const std::vector<uint8_t> expected = premultiplied(PIXEL_KERNELS_PLAIN);
        // Bytes lie in the order blue, green, red, alpha. With alpha 128, 50 * 128 / 255 is 25.1,
        // 100 gives 50.2 and 200 gives 100.4, stored as 25, 50 and 100. This pins the plain loops
        // to known values before they serve as the reference.
        EXPECT_EQ(expected[0], 25);
        EXPECT_EQ(expected[1], 50);
        EXPECT_EQ(expected[2], 100);
        for (int level : levels) EXPECT_EQ(premultiplied(level), expected) << "level " << level << ", width " << w;
    }
}

TEST_F(ConvertKernels, LevelsTheProcessorLacksAreRefused) {
    // Out-of-range levels on both sides return -1 instead of being clamped to the nearest valid
    // one.
    EXPECT_EQ(SetPixelKernelLevel(PIXEL_KERNELS_AVX2 + 1), -1);
    EXPECT_EQ(SetPixelKernelLevel(-1), -1);
    EXPECT_EQ(SetPixelKernelLevel(PIXEL_KERNELS_PLAIN), 0);
    EXPECT_EQ(ActivePixelKernelLevel(), PIXEL_KERNELS_PLAIN);
    // At the plain level the kernel table holds a null pointer here, so code that uses the table
    // must test an entry before calling it.
    EXPECT_EQ(ActivePixelKernels().pack32To16, nullptr);
    // Reached only on processors without AVX2; the level is still the plain one set above, which
    // makes an unwanted change visible.
    if (BestPixelKernelLevel() < PIXEL_KERNELS_AVX2) {
        EXPECT_EQ(SetPixelKernelLevel(PIXEL_KERNELS_AVX2), -1);
        EXPECT_EQ(ActivePixelKernelLevel(), PIXEL_KERNELS_PLAIN) << "a refused level changes nothing";
    }
}
