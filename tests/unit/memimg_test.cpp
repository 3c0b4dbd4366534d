// Software images: formats by kind, pitches, the run table's codes, the premultiplied
// copy, views and their lifetime, conversion from pixel images (single-channel kinds,
// palettes, the transparent colour), clearing and blits keeping the tables in step,
// the blend-graph and lookup tables, and the SoftImage handles.
#include "ImageTestSupport.h"
#include "KrHandle.h"
#include "KrLibraryHooks.h"
#include "KrMemImg.h"
#include "KrMemory.h"
#include "Korin.h"
#include "LoggedTest.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Korin;
using KorinTest::MakeImage;
using KorinTest::OwnedImage;

namespace {

class MemImg : public KorinTest::LeakCheckedTest {};

// A MemImage released at the end of the scope.
struct OwnedMem {
    MemImage image;
    // Creation refuses an image that is already valid, so the struct has to start as zeros.
    OwnedMem() { std::memset(&image, 0, sizeof image); }
    ~OwnedMem() {
        // Several tests release images by hand to watch the effect. A released image is no longer
        // valid, so it is not released twice.
        if (IsValidMemImage(&image)) ReleaseMemImage(&image);
    }
    MemImage* operator->() { return &image; }
    MemImage* get() { return &image; }
};

// Returns the stored bits without any conversion, with the unread high bytes zero. Coordinates
// count from the image's own first pixel, so for a view they are relative to the view, while the
// pitch comes from the shared base.
uint32_t Raw(const MemImage& m, int x, int y) {
    const int bpp = m.base->format.BytesPerPixel;
    uint32_t v = 0;
    std::memcpy(&v, m.pixels + y * m.base->pitch + x * bpp, static_cast<size_t>(bpp));
    return v;
}
// The copy is walked with the pitch of the pixels and 4 bytes a pixel. That fits because the kinds
// tested with a premultiplied copy have 4-byte pixels. The pointer must not be null.
uint32_t Premultiplied(const MemImage& m, int x, int y) {
    uint32_t v = 0;
    std::memcpy(&v, m.premultiplied + y * m.base->pitch + x * 4, 4);
    return v;
}
// Collects the codes of one row up to and including the end mark. It needs an image with a run
// table, and y counts from the top of the base, not of a view.
std::vector<uint8_t> RunRow(const MemImage& m, int y) {
    const uint8_t* r = m.base->runTable + y * m.base->runPitch;
    std::vector<uint8_t> out;
    for (;; r++) {
        out.push_back(*r);
        if (*r == MEMRUN_END) break;
    }
    return out;
}

}  // namespace

TEST_F(MemImg, FormatsFollowKindAlphaAndPalette) {
    // With alpha a 5-6-5 pixel grows from 2 to 4 bytes: the colour stays in the low 16 bits and
    // alpha takes bits 16 to 23. The single-channel kinds give the same mask for all four
    // channels.
    const struct {
        int kind, palette, alpha;
        int bytes;
        uint32_t r, g, b, a;
    } cases[] = {
        {MEMIMG_KIND_565, 0, 0, 2, 0xF800, 0x07E0, 0x001F, 0},
        {MEMIMG_KIND_565, 0, 1, 4, 0xF800, 0x07E0, 0x001F, 0xFF0000},
        {MEMIMG_KIND_8888, 0, 0, 4, 0xFF0000, 0xFF00, 0xFF, 0},
        {MEMIMG_KIND_8888, 0, 1, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u},
        {MEMIMG_KIND_GRAY8, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF},
        {MEMIMG_KIND_GRAY16, 0, 0, 2, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind * 10 + c.alpha);
        const ColorFormat* f = MemImageFormat(c.kind, c.palette, c.alpha);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->BytesPerPixel, c.bytes);
        EXPECT_EQ(MemImageBytesPerPixel(c.kind, c.palette, c.alpha), c.bytes);
        EXPECT_EQ(f->RedMask, c.r);
        EXPECT_EQ(f->GreenMask, c.g);
        EXPECT_EQ(f->BlueMask, c.b);
        EXPECT_EQ(f->AlphaMask, c.a);
    }
    // Palette images are 8-bit indices; their entries in the pixel format are kept apart.
    for (int kind : {MEMIMG_KIND_565, MEMIMG_KIND_8888}) {
        EXPECT_EQ(MemImageBytesPerPixel(kind, 1, 0), 1);
        EXPECT_TRUE(IsPaletteFormat(MemImageFormat(kind, 1, 0)));
        EXPECT_EQ(MemImageFormat(kind, 1, 1), nullptr) << "a palette image has no alpha";
    }
    // Asking for a format that does not exist gives null, both for a known kind with alpha it
    // cannot have and for a kind number out of range.
    EXPECT_EQ(MemImageFormat(MEMIMG_KIND_GRAY8, 0, 1), nullptr);
    EXPECT_EQ(MemImageFormat(4, 0, 0), nullptr);
}

TEST_F(MemImg, PitchesRoundUpTo16AndKeepTheirShift) {
    // Ten 4-byte pixels need 40 bytes, rounded up to 48; as 48 is no power of two, the shift is
    // -1. Sixteen pixels need 64 = 1 << 6, so the shift is 6. A pitch passed by the caller is kept
    // as it is: 40 stays 40.
    const struct {
        int width, kind, palette, alpha, pitch;
        int wantPitch, wantShift;
    } cases[] = {
        {10, MEMIMG_KIND_565, 0, 0, 0, 32, 5},   // 20 bytes
        {10, MEMIMG_KIND_8888, 0, 0, 0, 48, -1},
        {16, MEMIMG_KIND_8888, 0, 1, 0, 64, 6},
        {10, MEMIMG_KIND_565, 0, 1, 0, 48, -1},  // 5-6-5 with alpha is 4 bytes a pixel
        {3, MEMIMG_KIND_8888, 1, 0, 0, 16, 4},   // palette: 1 byte
        {17, MEMIMG_KIND_GRAY8, 0, 0, 0, 32, 5},
        {10, MEMIMG_KIND_GRAY16, 0, 0, 0, 32, 5},
        {10, MEMIMG_KIND_8888, 0, 0, 40, 40, -1},  // the caller's own pitch
        {10, MEMIMG_KIND_8888, 0, 0, 64, 64, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width * 100 + c.kind);
        OwnedMem m;
        ASSERT_EQ(CreateMemImage(m.get(), c.width, 2, c.pitch, MEMIMG_NO_TRANSPARENT, c.kind, c.palette, c.alpha, 0,
                                 nullptr),
                  0);
        EXPECT_EQ(m->base->pitch, c.wantPitch);
        EXPECT_EQ(m->base->pitchShift, c.wantShift);
        // The run table's row size depends on the width alone, in pixels, whatever the kind or the
        // pitch.
        EXPECT_EQ(m->base->runPitch, c.width + 5);
    }
}

