// KrFontGdi.cpp - the platform's rasteriser (FontBackend, KrFontBackend.h): GDI fonts in
// memory device contexts of their own, glyph bitmaps through GetGlyphOutlineA, and for
// fonts without outlines TextOutA into an 8-bit gray DIB section.
//
// A font of this table owns its HFONT, its device context (with the font selected) and
// its text section; none of them belongs to a window, so a font may be made on a loading
// thread and used on the main thread afterwards.
#include "../KrFontBackend.h"

#include <windows.h>

#include <cstring>
#include <new>

namespace Korin {

// Rasterises glyphs with GDI and offers the work through the kGdi function table. GdiCreateFont
// makes only the HFONT; GdiOpenFont has to follow, since it makes the device context that both
// glyph paths draw with. Outline glyphs then come from GdiGlyphOutline, while GdiTextGlyph first
// needs the section of GdiOpenTextSection, where it draws text, finds the lit pixels and packs
// them as one-bit rows. Failures come back as -1.
static_assert(K_DEFAULT_CHARSET == DEFAULT_CHARSET && K_SHIFTJIS_CHARSET == SHIFTJIS_CHARSET &&
                  K_HANGEUL_CHARSET == HANGEUL_CHARSET && K_GB2312_CHARSET == GB2312_CHARSET &&
                  K_CHINESEBIG5_CHARSET == CHINESEBIG5_CHARSET,
              "our copies of the GDI char sets");
static_assert(K_GGO_BITMAP == GGO_BITMAP && K_GGO_GRAY4_BITMAP == GGO_GRAY4_BITMAP &&
                  K_GGO_GRAY8_BITMAP == GGO_GRAY8_BITMAP,
              "our copies of the glyph formats");

namespace {

// Filled in steps: after GdiCreateFont only font is set, GdiOpenFont adds dc, and
// GdiOpenTextSection the section fields. A null member therefore tells that its step has not run.
struct GdiFont {
    HFONT font;
    HDC dc;
    HGDIOBJ oldFont;
    int ascent;
    HBITMAP section;
    HGDIOBJ oldBitmap;
    uint8_t* sectionBits;
    int sectionSize;
    // Bytes per row, which can exceed sectionSize because DIB rows end on a four-byte boundary.
    int sectionPitch;
};

GdiFont* Of(FontObject f) { return static_cast<GdiFont*>(f); }

// A FIXED holds its fraction first and its whole part second, so {0, 1} is 1.0 and glyphs keep
// their size.
const MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};

int GdiCreateFont(const FontRequest* r, FontObject* out) {
    *out = nullptr;
    LOGFONTA lf;
    std::memset(&lf, 0, sizeof lf);
    // The sign matters to GDI: a positive height is that of the character cell, a negative one
    // that of the characters themselves.
    lf.lfHeight = r->height;
    lf.lfWeight = r->weight;
    lf.lfItalic = r->italic ? TRUE : FALSE;
    lf.lfCharSet = static_cast<BYTE>(r->charSet);
    lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
    lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    lf.lfQuality = NONANTIALIASED_QUALITY;
    lf.lfPitchAndFamily = FIXED_PITCH;
    if (r->face) {
        // LOGFONT holds 31 bytes of name; a two-byte character is not cut in half.
        int n = 0;
        while (r->face[n] && n < LF_FACESIZE - 1) {
            // With 30 bytes taken, a two-byte character would end at 32, beyond the limit of 31,
            // and is left out whole. A lead byte with the terminator behind it ends the name too.
            const int step = IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(r->face[n])) ? 2 : 1;
            if (n + step > LF_FACESIZE - 1 || (step == 2 && !r->face[n + 1])) break;
            n += step;
        }
        std::memcpy(lf.lfFaceName, r->face, static_cast<size_t>(n));
    }
    HFONT font = CreateFontIndirectA(&lf);
    if (!font) return -1;
    GdiFont* g = new (std::nothrow) GdiFont{};
    if (!g) {
        DeleteObject(font);
        return -1;
    }
    g->font = font;
    *out = g;
    return 0;
}

