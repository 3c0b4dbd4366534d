// Strings on the software renderer: fonts made while it draws keep their glyphs in
// memory, and DrawFontString writes them into the software screen or an image target
// where the device path puts its quads: body and edge colours, gray levels, edges under
// their body, vertical text, the clip area, the draw brightness and blend mode, and
// colour codes of a 16-bit screen.
#include "FontTestSupport.h"
#include "KrBase.h"
#include "KrFont.h"
#include "KrGraphics.h"
#include "KrGraphicsState.h"
#include "KrLibraryHooks.h"
#include "KrLog.h"
#include "KrWindow.h"
#include "Korin.h"
#include "GraphicsFake.h"
#include "LoggedTest.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace Korin;
using KorinTest::FakeGlyph;
using KorinTest::GlyphFromRows;

namespace {

int g_desktopBits = 32;

class SoftText : public KorinTest::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        SetVSyncWait(0);
        Screen = ScreenSettings{};
        WindowState.WindowMode = 1;
        WindowState.SizeRateX = WindowState.SizeRateY = 0;
        g_desktopBits = 32;
        fake_ = std::make_unique<KorinTest::FakeDevice>();
        fake_->table().Startup = [] { return static_cast<int>(GFX_STARTUP_SOFTWARE); };
        fake_->table().DesktopMode = [](int* w, int* h, int* bits) {
            if (w) *w = 1024;
            if (h) *h = 768;
            if (bits) *bits = g_desktopBits;
        };
        savedCharSet_ = CharSet;
        CharSet = CHARSET_SHIFTJIS;
        raster_ = std::make_unique<KorinTest::FakeRaster>();
        SetDefaultFont(nullptr, -1, -1, -1, -1, -1, -1);
        SetFontCreateOptions(nullptr);
    }
    void TearDown() override {
        TerminateFonts();
        TerminateGraphics();
        raster_.reset();
        fake_.reset();
        CharSet = savedCharSet_;
        WindowState.WindowMode = 0;
        SetVSyncWait(1);
        LoggedTest::TearDown();
    }
    void Start() {
        ASSERT_EQ(InitializeGraphics(), 0);
        ASSERT_EQ(Gfx.renderer, RENDERER_SOFTWARE);
        ASSERT_EQ(InitializeFonts(), 0);
        ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
        SetBackgroundColor(0, 0, 0);
        ASSERT_EQ(ClearDrawTarget(), 0);
    }
    // Every character draws this glyph (ascent 12 at size 16: its top row at the pen's top).
    void AllGlyphs(const FakeGlyph& g) {
        raster_->glyph = [g](const KorinTest::FakeFontInfo&, unsigned code) {
            FakeGlyph out = g;
            if (code == 0x20) out.coverage.clear();
            return out;
        };
    }
    int Make(int kind, int edgeSize = -1) {
        return CreateFontToHandle(nullptr, "Test", 16, -1, kind, CHARSET_SHIFTJIS, edgeSize, -1, -1, 0);
    }
    // The draw target's pixel as 0xRRGGBB (alpha on top for targets with alpha).
    uint32_t Pixel(int x, int y) {
        PixelImage view;
        GfxRect r = {x, y, x + 1, y + 1};
        EXPECT_EQ(LockDrawTarget(&r, 1, &view), 0);
        const uint32_t v = GetPixelArgb(&view, 0, 0);
        UnlockDrawTarget();
        return view.Format.AlphaBits ? v : (v & 0xFFFFFFu);
    }
    // The rows of a w x h block at (x, y): '#' for colour a, '+' for colour b, '.' for
    // black, '?' for anything else.
    std::vector<std::string> Block(int x, int y, int w, int h, uint32_t a, uint32_t b = 0x1000000u) {
        std::vector<std::string> rows;
        for (int j = 0; j < h; j++) {
            std::string r;
            for (int i = 0; i < w; i++) {
                const uint32_t p = Pixel(x + i, y + j);
                r += p == a ? '#' : (p == b ? '+' : (p == 0 ? '.' : '?'));
            }
            rows.push_back(r);
        }
        return rows;
    }

    std::unique_ptr<KorinTest::FakeDevice> fake_;
    std::unique_ptr<KorinTest::FakeRaster> raster_;
    int savedCharSet_ = 0;
};

