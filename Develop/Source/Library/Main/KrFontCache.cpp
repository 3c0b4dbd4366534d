// KrFontCache.cpp - the glyph cache: texture or memory cells, rasterising a glyph,
// supersampling, edges, and writing cells.
//
// Cells are fixed squares of cellWidth pixels addressed by slot number (slot i is cell
// i), so placing a glyph needs no packing, and the oldest glyph is replaced first, so no
// use counts are kept. A glyph is first turned into 8-bit levels (0 empty, levelMax
// full) with its edge beside it; then it is written into its cell in the form of the
// cache. Texture caches collect what changed and send it to the cache texture once per
// CacheGlyphs.
#include "KrFont.h"

#include "KrASyncLoad.h"
#include "KrBase.h"
#include "KrGraphics.h"
#include "KrGraphicsBatch.h"
#include "KrGraphicsImage.h"
#include "KrGraphicsPost.h"
#include "KrGraphicsState.h"
#include "KrGraphicsTexture.h"
#include "KrLog.h"
#include "KrMemory.h"

#include <cstring>

namespace Korin {

namespace {

// Set bits of every byte value, for supersampling.
struct BitCountTable {
    uint8_t count[256];
    BitCountTable() {
        for (int i = 0; i < 256; i++) {
            int n = 0;
            for (int v = i; v; v >>= 1) n += v & 1;
            count[i] = static_cast<uint8_t>(n);
        }
    }
};
const uint8_t* BitCounts() {
    static const BitCountTable table;
    return table.count;
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
int16_t ToInt16(int v) { return static_cast<int16_t>(Clamp(v, -32768, 32767)); }

// Division and remainder rounding toward minus infinity.
int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

bool IsEdgeKind(const FontHandle* f) { return (f->kind & FONTKIND_EDGE_BIT) != 0; }
bool IsSmoothKind(const FontHandle* f) { return (f->kind & FONTKIND_SMOOTH_BIT) != 0; }
int EdgeOf(const FontHandle* f) { return IsEdgeKind(f) ? f->edgeSize : 0; }

// The levels a cached glyph is stored with: 1 (one bit), 16 or 64. Memory cells keep 64
// levels, as 32-bit textures do, so that software drawing shows what the device shows.
int LevelMax(const FontHandle* f) {
    if (!IsSmoothKind(f)) return 1;
    return !f->textureCache || f->textureBits == 32 ? 64 : 16;
}
int LevelBits(int levelMax) { return levelMax == 1 ? 0 : (levelMax == 16 ? 4 : 6); }

// The glyph format asked of the rasteriser (0: TextGlyph).
int GlyphFormat(const FontHandle* f) {
    if (f->outlineFailed) return 0;
    if (!IsSmoothKind(f) || f->scale > 1) return K_GGO_BITMAP;
    return LevelMax(f) == 64 ? K_GGO_GRAY8_BITMAP : K_GGO_GRAY4_BITMAP;
}

// ---- texture cache ---------------------------------------------------------------------
// A channel of `bits` bits for level v of a scale of 2^levelBits: v x 2^(bits - levelBits)
// - 1, so that the full level is all ones and level 0 is 0.
uint32_t ChannelLevel(int v, int levelBits, int bits) {
    if (v <= 0 || bits <= 0) return 0;
    int64_t a = (static_cast<int64_t>(v) << bits >> levelBits) - 1;
    const int64_t max = (int64_t{1} << bits) - 1;
    return static_cast<uint32_t>(a < 0 ? 0 : (a > max ? max : a));
}

void BuildLevelPixels(FontHandle* f) {
    const ColorFormat& c = f->cacheImage.Format;
    const uint32_t white = c.RedMask | c.GreenMask | c.BlueMask;
    const int levelMax = LevelMax(f), levelBits = LevelBits(levelMax);
    for (int v = 0; v <= 64; v++) {
        const int level = v > levelMax ? levelMax : v;
        uint32_t p;
        if (f->blackBackground) {
            // Premultiplied gray: every channel carries the level.
            p = (ChannelLevel(level, levelBits, c.RedBits) << c.RedShift) |
                (ChannelLevel(level, levelBits, c.GreenBits) << c.GreenShift) |
                (ChannelLevel(level, levelBits, c.BlueBits) << c.BlueShift) |
                (ChannelLevel(level, levelBits, c.AlphaBits) << c.AlphaShift);
        } else {
            p = white | (ChannelLevel(level, levelBits, c.AlphaBits) << c.AlphaShift);
        }
        f->levelPixel[v] = p;
    }
    // New cells of edge kinds are cleared to transparent black, the others to the
    // cache's background.
    f->clearPixel = IsEdgeKind(f) || f->blackBackground ? 0u : white;
}

void PutPixel(PixelImage& image, int x, int y, uint32_t p) {
    uint8_t* at = image.Pixels + static_cast<size_t>(y) * image.Pitch + static_cast<size_t>(x) * image.Format.BytesPerPixel;
    if (image.Format.BytesPerPixel == 4)
        std::memcpy(at, &p, 4);
    else {
        const uint16_t v = static_cast<uint16_t>(p);
        std::memcpy(at, &v, 2);
    }
}

void FillRect(PixelImage& image, int x0, int y0, int w, int h, uint32_t p) {
    for (int y = y0; y < y0 + h && y < image.Height; y++)
        for (int x = x0; x < x0 + w && x < image.Width; x++) PutPixel(image, x, y, p);
}

void MarkDirty(FontHandle* f, int x, int y, int w, int h) {
    if (f->dirtyRight <= f->dirtyLeft) {
        f->dirtyLeft = x, f->dirtyTop = y, f->dirtyRight = x + w, f->dirtyBottom = y + h;
        return;
    }
    if (x < f->dirtyLeft) f->dirtyLeft = x;
    if (y < f->dirtyTop) f->dirtyTop = y;
    if (x + w > f->dirtyRight) f->dirtyRight = x + w;
    if (y + h > f->dirtyBottom) f->dirtyBottom = y + h;
}

void ClearDirty(FontHandle* f) { f->dirtyLeft = f->dirtyTop = f->dirtyRight = f->dirtyBottom = 0; }

// The cache texture's set, or null when the image is missing.
TextureSet* CacheSet(const FontHandle* f) {
    if (f->cacheTexture < 0) return nullptr;
    ImageHandle* h = GetImage(f->cacheTexture);
    return h ? h->image.textureSet : nullptr;
}

// Pending quads may sample the cache texture: they are drawn before it goes, and the
// binding is forgotten so that a texture made later at the same address is bound anew.
void UnbindCacheTexture(const FontHandle* f) {
    TextureSet* set = CacheSet(f);
    if (!set || IsLoadingThread()) return;
    for (int i = 0; i < set->pieceCount; i++) {
        GfxObject t = set->pieces[i].texture;
        if (!t || DrawSet.texture != t) continue;
        FlushBatch();
        DrawSet.texture = nullptr;
        DrawSet.stateChanged = 1;
        CacheTexture(0, nullptr);
    }
}

void DropCacheTextures(FontHandle* f) {
    UnbindCacheTexture(f);
    if (f->edgeTexture >= 0) DeleteHandle(f->edgeTexture);
    if (f->cacheTexture >= 0) DeleteHandle(f->cacheTexture);
    f->edgeTexture = f->cacheTexture = -1;
}

// The size of one plane of the texture cache: from 8 x 8, one side doubled at a time
// (the height while it is the smaller side), until the cells reach the requested count,
// or (count 0) cover 85 % of the screen with at least 10 cells, or the device's largest
// texture is reached, or there are more than 2023 cells.
void ChooseCacheTextureSize(int cell, int requested, int maxSize, int64_t screenArea, int* width, int* height,
                            int* cells) {
    int w = 8, h = 8;
    for (;;) {
        const int64_t n = static_cast<int64_t>(w / cell) * (h / cell);
        if (requested > 0 ? n >= requested : (static_cast<int64_t>(w) * h * 100 >= screenArea * 85 && n >= 10)) break;
        if (n > kMaxGlyphSlots - 1) break;
        if ((h < w || w >= maxSize) && h < maxSize)
            h *= 2;
        else if (w < maxSize)
            w *= 2;
        else
            break;
    }
    *width = w;
    *height = h;
    const int64_t n = static_cast<int64_t>(w / cell) * (h / cell);
    *cells = static_cast<int>(n > kMaxGlyphSlots ? kMaxGlyphSlots : n);
}

// 0, -1 (no texture cache: logged, the memory cache follows) or -2 (the cache image
// could not be allocated: logged, creation fails).
int CreateTextureCache(FontHandle* f, const FontCreateOptions& o, int requested, int onLoadingThread) {
    const int bits = IsSmoothKind(f) && !o.No32BitTexture ? 32 : 16;
    const uint32_t format = SlotFormat(bits == 32 ? SLOT_ALPHA32 : SLOT_ALPHA16);
    ColorFormat cf;
    int maxSize = Gfx.caps.maxTextureSize > 0 ? Gfx.caps.maxTextureSize : 256;
    if (maxSize > 0x4000) maxSize = 0x4000;
    int w = 0, h = 0, cells = 0;
    ChooseCacheTextureSize(f->cellWidth, requested, maxSize,
                           static_cast<int64_t>(GetScreenWidth()) * GetScreenHeight(), &w, &h, &cells);
    if (!format || DeviceColorFormat(format, &cf) != 0 || (cf.BytesPerPixel != 2 && cf.BytesPerPixel != 4) ||
        !cf.AlphaBits || cells < 1)
        return LogWrite("テクスチャ文字キャッシュの作成に失敗しました\n");
    const int planes = IsEdgeKind(f) ? 2 : 1;
    if (CreatePixelImage(w * planes, h, &cf, &f->cacheImage) != 0)
        return LogWrite("文字キャッシュ基本イメージ用のメモリの確保に失敗しました\n"), -2;
    f->textureCache = 1;
    f->textureBits = bits;
    f->textureWidth = w;
    f->textureHeight = h;
    f->cellsPerRow = w / f->cellWidth;
    f->slotCount = cells;
    BuildLevelPixels(f);
    FillRect(f->cacheImage, 0, 0, w * planes, h, f->blackBackground ? 0u : f->levelPixel[0]);
    ClearDirty(f);
    if (RunDeviceCall(onLoadingThread, [f] { return MakeCacheTextures(f); }) != 0) {
        ReleasePixelImage(&f->cacheImage);
        f->textureCache = 0;
        return LogWrite("テクスチャ文字キャッシュの作成に失敗しました\n");
    }
    return 0;
}

int CreateMemoryCache(FontHandle* f, int requested) {
    const int cw = f->cellWidth;
    int count = requested > 0 ? requested : 0x50000 / (cw * cw);
    if (count < 20) count = 20;
    if (count > kMaxGlyphSlots) count = kMaxGlyphSlots;
    f->memoryBits = f->kind == 0 ? 1 : 8;
    f->memoryPitch = (f->memoryBits * cw + 7) / 8;
    const int64_t bytes = static_cast<int64_t>(f->memoryPitch) * cw * count;
    const bool edgePlane = IsEdgeKind(f) && IsSmoothKind(f);
    if (bytes <= 0x20000000) {
        f->memoryCache = static_cast<uint8_t*>(KR_CALLOC(static_cast<size_t>(bytes)));
        if (edgePlane) f->memoryEdge = static_cast<uint8_t*>(KR_CALLOC(static_cast<size_t>(bytes)));
    }
    if (!f->memoryCache || (edgePlane && !f->memoryEdge)) {
        if (f->memoryCache) KR_FREE(f->memoryCache);
        if (f->memoryEdge) KR_FREE(f->memoryEdge);
        f->memoryCache = f->memoryEdge = nullptr;
        return LogWrite("フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle");
    }
    f->slotCount = count;
    return 0;
}

// ---- rasterising -----------------------------------------------------------------------
// The half-width of the edge disc of size n on the row dy away from its centre.
int DiscRadius(int n, int dy) {
    static const int8_t k1[] = {1, 0}, k2[] = {2, 2, 1}, k3[] = {3, 2, 2, 0}, k4[] = {4, 4, 4, 3, 2};
    dy = dy < 0 ? -dy : dy;
    switch (n) {
        case 1: return k1[dy];
        case 2: return k2[dy];
        case 3: return k3[dy];
        case 4: return k4[dy];
        default: {
            const int r2 = n * n + n - dy * dy;
            int r = 0;
            while ((r + 1) * (r + 1) <= r2) r++;
            return r;
        }
    }
}

// out[x] = the largest of in[x - r .. x + r] (outside the row: 0), in time linear in the
// row whatever r (blocks of 2r + 1 with running maxima from both ends). g and h take
// width + 2r bytes each.
void DilateRow(const uint8_t* in, uint8_t* out, int width, int r, uint8_t* g, uint8_t* h) {
    if (r == 0) {
        std::memcpy(out, in, static_cast<size_t>(width));
        return;
    }
    const int k = 2 * r + 1, n = width + 2 * r;
    auto at = [&](int i) -> uint8_t { return i >= r && i < r + width ? in[i - r] : 0; };
    for (int i = 0; i < n; i++) g[i] = (i % k == 0) ? at(i) : (g[i - 1] > at(i) ? g[i - 1] : at(i));
    for (int i = n - 1; i >= 0; i--)
        h[i] = (i % k == k - 1 || i == n - 1) ? at(i) : (h[i + 1] > at(i) ? h[i + 1] : at(i));
    for (int x = 0; x < width; x++) {
        const int last = x + k - 1;  // window [x, x + k - 1] of the padded row
        out[x] = h[x] > g[last] ? h[x] : g[last];
    }
}

// The edge plane: every glyph level spread by the disc of edge size n (the largest level
// reaching a pixel wins).
void BuildEdge(const uint8_t* body, uint8_t* edge, int w, int h, int n, uint8_t* rows, uint8_t* g, uint8_t* gh) {
    std::memset(edge, 0, static_cast<size_t>(w) * h);
    int lastRadius = -1;
    for (int ady = 0; ady <= n; ady++) {
        const int r = DiscRadius(n, ady);
        if (r != lastRadius) {
            for (int y = 0; y < h; y++) DilateRow(body + y * w, rows + y * w, w, r, g, gh);
            lastRadius = r;
        }
        for (int sign = (ady == 0 ? 1 : -1); sign <= 1; sign += 2) {
            const int dy = sign * ady;
            for (int y = 0; y < h; y++) {
                const int from = y - dy;
                if (from < 0 || from >= h) continue;
                uint8_t* o = edge + y * w;
                const uint8_t* s = rows + from * w;
                for (int x = 0; x < w; x++)
                    if (s[x] > o[x]) o[x] = s[x];
            }
        }
    }
}

struct Glyph {
    int width, height;  // of the stored box (edge included)
    const uint8_t* body;
    const uint8_t* edge;  // null without an edge
    int stride;
};

// Grows the work space to at least `bytes`; false when it cannot.
bool Reserve(FontHandle* f, int64_t bytes) {
    if (bytes <= f->workSize) return true;
    if (bytes > 0x10000000) return false;
    void* p = KR_REALLOC(f->work, static_cast<size_t>(bytes));
    if (!p) return false;
    f->work = static_cast<uint8_t*>(p);
    f->workSize = static_cast<int>(bytes);
    return true;
}

// Rasterises one character into levels with its metrics. 0; 1 for a character without a
// bitmap (metrics only); -1 when the rasteriser failed (logged).
int Rasterise(FontHandle* f, const unsigned char* entry, GlyphSlot* slot, Glyph* glyph) {
    const int s = f->scale;
    const int code = GlyphCodeOf(entry);
    const int format = GlyphFormat(f);
    const FontBackend& raster = FontRaster();
    GlyphMetrics gm{};
    const int byteCount = entry[1] ? 2 : 1;
    auto fetch = [&](void* buffer, int size) {
        return format == 0 ? raster.TextGlyph(f->rasterFont, entry, byteCount, &gm, buffer, size)
                           : raster.GlyphOutline(f->rasterFont, static_cast<unsigned>(code), format, &gm, buffer, size);
    };
    const int size = fetch(nullptr, 0);
    if (size < 0) return LogWrite("GetGlyphOutline 関数が失敗しました\n");
    if (code == 0x20 || code == 0x8140) {
        // Spaces advance the pen and have no bitmap.
        slot->advance = ToInt16((gm.cellIncX + s / 2) / s);
        return 1;
    }
    const int top = f->ascent - gm.originY;
    slot->xOffset = ToInt16((gm.originX + s / 4) / s);
    slot->yOffset = ToInt16(FloorDiv(top, s));
    slot->advance = ToInt16((gm.cellIncX + s / 4) / s);
    const int edge = EdgeOf(f);
    if (edge) slot->advance = ToInt16(slot->advance + 2 * edge);
    const int bbX = gm.blackBoxX, bbY = gm.blackBoxY;
    if (size == 0) return 1;  // no ink
    const int rasterFormat = format == 0 ? K_GGO_BITMAP : format;
    if (bbX <= 0 || bbY <= 0 || bbX > 0x8000 || bbY > 0x8000 ||
        static_cast<int64_t>(GlyphRowBytes(rasterFormat, bbX)) * bbY > size)
        return LogWrite("GetGlyphOutline 関数が失敗しました\n");

    const int phase = top - FloorDiv(top, s) * s;  // rows above the glyph in its first block
    const int w = (bbX + s - 1) / s, h = (phase + bbY + s - 1) / s;
    const int W = w + 2 * edge, H = h + 2 * edge;
    const int64_t plane = static_cast<int64_t>(W) * H;
    const int64_t pad = W + 2 * edge + 2;  // a row padded by the widest disc row
    const int64_t need = size + plane * (edge ? 3 : 1) + (edge ? 2 * pad : 0);
    if (!Reserve(f, need)) return LogWrite("GetGlyphOutline 関数が失敗しました\n");
    uint8_t* raw = f->work;
    if (fetch(raw, size) < 0) return LogWrite("GetGlyphOutline 関数が失敗しました\n");
    uint8_t* body = raw + size;
    std::memset(body, 0, static_cast<size_t>(plane));

    const int rowBytes = GlyphRowBytes(rasterFormat, bbX);
    const int levelMax = LevelMax(f);
    if (s == 1) {
        for (int y = 0; y < bbY; y++) {
            const uint8_t* row = raw + static_cast<size_t>(y) * rowBytes;
            uint8_t* o = body + static_cast<size_t>(y + edge) * W + edge;
            if (rasterFormat == K_GGO_BITMAP) {
                for (int x = 0; x < bbX; x++) o[x] = (row[x >> 3] >> (7 - (x & 7))) & 1 ? static_cast<uint8_t>(levelMax) : 0;
            } else {
                const int sourceMax = rasterFormat == K_GGO_GRAY8_BITMAP ? 64 : 16;
                for (int x = 0; x < bbX; x++) {
                    int v = row[x] > sourceMax ? sourceMax : row[x];
                    o[x] = static_cast<uint8_t>(v * levelMax / sourceMax);
                }
            }
        }
    } else {
        // Each s x s block of the large 1-bit glyph becomes one level by counting its set
        // bits; block rows start at the ascent so that the baseline is a block boundary.
        const uint8_t* bits = BitCounts();
        const int full = s * s;
        for (int oy = 0; oy < h; oy++) {
            const int y0 = oy * s - phase < 0 ? 0 : oy * s - phase;
            const int y1 = (oy + 1) * s - phase > bbY ? bbY : (oy + 1) * s - phase;
            uint8_t* o = body + static_cast<size_t>(oy + edge) * W + edge;
            for (int ox = 0; ox < w; ox++) {
                const int x0 = ox * s, x1 = x0 + s > bbX ? bbX : x0 + s;
                int count = 0;
                for (int y = y0; y < y1; y++) {
                    const uint8_t* row = raw + static_cast<size_t>(y) * rowBytes;
                    for (int x = x0; x < x1;) {
                        // Whole bytes where the block covers them, else bit by bit.
                        if ((x & 7) == 0 && x + 8 <= x1) {
                            count += bits[row[x >> 3]];
                            x += 8;
                        } else {
                            count += (row[x >> 3] >> (7 - (x & 7))) & 1;
                            x++;
                        }
                    }
                }
                o[ox] = static_cast<uint8_t>(count * levelMax / full);
            }
        }
    }
    glyph->width = W;
    glyph->height = H;
    glyph->stride = W;
    glyph->body = body;
    glyph->edge = nullptr;
    if (edge) {
        uint8_t* edgePlane = body + plane;
        uint8_t* rows = edgePlane + plane;
        uint8_t* g = rows + plane;
        BuildEdge(body, edgePlane, W, H, edge, rows, g, g + pad);
        glyph->edge = edgePlane;
    }
    return 0;
}

// Clears a cell (both planes).
void ClearCell(FontHandle* f, int index) {
    const int cw = f->cellWidth;
    if (f->textureCache) {
        const int x = (index % f->cellsPerRow) * cw, y = (index / f->cellsPerRow) * cw;
        FillRect(f->cacheImage, x, y, cw, cw, f->clearPixel);
        if (IsEdgeKind(f)) FillRect(f->cacheImage, x + f->textureWidth, y, cw, cw, f->clearPixel);
        MarkDirty(f, x, y, cw, cw);
        return;
    }
    const size_t offset = static_cast<size_t>(index) * cw * f->memoryPitch;
    std::memset(f->memoryCache + offset, 0, static_cast<size_t>(cw) * f->memoryPitch);
    if (f->memoryEdge) std::memset(f->memoryEdge + offset, 0, static_cast<size_t>(cw) * f->memoryPitch);
}

// Writes a glyph's levels into a cleared cell; the stored size is cut to what the cell
// holds (texture cells keep a border of one pixel).
void WriteCell(FontHandle* f, int index, const Glyph& g, GlyphSlot* slot) {
    const int cw = f->cellWidth;
    const int room = f->textureCache ? cw - 2 : cw;
    const int w = g.width < room ? g.width : room, h = g.height < room ? g.height : room;
    slot->width = ToInt16(w);
    slot->height = ToInt16(h);
    const bool plainEdge = g.edge && !IsSmoothKind(f);
    if (f->textureCache) {
        const int x0 = (index % f->cellsPerRow) * cw + 1, y0 = (index / f->cellsPerRow) * cw + 1;
        for (int y = 0; y < h; y++) {
            const uint8_t* b = g.body + static_cast<size_t>(y) * g.stride;
            const uint8_t* e = g.edge ? g.edge + static_cast<size_t>(y) * g.stride : nullptr;
            for (int x = 0; x < w; x++) {
                if (b[x]) PutPixel(f->cacheImage, x0 + x, y0 + y, f->levelPixel[b[x]]);
                if (!e || !e[x]) continue;
                // A one-bit edge plane holds only what the body leaves uncovered.
                if (plainEdge && b[x]) continue;
                PutPixel(f->cacheImage, x0 + f->textureWidth + x, y0 + y, f->levelPixel[e[x]]);
            }
        }
        return;
    }
    uint8_t* cell = f->memoryCache + static_cast<size_t>(index) * cw * f->memoryPitch;
    uint8_t* edgeCell = f->memoryEdge ? f->memoryEdge + static_cast<size_t>(index) * cw * f->memoryPitch : nullptr;
    for (int y = 0; y < h; y++) {
        const uint8_t* b = g.body + static_cast<size_t>(y) * g.stride;
        const uint8_t* e = g.edge ? g.edge + static_cast<size_t>(y) * g.stride : nullptr;
        uint8_t* row = cell + static_cast<size_t>(y) * f->memoryPitch;
        uint8_t* edgeRow = edgeCell ? edgeCell + static_cast<size_t>(y) * f->memoryPitch : nullptr;
        for (int x = 0; x < w; x++) {
            if (f->memoryBits == 1) {
                if (b[x]) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            } else if (plainEdge) {
                row[x] = b[x] ? 1 : (e[x] ? 2 : 0);
            } else {
                row[x] = b[x];
                if (edgeRow) edgeRow[x] = e[x];
            }
        }
    }
}

}  // namespace

// ---- set-up and release ----------------------------------------------------------------
int CreateGlyphCache(FontHandle* f, const FontCreateOptions& o, int onLoadingThread) {
    f->blackBackground = o.BlackBackground ? 1 : 0;
    f->textureCache = 0;
    f->cacheTexture = f->edgeTexture = -1;
    const int requested = Clamp(o.CacheCharCount, 0, kMaxGlyphSlots);
    if (!o.NoTextureCache && Gfx.started && Gfx.renderer == RENDERER_HARDWARE) {
        if (CreateTextureCache(f, o, requested, onLoadingThread) == -2) return -1;
    }
    if (!f->textureCache && CreateMemoryCache(f, requested) != 0) return -1;
    f->slots = static_cast<GlyphSlot*>(KR_CALLOC(sizeof(GlyphSlot) * static_cast<size_t>(f->slotCount + 1)));
    f->codes = static_cast<uint16_t*>(KR_CALLOC(sizeof(uint16_t) * kGlyphCodeCount));
    if (!f->slots || !f->codes) {
        FreeGlyphCache(f);
        return LogWrite("フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle");
    }
    return 0;
}

void FreeGlyphCache(FontHandle* f) {
    DropCacheTextures(f);
    if (f->cacheImage.Pixels) ReleasePixelImage(&f->cacheImage);
    for (void* p : {static_cast<void*>(f->memoryCache), static_cast<void*>(f->memoryEdge),
                    static_cast<void*>(f->slots), static_cast<void*>(f->codes), static_cast<void*>(f->work)})
        if (p) KR_FREE(p);
    f->memoryCache = f->memoryEdge = nullptr;
    f->slots = nullptr;
    f->codes = nullptr;
    f->work = nullptr;
    f->workSize = 0;
    f->slotCount = 0;
    f->textureCache = 0;
}

int MakeCacheTextures(FontHandle* f) {
    if (!f->textureCache || !f->cacheImage.Pixels || Gfx.renderer != RENDERER_HARDWARE || !Gfx.started) return -1;
    DropCacheTextures(f);
    ImageCreateSettings s;
    MemFill(&s, 0, sizeof s);
    s.colorBitDepth = f->textureBits;
    s.managed = 1;
    s.mipLevels = 1;
    s.keepNoRestoreData = 1;
    s.transparentOff = 1;
    const int planes = IsEdgeKind(f) ? 2 : 1;
    const int base = CreateEmptyImage(s, f->textureWidth * planes, f->textureHeight);
    if (base < 0) return -1;
    GetImage(base)->image.systemImage = 1;
    f->cacheTexture = base;
    SetHandleClearOnDelete(base, &f->cacheTexture);
    if (planes == 2) {
        const int edge = CreateSubImageHandle(f->textureWidth, 0, f->textureWidth, f->textureHeight, base);
        if (edge < 0) {
            DropCacheTextures(f);
            return -1;
        }
        GetImage(edge)->image.systemImage = 1;
        f->edgeTexture = edge;
        SetHandleClearOnDelete(edge, &f->edgeTexture);
    }
    TransferSource source{&f->cacheImage, nullptr, 0, 0};
    const RectI all = {0, 0, f->cacheImage.Width, f->cacheImage.Height};
    if (TransferToTextureSet(CacheSet(f), source, all, 0, 0, nullptr, 0) != 0) {
        DropCacheTextures(f);
        return -1;
    }
    ClearDirty(f);
    return 0;
}

void ResetGlyphCache(FontHandle* f) {
    if (!f->slots || !f->codes) return;
    std::memset(f->codes, 0, sizeof(uint16_t) * kGlyphCodeCount);
    for (int i = 0; i <= f->slotCount; i++) {
        f->slots[i] = GlyphSlot{};
        f->slots[i].cellIndex = i;
        f->slots[i].code = -1;
        if (f->textureCache) {
            f->slots[i].cellX = (i % f->cellsPerRow) * f->cellWidth + 1;
            f->slots[i].cellY = (i / f->cellsPerRow) * f->cellWidth + 1;
        }
    }
    f->nextSlot = 0;
}

// ---- caching ---------------------------------------------------------------------------
GlyphSlot* CacheGlyphs(FontHandle* f, int count, const unsigned char* codes) {
    if (!f || !f->slots || !f->codes || f->slotCount <= 0 || !codes) return nullptr;
    GlyphSlot* last = nullptr;
    for (int i = 0; i < count; i++) {
        const unsigned char* entry = codes + static_cast<size_t>(i) * 3;
        const int code = GlyphCodeOf(entry);
        const int index = f->nextSlot;
        GlyphSlot& slot = f->slots[index];
        // The slot's old glyph leaves the table (unless the table already points elsewhere).
        if (slot.inUse && slot.code >= 0 && f->codes[slot.code] == index + 1) f->codes[slot.code] = 0;
        // A code cached again leaves its old slot without an entry.
        if (const uint16_t old = f->codes[code]) f->slots[old - 1].code = -1;
        const int32_t cellX = slot.cellX, cellY = slot.cellY;
        slot = GlyphSlot{};
        slot.cellIndex = index;
        slot.code = -1;
        slot.cellX = cellX, slot.cellY = cellY;
        ClearCell(f, index);
        Glyph g{};
        const int r = Rasterise(f, entry, &slot, &g);
        // A character the rasteriser cannot give is kept as an empty glyph: it is skipped
        // when drawn, and its failure is logged once instead of at every draw.
        if (r == 0) WriteCell(f, index, g, &slot);
        if (r != 0) slot.width = slot.height = 0;
        if (r < 0) slot.advance = 0;
        slot.inUse = 1;
        slot.code = code;
        f->codes[code] = static_cast<uint16_t>(index + 1);
        f->nextSlot = index + 1 >= f->slotCount ? 0 : index + 1;
        last = &slot;
    }
    UploadDirtyCells(f);
    return last;
}

void UploadDirtyCells(FontHandle* f) {
    if (!f->textureCache || f->dirtyRight <= f->dirtyLeft) return;
    if (IsLoadingThread()) return;
    TextureSet* set = CacheSet(f);
    if (!set || (IsEdgeKind(f) && f->edgeTexture < 0)) {
        MakeCacheTextures(f);  // sends the whole cache
        return;
    }
    TransferSource source{&f->cacheImage, nullptr, 0, 0};
    RectI r = {f->dirtyLeft, f->dirtyTop, f->dirtyRight, f->dirtyBottom};
    TransferToTextureSet(set, source, r, r.left, r.top, nullptr, 0);
    if (IsEdgeKind(f)) {
        r.left += f->textureWidth;
        r.right += f->textureWidth;
        TransferToTextureSet(set, source, r, r.left, r.top, nullptr, 0);
    }
    ClearDirty(f);
}

int ReadGlyphCell(const FontHandle* f, const GlyphSlot* slot, GlyphCell* out) {
    if (!f || !slot || !out || f->textureCache || !f->memoryCache || !slot->inUse) return -1;
    if (slot->cellIndex < 0 || slot->cellIndex >= f->slotCount) return -1;
    const size_t offset = static_cast<size_t>(slot->cellIndex) * f->cellWidth * f->memoryPitch;
    out->pixels = f->memoryCache + offset;
    out->edge = f->memoryEdge ? f->memoryEdge + offset : nullptr;
    out->pitch = f->memoryPitch;
    out->bitsPerPixel = f->memoryBits;
    out->width = slot->width;
    out->height = slot->height;
    out->xOffset = slot->xOffset;
    out->yOffset = slot->yOffset;
    out->advance = slot->advance;
    return 0;
}

}  // namespace Korin
