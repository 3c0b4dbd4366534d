// KrGraphicsSoftText.cpp - strings on the software renderer: each glyph of a font's
// memory cache becomes the texels that the device path's cache texture holds for it
// (white, or premultiplied gray on a black background, with the glyph's level as alpha)
// and is drawn like an image at the place the device path puts its quad, the edge first,
// under the body. Vertical strings turn the texels a quarter clockwise.
//
// The texels go into one scratch software image per string, as large as a cache cell.
#include "KrFont.h"

#include "KrGraphics.h"
#include "KrGraphicsRenderer.h"
#include "KrGraphicsState.h"
#include "KrLog.h"
#include "KrMemImg.h"

#include <cstring>

namespace Korin {

namespace {

// The integer at or below v, without touching the rounding mode.
int FloorToInt(float v) {
    int i = static_cast<int>(v);
    return static_cast<float>(i) > v ? i - 1 : i;
}

enum GlyphPlane : int { PLANE_BODY, PLANE_EDGE };

struct SoftTextContext {
    MemImage scratch;
    int originX, originY;
    int lineHeight;
    int vertical;
    int plainEdge;  // 8-bit cells holding 1 for body and 2 for edge pixels
    int flags;
    uint32_t bodyColor, edgeColor;
    uint32_t texel[65];  // by level
    int result;
};

// An 8-bit channel of level v on a scale of 2^levelBits, as the cache texture holds it:
// the full level is 255, level 0 is 0.
uint32_t Channel(int v, int levelBits) {
    if (v <= 0) return 0;
    const int a = (v << 8 >> levelBits) - 1;
    return static_cast<uint32_t>(a < 0 ? 0 : (a > 255 ? 255 : a));
}

void BuildTexels(const FontHandle* f, SoftTextContext& c) {
    const int smooth = (f->kind & FONTKIND_SMOOTH_BIT) != 0;
    const int levelMax = smooth ? 64 : 1, levelBits = smooth ? 6 : 0;
    for (int v = 0; v <= 64; v++) {
        const uint32_t a = Channel(v > levelMax ? levelMax : v, levelBits);
        c.texel[v] = f->blackBackground ? (a << 24) | (a << 16) | (a << 8) | a : (a << 24) | 0xFFFFFFu;
    }
    // Cleared cells: transparent black for edge kinds and black backgrounds, else
    // transparent white.
    if ((f->kind & FONTKIND_EDGE_BIT) || f->blackBackground) c.texel[0] = 0;
}

// The level of cell pixel (x, y) in one plane.
int LevelAt(const SoftTextContext& c, const GlyphCell& cell, GlyphPlane plane, int x, int y) {
    const uint8_t* row = (plane == PLANE_EDGE && cell.edge ? cell.edge : cell.pixels) + static_cast<size_t>(y) * cell.pitch;
    if (cell.bitsPerPixel == 1) return (row[x >> 3] >> (7 - (x & 7))) & 1;
    const int v = row[x];
    if (c.plainEdge) return v == (plane == PLANE_EDGE ? 2 : 1) ? 1 : 0;
    return v > 64 ? 64 : v;
}

void DrawPlane(SoftTextContext& c, const GlyphCell& cell, GlyphPlane plane, const GlyphPlacement& at, uint32_t color) {
    const int w = cell.width, h = cell.height;
    const int tw = c.vertical ? h : w, th = c.vertical ? w : h;
    const MemImageBase& b = *c.scratch.base;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const uint32_t t = c.texel[LevelAt(c, cell, plane, x, y)];
            // Turned: the glyph's bottom row lands in the first column.
            const int sx = c.vertical ? h - 1 - y : x, sy = c.vertical ? x : y;
            std::memcpy(c.scratch.pixels + static_cast<size_t>(sy) * b.pitch + static_cast<size_t>(sx) * 4, &t, 4);
        }
    }
    MemImage view = c.scratch;
    view.width = tw;
    view.height = th;
    const int ax = FloorToInt(at.x), ay = FloorToInt(at.y);
    const int x0 = c.vertical ? c.originX + c.lineHeight - (ay + h) : c.originX + ax;
    const int y0 = c.vertical ? c.originY + ax : c.originY + ay;
    if (SoftDrawTexels(&view, x0, y0, c.flags, color) != 0) c.result = -1;
}

void VisitGlyph(FontHandle* font, const GlyphPlacement& at, void* user) {
    SoftTextContext& c = *static_cast<SoftTextContext*>(user);
    GlyphCell cell;
    if (ReadGlyphCell(font, at.slot, &cell) != 0 || cell.width > c.scratch.width || cell.height > c.scratch.height) {
        c.result = -1;
        return;
    }
    if (font->kind & FONTKIND_EDGE_BIT) DrawPlane(c, cell, PLANE_EDGE, at, c.edgeColor);
    DrawPlane(c, cell, PLANE_BODY, at, c.bodyColor);
}

}  // namespace

int DrawSoftFontString(FontHandle* font, int x, int y, const char* string, int color, int edgeColor, int vertical) {
    if (!font || !string || font->textureCache) return -1;
    SoftTextContext c{};
    const int side = font->cellWidth > font->cellHeight ? font->cellWidth : font->cellHeight;
    if (side <= 0 || CreateMemImage(&c.scratch, side, side, 0, MEMIMG_NO_TRANSPARENT, MEMIMG_KIND_8888, 0, 1, 0,
                                    nullptr) != 0)
        return LogWrite("文字描画用のメモリの確保に失敗しました\n");
    BuildTexels(font, c);
    c.vertical = vertical;
    c.lineHeight = font->cellHeight;
    c.plainEdge = (font->kind & FONTKIND_EDGE_BIT) && !(font->kind & FONTKIND_SMOOTH_BIT);
    // The body of a character sits in the middle of the taller cell that the leading
    // adjustment made.
    const float adjust = font->heightAdjust / 2.0f;
    c.originX = FloorToInt(vertical ? x - adjust : static_cast<float>(x));
    c.originY = FloorToInt(vertical ? static_cast<float>(y) : y - adjust);
    c.flags = DRAWFLAG_TEXTURED | DRAWFLAG_TRANS | DRAWFLAG_TEX_ALPHA | DRAWFLAG_DIFFUSE_COLOR | DRAWFLAG_INTPOS;
    c.bodyColor = GlyphDrawColor(color);
    c.edgeColor = GlyphDrawColor(edgeColor);
    const bool draw = !DrawSet.nothingToDraw;
    const float pen = LayoutFontString(font, string, -1, 1.0f, draw ? VisitGlyph : nullptr, &c);
    ReleaseMemImage(&c.scratch);
    return pen < 0.0f || c.result != 0 ? -1 : 0;
}

}  // namespace Korin