// A repeated call keeps the existing device context and only reads the metrics again. If the
// metrics fail, the context stays in the font for GdiDeleteFont to free.
int GdiOpenFont(FontObject f, FontMetrics* out) {
    GdiFont* g = Of(f);
    if (!g->dc) {
        g->dc = CreateCompatibleDC(nullptr);
        if (!g->dc) return -1;
        g->oldFont = SelectObject(g->dc, g->font);
    }
    TEXTMETRICA tm;
    if (!GetTextMetricsA(g->dc, &tm)) return -1;
    out->height = tm.tmHeight;
    out->ascent = tm.tmAscent;
    out->descent = tm.tmDescent;
    out->internalLeading = tm.tmInternalLeading;
    out->externalLeading = tm.tmExternalLeading;
    out->maxCharWidth = tm.tmMaxCharWidth;
    out->aveCharWidth = tm.tmAveCharWidth;
    g->ascent = tm.tmAscent;
    return 0;
}

// Takes null and fonts that were never opened. GDI does not delete a font or bitmap properly while
// it is selected, so the old objects are selected back first.
void GdiDeleteFont(FontObject f) {
    GdiFont* g = Of(f);
    if (!g) return;
    if (g->dc) {
        if (g->section) SelectObject(g->dc, g->oldBitmap);
        SelectObject(g->dc, g->oldFont);
        DeleteDC(g->dc);
    }
    if (g->section) DeleteObject(g->section);
    if (g->font) DeleteObject(g->font);
    delete g;
}

void CopyMetrics(const GLYPHMETRICS& gm, GlyphMetrics* out) {
    out->blackBoxX = static_cast<int>(gm.gmBlackBoxX);
    out->blackBoxY = static_cast<int>(gm.gmBlackBoxY);
    out->originX = gm.gmptGlyphOrigin.x;
    out->originY = gm.gmptGlyphOrigin.y;
    out->cellIncX = gm.gmCellIncX;
    out->cellIncY = gm.gmCellIncY;
}

// A null buffer turns the call into a size query that still fills the metrics. Zero is a valid
// result for a glyph without pixels, so only negative values mean failure.
int GdiGlyphOutline(FontObject f, unsigned code, int format, GlyphMetrics* metrics, void* buffer, int bufferSize) {
    GdiFont* g = Of(f);
    if (!g || !g->dc) return -1;
    GLYPHMETRICS gm;
    std::memset(&gm, 0, sizeof gm);
    const DWORD n = GetGlyphOutlineA(g->dc, code, static_cast<UINT>(format), &gm,
                                     buffer ? static_cast<DWORD>(bufferSize) : 0, buffer, &kIdentity);
    if (n == GDI_ERROR) return -1;
    CopyMetrics(gm, metrics);
    return static_cast<int>(n);
}

int GdiOpenTextSection(FontObject f, int size) {
    GdiFont* g = Of(f);
    if (!g || !g->dc || size <= 0) return -1;
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colors[256];
    } info;
    std::memset(&info, 0, sizeof info);
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = size;
    // A negative height makes the bitmap top-down: row 0 in memory is the top line, as the scan in
    // GdiTextGlyph expects.
    info.header.biHeight = -size;
    info.header.biPlanes = 1;
    info.header.biBitCount = 8;
    info.header.biCompression = BI_RGB;
    // With this gray ramp a pixel's index equals its brightness, so white text reads as 255 and
    // the cleared background as 0.
    for (int i = 0; i < 256; i++)
        info.colors[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(g->dc, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!section || !bits) {
        if (section) DeleteObject(section);
        return -1;
    }
    g->section = section;
    g->sectionBits = static_cast<uint8_t*>(bits);
    g->sectionSize = size;
    // Rounds up to a multiple of four: a size of 30 gives 33 / 4 * 4 = 32.
    g->sectionPitch = (size + 3) / 4 * 4;
    g->oldBitmap = SelectObject(g->dc, section);
    SetTextColor(g->dc, RGB(255, 255, 255));
    SetBkMode(g->dc, TRANSPARENT);
    return 0;
}