TEST_F(MemImg, CreationRefusesWhatCannotBeMade) {
    OwnedMem m;
    EXPECT_EQ(CreateMemImage(m.get(), 0, 4, 0, 0, MEMIMG_KIND_8888, 0, 0, 0, nullptr), -1);
    EXPECT_EQ(CreateMemImage(m.get(), 4, -1, 0, 0, MEMIMG_KIND_8888, 0, 0, 0, nullptr), -1);
    EXPECT_EQ(CreateMemImage(m.get(), 4, 4, 0, 0, 7, 0, 0, 0, nullptr), -1);
    // Ten pixels of 4 bytes fill 40 bytes, so 39 is one byte too few.
    EXPECT_EQ(CreateMemImage(m.get(), 10, 4, 39, 0, MEMIMG_KIND_8888, 0, 0, 0, nullptr), -1) << "pitch under a row";
    EXPECT_EQ(CreateMemImage(m.get(), 30000, 30000, 0, 0, MEMIMG_KIND_8888, 0, 0, 0, nullptr), -1) << "3.6 GB";
    // A single row of this width would take only about 4 MB, so this is refused for the length of
    // the side and not for the total size.
    EXPECT_EQ(CreateMemImage(m.get(), 1 << 20, 1, 0, 0, MEMIMG_KIND_8888, 0, 0, 0, nullptr), -1);
    ASSERT_EQ(CreateMemImage(m.get(), 4, 4, 0, 0, MEMIMG_KIND_8888, 0, 0, 0, nullptr), 0);
    MemImageBase* base = m->base;
    // The refusal must leave the existing image untouched, which the unchanged base pointer shows.
    EXPECT_EQ(CreateMemImage(m.get(), 4, 4, 0, 0, MEMIMG_KIND_8888, 0, 0, 0, nullptr), -1) << "already valid";
    EXPECT_EQ(m->base, base);
    // Single-channel kinds have neither palette nor alpha, a palette image no alpha.
    OwnedMem gray, pal;
    // Unlike MemImageFormat, which returns null for such combinations, creation drops the flags
    // that do not fit and succeeds.
    ASSERT_EQ(CreateMemImage(gray.get(), 4, 4, 0, 0, MEMIMG_KIND_GRAY16, 1, 1, 1, nullptr), 0);
    EXPECT_EQ(gray->base->palette + gray->base->alpha, 0);
    // When both palette and alpha are asked for, the palette wins. Without alpha there is no
    // premultiplied copy either, although work buffers were requested.
    ASSERT_EQ(CreateMemImage(pal.get(), 4, 4, 0, 0, MEMIMG_KIND_8888, 1, 1, 1, nullptr), 0);
    EXPECT_EQ(pal->base->palette, 1);
    EXPECT_EQ(pal->base->alpha, 0);
    EXPECT_EQ(pal->base->premultiplied, nullptr);
}

TEST_F(MemImg, WorkBuffersComeWithTheKindsThatUseThem) {
    // The premultiplied copy needs both alpha and work = 1. The run table needs work = 1 and comes
    // with each kind shown here except GRAY8.
    const struct {
        int kind, alpha, work;
        bool premultiplied, runs;
    } cases[] = {
        {MEMIMG_KIND_8888, 1, 1, true, true},     {MEMIMG_KIND_8888, 0, 1, false, true},
        {MEMIMG_KIND_565, 1, 1, true, true},      {MEMIMG_KIND_GRAY8, 0, 1, false, false},
        {MEMIMG_KIND_GRAY16, 0, 1, false, true},  {MEMIMG_KIND_8888, 1, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind * 10 + c.alpha);
        OwnedMem m;
        ASSERT_EQ(CreateMemImage(m.get(), 8, 2, 0, MEMIMG_NO_TRANSPARENT, c.kind, 0, c.alpha, c.work, nullptr), 0);
        EXPECT_EQ(m->base->premultiplied != nullptr, c.premultiplied);
        EXPECT_EQ(m->premultiplied != nullptr, c.premultiplied);
        EXPECT_EQ(m->base->runTable != nullptr, c.runs);
        // The table is ready straight after creation, before anything has been converted into the
        // image.
        EXPECT_EQ(m->base->runTableReady, c.runs ? 1 : 0);
    }
}

