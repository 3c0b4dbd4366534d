// Strings drawn through the vertex batch on the recording device: where each glyph's
// quad goes (the pen, offsets, the half-pixel rule, the leading adjustment), its texture
// coordinates and colour, spacing and spaces, edges under their body, vertical text,
// clipping at the draw area, how many DrawPrimitiveUP calls a string costs, strings with
// more characters than the cache holds, character entries of two-byte text, bad
// handles, and fonts deleted or images removed while their glyphs are pending.
#include "FontEnv.h"

#include "KrGraphicsBatch.h"
#include "KrHandle.h"

#include <string>
#include <vector>

using namespace Korin;
using KorinTest::FakeFontInfo;
using KorinTest::FakeGlyph;
using KorinTest::FontTest;
using KorinTest::GlyphFromRows;

namespace {

struct Quad {
    float x0, y0, x1, y1;  // top-left and bottom-right vertex
    float u[4], v[4];      // TL, TR, BL, BR
    uint32_t color;
    void* texture;
};

class FontDrawTest : public FontTest {
protected:
    void SetUp() override {
        FontTest::SetUp();
        gfx_->ClearLog();
    }
    // Every quad drawn so far, in order (the batch is flushed first).
    std::vector<Quad> Quads() {
        FlushBatch();
        std::vector<Quad> out;
        for (const KorinTest::FakeDraw& d : gfx_->draws) {
            EXPECT_EQ(d.stride, static_cast<int>(sizeof(Vertex2DTex2)));
            const auto* v = reinterpret_cast<const Vertex2DTex2*>(d.vertices.data());
            const size_t n = d.vertices.size() / sizeof(Vertex2DTex2);
            for (size_t i = 0; i + 6 <= n; i += 6) {
                Quad q{v[i].x, v[i].y, v[i + 3].x, v[i + 3].y, {}, {}, v[i].diffuse, d.texture0};
                const int corner[4] = {0, 1, 2, 3};
                for (int k : corner) q.u[k] = v[i + k].u0, q.v[k] = v[i + k].v0;
                out.push_back(q);
            }
        }
        return out;
    }
    // The texture size of a font's cache (one texture).
    float TextureWidth(FontHandle* f) { return static_cast<float>(KorinTest::CachePiece(f)->textureWidth); }
    // A draw target wide enough for a long line of text.
    void WideTarget() {
        DrawSet.targetWidth = 20000;
        SetClipArea(0, 0, 20000, 480);
    }
    float CellU(FontHandle* f, int cell) {
        return static_cast<float>((cell % f->cellsPerRow) * f->cellWidth + 1) / TextureWidth(f);
    }
};

// The test rasteriser's default glyphs at size 16 (ascent 12): 'A' is 10 x 10 and
// advances 12, 'B' 8 x 10 advancing 10, both one pixel right of the pen and 2 below the
// top.
TEST_F(FontDrawTest, GlyphsSitAtThePenByTheHalfPixelRuleInOneCall) {
    const int h = Make(FONT_KIND_PLAIN);
    FontHandle* f = Font(h);
    ASSERT_EQ(DrawFontString(10, 20, "AB", 0x123456, h), 0);
    const std::vector<Quad> q = Quads();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(gfx_->draws.size(), 1u);
    const float tw = TextureWidth(f);
    struct Want {
        float x0, y0, x1, y1, u0;
    };
    const Want want[2] = {{10.5f, 21.5f, 20.5f, 31.5f, CellU(f, 0)}, {22.5f, 21.5f, 30.5f, 31.5f, CellU(f, 1)}};
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(q[i].x0, want[i].x0);
        EXPECT_FLOAT_EQ(q[i].y0, want[i].y0);
        EXPECT_FLOAT_EQ(q[i].x1, want[i].x1);
        EXPECT_FLOAT_EQ(q[i].y1, want[i].y1);
        EXPECT_FLOAT_EQ(q[i].u[0], want[i].u0);
        EXPECT_FLOAT_EQ(q[i].v[0], 1.0f / tw);
        EXPECT_FLOAT_EQ(q[i].u[3], want[i].u0 + (want[i].x1 - want[i].x0) / tw);
        EXPECT_FLOAT_EQ(q[i].v[3], 11.0f / tw);
        EXPECT_EQ(q[i].color, 0xFF123456u);
        EXPECT_EQ(q[i].texture, KorinTest::CachePiece(f)->texture);
    }
    // A coloured string is drawn with the vertex colour even under white brightness.
    EXPECT_TRUE(DrawSet.useDiffuseColor);
}

