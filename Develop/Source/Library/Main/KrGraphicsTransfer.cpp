// KrGraphicsTransfer.cpp - pixels into textures: the device formats as pixel formats,
// and the transfer of an image rectangle into the pieces of a texture set.
//
// Each piece is filled the cheapest way its pool allows: a managed texture is locked
// directly; a default-pool texture replaced whole goes through a staging texture and one
// UpdateTexture; a partial write goes through a staging surface and UpdateSurface; a
// render target gets a system-memory texture of the rectangle. The conversion itself
// runs on the calling thread; on a loading thread only the device steps are posted.
#include "KrGraphicsTexture.h"

#include "KrBase.h"
#include "KrBaseImage.h"
#include "KrBaseImageBits.h"
#include "KrGraphics.h"
#include "KrGraphicsBatch.h"
#include "KrGraphicsPost.h"
#include "KrLog.h"
#include "KrMemory.h"
#include "KrSystem.h"
#include "KrWindow.h"

#include <cstring>

namespace Korin {

int DeviceColorFormat(uint32_t format, ColorFormat* out) {
    auto mask = [out](int bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
        return MakeMaskFormat(out, bits, r, g, b, a, 0, 0, 0);
    };
    auto channels = [out](int count, int bits, int isFloat) {
        return MakeMaskFormat(out, count * bits, 0, 0, 0, 0, count, bits, isFloat);
    };
    switch (format) {
        case K_D3DFMT_R8G8B8: return mask(24, 0xFF0000, 0xFF00, 0xFF, 0);
        case K_D3DFMT_A8R8G8B8: return mask(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
        case K_D3DFMT_X8R8G8B8: return mask(32, 0xFF0000, 0xFF00, 0xFF, 0);
        case K_D3DFMT_R5G6B5: return mask(16, 0xF800, 0x07E0, 0x001F, 0);
        case K_D3DFMT_X1R5G5B5: return mask(16, 0x7C00, 0x03E0, 0x001F, 0);
        case K_D3DFMT_A1R5G5B5: return mask(16, 0x7C00, 0x03E0, 0x001F, 0x8000);
        case K_D3DFMT_A4R4G4B4: return mask(16, 0x0F00, 0x00F0, 0x000F, 0xF000);
        case K_D3DFMT_R3G3B2: return mask(8, 0xE0, 0x1C, 0x03, 0);
        case K_D3DFMT_A8R3G3B2: return mask(16, 0xE0, 0x1C, 0x03, 0xFF00);
        case K_D3DFMT_X4R4G4B4: return mask(16, 0x0F00, 0x00F0, 0x000F, 0);
        case K_D3DFMT_A2B10G10R10: return mask(32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000u);
        case K_D3DFMT_A8B8G8R8: return mask(32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u);
        case K_D3DFMT_X8B8G8R8: return mask(32, 0xFF, 0xFF00, 0xFF0000, 0);
        case K_D3DFMT_A2R10G10B10: return mask(32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000u);
        case K_D3DFMT_A16B16G16R16: return channels(4, 16, 0);
        case K_D3DFMT_A16B16G16R16F: return channels(4, 16, 1);
        case K_D3DFMT_A32B32G32R32F: return channels(4, 32, 1);
        case K_D3DFMT_L8: return channels(1, 8, 0);
        case K_D3DFMT_L16: return channels(1, 16, 0);
        case K_D3DFMT_R16F: return channels(1, 16, 1);
        case K_D3DFMT_R32F: return channels(1, 32, 1);
        case K_D3DFMT_V8U8: return channels(2, 8, 0);
        case K_D3DFMT_G16R16: return channels(2, 16, 0);
        case K_D3DFMT_G16R16F: return channels(2, 16, 1);
        case K_D3DFMT_G32R32F: return channels(2, 32, 1);
    }
    return -1;
}

namespace {

int DxtKindOfFormat(uint32_t format) {
    switch (format) {
        case K_D3DFMT_DXT1: return 1;
        case K_D3DFMT_DXT2: return 2;
        case K_D3DFMT_DXT3: return 3;
        case K_D3DFMT_DXT4: return 4;
        case K_D3DFMT_DXT5: return 5;
    }
    return 0;
}

int LevelSize(int size, int level) {
    int v = size >> level;
    return v < 1 ? 1 : v;
}

// Where a level of a face starts in the source, and its row pitch.
const uint8_t* SourceLevel(const PixelImage* image, int face, int level, int* pitch) {
    const ColorFormat& f = image->Format;
    const int64_t faceBytes = PixelDataSize(image);
    int64_t offset = faceBytes * face;
    for (int l = 0; l < level; l++) offset += MipLevelDataSize(&f, image->Width, image->Height, image->Pitch, l);
    const int w = LevelSize(image->Width, level);
    if (f.Kind != COLOR_KIND_PLAIN)
        *pitch = (w + 3) / 4 * DxtBlockBytes(f.Kind);
    else
        *pitch = level == 0 ? image->Pitch : w * f.BytesPerPixel;
    return image->Pixels + offset;
}

struct Transfer {
    TextureSet* set;
    const TransferSource* source;
    const PixelImage* image;  // the source image, decompressed when the texture needs it
    int lt;                   // on a loading thread: post every device step
    uint32_t format;          // the set's device format
    ColorFormat texFormat;
    int texDxt;
    int faces;
    int sourceHasLevels;      // the source carries at least as many levels as the pieces

    template <typename F>
    int Dev(F&& step) {
        return static_cast<int>(RunDeviceCall(lt, step));
    }
};

// Converts rectangle s of a source level into a locked buffer at (0, 0).
int ConvertInto(Transfer& t, void* bits, int pitch, int face, int level, const RectI& s) {
    const PixelImage* image = t.image;
    int sourcePitch = 0;
    const uint8_t* pixels = SourceLevel(image, face, level, &sourcePitch);
    const PixelImage* alpha = t.source->alpha;
    const uint8_t* alphaPixels = nullptr;
    int alphaPitch = 0;
    if (alpha && level == 0 && alpha->Pixels && alpha->Format.Kind == COLOR_KIND_PLAIN &&
        alpha->Width == image->Width && alpha->Height == image->Height) {
        alphaPixels = SourceLevel(alpha, alpha->CubeFaces == 6 ? face : 0, 0, &alphaPitch);
    }
    int r = ConvertPixels(bits, pitch, &t.texFormat, pixels, sourcePitch, &image->Format, alphaPixels, alphaPitch,
                          alphaPixels ? &alpha->Format : nullptr, 0, 0, &s, 0, t.source->useTransparent,
                          t.source->transparentColor, DITHER_NONE, 0, 0, 0, 0);
    return r < 0 ? -1 : 0;
}

// Copies the last written column (and row) once more outward, so bilinear sampling at
// the image's border never reads texels that are not the image's.
void ExtendEdges(void* bits, int pitch, int bytes, int w, int h, int right, int bottom) {
    if (bytes != 2 && bytes != 4) return;
    auto* base = static_cast<uint8_t*>(bits);
    if (right)
        for (int y = 0; y < h; y++) MemCopy(base + y * pitch + w * bytes, base + y * pitch + (w - 1) * bytes, bytes);
    if (bottom) MemCopy(base + h * pitch, base + (h - 1) * pitch, static_cast<size_t>((w + (right ? 1 : 0)) * bytes));
}

void CopyRows(void* dest, int destPitch, const void* src, int srcPitch, int rowBytes, int rows) {
    for (int y = 0; y < rows; y++)
        MemCopy(static_cast<uint8_t*>(dest) + y * destPitch, static_cast<const uint8_t*>(src) + y * srcPitch,
                static_cast<size_t>(rowBytes));
}

// What one piece receives.
struct PieceJob {
    TexturePiece* piece;
    GfxRect rect;  // level 0, texture coordinates, without the edge texels
    RectI source;  // the matching source rectangle
    int edgeRight, edgeBottom;
    int levels;
    int whole;     // the write covers the whole texture
};

// Level rectangles: the level-0 edges shifted right by the level, at least one texel.
GfxRect LevelRect(const PieceJob& job, int level) {
    GfxRect r;
    r.left = job.rect.left >> level;
    r.top = job.rect.top >> level;
    r.right = job.rect.right >> level;
    r.bottom = job.rect.bottom >> level;
    if (r.right <= r.left) r.right = r.left + 1;
    if (r.bottom <= r.top) r.bottom = r.top + 1;
    if (level == 0) {
        r.right += job.edgeRight;
        r.bottom += job.edgeBottom;
    }
    return r;
}

// Fills one face of a piece. `lock` hands out a buffer for a level rectangle and
// `unlock` finishes it (both through the device).
template <typename Lock, typename Unlock>
int FillFace(Transfer& t, const PieceJob& job, int face, uint8_t* work, Lock&& lock, Unlock&& unlock) {
    const int bytes = t.texFormat.BytesPerPixel;
    const int w = job.source.right - job.source.left, h = job.source.bottom - job.source.top;
    const int halfBytes = w * h * bytes;
    const int workPitch = w * bytes;
    int prevW = w, prevH = h;
    uint8_t* prev = work;
    uint8_t* next = work ? work + halfBytes : nullptr;
    if (work && ConvertInto(t, work, workPitch, face, 0, job.source) != 0) return -1;
    for (int level = 0; level < job.levels; level++) {
        GfxRect r = LevelRect(job, level);
        GfxLockedRect locked{};
        if (lock(level, r, &locked) != 0) {
            return LogWrite(level == 0 ? "テクスチャのロックに失敗しました\n"
                                       : (t.set->cube ? "キューブマップミップマップテクスチャのロックに失敗しました\n"
                                                      : "ミップマップテクスチャのロックに失敗しました\n"));
        }
        int result = 0;
        if (level == 0) {
            if (work)
                CopyRows(locked.bits, locked.pitch, work, workPitch, workPitch, h);
            else
                result = ConvertInto(t, locked.bits, locked.pitch, face, 0, job.source);
            if (result == 0) ExtendEdges(locked.bits, locked.pitch, bytes, w, h, job.edgeRight, job.edgeBottom);
        } else if (t.sourceHasLevels) {
            RectI s = {job.source.left >> level, job.source.top >> level, job.source.right >> level,
                       job.source.bottom >> level};
            if (s.right <= s.left) s.right = s.left + 1;
            if (s.bottom <= s.top) s.bottom = s.top + 1;
            const int lw = LevelSize(t.image->Width, level), lh = LevelSize(t.image->Height, level);
            if (s.right > lw) s.right = lw;
            if (s.bottom > lh) s.bottom = lh;
            if (s.left < s.right && s.top < s.bottom) result = ConvertInto(t, locked.bits, locked.pitch, face, level, s);
        } else if (work) {
            // The next level from the previous one (odd sizes drop their last texel).
            const int sw = prevW > 1 ? prevW & ~1 : 1, sh = prevH > 1 ? prevH & ~1 : 1;
            const int nw = sw > 1 ? sw / 2 : 1, nh = sh > 1 ? sh / 2 : 1;
            if (HalfScaleBlit(&t.texFormat, next, nw * bytes, prev, prevW * bytes, 0, 0, 0, 0, sw, sh) != 0) {
                result = -1;
            } else {
                const int cw = nw < r.right - r.left ? nw : r.right - r.left;
                const int ch = nh < r.bottom - r.top ? nh : r.bottom - r.top;
                CopyRows(locked.bits, locked.pitch, next, nw * bytes, cw * bytes, ch);
                uint8_t* swap = prev;
                prev = next;
                next = swap;
                prevW = nw, prevH = nh;
            }
        }
        if (unlock(level, r) != 0 && result == 0) result = -1;
        if (result != 0) return -1;
    }
    return 0;
}

// DXT blocks copied as they are: only a whole texture of the same DXT kind.
int CopyBlocks(Transfer& t, const PieceJob& job, int face, GfxLockedRect& locked) {
    const PixelImage* image = t.image;
    int pitch = 0;
    const uint8_t* blocks = SourceLevel(image, face, 0, &pitch);
    const int rowBytes = (job.rect.right - job.rect.left + 3) / 4 * DxtBlockBytes(t.texDxt);
    const int rows = (job.rect.bottom - job.rect.top + 3) / 4;
    CopyRows(locked.bits, locked.pitch, blocks, pitch, rowBytes < pitch ? rowBytes : pitch, rows);
    return 0;
}

int TransferPiece(Transfer& t, const PieceJob& job) {
    TexturePiece& p = *job.piece;
    TextureSet* set = t.set;
    const int faces = t.faces;
    if (!p.texture) return -1;

    if (t.texDxt) {
        if (!job.whole || t.image->Format.Kind != t.texDxt) {
            LogWrite("DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n");
            return 0;
        }
        for (int f = 0; f < faces; f++) {
            const int face = set->cube ? f : -1;
            GfxLockedRect locked{};
            const uint32_t flags = set->managed ? 0u : static_cast<uint32_t>(K_D3DLOCK_DISCARD);
            if (set->managed) {
                if (t.Dev([&] { return GfxDevice().LockTexture(p.texture, face, 0, nullptr, flags, &locked); }) != 0)
                    return LogWrite("テクスチャのロックに失敗しました\n");
                CopyBlocks(t, job, f, locked);
                t.Dev([&] { return GfxDevice().UnlockTexture(p.texture, face, 0); });
            } else {
                const int entry = WaitForStagingEntry(t.lt, [&] {
                    return AcquireStagingTexture(set->cube, p.textureWidth, p.textureHeight, 1, set->slot);
                });
                if (entry < 0) return -1;
                GfxObject staging = Pools->textures[entry].texture;
                int r = t.Dev([&] { return GfxDevice().LockTexture(staging, face, 0, nullptr, flags, &locked); });
                if (r == 0) {
                    CopyBlocks(t, job, f, locked);
                    t.Dev([&] { return GfxDevice().UnlockTexture(staging, face, 0); });
                    r = t.Dev([&] { return GfxDevice().UpdateTexture(staging, p.texture); });
                } else {
                    LogWrite("テクスチャのロックに失敗しました\n");
                }
                t.Dev([&] { return ReleaseStagingTexture(entry), 0; });
                if (r != 0) return -1;
            }
        }
        return 0;
    }

    const int bytes = t.texFormat.BytesPerPixel;
    const int w = job.source.right - job.source.left, h = job.source.bottom - job.source.top;
    uint8_t* work = nullptr;
    if (job.levels > 1 && !t.sourceHasLevels) {
        // A float format's pixels on a large piece overflow 32-bit sizes: checked.
        size_t workBytes = 0;
        if (CheckedMul(w, h, bytes * 2, &workBytes)) work = static_cast<uint8_t*>(KR_ALLOC(workBytes));
        if (!work) return LogWrite("テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n");
    }
    int result = 0;

    if (set->renderTarget) {
        // A system-memory texture of the rectangle, copied onto the target's surface.
        const GfxRect r = LevelRect(job, 0);
        const int rw = r.right - r.left, rh = r.bottom - r.top;
        PieceJob flat = job;
        flat.levels = 1;
        for (int f = 0; f < faces && result == 0; f++) {
            GfxObject sys = nullptr;
            if (t.Dev([&] {
                    return GfxDevice().CreateTexture(rw, rh, 1, 0, t.format, K_D3DPOOL_SYSTEMMEM, &sys);
                }) != 0) {
                result = LogWrite("画像転送用のシステムメモリテクスチャの作成に失敗しました\n");
                break;
            }
            result = FillFace(
                t, flat, f, nullptr,
                [&](int, const GfxRect&, GfxLockedRect* out) {
                    return t.Dev([&] { return GfxDevice().LockTexture(sys, -1, 0, nullptr, K_D3DLOCK_DISCARD, out); });
                },
                [&](int, const GfxRect&) { return t.Dev([&] { return GfxDevice().UnlockTexture(sys, -1, 0); }); });
            if (result == 0) {
                result = t.Dev([&] {
                    GfxObject sysSurface = nullptr;
                    if (GfxDevice().GetSurfaceLevel(sys, -1, 0, &sysSurface) != 0) return -1;
                    int rr = GfxDevice().UpdateSurface(sysSurface, nullptr, p.surface[f], r.left, r.top);
                    // A multisampled surface cannot be updated: it takes a copy of the texture.
                    if (rr == 0 && p.msSurface)
                        rr = GfxDevice().StretchRect(p.surface[f], &r, p.msSurface, &r, K_D3DTEXF_NONE);
                    GfxDevice().Release(sysSurface);
                    return rr;
                });
                if (result != 0) result = LogWrite("描画可能テクスチャへの画像の転送に失敗しました\n");
            }
            t.Dev([&] { return GfxDevice().Release(sys), 0; });
        }
    } else if (set->managed) {
        for (int f = 0; f < faces && result == 0; f++) {
            const int face = set->cube ? f : -1;
            result = FillFace(
                t, job, f, work,
                [&](int level, const GfxRect& r, GfxLockedRect* out) {
                    return t.Dev([&] { return GfxDevice().LockTexture(p.texture, face, level, &r, 0, out); });
                },
                [&](int level, const GfxRect&) {
                    return t.Dev([&] { return GfxDevice().UnlockTexture(p.texture, face, level); });
                });
        }
    } else if (job.whole) {
        // The whole texture: one staging texture of the same shape, then UpdateTexture.
        const int entry = WaitForStagingEntry(t.lt, [&] {
            return AcquireStagingTexture(set->cube, p.textureWidth, p.textureHeight, job.levels, set->slot);
        });
        if (entry < 0) {
            result = -1;
        } else {
            GfxObject staging = Pools->textures[entry].texture;
            for (int f = 0; f < faces && result == 0; f++) {
                const int face = set->cube ? f : -1;
                result = FillFace(
                    t, job, f, work,
                    [&](int level, const GfxRect&, GfxLockedRect* out) {
                        return t.Dev([&] {
                            return GfxDevice().LockTexture(staging, face, level, nullptr, K_D3DLOCK_DISCARD, out);
                        });
                    },
                    [&](int level, const GfxRect&) {
                        return t.Dev([&] { return GfxDevice().UnlockTexture(staging, face, level); });
                    });
            }
            if (result == 0) result = t.Dev([&] { return GfxDevice().UpdateTexture(staging, p.texture); });
            t.Dev([&] { return ReleaseStagingTexture(entry), 0; });
        }
    } else {
        // Part of the texture: a staging surface per level, copied with UpdateSurface.
        for (int f = 0; f < faces && result == 0; f++) {
            const int face = set->cube ? f : -1;
            int entry = -1;
            result = FillFace(
                t, job, f, work,
                [&](int level, const GfxRect& r, GfxLockedRect* out) {
                    entry = WaitForStagingEntry(t.lt, [&] {
                        return AcquireStagingSurface(LevelSize(p.textureWidth, level), LevelSize(p.textureHeight, level),
                                                     set->slot);
                    });
                    if (entry < 0) {
                        if (level > 0) LogWrite("ミップマップテクスチャ用のメモリサーフェスの取得に失敗しました\n");
                        return -1;
                    }
                    GfxObject staging = Pools->surfaces[entry].surface;
                    int rr = t.Dev([&] { return GfxDevice().LockSurface(staging, &r, K_D3DLOCK_DISCARD, out); });
                    if (rr != 0) {
                        t.Dev([&] { return ReleaseStagingSurface(entry), 0; });
                        entry = -1;
                    }
                    return rr;
                },
                [&](int level, const GfxRect& r) {
                    GfxObject staging = Pools->surfaces[entry].surface;
                    int rr = t.Dev([&] {
                        GfxDevice().UnlockSurface(staging);
                        GfxObject dest = level == 0 ? p.surface[f] : nullptr;
                        if (!dest && GfxDevice().GetSurfaceLevel(p.texture, face, level, &dest) != 0) return -1;
                        int u = GfxDevice().UpdateSurface(staging, &r, dest, r.left, r.top);
                        if (level != 0) GfxDevice().Release(dest);
                        return u;
                    });
                    t.Dev([&] { return ReleaseStagingSurface(entry), 0; });
                    entry = -1;
                    return rr;
                });
        }
    }
    if (work) KR_FREE(work);
    return result;
}

}  // namespace

int DeviceTransferToTextureSet(TextureSet* set, const TransferSource& source, const RectI& sourceRect, int destX,
                               int destY, const RectI* clip, int onLoadingThread) {
    if (!set || !source.image || !source.image->Pixels) return -1;
    // Pending draws may use the set. A loading thread only fills the set it has just made
    // for a handle still loading, which no draw can have used: no flush (and no round
    // trip to the main thread) then.
    if (!onLoadingThread) FlushBatch();
    if (sourceRect.right <= sourceRect.left || sourceRect.bottom <= sourceRect.top) return 0;

    Transfer t{};
    t.set = set;
    t.source = &source;
    t.image = source.image;
    t.lt = onLoadingThread;
    t.format = SlotFormat(set->slot);
    t.texDxt = DxtKindOfFormat(t.format);
    if (!t.texDxt && DeviceColorFormat(t.format, &t.texFormat) != 0) return -1;
    t.faces = set->cube ? 6 : 1;
    if (set->cube && source.image->CubeFaces != 6) t.faces = 1;

    PixelImage decompressed;
    std::memset(&decompressed, 0, sizeof decompressed);
    if (source.image->Format.Kind != COLOR_KIND_PLAIN && !t.texDxt) {
        // A private ARGB8 copy for a texture that is not in the image's format.
        if (DecompressToArgb8Copy(source.image, &decompressed) != 0) return -1;
        t.image = &decompressed;
    }
    const int sourceLevels = t.image->MipLevels > 1 ? t.image->MipLevels : 1;

    // The source rectangle placed in the set, cut to the set and the clip.
    RectI placed = {destX, destY, destX + (sourceRect.right - sourceRect.left),
                    destY + (sourceRect.bottom - sourceRect.top)};
    RectI bounds = {0, 0, set->width, set->height};
    if (clip) {
        if (clip->left > bounds.left) bounds.left = clip->left;
        if (clip->top > bounds.top) bounds.top = clip->top;
        if (clip->right < bounds.right) bounds.right = clip->right;
        if (clip->bottom < bounds.bottom) bounds.bottom = clip->bottom;
    }
    const int offsetX = destX - sourceRect.left, offsetY = destY - sourceRect.top;
    int result = 0;
    for (int i = 0; i < set->pieceCount && result == 0; i++) {
        TexturePiece& p = set->pieces[i];
        RectI a = {p.x, p.y, p.x + p.usedWidth, p.y + p.usedHeight};
        auto cut = [](RectI& r, const RectI& b) {
            if (b.left > r.left) r.left = b.left;
            if (b.top > r.top) r.top = b.top;
            if (b.right < r.right) r.right = b.right;
            if (b.bottom < r.bottom) r.bottom = b.bottom;
        };
        cut(a, placed);
        cut(a, bounds);
        if (a.left >= a.right || a.top >= a.bottom) continue;
        PieceJob job{};
        job.piece = &p;
        job.rect = GfxRect{a.left - p.x, a.top - p.y, a.right - p.x, a.bottom - p.y};
        job.source = RectI{a.left - offsetX, a.top - offsetY, a.right - offsetX, a.bottom - offsetY};
        job.edgeRight = p.usedWidth < p.textureWidth && a.right == p.x + p.usedWidth;
        job.edgeBottom = p.usedHeight < p.textureHeight && a.bottom == p.y + p.usedHeight;
        job.levels = set->renderTarget ? 1 : PieceMipLevels(set, p);
        job.whole = job.rect.left == 0 && job.rect.top == 0 && job.rect.right == p.textureWidth &&
                    job.rect.bottom == p.textureHeight;
        // The source's own levels only line up when it is written whole and has them all.
        t.sourceHasLevels = sourceLevels >= job.levels && job.levels > 1 && job.whole &&
                            job.source.left == 0 && job.source.top == 0;
        result = TransferPiece(t, job);
    }
    if (decompressed.Pixels) ReleasePixelImage(&decompressed);
    return result;
}

}  // namespace Korin