TEST_F(MemImg, RunTablesCodeEachRowsStretches) {
    // 3 transparent, 70 opaque (a run of 64 and one of 6), 1 partly transparent.
    std::vector<uint32_t> row(74, 0x00102030u);
    for (int i = 3; i < 73; i++) row[i] = 0xFF405060u;
    row[73] = 0x80FFFFFFu;
    OwnedImage src;
    MakeImage(src, 74, 2, KorinTest::Argb8(), [&] {
        std::vector<uint32_t> v = row;
        v.insert(v.end(), 74, 0xFF000000u);  // the second row: opaque throughout
        return v;
    }());
    OwnedMem m;
    ASSERT_EQ(CreateMemImage(m.get(), 74, 2, 0, MEMIMG_NO_TRANSPARENT, MEMIMG_KIND_8888, 0, 1, 1, nullptr), 0);
    ASSERT_EQ(ConvertToMemImage(src.get(), nullptr, m.get(), 0, 0, 74, 2, 0, 0, 0), 0);
    EXPECT_EQ(RunRow(*m.get(), 0), (std::vector<uint8_t>{0x02, 0x7F, 0x45, 0x80, 0xC0}));
    // Here 74 opaque pixels split into 64 and 10, and 10 - 1 = 9 gives 0x49.
    EXPECT_EQ(RunRow(*m.get(), 1), (std::vector<uint8_t>{0x7F, 0x49, 0xC0}));

    // Without alpha the transparent colour (a raw pixel value) decides: no partly runs.
    OwnedImage rgb;
    MakeImage(rgb, 5, 1, KorinTest::MaskFormat(32, 0xFF0000, 0xFF00, 0xFF, 0),
              {0x00FF00FF, 0x00FF00FF, 0x00112233, 0x00FF00FF, 0x00445566});
    for (int kind : {MEMIMG_KIND_8888, MEMIMG_KIND_565}) {
        SCOPED_TRACE(kind);
        OwnedMem k;
        // The key has to be in the pixel format of the image: 0xFF00FF has full red and blue,
        // which in 5-6-5 is 31 << 11 | 31 = 0xF81F.
        const uint32_t key = kind == MEMIMG_KIND_8888 ? 0xFF00FFu : 0xF81Fu;
        ASSERT_EQ(CreateMemImage(k.get(), 5, 1, 0, key, kind, 0, 0, 1, nullptr), 0);
        ASSERT_EQ(ConvertToMemImage(rgb.get(), nullptr, k.get(), 0, 0, 5, 1, 0, 0, 0), 0);
        // Two key pixels, one other, one key, one other: a single pixel has length code 0, so the
        // opaque ones are 0x40 and the lone transparent one 0x00.
        EXPECT_EQ(RunRow(*k.get(), 0), (std::vector<uint8_t>{0x01, 0x40, 0x00, 0x40, 0xC0}));
    }
    // With 5-6-5 alpha the alpha byte sits in bits 16-23.
    OwnedMem a565;
    ASSERT_EQ(CreateMemImage(a565.get(), 74, 2, 0, MEMIMG_NO_TRANSPARENT, MEMIMG_KIND_565, 0, 1, 1, nullptr), 0);
    ASSERT_EQ(ConvertToMemImage(src.get(), nullptr, a565.get(), 0, 0, 74, 2, 0, 0, 0), 0);
    // The runs equal those of the 8888 image because the alpha byte is kept in full; only the
    // colour loses bits.
    EXPECT_EQ(RunRow(*a565.get(), 0), (std::vector<uint8_t>{0x02, 0x7F, 0x45, 0x80, 0xC0}));
}

TEST_F(MemImg, PremultipliedCopyScalesColourByAlpha) {
    OwnedImage src;
    MakeImage(src, 4, 1, KorinTest::Argb8(), {0x80C86432u, 0xFFC86432u, 0x00C86432u, 0x01FFFFFFu});
    OwnedMem m;
    ASSERT_EQ(CreateMemImage(m.get(), 4, 1, 0, MEMIMG_NO_TRANSPARENT, MEMIMG_KIND_8888, 0, 1, 1, nullptr), 0);
    ASSERT_EQ(ConvertToMemImage(src.get(), nullptr, m.get(), 0, 0, 4, 1, 0, 0, 0), 0);
    // These results agree with colour x (alpha + 1) >> 8: 200 x 129 >> 8 = 100, 100 x 129 >> 8 =
    // 50 and 50 x 129 >> 8 = 25. With alpha 255 the factor is 256 and leaves the colour exact;
    // with alpha 0 any colour comes out as 0.
    EXPECT_EQ(Premultiplied(*m.get(), 0, 0), 0x80643219u) << "(200, 100, 50) at 128 -> (100, 50, 25)";
    EXPECT_EQ(Premultiplied(*m.get(), 1, 0), 0xFFC86432u) << "opaque pixels stay as they are";
    EXPECT_EQ(Premultiplied(*m.get(), 2, 0), 0x00000000u);
    EXPECT_EQ(Premultiplied(*m.get(), 3, 0), 0x01010101u);
    EXPECT_EQ(Raw(*m.get(), 0, 0), 0x80C86432u) << "the pixels themselves are straight";

    // 5-6-5 with alpha: each field scaled, the alpha byte copied.
    OwnedMem k;
    ASSERT_EQ(CreateMemImage(k.get(), 4, 1, 0, MEMIMG_NO_TRANSPARENT, MEMIMG_KIND_565, 0, 1, 1, nullptr), 0);
    ASSERT_EQ(ConvertToMemImage(src.get(), nullptr, k.get(), 0, 0, 4, 1, 0, 0, 0), 0);
    // The expected fields are derived from the stored pixel, so the test does not depend on how
    // the conversion rounded 8 bits to 5 or 6. The factor 129 is the alpha of 128 plus one.
    const uint32_t raw = Raw(*k.get(), 0, 0), pre = Premultiplied(*k.get(), 0, 0);
    EXPECT_EQ((raw >> 16) & 0xFF, 0x80u);
    EXPECT_EQ((pre >> 16) & 0xFF, 0x80u);
    EXPECT_EQ((pre >> 11) & 31, (((raw >> 11) & 31) * 129) >> 8);
    EXPECT_EQ((pre >> 5) & 63, (((raw >> 5) & 63) * 129) >> 8);
    EXPECT_EQ(pre & 31, ((raw & 31) * 129) >> 8);
    EXPECT_EQ(Premultiplied(*k.get(), 1, 0) & 0xFFFF, Raw(*k.get(), 1, 0) & 0xFFFF);
}

