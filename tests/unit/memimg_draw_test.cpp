// Drawing into software images: the per-pixel program's arithmetic for each blend row
// and colour stage, the fast paths (run tables, copies, the SSE2 kernels) giving exactly
// what the per-pixel program gives, and the geometry of unscaled, scaled, mirrored and
// deformed draws and filled boxes (coverage, clipping, texel choice).
#include "ImageTestSupport.h"
#include "KrMemImg.h"
#include "KrMemImgDraw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace Korin;
using KorinTest::MakeImage;
using KorinTest::OwnedImage;

namespace {

// Zeroing makes the image count as invalid until something creates it, so the destructor releases
// only what a test really made, even when a failed ASSERT leaves the test early.
struct OwnedMem {
    MemImage image;
    OwnedMem() { std::memset(&image, 0, sizeof image); }
    ~OwnedMem() {
        if (IsValidMemImage(&image)) ReleaseMemImage(&image);
    }
    MemImage* get() { return &image; }
};

constexpr uint32_t kNoKey = MEMIMG_NO_TRANSPARENT;

// A w x h image of the kind from ARGB values (alpha images keep alpha; the key is 0xRRGGBB
// turned into the raw value of the kind).
void MakeMem(OwnedMem& m, int kind, int alpha, int w, int h, const std::vector<uint32_t>& argb,
             uint32_t key = kNoKey, int work = 1) {
    OwnedImage src;
    MakeImage(src, w, h, KorinTest::Argb8(), argb);
    // A kind of 8888 takes the key as it stands. For 5-6-5 the low bits of each channel are
    // dropped, so 0xFF00FF becomes 31 << 11 | 0 | 31 = 0xF81F.
    uint32_t raw = key;
    if (key != kNoKey && kind == MEMIMG_KIND_565)
        raw = (((key >> 19) & 31) << 11) | (((key >> 10) & 63) << 5) | ((key >> 3) & 31);
    // A failing ASSERT here returns from this helper only, and the calling test goes on. Pitch 0
    // lets the creation choose the row size, and work = 1 asks for the tables that the fast paths
    // read.
    ASSERT_EQ(CreateMemImage(m.get(), w, h, 0, raw, kind, 0, alpha, work, nullptr), 0);
    ASSERT_EQ(ConvertToMemImage(src.get(), nullptr, m.get(), 0, 0, w, h, 0, 0, 0), 0);
}

// The added term spreads the small range over the full 0 to 255: with 5 bits 31 gives 248 + 7 =
// 255 and 16 gives 128 + 3 = 131. Any width other than 5 is taken as 6 bits.
int Widen(int v, int bits) { return bits == 5 ? v * 8 + v * 7 / 31 : v * 4 + v * 3 / 63; }
// Adding 127 before the division rounds to the nearest step. With 5 bits, 200 gives (6200 + 127) /
// 255 = 24.
int Narrow(int v, int bits) { return bits == 5 ? (v * 31 + 127) / 255 : (v * 63 + 127) / 255; }

// A pixel of a software image as 0xAARRGGBB, the way drawing reads it.
uint32_t ReadArgb(const MemImage& m, int x, int y) {
    const MemImageBase& b = *m.base;
    const uint8_t* p = m.pixels + y * b.pitch + x * b.format.BytesPerPixel;
    // A plain 5-6-5 pixel fills two bytes only, so the upper half has to be zero beforehand.
    uint32_t v = 0;
    std::memcpy(&v, p, b.format.BytesPerPixel);
    if (b.kind == MEMIMG_KIND_8888) {
        // Without an alpha channel the key decides: a pixel equal to it reads as alpha 0, any
        // other as alpha 255. The unused top byte is masked away before the comparison.
        if (!b.alpha && b.transparentColor != kNoKey)
            return (v & 0xFFFFFF) == b.transparentColor ? (v & 0xFFFFFF) : (v | 0xFF000000u);
        return b.alpha ? v : (v | 0xFF000000u);
    }
    const uint32_t c = v & 0xFFFF;
    // A 5-6-5 image with alpha has the alpha byte in bits 16 to 23. One without it compares the
    // 16-bit colour with the raw key instead.
    uint32_t a = b.alpha ? (v >> 16) & 0xFF : (b.transparentColor != kNoKey && c == b.transparentColor ? 0 : 255);
    return (a << 24) | (uint32_t(Widen((c >> 11) & 31, 5)) << 16) | (uint32_t(Widen((c >> 5) & 63, 6)) << 8) |
           uint32_t(Widen(c & 31, 5));
}

// The counterpart of ReadArgb. For 5-6-5 the channels lose their low bits, so a value that is
// written and read back may differ: red 200 is stored as 24 and reads as 197.
void WriteArgb(MemImage& m, int x, int y, uint32_t argb) {
    const MemImageBase& b = *m.base;
    uint8_t* p = m.pixels + y * b.pitch + x * b.format.BytesPerPixel;
    uint32_t v = argb;
    if (b.kind == MEMIMG_KIND_565) {
        v = (uint32_t(Narrow((argb >> 16) & 255, 5)) << 11) | (uint32_t(Narrow((argb >> 8) & 255, 6)) << 5) |
            uint32_t(Narrow(argb & 255, 5));
        if (b.alpha) v |= ((argb >> 24) & 0xFF) << 16;
    }
    // Copies the low bytes of v, two for a plain 5-6-5 image and four for the others drawn here.
    // This relies on little-endian byte order, as ReadArgb does.
    std::memcpy(p, &v, b.format.BytesPerPixel);
}

// The colour bits that count: a target without alpha has none.
uint32_t Visible(const MemImage& m, uint32_t argb) { return m.base->alpha ? argb : (argb & 0xFFFFFFu); }

// With runs, the texels go in groups of five through transparent, opaque and random alpha,
// repeating after 15. The groups ignore row ends, so with a width of 23 the stretches start at
// other columns in each row.
std::vector<uint32_t> RandomPixels(std::mt19937& rng, int n, bool withRuns, uint32_t key) {
    std::vector<uint32_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        // One number is drawn per pixel whatever the options are, so the sequence depends only on
        // the seed and the count of pixels.
        uint32_t p = rng();
        if (withRuns) {
            // Stretches of transparent, opaque and partly transparent texels.
            const int kind = (i / 5) % 3;
            p = (p & 0xFFFFFF) | (kind == 0 ? 0u : kind == 1 ? 0xFF000000u : (p & 0xFF000000u));
            // In a keyed image the transparent stretch has to hold the key itself, because such an
            // image stores no alpha that could mark it.
            if (kind == 0 && key != MEMIMG_NO_TRANSPARENT) p = key;
        }
        v[static_cast<size_t>(i)] = p;
    }
    return v;
}