TEST_F(FontDrawTest, ColoursFollowTheDrawBrightnessAndTheBlendParameter) {
    const int h = Make(FONT_KIND_PLAIN);
    SetDrawBrightness(128, 255, 0);
    SetBlendMode(BlendMode::Alpha, 100);
    ASSERT_EQ(DrawFontString(0, 0, "A", 0x123456, h), 0);
    const std::vector<Quad> q = Quads();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].color, (100u << 24) | (0x12u * 128 / 255 << 16) | (0x34u << 8));
    SetBlendMode(BlendMode::None, 0);
    SetDrawBrightness(255, 255, 255);
}

TEST_F(FontDrawTest, AStringOfOneFontCostsOneCallPer303Quads) {
    struct Case {
        int kind;
        int glyphs;
        size_t wantCalls;
    };
    WideTarget();
    for (const Case& c : {Case{FONT_KIND_PLAIN, 700, 3}, Case{FONT_KIND_SMOOTH_EDGE, 700, 5},
                          Case{FONT_KIND_PLAIN, 303, 1}}) {
        SCOPED_TRACE(c.kind);
        const int h = Make(c.kind);
        std::string s;
        for (int i = 0; i < c.glyphs; i++) s += static_cast<char>('A' + i % 26);
        // The glyphs are cached first; the calls counted are those of a warm string.
        ASSERT_EQ(DrawFontString(0, 0, s.c_str(), 0xFFFFFF, h), 0);
        FlushBatch();
        gfx_->ClearLog();
        ASSERT_EQ(DrawFontString(0, 0, s.c_str(), 0xFFFFFF, h), 0);
        FlushBatch();
        EXPECT_EQ(gfx_->draws.size(), c.wantCalls);
        DeleteFontHandle(h);
        gfx_->ClearLog();
    }
}

TEST_F(FontDrawTest, SpacingAndSpacesMoveThePen) {
    FakeGlyph g = GlyphFromRows({"##"}, 0, 12, 8);
    raster_->glyph = [g](const FakeFontInfo&, unsigned code) {
        FakeGlyph s = g;
        if (code == 0x20 || code == 0x8140) {
            s.coverage.clear();
            s.cellIncX = code == 0x20 ? 5 : 16;
        }
        return s;
    };
    const int h = Make(FONT_KIND_PLAIN);
    ASSERT_EQ(SetFontSpacing(2, h), 0);
    EXPECT_EQ(GetFontStringWidth("abc", -1, h), 30);
    EXPECT_EQ(GetFontStringWidth("abc", 2, h), 20);
    ASSERT_EQ(DrawFontString(0, 0, "a b\x81\x40" "c", 0xFFFFFF, h), 0);
    const std::vector<Quad> q = Quads();
    ASSERT_EQ(q.size(), 3u);  // spaces draw nothing
    EXPECT_FLOAT_EQ(q[0].x0, -0.5f);
    EXPECT_FLOAT_EQ(q[1].x0, 10.0f + 7.0f - 0.5f);
    EXPECT_FLOAT_EQ(q[2].x0, 10.0f + 7.0f + 10.0f + 18.0f - 0.5f);
}

TEST_F(FontDrawTest, EdgesAreDrawnUnderTheirBodyInTheEdgeColour) {
    const int h = Make(FONT_KIND_EDGE);
    FontHandle* f = Font(h);
    ASSERT_EQ(DrawFontString(0, 0, "AB", 0xFF0000, h, 0x0000FF), 0);
    const std::vector<Quad> q = Quads();
    ASSERT_EQ(q.size(), 4u);
    EXPECT_EQ(gfx_->draws.size(), 1u);
    const float tw = TextureWidth(f);
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        const Quad& edge = q[2 * i];
        const Quad& body = q[2 * i + 1];
        EXPECT_EQ(edge.color, 0xFF0000FFu);
        EXPECT_EQ(body.color, 0xFFFF0000u);
        EXPECT_FLOAT_EQ(edge.x0, body.x0);
        EXPECT_FLOAT_EQ(edge.y0, body.y0);
        // The edge plane is the texture's right half.
        EXPECT_FLOAT_EQ(edge.u[0] - body.u[0], f->textureWidth / tw);
        EXPECT_FLOAT_EQ(edge.v[0], body.v[0]);
    }
}