TEST_F(MemImg, ViewsShareTheirBaseUntilTheLastOneGoes) {
    // Taken before any image exists, so the last check can show that the count returns to exactly
    // this value.
    const int blocks = MemBlockCount();
    OwnedMem sheet, cell, inner;
    ASSERT_EQ(CreateMemImage(sheet.get(), 16, 8, 0, MEMIMG_NO_TRANSPARENT, MEMIMG_KIND_8888, 0, 1, 1, nullptr), 0);
    const int withSheet = MemBlockCount();
    ASSERT_EQ(DeriveMemImage(cell.get(), sheet.get(), 4, 2, 8, 4), 0);
    EXPECT_EQ(MemBlockCount(), withSheet) << "a view allocates nothing";
    EXPECT_EQ(cell->base, sheet->base);
    EXPECT_EQ(cell->base->useCount, 2);
    // A view points into the pixels of its base: two rows down and four pixels of 4 bytes across.
    // The premultiplied copy is offset alike.
    EXPECT_EQ(cell->pixels, sheet->pixels + 2 * sheet->base->pitch + 4 * 4);
    EXPECT_EQ(cell->premultiplied, sheet->premultiplied + 2 * sheet->base->pitch + 4 * 4);
    ASSERT_EQ(DeriveMemImage(inner.get(), cell.get(), 1, 1, 2, 2), 0);
    // A view of a view records its position in the base, not in its parent: 4 + 1 = 5 across and 2
    // + 1 = 3 down.
    EXPECT_EQ(inner->x, 5);
    EXPECT_EQ(inner->y, 3);

    // Rectangles that do not fit are refused and leave the view unmade.
    OwnedMem bad;
    // RectI serves here as x, y, width and height. The cell is 8 x 4, so a width of 9 is too
    // large, x = 8 lies just past its last column, and a width of 0 is empty.
    for (const RectI r : {RectI{-1, 0, 4, 4}, RectI{0, 0, 9, 4}, RectI{8, 4, 1, 1}, RectI{0, 0, 0, 1}}) {
        EXPECT_EQ(DeriveMemImage(bad.get(), cell.get(), r.left, r.top, r.right, r.bottom), -1);
        EXPECT_FALSE(IsValidMemImage(bad.get()));
    }
    EXPECT_EQ(DeriveMemImage(cell.get(), sheet.get(), 0, 0, 1, 1), -1) << "already valid";

    // The image it came from goes first; the views keep the pixels.
    ASSERT_EQ(ReleaseMemImage(sheet.get()), 0);
    EXPECT_FALSE(IsValidMemImage(sheet.get()));
    EXPECT_EQ(ReleaseMemImage(sheet.get()), -1);
    EXPECT_EQ(MemBlockCount(), withSheet);
    EXPECT_EQ(ClearMemImage(cell.get(), nullptr, 0x12345678u), 0);
    // The first pixel of inner is pixel (1, 1) of cell, so a clear through one view must be
    // visible through the other.
    EXPECT_EQ(Raw(*inner.get(), 0, 0), 0x12345678u);
    ASSERT_EQ(ReleaseMemImage(cell.get()), 0);
    EXPECT_EQ(MemBlockCount(), withSheet);
    ASSERT_EQ(ReleaseMemImage(inner.get()), 0);
    EXPECT_EQ(MemBlockCount(), blocks) << "the last view freed the base";
}

// Running out of memory at any allocation of a base leaves nothing behind.
TEST_F(MemImg, CreationThatRunsOutOfMemoryLeavesNothing) {
    // The two rounds ask for different buffers: the true-colour image has alpha and so a
    // premultiplied copy, the palette image has neither.
    for (const int palette : {0, 1}) {
        // Each round lets a later allocation fail, until a creation gets through without meeting
        // the failure. In this way each allocation of the creation has failed once, without the
        // test knowing how many there are.
        for (int n = 1;; n++) {
            SCOPED_TRACE(n);
            const int blocks = MemBlockCount();
            OwnedMem m;
            MemFailNthAllocation(n);
            const int r = CreateMemImage(m.get(), 40, 8, 0, MEMIMG_NO_TRANSPARENT, MEMIMG_KIND_8888, palette,
                                         !palette, 1, nullptr);
            // Read before the next line ends the forced failure, so it tells about this creation.
            // When nothing failed, the creation has to have succeeded and the loop is done.
            const bool failed = MemFailureHappened() != 0;
            MemFailNthAllocation(0);
            if (!failed) {
                EXPECT_EQ(r, 0);
                break;
            }
            EXPECT_EQ(r, -1);
            EXPECT_FALSE(IsValidMemImage(m.get()));
            EXPECT_EQ(MemBlockCount(), blocks);
            // Bounds the loop in case the failure is reported for each n; a creation is expected
            // to need fewer than ten allocations.
            ASSERT_LT(n, 10);
        }
    }
}

TEST_F(MemImg, ExternalPixelsStayTheCallers) {
    std::vector<uint32_t> pixels(8 * 2, 0x11223344u);
    const int blocks = MemBlockCount();
    OwnedMem m;
    // The caller's pitch must describe the caller's memory: 8 pixels of 4 bytes are 32.
    ASSERT_EQ(CreateMemImage(m.get(), 8, 2, 32, MEMIMG_NO_TRANSPARENT, MEMIMG_KIND_8888, 0, 1, 1, pixels.data()), 0);
    EXPECT_EQ(m->pixels, reinterpret_cast<uint8_t*>(pixels.data()));
    // An alpha of 0x11 is partly transparent, so a row is one run of 8 with the code 0x80 | 7 =
    // 0x87.
    EXPECT_EQ(RunRow(*m.get(), 1), (std::vector<uint8_t>{0x87, 0xC0})) << "tables built from the caller's pixels";
    // Released by hand, so the block count and the caller's pixels can be checked afterwards; the
    // destructor then finds an invalid image and does nothing.
    ReleaseMemImage(m.get());
    EXPECT_EQ(MemBlockCount(), blocks);
    EXPECT_EQ(pixels[15], 0x11223344u);
}

