// KrMemImg.cpp - software images: formats, bases and views, conversion from pixel
// images, run tables, the premultiplied copy, clearing and blits, the blend-graph table,
// the lookup tables and the software drawing state.
//
// Every write into a base's pixels that goes through this module (conversion, clearing,
// blits) brings the premultiplied copy and the run table of the rows it touched up to
// date, so drawing never reads a table that disagrees with the pixels.
#include "KrMemImg.h"

#include "KrBase.h"
#include "KrLog.h"
#include "KrMemImgDraw.h"
#include "KrMemory.h"

#include <cstring>

namespace Korin {

namespace {

// CreateMemImage needs both limits: sides of 32768 with 4-byte pixels would take 4 GB, while the
// same sides with 1-byte pixels just reach the byte limit and pass.
constexpr int kMaxSide = 32768;
constexpr int64_t kMaxBytes = int64_t(1) << 30;

// ---- formats ---------------------------------------------------------------------------
struct FormatTable {
    // One description per pixel layout. MemImageFormat hands out pointers to these, and
    // CreateMemImage copies the chosen one into the base, so a base can change its palette without
    // touching the shared table.
    ColorFormat plain565, alpha565, plain8888, alpha8888, palette, gray8, gray16;
};

FormatTable BuildFormats() {
    FormatTable t;
    MakeMaskFormat(&t.plain565, 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0);
    // Colour with alpha takes 32 bits here: the 565 colour in the low 16 bits and alpha in bits 16
    // to 23. PremultiplyRow relies on these positions.
    MakeMaskFormat(&t.alpha565, 32, 0xF800, 0x07E0, 0x001F, 0xFF0000, 0, 0, 0);
    MakeXrgb8Format(&t.plain8888);
    MakeArgb8Format(&t.alpha8888);
    // Palette images keep the standard palette description (the entries as 0xAARRGGBB),
    // which the converter reads; their entries in the pixel format are pixelPalette.
    std::memset(&t.palette, 0, sizeof t.palette);
    MakePaletteFormat(&t.palette);
    MakeMaskFormat(&t.gray8, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0);
    MakeMaskFormat(&t.gray16, 16, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0);
    return t;
}

const FormatTable& Formats() {
    // Built on the first call and kept until the program ends, so pointers into it stay valid.
    static const FormatTable table = BuildFormats();
    return table;
}

bool HasRunTable(int kind) { return kind != MEMIMG_KIND_GRAY8; }

// ---- run tables and the premultiplied copy ---------------------------------------------
inline uint32_t LoadRaw(const uint8_t* p, int bpp) {
    // The copies through memcpy allow a row at any address, which matters for external pixels and
    // odd pitches.
    switch (bpp) {
        case 1: return *p;
        case 2: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        default: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
    }
}

// MEMRUN_TRANSPARENT, _OPAQUE or _PARTIAL of one pixel.
struct Classifier {
    int bpp;
    int alphaShift;  // -1: by colour
    uint32_t colourMask;
    uint32_t key;
    bool keyed;
    uint8_t operator()(const uint8_t* p) const {
        const uint32_t v = LoadRaw(p, bpp);
        // Alpha decides alone when the format has it; the transparent colour then plays no part in
        // the run table.
        if (alphaShift >= 0) {
            const uint32_t a = (v >> alphaShift) & 0xFF;
            return a == 0 ? MEMRUN_TRANSPARENT : a == 255 ? MEMRUN_OPAQUE : MEMRUN_PARTIAL;
        }
        return keyed && (v & colourMask) == key ? MEMRUN_TRANSPARENT : MEMRUN_OPAQUE;
    }
};

Classifier ClassifierOf(const MemImageBase* b) {
    Classifier c;
    c.bpp = b->format.BytesPerPixel;
    c.alphaShift = b->alpha ? b->format.AlphaShift : -1;
    // Palette and grey pixels are compared as raw values, so the key of a palette image is an
    // index. Otherwise only the colour bits count: with key 0x00FF00FF, a 32-bit pixel 0xFFFF00FF
    // matches as well.
    c.colourMask = b->palette || b->kind >= MEMIMG_KIND_GRAY8
                       ? 0xFFFFFFFFu
                       : (b->format.RedMask | b->format.GreenMask | b->format.BlueMask);
    // Kept as a flag of its own, because masking the "no transparent colour" value below could
    // make it look like an ordinary colour.
    c.keyed = b->transparentColor != MEMIMG_NO_TRANSPARENT;
    c.key = b->transparentColor & c.colourMask;
    return c;
}

// Packs a row into bytes whose low six bits hold the run length less one and whose upper bits hold
// the kind, which is why a run stops at 64 pixels. 100 opaque pixels become a run of 64 (63
// stored) and one of 36 (35 stored). The end marker needs one byte more than the worst case of a
// run per pixel.
void BuildRunRow(const MemImageBase* b, const Classifier& classify, int y) {
    uint8_t* out = b->runTable + static_cast<ptrdiff_t>(y) * b->runPitch;
    const uint8_t* p = b->pixels + static_cast<ptrdiff_t>(y) * b->pitch;
    const int bpp = classify.bpp;
    int x = 0;
    while (x < b->width) {
        const uint8_t kind = classify(p + x * bpp);
        int n = 1;
        while (x + n < b->width && n < 64 && classify(p + (x + n) * bpp) == kind) n++;
        *out++ = static_cast<uint8_t>(kind | (n - 1));
        x += n;
    }
    *out = MEMRUN_END;
}

// Colour x (alpha + 1) / 256: the documented values, with opaque pixels left as they are.
inline uint32_t Premul(uint32_t c, uint32_t a) { return (c * (a + 1)) >> 8; }

// The copy has the same pitch and pixel size as the pixels, so one offset addresses both;
// DeriveMemImage depends on that. The base must have alpha.
void PremultiplyRow(const MemImageBase* b, int y) {
    const uint8_t* s = b->pixels + static_cast<ptrdiff_t>(y) * b->pitch;
    uint8_t* d = b->premultiplied + static_cast<ptrdiff_t>(y) * b->pitch;
    if (b->kind == MEMIMG_KIND_8888) {
        for (int x = 0; x < b->width; x++) {
            uint32_t v;
            std::memcpy(&v, s + x * 4, 4);
            const uint32_t a = v >> 24;
            // At alpha 128 a channel of 200 becomes 200 * 129 / 256 = 100; at 255 it stays 200,
            // and at 0 it becomes 0.
            const uint32_t r = Premul((v >> 16) & 0xFF, a), g = Premul((v >> 8) & 0xFF, a), bl = Premul(v & 0xFF, a);
            v = (a << 24) | (r << 16) | (g << 8) | bl;
            std::memcpy(d + x * 4, &v, 4);
        }
    } else {
        for (int x = 0; x < b->width; x++) {
            uint32_t v;
            std::memcpy(&v, s + x * 4, 4);
            const uint32_t a = (v >> 16) & 0xFF;
            // The channels are scaled in their own 5, 6 and 5 bits, without widening to 8: 31 at
            // alpha 127 gives 31 * 128 / 256 = 15. The upper half with the alpha is kept
            // unchanged.
            const uint32_t r = Premul((v >> 11) & 31, a), g = Premul((v >> 5) & 63, a), bl = Premul(v & 31, a);
            v = (v & 0xFFFF0000u) | (r << 11) | (g << 5) | bl;
            std::memcpy(d + x * 4, &v, 4);
        }
    }
}

// Also takes a half-built base from CreateMemImage: the base is allocated zeroed, so buffers never
// reached are null and skipped. External pixels belong to the caller and are left alone.
void FreeBase(MemImageBase* b) {
    if (!b->externalPixels && b->pixels) KR_FREE(b->pixels);
    if (b->premultiplied) KR_FREE(b->premultiplied);
    if (b->runTable) KR_FREE(b->runTable);
    if (b->sourcePalette) KR_FREE(b->sourcePalette);
    if (b->pixelPalette) KR_FREE(b->pixelPalette);
    KR_FREE(b);
}

// The view's rectangle clipped like a blit: a negative source point moves the destination
// and shrinks the size alike, and so does a negative destination point.
struct Clip {
    int sx, sy, dx, dy, w, h;
};
// Works in 64 bits so that extreme coordinates cannot overflow while they are shifted. A source x
// of -3 with width 10 and destination x 1 becomes source 0, width 7, destination 4. out is written
// only when something remains.
bool ClipBlit(int64_t sx, int64_t sy, int64_t w, int64_t h, int64_t dx, int64_t dy, int sourceW, int sourceH,
              int destW, int destH, Clip* out) {
    if (sx < 0) dx -= sx, w += sx, sx = 0;
    if (sy < 0) dy -= sy, h += sy, sy = 0;
    // Comes after the source fix, which may have changed dx. It can only raise sx, so the source
    // point stays at 0 or above.
    if (dx < 0) sx -= dx, w += dx, dx = 0;
    if (dy < 0) sy -= dy, h += dy, dy = 0;
    if (w > sourceW - sx) w = sourceW - sx;
    if (h > sourceH - sy) h = sourceH - sy;
    if (w > destW - dx) w = destW - dx;
    if (h > destH - dy) h = destH - dy;
    // Also catches a start beyond the far edge, where the limits above make the size negative.
    // What passes lies inside both images and fits an int.
    if (w <= 0 || h <= 0) return false;
    *out = Clip{static_cast<int>(sx), static_cast<int>(sy), static_cast<int>(dx), static_cast<int>(dy),
                static_cast<int>(w), static_cast<int>(h)};
    return true;
}

// Scans the whole base and not just the rows written, since the highest index may be in any row or
// may have been overwritten. An image of zeros has one entry.
void UpdatePalettes(MemImageBase* b) {
    int highest = 0;
    for (int y = 0; y < b->height; y++) {
        const uint8_t* row = b->pixels + static_cast<ptrdiff_t>(y) * b->pitch;
        for (int x = 0; x < b->width; x++)
            if (row[x] > highest) highest = row[x];
    }
    b->paletteEntries = highest + 1;
    // Fills all 256 entries, whatever the count. The source palette keeps alpha and the pixel
    // palette drops it: red 255, green 128, blue 0 becomes 0xFC00 in a 565 image.
    for (int i = 0; i < 256; i++) {
        const PaletteEntry& e = b->format.Palette[i];
        b->sourcePalette[i] = (uint32_t(e.Alpha) << 24) | (uint32_t(e.Red) << 16) | (uint32_t(e.Green) << 8) | e.Blue;
        b->pixelPalette[i] = b->kind == MEMIMG_KIND_565
                                 ? ((uint32_t(e.Red) >> 3) << 11) | ((uint32_t(e.Green) >> 2) << 5) | (e.Blue >> 3)
                                 : (uint32_t(e.Red) << 16) | (uint32_t(e.Green) << 8) | e.Blue;
    }
}

}  // namespace

// Returns null for an unknown kind and for combinations without a layout: palette with alpha, or
// either of them with grey.
const ColorFormat* MemImageFormat(int kind, int palette, int alpha) {
    const FormatTable& t = Formats();
    switch (kind) {
        case MEMIMG_KIND_565: return palette ? (alpha ? nullptr : &t.palette) : (alpha ? &t.alpha565 : &t.plain565);
        case MEMIMG_KIND_8888: return palette ? (alpha ? nullptr : &t.palette) : (alpha ? &t.alpha8888 : &t.plain8888);
        case MEMIMG_KIND_GRAY8: return palette || alpha ? nullptr : &t.gray8;
        case MEMIMG_KIND_GRAY16: return palette || alpha ? nullptr : &t.gray16;
        default: return nullptr;
    }
}

int MemImageBytesPerPixel(int kind, int palette, int alpha) {
    if (palette) return 1;
    switch (kind) {
        case MEMIMG_KIND_565: return alpha ? 4 : 2;
        case MEMIMG_KIND_8888: return 4;
        case MEMIMG_KIND_GRAY8: return 1;
        case MEMIMG_KIND_GRAY16: return 2;
        default: return 0;
    }
}

// top and bottom are rows of the base, bottom exclusive, so callers holding a view add its y
// first. Whole rows are rebuilt because a run may cross the edge of the area written. Code that
// writes to the pixels directly has to call this itself.
void RefreshMemImageRows(MemImageBase* b, int top, int bottom) {
    if (!b) return;
    if (top < 0) top = 0;
    if (bottom > b->height) bottom = b->height;
    if (b->premultiplied)
        for (int y = top; y < bottom; y++) PremultiplyRow(b, y);
    if (b->runTable) {
        const Classifier classify = ClassifierOf(b);
        for (int y = top; y < bottom; y++) BuildRunRow(b, classify, y);
    }
}

int CreateMemImage(MemImage* image, int width, int height, int pitch, uint32_t transparentColor, int kind,
                   int palette, int alpha, int withWorkBuffers, void* externalPixels) {
    // An image still in use is refused, since overwriting it would lose its reference to the base.
    // The struct must therefore be cleared before its first use. A failure leaves it as it was.
    if (!image || image->tag == MEMIMAGE_VALID) return -1;
    if (kind < 0 || kind >= MEMIMG_KIND_COUNT || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return -1;
    // Unsupported combinations are reduced rather than refused: grey drops both flags, and palette
    // wins over alpha. MemImageFormat below can then not return null.
    if (kind >= MEMIMG_KIND_GRAY8) palette = alpha = 0;
    palette = palette ? 1 : 0;
    alpha = alpha && !palette ? 1 : 0;
    const int bpp = MemImageBytesPerPixel(kind, palette, alpha);
    const int64_t rowBytes = int64_t(width) * bpp;
    // Rows are padded to 16 bytes by default: 5 pixels of 4 bytes take 20 and get 32. A given
    // pitch is used as it is if it holds a row.
    int64_t usedPitch = pitch == 0 ? (rowBytes + 15) / 16 * 16 : pitch;
    size_t bytes = 0, runBytes = 0;
    if (usedPitch < rowBytes || !CheckedMul(usedPitch, height, &bytes) || bytes > static_cast<size_t>(kMaxBytes) ||
        !CheckedMul(width + 5, height, &runBytes))
        return -1;

    auto* b = static_cast<MemImageBase*>(KR_CALLOC(sizeof(MemImageBase)));
    if (!b) return -1;
    b->useCount = 1;
    b->width = width;
    b->height = height;
    b->pitch = static_cast<int>(usedPitch);
    // The shift that replaces a multiplication by the pitch, 10 for 1024, or -1 when the pitch is
    // not a power of two.
    b->pitchShift = -1;
    for (int s = 0; s < 31; s++)
        if ((int64_t(1) << s) == usedPitch) b->pitchShift = s;
    b->format = *MemImageFormat(kind, palette, alpha);
    b->transparentColor = transparentColor;
    b->kind = kind;
    b->palette = palette;
    b->alpha = alpha;
    b->externalPixels = externalPixels != nullptr;
    b->runPitch = width + 5;
    bool ok = true;
    if (externalPixels) {
        // Borrowed: the caller's buffer must hold pitch x height bytes and outlive the last view
        // on this base.
        b->pixels = static_cast<uint8_t*>(externalPixels);
    } else {
        b->pixels = static_cast<uint8_t*>(KR_CALLOC(bytes));
        ok = b->pixels != nullptr;
    }
    if (ok && palette) {
        b->sourcePalette = static_cast<uint32_t*>(KR_CALLOC(256 * sizeof(uint32_t)));
        b->pixelPalette = static_cast<uint32_t*>(KR_CALLOC(256 * sizeof(uint32_t)));
        ok = b->sourcePalette && b->pixelPalette;
    }
    // Only alpha pixels have anything to premultiply, and a caller may ask for the run table
    // alone.
    if (ok && withWorkBuffers && withWorkBuffers != MEMIMG_RUN_TABLE_ONLY && alpha) {
        b->premultiplied = static_cast<uint8_t*>(KR_CALLOC(bytes));
        ok = b->premultiplied != nullptr;
    }
    if (ok && withWorkBuffers && HasRunTable(kind)) {
        b->runTable = static_cast<uint8_t*>(KR_ALLOC(runBytes));
        ok = b->runTable != nullptr;
    }
    if (!ok) {
        FreeBase(b);
        return -1;
    }
    // Needed even for a new image: the run table is not filled yet, and external pixels may
    // already hold a picture.
    RefreshMemImageRows(b, 0, height);
    b->premultipliedReady = b->premultiplied != nullptr;
    b->runTableReady = b->runTable != nullptr;
    if (palette) UpdatePalettes(b);

    // Set only once nothing can fail any more. This first view accounts for the use count of 1.
    image->tag = MEMIMAGE_VALID;
    image->width = width;
    image->height = height;
    image->pixels = b->pixels;
    image->premultiplied = b->premultiplied;
    image->base = b;
    image->x = image->y = 0;
    return 0;
}

int CreateMemImageScreen(MemImage* image, int width, int height, int kind) {
    // -1 takes the kind set by SetMemScreenKind at this moment; later changes do not affect the
    // image.
    if (kind == -1) kind = GetMemDrawState().screenKind;
    return CreateMemImage(image, width, height, 0, MEMIMG_NO_TRANSPARENT, kind, 0, 0, 0, nullptr);
}

int IsValidMemImage(const MemImage* image) { return image && image->tag == MEMIMAGE_VALID && image->base ? 1 : 0; }

// Makes a second view on the same pixels without copying them, so a write through one shows in the
// other. The area must lie wholly inside the source view; it is not clipped.
int DeriveMemImage(MemImage* dest, const MemImage* source, int x, int y, int width, int height) {
    if (!dest || dest->tag == MEMIMAGE_VALID || !IsValidMemImage(source)) return -1;
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || int64_t(x) + width > source->width ||
        int64_t(y) + height > source->height)
        return -1;
    MemImageBase* b = source->base;
    const ptrdiff_t offset = static_cast<ptrdiff_t>(y) * b->pitch + static_cast<ptrdiff_t>(x) * b->format.BytesPerPixel;
    dest->tag = MEMIMAGE_VALID;
    dest->width = width;
    dest->height = height;
    dest->pixels = source->pixels + offset;
    dest->premultiplied = source->premultiplied ? source->premultiplied + offset : nullptr;
    dest->base = b;
    // Positions are kept relative to the base, so views of views add up: (10, 5) inside a view at
    // (20, 30) gives (30, 35).
    dest->x = source->x + x;
    dest->y = source->y + y;
    // Each view holds its own count, so the source may be released before the views derived from
    // it.
    b->useCount++;
    return 0;
}

int ReleaseMemImage(MemImage* image) {
    if (!IsValidMemImage(image)) return -1;
    MemImageBase* b = image->base;
    if (--b->useCount <= 0) FreeBase(b);
    // Clearing makes a second release return -1 instead of lowering the count again, and lets the
    // struct be used for a new image.
    std::memset(image, 0, sizeof *image);
    return 0;
}

// An invalid image gives a zeroed result with null pixels. Otherwise the result points into the
// base without holding a count, so it must not be used after the last view is released.
PixelImage MemImageAsPixelImage(const MemImage* image) {
    PixelImage p;
    std::memset(&p, 0, sizeof p);
    if (!IsValidMemImage(image)) return p;
    p.Format = image->base->format;
    p.Width = image->width;
    p.Height = image->height;
    p.Pitch = image->base->pitch;
    p.Pixels = image->pixels;
    p.LentPixels = image->pixels;  // a view: never freed through it
    return p;
}

// Clips the area to both images, converts it into the base's format and then refreshes the derived
// tables. An area clipped away entirely is a success that changes nothing.
int ConvertToMemImage(const PixelImage* source, const PixelImage* alphaSource, MemImage* dest, int x, int y,
                      int width, int height, int destX, int destY, int useTransparent) {
    if (!IsValidMemImage(dest) || !source || !source->Pixels || source->Width <= 0 || source->Height <= 0) return -1;
    PixelImage decoded;
    std::memset(&decoded, 0, sizeof decoded);
    const PixelImage* src = source;
    if (IsCompressedFormat(&source->Format)) {
        // A copy of the description, so that clearing the face count for the decoder leaves the
        // caller's image unchanged.
        PixelImage face = *source;
        face.CubeFaces = 0;
        if (DecompressToArgb8Copy(&face, &decoded) != 0) return -1;
        src = &decoded;
    }
    Clip c;
    int result = 0;
    if (ClipBlit(x, y, width, height, destX, destY, src->Width, src->Height, dest->width, dest->height, &c)) {
        MemImageBase* b = dest->base;
        const bool single = b->kind >= MEMIMG_KIND_GRAY8;
        // An alpha source that does not qualify, for example one of another size, is ignored
        // without an error.
        const bool alphaUsable = !single && alphaSource && alphaSource->Pixels &&
                                 alphaSource->Width == src->Width && alphaSource->Height == src->Height &&
                                 !IsCompressedFormat(&alphaSource->Format) && alphaSource->Format.ChannelCount == 0;
        // The palette must be in place before the pixels are converted. It belongs to the base, so
        // the other views on it take the new colours too.
        if (b->palette && IsPaletteFormat(&src->Format))
            std::memcpy(b->format.Palette, src->Format.Palette, sizeof b->format.Palette);
        const RectI rect = {c.sx, c.sy, c.sx + c.w, c.sy + c.h};
        const int keyed = useTransparent && b->alpha && b->transparentColor != MEMIMG_NO_TRANSPARENT;
        // Writes through the base's pixels, not the view's, hence the view's position is added to
        // the destination point.
        const int r = ConvertPixels(b->pixels, b->pitch, &b->format, src->Pixels, src->Pitch, &src->Format,
                                    alphaUsable ? alphaSource->Pixels : nullptr, alphaUsable ? alphaSource->Pitch : 0,
                                    alphaUsable ? &alphaSource->Format : nullptr, dest->x + c.dx, dest->y + c.dy,
                                    &rect, 0, keyed, b->transparentColor & 0xFFFFFFu, DITHER_NONE, single ? 1 : 0,
                                    single ? 1 : 0, 0, 0);
        if (r < 0) {
            result = -1;
        } else {
            if (b->palette) UpdatePalettes(b);
            RefreshMemImageRows(b, dest->y + c.dy, dest->y + c.dy + c.h);
        }
    }
    // Reached after a failed conversion as well, so the decoded copy is freed on both paths.
    if (decoded.Pixels) ReleasePixelImage(&decoded);
    return result;
}

// value is a raw pixel in the base's own layout, an index for a palette image, and is not
// converted. The rectangle is relative to the view and clipped to it; an empty one returns 0.
int ClearMemImage(MemImage* image, const RectI* rect, uint32_t value) {
    if (!IsValidMemImage(image)) return -1;
    int l = 0, t = 0, r = image->width, btm = image->height;
    if (rect) {
        l = rect->left > 0 ? rect->left : 0;
        t = rect->top > 0 ? rect->top : 0;
        r = rect->right < image->width ? rect->right : image->width;
        btm = rect->bottom < image->height ? rect->bottom : image->height;
    }
    if (l >= r || t >= btm) return 0;
    MemImageBase* b = image->base;
    const int bpp = b->format.BytesPerPixel;
    int n = r - l, rows = btm - t;
    // Whole rows with no padding between them are one run of pixels.
    if (static_cast<int64_t>(n) * bpp == b->pitch && rows > 1) {
        // n still fits an int because of the size limit on a base. btm keeps its value, so the
        // refresh at the end covers all the rows.
        n *= rows;
        rows = 1;
    }
    const uint16_t v16 = static_cast<uint16_t>(value);
    // The 32-bit fill writes two 16-bit pixels at once, so the value is doubled: 0xF800 becomes
    // 0xF800F800.
    const uint32_t v32 = bpp == 2 ? (static_cast<uint32_t>(v16) << 16 | v16) : value;
    for (int y = t; y < t + rows; y++) {
        uint8_t* row = image->pixels + static_cast<ptrdiff_t>(y) * b->pitch + static_cast<ptrdiff_t>(l) * bpp;
        if (bpp == 1) {
            std::memset(row, static_cast<int>(value & 0xFF), static_cast<size_t>(n));
        } else if (bpp == 2) {
            // Pairs of pixels through the 32-bit fill, from a 4-byte boundary.
            int i = 0;
            // One single pixel moves the start to a 4-byte boundary. Six pixels from an address
            // ending in 2 are written as one, two pairs and a last one.
            if (reinterpret_cast<uintptr_t>(row) & 2) {
                std::memcpy(row, &v16, 2);
                i = 1;
            }
            const int pairs = (n - i) / 2;
            if (pairs > 0) MemActiveKernels().fill(reinterpret_cast<uint32_t*>(row + i * 2), v32, pairs);
            i += pairs * 2;
            if (i < n) std::memcpy(row + i * 2, &v16, 2);
        } else {
            MemActiveKernels().fill(reinterpret_cast<uint32_t*>(row), v32, n);
        }
    }
    RefreshMemImageRows(b, image->y + t, image->y + btm);
    return 0;
}

// Copies and converts between formats without key or blending, so transparent pixels overwrite the
// destination too. Unlike ConvertToMemImage it leaves the destination's palette as it is.
int BlitMemImage(MemImage* dest, const MemImage* source, const RectI* sourceRect, int destX, int destY) {
    if (!IsValidMemImage(dest) || !IsValidMemImage(source)) return -1;
    RectI sr = sourceRect ? *sourceRect : RectI{0, 0, source->width, source->height};
    Clip c;
    // The sizes are taken in 64 bits. An inverted rectangle gives a negative size, which the
    // clipping rejects, and the result is 0.
    if (!ClipBlit(sr.left, sr.top, int64_t(sr.right) - sr.left, int64_t(sr.bottom) - sr.top, destX, destY,
                  source->width, source->height, dest->width, dest->height, &c))
        return 0;
    const MemImageBase* sb = source->base;
    MemImageBase* db = dest->base;
    RectI rect = {source->x + c.sx, source->y + c.sy, source->x + c.sx + c.w, source->y + c.sy + c.h};
    // Within one base the rectangles may overlap: the source goes through a copy first.
    const uint8_t* from = sb->pixels;
    int fromPitch = sb->pitch;
    uint8_t* copy = nullptr;
    // Views can differ and still share a base, so the bases are compared and not the images. The
    // copy is made whether or not the areas really overlap.
    if (sb == db) {
        const int bpp = sb->format.BytesPerPixel;
        fromPitch = c.w * bpp;
        copy = static_cast<uint8_t*>(KR_ALLOC(static_cast<size_t>(fromPitch) * c.h));
        if (!copy) return -1;
        for (int y = 0; y < c.h; y++)
            std::memcpy(copy + static_cast<ptrdiff_t>(y) * fromPitch,
                        sb->pixels + static_cast<ptrdiff_t>(rect.top + y) * sb->pitch +
                            static_cast<ptrdiff_t>(rect.left) * bpp,
                        static_cast<size_t>(fromPitch));
        from = copy;
        // The copy holds only the clipped area, so the source rectangle now starts at its corner.
        rect = RectI{0, 0, c.w, c.h};
    }
    const int r = ConvertPixels(db->pixels, db->pitch, &db->format, from, fromPitch, &sb->format, nullptr, 0, nullptr,
                                dest->x + c.dx, dest->y + c.dy, &rect, 0, 0, 0, DITHER_NONE, 0, 0, 0, 1);
    if (copy) KR_FREE(copy);
    if (r < 0) return -1;
    if (db->palette) UpdatePalettes(db);
    RefreshMemImageRows(db, dest->y + c.dy, dest->y + c.dy + c.h);
    return 0;
}

// ---- the blend-graph table -------------------------------------------------------------
namespace {
uint8_t g_blendGraph[256];
}

// Fills a ramp from 0 to 255 that is about range + 1 entries wide and moves up as border grows.
// With range 63 and border 128 an entry is 4 * i - 384, so it is 0 up to 96 and 255 from 160 on.
// Border 0 gives 255 throughout and border 256 gives 0. A refused range leaves the table
// unchanged.
int SetBlendGraphTable(int border, int range) {
    if (range < 0 || range > 255) return LogRefusedValue("SetBlendGraphTable", range);
    const int64_t scaledBorder = int64_t(border) * (65536 / (range + 1) + 256) / 256;
    for (int i = 0; i < 256; i++) {
        int64_t v = int64_t(i) * 256 / (range + 1) - scaledBorder + 256;
        g_blendGraph[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    return 0;
}

// Hands out the live table, so a later SetBlendGraphTable changes what a kept pointer shows.
const uint8_t* GetBlendGraphTable() { return g_blendGraph; }

// ---- lookup tables ---------------------------------------------------------------------
namespace {

MemBlendTables* BuildBlendTables() {
    static MemBlendTables tables;
    // Rounded: x / 255 + (x % 255 > 127), for x of either sign.
    auto round255 = [](int x) { return x >= 0 ? (x + 127) / 255 : -((-x + 127) / 255); };
    // The second index is a signed difference plus 255, which gives 511 entries. Difference -100
    // at alpha 128 is entry 155 and holds -50.
    for (int a = 0; a < 256; a++)
        for (int i = 0; i < 511; i++) tables.signedScale[a][i] = static_cast<int16_t>(round255((i - 255) * a));
    for (int n = 0; n < 256; n++)
        for (int i = 0; i < 256; i++) tables.multiply[n][i] = static_cast<uint8_t>(round255(i * n));
    // w is the weight of j out of 63 and the rest goes to i, rounded down. w = 0 gives exactly i,
    // w = 63 exactly j, and w = 21 with j = 63 and i = 0 gives 21.
    for (int w = 0; w < 64; w++)
        for (int j = 0; j < 64; j++)
            for (int i = 0; i < 64; i++) tables.mix6[w][j][i] = static_cast<uint8_t>((j * w + i * (63 - w)) / 63);
    return &tables;
}

}  // namespace

const MemBlendTables& BlendTables() {
    // The tables are built on the first call only, which makes that call much slower than later
    // ones.
    static const MemBlendTables* tables = BuildBlendTables();
    return *tables;
}

// ---- drawing state ---------------------------------------------------------------------
namespace {
// One state for the whole program, changed only by the setters below. It starts with 32-bit
// pixels, an area of zeros and full brightness.
MemDrawState g_drawState = {MEMIMG_KIND_8888, {0, 0, 0, 0}, 0, 0, 255, 255, 255};
int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
}  // namespace

const MemDrawState& GetMemDrawState() { return g_drawState; }
void SetMemScreenKind(int kind) {
    // Other kinds are ignored without an error, so the screen kind is one of these two.
    if (kind == MEMIMG_KIND_565 || kind == MEMIMG_KIND_8888) g_drawState.screenKind = kind;
}
// Stored as given, without ordering the edges or clipping them to an image.
void SetMemDrawArea(int left, int top, int right, int bottom) { g_drawState.area = RectI{left, top, right, bottom}; }
// The mode is stored unchecked, while the parameter is limited to 0 to 255, so 300 is kept as 255.
void SetMemBlendMode(int mode, int param) {
    g_drawState.blendMode = mode;
    g_drawState.blendParam = Clamp255(param);
}
void SetMemBrightness(int red, int green, int blue) {
    g_drawState.brightRed = Clamp255(red);
    g_drawState.brightGreen = Clamp255(green);
    g_drawState.brightBlue = Clamp255(blue);
}

}  // namespace Korin
