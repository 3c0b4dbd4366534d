// KrFontBackend.h - the seam between the font core and the platform's rasteriser.
//
// The font core (KrFont*) decides everything about a font: which GDI font to ask for
// and with which fall-backs, the cell sizes, the cache, supersampling and edges. It
// reaches the rasteriser only through the table `FontBackend` below: GDI on Windows
// (Windows/KrFontGdi.cpp), a table that has no fonts on the host (Posix/KrFontPosix.cpp),
// or a test's (SetFontBackendForTest) that draws glyphs of its own making.
//
// Numbers passed through the table are GDI's own (char sets, glyph formats); the K_
// constants here are our copies of them, checked against the real headers in the back
// end. Character codes are the library's: a single byte, or lead byte x 256 + trail byte.
#pragma once

#include <cstdint>

namespace Korin {

using FontObject = void*;  // a font of the back end with its device context; null = none

// ---- our copies of the GDI numbers that the core uses ---------------------------------
enum : int {
    K_DEFAULT_CHARSET = 1,
    K_SHIFTJIS_CHARSET = 128,
    K_HANGEUL_CHARSET = 129,
    K_GB2312_CHARSET = 134,
    K_CHINESEBIG5_CHARSET = 136,

    K_GGO_BITMAP = 1,        // 1 bit per pixel, most significant bit first
    K_GGO_GRAY4_BITMAP = 5,  // one byte per pixel, levels 0-16
    K_GGO_GRAY8_BITMAP = 6,  // one byte per pixel, levels 0-64
};

// What the core asks for; the rest of the GDI font is fixed: width 0, no escapement or
// orientation, no underline or strike-out, default output and clip precision,
// non-antialiased quality, fixed pitch.
struct FontRequest {
    const char* face;  // null: no face name at all
    int height;        // cell height in pixels (positive: the whole cell)
    int weight;        // 0-900
    int italic;
    int charSet;       // a GDI char set (K_*_CHARSET)
};

// The text metrics the core uses (GDI's TEXTMETRIC fields of the same names).
struct FontMetrics {
    int height, ascent, descent;
    int internalLeading, externalLeading;
    int maxCharWidth, aveCharWidth;
};

// A glyph's place (GDI's GLYPHMETRICS): the black box, where its top-left lies from the
// pen on the baseline (y up), and the pen's advance.
struct GlyphMetrics {
    int blackBoxX, blackBoxY;
    int originX, originY;
    int cellIncX, cellIncY;
};

// Rows of a glyph bitmap are padded to 4 bytes in every format.
inline int GlyphRowBytes(int format, int width) {
    return format == K_GGO_BITMAP ? (width + 31) / 32 * 4 : (width + 3) / 4 * 4;
}

struct FontBackend {
    // Makes a font (CreateFontIndirectA with the fixed parts above). 0 with *out set, or -1.
    int (*NewFont)(const FontRequest* request, FontObject* out);
    // Selects the font into a device context of its own and reads its text metrics.
    // 0, or -1 when no device context can be had.
    int (*OpenFont)(FontObject font, FontMetrics* out);
    // Releases the font, its device context and its text section; null does nothing.
    void (*FreeFont)(FontObject font);
    // GetGlyphOutlineA of a character with the identity matrix in a K_GGO_ format. With
    // a null buffer: the bytes the bitmap takes (0 for an empty glyph), metrics filled.
    // With a buffer of bufferSize bytes: the bitmap (rows padded to 4 bytes), the bytes
    // written. -1 on failure.
    int (*GlyphOutline)(FontObject font, unsigned code, int format, GlyphMetrics* metrics, void* buffer,
                        int bufferSize);
    // Makes the font's text section: an 8-bit gray device-independent section of
    // size x size into which TextGlyph draws. 0 or -1.
    int (*OpenTextSection)(FontObject font, int size);
    // Draws a character (its one or two bytes) with TextOutA into the text section and
    // gives it back as a K_GGO_BITMAP glyph: black box around the drawn pixels, origin
    // from the font's ascent, advance from the text extent. Same calling rules as
    // GlyphOutline.
    int (*TextGlyph)(FontObject font, const unsigned char* bytes, int byteCount, GlyphMetrics* metrics, void* buffer,
                     int bufferSize);
    // EnumFontFamiliesExA over a GDI char set: visit is called with each face name as the
    // system reports it (repeats and vertical '@' faces included). face null or "": all
    // families; else only that face. Returns 0 (also when nothing was found), -1 when
    // the system cannot enumerate.
    int (*EnumFaces)(int charSet, const char* face, void (*visit)(const char* name, void* user), void* user);
};

// The platform's table: GDI on Windows, the host's table without fonts.
const FontBackend* PlatformFontBackend();
// Puts a test's table in the platform's place; null gives the platform's back.
void SetFontBackendForTest(const FontBackend* table);
// The table in use: the test's, else the platform's. Never null.
const FontBackend& FontRaster();

}  // namespace Korin