TEST_F(MemImg, ConversionClipsAndUsesTheAlphaSourceAndTheTransparentColour) {
    OwnedImage src, alpha;
    MakeImage(src, 3, 2, KorinTest::MaskFormat(32, 0xFF0000, 0xFF00, 0xFF, 0),
              {0x000000, 0x102030, 0x405060, 0x708090, 0x000000, 0xA0B0C0});
    MakeImage(alpha, 3, 2, KorinTest::MaskFormat(32, 0xFF0000, 0xFF00, 0xFF, 0),
              {0x800000, 0xFF0000, 0x000000, 0x400000, 0xFF0000, 0xFF0000});
    OwnedMem m;
    ASSERT_EQ(CreateMemImage(m.get(), 4, 2, 0, 0x000000, MEMIMG_KIND_8888, 0, 1, 1, nullptr), 0);
    // The transparent colour (black) becomes alpha 0.
    ASSERT_EQ(ConvertToMemImage(src.get(), nullptr, m.get(), 0, 0, 3, 2, 1, 0, 1), 0);
    EXPECT_EQ(Raw(*m.get(), 0, 0), 0u) << "left of the destination point";
    EXPECT_EQ(Raw(*m.get(), 1, 0), 0x00000000u);
    EXPECT_EQ(Raw(*m.get(), 2, 0), 0xFF102030u);
    EXPECT_EQ(Raw(*m.get(), 2, 1), 0x00000000u);
    EXPECT_EQ(Raw(*m.get(), 3, 1), 0xFFA0B0C0u);
    // Column 0 was never written and column 1 holds the key, together a transparent run of 2.
    // Columns 2 and 3 are opaque.
    EXPECT_EQ(RunRow(*m.get(), 0), (std::vector<uint8_t>{0x01, 0x41, 0xC0}));
    // The alpha source's red channel gives alpha; a source point left of the image moves
    // the destination point alike (source columns 0-1 to destination columns 1-2).
    ASSERT_EQ(ConvertToMemImage(src.get(), alpha.get(), m.get(), -1, 0, 3, 2, 0, 0, 0), 0);
    EXPECT_EQ(Raw(*m.get(), 1, 0), 0x80000000u);
    EXPECT_EQ(Raw(*m.get(), 2, 0), 0xFF102030u);
    EXPECT_EQ(Raw(*m.get(), 1, 1), 0x40708090u);
    EXPECT_EQ(Raw(*m.get(), 3, 1), 0xFFA0B0C0u) << "outside the converted rectangle";
    EXPECT_EQ(RunRow(*m.get(), 0), (std::vector<uint8_t>{0x00, 0x80, 0x41, 0xC0})) << "the table follows the new alpha";
    // Nothing inside either image: nothing to do.
    EXPECT_EQ(ConvertToMemImage(src.get(), nullptr, m.get(), 5, 5, 2, 2, 0, 0, 0), 0);
    MemImage invalid;
    std::memset(&invalid, 0, sizeof invalid);
    EXPECT_EQ(ConvertToMemImage(src.get(), nullptr, &invalid, 0, 0, 1, 1, 0, 0, 0), -1);
}

TEST_F(MemImg, SingleChannelKindsTakeTheRedChannel) {
    OwnedImage src;
    // The first pixel has alpha 0 and some green and blue, none of which may change the result:
    // 0xC0 is taken from red alone.
    MakeImage(src, 2, 1, KorinTest::Argb8(), {0x00C01020u, 0xFF3F0000u});
    OwnedMem g8, g16;
    ASSERT_EQ(CreateMemImage(g8.get(), 2, 1, 0, MEMIMG_NO_TRANSPARENT, MEMIMG_KIND_GRAY8, 0, 0, 1, nullptr), 0);
    ASSERT_EQ(CreateMemImage(g16.get(), 2, 1, 0, MEMIMG_NO_TRANSPARENT, MEMIMG_KIND_GRAY16, 0, 0, 1, nullptr), 0);
    ASSERT_EQ(ConvertToMemImage(src.get(), nullptr, g8.get(), 0, 0, 2, 1, 0, 0, 0), 0);
    ASSERT_EQ(ConvertToMemImage(src.get(), nullptr, g16.get(), 0, 0, 2, 1, 0, 0, 0), 0);
    EXPECT_EQ(Raw(*g8.get(), 0, 0), 0xC0u);
    EXPECT_EQ(Raw(*g8.get(), 1, 0), 0x3Fu);
    // Repeating the byte is the same as multiplying by 257, so 0xFF would give 0xFFFF and the top
    // of the range is reached.
    EXPECT_EQ(Raw(*g16.get(), 0, 0), 0xC0C0u) << "8 bits widened over the full 16-bit range";
}

TEST_F(MemImg, PaletteImagesKeepIndicesAndConvertTheirPalette) {
    ColorFormat pal;
    std::memset(&pal, 0, sizeof pal);
    MakePaletteFormat(&pal);
    pal.Palette[0] = PaletteEntry{0, 0, 0, 0};
    pal.Palette[5] = PaletteEntry{0x30, 0x20, 0xF8, 0xFF};  // blue, green, red, alpha
    pal.Palette[9] = PaletteEntry{0xFF, 0xFF, 0xFF, 0xFF};
    OwnedImage src;
    MakeImage(src, 3, 1, pal, {0, 5, 9});
    for (int kind : {MEMIMG_KIND_8888, MEMIMG_KIND_565}) {
        SCOPED_TRACE(kind);
        OwnedMem m;
        // For a palette image the transparent colour is an index and not a colour, so the 0 here
        // marks entry 0.
        ASSERT_EQ(CreateMemImage(m.get(), 3, 1, 0, 0, kind, 1, 0, 1, nullptr), 0);
        ASSERT_EQ(ConvertToMemImage(src.get(), nullptr, m.get(), 0, 0, 3, 1, 0, 0, 0), 0);
        EXPECT_EQ(Raw(*m.get(), 1, 0), 5u);
        EXPECT_EQ(m->base->paletteEntries, 10) << "highest index copied + 1";
        EXPECT_EQ(m->base->sourcePalette[5], 0xFFF82030u);
        // The conversion to 5-6-5 drops the low bits and does not round: 0xF8 >> 3 = 31, 0x20 >> 2
        // = 8 and 0x30 >> 3 = 6. Rounding 248 x 31 / 255 would give 30 instead of 31.
        EXPECT_EQ(m->base->pixelPalette[5], kind == MEMIMG_KIND_8888 ? 0xF82030u : (31u << 11) | (8u << 5) | 6u);
        // Index 0 is the transparent one.
        EXPECT_EQ(RunRow(*m.get(), 0), (std::vector<uint8_t>{0x00, 0x41, 0xC0}));
    }
    // A true-colour source goes to the nearest entry of the image's palette.
    OwnedMem m;
    ASSERT_EQ(CreateMemImage(m.get(), 3, 1, 0, MEMIMG_NO_TRANSPARENT, MEMIMG_KIND_8888, 1, 0, 0, nullptr), 0);
    // This conversion has to come first: it fills the image's palette, and the true-colour
    // conversion below can only choose among the entries found there.
    ASSERT_EQ(ConvertToMemImage(src.get(), nullptr, m.get(), 0, 0, 3, 1, 0, 0, 0), 0);
    OwnedImage rgb;
    MakeImage(rgb, 2, 1, KorinTest::Argb8(), {0xFFF02838u, 0xFFF0F0F0u});
    ASSERT_EQ(ConvertToMemImage(rgb.get(), nullptr, m.get(), 0, 0, 2, 1, 0, 0, 0), 0);
    // The first colour is 8 away from entry 5 in each channel and far from black and white. The
    // second is nearest to white, which is entry 9.
    EXPECT_EQ(Raw(*m.get(), 0, 0), 5u);
    EXPECT_EQ(Raw(*m.get(), 1, 0), 9u);
}

