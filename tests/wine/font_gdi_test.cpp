// Fonts through the whole library with the real GDI and Direct3D 9 device, in a Japanese
// locale (the test runs with KORIN_WINE_LOCALE=ja_JP.UTF-8, as on a Japanese Windows):
// strings drawn on the back buffer against bitmaps this test asks GDI for itself
// (GetGlyphOutlineA for the same font, placed at the pen positions): a plain font,
// Japanese two-byte text, gray and supersampled kinds, edges on their dilated outline;
// then the draw calls of a screen of text, fonts kept across a device rebuild and a
// screen-mode change, a font deleted while its glyphs are pending, the handle limit, the
// face list, and the TextOut path of the GDI back end against GetGlyphOutlineA.
#include <windows.h>

#include "Korin.h"
#include "KrFont.h"
#include "KrGraphics.h"
#include "KrGraphicsBatch.h"
#include "KrHandle.h"
#include "KrLog.h"
#include "DrawTargetTestSupport.h"
#include "LibrarySuite.h"
#include "TestSupport.h"
#include "Windows/KrGraphicsD3D9.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace Korin;
using KorinTest::Sjis;

namespace {

// ---- the test's own GDI font ------------------------------------------------------------
// The font as a font of `size` must come out: made at size x scale, and made again taller
// when it has leading, so that the body has the size.
class ReferenceFont {
public:
    // Leading is the part of the measured height that is not body. With size 24, scale 1, a height
    // of 24 and a leading of 3, the second font is asked for at 24 / (1 - 3/24) = 27.4, cut to 27.
    // A leading as large as the height would make the divisor zero or negative, so such a font
    // stays as first made.
    ReferenceFont(const std::string& face, int size, int scale, int weight, int charSet) {
        dc_ = CreateCompatibleDC(nullptr);
        const int height = size * scale;
        Make(face, height, weight, charSet);
        // Copied because the second Make overwrites tm_.
        const TEXTMETRICA first = tm_;
        const int leading = tm_.tmInternalLeading + tm_.tmExternalLeading;
        if (leading > 0 && leading < tm_.tmHeight) {
            Make(face, static_cast<int>(height / (1.0 - static_cast<double>(leading) / tm_.tmHeight)), weight, charSet);
            // How much the second font grew, in unscaled pixels; the drawing code lifts the text
            // by half of it.
            adjust_ = (tm_.tmHeight - first.tmHeight) / scale;
        }
    }
    ~ReferenceFont() {
        // SelectObject puts the DC's original font back and returns ours, which may be deleted
        // only once it is no longer selected.
        if (font_) DeleteObject(SelectObject(dc_, old_));
        DeleteDC(dc_);
    }
    // A copy would delete the same DC and font a second time.
    ReferenceFont(const ReferenceFont&) = delete;
    ReferenceFont& operator=(const ReferenceFont&) = delete;

