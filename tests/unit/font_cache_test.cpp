// The glyph cache on the test rasteriser: the size of the cache texture and its slots,
// what a glyph's levels become in the cache texture (one bit, gray, supersampled, the
// black background), glyph metrics, the edge discs, first-in first-out replacement,
// spaces, glyphs the rasteriser cannot give, the memory cache's cells as the software
// path reads them, glyphs larger than their cell, fonts without outlines, and the fall
// back to memory when the texture cannot be made.
#include "FontEnv.h"

#include "KrHandle.h"

#include <string>
#include <vector>

using namespace Korin;
using KorinTest::FakeFontInfo;
using KorinTest::FakeGlyph;
using KorinTest::FontTest;
using KorinTest::GlyphFromRows;

namespace {

class FontCacheTest : public FontTest {
protected:
    // Every glyph of the test fonts is `g` (spaces keep their own).
    void AllGlyphs(const FakeGlyph& g) {
        raster_->glyph = [g](const FakeFontInfo&, unsigned code) {
            if (code == 0x20 || code == 0x8140) {
                FakeGlyph s;
                s.blackBoxX = s.blackBoxY = 1;
                s.cellIncX = code == 0x20 ? 32 : 64;
                return s;
            }
            return g;
        };
    }
    // Caches one character and gives its slot.
    const GlyphSlot* Cache(FontHandle* f, const char* ch) {
        unsigned char entry[3] = {static_cast<unsigned char>(ch[0]), static_cast<unsigned char>(ch[0] ? ch[1] : 0), 0};
        return CacheGlyphs(f, 1, entry);
    }
    // A texel of the body plane (edge: of the edge plane) of a cached glyph, at (x, y) of
    // the glyph.
    uint32_t GlyphTexel(FontHandle* f, const GlyphSlot* s, int x, int y, bool edge = false) {
        TexturePiece* p = KorinTest::CachePiece(f);
        const int cx = (s->cellIndex % f->cellsPerRow) * f->cellWidth + 1 + (edge ? f->textureWidth : 0);
        const int cy = (s->cellIndex / f->cellsPerRow) * f->cellWidth + 1;
        return KorinTest::Texel(p->texture, cx + x, cy + y);
    }
    void Use16BitA4R4G4B4() { TextureFormats.table[1 + SLOT_ALPHA16] = K_D3DFMT_A4R4G4B4; }
};

TEST_F(FontCacheTest, TheCacheTextureGrowsToItsCountAndTheScreen) {
    struct Case {
        const char* what;
        int size, kind, count, maxTexture;
        int wantWidth, wantHeight, wantSlots;
    };
    // Size 16 gives cells of 24; size 4 cells of 8.
    const Case cases[] = {
        {"automatic: 85 % of 640 x 480", 16, 0, 0, 2048, 512, 512, 21 * 21},
        {"20 glyphs asked", 16, 0, 20, 2048, 128, 128, 25},
        {"the device's largest texture", 16, 0, 0, 64, 64, 64, 4},
        {"edge kinds hold their edges beside", 16, FONT_KIND_EDGE, 20, 2048, 256, 128, 25},
        {"no more than 2024 cells", 4, 0, 0, 2048, 512, 256, 2024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Gfx.caps.maxTextureSize = c.maxTexture;
        FontCreateOptions o{0, 0, c.count, 0};
        const int h = Make(c.kind, c.size, -1, &o);
        ASSERT_GE(h, 0);
        FontHandle* f = Font(h);
        ASSERT_TRUE(f->textureCache);
        int w = 0, hh = 0;
        ASSERT_EQ(GetImageSize(f->cacheTexture, &w, &hh), 0);
        EXPECT_EQ(w, c.wantWidth);
        EXPECT_EQ(hh, c.wantHeight);
        EXPECT_EQ(f->slotCount, c.wantSlots);
        DeleteFontHandle(h);
    }
}

TEST_F(FontCacheTest, OneBitGlyphsAreOpaqueWhiteOnTransparentCells) {
    Use16BitA4R4G4B4();
    AllGlyphs(GlyphFromRows({"#..#", ".##."}, 1, 12, 9));
    struct Case {
        int blackBackground;
        uint32_t ink, empty;
    };
    for (const Case& c : {Case{0, 0xFFFF, 0x0FFF}, Case{1, 0xFFFF, 0x0000}}) {
        SCOPED_TRACE(c.blackBackground);
        FontCreateOptions o{0, 0, 0, c.blackBackground};
        FontHandle* f = Font(Make(FONT_KIND_PLAIN, 16, -1, &o));
        ASSERT_TRUE(f && f->textureCache);
        EXPECT_EQ(f->textureBits, 16);
        const GlyphSlot* s = Cache(f, "A");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->cellIndex, 0);
        EXPECT_EQ(s->xOffset, 1);
        EXPECT_EQ(s->yOffset, 0);  // ascent 12 - origin 12
        EXPECT_EQ(s->width, 4);
        EXPECT_EQ(s->height, 2);
        EXPECT_EQ(s->advance, 9);
        const char* rows[] = {"#..#", ".##."};
        for (int y = 0; y < 3; y++)
            for (int x = -1; x < 5; x++) {
                const bool ink = y < 2 && x >= 0 && x < 4 && rows[y][x] == '#';
                EXPECT_EQ(GlyphTexel(f, s, x, y), ink ? c.ink : c.empty) << x << "," << y;
            }
        // The next glyph takes the next cell.
        EXPECT_EQ(Cache(f, "B")->cellIndex, 1);
        DeleteFontHandle(f->header.handle);
    }
}

TEST_F(FontCacheTest, GrayLevelsBecomeAlpha) {
    Use16BitA4R4G4B4();
    FakeGlyph g = GlyphFromRows({"####"}, 0, 12, 5);
    g.coverage = {64, 32, 16, 4};
    AllGlyphs(g);
    struct Case {
        const char* what;
        FontCreateOptions options;
        int wantFormat;
        std::vector<uint32_t> want;
    };
    // 32 bits: GRAY8 levels v -> alpha 4v - 1. 16 bits: GRAY4 levels (c + 2) / 4 -> v - 1.
    const Case cases[] = {
        {"32-bit cache", {0, 0, 0, 0}, K_GGO_GRAY8_BITMAP, {0xFFFFFFFF, 0x7FFFFFFF, 0x3FFFFFFF, 0x0FFFFFFF}},
        {"black background", {0, 0, 0, 1}, K_GGO_GRAY8_BITMAP, {0xFFFFFFFF, 0x7F7F7F7F, 0x3F3F3F3F, 0x0F0F0F0F}},
        {"16-bit cache", {0, 1, 0, 0}, K_GGO_GRAY4_BITMAP, {0xFFFF, 0x7FFF, 0x3FFF, 0x0FFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FontHandle* f = Font(Make(FONT_KIND_SMOOTH, 16, -1, &c.options));
        raster_->formats.clear();
        const GlyphSlot* s = Cache(f, "A");
        ASSERT_FALSE(raster_->formats.empty());
        EXPECT_EQ(raster_->formats.back(), c.wantFormat);
        for (int x = 0; x < 4; x++) EXPECT_EQ(GlyphTexel(f, s, x, 0), c.want[x]) << x;
        DeleteFontHandle(f->header.handle);
    }
}

TEST_F(FontCacheTest, SupersampledGlyphsCountTheirBlocksFromTheAscent) {
    Use16BitA4R4G4B4();
    struct Case {
        const char* what;
        int kind;
        FontCreateOptions options;
        FakeGlyph glyph;  // at the large size
        int wantHeight;   // of the font asked for
        int wantXOffset, wantYOffset, wantWidth, wantHeightOut, wantAdvance;
        std::vector<uint32_t> want;  // texels row by row, wantWidth per row
    };
    // 4 x 4 at 32 bits: ascent 48, the glyph's top 2 rows below it, so its first block row
    // holds 2 of its rows: 8 set bits (x 4: level 32, alpha 127), then full blocks (255).
    // 8 x 8 at 16 bits: ascent 96, top at the ascent; 64 bits / 4 = 16 (alpha 15), 32 bits
    // give 8 (alpha 7).
    const Case cases[] = {
        {"4 x 4", FONT_KIND_SMOOTH4X4, {0, 0, 0, 0},
         GlyphFromRows({"########", "########", "########", "########", "########", "########"}, 2, 46, 37),
         64, 0, 0, 2, 2, 9, {0x7FFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
        {"8 x 8", FONT_KIND_SMOOTH8X8, {0, 1, 0, 0},
         GlyphFromRows({"################", "################", "################", "################",
                        "################", "################", "################", "################",
                        "########........", "########........", "########........", "########........"},
                       8, 96, 70),
         128, 1, 0, 2, 2, 9, {0xFFFF, 0xFFFF, 0x7FFF, 0x0FFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        raster_->requests.clear();
        FontHandle* f = Font(Make(c.kind, 16, -1, &c.options));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(raster_->requests[0].height, c.wantHeight);
        AllGlyphs(c.glyph);
        raster_->formats.clear();
        const GlyphSlot* s = Cache(f, "A");
        EXPECT_EQ(raster_->formats.back(), K_GGO_BITMAP);
        EXPECT_EQ(s->xOffset, c.wantXOffset);
        EXPECT_EQ(s->yOffset, c.wantYOffset);
        EXPECT_EQ(s->width, c.wantWidth);
        EXPECT_EQ(s->height, c.wantHeightOut);
        EXPECT_EQ(s->advance, c.wantAdvance);
        for (int y = 0; y < c.wantHeightOut; y++)
            for (int x = 0; x < c.wantWidth; x++)
                EXPECT_EQ(GlyphTexel(f, s, x, y), c.want[y * c.wantWidth + x]) << x << "," << y;
        DeleteFontHandle(f->header.handle);
    }
}

TEST_F(FontCacheTest, EdgesAreDiscsOfTheEdgeSizeAroundEveryPixel) {
    AllGlyphs(GlyphFromRows({"#"}, 0, 12, 6));
    struct Case {
        int size;
        std::vector<std::string> mask;
    };
    const Case cases[] = {
        {1, {".#.", "###", ".#."}},
        {2, {".###.", "#####", "#####", "#####", ".###."}},
        {3, {"...#...", ".#####.", ".#####.", "#######", ".#####.", ".#####.", "...#..."}},
        {4, {"..#####..", ".#######.", "#########", "#########", "#########", "#########", "#########",
             ".#######.", "..#####.."}},
        // Above 4: the disc of radius^2 <= n^2 + n.
        {5, {"...#####...", "..#######..", ".#########.", "###########", "###########", "###########",
             "###########", "###########", ".#########.", "..#######..", "...#####..."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        FontHandle* f = Font(Make(FONT_KIND_EDGE, 16, c.size));
        ASSERT_NE(f, nullptr);
        const GlyphSlot* s = Cache(f, "A");
        const int side = 2 * c.size + 1;
        EXPECT_EQ(s->width, side);
        EXPECT_EQ(s->height, side);
        EXPECT_EQ(s->advance, 6 + 2 * c.size);
        for (int y = 0; y < side; y++)
            for (int x = 0; x < side; x++) {
                const bool center = x == c.size && y == c.size;
                // The edge plane of a one-bit font holds the disc less the glyph itself.
                const bool edge = c.mask[y][x] == '#' && !center;
                EXPECT_EQ(GlyphTexel(f, s, x, y, true) >> 24, edge ? 0xFFu : 0u) << x << "," << y;
                EXPECT_EQ(GlyphTexel(f, s, x, y) >> 24, center ? 0xFFu : 0u) << x << "," << y;
            }
        DeleteFontHandle(f->header.handle);
    }
}

TEST_F(FontCacheTest, SmoothEdgesCarryTheLargestLevelThatReachesThem) {
    FakeGlyph g = GlyphFromRows({"##"}, 0, 12, 6);
    g.coverage = {16, 64};
    AllGlyphs(g);
    FontHandle* f = Font(Make(FONT_KIND_SMOOTH_EDGE, 16, 1));
    const GlyphSlot* s = Cache(f, "A");
    ASSERT_EQ(s->width, 4);
    // Row 1 (the glyph's): edge levels 16, 64, 64, 64 (the body stays under it).
    const uint32_t want[4] = {0x3FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    for (int x = 0; x < 4; x++) EXPECT_EQ(GlyphTexel(f, s, x, 1, true), want[x]) << x;
    // Row 0: the pixels straight above the glyph.
    EXPECT_EQ(GlyphTexel(f, s, 0, 0, true) >> 24, 0u);
    EXPECT_EQ(GlyphTexel(f, s, 1, 0, true), 0x3FFFFFFFu);
    EXPECT_EQ(GlyphTexel(f, s, 2, 0, true), 0xFFFFFFFFu);
    EXPECT_EQ(GlyphTexel(f, s, 3, 0, true) >> 24, 0u);
}

TEST_F(FontCacheTest, TheOldestGlyphIsReplacedFirst) {
    FontCreateOptions o = MemoryOnly(20);
    FontHandle* f = Font(Make(FONT_KIND_PLAIN, 16, -1, &o));
    ASSERT_EQ(f->slotCount, 20);
    std::vector<unsigned char> entries;
    for (int i = 0; i < 21; i++) entries.insert(entries.end(), {static_cast<unsigned char>('A' + i), 0, 0});
    const GlyphSlot* last = CacheGlyphs(f, 21, entries.data());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->cellIndex, 0);
    EXPECT_EQ(FindGlyph(f, 'A'), nullptr);
    EXPECT_EQ(FindGlyph(f, 'A' + 20), last);
    ASSERT_NE(FindGlyph(f, 'B'), nullptr);
    EXPECT_EQ(FindGlyph(f, 'B')->cellIndex, 1);
    EXPECT_EQ(f->nextSlot, 1);
    // Used or not, 'B' goes next.
    Cache(f, "Z");
    EXPECT_EQ(FindGlyph(f, 'B'), nullptr);
    // A glyph cached again moves; its old slot, replaced later, does not take it along.
    Cache(f, "E");
    ASSERT_NE(FindGlyph(f, 'E'), nullptr);
    EXPECT_EQ(FindGlyph(f, 'E')->cellIndex, 2);
    Cache(f, "1");
    Cache(f, "2");  // slot 4, where E was
    ASSERT_NE(FindGlyph(f, 'E'), nullptr);
    EXPECT_EQ(FindGlyph(f, 'E')->cellIndex, 2);
    ResetGlyphCache(f);
    EXPECT_EQ(FindGlyph(f, 'E'), nullptr);
    EXPECT_EQ(f->nextSlot, 0);
}

TEST_F(FontCacheTest, SpacesAdvanceWithoutPixels) {
    const int h = Make(FONT_KIND_SMOOTH4X4);
    FontHandle* f = Font(h);
    // At 4 x 4 the font is 64 high: the fake's space advances 32, the full-width one 64.
    struct Case {
        const char* ch;
        int wantAdvance;
    };
    for (const Case& c : {Case{" ", (32 + 2) / 4}, Case{"\x81\x40", (64 + 2) / 4}}) {
        SCOPED_TRACE(c.wantAdvance);
        const GlyphSlot* s = Cache(f, c.ch);
        EXPECT_EQ(s->advance, c.wantAdvance);
        EXPECT_EQ(s->width, 0);
        EXPECT_EQ(s->height, 0);
        for (int y = 0; y < f->cellWidth - 2; y++)
            for (int x = 0; x < f->cellWidth - 2; x++) ASSERT_EQ(GlyphTexel(f, s, x, y) >> 24, 0u);
    }
}

TEST_F(FontCacheTest, AGlyphTheRasteriserCannotGiveIsKeptEmptyAndLoggedOnce) {
    FontHandle* f = Font(Make(FONT_KIND_PLAIN));
    raster_->failCodes['B'] = 1;
    unsigned char entries[9] = {'A', 0, 0, 'B', 0, 0, 'C', 0, 0};
    int n = 0;
    ASSERT_EQ(PrepareGlyphCodes(3, "ABC", f, entries, &n), 0);
    EXPECT_TRUE(Logged("GetGlyphOutline 関数が失敗しました"));
    const GlyphSlot* b = FindGlyph(f, 'B');
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width, 0);
    EXPECT_EQ(b->advance, 0);
    const size_t asked = raster_->outlineCodes.size();
    ASSERT_EQ(PrepareGlyphCodes(3, "ABC", f, entries, &n), 0);
    EXPECT_EQ(raster_->outlineCodes.size(), asked);
    EXPECT_EQ(GetFontStringWidth("ABC", -1, f->header.handle), FindGlyph(f, 'A')->advance + FindGlyph(f, 'C')->advance);
}

TEST_F(FontCacheTest, ABitmapShorterThanItsBlackBoxIsRefused) {
    FontHandle* f = Font(Make(FONT_KIND_SMOOTH));
    raster_->shortBy = 1;
    const GlyphSlot* s = Cache(f, "A");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->width, 0);
    EXPECT_TRUE(Logged("GetGlyphOutline 関数が失敗しました"));
}

TEST_F(FontCacheTest, GlyphsLargerThanTheirCellAreCutToIt) {
    FakeGlyph big;
    big.blackBoxX = 100, big.blackBoxY = 90, big.originX = -5, big.originY = 40, big.cellIncX = 100;
    big.coverage.assign(100 * 90, 64);
    AllGlyphs(big);
    struct Case {
        const char* what;
        int kind;
        FontCreateOptions options;
        int room;  // of a cell of 24
    };
    for (const Case& c : {Case{"texture", FONT_KIND_EDGE, {0, 0, 0, 0}, 22},
                          Case{"memory, one bit", FONT_KIND_PLAIN, MemoryOnly(), 24},
                          Case{"memory, smooth edge", FONT_KIND_SMOOTH_EDGE, MemoryOnly(), 24}}) {
        SCOPED_TRACE(c.what);
        FontHandle* f = Font(Make(c.kind, 16, -1, &c.options));
        ASSERT_EQ(f->cellWidth, 24);
        const GlyphSlot* s = Cache(f, "A");
        EXPECT_EQ(s->width, c.room);
        EXPECT_EQ(s->height, c.room);
        EXPECT_EQ(s->xOffset, -5);
        EXPECT_EQ(s->yOffset, 12 - 40);
        Cache(f, "B");  // the neighbouring cell is written whole too
        DeleteFontHandle(f->header.handle);
    }
}

TEST_F(FontCacheTest, MemoryCellsAsTheSoftwarePathReadsThem) {
    FakeGlyph g = GlyphFromRows({"#.#", ".#."}, 0, 12, 5);
    g.coverage = {64, 0, 20, 0, 32, 0};
    AllGlyphs(g);
    struct Case {
        const char* what;
        int kind;
        int wantBits;
        std::vector<uint8_t> wantRow0, wantRow1;  // bytes of the cell's first rows
        bool edgePlane;
    };
    const Case cases[] = {
        // One bit, most significant first: #.# then .#. (20 < 32 is no ink).
        {"plain", FONT_KIND_PLAIN, 1, {0x80}, {0x40}, false},
        // GRAY8 levels as they are (64 like a 32-bit texture), the faintest kept.
        {"smooth", FONT_KIND_SMOOTH, 8, {64, 0, 20}, {0, 32, 0}, false},
        // Body 1, edge 2, the edge size 1 around #.. / .#. with the glyph one pixel in.
        {"plain edge", FONT_KIND_EDGE, 8, {0, 2, 0, 0, 0}, {2, 1, 2, 0, 0}, false},
        {"smooth edge", FONT_KIND_SMOOTH_EDGE, 8, {0, 64, 0, 20, 0}, {64, 64, 64, 20, 20}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FontCreateOptions o = MemoryOnly();
        FontHandle* f = Font(Make(c.kind, 16, -1, &o));
        ASSERT_FALSE(f->textureCache);
        const GlyphSlot* s = Cache(f, "A");
        GlyphCell cell;
        ASSERT_EQ(ReadGlyphCell(f, s, &cell), 0);
        EXPECT_EQ(cell.bitsPerPixel, c.wantBits);
        EXPECT_EQ(cell.pitch, (c.wantBits * f->cellWidth + 7) / 8);
        EXPECT_EQ(cell.width, s->width);
        EXPECT_EQ(cell.advance, s->advance);
        EXPECT_EQ(cell.edge != nullptr, c.edgePlane);
        const uint8_t* rows = c.edgePlane ? cell.edge : cell.pixels;
        EXPECT_EQ(std::vector<uint8_t>(rows, rows + c.wantRow0.size()), c.wantRow0);
        EXPECT_EQ(std::vector<uint8_t>(rows + cell.pitch, rows + cell.pitch + c.wantRow1.size()), c.wantRow1);
        // A texture font has no memory cells.
        DeleteFontHandle(f->header.handle);
    }
    FontHandle* t = Font(Make(FONT_KIND_PLAIN));
    GlyphCell cell;
    EXPECT_EQ(ReadGlyphCell(t, Cache(t, "A"), &cell), -1);
}

TEST_F(FontCacheTest, FontsWithoutOutlinesDrawThroughTextOutAsPlainKinds) {
    raster_->noOutlines = true;
    raster_->requests.clear();
    const int h = Make(FONT_KIND_SMOOTH4X4_EDGE);
    ASSERT_GE(h, 0);
    FontHandle* f = Font(h);
    EXPECT_EQ(f->kind, FONT_KIND_EDGE);
    EXPECT_EQ(f->scale, 1);
    EXPECT_EQ(f->textureBits, 16);
    // Made at 4 x 4 first, then again at its own size.
    ASSERT_EQ(raster_->requests.size(), 2u);
    EXPECT_EQ(raster_->requests[0].height, 64);
    EXPECT_EQ(raster_->requests[1].height, 16);
    EXPECT_EQ(raster_->LiveFonts(), GetHandleCount(HandleType::Font));
    EXPECT_EQ(raster_->Info(f->rasterFont).sectionSize, f->cellWidth);
    const GlyphSlot* s = Cache(f, "\x93\xfa");
    EXPECT_EQ(raster_->textCodes.back(), 0x93FAu);
    EXPECT_GT(s->width, 0);
    // Without a text section the font cannot be made.
    raster_->failSection = true;
    EXPECT_EQ(Make(FONT_KIND_PLAIN), -1);
    EXPECT_TRUE(Logged("フォント用描画スクリーンの作成に失敗しました"));
}

TEST_F(FontCacheTest, ATextureThatCannotBeMadeLeavesTheGlyphsInMemory) {
    gfx_->failCreates = 1;
    const int h = Make(FONT_KIND_PLAIN);
    ASSERT_GE(h, 0);
    EXPECT_FALSE(Font(h)->textureCache);
    EXPECT_NE(Font(h)->memoryCache, nullptr);
    EXPECT_EQ(Font(h)->cacheTexture, -1);
    EXPECT_TRUE(Logged("テクスチャ文字キャッシュの作成に失敗しました"));
    EXPECT_EQ(GetHandleCount(HandleType::Image), 1);  // only the default font's cache
}

TEST_F(FontCacheTest, NewGlyphsReachTheTextureInOneTransferPerPlane) {
    for (int kind : {FONT_KIND_PLAIN, FONT_KIND_SMOOTH_EDGE}) {
        SCOPED_TRACE(kind);
        FontHandle* f = Font(Make(kind));
        unsigned char entries[10 * 3];
        int n = 0;
        gfx_->locks.clear();
        ASSERT_EQ(PrepareGlyphCodes(-1, "ABCDEFGHIJ", f, entries, &n), 0);
        EXPECT_EQ(n, 10);
        EXPECT_EQ(gfx_->locks.size(), kind == FONT_KIND_PLAIN ? 1u : 2u);
        DeleteFontHandle(f->header.handle);
    }
}

}  // namespace