// Starts from the copy program, so fields not set here, such as textured and bilinear, keep their
// copy values. The three diffuse channels differ from each other, so an exchange of channels
// changes the result.
MemPixelProgram Program(int row, int stage, int useColor, int fromTexel, int constAlpha, int test, int func, int ref) {
    MemPixelProgram p = MemCopyProgram();
    p.row = row;
    p.stage = stage;
    p.useColor = useColor;
    p.alphaFromTexel = fromTexel;
    p.useConstAlpha = constAlpha;
    p.alphaTest = test;
    p.alphaFunc = func;
    p.alphaRef = ref;
    // The diffuse alpha departs from 255 only when the program uses it.
    p.red = 200, p.green = 100, p.blue = 30, p.alpha = constAlpha ? 160 : 255;
    return p;
}

}  // namespace

// Exact values of the per-pixel program for the blend rows and stages, against their
// formulas worked out by hand.
TEST(MemShade, RowsAndStagesComputeTheirBlend) {
    const uint32_t dst = 0xFF969696u;  // (150, 150, 150)
    // The blend is applied to alpha as well as colour. For "alpha by the texel", red is (200 x 128
    // + 150 x 127) / 255 = 175 = 0xAF, and alpha is (128 x 128 + 255 x 127) / 255 = 191 = 0xBF.
    // For "bright x4 added", red is 16 x 4 + 150 = 214 = 0xD6, while green reaches 278 and stops
    // at 255.
    const struct {
        const char* name;
        int row, stage, useColor, fromTexel, constAlpha;
        uint32_t texel;
        uint32_t want;
    } cases[] = {
        {"none copies", MEMROW_NONE, MEMSTAGE_PLAIN, 0, 1, 0, 0x80C86432u, 0x80C86432u},
        {"alpha by the texel", MEMROW_ALPHA, MEMSTAGE_PLAIN, 0, 1, 0, 0x80C86432u, 0xBFAF7D64u},
        {"add", MEMROW_ADD, MEMSTAGE_PLAIN, 0, 1, 0, 0x80C86432u, 0xFFFAC8AFu},
        {"subtract (150 - 100 = 50)", MEMROW_SUBTRACT, MEMSTAGE_PLAIN, 0, 0, 0, 0xFF646464u, 0x00323232u},
        {"multiply", MEMROW_MULTIPLY, MEMSTAGE_PLAIN, 0, 1, 0, 0xFF808080u, 0xFF4B4B4Bu},
        {"invert dest", MEMROW_INVERT_DEST, MEMSTAGE_PLAIN, 0, 1, 0, 0xFFFFFFFFu, 0x00696969u},
        {"keep dest", MEMROW_KEEP_DEST, MEMSTAGE_PLAIN, 0, 1, 0, 0xFF000000u, dst},
        {"invert source", MEMROW_INVERT_SOURCE, MEMSTAGE_INVERT, 0, 1, 0, 0xFF00FF40u, 0xFFFF00BFu},
        {"bright x4 added", MEMROW_ADD_BRIGHT4, MEMSTAGE_BRIGHT4, 0, 1, 0, 0xFF102040u, 0xFFD6FFFFu},
        {"copy source", MEMROW_COPY_SOURCE, MEMSTAGE_PLAIN, 0, 1, 0, 0x40112233u, 0x40112233u},
        {"premultiplied alpha", MEMROW_PREMUL_ALPHA, MEMSTAGE_PREMUL, 0, 1, 0, 0x80C86432u, 0xFFAF7D64u},
        {"brightness", MEMROW_NONE, MEMSTAGE_PLAIN, 1, 0, 0, 0xFFFFFFFFu, 0xFFC8641Eu},
        {"multiply, transparent as white", MEMROW_MULTIPLY_ALPHA, MEMSTAGE_MULTIPLY_ALPHA, 0, 1, 0, 0x00000000u,
         0x00969696u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemPixelProgram p = Program(c.row, c.stage, c.useColor, c.fromTexel, c.constAlpha, 0, MEMTEST_ALWAYS, 0);
        // Starts as false, so the check below shows that the program sets it even when no alpha
        // test is on.
        bool write = false;
        EXPECT_EQ(MemShadePixel(p, c.texel, dst, &write), c.want);
        EXPECT_TRUE(write);
    }
    // The diffuse alpha scales the texel's: 128 x 160 / 255 = 80.
    MemPixelProgram p = Program(MEMROW_ALPHA, MEMSTAGE_PLAIN, 0, 1, 1, 0, MEMTEST_ALWAYS, 0);
    bool write;
    // Over black the red that remains is the combined alpha itself, 255 x 80 / 255 = 80 = 0x50.
    // The alpha byte is masked off because only the colour is of interest here.
    EXPECT_EQ(MemShadePixel(p, 0x80FF0000u, 0xFF000000u, &write) & 0xFFFFFFu, 0x500000u);
    // Untextured, the colour is the diffuse alone.
    p.textured = 0;
    p.stage = MEMSTAGE_INVERT;
    p.row = MEMROW_NONE;
    // The stage still applies to the diffuse colour: 255 - 200 = 55, 255 - 100 = 155 and 255 - 30
    // = 225, which is 0x379BE1. The texel argument of 0 has no part in it, although useColor is 0.
    EXPECT_EQ(MemShadePixel(p, 0, 0, &write) & 0xFFFFFFu, 0x379BE1u);
}

TEST(MemShade, TheAlphaTestKeepsTheTargetWhereAlphaFails) {
    // The cases sit on the boundary of each comparison. With GREATER and reference 16, alpha 16
    // fails and 17 passes; with LESS and reference 100, 99 passes and 100 fails.
    const struct {
        int func, ref, alpha;
        bool passes;
    } cases[] = {
        {MEMTEST_GREATER, 16, 16, false}, {MEMTEST_GREATER, 16, 17, true},  {MEMTEST_GREATER, 0, 0, false},
        {MEMTEST_LESS, 100, 99, true},    {MEMTEST_LESS, 100, 100, false},  {MEMTEST_EQUAL, 7, 7, true},
        {MEMTEST_NOT_EQUAL, 7, 7, false}, {MEMTEST_LESS_EQUAL, 7, 7, true}, {MEMTEST_GREATER_EQUAL, 7, 6, false},
        {MEMTEST_NEVER, 0, 255, false},   {MEMTEST_ALWAYS, 255, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.func * 1000 + c.alpha);
        MemPixelProgram p = Program(MEMROW_NONE, MEMSTAGE_PLAIN, 0, 1, 0, 1, c.func, c.ref);
        // Starts as the opposite of the expected answer, so a program that leaves the flag alone
        // fails the check.
        bool write = !c.passes;
        const uint32_t texel = (uint32_t(c.alpha) << 24) | 0x123456u;
        const uint32_t out = MemShadePixel(p, texel, 0xFFABCDEFu, &write);
        EXPECT_EQ(write, c.passes);
        // Row "none" returns the whole texel, alpha included. On a failed test the target value
        // comes back unchanged, not merely with the flag cleared.
        EXPECT_EQ(out, c.passes ? texel : 0xFFABCDEFu);
    }
}

// The SSE2 kernels give exactly the plain kernels' pixels for every argument form.
TEST(MemKernels, Sse2MatchesThePlainKernels) {
    // The SSE2 set is null on a processor without it. The test is then skipped, as there is
    // nothing to compare.
    const MemKernels* sse2 = MemSse2Kernels();
    if (!sse2) GTEST_SKIP() << "no SSE2 on this processor";
    const MemKernels& plain = MemPlainKernels();
    // A fixed seed makes a failing combination come up again with the same pixels on the next run.
    std::mt19937 rng(7);
    for (int kernel = 0; kernel < 3; kernel++)
        for (int modulate = 0; modulate < 2; modulate++)
            for (int alphaMode = 0; alphaMode < 3; alphaMode++)
                for (int threshold : {-1, 0, 16, 200})
                    for (int replace = 0; replace < 2; replace++) {
                        SCOPED_TRACE(::testing::Message() << kernel << modulate << alphaMode << threshold << replace);
                        // The two random numbers inside the braces are drawn in the written order,
                        // which C++ guarantees for a braced list but not for function arguments.
                        // The casts are needed because braces refuse narrowing conversions.
                        MemKernelArgs k{static_cast<uint32_t>(rng() & 0xFFFFFFu), modulate, alphaMode, static_cast<int>(rng() & 0xFF),
                                        threshold, replace};
                        const int n = 37;  // a tail after the groups of four
                        std::vector<uint32_t> texels(n), a(n), b;
                        for (int i = 0; i < n; i++) texels[i] = rng(), a[i] = rng();
                        // Makes sure that the first group of four holds an opaque texel, a fully
                        // transparent one, and white over a zero target, whatever the generator
                        // delivers.
                        texels[0] |= 0xFF000000u, texels[1] &= 0xFFFFFF, texels[2] = 0xFFFFFFFFu, a[2] = 0;
                        // Both kernels blend in place, so each needs its own copy of the same
                        // starting target.
                        b = a;
                        // The numbers 0, 1 and 2 stand for lerp, add and subtract. The same number
                        // goes to sse2->pick below, so the two orders must agree.
                        auto pick = [&](const MemKernels& ks) {
                            return kernel == 0 ? ks.lerp : kernel == 1 ? ks.add : ks.subtract;
                        };
                        pick(plain)(a.data(), texels.data(), n, k);
                        pick(*sse2)(b.data(), texels.data(), n, k);
                        EXPECT_EQ(a, b);
                        // The kernel made for the arguments' form gives the same.
                        std::vector<uint32_t> c = b;
                        // The second round blends onto the result of the first. Both buffers are
                        // set from c again, so they start equal even if the comparison above
                        // failed, since EXPECT does not stop the test.
                        b = a = c;
                        pick(plain)(a.data(), texels.data(), n, k);
                        sse2->pick(kernel, k)(b.data(), texels.data(), n, k);
                        EXPECT_EQ(a, b);
                    }
    // Copies and fills of every short length and a long one.
    for (int n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 37}) {
        SCOPED_TRACE(n);
        // The buffers are longer than the largest n and start at 7. Whole buffers are compared, so
        // a kernel that writes past its n pixels is noticed too.
        std::vector<uint32_t> texels(40), a(40, 7), b(40, 7);
        for (auto& t : texels) t = rng();
        plain.copy(a.data(), texels.data(), n);
        sse2->copy(b.data(), texels.data(), n);
        EXPECT_EQ(a, b);
        plain.fill(a.data(), 0x12345678u, n);
        sse2->fill(b.data(), 0x12345678u, n);
        EXPECT_EQ(a, b);
    }
}