    // A glyph's bitmap in a GGO_ format (rows padded to 4 bytes) and its metrics.
    std::vector<uint8_t> Glyph(unsigned code, UINT format, GLYPHMETRICS* gm) const {
        // Each FIXED is {fraction, whole}, so {0, 1} is 1.0 on the diagonal.
        const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
        std::memset(gm, 0, sizeof *gm);
        // Without a buffer the call returns the size needed. An error and a glyph without pixels
        // both end as an empty vector, which callers test before they read any bits.
        const DWORD n = GetGlyphOutlineA(dc_, code, format, gm, 0, nullptr, &identity);
        std::vector<uint8_t> bits(n == GDI_ERROR ? 0 : n);
        if (!bits.empty()) GetGlyphOutlineA(dc_, code, format, gm, n, bits.data(), &identity);
        return bits;
    }
    const TEXTMETRICA& tm() const { return tm_; }
    int adjust() const { return adjust_; }

private:
    void Make(const std::string& face, int height, int weight, int charSet) {
        HFONT f = CreateFontA(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, static_cast<DWORD>(charSet),
                              OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, FIXED_PITCH, face.c_str());
        // GDI must not be asked to delete a selected font, so the replacement is selected before
        // the earlier one goes. Only the first call sees the DC's original font and saves it for
        // the destructor.
        if (font_) {
            SelectObject(dc_, f);
            DeleteObject(font_);
        } else {
            old_ = SelectObject(dc_, f);
        }
        font_ = f;
        // Read back from the selected font, since GDI may pick another height than the one asked
        // for.
        GetTextMetricsA(dc_, &tm_);
    }
    HDC dc_ = nullptr;
    HFONT font_ = nullptr;
    HGDIOBJ old_ = nullptr;
    TEXTMETRICA tm_{};
    // Stays 0 when the font has no leading and was made only once.
    int adjust_ = 0;
};

// The characters of a Shift-JIS string as codes (lead x 256 + trail for two bytes).
std::vector<unsigned> Codes(const std::string& s) {
    std::vector<unsigned> out;
    for (size_t i = 0; i < s.size(); i++) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        // Bytes 0xA0 to 0xDF, among them half-width katakana, lie between the two lead ranges and
        // stand alone. The bytes 0x82 0xA0 give 0x82A0. A lead byte that ends the string has no
        // trail to take and becomes a code of its own.
        if (((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) && i + 1 < s.size())
            out.push_back(b * 256u + static_cast<unsigned char>(s[++i]));
        else
            out.push_back(b);
    }
    return out;
}

// The leftmost pixel is the highest bit of its byte: x = 10 is byte 1, shifted right by 5.
bool Bit(const std::vector<uint8_t>& bits, int rowBytes, int x, int y) {
    return (bits[static_cast<size_t>(y) * rowBytes + x / 8] >> (7 - x % 8)) & 1;
}

// A picture of w x h pixels (0xRRGGBB) at (left, top) of the screen.
struct Picture {
    int left, top, w, h;
    std::vector<uint32_t> px;
    Picture(int l, int t, int width, int height) : left(l), top(t), w(width), h(height), px(size_t(width) * height, 0) {}
    // Takes screen coordinates and drops what falls outside, so glyphs may overhang the picture.
    void Set(int x, int y, uint32_t c) {
        x -= left, y -= top;
        if (x >= 0 && y >= 0 && x < w && y < h) px[static_cast<size_t>(y) * w + x] = c;
    }
    // Unlike Set, this does not clip: the point must lie inside the picture.
    uint32_t At(int x, int y) const { return px[static_cast<size_t>(y - top) * w + (x - left)]; }
};

// The string drawn the way a one-bit font (with an edge of `edge`, by `mask` rows) must
// look: each glyph's bitmap at pen + origin, its edge painted first.
Picture ExpectedOneBit(const ReferenceFont& ref, const std::string& text, int x, int y, int edge,
                       const std::vector<std::string>& mask, uint32_t body, uint32_t edgeColor, Picture area) {
    const int ascent = ref.tm().tmAscent;
    // Kept as a fraction until the glyph's offset is added. With y = 40, a growth of 3 and an
    // offset of 4, the row is 38.5 + 4 = 42.5, cut to 42; halving in integers would give 43.
    const double top = y - ref.adjust() / 2.0;
    int pen = 0;
    for (unsigned code : Codes(text)) {
        GLYPHMETRICS gm;
        const std::vector<uint8_t> bits = ref.Glyph(code, GGO_BITMAP, &gm);
        // The ASCII space and the full-width space paint nothing and get no room for an edge.
        const bool space = code == 0x20 || code == 0x8140;
        if (!space && !bits.empty()) {
            // GGO_BITMAP rows are padded to 4 bytes: 20 pixels take 4 bytes, 33 take 8.
            const int rowBytes = (static_cast<int>(gm.gmBlackBoxX) + 31) / 32 * 4;
            // The body moves right by the edge's thickness, and down by as much below, so that the
            // outline starts at the pen and not left of it.
            const int gx = x + pen + gm.gmptGlyphOrigin.x + edge;
            const int gy = static_cast<int>(top + (ascent - gm.gmptGlyphOrigin.y)) + edge;
            // The edge first; the body over it.
            for (int pass = edge ? 0 : 1; pass < 2; pass++)
                for (int by = 0; by < static_cast<int>(gm.gmBlackBoxY); by++)
                    for (int bx = 0; bx < static_cast<int>(gm.gmBlackBoxX); bx++) {
                        // Only set bits paint, so the gaps in a glyph keep what is already there.
                        if (!Bit(bits, rowBytes, bx, by)) continue;
                        if (pass == 1) {
                            area.Set(gx + bx, gy + by, body);
                            continue;
                        }
                        for (int my = 0; my < static_cast<int>(mask.size()); my++)
                            for (int mx = 0; mx < static_cast<int>(mask[my].size()); mx++)
                                if (mask[my][mx] == '#') area.Set(gx + bx + mx - edge, gy + by + my - edge, edgeColor);
                    }
        }
        // An edge widens the cell on both sides: a cell of 10 with an edge of 2 advances by 14, a
        // space of 10 by 10.
        pen += gm.gmCellIncX + (space ? 0 : 2 * edge);
    }
    return area;
}

Picture Screen(int left, int top, int w, int h) {
    Picture p(left, top, w, h);
    // Replaces the black pixels of the constructor with what is on the draw target; the
    // comparisons need w x h values, row by row.
    p.px = KorinTest::ReadDrawTarget(left, top, w, h);
    return p;
}

// Pixels that differ, reported for the first few.
int Differences(const Picture& got, const Picture& want, const char* what) {
    int bad = 0;
    for (int y = 0; y < want.h; y++)
        for (int x = 0; x < want.w; x++) {
            // Both pictures are indexed with the width of the wanted one, so they must cover the
            // same area in the same size.
            const uint32_t g = got.px[static_cast<size_t>(y) * want.w + x], w = want.px[static_cast<size_t>(y) * want.w + x];
            // Each differing pixel is counted, but only the first eight are reported, which keeps
            // a wholly wrong picture from flooding the output. The counter moves only when the
            // colors differ.
            if (g != w && bad++ < 8)
                ADD_FAILURE() << what << ": pixel " << want.left + x << "," << want.top + y << " is " << std::hex << g
                              << " not " << w;
        }
    return bad;
}

// A code without a case of its own falls back to DEFAULT_CHARSET, where GDI chooses.
int GdiCharSetOf(int code) {
    switch (code) {
        case FONT_CHARSET_SHIFTJIS: return SHIFTJIS_CHARSET;
        case FONT_CHARSET_HANGEUL: return HANGEUL_CHARSET;
        case FONT_CHARSET_BIG5: return CHINESEBIG5_CHARSET;
        case FONT_CHARSET_GB2312: return GB2312_CHARSET;
        default: return DEFAULT_CHARSET;
    }
}

// The face, weight and char set the library made a font with, for the reference font.
struct Made {
    std::string face;
    int size, weight, charSet;
};
Made MadeOf(int handle) {
    char face[128] = {};
    int size = 0, thickness = 0, charSet = 0;
    // The tests create fonts with -1 or null for most settings, so the reference has to ask what
    // the library settled on. Thickness becomes a GDI weight by a factor of 100: 6 gives 600.
    EXPECT_EQ(GetFontInfo(handle, face, &size, &thickness, nullptr, &charSet, nullptr, nullptr), 0);
    return Made{face, size, thickness * 100, GdiCharSetOf(charSet)};
}

class FontGdi : public KorinTest::LibrarySuite {
protected:
    // The expected pictures start out black, so the back buffer is cleared to black before each
    // test.
    void SetUp() override {
        ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
        SetBackgroundColor(0, 0, 0);
        ClearDrawTarget();
    }
    void TearDown() override {
        for (int h : made_) DeleteFontHandle(h);
        made_.clear();
    }
    // Hands the value straight back, so a creation call can be wrapped in it. Failed handles are
    // not recorded, and TearDown deletes the others even when an assertion ends the test early.
    int Keep(int h) {
        if (h >= 0) made_.push_back(h);
        return h;
    }
    // The message is converted to Shift-JIS before the search, so the log is matched in that
    // encoding and not in UTF-8.
    bool Logged(const std::string& utf8) {
        return KorinTest::ReadFile(Dir().file("Log.txt")).find(Sjis(utf8)) != std::string::npos;
    }
    const uint32_t white_ = static_cast<uint32_t>(GetColorCode(255, 255, 255));
    std::vector<int> made_;
};

TEST_F(FontGdi, TheDefaultFaceIsTheJapaneseGothicInShiftJis) {
    char face[128] = {};
    int charSet = -1;
    ASSERT_EQ(GetFontInfo(DEFAULT_FONT, face, nullptr, nullptr, nullptr, &charSet, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(face), Sjis("ＭＳ ゴシック"));
    EXPECT_EQ(charSet, FONT_CHARSET_SHIFTJIS);
    std::vector<char> names(64 * 64);
    const int n = EnumFontFaces(names.data(), 64, nullptr, FONT_CHARSET_SHIFTJIS);
    bool found = false;
    // Each name starts 64 bytes after the one before it and ends at its NUL.
    for (int i = 0; i < n; i++) found |= std::string(&names[static_cast<size_t>(i) * 64]) == Sjis("ＭＳ ゴシック");
    EXPECT_TRUE(found);
    // With a face named and no buffer, the result is just a count: the face must be present, and
    // listed once.
    EXPECT_EQ(EnumFontFaces(nullptr, 64, Sjis("ＭＳ ゴシック").c_str(), FONT_CHARSET_SHIFTJIS), 1);
}

TEST_F(FontGdi, APlainFontDrawsTheBitmapsOfGetGlyphOutline) {
    struct Case {
        const char* what;
        std::string text;
        int spacing;
    };
    const Case cases[] = {
        {"latin", "Korin 123 ABCxyz!", 0},
        {"Japanese", Sjis("日本語のテキスト"), 0},
        {"spacing and a full-width space", Sjis("あ　い") + "Ag", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearDrawTarget();
        // The default font is shared with the other tests, so the spacing is set back to 0 below,
        // but only after the width has been measured with it.
        SetFontSpacing(c.spacing, DEFAULT_FONT);
        ASSERT_EQ(DrawFontString(20, 40, c.text.c_str(), static_cast<int>(white_), DEFAULT_FONT), 0);
        const int width = GetFontStringWidth(c.text.c_str(), -1, DEFAULT_FONT);
        SetFontSpacing(0, DEFAULT_FONT);
        const Made m = MadeOf(DEFAULT_FONT);
        // The scale is 1 because a plain font is drawn from glyphs of its own size.
        ReferenceFont ref(m.face, m.size, 1, m.weight, m.charSet);
        Picture want(0, 20, 600, 50);
        int pen = 0;
        const int ascent = ref.tm().tmAscent;
        for (unsigned code : Codes(c.text)) {
            GLYPHMETRICS gm;
            const std::vector<uint8_t> bits = ref.Glyph(code, GGO_BITMAP, &gm);
            const int rowBytes = (static_cast<int>(gm.gmBlackBoxX) + 31) / 32 * 4;
            // The growth is halved as a fraction and the sum cut to a whole row, as in
            // ExpectedOneBit.
            const int gy = static_cast<int>(40 - ref.adjust() / 2.0 + (ascent - gm.gmptGlyphOrigin.y));
            if (code != 0x20 && code != 0x8140 && !bits.empty())
                for (int by = 0; by < static_cast<int>(gm.gmBlackBoxY); by++)
                    for (int bx = 0; bx < static_cast<int>(gm.gmBlackBoxX); bx++)
                        if (Bit(bits, rowBytes, bx, by)) want.Set(20 + pen + gm.gmptGlyphOrigin.x + bx, gy + by, 0xFFFFFF);
            // Spacing follows each character, spaces and the last one included. The third case has
            // five characters, so 5 x 3 = 15 pixels of its width are spacing, and the measured
            // width has to count them all.
            pen += gm.gmCellIncX + c.spacing;
        }
        EXPECT_EQ(width, pen);
        EXPECT_EQ(Differences(Screen(0, 20, 600, 50), want, c.what), 0);
    }
}

TEST_F(FontGdi, ALeadByteAtTheEndOfAStringIsNotReadPast) {
    const std::string text = Sjis("日本");
    // Exactly the string's bytes, the last a lone lead byte, then its NUL.
    std::vector<char> lone(text.begin(), text.end());
    // 0x93 is the lead byte of a two-byte character. Code that took the next byte unchecked would
    // swallow the NUL as its trail and read on beyond the vector, which ends right there.
    lone.push_back('\x93');
    lone.push_back('\0');
    ClearDrawTarget();
    ASSERT_EQ(DrawFontString(20, 40, text.c_str(), static_cast<int>(white_), DEFAULT_FONT), 0);
    const Picture whole = Screen(0, 20, 300, 50);
    ClearDrawTarget();
    ASSERT_EQ(DrawFontString(20, 40, lone.data(), static_cast<int>(white_), DEFAULT_FONT), 0);
    // The lone byte must leave the picture as it was and, by the next check, add nothing to the
    // width.
    EXPECT_EQ(Differences(Screen(0, 20, 300, 50), whole, "lone lead byte"), 0);
    EXPECT_EQ(GetFontStringWidth(lone.data(), -1, DEFAULT_FONT), GetFontStringWidth(text.c_str(), -1, DEFAULT_FONT));
}

// The coverage (0-1) GDI's gray bitmap gives a string of the font, as the screen's
// picture at (left, top) of w x h.
std::vector<double> GrayCoverage(const ReferenceFont& ref, const std::string& text, int x, int y, int left, int top,
                                 int w, int h) {
    std::vector<double> out(static_cast<size_t>(w) * h, 0.0);
    int pen = 0;
    for (unsigned code : Codes(text)) {
        GLYPHMETRICS gm;
        // GGO_GRAY8_BITMAP gives one byte per pixel with levels 0 to 64, hence the division by 64
        // below: level 32 is a coverage of 0.5 and level 64 is 1.0.
        const std::vector<uint8_t> bits = ref.Glyph(code, GGO_GRAY8_BITMAP, &gm);
        // Rows of gray bytes are padded to a multiple of 4: 17 pixels take 20 bytes.
        const int rowBytes = (static_cast<int>(gm.gmBlackBoxX) + 3) / 4 * 4;
        const int gy = static_cast<int>(y - ref.adjust() / 2.0 + (ref.tm().tmAscent - gm.gmptGlyphOrigin.y));
        for (int by = 0; !bits.empty() && by < static_cast<int>(gm.gmBlackBoxY); by++)
            for (int bx = 0; bx < static_cast<int>(gm.gmBlackBoxX); bx++) {
                const int px = x + pen + gm.gmptGlyphOrigin.x + bx - left, py = gy + by - top;
                // Pixels outside the compared area are dropped, not wrapped into a neighboring
                // row.
                if (px >= 0 && py >= 0 && px < w && py < h)
                    out[static_cast<size_t>(py) * w + px] = bits[static_cast<size_t>(by) * rowBytes + bx] / 64.0;
            }
        pen += gm.gmCellIncX;
    }
    return out;
}

std::vector<double> ScreenCoverage(const Picture& p) {
    std::vector<double> out;
    // One channel is enough because the text is white on black, where each channel equals the
    // coverage.
    for (uint32_t v : p.px) out.push_back((v & 0xFF) / 255.0);
    return out;
}

// The total ink, measured in fully covered pixels.
double Sum(const std::vector<double>& v) {
    double s = 0;
    for (double d : v) s += d;
    return s;
}

TEST_F(FontGdi, TheSystemsGrayLevelsAreDrawnAsTheyAre) {
    const int h = Keep(CreateFontToHandle(nullptr, nullptr, 24, -1, FONT_KIND_SMOOTH, -1, -1, -1, -1, 0));
    ASSERT_GE(h, 0);
    const std::string text = "Korin" + Sjis("日本");
    ASSERT_EQ(DrawFontString(20, 40, text.c_str(), static_cast<int>(white_), h), 0);
    const Made m = MadeOf(h);
    ReferenceFont ref(m.face, m.size, 1, m.weight, m.charSet);
    const std::vector<double> got = ScreenCoverage(Screen(0, 20, 400, 60));
    const std::vector<double> want = GrayCoverage(ref, text, 20, 40, 0, 20, 400, 60);
    // Two blank pictures would match, so the reference must hold real ink before the comparison
    // counts.
    ASSERT_GT(Sum(want), 50.0);
    // Level v of 64 is alpha 4v - 1: within 1/255 and the blend's rounding.
    double worst = 0;
    int between = 0;
    for (size_t i = 0; i < want.size(); i++) {
        // For level 32 the alpha is 127, or 0.498 against the wanted 0.5; for level 1 it is 3/255
        // = 0.012 against 0.016.
        worst = std::fmax(worst, std::fabs(got[i] - want[i]));
        // Counts the pixels that are clearly neither empty nor full. A font drawn in one bit would
        // have none, so the check below proves that gray levels reached the screen.
        between += got[i] > 0.06 && got[i] < 0.94;
    }
    EXPECT_LE(worst, 3.0 / 255);
    EXPECT_GT(between, 20);
}

TEST_F(FontGdi, SupersampledGlyphsCoverWhatTheGdiGrayBitmapsCover) {
    // Supersampling counts the bits of a glyph made 4 or 8 times as large, whose hinting
    // and rounding differ from the system's gray bitmap of the small glyph: each glyph is
    // compared where it matches best, within two pixels.
    const std::string text = "Ko" + Sjis("日本");
    for (int kind : {FONT_KIND_SMOOTH4X4, FONT_KIND_SMOOTH8X8}) {
        SCOPED_TRACE(kind);
        const int h = Keep(CreateFontToHandle(nullptr, nullptr, 24, -1, kind, -1, -1, -1, -1, 0));
        ASSERT_GE(h, 0);
        const Made m = MadeOf(h);
        ReferenceFont ref(m.face, m.size, 1, m.weight, m.charSet);
        for (unsigned code : Codes(text)) {
            SCOPED_TRACE(code);
            std::string one;
            // Turns the code back into its bytes, high byte first, the reverse of Codes.
            if (code > 0xFF) one += static_cast<char>(code >> 8);
            one += static_cast<char>(code & 0xFF);
            ClearDrawTarget();
            ASSERT_EQ(DrawFontString(20, 40, one.c_str(), static_cast<int>(white_), h), 0);
            // Large enough for one glyph of size 24 drawn at x = 20, with room for the shifts
            // tried below.
            const int W = 60, H = 60;
            const std::vector<double> got = ScreenCoverage(Screen(0, 20, W, H));
            const std::vector<double> want = GrayCoverage(ref, one, 20, 40, 0, 20, W, H);
            const double ink = Sum(want);
            // Also keeps the divisions by ink below away from zero.
            ASSERT_GT(ink, 10.0);
            // The total does not depend on position, so it catches a wrong size or weight before
            // any alignment is tried.
            EXPECT_NEAR(Sum(got) / ink, 1.0, 0.15);
            // Starts above any sum that can occur, so the first of the 25 shifts replaces it.
            double best = 1e9;
            for (int dy = -2; dy <= 2; dy++)
                for (int dx = -2; dx <= 2; dx++) {
                    double e = 0;
                    for (int y = 0; y < H; y++)
                        for (int x = 0; x < W; x++) {
                            const int sx = x + dx, sy = y + dy;
                            // A shifted point outside the screen picture counts as empty, so
                            // moving ink out of view is still charged as an error.
                            const double g = sx >= 0 && sy >= 0 && sx < W && sy < H ? got[static_cast<size_t>(sy) * W + sx] : 0;
                            // Shapes that do not overlap at all are charged twice, once for the
                            // ink missing and once for the ink too many, which is why a wrong
                            // glyph comes to about 2 after division by ink.
                            e += std::fabs(g - want[static_cast<size_t>(y) * W + x]);
                        }
                    best = std::fmin(best, e);
                }
            // (About a quarter of the ink on this font; another glyph altogether comes to 2.)
            EXPECT_LE(best / ink, 0.45);
        }
    }
}

TEST_F(FontGdi, EdgesLieExactlyOnTheDilatedOutline) {
    struct Case {
        int edge;
        // Each mask is a square of 2 x edge + 1 cells, which ExpectedOneBit relies on to center
        // it.
        std::vector<std::string> mask;
    };
    const Case cases[] = {
        {1, {".#.", "###", ".#."}},
        {2, {".###.", "#####", "#####", "#####", ".###."}},
    };
    // The library is given its own color code, while the expected picture uses 0xFF0000, the form
    // in which pixels are read back.
    const uint32_t red = static_cast<uint32_t>(GetColorCode(255, 0, 0));
    const std::string text = "Ki" + Sjis("字");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edge);
        const int h = Keep(CreateFontToHandle(nullptr, nullptr, 20, -1, FONT_KIND_EDGE, -1, c.edge, -1, -1, 0));
        ASSERT_GE(h, 0);
        ClearDrawTarget();
        ASSERT_EQ(DrawFontString(30, 40, text.c_str(), static_cast<int>(white_), h, static_cast<int>(red)), 0);
        const Made m = MadeOf(h);
        ReferenceFont ref(m.face, m.size, 1, m.weight, m.charSet);
        // Edge and body must match pixel for pixel, with no tolerance: this kind is not smoothed.
        const Picture want =
            ExpectedOneBit(ref, text, 30, 40, c.edge, c.mask, 0xFFFFFF, 0xFF0000, Picture(0, 20, 300, 60));
        EXPECT_EQ(Differences(Screen(0, 20, 300, 60), want, "edge"), 0);
    }
}

TEST_F(FontGdi, AScreenOfTextCostsOneCallPer303Glyphs) {
    const int h = DEFAULT_FONT;
    // 35 characters on each of 20 lines make the 700 glyphs of the limit below.
    const std::string line(35, 'x');
    auto frame = [&] {
        for (int i = 0; i < 20; i++) DrawFontString(10, 10 + i * 20, line.c_str(), static_cast<int>(white_), h);
    };
    frame();  // glyphs cached, state sent
    // Sends what the first frame left queued, so that it is not counted for the second.
    FlushBatch();
    const long before = D3D9Counters.drawPrimitiveCalls;
    frame();
    // The last, partly filled batch is sent only here and has to be counted too.
    FlushBatch();
    // Rounded up: (700 + 302) / 303 = 3 calls.
    EXPECT_LE(D3D9Counters.drawPrimitiveCalls - before, (700 + 302) / 303);
}

TEST_F(FontGdi, FontsKeepDrawingAcrossADeviceRebuildAndAScreenModeChange) {
    const int edge = Keep(CreateFontToHandle(nullptr, nullptr, 18, -1, FONT_KIND_SMOOTH_EDGE, -1, 2, -1, -1, 0));
    const int plain = Keep(CreateFontToHandle(nullptr, nullptr, 16, -1, FONT_KIND_PLAIN, -1, -1, -1, -1, 0));
    // A setting other than the default, so that its loss in a rebuild would show.
    SetFontSpacing(1, plain);
    // Draws a smooth font with an edge, a plain one with spacing and the default font. The area of
    // 300 x 140 fits both screen modes, so one picture serves for all comparisons.
    auto scene = [&] {
        ClearDrawTarget();
        DrawFontString(10, 20, "Rebuild", static_cast<int>(white_), edge, GetColorCode(0, 0, 255));
        DrawFontString(10, 60, Sjis("再構築").c_str(), static_cast<int>(white_), plain);
        DrawFontString(10, 100, "Default", static_cast<int>(white_), DEFAULT_FONT);
        return Screen(0, 0, 300, 140);
    };
    const Picture before = scene();
    ASSERT_EQ(RestoreGraphics(0, 0, 0, 0, 0), 0);
    // The back buffer is selected again after each rebuild or mode change, before the scene is
    // drawn.
    ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
    EXPECT_EQ(Differences(scene(), before, "after a rebuild"), 0);
    ASSERT_EQ(SetScreenMode(800, 600, 32, 0), 0);
    ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
    // The handle itself must survive, not merely an equal font under a new number.
    EXPECT_EQ(IsFontHandle(edge), 1);
    EXPECT_EQ(GetFontSpacing(plain), 1);
    EXPECT_EQ(Differences(scene(), before, "at 800 x 600"), 0);
    // Restores the mode for the tests that follow as well as testing the way back.
    ASSERT_EQ(SetScreenMode(640, 480, 32, 0), 0);
    ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0);
    EXPECT_EQ(Differences(scene(), before, "back at 640 x 480"), 0);
}

