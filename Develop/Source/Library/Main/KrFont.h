// KrFont.h - font handles, the glyph cache and string layout.
//
// A font handle owns a font of the rasteriser (KrFontBackend.h) and a cache of its
// rendered glyphs: fixed square cells of a texture (hardware drawing) or of a bitmap in
// memory. Glyphs missing from the cache are rasterised when a string needs them, maybe
// supersampled and given an edge, and written into the next cell, first in first out.
// There is always a default font, used wherever a call passes -2 for the handle.
//
// KrFont.cpp: the handle type, creation and the public font calls; KrFontCache.cpp:
// rasterising glyphs into cells; KrFontDraw.cpp: string layout and drawing. The cache
// texture is an image handle of the graphics system; this module never calls the
// device directly.
#pragma once

#include "KrBaseImage.h"
#include "KrFontBackend.h"
#include "KrHandle.h"
#include "Korin.h"

#include <cstdint>

namespace Korin {

constexpr int kMaxFonts = 40;
constexpr int kMaxGlyphSlots = 2024;
constexpr int kFontFaceBytes = 128;     // a face name with its NUL
constexpr int kEnumFaceBytes = 64;      // one name of EnumFontFaces
constexpr int kGlyphCodeCount = 65536;  // single bytes and lead x 256 + trail
constexpr int kMaxFontSize = 1024;      // pixels; larger requests are refused
constexpr int kMaxEdgeSize = 64;
constexpr int kShortStringBytes = 256;  // longer strings get allocated character lists

// FontKind bits.
enum : int {
    FONTKIND_EDGE_BIT = 0x01,
    FONTKIND_SMOOTH_BIT = 0x02,
    FONTKIND_SCALE_MASK = 0x30,  // 0x10: 4 x 4 supersampling, 0x20: 8 x 8
};
// The kind actually made for a requested one: an unknown kind is plain.
int NormalizeFontKind(int kind);
// The supersampling factor of a (valid) kind: 1, 4 or 8.
int FontKindScale(int kind);

// A cached glyph. Slot i always uses cell i.
struct GlyphSlot {
    uint8_t inUse;
    int16_t xOffset, yOffset;  // from the pen to the glyph's top-left, in screen pixels
    int16_t advance;
    int32_t cellIndex;
    int16_t width, height;  // of the glyph in its cell (edge included)
    int32_t code;           // the code-table entry that points here, -1 when none
    int32_t cellX, cellY;   // texture caches: where the glyph starts in the cache image
};

// What a font is made from; -1 in a field means "the default".
struct FontParams {
    char face[kFontFaceBytes];  // "" = the default face
    int size, thickness, kind, charSet, edgeSize, italic;
};

struct FontHandle {
    HandleRecordHeader header;
    FontParams requested;  // as asked (the default font follows its settings by these)
    // What was made.
    char face[kFontFaceBytes];
    int size, thickness, kind, charSet, edgeSize, italic;
    int spacing;
    FontObject rasterFont;
    int scale;         // 1, 4 or 8
    int ascent;        // of the rasteriser's font (at size x scale)
    int heightAdjust;  // growth of the cell height by the leading adjustment, / scale
    int cellWidth, cellHeight;
    int outlineFailed;  // glyphs come from TextGlyph (a font without outlines)
    FontCreateOptions options;  // what the cache was made with
    int blackBackground;

    // The texture cache: one image holding every cell (edge plane to the right of the
    // body plane for edge kinds) and its image handles.
    int textureCache;
    int textureBits;  // 16 or 32
    int textureWidth, textureHeight;  // of one plane
    int cellsPerRow;
    PixelImage cacheImage;
    int cacheTexture, edgeTexture;  // image handles, -1 when missing
    uint32_t levelPixel[65];        // cache-image pixel of each glyph level (body and edge)
    uint32_t clearPixel;

    // The memory cache: cells one above the other, cellWidth x (cellWidth x slots).
    uint8_t* memoryCache;
    uint8_t* memoryEdge;  // second plane of smooth edge kinds (same layout), else null
    int memoryBits;       // 1 (plain) or 8
    int memoryPitch;

    int slotCount;
    GlyphSlot* slots;  // slotCount + 1
    int nextSlot;
    uint16_t* codes;   // kGlyphCodeCount entries: 0 = not cached, else slot + 1
    int* lostFlag;