TEST_F(FontDrawTest, GlyphsAreClippedToTheDrawArea) {
    const int h = Make(FONT_KIND_PLAIN);
    FontHandle* f = Font(h);
    const float tw = TextureWidth(f);
    ASSERT_EQ(SetClipArea(20, 0, 30, 480), 0);
    // 'A' at 15 covers 16..26: cut at 20 on the left; 'B' after 12 covers 28..36: cut at 30.
    ASSERT_EQ(DrawFontString(15, 0, "ABA", 0xFFFFFF, h), 0);
    std::vector<Quad> q = Quads();
    ASSERT_EQ(q.size(), 2u);  // the second 'A' lies outside
    EXPECT_FLOAT_EQ(q[0].x0, 20.0f);
    EXPECT_FLOAT_EQ(q[0].u[0], CellU(f, 0) + 4.5f / tw);
    EXPECT_FLOAT_EQ(q[0].x1, 25.5f);
    EXPECT_FLOAT_EQ(q[1].x0, 27.5f);
    EXPECT_FLOAT_EQ(q[1].x1, 30.0f);
    EXPECT_FLOAT_EQ(q[1].u[3], CellU(f, 1) + 2.5f / tw);
    // An empty draw area draws nothing and is no failure.
    gfx_->ClearLog();
    SetClipArea(10, 10, 10, 200);
    EXPECT_EQ(DrawFontString(15, 0, "AB", 0xFFFFFF, h), 0);
    EXPECT_TRUE(Quads().empty());
    SetClipArea(0, 0, 640, 480);
}

TEST_F(FontDrawTest, VerticalTextTurnsEachGlyphClockwiseWithThePenRunningDown) {
    const int h = Make(FONT_KIND_PLAIN);
    FontHandle* f = Font(h);
    ASSERT_EQ(f->cellHeight, 18);
    const float tw = TextureWidth(f);
    ASSERT_EQ(DrawFontString(100, 50, "AB", 0xFFFFFF, h, 0, 1), 0);
    const std::vector<Quad> q = Quads();
    ASSERT_EQ(q.size(), 2u);
    // 'A' (10 x 10, one right of the pen, 2 below the top): its top lies at the right of
    // the column of 18, its left end at the top.
    EXPECT_FLOAT_EQ(q[0].x0, 100 + 18 - 12 - 0.5f);
    EXPECT_FLOAT_EQ(q[0].y0, 51 - 0.5f);
    EXPECT_FLOAT_EQ(q[0].x1, 100 + 18 - 2 - 0.5f);
    EXPECT_FLOAT_EQ(q[0].y1, 61 - 0.5f);
    const float u0 = CellU(f, 0), v0 = 1 / tw, u1 = u0 + 10 / tw, v1 = v0 + 10 / tw;
    // TL shows the glyph's bottom-left, TR its top-left, BL its bottom-right.
    EXPECT_FLOAT_EQ(q[0].u[0], u0);
    EXPECT_FLOAT_EQ(q[0].v[0], v1);
    EXPECT_FLOAT_EQ(q[0].u[1], u0);
    EXPECT_FLOAT_EQ(q[0].v[1], v0);
    EXPECT_FLOAT_EQ(q[0].u[2], u1);
    EXPECT_FLOAT_EQ(q[0].v[2], v1);
    EXPECT_FLOAT_EQ(q[0].u[3], u1);
    EXPECT_FLOAT_EQ(q[0].v[3], v0);
    // 'B' below it, after A's advance of 12.
    EXPECT_FLOAT_EQ(q[1].y0, 50 + 12 + 1 - 0.5f);
    // Clipped at the top: the glyph's u moves, not its v.
    gfx_->ClearLog();
    SetClipArea(0, 55, 640, 480);
    ASSERT_EQ(DrawFontString(100, 50, "A", 0xFFFFFF, h, 0, 1), 0);
    const std::vector<Quad> c = Quads();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_FLOAT_EQ(c[0].y0, 55.0f);
    EXPECT_FLOAT_EQ(c[0].u[0], u0 + 4.5f / tw);
    EXPECT_FLOAT_EQ(c[0].v[0], v1);
    SetClipArea(0, 0, 640, 480);
}