TEST_F(FontGdi, AFontDeletedWithItsGlyphsPendingHasThemDrawnFirst) {
    // Not passed to Keep, since the test deletes the font itself.
    const int h = CreateFontToHandle(nullptr, nullptr, 16, -1, FONT_KIND_PLAIN, -1, -1, -1, -1, 0);
    ASSERT_GE(h, 0);
    ClearDrawTarget();
    ASSERT_EQ(DrawFontString(20, 40, "Pending", static_cast<int>(white_), h), 0);
    // The text was only queued so far. Deletion has to send it first, because the queued glyphs
    // still need the font's image.
    ASSERT_EQ(DeleteFontHandle(h), 0);
    // The old handle must be refused now, and the failed call must not disturb what was drawn.
    ASSERT_EQ(DrawFontString(20, 40, "X", static_cast<int>(white_), h), -1);
    int lit = 0;
    // Counts pixels that are not black; a lost string would leave none.
    for (uint32_t p : KorinTest::ReadDrawTarget(0, 20, 200, 40)) lit += p != 0;
    EXPECT_GT(lit, 30);
    EXPECT_EQ(PresentScreen(), 0);
}

TEST_F(FontGdi, TheFortyFirstFontIsRefused) {
    while (GetHandleCount(HandleType::Font) < 40) ASSERT_GE(Keep(CreateFontToHandle(nullptr, nullptr, 12, -1, 0)), 0);
    // The loop above goes by the library's own count, so fonts that existed before are included,
    // and it ends at 40. This is the first request beyond it.
    EXPECT_EQ(CreateFontToHandle(nullptr, nullptr, 12, -1, 0), -1);
    EXPECT_TRUE(Logged("フォントハンドルの数が限界数( 40 )に達していて新たなハンドルを作成できません"));
}

