// FontTestSupport.h - a rasteriser for tests (FontBackend): fonts with metrics and glyphs
// that the test chooses, every request recorded. It installs itself as the font back
// end while it lives. Header only, so the fuzzers can use it too.
//
// A glyph is given as coverage 0-64 per black-box pixel; the fake hands it out in the
// format asked: one bit (coverage >= 32), GRAY8 (the coverage) or GRAY4 ((c + 2) / 4).
#pragma once

#include "KrFontBackend.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace KorinTest {

struct FakeGlyph {
    int blackBoxX = 0, blackBoxY = 0;
    int originX = 0, originY = 0;
    int cellIncX = 0;
    std::vector<uint8_t> coverage;  // blackBoxX x blackBoxY, row by row; empty: no ink
};

struct FakeFontInfo {
    std::string face;  // "" when none was given
    bool hasFace = false;
    int height = 0, weight = 0, italic = 0, charSet = 0;
    bool opened = false;
    int sectionSize = 0;
    bool live = true;
};

class FakeRaster {
public:
    FakeRaster() {
        Self() = this;
        table_.NewFont = [](const Korin::FontRequest* r, Korin::FontObject* out) {
            FakeRaster& f = *Self();
            *out = nullptr;
            FakeFontInfo info;
            info.hasFace = r->face != nullptr;
            info.face = r->face ? r->face : "";
            info.height = r->height, info.weight = r->weight, info.italic = r->italic, info.charSet = r->charSet;
            f.requests.push_back(info);
            if (f.failCreates > 0) {
                f.failCreates--;
                return -1;
            }
            if (f.refuse && f.refuse(info)) return -1;
            f.fonts.push_back(info);
            *out = reinterpret_cast<Korin::FontObject>(static_cast<intptr_t>(f.fonts.size()));
            return 0;
        };
        table_.OpenFont = [](Korin::FontObject font, Korin::FontMetrics* out) {
            FakeRaster& f = *Self();
            if (f.failOpen > 0) {
                f.failOpen--;
                return -1;
            }
            FakeFontInfo& info = f.Info(font);
            info.opened = true;
            *out = f.metrics(info);
            return 0;
        };
        table_.FreeFont = [](Korin::FontObject font) {
            if (font) Self()->Info(font).live = false;
        };
        table_.GlyphOutline = [](Korin::FontObject font, unsigned code, int format, Korin::GlyphMetrics* gm,
                                 void* buffer, int size) {
            FakeRaster& f = *Self();
            f.formats.push_back(format);
            f.outlineCodes.push_back(code);
            if (f.noOutlines || f.failCodes.count(code)) return -1;
            return f.Hand(f.Info(font), code, format, gm, buffer, size);
        };
        table_.OpenTextSection = [](Korin::FontObject font, int size) {
            FakeRaster& f = *Self();
            if (f.failSection) return -1;
            f.Info(font).sectionSize = size;
            return 0;
        };
        table_.TextGlyph = [](Korin::FontObject font, const unsigned char* bytes, int n, Korin::GlyphMetrics* gm,
                              void* buffer, int size) {
            FakeRaster& f = *Self();
            FakeFontInfo& info = f.Info(font);
            if (!info.sectionSize || n < 1 || n > 2) return -1;
            f.textCodes.push_back(n == 2 ? bytes[0] * 256u + bytes[1] : bytes[0]);
            return f.Hand(info, n == 2 ? bytes[0] * 256u + bytes[1] : bytes[0], Korin::K_GGO_BITMAP, gm, buffer, size);
        };
        table_.EnumFaces = [](int charSet, const char* face, void (*visit)(const char*, void*), void* user) {
            FakeRaster& f = *Self();
            f.enumCharSets.push_back(charSet);
            auto it = f.faces.find(charSet);
            if (it == f.faces.end()) return 0;
            for (const std::string& name : it->second)
                if (!face || !*face || name == face) visit(name.c_str(), user);
            return 0;
        };
        Korin::SetFontBackendForTest(&table_);
    }
    ~FakeRaster() {
        Korin::SetFontBackendForTest(nullptr);
        Self() = nullptr;
    }
    FakeRaster(const FakeRaster&) = delete;
    FakeRaster& operator=(const FakeRaster&) = delete;

    // Fonts not released yet.
    int LiveFonts() const {
        int n = 0;
        for (const FakeFontInfo& f : fonts) n += f.live;
        return n;
    }
    // The font info behind a back-end object.
    FakeFontInfo& Info(Korin::FontObject font) { return fonts.at(static_cast<size_t>(reinterpret_cast<intptr_t>(font)) - 1); }