namespace {

// Every blend row and stage with each way of taking alpha and testing it, drawn through
// the fast paths, against the per-pixel program applied pixel by pixel.
struct FastPathCase {
    // The key is given as 0xRRGGBB. MakeMem turns it into the raw value of the source kind, while
    // RandomPixels puts it into the ARGB source unchanged.
    int sourceKind, sourceAlpha;
    uint32_t key;
    int targetKind, targetAlpha;
};

// For each program it makes fresh random images, works out the expected target with MemShadePixel,
// draws once through MemDrawImage and compares pixel by pixel. It returns at the first program
// that differs.
void ExpectDrawMatchesThePerPixelProgram(const FastPathCase& c, bool simd) {
    std::mt19937 rng(11);
    const int w = 23, h = 5;
    // This switch is global and stays as set after the return, so the calling test has to put it
    // back.
    UseMemImgSimd(simd);
    for (int row = 0; row < MEMROW_COUNT; row++) {
        if (row == 6 || row == 7) continue;
        for (int stage = 0; stage <= MEMSTAGE_PREMUL_BRIGHT4; stage++)
            for (int variant = 0; variant < 24; variant++) {
                // The low three bits of variant choose colour, texel alpha and diffuse alpha; the
                // rest gives the test form. Variant 13 is 1 x 8 + 5: colour on, texel alpha off,
                // diffuse alpha on, and test form 1. Since bit 2 is set, its reference is 0
                // instead of 16.
                const int useColor = variant & 1, fromTexel = (variant >> 1) & 1, constAlpha = (variant >> 2) & 1;
                const int testForm = variant >> 3;  // 0 none, 1 greater, 2 less-equal
                MemPixelProgram p = Program(row, stage, useColor, fromTexel, constAlpha, testForm != 0,
                                            testForm == 2 ? MEMTEST_LESS_EQUAL : MEMTEST_GREATER,
                                            testForm == 1 ? (variant & 4 ? 0 : 16) : 100);
                SCOPED_TRACE(::testing::Message() << "row " << row << " stage " << stage << " variant " << variant);
                OwnedMem source, target;
                MakeMem(source, c.sourceKind, c.sourceAlpha, w, h, RandomPixels(rng, w * h, true, c.key), c.key);
                // The target is four pixels wider than the source, which leaves untouched columns
                // on both sides to check. It gets no work buffers, as it is only drawn onto.
                MakeMem(target, c.targetKind, c.targetAlpha, w + 4, h, RandomPixels(rng, (w + 4) * h, false, kNoKey),
                        kNoKey, 0);
                // What each target pixel must become.
                std::vector<uint32_t> want;
                // The expected pixels have to be computed before the draw, because blending reads
                // the old target and the draw overwrites it.
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w + 4; x++) {
                        uint32_t t = ReadArgb(target.image, x, y);
                        // The source starts at column 2 and the clip ends at column 24, so columns
                        // 2 to 23 take texels 0 to 21. The last texel column, 22, is cut away.
                        if (x >= 2 && x < w + 1) {
                            bool write;
                            const uint32_t v = MemShadePixel(p, ReadArgb(source.image, x - 2, y), t, &write);
                            if (write) t = v;
                        }
                        want.push_back(t);
                    }
                // x = 2, clipped one pixel short on the right.
                const RectI clip = {0, 0, w + 1, h};
                ASSERT_EQ(MemDrawImage(target.get(), clip, source.get(), 2.0f, 0.0f, p), 0);
                int bad = 0;
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w + 4; x++) {
                        const uint32_t got = Visible(target.image, ReadArgb(target.image, x, y));
                        uint32_t expect = want[static_cast<size_t>(y * (w + 4) + x)];
                        // The program returns 8 bits a channel, but the target keeps only 5 or 6.
                        // Passing the expected value through the target pixel itself makes it lose
                        // the same bits; the pixel is then put back.
                        if (c.targetKind == MEMIMG_KIND_565) {
                            MemImage& t = target.image;
                            const uint32_t saved = ReadArgb(t, x, y);
                            WriteArgb(t, x, y, expect);
                            expect = ReadArgb(t, x, y);
                            WriteArgb(t, x, y, saved);
                        }
                        // Each mismatch is counted, but only the first three are printed.
                        if (got != Visible(target.image, expect) && bad++ < 3)
                            ADD_FAILURE() << "pixel " << x << "," << y << " " << std::hex << got << " not "
                                          << Visible(target.image, expect);
                    }
                // One wrong fast path would otherwise go on to fail for many more programs and
                // flood the log.
                if (bad) return;
            }
    }
}

}  // namespace