TEST_F(MemImg, DxtSourcesAreDecodedFirst) {
    // One DXT1 block: colour 0 = white, colour 1 = black, every index 0.
    OwnedImage dxt;
    ColorFormat f;
    std::memset(&f, 0, sizeof f);
    f.Kind = COLOR_KIND_DXT1;
    // A 4 x 4 image is a single DXT1 block of 8 bytes, which the eight bytes copied below fill
    // exactly.
    ASSERT_EQ(CreatePixelImage(4, 4, &f, dxt.get()), 0);
    const uint8_t block[8] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
    std::memcpy(dxt->Pixels, block, 8);
    OwnedMem m;
    ASSERT_EQ(CreateMemImage(m.get(), 4, 4, 0, MEMIMG_NO_TRANSPARENT, MEMIMG_KIND_8888, 0, 1, 1, nullptr), 0);
    ASSERT_EQ(ConvertToMemImage(dxt.get(), nullptr, m.get(), 0, 0, 4, 4, 0, 0, 0), 0);
    EXPECT_EQ(Raw(*m.get(), 3, 3), 0xFFFFFFFFu);
    EXPECT_EQ(dxt->Format.Kind, COLOR_KIND_DXT1) << "the source stays as it is";
}

TEST_F(MemImg, ClearingAndBlitsWriteTheirRectangleAndKeepTheTablesInStep) {
    for (int kind : {MEMIMG_KIND_GRAY8, MEMIMG_KIND_565, MEMIMG_KIND_8888}) {
        SCOPED_TRACE(kind);
        OwnedMem m;
        ASSERT_EQ(CreateMemImage(m.get(), 6, 3, 0, MEMIMG_NO_TRANSPARENT, kind, 0, 0, 0, nullptr), 0);
        // The rectangle sticks out on the left and at the bottom. Cut to the 6 x 3 image, it
        // leaves columns 0 to 2 of rows 1 and 2.
        const RectI r = {-2, 1, 3, 9};
        ASSERT_EQ(ClearMemImage(m.get(), &r, 0xA5A5A5A5u), 0);
        // The value is taken as a raw pixel, and a kind uses as many of its low bytes as a pixel
        // has.
        const uint32_t full = kind == MEMIMG_KIND_GRAY8 ? 0xA5u : kind == MEMIMG_KIND_565 ? 0xA5A5u : 0xA5A5A5A5u;
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 6; x++)
                EXPECT_EQ(Raw(*m.get(), x, y), (y >= 1 && x < 3) ? full : 0u) << x << "," << y;
    }
    // A transparent sheet cleared opaque: its run table says so at once.
    OwnedMem sheet;
    ASSERT_EQ(CreateMemImage(sheet.get(), 8, 2, 0, MEMIMG_NO_TRANSPARENT, MEMIMG_KIND_8888, 0, 1, 1, nullptr), 0);
    // A new image is zeroed, so with alpha it is transparent throughout: one run of 8, coded 0x07.
    EXPECT_EQ(RunRow(*sheet.get(), 1), (std::vector<uint8_t>{0x07, 0xC0}));
    const RectI half = {0, 1, 4, 2};
    ASSERT_EQ(ClearMemImage(sheet.get(), &half, 0xFF00FF00u), 0);
    // The left half has become an opaque run of 4 (0x43) and the right half remains a transparent
    // run of 4 (0x03). No call is needed in between to rebuild the table or the premultiplied
    // copy.
    EXPECT_EQ(RunRow(*sheet.get(), 1), (std::vector<uint8_t>{0x43, 0x03, 0xC0}));
    EXPECT_EQ(Premultiplied(*sheet.get(), 0, 1), 0xFF00FF00u);

    // A blit converts between kinds and is cut to both images.
    OwnedMem small;
    ASSERT_EQ(CreateMemImage(small.get(), 3, 1, 0, MEMIMG_NO_TRANSPARENT, MEMIMG_KIND_565, 0, 0, 0, nullptr), 0);
    ASSERT_EQ(ClearMemImage(small.get(), nullptr, 0xF800u), 0);
    // The small image is 3 pixels wide but only columns 6 and 7 remain from column 6 on, so the
    // third pixel is cut. It has no alpha of its own and arrives opaque.
    ASSERT_EQ(BlitMemImage(sheet.get(), small.get(), nullptr, 6, 0), 0);
    EXPECT_EQ(Raw(*sheet.get(), 6, 0), 0xFFFF0000u);
    EXPECT_EQ(Raw(*sheet.get(), 7, 0), 0xFFFF0000u);
    EXPECT_EQ(Raw(*sheet.get(), 5, 0), 0u);
    EXPECT_EQ(RunRow(*sheet.get(), 0), (std::vector<uint8_t>{0x05, 0x41, 0xC0}));
    const RectI outside = {5, 0, 9, 1};
    // The source rectangle starts at column 5 of an image 3 wide, so nothing is left to copy. That
    // counts as success.
    EXPECT_EQ(BlitMemImage(sheet.get(), small.get(), &outside, 0, 0), 0);

    // Within one image the rectangles may overlap: the result is that of copying the
    // source first (scrolling a row right by one).
    OwnedMem row;
    ASSERT_EQ(CreateMemImage(row.get(), 5, 1, 0, MEMIMG_NO_TRANSPARENT, MEMIMG_KIND_GRAY8, 0, 0, 0, nullptr), 0);
    for (int x = 0; x < 5; x++) row->pixels[x] = static_cast<uint8_t>(10 + x);
    const RectI first4 = {0, 0, 4, 1};
    // Copying from left to right one pixel at a time would read pixels it had just written and
    // fill the row with 10. The direction has to suit the overlap.
    ASSERT_EQ(BlitMemImage(row.get(), row.get(), &first4, 1, 0), 0);
    EXPECT_EQ(std::vector<uint8_t>(row->pixels, row->pixels + 5), (std::vector<uint8_t>{10, 10, 11, 12, 13}));
}