TEST_F(FontDrawTest, TheLeadingAdjustmentCentresTheBodyInTheTallerCell) {
    raster_->leadingEighths = 1;  // made at 18: ascent 13, glyphs 11 high standing on the baseline
    const int h = Make(FONT_KIND_PLAIN);
    ASSERT_EQ(Font(h)->heightAdjust, 2);
    ASSERT_EQ(DrawFontString(0, 20, "A", 0xFFFFFF, h), 0);
    ASSERT_EQ(DrawFontString(0, 20, "A", 0xFFFFFF, h, 0, 1), 0);
    const std::vector<Quad> q = Quads();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_FLOAT_EQ(q[0].y0, 20 - 1 + 2 - 0.5f);
    EXPECT_FLOAT_EQ(q[1].x0, -1 + 20 - (2 + 11) - 0.5f);  // column of 20 (cell height)
}

TEST_F(FontDrawTest, StringsWithMoreCharactersThanTheCacheRecacheAsTheyGo) {
    FontCreateOptions four{0, 0, 4, 0};
    const int h = Make(FONT_KIND_PLAIN, 16, -1, &four);
    FontHandle* f = Font(h);
    ASSERT_EQ(f->slotCount, 4);
    ASSERT_EQ(DrawFontString(0, 0, "ABCDEFGH", 0xFFFFFF, h), 0);
    const std::vector<Quad> q = Quads();
    ASSERT_EQ(q.size(), 8u);
    // A-D from the first caching in one call; each later glyph replaces the oldest cell,
    // after what was pending has been drawn.
    EXPECT_EQ(gfx_->draws.size(), 5u);
    for (int i = 0; i < 8; i++) EXPECT_FLOAT_EQ(q[i].u[0], CellU(f, i % 4)) << i;
    // A long string (more than 256 bytes) in one call.
    WideTarget();
    gfx_->ClearLog();
    const std::string many(300, 'A');
    ASSERT_EQ(DrawFontString(0, 0, many.c_str(), 0xFFFFFF, h), 0);
    EXPECT_EQ(Quads().size(), 300u);
    EXPECT_EQ(gfx_->draws.size(), 1u);
    EXPECT_EQ(GetFontStringWidth(many.c_str(), -1, h), 300 * FindGlyph(f, 'A')->advance);
}