TEST(MemDrawFastPaths, GiveWhatThePerPixelProgramGives) {
    // The list pairs the ways a source can carry transparency (alpha byte, none, key) with targets
    // that keep alpha and targets that do not, since either side can select another path.
    const struct {
        const char* name;
        FastPathCase c;
    } cases[] = {
        {"alpha image onto the screen", {MEMIMG_KIND_8888, 1, kNoKey, MEMIMG_KIND_8888, 0}},
        {"alpha image onto an alpha target", {MEMIMG_KIND_8888, 1, kNoKey, MEMIMG_KIND_8888, 1}},
        {"opaque image", {MEMIMG_KIND_8888, 0, kNoKey, MEMIMG_KIND_8888, 0}},
        {"opaque image onto an alpha target", {MEMIMG_KIND_8888, 0, kNoKey, MEMIMG_KIND_8888, 1}},
        {"keyed image", {MEMIMG_KIND_8888, 0, 0x000000, MEMIMG_KIND_8888, 0}},
        {"5-6-5 alpha image onto a 5-6-5 screen", {MEMIMG_KIND_565, 1, kNoKey, MEMIMG_KIND_565, 0}},
        {"keyed 5-6-5 image onto a 5-6-5 alpha target", {MEMIMG_KIND_565, 0, 0xFF00FF, MEMIMG_KIND_565, 1}},
    };
    // Both settings are compared with the per-pixel program and not with each other, so a mistake
    // shared by the two would still show.
    for (bool simd : {true, false}) {
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(k.name) + (simd ? " (SIMD)" : " (plain)"));
            ExpectDrawMatchesThePerPixelProgram(k.c, simd);
        }
    }
    // Puts the SIMD paths back on for the tests that follow. This line is reached even after a
    // failed ASSERT in the helper, which leaves only the helper.
    UseMemImgSimd(1);
}