    // Rasterising work space.
    uint8_t* work;
    int workSize;
    // The part of the cache image written since the last upload (cache-image pixels).
    int dirtyLeft, dirtyTop, dirtyRight, dirtyBottom;
};

// ---- the font system -------------------------------------------------------------------
// Fonts' process-wide state: the default-font settings (-1 = not set), the creation
// options and the default font's handle.
struct FontSystemState {
    int started;
    FontParams defaults;
    int defaultSpacing;
    FontCreateOptions options;
    int defaultFont;   // -1 when it does not exist
    int drawingOff;    // string drawing switched off by the library (draws return 0)
};
extern FontSystemState Fonts;

// The record of a valid font handle that has finished loading; -2 is the default font
// (made or remade first to match the settings). Null otherwise.
FontHandle* GetFont(int handle);
// The default font, made (again) when it is missing or its settings changed. -1 when it
// cannot be made.
int EnsureDefaultFont();
// The library character-set code to GDI's char set.
int GdiCharSet(int charSetCode);

// ---- the glyph cache (KrFontCache.cpp) ----------------------------------------------
// Sets up the cache of a font whose rasteriser font and cell size are known: texture
// cache or memory cache by the options and the renderer. 0 or -1 (logged).
int CreateGlyphCache(FontHandle* font, const FontCreateOptions& options, int onLoadingThread);
void FreeGlyphCache(FontHandle* font);
// Makes the cache's image handles and uploads the whole cache image (also when they went
// missing). 0 or -1.
int MakeCacheTextures(FontHandle* font);
// Empties the code table, marks every slot free, restarts at slot 0.
void ResetGlyphCache(FontHandle* font);
// Rasterises count characters (3-byte entries: one or two bytes and a zero) into the next
// slots and sends what changed to the cache texture. The last slot written, or null when
// none was.
GlyphSlot* CacheGlyphs(FontHandle* font, int count, const unsigned char* codes);
// Sends the cells written since the last upload to the cache texture.
void UploadDirtyCells(FontHandle* font);

// The code-table index of a character entry.
inline int GlyphCodeOf(const unsigned char* entry) { return entry[1] ? entry[0] * 256 + entry[1] : entry[0]; }
// The cached glyph of a code; null when it is not in the cache.
inline GlyphSlot* FindGlyph(const FontHandle* font, int code) {
    const uint16_t s = font->codes[code & 0xFFFF];
    return s ? &font->slots[s - 1] : nullptr;
}

// One cell of the memory cache, for drawing without textures. Pixels run from the
// glyph's top-left, width x height of them:
//  - bitsPerPixel 1 (plain fonts): most significant bit first, 1 = ink;
//  - bitsPerPixel 8: smooth fonts hold their level, 0 (none) to 64 (full), plain edge
//    fonts 1 for body and 2 for edge pixels; smooth edge fonts have their edge in `edge`
//    (same layout and levels) and their body in `pixels`.
struct GlyphCell {
    const uint8_t* pixels;
    const uint8_t* edge;  // null unless a smooth edge font
    int pitch;
    int bitsPerPixel;
    int width, height;
    int xOffset, yOffset, advance;
};
// The cell of a cached glyph of a memory-cache font. 0, or -1 for a texture-cache font or
// a slot that holds no glyph.
int ReadGlyphCell(const FontHandle* font, const GlyphSlot* slot, GlyphCell* out);

// ---- strings (KrFontDraw.cpp) ---------------------------------------------------------
// Fills entries (3 bytes per character, room for length + 1 of them) from at most
// length bytes of the string (-1: all of it) by the font's character set, and caches the
// characters not in the cache yet (at most the slot count of them, in one CacheGlyphs).
// A lead byte without its trail byte ends the string. 0 or -1.
int PrepareGlyphCodes(int length, const char* string, int fontHandle, unsigned char* entries, int* countOut);
int PrepareGlyphCodes(int length, const char* string, FontHandle* font, unsigned char* entries, int* countOut);

// Where one glyph of a laid-out string goes: the top-left of its box before any turn,
// in pixels from the string's origin, with the pen position that reached it.
struct GlyphPlacement {
    const GlyphSlot* slot;
    float x, y;
    float pen;
};
// Lays out a string (length -1: all of it): prepares the glyphs and calls visit for each
// glyph that has pixels, in order, with the pen running by (advance + spacing) x scale.
// A glyph evicted by the string's own caching is cached again when it is reached. The
// total advance, or -1 (a glyph could not be cached: logged).
float LayoutFontString(FontHandle* font, const char* string, int length, float scale,
                       void (*visit)(FontHandle* font, const GlyphPlacement& placement, void* user), void* user);
// A colour code of the screen's format as the 0xAARRGGBB that glyphs are drawn with: its
// colour multiplied by the draw brightness, with the draw colour's alpha.
uint32_t GlyphDrawColor(int code);

// ---- strings on the software renderer (KrGraphicsSoftText.cpp) -------------------------
// Draws a memory-cache font's string into the software renderer's draw target, as
// DrawFontString does with the texture cache (integer origin, edges under their body,
// vertical turned a quarter clockwise). 0, or -1 (logged).
int DrawSoftFontString(FontHandle* font, int x, int y, const char* string, int color, int edgeColor, int vertical);

}  // namespace Korin