TEST_F(FontGdi, TextOutGlyphsOfTheBackEndMatchGetGlyphOutline) {
    // Calls the back end's functions directly, without font handles or the screen.
    const FontBackend& gdi = *PlatformFontBackend();
    const std::string face = Sjis("ＭＳ ゴシック");
    FontRequest request{face.c_str(), 20, 600, 0, SHIFTJIS_CHARSET};
    FontObject font = nullptr;
    ASSERT_EQ(gdi.NewFont(&request, &font), 0);
    FontMetrics metrics{};
    ASSERT_EQ(gdi.OpenFont(font, &metrics), 0);
    // The text section has to be open before TextGlyph is used below, and it needs the font opened
    // first.
    ASSERT_EQ(gdi.OpenTextSection(font, 48), 0);
    for (unsigned code : Codes("Ag" + Sjis("字"))) {
        SCOPED_TRACE(code);
        GlyphMetrics outline{}, text{};
        // As with GetGlyphOutline itself, a call without a buffer returns the size and the second
        // one fills it; both must report the same size.
        const int need = gdi.GlyphOutline(font, code, K_GGO_BITMAP, &outline, nullptr, 0);
        ASSERT_GT(need, 0);
        std::vector<uint8_t> a(static_cast<size_t>(need)), b;
        ASSERT_EQ(gdi.GlyphOutline(font, code, K_GGO_BITMAP, &outline, a.data(), need), need);
        // The Shift-JIS bytes of the code: 0x8E9A becomes 0x8E, 0x9A. For a one-byte code the
        // second element is left over, and n = 1 keeps it out.
        const unsigned char bytes[2] = {static_cast<unsigned char>(code > 0xFF ? code >> 8 : code),
                                        static_cast<unsigned char>(code & 0xFF)};
        const int n = code > 0xFF ? 2 : 1;
        const int textNeed = gdi.TextGlyph(font, bytes, n, &text, nullptr, 0);
        ASSERT_GT(textNeed, 0);
        b.resize(static_cast<size_t>(textNeed));
        ASSERT_EQ(gdi.TextGlyph(font, bytes, n, &text, b.data(), textNeed), textNeed);
        EXPECT_EQ(text.cellIncX, outline.cellIncX);
        EXPECT_EQ(text.blackBoxX, outline.blackBoxX);
        EXPECT_EQ(text.blackBoxY, outline.blackBoxY);
        EXPECT_EQ(text.originX, outline.originX);
        EXPECT_EQ(text.originY, outline.originY);
        // Compares length and content, so both routes must agree on the row padding as well as on
        // the pixels.
        EXPECT_EQ(b, a);
    }
    gdi.FreeFont(font);
}

}  // namespace