TEST(MemDraw, TargetsThatCannotBeDrawnOnAreRefused) {
    OwnedMem source, pal, gray;
    MakeMem(source, MEMIMG_KIND_8888, 1, 2, 2, {0, 0, 0, 0});
    // The first argument after the kind asks for a palette. Creating such an image succeeds; only
    // drawing onto it is refused.
    ASSERT_EQ(CreateMemImage(pal.get(), 4, 4, 0, kNoKey, MEMIMG_KIND_8888, 1, 0, 0, nullptr), 0);
    ASSERT_EQ(CreateMemImage(gray.get(), 4, 4, 0, kNoKey, MEMIMG_KIND_GRAY8, 0, 0, 0, nullptr), 0);
    const RectI clip = {0, 0, 4, 4};
    const MemPixelProgram p = MemCopyProgram();
    EXPECT_EQ(MemDrawImage(pal.get(), clip, source.get(), 0, 0, p), -1);
    EXPECT_EQ(MemDrawImage(gray.get(), clip, source.get(), 0, 0, p), -1);
    MemImage invalid;
    std::memset(&invalid, 0, sizeof invalid);
    // Here the target is good and the source is the invalid one; the next line has the invalid
    // image as target.
    EXPECT_EQ(MemDrawImage(source.get(), clip, &invalid, 0, 0, p), -1);
    EXPECT_EQ(MemFillBox(&invalid, clip, 0, 0, 1, 1, p), -1);
}