// Channels of a within d of b.
bool Near(uint32_t a, uint32_t b, int d) {
    for (int s = 0; s < 32; s += 8)
        if (std::abs(static_cast<int>((a >> s) & 255) - static_cast<int>((b >> s) & 255)) > d) return false;
    return true;
}

}  // namespace

TEST_F(SoftText, PlainGlyphsLandAtThePenInTheirColour) {
    AllGlyphs(GlyphFromRows({"#.#", ".#."}, 1, 12, 5));
    Start();
    const int h = Make(FONT_KIND_PLAIN);
    ASSERT_GE(h, 0);
    EXPECT_FALSE(GetFont(h)->textureCache) << "no textures without a device";
    ASSERT_EQ(DrawFontString(10, 20, "AB", GetColorCode(255, 0, 0), h), 0);
    // One pixel right of the pen, the second glyph 5 further.
    EXPECT_EQ(Block(10, 20, 10, 3, 0xFF0000u),
              (std::vector<std::string>{".#.#..#.#.", "..#....#..", ".........."}));
    EXPECT_EQ(GetFontStringWidth("AB", -1, h), 10);
    EXPECT_TRUE(fake_->draws.empty());
}

// Gray levels become the alpha the device's 32-bit cache texture holds (4 v - 1 of 64);
// on a black screen the colour is scaled by it. A black background stores premultiplied
// gray, which the device path blends once more.
TEST_F(SoftText, SmoothLevelsBlendLikeTheCacheTexture) {
    FakeGlyph g = GlyphFromRows({"####"}, 0, 12, 6);
    g.coverage = {64, 32, 16, 1};
    AllGlyphs(g);
    Start();
    const struct {
        const char* what;
        int blackBackground;
        uint32_t want[4];
    } cases[] = {
        {"white cells", 0, {0xC8C8C8u, 0x636363u, 0x313131u, 0x020202u}},
        {"black background", 1, {0xC8C8C8u, 0x313131u, 0x0Cu * 0x010101u, 0u}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FontCreateOptions o{0, 0, 0, c.blackBackground};
        SetFontCreateOptions(&o);
        const int h = Make(FONT_KIND_SMOOTH);
        ASSERT_GE(h, 0);
        ClearDrawTarget();
        ASSERT_EQ(DrawFontString(0, 0, "A", GetColorCode(200, 200, 200), h), 0);
        for (int i = 0; i < 4; i++) EXPECT_TRUE(Near(Pixel(i, 0), c.want[i], 1)) << i << ": " << std::hex << Pixel(i, 0);
        DeleteFontHandle(h);
    }
}

// The edge plane goes down first in the edge colour, the body over it.
TEST_F(SoftText, EdgesAreDrawnUnderTheBody) {
    AllGlyphs(GlyphFromRows({"#.", ".#"}, 0, 12, 4));
    Start();
    for (int kind : {FONT_KIND_EDGE, FONT_KIND_SMOOTH_EDGE}) {
        SCOPED_TRACE(kind);
        const int h = Make(kind, 1);
        ASSERT_GE(h, 0);
        ClearDrawTarget();
        ASSERT_EQ(DrawFontString(0, 0, "A", GetColorCode(255, 255, 255), h, GetColorCode(0, 0, 255)), 0);
        EXPECT_EQ(Block(0, 0, 5, 5, 0xFFFFFFu, 0x0000FFu),
                  (std::vector<std::string>{".+...", "+#+..", ".+#+.", "..+..", "....."}));
        DeleteFontHandle(h);
    }
}

// Turned a quarter clockwise: the glyph's bottom row becomes the left column, and the
// pen runs down from the top of the column the cell's height wide.
TEST_F(SoftText, VerticalTextTurnsEachGlyphClockwise) {
    AllGlyphs(GlyphFromRows({"##.", "#.."}, 0, 12, 4));
    Start();
    const int h = Make(FONT_KIND_PLAIN);
    ASSERT_EQ(GetFont(h)->cellHeight, 18);
    ASSERT_EQ(DrawFontString(100, 50, "AA", GetColorCode(0, 255, 0), h, 0, 1), 0);
    // The glyph is 3 x 2 at the column's top: screen x from 100 + 18 - 2.
    EXPECT_EQ(Block(116, 50, 2, 8, 0x00FF00u),
              (std::vector<std::string>{"##", ".#", "..", "..", "##", ".#", "..", ".."}));
    EXPECT_EQ(Pixel(115, 50), 0u);
    EXPECT_EQ(Pixel(118, 50), 0u);
}

TEST_F(SoftText, TheClipAreaAndTheDrawSettingsApply) {
    AllGlyphs(GlyphFromRows({"####"}, 0, 12, 4));
    Start();
    const int h = Make(FONT_KIND_PLAIN);
    ASSERT_EQ(SetClipArea(1, 0, 3, 480), 0);
    ASSERT_EQ(DrawFontString(0, 0, "A", GetColorCode(255, 255, 255), h), 0);
    EXPECT_EQ(Block(0, 0, 4, 1, 0xFFFFFFu), (std::vector<std::string>{".##."}));
    ASSERT_EQ(SetClipArea(5, 5, 5, 480), 0);
    EXPECT_EQ(DrawFontString(0, 10, "A", GetColorCode(255, 255, 255), h), 0) << "an empty area draws nothing";
    ASSERT_EQ(SetClipArea(0, 0, 640, 480), 0);
    EXPECT_EQ(Pixel(0, 10), 0u);

    // Brightness multiplies the colour; the blend mode's parameter is the glyphs' alpha.
    SetDrawBrightness(128, 255, 255);
    ASSERT_EQ(DrawFontString(0, 2, "A", GetColorCode(200, 200, 200), h), 0);
    EXPECT_TRUE(Near(Pixel(0, 2), 0x64C8C8u, 1)) << std::hex << Pixel(0, 2);
    SetDrawBrightness(255, 255, 255);
    SetBackgroundColor(10, 10, 10);
    ClearDrawTarget();
    SetBlendMode(BlendMode::Add, 128);
    ASSERT_EQ(DrawFontString(0, 4, "A", GetColorCode(200, 100, 0), h), 0);
    EXPECT_TRUE(Near(Pixel(0, 4), 0x6E3C0Au, 1)) << std::hex << Pixel(0, 4);
    SetBlendMode(BlendMode::None, 0);
}

TEST_F(SoftText, StringsGoIntoImageTargets) {
    AllGlyphs(GlyphFromRows({"##"}, 0, 12, 3));
    Start();
    const int h = Make(FONT_KIND_PLAIN);
    const int target = CreateDrawTargetImage(8, 4, 1);
    ASSERT_GE(target, 0);
    ASSERT_EQ(SetDrawTarget(target), 0);
    ASSERT_EQ(DrawFontString(1, 1, "A", GetColorCode(0, 0, 255), h), 0);
    EXPECT_EQ(Pixel(1, 1), 0xFF0000FFu);
    EXPECT_EQ(Pixel(2, 1), 0xFF0000FFu);
    EXPECT_EQ(Pixel(3, 1), 0u) << "untouched, alpha 0";
    ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
    EXPECT_EQ(Pixel(1, 1), 0u);
    DeleteHandle(target);
}

// A 16-bit screen: colour codes are 5-6-5 pixels, and strings draw in the colour meant.
TEST_F(SoftText, ColourCodesFollowA16BitScreen) {
    g_desktopBits = 16;
    AllGlyphs(GlyphFromRows({"#"}, 0, 12, 2));
    Start();
    ASSERT_EQ(GetScreenColorBitDepth(), 16);
    EXPECT_EQ(GetColorCode(255, 0, 0), 0xF800);
    EXPECT_EQ(GetColorCode(0, 255, 0), 0x07E0);
    const int h = Make(FONT_KIND_PLAIN);
    ASSERT_EQ(DrawFontString(0, 0, "A", GetColorCode(255, 0, 255), h), 0);
    EXPECT_EQ(Pixel(0, 0), 0xF800F8u) << "(the 5-6-5 pixel read back)";
}
