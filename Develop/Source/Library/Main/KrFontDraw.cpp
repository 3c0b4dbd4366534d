// KrFontDraw.cpp - strings: character entries, caching what a string needs, the pen,
// and drawing glyphs from the texture cache through the vertex batch.
//
// A string of one font is drawn from one texture with one render state, so its glyphs
// (and their edges, which sit in the same texture) go into the batch as one run of
// quads; colours travel in the vertices, never through the draw settings. Glyphs are
// clipped to the draw area the way images are.
#include "KrFont.h"

#include "KrBase.h"
#include "KrGraphics.h"
#include "KrGraphicsBatch.h"
#include "KrGraphicsImage.h"
#include "KrGraphicsState.h"
#include "KrGraphicsTexture.h"
#include "KrLog.h"
#include "KrMemory.h"

#include <cstring>

namespace Korin {

namespace {

bool IsSpaceCode(int code) { return code == 0x20 || code == 0x8140; }

// The integer at or below v. (A cast truncates whatever the rounding mode, and the fix-up
// keeps negative positions on the same grid; this runs for every glyph, where switching
// the rounding mode, as TruncToInt does, would cost more than the glyph.)
int FloorToInt(float v) {
    int i = static_cast<int>(v);
    return static_cast<float>(i) > v ? i - 1 : i;
}

// The string's characters as 3-byte entries; a lead byte whose trail byte is missing (the
// string or its length ends) ends the string.
int SplitCharacters(const char* string, int length, int charSet, unsigned char* entries) {
    int n = 0;
    for (int i = 0; i < length && string[i];) {
        const unsigned char b = static_cast<unsigned char>(string[i]);
        unsigned char* e = entries + static_cast<size_t>(n) * 3;
        if (IsLeadByte(b, charSet)) {
            if (i + 1 >= length || !string[i + 1]) break;
            e[0] = b;
            e[1] = static_cast<unsigned char>(string[i + 1]);
            i += 2;
        } else {
            e[0] = b;
            e[1] = 0;
            i++;
        }
        e[2] = 0;
        n++;
    }
    return n;
}

// Bytes of the string that count: up to its NUL, at most length (-1: all).
int StringBytes(const char* string, int length) {
    int n = 0;
    while ((length < 0 || n < length) && string[n]) n++;
    return n;
}

}  // namespace

int PrepareGlyphCodes(int length, const char* string, FontHandle* font, unsigned char* entries, int* countOut) {
    if (countOut) *countOut = 0;
    if (!font || !string || !entries || !font->codes) return -1;
    const int bytes = StringBytes(string, length);
    const int n = SplitCharacters(string, bytes, font->charSet, entries);
    if (countOut) *countOut = n;
    int missing = 0;
    for (int i = 0; i < n && !missing; i++) missing = !FindGlyph(font, GlyphCodeOf(entries + i * 3));
    if (!missing) return 0;

    // Every character not cached yet, once, in one CacheGlyphs (at most a cache full).
    unsigned char local[kShortStringBytes * 3];
    unsigned char* fresh = n <= kShortStringBytes ? local : static_cast<unsigned char*>(KR_ALLOC(static_cast<size_t>(n) * 3));
    if (!fresh) return -1;
    uint32_t seen[kGlyphCodeCount / 32];
    std::memset(seen, 0, sizeof seen);
    int m = 0;
    for (int i = 0; i < n && m < font->slotCount; i++) {
        const unsigned char* e = entries + i * 3;
        const int code = GlyphCodeOf(e);
        if (FindGlyph(font, code) || (seen[code >> 5] >> (code & 31)) & 1) continue;
        seen[code >> 5] |= 1u << (code & 31);
        std::memcpy(fresh + m * 3, e, 3);
        m++;
    }
    CacheGlyphs(font, m, fresh);
    if (fresh != local) KR_FREE(fresh);
    return 0;
}

int PrepareGlyphCodes(int length, const char* string, int fontHandle, unsigned char* entries, int* countOut) {
    return PrepareGlyphCodes(length, string, GetFont(fontHandle), entries, countOut);
}

float LayoutFontString(FontHandle* font, const char* string, int length, float scale,
                       void (*visit)(FontHandle* font, const GlyphPlacement& placement, void* user), void* user) {
    if (!font || !string) return -1.0f;
    const int bytes = StringBytes(string, length);
    unsigned char local[kShortStringBytes * 3];
    unsigned char* entries =
        bytes <= kShortStringBytes ? local : static_cast<unsigned char*>(KR_ALLOC(static_cast<size_t>(bytes) * 3));
    if (!entries) return -1.0f;
    int n = 0;
    float pen = 0.0f;
    if (PrepareGlyphCodes(bytes, string, font, entries, &n) != 0) pen = -1.0f;
    for (int i = 0; i < n && pen >= 0.0f; i++) {
        const unsigned char* e = entries + i * 3;
        const int code = GlyphCodeOf(e);
        const GlyphSlot* slot = FindGlyph(font, code);
        // Evicted by this string's own caching: cached again now.
        if (!slot) slot = CacheGlyphs(font, 1, e);
        if (!slot) {
            LogWrite("テキストキャッシュの作成に失敗しました");
            pen = -1.0f;
            break;
        }
        if (visit && slot->width > 0 && slot->height > 0 && !IsSpaceCode(code))
            visit(font, GlyphPlacement{slot, pen + slot->xOffset * scale, slot->yOffset * scale, pen}, user);
        pen += (slot->advance + font->spacing) * scale;
    }
    if (entries != local) KR_FREE(entries);
    return pen;
}

// ---- drawing from the texture cache ----------------------------------------------------
namespace {

struct DrawContext {
    const TextureSet* set;
    const TexturePiece* piece;  // the last piece used, with the reciprocals of its size
    float invWidth, invHeight;
    float originX, originY;
    float scale;
    float lineHeight;
    int vertical;
    int floorEach;  // integer positions that the glyph offsets alone do not keep whole
    int flags;
    uint32_t bodyColor, edgeColor;
};

const TexturePiece* PieceAt(DrawContext& c, int x, int y) {
    const TexturePiece* p = c.piece;
    if (p && x >= p->x && x < p->x + p->usedWidth && y >= p->y && y < p->y + p->usedHeight) return p;
    for (int i = 0; i < c.set->pieceCount; i++) {
        p = &c.set->pieces[i];
        if (x >= p->x && x < p->x + p->usedWidth && y >= p->y && y < p->y + p->usedHeight) {
            c.piece = p;
            c.invWidth = 1.0f / p->textureWidth;
            c.invHeight = 1.0f / p->textureHeight;
            return p;
        }
    }
    return nullptr;
}

// Writes a quad TL, TR, BL, BR (x, y, u, v each) as the triangles (TL, TR, BL) and
// (BR, BL, TR).
void WriteQuad(const float (&k)[4][4], uint32_t color) {
    unsigned char* quad = static_cast<unsigned char*>(AppendQuad());
    const int stride = VertexKinds[Batch.kind].stride;
    const int uvAt = Batch.kind == VERTEX_KIND_BLEND ? 8 : 5;
    auto put = [&](int i, const float* v) {
        float* f = reinterpret_cast<float*>(quad + i * stride);
        f[0] = v[0];
        f[1] = v[1];
        f[uvAt] = v[2];
        f[uvAt + 1] = v[3];
    };
    put(0, k[0]);
    put(1, k[1]);
    put(2, k[2]);
    put(3, k[3]);
    put(4, k[2]);
    put(5, k[1]);
    // Flat shading takes each triangle's first vertex's colour.
    *reinterpret_cast<uint32_t*>(quad + 16) = color;
    *reinterpret_cast<uint32_t*>(quad + 3 * stride + 16) = color;
}

// One glyph rectangle of the cache (srcX, srcY, w x h) at its place, clipped to the draw
// area as DrawImage clips.
void EmitGlyph(DrawContext& c, int srcX, int srcY, int w, int h, const GlyphPlacement& at, uint32_t color) {
    const TexturePiece* piece = PieceAt(c, srcX, srcY);
    if (!piece || !piece->texture) return;
    const float sw = w * c.scale, sh = h * c.scale;
    float x0, y0;
    if (!c.vertical) {
        x0 = c.originX + at.x;
        y0 = c.originY + at.y;
    } else {
        // A quarter turn clockwise: the glyph's top faces right, the pen runs down.
        x0 = c.originX + c.lineHeight - (at.y + sh);
        y0 = c.originY + at.x;
    }
    if (c.floorEach) {
        x0 = static_cast<float>(FloorToInt(x0));
        y0 = static_cast<float>(FloorToInt(y0));
    }
    const float x1 = x0 + (c.vertical ? sh : sw), y1 = y0 + (c.vertical ? sw : sh);
    const DrawArea& a = DrawSet.drawArea;
    if (x0 >= a.rightF || y0 >= a.bottomF || x1 <= a.leftF || y1 <= a.topF) return;

    // (The tests of BindDrawTexture and ApplyDrawStateIfNeeded, made here: once a string
    // runs, they hold for glyph after glyph.)
    if (DrawSet.texture != piece->texture) BindDrawTexture(piece->texture, piece->textureWidth, piece->textureHeight);
    if (DrawSet.stateChanged || c.flags != StateCache.lastFlags) ApplyDrawState(c.flags);
    const float u0 = (srcX - piece->x) * c.invWidth, v0 = (srcY - piece->y) * c.invHeight;
    const float u1 = (srcX - piece->x + w) * c.invWidth, v1 = (srcY - piece->y + h) * c.invHeight;
    // The half-pixel rule: texel centres on pixel centres.
    const float px0 = x0 - 0.5f, py0 = y0 - 0.5f, px1 = x1 - 0.5f, py1 = y1 - 0.5f;
    const bool inside = x0 >= a.leftF && y0 >= a.topF && x1 <= a.rightF && y1 <= a.bottomF;
    if (inside && !c.vertical) {
        const float k[4][4] = {{px0, py0, u0, v0}, {px1, py0, u1, v0}, {px0, py1, u0, v1}, {px1, py1, u1, v1}};
        WriteQuad(k, color);
        return;
    }
    float cx0 = px0, cy0 = py0, cx1 = px1, cy1 = py1;
    if (!inside) {
        cx0 = cx0 < a.leftF ? a.leftF : cx0;
        cy0 = cy0 < a.topF ? a.topF : cy0;
        cx1 = cx1 > a.rightF ? a.rightF : cx1;
        cy1 = cy1 > a.bottomF ? a.bottomF : cy1;
        if (cx0 >= cx1 || cy0 >= cy1) return;
    }
    const float du = c.invWidth / c.scale, dv = c.invHeight / c.scale;
    if (!c.vertical) {
        // u follows x, v follows y.
        const float uAtX0 = u0 + (cx0 - px0) * du, uAtX1 = u1 - (px1 - cx1) * du;
        const float vAtY0 = v0 + (cy0 - py0) * dv, vAtY1 = v1 - (py1 - cy1) * dv;
        const float k[4][4] = {{cx0, cy0, uAtX0, vAtY0}, {cx1, cy0, uAtX1, vAtY0},
                               {cx0, cy1, uAtX0, vAtY1}, {cx1, cy1, uAtX1, vAtY1}};
        WriteQuad(k, color);
    } else {
        // Screen x runs against the glyph's v (bottom at the left), screen y along its u.
        const float vAtX0 = v1 - (cx0 - px0) * dv, vAtX1 = v0 + (px1 - cx1) * dv;
        const float uAtY0 = u0 + (cy0 - py0) * du, uAtY1 = u1 - (py1 - cy1) * du;
        const float k[4][4] = {{cx0, cy0, uAtY0, vAtX0}, {cx1, cy0, uAtY0, vAtX1},
                               {cx0, cy1, uAtY1, vAtX0}, {cx1, cy1, uAtY1, vAtX1}};
        WriteQuad(k, color);
    }
}

void VisitGlyph(FontHandle* font, const GlyphPlacement& at, void* user) {
    DrawContext& c = *static_cast<DrawContext*>(user);
    const GlyphSlot* s = at.slot;
    // The edge first, under the body.
    if (font->kind & FONTKIND_EDGE_BIT)
        EmitGlyph(c, s->cellX + font->textureWidth, s->cellY, s->width, s->height, at, c.edgeColor);
    EmitGlyph(c, s->cellX, s->cellY, s->width, s->height, at, c.bodyColor);
}

}  // namespace

uint32_t GlyphDrawColor(int code) {
    int r = (code >> 16) & 255, g = (code >> 8) & 255, b = code & 255;
    ColorFormat screen;
    if (Gfx.screenFormat && DeviceColorFormat(Gfx.screenFormat, &screen) == 0)
        DecodeColor(&screen, static_cast<uint32_t>(code), &r, &g, &b, nullptr);
    r = r * DrawSet.brightRed / 255;
    g = g * DrawSet.brightGreen / 255;
    b = b * DrawSet.brightBlue / 255;
    return (DrawSet.drawColor & 0xFF000000u) | (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) |
           static_cast<uint32_t>(b);
}

namespace {

bool CacheTexturesPresent(const FontHandle* f) {
    if (f->cacheTexture < 0 || !GetImage(f->cacheTexture) || !GetImage(f->cacheTexture)->image.textureSet) return false;
    return !(f->kind & FONTKIND_EDGE_BIT) || (f->edgeTexture >= 0 && GetImage(f->edgeTexture));
}

// Draws a texture-cache font's string; the total advance, or -1.
float DrawStringCore(FontHandle* font, float x, float y, float scale, int color, int edgeColor, int vertical,
                     int intPos, const char* string) {
    if (!CacheTexturesPresent(font) && MakeCacheTextures(font) != 0) return -1.0f;
    DrawContext c{};
    c.set = GetImage(font->cacheTexture)->image.textureSet;
    c.scale = scale;
    c.vertical = vertical;
    c.lineHeight = font->cellHeight * scale;
    // The body of a character sits in the middle of the taller cell that the leading
    // adjustment made.
    const float adjust = scale * font->heightAdjust / 2.0f;
    c.originX = vertical ? x - adjust : x;
    c.originY = vertical ? y : y - adjust;
    if (intPos) {
        // Whole origins keep every glyph whole when the pen and the offsets are (scale 1).
        c.originX = static_cast<float>(FloorToInt(c.originX));
        c.originY = static_cast<float>(FloorToInt(c.originY));
        c.floorEach = scale != 1.0f;
    }
    c.flags = DRAWFLAG_TEXTURED | DRAWFLAG_TRANS | DRAWFLAG_TEX_ALPHA | DRAWFLAG_DIFFUSE_COLOR |
              (intPos ? DRAWFLAG_INTPOS : 0);
    c.bodyColor = GlyphDrawColor(color);
    c.edgeColor = GlyphDrawColor(edgeColor);
    const bool draw = !DrawSet.nothingToDraw;
    if (draw) BeginSceneIfNeeded();
    return LayoutFontString(font, string, -1, scale, draw ? VisitGlyph : nullptr, &c);
}

int RoundAdvance(float pen) { return pen < 0.0f ? -1 : FloorToInt(pen + 0.5f); }

bool IsLoadingFont(int handle) {
    return handle >= 0 && ((handle >> HANDLE_TYPE_SHIFT) & 31) == static_cast<int>(HandleType::Font) &&
           IsHandleLoading(handle) == 1;
}

}  // namespace

// ---- public calls ----------------------------------------------------------------------
int DrawFontString(int x, int y, const char* string, int color, int fontHandle, int edgeColor, int vertical) {
    if (!string || !string[0] || Fonts.drawingOff) return 0;
    FontHandle* font = GetFont(fontHandle);
    if (!font) return IsLoadingFont(fontHandle) ? -1 : LogWrite("フォントハンドル値が異常です\n");
    if (Gfx.started) GraphicsWaitWhileInactive();
    if (!GraphicsCanDraw()) return 0;
    // Memory cells are drawn by the software renderer; with a device they have nothing to
    // draw with.
    if (!font->textureCache) {
        if (!IsSoftwareRendering()) return 0;
        return DrawSoftFontString(font, x, y, string, color, edgeColor, vertical ? 1 : 0);
    }
    const float pen = DrawStringCore(font, static_cast<float>(x), static_cast<float>(y), 1.0f, color, edgeColor,
                                     vertical ? 1 : 0, 1, string);
    return pen < 0.0f ? -1 : 0;
}

int GetFontStringWidth(const char* string, int length, int fontHandle) {
    FontHandle* font = GetFont(fontHandle);
    if (!font) return -1;
    if (!string) return 0;
    return RoundAdvance(LayoutFontString(font, string, length, 1.0f, nullptr, nullptr));
}

int GetColorCode(int red, int green, int blue) {
    auto clamp = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
    red = clamp(red), green = clamp(green), blue = clamp(blue);
    ColorFormat screen;
    if (Gfx.started && Gfx.renderer != RENDERER_NONE && Gfx.screenFormat &&
        DeviceColorFormat(Gfx.screenFormat, &screen) == 0)
        return static_cast<int>(EncodeColor(&screen, red, green, blue, 255) & ~screen.PadMask);
    return (red << 16) | (green << 8) | blue;
}

}  // namespace Korin