// ---- geometry --------------------------------------------------------------------------
namespace {

// A w x h image whose texel (x, y) is 0xFF000000 | x << 8 | y, drawn onto a cleared
// target of tw x th; the result as texel ids (x << 8 | y), -1 where nothing was drawn.
class Geometry : public ::testing::Test {
protected:
    // Call it once per test: creating an image in a MemImage that is already valid is refused. The
    // target has an alpha channel, because a zero alpha is how At recognises a pixel nothing was
    // drawn on.
    void Make(int w, int h, int tw, int th) {
        std::vector<uint32_t> v;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) v.push_back(0xFF000000u | uint32_t(x) << 8 | uint32_t(y));
        MakeMem(source_, MEMIMG_KIND_8888, 1, w, h, v);
        ASSERT_EQ(CreateMemImage(target_.get(), tw, th, 0, kNoKey, MEMIMG_KIND_8888, 0, 1, 0, nullptr), 0);
        clip_ = RectI{0, 0, tw, th};
    }
    int At(int x, int y) {
        const uint32_t v = ReadArgb(target_.image, x, y);
        // The texel (0, 0) has the id 0, so an undrawn pixel needs a value of its own. This holds
        // for the copy program, which carries the texel's alpha of 255 over.
        return v >> 24 ? static_cast<int>(v & 0xFFFF) : -1;
    }
    // The row of the target as texel ids.
    std::vector<int> Row(int y) {
        std::vector<int> r;
        for (int x = 0; x < target_.image.width; x++) r.push_back(At(x, y));
        return r;
    }
    int Covered() {
        int n = 0;
        for (int y = 0; y < target_.image.height; y++)
            for (int x = 0; x < target_.image.width; x++) n += At(x, y) >= 0;
        return n;
    }
    OwnedMem source_, target_;
    RectI clip_;
    MemPixelProgram copy_ = MemCopyProgram();
};

// Must pack the coordinates as Make does, so Id(2, 1) is 0x201. Both stay below 256, or they would
// run into each other.
int Id(int x, int y) { return x << 8 | y; }

}  // namespace