    // A font of height h: ascent 3/4, internal leading leadingEighths / 8 of it, as wide as high.
    int leadingEighths = 0;
    std::function<Korin::FontMetrics(const FakeFontInfo&)> metrics = [this](const FakeFontInfo& i) {
        Korin::FontMetrics m{};
        m.height = i.height;
        m.ascent = i.height * 3 / 4;
        m.descent = i.height - m.ascent;
        m.internalLeading = i.height * leadingEighths / 8;
        m.maxCharWidth = i.height;
        m.aveCharWidth = i.height / 2;
        return m;
    };
    // The glyph of a code: a block that stands on the baseline, half as wide as the font is
    // high (two-byte characters 7/8), 5/8 of it high, one pixel in; the spaces are empty.
    std::function<FakeGlyph(const FakeFontInfo&, unsigned)> glyph = [](const FakeFontInfo& i, unsigned code) {
        FakeGlyph g;
        const int h = i.height;
        if (code == 0x20 || code == 0x8140) {
            g.blackBoxX = g.blackBoxY = 1;
            g.cellIncX = code == 0x20 ? h / 2 : h;
            return g;
        }
        g.blackBoxX = code > 0xFF ? h * 7 / 8 : h / 2 + static_cast<int>(code % 3);
        g.blackBoxY = h * 5 / 8 > 0 ? h * 5 / 8 : 1;
        if (g.blackBoxX < 1) g.blackBoxX = 1;
        g.originX = 1;
        g.originY = g.blackBoxY;
        g.cellIncX = g.blackBoxX + 2;
        g.coverage.assign(static_cast<size_t>(g.blackBoxX) * g.blackBoxY, 64);
        return g;
    };

    std::map<int, std::vector<std::string>> faces;  // char set -> the names EnumFaces reports
    int failCreates = 0;                            // the next n creations fail
    std::function<bool(const FakeFontInfo&)> refuse;  // creations refused by their request
    int failOpen = 0;                               // the next n OpenFont calls fail
    bool noOutlines = false;                        // GlyphOutline fails (a font without outlines)
    bool failSection = false;
    std::map<unsigned, int> failCodes;              // codes whose GlyphOutline fails
    int shortBy = 0;                                // bitmaps claim this many bytes fewer than they need

    std::vector<FakeFontInfo> requests;  // every creation asked for, in order
    std::vector<FakeFontInfo> fonts;     // the fonts made
    std::vector<int> formats;
    std::vector<unsigned> outlineCodes, textCodes;
    std::vector<int> enumCharSets;

private:
    static FakeRaster*& Self() {
        static FakeRaster* self = nullptr;
        return self;
    }
    int Hand(const FakeFontInfo& info, unsigned code, int format, Korin::GlyphMetrics* gm, void* buffer, int size) {
        const FakeGlyph g = glyph(info, code);
        gm->blackBoxX = g.blackBoxX, gm->blackBoxY = g.blackBoxY;
        gm->originX = g.originX, gm->originY = g.originY;
        gm->cellIncX = g.cellIncX, gm->cellIncY = 0;
        if (g.coverage.empty()) return 0;
        const int row = Korin::GlyphRowBytes(format, g.blackBoxX);
        const int need = row * g.blackBoxY;
        if (!buffer) return need - shortBy;
        if (size < need - shortBy) return -1;
        std::vector<uint8_t> out(static_cast<size_t>(need), 0);
        for (int y = 0; y < g.blackBoxY; y++)
            for (int x = 0; x < g.blackBoxX; x++) {
                const int c = g.coverage[static_cast<size_t>(y) * g.blackBoxX + x];
                if (format == Korin::K_GGO_BITMAP) {
                    if (c >= 32) out[static_cast<size_t>(y) * row + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                } else {
                    out[static_cast<size_t>(y) * row + x] =
                        static_cast<uint8_t>(format == Korin::K_GGO_GRAY8_BITMAP ? c : (c + 2) / 4);
                }
            }
        std::memcpy(buffer, out.data(), static_cast<size_t>(need - shortBy > 0 ? need - shortBy : 0));
        return need - shortBy;
    }
    Korin::FontBackend table_{};
};

// A glyph from rows of '#' (ink) and '.' (none), origin and advance given.
inline FakeGlyph GlyphFromRows(const std::vector<std::string>& rows, int originX, int originY, int cellIncX) {
    FakeGlyph g;
    g.blackBoxY = static_cast<int>(rows.size());
    g.blackBoxX = rows.empty() ? 0 : static_cast<int>(rows[0].size());
    g.originX = originX, g.originY = originY, g.cellIncX = cellIncX;
    for (const std::string& r : rows)
        for (char c : r) g.coverage.push_back(c == '#' ? 64 : 0);
    return g;
}

}  // namespace KorinTest