int GdiTextGlyph(FontObject f, const unsigned char* bytes, int byteCount, GlyphMetrics* metrics, void* buffer,
                 int bufferSize) {
    GdiFont* g = Of(f);
    if (!g || !g->section || byteCount < 1 || byteCount > 2) return -1;
    const int size = g->sectionSize, pitch = g->sectionPitch;
    std::memset(g->sectionBits, 0, static_cast<size_t>(pitch) * size);
    const char* text = reinterpret_cast<const char*>(bytes);
    if (!TextOutA(g->dc, 0, 0, text, byteCount)) return -1;
    // GDI may batch drawing calls; without the flush the scan could read the memory before the
    // text has arrived there.
    GdiFlush();
    SIZE extent = {0, 0};
    GetTextExtentPoint32A(g->dc, text, byteCount, &extent);
    // The box starts inside out, so the first lit pixel sets all four edges, and right stays -1
    // when nothing was lit.
    int left = size, top = size, right = -1, bottom = -1;
    for (int y = 0; y < size; y++) {
        const uint8_t* row = g->sectionBits + static_cast<size_t>(y) * pitch;
        for (int x = 0; x < size; x++) {
            if (row[x] < 128) continue;
            if (x < left) left = x;
            if (x > right) right = x;
            if (y < top) top = y;
            if (y > bottom) bottom = y;
        }
    }
    std::memset(metrics, 0, sizeof *metrics);
    metrics->cellIncX = extent.cx;
    if (right < 0) {
        metrics->blackBoxX = metrics->blackBoxY = 1;
        return 0;
    }
    const int w = right - left + 1, h = bottom - top + 1;
    metrics->blackBoxX = w;
    metrics->blackBoxY = h;
    metrics->originX = left;
    // Height of the top row above the baseline: ascent 12 and top 3 give 9.
    metrics->originY = g->ascent - top;
    // Rows fill whole 32-bit words: w = 17 gives 48 / 32 * 4 = 4 bytes, w = 33 gives 8.
    const int rowBytes = (w + 31) / 32 * 4;
    const int need = rowBytes * h;
    if (!buffer) return need;
    if (bufferSize < need) return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, static_cast<size_t>(need));
    // The leftmost pixel is the highest bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1 of the row.
    for (int y = 0; y < h; y++) {
        const uint8_t* row = g->sectionBits + static_cast<size_t>(top + y) * pitch + left;
        for (int x = 0; x < w; x++)
            if (row[x] >= 128) out[y * rowBytes + (x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    return need;
}

struct EnumContext {
    void (*visit)(const char* name, void* user);
    void* user;
};

int CALLBACK EnumProc(const LOGFONTA* lf, const TEXTMETRICA*, DWORD, LPARAM p) {
    const auto* c = reinterpret_cast<const EnumContext*>(p);
    // The extra byte ends the name even if it fills the whole LF_FACESIZE field.
    char name[LF_FACESIZE + 1];
    std::memcpy(name, lf->lfFaceName, LF_FACESIZE);
    name[LF_FACESIZE] = 0;
    c->visit(name, c->user);
    return 1;
}

// A null face leaves the name empty, which makes GDI list all faces of the character set. Repeated
// names are not filtered, so visit can get one more than once.
int GdiEnumFaces(int charSet, const char* face, void (*visit)(const char* name, void* user), void* user) {
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return -1;
    LOGFONTA lf;
    std::memset(&lf, 0, sizeof lf);
    lf.lfCharSet = static_cast<BYTE>(charSet);
    if (face) {
        std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
        lf.lfFaceName[LF_FACESIZE - 1] = 0;
    }
    EnumContext c{visit, user};
    EnumFontFamiliesExA(dc, &lf, EnumProc, reinterpret_cast<LPARAM>(&c), 0);
    DeleteDC(dc);
    return 0;
}

const FontBackend kGdi = {GdiCreateFont, GdiOpenFont, GdiDeleteFont, GdiGlyphOutline,
                          GdiOpenTextSection, GdiTextGlyph, GdiEnumFaces};

}  // namespace

const FontBackend* PlatformFontBackend() { return &kGdi; }

}  // namespace Korin