TEST_F(Geometry, UnscaledDrawsCoverTheirPixelsFromTheRoundedPosition) {
    Make(4, 2, 10, 3);
    // At 2.5 the image still starts at pixel 2, at 2.6 it starts at 3. At -1 the first texel falls
    // outside, so pixel 0 shows texel 1.
    const struct {
        float x;
        int first;
    } cases[] = {{2.0f, 2}, {2.3f, 2}, {2.5f, 2}, {2.6f, 3}, {-1.0f, -1}, {1.49f, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        // Without clearing, the pixels of the previous case would be taken for drawn ones. A null
        // rectangle means the whole image.
        ClearMemImage(target_.get(), nullptr, 0);
        ASSERT_EQ(MemDrawImage(target_.get(), clip_, source_.get(), c.x, 0.0f, copy_), 0);
        for (int x = 0; x < 10; x++) {
            const int texel = x - c.first;
            EXPECT_EQ(At(x, 1), texel >= 0 && texel < 4 ? Id(texel, 1) : -1) << x;
        }
    }
    // The clip rectangle cuts on every side; far outside nothing is drawn.
    ClearMemImage(target_.get(), nullptr, 0);
    // The image covers columns 2 to 5 and rows 0 to 1, the clip columns 3 to 4 and rows 1 to 2.
    // They share two pixels, both from texel row 1.
    const RectI clip = {3, 1, 5, 3};
    ASSERT_EQ(MemDrawImage(target_.get(), clip, source_.get(), 2.0f, 0.0f, copy_), 0);
    EXPECT_EQ(Covered(), 2);
    EXPECT_EQ(At(3, 1), Id(1, 1));
    EXPECT_EQ(At(4, 1), Id(2, 1));
    // Far positions count as success, not as an error. The target is not cleared in between, so
    // the two pixels from the clipped draw have to be still the only ones.
    ASSERT_EQ(MemDrawImage(target_.get(), clip_, source_.get(), 1e8f, 0.0f, copy_), 0);
    ASSERT_EQ(MemDrawImage(target_.get(), clip_, source_.get(), -1e8f, -1e8f, copy_), 0);
    EXPECT_EQ(Covered(), 2);
}

TEST_F(Geometry, ScaledDrawsRepeatShrinkAndMirrorTexels) {
    Make(4, 2, 12, 4);
    // Doubling both sides makes each texel a block of 2 x 2 pixels, so row 3 of the target comes
    // from texel row 1.
    ASSERT_EQ(MemDrawScaled(target_.get(), clip_, source_.get(), 0, 0, 8, 4, copy_), 0);
    EXPECT_EQ(Row(3), (std::vector<int>{Id(0, 1), Id(0, 1), Id(1, 1), Id(1, 1), Id(2, 1), Id(2, 1), Id(3, 1),
                                        Id(3, 1), -1, -1, -1, -1}));
    // Mirrored left to right: x2 < x1.
    ClearMemImage(target_.get(), nullptr, 0);
    ASSERT_EQ(MemDrawScaled(target_.get(), clip_, source_.get(), 6, 0, 2, 2, copy_), 0);
    EXPECT_EQ(Row(0), (std::vector<int>{-1, -1, Id(3, 0), Id(2, 0), Id(1, 0), Id(0, 0), -1, -1, -1, -1, -1, -1}));
    // Halved: every other texel, starting from the centre of the first pair.
    ClearMemImage(target_.get(), nullptr, 0);
    ASSERT_EQ(MemDrawScaled(target_.get(), clip_, source_.get(), 0, 0, 2, 1, copy_), 0);
    // Texels are chosen at pixel centres: 0.5 x 2 = 1 gives column 1, 1.5 x 2 = 3 gives column 3,
    // and the single row gives 0.5 x 2 = 1 as well.
    EXPECT_EQ(At(0, 0), Id(1, 1));
    EXPECT_EQ(At(1, 0), Id(3, 1));
    EXPECT_EQ(Covered(), 2);
    // Zero extent draws nothing.
    ClearMemImage(target_.get(), nullptr, 0);
    ASSERT_EQ(MemDrawScaled(target_.get(), clip_, source_.get(), 3, 0, 3, 4, copy_), 0);
    EXPECT_EQ(Covered(), 0);
}

TEST_F(Geometry, BilinearSamplingBlendsNeighboursAndKeepsExactPositionsExact) {
    std::vector<uint32_t> v = {0xFF000000u, 0xFF0000FFu};  // black, blue
    MakeMem(source_, MEMIMG_KIND_8888, 1, 2, 1, v);
    // This test creates both images itself and must not call Make, which would find them valid
    // already.
    ASSERT_EQ(CreateMemImage(target_.get(), 8, 1, 0, kNoKey, MEMIMG_KIND_8888, 0, 0, 0, nullptr), 0);
    MemPixelProgram p = copy_;
    p.bilinear = 1;
    const RectI clip = {0, 0, 8, 1};
    ASSERT_EQ(MemDrawImage(target_.get(), clip, source_.get(), 0, 0, p), 0);
    EXPECT_EQ(ReadArgb(target_.image, 1, 0) & 0xFF, 0xFFu) << "on texel centres bilinear is nearest";
    ASSERT_EQ(MemDrawScaled(target_.get(), clip, source_.get(), 0, 0, 8, 1, p), 0);
    // Samples a quarter texel apart, clamped to the image at both ends.
    const int blues[8] = {0, 0, 32, 96, 159, 223, 255, 255};
    for (int x = 0; x < 8; x++) EXPECT_NEAR(static_cast<int>(ReadArgb(target_.image, x, 0) & 0xFF), blues[x], 1) << x;
}

TEST_F(Geometry, QuadsOfAnImagesOwnRectangleDrawItUnscaled) {
    Make(4, 3, 8, 6);
    // A vertex is x, y, then the texel position, then a weight. The corners go top left, top
    // right, bottom left, bottom right, and not around the edge.
    const MemVertex c[4] = {{1, 2, 0, 0, 1}, {5, 2, 4, 0, 1}, {1, 5, 0, 3, 1}, {5, 5, 4, 3, 1}};
    ASSERT_EQ(MemDrawQuad(target_.get(), clip_, source_.get(), c, copy_), 0);
    EXPECT_EQ(Covered(), 12) << "the shared diagonal is drawn once, the edges exactly";
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++) EXPECT_EQ(At(1 + x, 2 + y), Id(x, y)) << x << "," << y;
}