TEST_F(FontDrawTest, TwoByteCharactersAndALeadByteWithoutItsTrail) {
    const int h = Make(FONT_KIND_PLAIN);
    FontHandle* f = Font(h);
    unsigned char entries[16 * 3];
    int n = 0;
    // "日本" in Shift-JIS; the length cuts the second character in half.
    ASSERT_EQ(PrepareGlyphCodes(3, "\x93\xfa\x96\x7b", h, entries, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(GlyphCodeOf(entries), 0x93FA);
    EXPECT_NE(FindGlyph(f, 0x93FA), nullptr);
    EXPECT_EQ(FindGlyph(f, 0x96), nullptr);
    ASSERT_EQ(PrepareGlyphCodes(-1, "a\x93\xfa" "b\x96", h, entries, &n), 0);
    EXPECT_EQ(n, 3);
    // A lead byte at the very end of a string of its own size is never read past.
    std::vector<char> lone = {'A', '\x93', '\0'};
    ASSERT_EQ(DrawFontString(0, 0, lone.data(), 0xFFFFFF, h), 0);
    EXPECT_EQ(Quads().size(), 1u);
    EXPECT_EQ(GetFontStringWidth("\x93", -1, h), 0);
    // In a char set of its own, bytes are lead bytes by that set's rule.
    const int hangeul = CreateFontToHandle(nullptr, "Test", 16, -1, 0, CHARSET_HANGEUL, -1, -1, -1, 0);
    ASSERT_EQ(PrepareGlyphCodes(-1, "\xb0\xa1", hangeul, entries, &n), 0);
    EXPECT_EQ(n, 1);
}

TEST_F(FontDrawTest, BadHandlesAndEmptyStrings) {
    const int h = Make(FONT_KIND_PLAIN);
    EXPECT_EQ(DrawFontString(0, 0, nullptr, 0, h), 0);
    EXPECT_EQ(DrawFontString(0, 0, "", 0, 12345), 0);
    EXPECT_FALSE(Logged("フォントハンドル値が異常です"));
    EXPECT_EQ(DrawFontString(0, 0, "A", 0, h ^ (1 << HANDLE_CHECK_SHIFT)), -1);
    EXPECT_TRUE(Logged("フォントハンドル値が異常です"));
    EXPECT_EQ(GetFontStringWidth("A", -1, -1), -1);
    unsigned char entries[3];
    int n = 7;
    EXPECT_EQ(PrepareGlyphCodes(-1, "A", -1, entries, &n), -1);
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(Quads().empty());
}

TEST_F(FontDrawTest, TheDefaultFontFollowsANewSize) {
    ASSERT_EQ(DrawFontString(0, 0, "A", 0xFFFFFF, DEFAULT_FONT), 0);
    SetDefaultFont(nullptr, 24);
    ASSERT_EQ(DrawFontString(0, 0, "A", 0xFFFFFF, DEFAULT_FONT), 0);
    const std::vector<Quad> q = Quads();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_FLOAT_EQ(q[0].y1 - q[0].y0, 10.0f);  // 16 * 5 / 8
    EXPECT_FLOAT_EQ(q[1].y1 - q[1].y0, 15.0f);  // 24 * 5 / 8
}

TEST_F(FontDrawTest, MemoryFontsMeasureButDrawNothing) {
    FontCreateOptions o = MemoryOnly();
    const int h = Make(FONT_KIND_PLAIN, 16, -1, &o);
    EXPECT_EQ(DrawFontString(0, 0, "AB", 0xFFFFFF, h), 0);
    EXPECT_TRUE(Quads().empty());
    EXPECT_EQ(GetFontStringWidth("AB", -1, h), 22);
}

TEST_F(FontDrawTest, AFontDeletedWhileItsGlyphsArePendingIsDrawnFirst) {
    const int h = Make(FONT_KIND_PLAIN);
    ASSERT_EQ(DrawFontString(0, 0, "AB", 0xFFFFFF, h), 0);
    EXPECT_TRUE(gfx_->draws.empty());
    ASSERT_EQ(DeleteFontHandle(h), 0);
    EXPECT_EQ(gfx_->draws.size(), 1u);  // drawn before its texture went
    // The next string binds its own texture anew.
    const int other = Make(FONT_KIND_PLAIN);
    ASSERT_EQ(DrawFontString(0, 0, "AB", 0xFFFFFF, other), 0);
    FlushBatch();
    EXPECT_EQ(gfx_->staleBinds, 0);
    EXPECT_EQ(gfx_->draws.back().texture0, KorinTest::CachePiece(Font(other))->texture);
}

TEST_F(FontDrawTest, ACacheTextureThatWentMissingIsMadeAgainWithItsGlyphs) {
    const int h = Make(FONT_KIND_EDGE);
    ASSERT_EQ(DrawFontString(0, 0, "AB", 0xFFFFFF, h), 0);
    FlushBatch();
    // The program deletes every image, the font's own among them.
    DeleteAllHandles(HandleType::Image, nullptr);
    FontHandle* f = Font(h);
    EXPECT_EQ(f->cacheTexture, -1);
    EXPECT_EQ(f->edgeTexture, -1);
    gfx_->ClearLog();
    ASSERT_EQ(DrawFontString(0, 0, "AB", 0xFFFFFF, h), 0);
    EXPECT_EQ(Quads().size(), 4u);
    ASSERT_GE(f->cacheTexture, 0);
    // The glyphs cached before are in the new texture: A's ink is there.
    const GlyphSlot* a = FindGlyph(f, 'A');
    ASSERT_NE(a, nullptr);
    TexturePiece* p = KorinTest::CachePiece(f);
    const int cx = (a->cellIndex % f->cellsPerRow) * f->cellWidth + 1, cy = (a->cellIndex / f->cellsPerRow) * f->cellWidth + 1;
    EXPECT_EQ(KorinTest::Texel(p->texture, cx + 1, cy + 1) >> 24, 0xFFu);
}

}  // namespace