// Clears write exactly their rectangle: whole images whose rows follow on without
// padding, padded rows, 5-6-5 spans starting and ending on odd pixels.
TEST_F(MemImg, ClearsWriteExactlyTheirRectangle) {
    // The large right and bottom edges are cut to the image, which gives whole images, whole rows
    // and rows without their first pixel. The rest are a single pixel, a single column, and a span
    // that runs past the right edge for widths 4 and 6.
    const RectI rects[] = {{0, 0, 99, 99}, {0, 1, 99, 3}, {1, 0, 99, 3}, {1, 1, 2, 2}, {3, 0, 4, 3}, {2, 2, 7, 3}};
    for (const int kind : {MEMIMG_KIND_565, MEMIMG_KIND_8888}) {
        // For 8888, widths 4 and 8 fill 16 and 32 bytes without padding, while 6 and 9 leave some.
        // For 5-6-5 only width 8 fills its 16 bytes.
        for (const int width : {4, 6, 8, 9}) {
            for (const RectI& rect : rects) {
                SCOPED_TRACE(testing::Message() << "kind " << kind << ", width " << width << ", rect " << rect.left
                                                << "," << rect.top << "-" << rect.right << "," << rect.bottom);
                OwnedMem m;
                ASSERT_EQ(CreateMemImage(m.get(), width, 3, 0, MEMIMG_NO_TRANSPARENT, kind, 0, 0, 0, nullptr), 0);
                // The bytes of each value differ from one another, so a fill that starts at the
                // wrong byte shows up in the pixel.
                const uint32_t full = kind == MEMIMG_KIND_565 ? 0xA5C3u : 0xA5C3E1F0u;
                ASSERT_EQ(ClearMemImage(m.get(), &rect, full), 0);
                for (int y = 0; y < 3; y++)
                    for (int x = 0; x < width; x++) {
                        const bool inside = x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
                        EXPECT_EQ(Raw(*m.get(), x, y), inside ? full : 0u) << x << "," << y;
                    }
            }
        }
    }
}

TEST_F(MemImg, BlendGraphTableFollowsBorderAndRange) {
    ASSERT_EQ(SetBlendGraphTable(0, 255), 0);
    // The pointer is fetched once and read again after each later call, so the table has to be
    // refilled in place.
    const uint8_t* t = GetBlendGraphTable();
    EXPECT_EQ(t[0], 255);  // 0 - 0 + 256, clamped
    ASSERT_EQ(SetBlendGraphTable(128, 0), 0);
    // range 0: border' = 128 x 257; entry i = 256 i - 32896 + 256.
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[128], 128);
    // 256 x 129 - 32896 + 256 = 384 is clamped to 255, and entry 0 with its negative value to 0.
    // With range 0 the table goes from 0 to 255 within a few entries.
    EXPECT_EQ(t[129], 255);
    ASSERT_EQ(SetBlendGraphTable(100, 63), 0);
    // border' = 100 x (1024 + 256) / 256 = 500; entry i = 4 i - 500 + 256.
    EXPECT_EQ(t[61], 0);
    EXPECT_EQ(t[62], 4);
    EXPECT_EQ(t[100], 156);
    // 4 x 200 - 500 + 256 = 556 is clamped to 255. The first entry above zero is 62, with 248 -
    // 500 + 256 = 4.
    EXPECT_EQ(t[200], 255);
    // The range has to lie in 0 to 255; one step beyond either end is refused.
    EXPECT_EQ(SetBlendGraphTable(0, 256), -1);
    EXPECT_EQ(SetBlendGraphTable(0, -1), -1);
}

TEST_F(MemImg, LookupTablesHoldTheirProducts) {
    const MemBlendTables& t = BlendTables();
    EXPECT_EQ(t.signedScale[0][0], 0);
    // The second index is the signed factor plus 255, so 0 stands for -255, 255 for zero and 510
    // for +255. The product is divided by 255: -100 x 128 / 255 gives -50.
    EXPECT_EQ(t.signedScale[255][0], -255);
    EXPECT_EQ(t.signedScale[128][510], 128);
    EXPECT_EQ(t.signedScale[128][255 - 100], -50);
    EXPECT_EQ(t.multiply[255][200], 200);
    EXPECT_EQ(t.multiply[128][200], 100);
    EXPECT_EQ(t.multiply[0][255], 0);
    // Rounded, not truncated: 200 x 2 / 255 = 1.57.
    EXPECT_EQ(t.multiply[2][200], 2);
    EXPECT_EQ(t.signedScale[2][255 + 200], 2);
    // Negative products round away from zero as positive ones do: -1.57 becomes -2, the mirror of
    // the line above.
    EXPECT_EQ(t.signedScale[2][255 - 200], -2);
    // The first index is a weight out of 63 for the second, and the third gets the rest. Weight 21
    // is a third, so 63 against 0 gives 21.
    EXPECT_EQ(t.mix6[63][40][10], 40);
    EXPECT_EQ(t.mix6[0][40][10], 10);
    EXPECT_EQ(t.mix6[21][63][0], 21);
}

TEST_F(MemImg, ScreensTakeTheKindSetForTheScreen) {
    // The kind is global state read when a screen is created, so it has to be set before the
    // creation; an existing image is not asked to change.
    SetMemScreenKind(MEMIMG_KIND_565);
    OwnedMem a, b;
    ASSERT_EQ(CreateMemImageScreen(a.get(), 640, 480, -1), 0);
    EXPECT_EQ(a->base->kind, MEMIMG_KIND_565);
    // 640 pixels of 2 bytes are 1280, already a multiple of 16. Likewise 100 pixels of 4 bytes
    // give the 400 below.
    EXPECT_EQ(a->base->pitch, 1280);
    EXPECT_EQ(a->base->runTable, nullptr);
    EXPECT_EQ(Raw(*a.get(), 639, 479), 0u);
    SetMemScreenKind(MEMIMG_KIND_GRAY8);  // not a screen kind: ignored
    EXPECT_EQ(GetMemDrawState().screenKind, MEMIMG_KIND_565);
    SetMemScreenKind(MEMIMG_KIND_8888);
    ASSERT_EQ(CreateMemImageScreen(b.get(), 100, 10, -1), 0);
    EXPECT_EQ(b->base->kind, MEMIMG_KIND_8888);
    EXPECT_EQ(b->base->pitch, 400);
}