TEST_F(Geometry, QuadsTurnAndMirrorTheImage) {
    Make(3, 2, 6, 6);
    // A quarter turn clockwise: the image's top row becomes the right column.
    const MemVertex c[4] = {{2, 0, 0, 0, 1}, {2, 3, 3, 0, 1}, {0, 0, 0, 2, 1}, {0, 3, 3, 2, 1}};
    ASSERT_EQ(MemDrawQuad(target_.get(), clip_, source_.get(), c, copy_), 0);
    EXPECT_EQ(Covered(), 6);
    EXPECT_EQ(At(1, 0), Id(0, 0));
    EXPECT_EQ(At(1, 2), Id(2, 0));
    EXPECT_EQ(At(0, 0), Id(0, 1));
    EXPECT_EQ(At(0, 2), Id(2, 1));
}

TEST_F(Geometry, PerspectiveQuadsFollowTheirWeights) {
    Make(2, 2, 8, 8);
    // A trapezoid, narrow (far, weight 1) at the top and wide (near, weight 2) at the
    // bottom: the image's upper half takes a third of the height, not a half.
    const MemVertex c[4] = {{3, 0, 0, 0, 1}, {5, 0, 2, 0, 1}, {0, 8, 0, 2, 2}, {8, 8, 2, 2, 2}};
    ASSERT_EQ(MemDrawQuad(target_.get(), clip_, source_.get(), c, copy_), 0);
    int firstLowerRow = -1;
    // Column 4 lies inside the trapezoid at each height. If the lower texels never appear, the
    // value stays -1 and the first check below fails.
    for (int y = 0; y < 8 && firstLowerRow < 0; y++)
        if (At(4, y) == Id(1, 1) || At(4, y) == Id(0, 1)) firstLowerRow = y;
    EXPECT_GT(firstLowerRow, 0);
    EXPECT_EQ(firstLowerRow, 3) << "affine mapping would put it at row 4";
    // Degenerate quads and non-finite corners draw nothing.
    ClearMemImage(target_.get(), nullptr, 0);
    // The four corners lie on one diagonal line, so the quad has no area.
    const MemVertex line[4] = {{0, 0, 0, 0, 1}, {4, 4, 2, 0, 1}, {0, 0, 0, 2, 1}, {4, 4, 2, 2, 1}};
    ASSERT_EQ(MemDrawQuad(target_.get(), clip_, source_.get(), line, copy_), 0);
    MemVertex nan[4] = {{0, 0, 0, 0, 1}, {4, 0, 2, 0, 1}, {0, 4, 0, 2, 1}, {4, 4, 2, 2, 1}};
    // One bad coordinate in one corner is enough for the whole quad to be left out, while the call
    // still reports success.
    nan[1].x = std::nanf("");
    ASSERT_EQ(MemDrawQuad(target_.get(), clip_, source_.get(), nan, copy_), 0);
    EXPECT_EQ(Covered(), 0);
}

TEST_F(Geometry, FilledBoxesCoverTheirPixelsInTheDiffuseColour) {
    Make(1, 1, 6, 4);
    MemPixelProgram p = copy_;
    p.textured = 0;
    p.red = 10, p.green = 20, p.blue = 30;
    // The corners are given in reverse, right and bottom first, and are accepted that way. The
    // right edge at 4.5 does not take in pixel 4, so the box covers columns 1 to 3 and rows 1 to
    // 2, six pixels.
    ASSERT_EQ(MemFillBox(target_.get(), clip_, 4.5f, 3.0f, 1.0f, 1.0f, p), 0);
    int n = 0;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 6; x++) {
            const uint32_t v = ReadArgb(target_.image, x, y);
            const bool inside = x >= 1 && x < 4 && y >= 1 && y < 3;
            EXPECT_EQ(v, inside ? 0xFF0A141Eu : 0u) << x << "," << y;
            n += inside;
        }
    EXPECT_EQ(n, 6);
    // Blended boxes go through the same program: half of (10, 20, 30) over black.
    ClearMemImage(target_.get(), nullptr, 0xFF000000u);
    p.row = MEMROW_ALPHA;
    p.alpha = 128;
    ASSERT_EQ(MemFillBox(target_.get(), clip_, 0, 0, 1, 1, p), 0);
    EXPECT_EQ(ReadArgb(target_.image, 0, 0) & 0xFFFFFFu, 0x050A0Fu);
}
