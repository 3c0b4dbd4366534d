// KrFont.cpp - font handles: the handle type, making a font (the rasteriser's font with
// its fall-backs, the leading adjustment, the cell size), the default font and its
// settings, asynchronous creation, rebuilding after a device rebuild, and the public
// font calls.
//
// The glyph cache itself is KrFontCache's, string drawing KrFontDraw's. The rasteriser
// is reached only through FontRaster() (KrFontBackend.h).
#include "KrFont.h"

#include "KrASyncLoad.h"
#include "KrBase.h"
#include "KrGraphics.h"
#include "KrLibraryHooks.h"
#include "KrLog.h"
#include "KrMemory.h"

#include <cstring>

namespace Korin {

FontSystemState Fonts = {0, {{0}, -1, -1, -1, -1, -1, -1}, 0, {0, 0, 0, 0}, -1, 0};

// ---- the back end ----------------------------------------------------------------------
namespace {
const FontBackend* g_testBackend = nullptr;
}  // namespace

void SetFontBackendForTest(const FontBackend* table) { g_testBackend = table; }
const FontBackend& FontRaster() { return g_testBackend ? *g_testBackend : *PlatformFontBackend(); }

// ---- kinds and char sets ---------------------------------------------------------------
int NormalizeFontKind(int kind) {
    switch (kind) {
        case 0x00: case 0x01: case 0x02: case 0x03: case 0x12: case 0x13: case 0x22: case 0x23: return kind;
        default: return 0;
    }
}

int FontKindScale(int kind) {
    switch (kind & FONTKIND_SCALE_MASK) {
        case 0x10: return 4;
        case 0x20: return 8;
        default: return 1;
    }
}

int GdiCharSet(int charSetCode) {
    switch (charSetCode) {
        case CHARSET_SHIFTJIS: return K_SHIFTJIS_CHARSET;
        case CHARSET_HANGEUL: return K_HANGEUL_CHARSET;
        case CHARSET_BIG5: return K_CHINESEBIG5_CHARSET;
        case CHARSET_GB2312: return K_GB2312_CHARSET;
        default: return K_DEFAULT_CHARSET;
    }
}

namespace {

// The library code of a GDI char set that a font was made with.
int CharSetCodeOf(int gdiCharSet) {
    switch (gdiCharSet) {
        case K_SHIFTJIS_CHARSET: return CHARSET_SHIFTJIS;
        case K_HANGEUL_CHARSET: return CHARSET_HANGEUL;
        case K_CHINESEBIG5_CHARSET: return CHARSET_BIG5;
        case K_GB2312_CHARSET: return CHARSET_GB2312;
        default: return CHARSET_DEFAULT;
    }
}

const char kDefaultFace[] = "ＭＳ ゴシック";

// Copies a face name into a buffer of `bytes`, cut before a character that would not fit
// whole (a two-byte character is never split).
void CopyFaceName(char* out, const char* face, int bytes, int charSet) {
    int n = 0;
    if (face) {
        while (face[n] && n < bytes - 1) {
            if (IsLeadByte(static_cast<unsigned char>(face[n]), charSet)) {
                if (!face[n + 1] || n + 2 > bytes - 1) break;
                n += 2;
            } else {
                n++;
            }
        }
        std::memcpy(out, face, static_cast<size_t>(n));
    }
    out[n] = 0;
}

// A request with every "default" spelled the same way, so that two requests for the same
// font compare equal.
FontParams Canonical(const FontParams& p) {
    FontParams c = p;
    c.size = p.size > 0 ? p.size : 16;
    c.thickness = p.thickness < 0 ? 6 : (p.thickness > 9 ? 9 : p.thickness);
    c.kind = p.kind == -1 ? 0 : NormalizeFontKind(p.kind);
    c.edgeSize = p.edgeSize > 0 ? p.edgeSize : 1;
    c.charSet = p.charSet >= CHARSET_DEFAULT && p.charSet <= CHARSET_GB2312 ? p.charSet : -1;
    c.italic = p.italic > 0 ? 1 : 0;
    return c;
}

bool SameParams(const FontParams& a, const FontParams& b) {
    const FontParams x = Canonical(a), y = Canonical(b);
    return std::strcmp(x.face, y.face) == 0 && x.size == y.size && x.thickness == y.thickness && x.kind == y.kind &&
           x.charSet == y.charSet && x.edgeSize == y.edgeSize && x.italic == y.italic;
}

// ---- faces -----------------------------------------------------------------------------
struct FaceList {
    char* out;  // kEnumFaceBytes per name, may be null
    int max;
    int count;
    int charSet;
    char (*seen)[kEnumFaceBytes];  // names kept so far (for the repeats), max of them
};

void CollectFace(const char* name, void* user) {
    auto* list = static_cast<FaceList*>(user);
    if (!name || name[0] == '@' || list->count >= list->max) return;
    char cut[kEnumFaceBytes];
    CopyFaceName(cut, name, kEnumFaceBytes, list->charSet);
    for (int i = 0; i < list->count; i++)
        if (std::strcmp(list->seen[i], cut) == 0) return;
    std::memcpy(list->seen[list->count], cut, kEnumFaceBytes);
    if (list->out) std::memcpy(list->out + static_cast<size_t>(list->count) * kEnumFaceBytes, cut, kEnumFaceBytes);
    list->count++;
}

// Distinct face names of a library char set (see EnumFontFaces); -1 when memory is short.
int ListFaces(char* out, int max, const char* face, int charSetCode) {
    if (max <= 0) return 0;
    FaceList list{out, max, 0, charSetCode, nullptr};
    list.seen = static_cast<char(*)[kEnumFaceBytes]>(KR_ALLOC(static_cast<size_t>(max) * kEnumFaceBytes));
    if (!list.seen) return -1;
    FontRaster().EnumFaces(GdiCharSet(charSetCode), face, CollectFace, &list);
    KR_FREE(list.seen);
    return list.count;
}

bool FaceInCharSet(const char* face, int charSetCode) { return ListFaces(nullptr, 1, face, charSetCode) > 0; }

// ---- making a font ---------------------------------------------------------------------
struct Made {
    FontObject font;
    FontMetrics metrics;
    int gdiCharSet;
    const char* face;  // the face that worked (null: none given to the system)
};

// The system font for the request, with its char-set and face fall-backs. 0, or -1 logged.
int CreateRasterFont(const char* face, bool faceGiven, int gdiCharSet, int height, int weight, int italic,
                     Made* made) {
    struct Try {
        const char* face;
        int charSet;
    };
    // A face of the program's: its char set, the default one, Shift-JIS. The default face:
    // its char set, the default one, then no face name at all.
    const Try tries[3] = {
        {face, gdiCharSet},
        {face, K_DEFAULT_CHARSET},
        faceGiven ? Try{face, K_SHIFTJIS_CHARSET} : Try{nullptr, K_DEFAULT_CHARSET},
    };
    for (const Try& t : tries) {
        FontRequest request{t.face, height, weight, italic, t.charSet};
        FontObject font = nullptr;
        if (FontRaster().NewFont(&request, &font) == 0 && font) {
            made->font = font;
            made->gdiCharSet = t.charSet;
            made->face = t.face;
            return 0;
        }
    }
    return LogWrite(faceGiven ? "指定のフォントの作成に失敗しました\n" : "フォントの作成に失敗しました\n");
}

int OpenRasterFont(Made* made) {
    if (FontRaster().OpenFont(made->font, &made->metrics) != 0) {
        FontRaster().FreeFont(made->font);
        made->font = nullptr;
        return LogWrite("ＤＣの取得に失敗しました\n");
    }
    return 0;
}

// Rounds up to a multiple of m (m a power of two).
int64_t RoundUp(int64_t v, int64_t m) { return (v + m - 1) / m * m; }

// The font, its metrics and cell size for the resolved parameters (the caller has set
// size, thickness, kind, edge size, italic and face on the record). 0 or -1 logged.
int MakeRasterFont(FontHandle* f, const char* face, bool faceGiven, int gdiCharSet) {
    const int scale = FontKindScale(f->kind);
    const int height = f->size * scale;
    Made made{};
    if (CreateRasterFont(face, faceGiven, gdiCharSet, height, f->thickness * 100, f->italic, &made) != 0) return -1;
    if (OpenRasterFont(&made) != 0) return -1;

    // Make the character body, not the whole line, the requested size: the font is made
    // again taller by its leading.
    const FontMetrics first = made.metrics;
    int heightAdjust = 0;
    const int leading = first.internalLeading + first.externalLeading;
    if (leading > 0 && leading < first.height) {
        const double taller = height / (1.0 - static_cast<double>(leading) / first.height);
        const int newHeight = taller < 0x7FFFFFFF ? static_cast<int>(taller) : 0x7FFFFFFF;
        FontRaster().FreeFont(made.font);
        made.font = nullptr;
        if (CreateRasterFont(made.face, made.face != nullptr && faceGiven, made.gdiCharSet, newHeight,
                             f->thickness * 100, f->italic, &made) != 0)
            return -1;
        if (OpenRasterFont(&made) != 0) return -1;
        heightAdjust = (made.metrics.height - first.height) / scale;
    }
    const FontMetrics& m = made.metrics;
    const int edge = (f->kind & FONTKIND_EDGE_BIT) ? f->edgeSize : 0;
    int64_t cellWidth = RoundUp(static_cast<int64_t>(m.maxCharWidth > 0 ? m.maxCharWidth : 0) / scale + 4 + 2 * edge, 8);
    const int64_t cellHeight = RoundUp(static_cast<int64_t>(m.height > 0 ? m.height : 0) / scale + 1 + 2 * edge, 2);
    if (cellHeight > cellWidth) cellWidth = cellHeight;
    if (cellWidth > 0x4000) {
        // No cache could hold a glyph of this font.
        FontRaster().FreeFont(made.font);
        return LogWrite("フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle");
    }
    f->rasterFont = made.font;
    f->scale = scale;
    f->ascent = m.ascent;
    f->heightAdjust = heightAdjust;
    f->cellWidth = static_cast<int>(cellWidth);
    f->cellHeight = static_cast<int>(cellHeight);
    f->charSet = CharSetCodeOf(made.gdiCharSet);
    return 0;
}

// Releases what MakeFont made; the record's parameters and spacing stay.
void ReleaseFontParts(FontHandle* f) {
    FreeGlyphCache(f);
    if (f->rasterFont) FontRaster().FreeFont(f->rasterFont);
    f->rasterFont = nullptr;
}

// Makes the font of a record from its request (Creating a font, steps 1-11). 0, or -1
// with the record's parts released (logged).
int MakeFont(FontHandle* f, const FontParams& request, const FontCreateOptions& options, int onLoadingThread) {
    const FontParams p = Canonical(request);
    f->requested = request;
    f->cacheTexture = f->edgeTexture = -1;
    if (p.size > kMaxFontSize) return LogFormat("フォントのサイズ %d は大きすぎます(最大 %d)", p.size, kMaxFontSize);
    if (p.edgeSize > kMaxEdgeSize)
        return LogFormat("フォントの縁の太さ %d は大きすぎます(最大 %d)", p.edgeSize, kMaxEdgeSize);
    f->size = p.size;
    f->thickness = p.thickness;
    f->italic = p.italic;
    f->edgeSize = p.edgeSize;
    int kind = p.kind;
    if (f->edgeSize > 1) kind |= FONTKIND_EDGE_BIT;
    // No gray levels on an 8-bit screen: smooth kinds become the plain kind of the same edge.
    if (Gfx.started && GetScreenDepth() == 8) kind &= FONTKIND_EDGE_BIT;
    f->kind = kind;

    const bool faceGiven = p.face[0] != 0;
    const char* face = faceGiven ? p.face : kDefaultFace;
    CopyFaceName(f->face, faceGiven ? p.face : "", kFontFaceBytes, CharSet);
    int code = p.charSet;
    if (code < 0) code = FaceInCharSet(face, CharSet) ? CharSet : CHARSET_DEFAULT;

    if (MakeRasterFont(f, face, faceGiven, GdiCharSet(code)) != 0) return -1;
    GlyphMetrics gm{};
    f->outlineFailed = FontRaster().GlyphOutline(f->rasterFont, 0x20, K_GGO_BITMAP, &gm, nullptr, 0) < 0;
    if (f->outlineFailed && (f->kind & ~FONTKIND_EDGE_BIT)) {
        // Without outlines there are no gray levels either: the plain kind of the same edge,
        // made again at its own size when it was supersampled.
        const int wasScale = f->scale;
        f->kind &= FONTKIND_EDGE_BIT;
        if (wasScale != 1) {
            FontRaster().FreeFont(f->rasterFont);
            f->rasterFont = nullptr;
            if (MakeRasterFont(f, face, faceGiven, GdiCharSet(code)) != 0) return -1;
        }
    }
    if (f->outlineFailed && FontRaster().OpenTextSection(f->rasterFont, f->cellWidth) != 0) {
        ReleaseFontParts(f);
        return LogWrite("フォント用描画スクリーンの作成に失敗しました\n");
    }
    f->options = options;
    if (CreateGlyphCache(f, options, onLoadingThread) != 0) {
        ReleaseFontParts(f);
        return -1;
    }
    ResetGlyphCache(f);
    f->lostFlag = nullptr;
    return 0;
}

// ---- the handle type -------------------------------------------------------------------
void InitFontRecord(HandleRecordHeader* record) {
    auto* f = reinterpret_cast<FontHandle*>(record);
    f->cacheTexture = f->edgeTexture = -1;
}

int DeleteFontRecord(HandleRecordHeader* record) {
    auto* f = reinterpret_cast<FontHandle*>(record);
    ReleaseFontParts(f);
    if (f->lostFlag) *f->lostFlag = 1;
    f->lostFlag = nullptr;
    return 0;
}

FontHandle* Record(int handle) { return GetHandleRecordAs<FontHandle>(handle, HandleType::Font); }

// ---- asynchronous creation -------------------------------------------------------------
void FontCreateJob(AsyncLoadRequest* request) {
    int at = 0;
    FontParams params;
    FontCreateOptions options;
    MemCopy(&params, ReadParamBlock(request, &at), sizeof params);
    MemCopy(&options, ReadParamBlock(request, &at), sizeof options);
    const int handle = static_cast<int>(request->targetHandle);
    FontHandle* f = Record(handle);
    if (f && MakeFont(f, params, options, 1) == 0) {
        UnmarkHandleLoading(handle);
        return;
    }
    // Deleted while still marked loading, so that no one takes the record up meanwhile.
    DeleteHandle(handle);
}

int QueueFontCreation(int handle, const FontParams& params, const FontCreateOptions& options) {
    int size = 0;
    if (PackParamBlock(nullptr, &size, &params, sizeof params) != 0 ||
        PackParamBlock(nullptr, &size, &options, sizeof options) != 0)
        return -1;
    AsyncLoadRequest* request = AllocAsyncLoadRequest(size);
    if (!request) return -1;
    int at = 0;
    PackParamBlock(request, &at, &params, sizeof params);
    PackParamBlock(request, &at, &options, sizeof options);
    request->job = FontCreateJob;
    if (QueueAsyncLoadForHandle(request, handle) < 0) {
        FreeAsyncLoadRequest(request);
        return -1;
    }
    return 0;
}

bool QueueCreation(int asynchronous) {
    if (asynchronous == -1) return ShouldQueueAsyncLoad() != 0;
    return asynchronous > 0 && AreLoadingThreadsStarted() && !IsLoadingThread();
}

// Makes a font from a request into a new (or the wanted) handle. The handle or -1.
int CreateFontFromParams(const FontCreateOptions& options, const FontParams& params, int wanted, int asynchronous) {
    if (!Fonts.started) return -1;
    const int handle = AddHandle(HandleType::Font, wanted);
    if (handle < 0) return -1;
    if (QueueCreation(asynchronous) && QueueFontCreation(handle, params, options) == 0) return handle;
    FontHandle* f = Record(handle);
    if (!f || MakeFont(f, params, options, 0) != 0) {
        DeleteHandle(handle);
        return -1;
    }
    return handle;
}

FontParams ParamsFrom(const char* face, int size, int thickness, int kind, int charSet, int edgeSize, int italic) {
    FontParams p;
    CopyFaceName(p.face, face ? face : "", kFontFaceBytes, CharSet);
    p.size = size;
    p.thickness = thickness;
    p.kind = kind;
    p.charSet = charSet;
    p.edgeSize = edgeSize;
    p.italic = italic;
    return p;
}

// The default font's settings as last made; a failed attempt is not repeated for the same
// settings (every call with -2 would log it again).
FontParams g_failedDefault;
int g_defaultFailed = 0;

// Resets the font system: every font goes; unless ending, the default font is made
// again (with its own parameters when it existed, else from the settings).
void ResetFonts(int ending) {
    LogWrite("フォントの初期化を行います\n");
    LogIndent();
    FontParams remembered{};
    int hadDefault = 0, spacing = Fonts.defaultSpacing;
    if (FontHandle* d = Record(Fonts.defaultFont)) {
        remembered = d->requested;
        spacing = d->spacing;
        hadDefault = 1;
    }
    DeleteAllHandles(HandleType::Font, nullptr);
    Fonts.defaultFont = -1;
    g_defaultFailed = 0;
    if (!ending) {
        const int h = CreateFontFromParams(Fonts.options, hadDefault ? remembered : Fonts.defaults, -1, 0);
        if (h >= 0) {
            Fonts.defaultFont = h;
            SetHandleClearOnDelete(h, &Fonts.defaultFont);
            Record(h)->spacing = spacing;
        }
    }
    LogUnindent();
    LogWrite("フォントの初期化は正常に終了しました\n");
}

}  // namespace

// ---- the font system -------------------------------------------------------------------
int InitializeFonts() {
    if (Fonts.started) return 0;
    if (RegisterHandleType(HandleType::Font, static_cast<int>(sizeof(FontHandle)), kMaxFonts, InitFontRecord,
                           DeleteFontRecord, "フォント") != 0)
        return -1;
    Fonts.started = 1;
    Fonts.defaultFont = -1;
    ResetFonts(0);
    return 0;
}

int TerminateFonts() {
    if (!Fonts.started) return 0;
    ResetFonts(1);
    ReleaseHandleType(HandleType::Font);
    Fonts.started = 0;
    Fonts.defaultFont = -1;
    return 0;
}

int EnsureDefaultFont() {
    if (!Fonts.started) return -1;
    if (FontHandle* d = Record(Fonts.defaultFont)) {
        if (SameParams(d->requested, Fonts.defaults)) return Fonts.defaultFont;
        DeleteHandle(Fonts.defaultFont);
        Fonts.defaultFont = -1;
    }
    if (g_defaultFailed && SameParams(g_failedDefault, Fonts.defaults)) return -1;
    const int h = CreateFontFromParams(Fonts.options, Fonts.defaults, -1, 0);
    if (h < 0) {
        g_defaultFailed = 1;
        g_failedDefault = Fonts.defaults;
        return -1;
    }
    g_defaultFailed = 0;
    Fonts.defaultFont = h;
    SetHandleClearOnDelete(h, &Fonts.defaultFont);
    Record(h)->spacing = Fonts.defaultSpacing;
    return h;
}

FontHandle* GetFont(int handle) {
    if (handle == DEFAULT_FONT) handle = EnsureDefaultFont();
    if (handle < 0 || IsHandleLoading(handle) != 0) return nullptr;
    return Record(handle);
}

int RebuildFontsAfterRestore() {
    if (!Fonts.started) return 0;
    g_defaultFailed = 0;
    const HandleTable* t = GetHandleTable(HandleType::Font);
    if (!t || !t->registered) return 0;
    int lost[kMaxFonts];
    int lostCount = 0;
    for (int i = t->lowestIndex; i <= t->highestIndex && i < t->maximumCount; i++) {
        auto* f = reinterpret_cast<FontHandle*>(t->records[i]);
        if (!f || f->header.loadingCount > 0) continue;
        int* notice = f->lostFlag;
        const int spacing = f->spacing;
        const FontParams request = f->requested;
        const FontCreateOptions options = f->options;
        ReleaseFontParts(f);
        if (MakeFont(f, request, options, 0) != 0) {
            if (lostCount < kMaxFonts) lost[lostCount++] = f->header.handle;
        }
        f->spacing = spacing;
        f->lostFlag = notice;
    }
    for (int i = 0; i < lostCount; i++) DeleteHandle(lost[i]);
    return 0;
}

// ---- public calls ----------------------------------------------------------------------
int SetFontCreateOptions(const FontCreateOptions* options) {
    if (options) {
        Fonts.options = *options;
        if (Fonts.options.CacheCharCount < 0) Fonts.options.CacheCharCount = 0;
        if (Fonts.options.CacheCharCount > kMaxGlyphSlots) Fonts.options.CacheCharCount = kMaxGlyphSlots;
    } else {
        Fonts.options = FontCreateOptions{0, 0, 0, 0};
    }
    return 0;
}

int GetFontCreateOptions(FontCreateOptions* out) {
    if (!out) return -1;
    *out = Fonts.options;
    return 0;
}

int CreateFontToHandle(const FontCreateOptions* options, const char* faceName, int size, int thickness, int kind,
                       int charSet, int edgeSize, int italic, int handle, int asynchronous) {
    if (!Fonts.started) return -1;
    if (handle != -1 && (handle < 0 || ((handle >> HANDLE_TYPE_SHIFT) & 31) != static_cast<int>(HandleType::Font)))
        handle = -1;
    FontCreateOptions o = options ? *options : Fonts.options;
    if (o.CacheCharCount < 0) o.CacheCharCount = 0;
    if (o.CacheCharCount > kMaxGlyphSlots) o.CacheCharCount = kMaxGlyphSlots;
    return CreateFontFromParams(o, ParamsFrom(faceName, size, thickness, kind, charSet, edgeSize, italic), handle,
                                asynchronous);
}

int DeleteFontHandle(int handle) {
    if (!Record(handle)) return -1;
    return DeleteHandle(handle);
}

int SetDefaultFont(const char* faceName, int size, int thickness, int kind, int charSet, int edgeSize, int italic) {
    Fonts.defaults = ParamsFrom(faceName, size, thickness, kind, charSet, edgeSize, italic);
    if (Fonts.started && Record(Fonts.defaultFont)) EnsureDefaultFont();
    return 0;
}

int SetDefaultFontSpacing(int spacing) {
    Fonts.defaultSpacing = spacing;
    if (FontHandle* d = Record(Fonts.defaultFont)) d->spacing = spacing;
    return 0;
}

int SetFontSpacing(int spacing, int handle) {
    FontHandle* f = GetFont(handle);
    if (!f) return -1;
    f->spacing = spacing;
    if (f->header.handle == Fonts.defaultFont) Fonts.defaultSpacing = spacing;
    return 0;
}

int GetFontSpacing(int handle) {
    FontHandle* f = GetFont(handle);
    return f ? f->spacing : -1;
}

int QueryFontSize(int handle) {
    FontHandle* f = GetFont(handle);
    return f ? f->size : -1;
}

int IsFontHandle(int handle) { return GetFont(handle) ? 1 : 0; }

int GetFontInfo(int handle, char* faceOut, int* sizeOut, int* thicknessOut, int* kindOut, int* charSetOut,
                int* edgeSizeOut, int* italicOut) {
    FontHandle* f = GetFont(handle);
    if (!f) return -1;
    if (faceOut) CopyFaceName(faceOut, f->face[0] ? f->face : kDefaultFace, kFontFaceBytes, f->charSet);
    if (sizeOut) *sizeOut = f->size;
    if (thicknessOut) *thicknessOut = f->thickness;
    if (kindOut) *kindOut = f->kind;
    if (charSetOut) *charSetOut = f->charSet;
    if (edgeSizeOut) *edgeSizeOut = f->edgeSize;
    if (italicOut) *italicOut = f->italic;
    return 0;
}

int SetFontDeleteNotice(int handle, int* flag) {
    FontHandle* f = GetFont(handle);
    if (!f) return -1;
    if (flag) *flag = 0;
    f->lostFlag = flag;
    return 0;
}

int CurrentDefaultFontHandle() { return EnsureDefaultFont(); }

int RecreateAllFonts() {
    if (!Fonts.started) return -1;
    const HandleTable* t = GetHandleTable(HandleType::Font);
    struct Kept {
        int handle;
        FontParams params;
        int spacing;
        int isDefault;
    };
    Kept kept[kMaxFonts];
    int n = 0;
    for (int i = t->lowestIndex; t->liveCount > 0 && i <= t->highestIndex && i < t->maximumCount; i++) {
        auto* f = reinterpret_cast<FontHandle*>(t->records[i]);
        if (!f || f->header.loadingCount > 0 || n >= kMaxFonts) continue;
        kept[n++] = Kept{f->header.handle, f->requested, f->spacing, f->header.handle == Fonts.defaultFont};
    }
    int result = 0;
    for (int i = 0; i < n; i++) {
        DeleteHandle(kept[i].handle);
        const int h = CreateFontFromParams(Fonts.options, kept[i].params, kept[i].handle, 0);
        if (h < 0) {
            result = -1;
            continue;
        }
        Record(h)->spacing = kept[i].spacing;
        if (kept[i].isDefault) {
            Fonts.defaultFont = h;
            SetHandleClearOnDelete(h, &Fonts.defaultFont);
        }
    }
    return result;
}

int EnumFontFaces(char* out, int max, const char* faceName, int charSet) {
    if (charSet < CHARSET_DEFAULT || charSet > CHARSET_GB2312) charSet = CharSet;
    const int n = ListFaces(out, max, faceName, charSet);
    return n < 0 ? -1 : n;
}

}  // namespace Korin