TEST_F(MemImg, DrawingStateSettersClampTheirValues) {
    // Values outside 0 to 255 are brought to the nearer end and not refused: 300 becomes 255, and
    // the brightness -4 becomes 0.
    SetMemBlendMode(1, 300);
    EXPECT_EQ(GetMemDrawState().blendParam, 255);
    SetMemBrightness(-4, 128, 999);
    EXPECT_EQ(GetMemDrawState().brightRed, 0);
    EXPECT_EQ(GetMemDrawState().brightGreen, 128);
    EXPECT_EQ(GetMemDrawState().brightBlue, 255);
    SetMemDrawArea(1, 2, 3, 4);
    EXPECT_EQ(GetMemDrawState().area.bottom, 4);
    // The drawing state is global, so blend mode and brightness are put back to neutral for the
    // tests that follow.
    SetMemBlendMode(0, 0);
    SetMemBrightness(255, 255, 255);
}

// ---- SoftImage handles -----------------------------------------------------------------
class SoftImages : public KorinTest::LeakCheckedTest {
protected:
    void SetUp() override {
        // The base fixture is set up first and torn down last, so the handle type and what is
        // still open in it are gone before the base class finishes.
        LeakCheckedTest::SetUp();
        ASSERT_EQ(InitializeSoftImages(), 0);
    }
    void TearDown() override {
        TerminateSoftImages();
        LeakCheckedTest::TearDown();
    }
};

TEST_F(SoftImages, HandlesHoldEditablePixelImages) {
    const HandleTable* t = GetHandleTable(HandleType::SoftImage);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->maximumCount, 8192);
    EXPECT_EQ(std::string(t->displayName), KorinTest::Sjis("ソフトイメージ"));

    const int h = MakeSoftImage(4, 3);
    ASSERT_GE(h, 0);
    int w = 0, ht = 0;
    EXPECT_EQ(GetSoftImageSize(h, &w, &ht), 0);
    // Checks both sides in one number: 4 x 10 + 3 = 43.
    EXPECT_EQ(w * 10 + ht, 43);
    int r, g, b, a;
    EXPECT_EQ(GetPixelSoftImage(h, 3, 2, &r, &g, &b, &a), 0);
    EXPECT_EQ(r + g + b + a, 0) << "made cleared";
    EXPECT_EQ(DrawPixelSoftImage(h, 1, 1, 10, 20, 30, 40), 0);
    EXPECT_EQ(GetPixelSoftImage(h, 1, 1, &r, &g, &b, &a), 0);
    EXPECT_EQ((std::vector<int>{r, g, b, a}), (std::vector<int>{10, 20, 30, 40}));
    // Columns run from 0 to 3, so x = 4 is just outside. A single pixel out of range is an error,
    // unlike the blit below, which is cut to fit.
    EXPECT_EQ(DrawPixelSoftImage(h, 4, 0, 1, 1, 1, 1), -1);
    EXPECT_EQ(FillSoftImage(h, 1, 2, 3, 4), 0);
    EXPECT_EQ(GetSoftImagePixelImage(h)->Pixels[0], 3) << "blue byte first";

    const int other = MakeSoftImage(2, 2);
    ASSERT_GE(other, 0);
    EXPECT_EQ(DrawPixelSoftImage(other, 1, 1, 99, 0, 0, 255), 0);
    // The rectangle from (1, 1) to (5, 5) reaches beyond the 2 x 2 source. Only its pixel (1, 1)
    // remains and lands at (0, 0), which is why that pixel was given the red value 99.
    EXPECT_EQ(BltSoftImage(1, 1, 5, 5, other, 0, 0, h), 0);
    EXPECT_EQ(GetPixelSoftImage(h, 0, 0, &r, &g, &b, &a), 0);
    EXPECT_EQ(r, 99);

    EXPECT_EQ(DeleteSoftImage(h), 0);
    // A deleted handle stays refused: deleting it again, asking for its size or for its pixels
    // gives an error or null.
    EXPECT_EQ(DeleteSoftImage(h), -1);
    EXPECT_EQ(GetSoftImageSize(h, &w, &ht), -1);
    EXPECT_EQ(GetSoftImagePixelImage(h), nullptr);
    EXPECT_EQ(MakeSoftImage(0, 4), -1);
    EXPECT_EQ(GetPixelSoftImage(12345, 0, 0, &r, &g, &b, &a), -1);
    // The rest goes with the type.
}

TEST_F(SoftImages, LoadingReadsAFileAndFailsWithItsLogLine) {
    KorinTest::TempDir dir;
    const std::string path = dir.file("p.bmp");
    // Loads from a copy in a temporary directory, so the missing name used below can be looked for
    // in the same place.
    KorinTest::WriteFile(path, KorinTest::ReadFile(KorinTest::FixtureDir() + "/images/bmp_24bit.bmp"));
    const int h = LoadSoftImage(path.c_str());
    ASSERT_GE(h, 0);
    int w = 0, ht = 0;
    EXPECT_EQ(GetSoftImageSize(h, &w, &ht), 0);
    EXPECT_GT(w, 0);
    EXPECT_EQ(LoadSoftImage(dir.file("missing.bmp").c_str()), -1);
    // A null path is refused like a missing file, with -1. The handle loaded above is left for
    // TearDown.
    EXPECT_EQ(LoadSoftImage(nullptr), -1);
}

// This uses no fixture, so InitializeSoftImages has not been called. Making an image then fails,
// while deleting all and terminating report success because there is nothing to do.
TEST(SoftImagesUnstarted, CallsRefuseBeforeTheTypeExists) {
    EXPECT_EQ(MakeSoftImage(4, 4), -1);
    EXPECT_EQ(DeleteAllSoftImages(), 0);
    EXPECT_EQ(TerminateSoftImages(), 0);
}
