// KrMask.cpp - the mask screen, mask handles and masked drawing on the device.
//
// See KrMask.h for how a masked draw travels. The copy back is one quad over the pending
// area with the mask-screen texture on stage 0 and the mask's pass values (255 or 0,
// the reverse setting already applied) as alpha on stage 1, alpha-tested; on devices
// that run the library's shaders "ps_mask_blend.pso" computes the same. Only the colour
// channels are written: the target's alpha channel is left as it was.
#include "KrMask.h"

#include "KrBase.h"
#include "KrBaseImageBits.h"
#include "KrGraphics.h"
#include "KrGraphicsBatch.h"
#include "KrGraphicsBlend.h"
#include "KrGraphicsImage.h"
#include "KrGraphicsRenderer.h"
#include "KrGraphicsShader.h"
#include "KrGraphicsState.h"
#include "KrGraphicsTexture.h"
#include "KrHandle.h"
#include "KrLog.h"
#include "KrMemImg.h"
#include "KrMemory.h"
#include "Korin.h"

namespace Korin {

// Masked drawing runs between MaskDrawBegin and MaskDrawEnd and shares this one state. On the
// device, draws are diverted into a mask-screen texture and gather in a pending area until
// ResolveMaskArea copies them back through the mask; the software renderer saves the target's
// pixels first and restores the masked-out ones when the outermost draw ends. The public calls
// edit the mask bytes, and they resolve the pending area before a change, so that draws already
// made are still cut by the mask they were made under.
MaskState Masks;

namespace {

constexpr int kMaxMasks = 512;
// Direct3D's channel bits are red 1, green 2, blue 4 and alpha 8, so 0x7 leaves alpha out.
constexpr uint32_t kColorWriteRgb = 0x7, kColorWriteAll = 0xF;

// The header has to stay the first member, because DeleteMaskRecord casts the header pointer to
// the whole record.
struct MaskHandle {
    HandleRecordHeader header;
    int width, height;
    unsigned char* bytes;  // width x height, rows without padding
};

// Registered with the handle type in InitializeMasks as its delete function. The record owns its
// bytes; they may still be null when MakeMask gives up on a new handle.
int DeleteMaskRecord(HandleRecordHeader* record) {
    MaskHandle* m = reinterpret_cast<MaskHandle*>(record);
    if (m->bytes) KR_FREE(m->bytes);
    m->bytes = nullptr;
    return 0;
}

MaskHandle* GetMask(int handle) { return GetHandleRecordAs<MaskHandle>(handle, HandleType::Mask); }

int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The mask screen's objects live on the Direct3D device; without one nothing is drawn
// through them (the bytes and settings still work).
bool OnDevice() { return Gfx.started && Gfx.renderer == RENDERER_HARDWARE; }

// The software renderer masks per pixel without a mask screen: the target's pixels of a
// draw's rectangle are kept before it, and put back after it wherever the mask keeps the
// draw out.
struct SoftKeep {
    unsigned char* bytes;  // the rectangle's pixels, rows without padding
    // The buffer only grows while masks are in use, so repeated draws of similar size do not
    // allocate again; FreeSoftKeep gives it back.
    size_t capacity;
    GfxRect rect;
    // Set only when SoftMaskBegin has really kept pixels; MaskDrawEnd restores nothing without it.
    int active;
};
SoftKeep g_softKeep = {nullptr, 0, {0, 0, 0, 0}, 0};

void FreeSoftKeep() {
    if (g_softKeep.bytes) KR_FREE(g_softKeep.bytes);
    g_softKeep = SoftKeep{nullptr, 0, {0, 0, 0, 0}, 0};
}

void SoftMaskBegin(const GfxRect& r) {
    MemImage* target = SoftDrawTargetImage();
    if (!target || !target->base) return;
    const int bpp = target->base->format.BytesPerPixel;
    size_t row = 0, bytes = 0;
    // row is the byte width of the rectangle and bytes the whole of it: 10 x 4 pixels of 4 bytes
    // give 40 and 160. An overflow leaves active at 0, so nothing is restored later.
    if (!CheckedMul(r.right - r.left, bpp, &row) || !CheckedMul(row, r.bottom - r.top, &bytes)) return;
    if (bytes > g_softKeep.capacity) {
        unsigned char* grown = static_cast<unsigned char*>(KR_ALLOC(bytes));
        // The old buffer is given up only once the new one exists. On failure masking goes off and
        // the draw stays unmasked.
        if (!grown) {
            Masks.inUse = 0;
            LogWrite("マスク用 MEMIMG の作成に失敗しました");
            return;
        }
        if (g_softKeep.bytes) KR_FREE(g_softKeep.bytes);
        g_softKeep.bytes = grown;
        g_softKeep.capacity = bytes;
    }
    const int pitch = target->base->pitch;
    for (int y = r.top; y < r.bottom; y++)
        MemCopy(g_softKeep.bytes + static_cast<size_t>(y - r.top) * row,
                target->pixels + static_cast<ptrdiff_t>(y) * pitch + static_cast<ptrdiff_t>(r.left) * bpp, row);
    g_softKeep.rect = r;
    g_softKeep.active = 1;
}

// Expects the same draw target as SoftMaskBegin, since the kept pixels go back to the same
// coordinates. Pixels whose pass value is nonzero keep what the draw left there.
void SoftMaskEnd() {
    g_softKeep.active = 0;
    MemImage* target = SoftDrawTargetImage();
    if (!target || !target->base) return;
    const GfxRect r = g_softKeep.rect;
    const int bpp = target->base->format.BytesPerPixel;
    const int pitch = target->base->pitch;
    const size_t row = static_cast<size_t>(r.right - r.left) * static_cast<size_t>(bpp);
    for (int y = r.top; y < r.bottom; y++) {
        const unsigned char* mask = Masks.bytes + static_cast<size_t>(y) * Masks.pitch;
        const unsigned char* kept = g_softKeep.bytes + static_cast<size_t>(y - r.top) * row;
        unsigned char* out = target->pixels + static_cast<ptrdiff_t>(y) * pitch;
        for (int x = r.left; x < r.right; x++)
            if (!MaskPassValue(mask[x], Masks.reverse))
                MemCopy(out + static_cast<ptrdiff_t>(x) * bpp, kept + static_cast<size_t>(x - r.left) * bpp,
                        static_cast<size_t>(bpp));
    }
    // The premultiplied copy and the run table follow the pixels put back.
    RefreshMemImageRows(target->base, target->y + r.top, target->y + r.bottom);
}

// ---- rectangles ------------------------------------------------------------------------
bool Empty(const GfxRect& r) { return r.left >= r.right || r.top >= r.bottom; }

bool Inside(const GfxRect& inner, const GfxRect& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

// The smallest rectangle around both, including ground that neither covers: (0,0)-(10,10) and
// (20,20)-(30,30) give (0,0)-(30,30). MaskDrawBegin has to fill such ground from the target.
GfxRect Union(const GfxRect& a, const GfxRect& b) {
    return GfxRect{a.left < b.left ? a.left : b.left, a.top < b.top ? a.top : b.top,
                   a.right > b.right ? a.right : b.right, a.bottom > b.bottom ? a.bottom : b.bottom};
}

// Cuts r to (0, 0)-(width, height).
GfxRect ClipTo(GfxRect r, int width, int height) {
    // A rectangle wholly outside comes out with its edges crossed, such as left 50 and right 40
    // for a width of 40, so callers test the result with Empty.
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    if (r.right > width) r.right = width;
    if (r.bottom > height) r.bottom = height;
    return r;
}

void MarkDirty(const GfxRect& r) {
    // An empty rectangle would still stretch the union, so it is dropped here. That also makes
    // MarkAllDirty harmless while there are no bytes and both sizes are 0.
    if (Empty(r)) return;
    Masks.dirty = Masks.dirtyAny ? Union(Masks.dirty, r) : r;
    Masks.dirtyAny = 1;
}

void MarkAllDirty() { MarkDirty(GfxRect{0, 0, Masks.width, Masks.height}); }

// ---- the bytes -------------------------------------------------------------------------
// Makes the mask screen's bytes at least width x height, keeping what they hold (new
// bytes are 0). The device objects go when the size changes. 0 or -1 (logged).
int GrowMaskBytes(int width, int height) {
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    if (Masks.bytes && width <= Masks.width && height <= Masks.height) return 0;
    // Neither side ever shrinks: bytes of 640 x 480 asked for 320 x 600 become 640 x 600.
    const int w = width > Masks.width ? width : Masks.width;
    const int h = height > Masks.height ? height : Masks.height;
    // Rows are padded to a multiple of 4 bytes, so a width of 641 gets a pitch of 644.
    const int pitch = (w + 3) & ~3;
    size_t bytes = 0;
    unsigned char* grown = nullptr;
    if (w <= 0x7FFFFFFC && CheckedMul(pitch, h, &bytes) && bytes <= kMaxImageBytes)
        grown = static_cast<unsigned char*>(KR_CALLOC(bytes));
    if (!grown) return LogWrite("マスクスクリーンのメモリの確保に失敗しました\n");
    // Copied row by row because the old and new pitch can differ.
    for (int y = 0; Masks.bytes && y < Masks.height; y++)
        MemCopy(grown + static_cast<size_t>(y) * pitch, Masks.bytes + static_cast<size_t>(y) * Masks.pitch,
                static_cast<size_t>(Masks.width));
    if (Masks.bytes) KR_FREE(Masks.bytes);
    Masks.bytes = grown;
    Masks.width = w;
    Masks.height = h;
    Masks.pitch = pitch;
    // Comes after the new size is stored, because it marks the whole mask dirty by that size. It
    // also drops a pending area without copying it back, so callers resolve that area before
    // growing.
    ReleaseMaskObjects();
    return 0;
}

void FreeMaskBytes() {
    if (Masks.bytes) KR_FREE(Masks.bytes);
    Masks.bytes = nullptr;
    Masks.width = Masks.height = Masks.pitch = 0;
}

// ---- device objects --------------------------------------------------------------------
uint32_t TargetFormat() {
    // The mask screen has to match the surface being drawn to, either an image's texture or the
    // screen; EnsureMaskObjects rebuilds it when this value changes.
    if (DrawSet.drawTarget >= 0) {
        ImageHandle* h = GetImage(DrawSet.drawTarget);
        if (h && h->image.textureSet) return SlotFormat(h->image.textureSet->slot);
    }
    return Gfx.screenFormat;
}

int TextureSide(int size) {
    // On devices limited to powers of two the side is rounded up: 640 becomes 1024, and 512 stays
    // 512.
    if (!Gfx.caps.pow2Only) return size;
    int side = 1;
    while (side < size) side <<= 1;
    return side;
}

// Alpha formats for the mask's pass values, smallest first; any alpha depth will do, the
// values being 0 or the full alpha.
const uint32_t kMaskFormats[] = {K_D3DFMT_A8, K_D3DFMT_A8L8, K_D3DFMT_A4R4G4B4, K_D3DFMT_A1R5G5B5,
                                 K_D3DFMT_A8R8G8B8};

int MaskFormatBytes(uint32_t format) {
    switch (format) {
        case K_D3DFMT_A8: return 1;
        case K_D3DFMT_A8R8G8B8: return 4;
        default: return 2;
    }
}

// Pixels are little-endian with alpha in the topmost bits, so it lands in the last byte: the upper
// four bits for A4R4G4B4, the top bit for A1R5G5B5. The colour bits are zero, as the copy back
// reads only alpha from this texture.
void WritePassValue(unsigned char* p, uint32_t format, unsigned char pass) {
    const bool on = pass != 0;
    switch (format) {
        case K_D3DFMT_A8: *p = pass; break;
        case K_D3DFMT_A8L8: p[0] = 0, p[1] = pass; break;
        case K_D3DFMT_A4R4G4B4: p[0] = 0, p[1] = on ? 0xF0 : 0; break;
        case K_D3DFMT_A1R5G5B5: p[0] = 0, p[1] = on ? 0x80 : 0; break;
        default: p[0] = p[1] = p[2] = 0, p[3] = pass; break;
    }
}

// Fails mask drawing for good (until the program asks again): logged, masking off.
int MaskObjectsFailed(const char* text) {
    ReleaseMaskObjects();
    // Stops EnsureMaskObjects from trying, and logging, again at every draw. CreateMaskScreen,
    // SetUseMaskScreen and RestoreMaskObjects clear it.
    Masks.objectsFailed = 1;
    Masks.inUse = 0;
    return LogWrite(text);
}

// The mask screen's render target in the target's format and the mask texture, of the
// bytes' size. 0 or -1 (logged; masking is then off).
int EnsureMaskObjects() {
    if (Masks.objectsFailed) return -1;
    const GraphicsBackend& device = GfxDevice();
    // A 640 x 480 mask needs 1024 x 512 on a device limited to powers of two, and 1024 x 1024 if
    // textures must be square as well.
    const int tw = TextureSide(Masks.width), th = TextureSide(Masks.height);
    int side = tw > th ? tw : th;
    const int w = Gfx.caps.squareOnly ? side : tw, h = Gfx.caps.squareOnly ? side : th;
    const uint32_t format = TargetFormat();
    // The mask screen depends on both format and size, the mask texture only on size, so a change
    // of target format alone keeps the uploaded mask. Both tests must run before the new size is
    // stored below.
    if (Masks.screenTexture && (Masks.screenFormat != format || Masks.textureWidth != w || Masks.textureHeight != h)) {
        device.Release(Masks.screenSurface);
        device.Release(Masks.screenTexture);
        Masks.screenSurface = Masks.screenTexture = nullptr;
    }
    if (Masks.maskTexture && (Masks.textureWidth != w || Masks.textureHeight != h)) {
        device.Release(Masks.maskTexture);
        Masks.maskTexture = nullptr;
    }
    Masks.textureWidth = w;
    Masks.textureHeight = h;
    // A device that reports no limit is taken to allow 256.
    const int maxSize = Gfx.caps.maxTextureSize > 0 ? Gfx.caps.maxTextureSize : 256;
    if (!Masks.screenTexture) {
        if (format == 0 || device.CheckDeviceFormat(K_D3DUSAGE_RENDERTARGET, K_D3DRTYPE_TEXTURE, format) != 0)
            return MaskObjectsFailed("マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした");
        if (w > maxSize || h > maxSize ||
            device.CreateTexture(w, h, 1, K_D3DUSAGE_RENDERTARGET, format, K_D3DPOOL_DEFAULT, &Masks.screenTexture) !=
                0 ||
            device.GetSurfaceLevel(Masks.screenTexture, -1, 0, &Masks.screenSurface) != 0)
            return MaskObjectsFailed("マスク用スクリーンテクスチャの作成に失敗しました");
        Masks.screenFormat = format;
    }
    if (!Masks.maskTexture) {
        uint32_t alpha = 0;
        // CheckDeviceFormat returns 0 for a format the device accepts; the first accepted one in
        // the table wins.
        for (uint32_t f : kMaskFormats) {
            if (device.CheckDeviceFormat(K_D3DUSAGE_DYNAMIC, K_D3DRTYPE_TEXTURE, f) == 0) {
                alpha = f;
                break;
            }
        }
        if (!alpha)
            return MaskObjectsFailed(
                "マスク描画用アルファチャンネルバッファで使用できるテクスチャフォーマットがありませんでした");
        if (device.CreateTexture(w, h, 1, K_D3DUSAGE_DYNAMIC, alpha, K_D3DPOOL_DEFAULT, &Masks.maskTexture) != 0)
            return MaskObjectsFailed("マスク用イメージテクスチャの作成に失敗しました");
        Masks.maskFormat = alpha;
        // A new texture holds none of the mask yet, so the next upload has to send all of it.
        MarkAllDirty();
    }
    return 0;
}

// Sends the changed bytes, as pass values, to the mask texture (a dynamic one, locked
// where the bytes changed).
void UploadMaskBytes() {
    if (!Masks.dirtyAny || !Masks.maskTexture) return;
    const GfxRect r = ClipTo(Masks.dirty, Masks.width, Masks.height);
    Masks.dirtyAny = 0;
    if (Empty(r)) return;
    GfxLockedRect locked{};
    if (GfxDevice().LockTexture(Masks.maskTexture, -1, 0, &r, 0, &locked) != 0) return;
    const int bpp = MaskFormatBytes(Masks.maskFormat);
    for (int y = r.top; y < r.bottom; y++) {
        // The locked pointer stands at the top left of r, so output rows count from r.top, while
        // the mask bytes are addressed from the top of the whole mask.
        unsigned char* out = static_cast<unsigned char*>(locked.bits) + static_cast<ptrdiff_t>(y - r.top) * locked.pitch;
        const unsigned char* in = Masks.bytes + static_cast<size_t>(y) * Masks.pitch;
        for (int x = r.left; x < r.right; x++, out += bpp)
            WritePassValue(out, Masks.maskFormat, MaskPassValue(in[x], Masks.reverse));
    }
    GfxDevice().UnlockTexture(Masks.maskTexture, -1, 0);
}

// Copies r of the bound target into the mask screen.
void CopyTargetIn(GfxObject target, const GfxRect& r) {
    // Source and destination are the same rectangle, so the mask screen uses the target's own
    // coordinates and nothing is scaled. Empty strips are expected when MaskDrawBegin grows the
    // pending area.
    if (Empty(r)) return;
    GfxDevice().StretchRect(target, &r, Masks.screenSurface, &r, K_D3DTEXF_NONE);
}

// Direct3D resets the viewport to the whole surface when the render target changes, so the draw
// area has to be sent again after each switch.
void SendDrawArea() {
    if (DrawSet.nothingToDraw) return;
    const DrawArea& a = DrawSet.drawArea;
    GfxDevice().SetViewport(a.left, a.top, a.right - a.left, a.bottom - a.top, 0.0f, 1.0f);
    const GfxRect r = {a.left, a.top, a.right, a.bottom};
    GfxDevice().SetScissorRect(&r);
}

// The copy back: a quad over r from the mask screen through the mask into the bound
// target, at the z of 2-D drawing (with a depth buffer bound it must not stop later
// draws).
void DrawThroughMask(const GfxRect& r) {
    const float tw = static_cast<float>(Masks.textureWidth), th = static_cast<float>(Masks.textureHeight);
    const float l = static_cast<float>(r.left), t = static_cast<float>(r.top);
    const float rr = static_cast<float>(r.right), b = static_cast<float>(r.bottom);
    Vertex2DTex2 v[4];
    // The corners run top left, top right, bottom left, bottom right, the order a two-triangle
    // strip needs.
    const float xs[4] = {l, rr, l, rr}, ys[4] = {t, t, b, b};
    for (int i = 0; i < 4; i++) {
        // Direct3D 9 puts pixel centres at whole coordinates and texel centres at halves. Moving
        // the quad by half a pixel makes pixel 10 sample at 10.5 / tw, the middle of texel 10, so
        // the copy is exact.
        v[i] = Vertex2DTex2{xs[i] - 0.5f, ys[i] - 0.5f, DrawSet.drawZ, 1.0f, 0xFFFFFFFFu, xs[i] / tw, ys[i] / th, xs[i] / tw,
                            ys[i] / th};
    }
    CacheTexture(0, Masks.screenTexture);
    CacheTexture(1, Masks.maskTexture);
    CacheTexture(2, nullptr);
    CacheStageState(0, K_D3DTSS_TEXCOORDINDEX, 0);
    CacheStageState(0, K_D3DTSS_RESULTARG, K_D3DTA_CURRENT);
    CacheStageState(0, K_D3DTSS_ALPHAOP, K_D3DTOP_SELECTARG1);
    CacheStageState(0, K_D3DTSS_ALPHAARG1, K_D3DTA_TEXTURE);
    CacheStageState(0, K_D3DTSS_COLOROP, K_D3DTOP_SELECTARG1);
    CacheStageState(0, K_D3DTSS_COLORARG1, K_D3DTA_TEXTURE);
    CacheStageState(1, K_D3DTSS_TEXCOORDINDEX, 1);
    CacheStageState(1, K_D3DTSS_RESULTARG, K_D3DTA_CURRENT);
    // Stage 1 replaces the alpha with the mask's and passes on the colour that stage 0 took from
    // the mask screen.
    CacheStageState(1, K_D3DTSS_ALPHAOP, K_D3DTOP_SELECTARG1);
    CacheStageState(1, K_D3DTSS_ALPHAARG1, K_D3DTA_TEXTURE);
    CacheStageState(1, K_D3DTSS_COLOROP, K_D3DTOP_SELECTARG1);
    CacheStageState(1, K_D3DTSS_COLORARG1, K_D3DTA_CURRENT);
    CacheStageState(2, K_D3DTSS_ALPHAOP, K_D3DTOP_DISABLE);
    CacheStageState(2, K_D3DTSS_COLOROP, K_D3DTOP_DISABLE);
    for (int s = 0; s < 2; s++) {
        // Point sampling keeps every pixel on its own texel; filtering would blend pass values and
        // colours at the mask's edges.
        CacheSamplerState(s, K_D3DSAMP_MAGFILTER, K_D3DTEXF_POINT);
        CacheSamplerState(s, K_D3DSAMP_MINFILTER, K_D3DTEXF_POINT);
        CacheSamplerState(s, K_D3DSAMP_MIPFILTER, K_D3DTEXF_NONE);
    }
    CacheRenderState(K_D3DRS_ALPHAFUNC, K_D3DCMP_GREATER);
    // Pass values are 0 or full alpha, so a threshold of 127 parts them cleanly: 255 is drawn and
    // 0 is rejected.
    CacheRenderState(K_D3DRS_ALPHAREF, 127);
    CacheRenderState(K_D3DRS_ALPHATESTENABLE, 1);
    CacheRenderState(K_D3DRS_ALPHABLENDENABLE, 0);
    CacheRenderState(K_D3DRS_COLORWRITEENABLE, kColorWriteRgb);
    CachePixelShader(Gfx.shadersUsable && !DrawSet.shadersOff ? MaskShader() : nullptr);
    CacheFVF(VertexKinds[VERTEX_KIND_TEXTURED].fvf);
    BeginSceneIfNeeded();
    GfxDevice().DrawPrimitiveUP(K_D3DPT_TRIANGLESTRIP, 2, v, static_cast<int>(sizeof v[0]));
    CacheRenderState(K_D3DRS_COLORWRITEENABLE, kColorWriteAll);
    // The next draw sends its whole state again.
    if (DrawSet.stagesInUse < 2) DrawSet.stagesInUse = 2;
    DrawSet.stateChanged = 1;
    StateCache.lastFlags = -1;
}

}  // namespace

// ---- masked drawing --------------------------------------------------------------------
void MaskDrawBegin(float left, float top, float right, float bottom) {
    // Counted before any early return, so that every MaskDrawEnd finds its match even when nothing
    // is masked.
    Masks.nesting++;
    const bool soft = Gfx.started && Gfx.renderer == RENDERER_SOFTWARE;
    if ((!OnDevice() && !soft) || DrawSet.nothingToDraw) return;
    if (soft && Masks.nesting > 1) return;  // the outermost draw keeps the pixels
    if (DrawSet.targetWidth > Masks.width || DrawSet.targetHeight > Masks.height) {
        // Growing releases the device objects, and with them any draws not yet copied back, so
        // those are resolved first.
        ResolveMaskArea();
        if (GrowMaskBytes(DrawSet.targetWidth, DrawSet.targetHeight) != 0) {
            Masks.inUse = 0;
            return;
        }
    }
    // When the objects cannot be made, the draw simply goes to the real target unmasked.
    if (!soft && EnsureMaskObjects() != 0) return;
    // The rectangle in whole pixels, a pixel wider for filtering, within the draw area.
    const DrawArea& a = DrawSet.drawArea;
    auto clampF = [](float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); };
    GfxRect r;
    // Right and bottom are exclusive and truncated, hence the 2: a draw from 10 to 20 gives 9 to
    // 22, and one ending at 20.5 also gives 22, covering the part pixel and one beyond it.
    r.left = TruncToInt(clampF(left - 1.0f, a.leftF, a.rightF));
    r.top = TruncToInt(clampF(top - 1.0f, a.topF, a.bottomF));
    r.right = TruncToInt(clampF(right + 2.0f, a.leftF, a.rightF));
    r.bottom = TruncToInt(clampF(bottom + 2.0f, a.topF, a.bottomF));
    if (soft) {
        if (!Empty(r)) SoftMaskBegin(ClipTo(r, Masks.width, Masks.height));
        return;
    }
    // Inside the pending area the target is already diverted and its pixels are already copied, so
    // nothing is left to prepare.
    if (Empty(r) || (Masks.pendingAny && Inside(r, Masks.pending))) return;

    // Draws still in the batch belong to the surface bound now and must reach it before pixels are
    // copied or the target changes.
    FlushBatch();
    EndSceneIfNeeded();
    if (!Masks.pendingAny) {
        Masks.realTarget = StateCache.renderTarget[0];
        // The mask screen starts with the target's own pixels, so that blended draws mix with what
        // is really behind them.
        CopyTargetIn(Masks.realTarget, r);
        CacheRenderTarget(0, Masks.screenSurface);
        // The mask screen's texture may be larger than the depth buffer; 2-D drawing
        // does not use it.
        GfxDevice().SetDepthStencilSurface(nullptr);
        SendDrawArea();
        Masks.pending = r;
        Masks.pendingAny = 1;
        return;
    }
    // Grow the pending area: the parts of the union that no pending draw has seen come
    // from the target.
    const GfxRect p = Masks.pending, u = Union(p, r);
    CopyTargetIn(Masks.realTarget, GfxRect{u.left, u.top, u.right, p.top});
    CopyTargetIn(Masks.realTarget, GfxRect{u.left, p.bottom, u.right, u.bottom});
    CopyTargetIn(Masks.realTarget, GfxRect{u.left, p.top, p.left, p.bottom});
    CopyTargetIn(Masks.realTarget, GfxRect{p.right, p.top, u.right, p.bottom});
    Masks.pending = u;
}

// On the device nothing is copied back here; the pending area stays open, so that a run of masked
// draws shares one copy. In software the outermost end puts the pixels back at once.
void MaskDrawEnd() {
    if (Masks.nesting > 0) Masks.nesting--;
    if (Masks.nesting == 0 && g_softKeep.active) SoftMaskEnd();
}

void ResolveMaskArea() {
    if (!Masks.pendingAny) return;
    // Cleared before the work starts, so a call that arrives here during it returns at once.
    Masks.pendingAny = 0;
    if (!OnDevice() || !Masks.screenSurface) return;
    // The batch is flushed while the mask screen is still bound, so that its last draws land
    // there, and the mask is uploaded before the quad reads it.
    FlushBatch();
    UploadMaskBytes();
    CacheRenderTarget(0, Masks.realTarget);
    if (GfxObject depth = DrawTargetDepthSurface()) GfxDevice().SetDepthStencilSurface(depth);
    // The pending area may reach beyond the present draw area, so the viewport is opened to the
    // whole target for the quad, and SendDrawArea narrows it again afterwards.
    GfxDevice().SetViewport(0, 0, DrawSet.targetWidth, DrawSet.targetHeight, 0.0f, 1.0f);
    DrawThroughMask(ClipTo(Masks.pending, DrawSet.targetWidth, DrawSet.targetHeight));
    SendDrawArea();
    Masks.realTarget = nullptr;
}

void ReleaseMaskObjects() {
    const GraphicsBackend& device = GfxDevice();
    // Pending draws are dropped, not copied back, but the real target has to be bound again before
    // the surface it was swapped for is released.
    if (Masks.pendingAny && Masks.realTarget) CacheRenderTarget(0, Masks.realTarget);
    Masks.pendingAny = 0;
    Masks.realTarget = nullptr;
    // Forget the bindings, so that an object made later at the same address is bound anew.
    for (int s = 0; s < kMaxStages; s++) {
        const GfxObject t = StateCache.texture[s];
        if (t && (t == Masks.screenTexture || t == Masks.maskTexture)) CacheTexture(s, nullptr);
    }
    device.Release(Masks.screenSurface);
    device.Release(Masks.screenTexture);
    device.Release(Masks.maskTexture);
    Masks.screenSurface = Masks.screenTexture = Masks.maskTexture = nullptr;
    Masks.textureWidth = Masks.textureHeight = 0;
    // The next mask texture starts without content, so all the bytes count as changed.
    MarkAllDirty();
}

// Forgets an earlier failure and rebuilds the objects if masking is on. The mask bytes live in
// memory and are sent again by the next upload.
void RestoreMaskObjects() {
    Masks.objectsFailed = 0;
    if (Masks.screenMade && Masks.inUse && OnDevice()) EnsureMaskObjects();
}

int InitializeMasks() {
    // The state is overwritten and nothing is freed, so earlier bytes and device objects must have
    // gone through TerminateMasks first.
    Masks = MaskState{};
    if (IsHandleTypeRegistered(HandleType::Mask)) return 0;
    return RegisterHandleType(HandleType::Mask, static_cast<int>(sizeof(MaskHandle)), kMaxMasks, nullptr,
                              DeleteMaskRecord, "マスク");
}

void TerminateMasks() {
    ReleaseMaskObjects();
    FreeSoftKeep();
    FreeMaskBytes();
    if (IsHandleTypeRegistered(HandleType::Mask)) {
        // The handles go before their type, because deleting them frees each mask's bytes through
        // DeleteMaskRecord.
        DeleteAllHandles(HandleType::Mask, nullptr);
        ReleaseHandleType(HandleType::Mask);
    }
    Masks = MaskState{};
}

// ---- public calls ----------------------------------------------------------------------
int CreateMaskScreen() {
    if (!Gfx.started) return -1;
    GraphicsWaitWhileInactive();
    ResolveMaskArea();
    // The size is that of the current draw target. Calling this again keeps the existing mask
    // contents and only enlarges them if needed.
    if (GrowMaskBytes(DrawSet.targetWidth, DrawSet.targetHeight) != 0) return -1;
    Masks.screenMade = 1;
    Masks.inUse = 1;
    Masks.objectsFailed = 0;
    // After a failure here the screen still counts as made: its bytes can be edited, and
    // SetUseMaskScreen can try the device objects again.
    if (OnDevice() && EnsureMaskObjects() != 0) return -1;
    return 0;
}

int DeleteMaskScreen() {
    if (!Masks.screenMade) return 0;
    // Resolving needs both the textures and the bytes, so it comes first. dirtyAny is cleared last
    // because ReleaseMaskObjects sets it.
    ResolveMaskArea();
    ReleaseMaskObjects();
    FreeMaskBytes();
    Masks.screenMade = 0;
    Masks.inUse = 0;
    Masks.dirtyAny = 0;
    return 0;
}

int SetUseMaskScreen(int on) {
    if (!Masks.screenMade) return LogWrite("マスクスクリーンが作成されていません\n");
    GraphicsWaitWhileInactive();
    if (!on) {
        // Draws made while masking was on are still copied back through the mask; the bytes stay
        // for the next time it is turned on.
        ResolveMaskArea();
        Masks.inUse = 0;
        return 0;
    }
    Masks.inUse = 1;
    Masks.objectsFailed = 0;
    if (OnDevice() && EnsureMaskObjects() != 0) return -1;
    return 0;
}

int SetMaskReverse(int on) {
    on = on ? 1 : 0;
    if (on == Masks.reverse) return 0;
    // Pending draws are resolved under the old setting. Every pass value changes with the new one,
    // so the whole mask is uploaded again although no byte changed.
    ResolveMaskArea();
    Masks.reverse = on;
    MarkAllDirty();
    return 0;
}

int FillMaskScreen(int value) {
    if (!Masks.screenMade) return LogWrite("マスクスクリーンが作成されていません\n");
    ResolveMaskArea();
    // Fills the row padding as well, which no draw reads. A value of 300 is stored as 255 and -5
    // as 0.
    MemFill(Masks.bytes, Clamp255(value), static_cast<size_t>(Masks.pitch) * static_cast<size_t>(Masks.height));
    MarkAllDirty();
    return 0;
}

int DrawMaskBox(int left, int top, int right, int bottom, int value) {
    if (!Masks.screenMade) return LogWrite("マスクスクリーンが作成されていません\n");
    if (left > right) {
        const int t = left;
        left = right, right = t;
    }
    if (top > bottom) {
        const int t = top;
        top = bottom, bottom = t;
    }
    // Right and bottom are exclusive: (10,10)-(20,20) sets 10 x 10 bytes. Corners given in the
    // wrong order have been swapped by now, and a box wholly outside ends here without forcing a
    // copy back.
    const GfxRect r = ClipTo(GfxRect{left, top, right, bottom}, Masks.width, Masks.height);
    if (Empty(r)) return 0;
    ResolveMaskArea();
    const unsigned char v = static_cast<unsigned char>(Clamp255(value));
    for (int y = r.top; y < r.bottom; y++)
        MemFill(Masks.bytes + static_cast<size_t>(y) * Masks.pitch + r.left, v, static_cast<size_t>(r.right - r.left));
    MarkDirty(r);
    return 0;
}

int MakeMask(int width, int height) {
    size_t bytes = 0;
    if (width <= 0 || height <= 0 || !CheckedMul(width, height, &bytes) || bytes > kMaxImageBytes)
        return LogFormat("マスクのサイズが不正です(%d x %d)\n", width, height);
    const int handle = AddHandle(HandleType::Mask, -1);
    if (handle < 0) return -1;
    MaskHandle* m = GetMask(handle);
    m->bytes = static_cast<unsigned char*>(KR_CALLOC(bytes));
    if (!m->bytes) {
        // Deleting the handle runs DeleteMaskRecord, which skips the null bytes, so a failed call
        // leaves no handle behind.
        DeleteHandle(handle);
        return LogWrite("マスクデータを格納するメモリの確保に失敗しました\n");
    }
    m->width = width;
    m->height = height;
    return handle;
}

int LoadMask(const char* fileName) {
    if (!IsHandleTypeRegistered(HandleType::Mask)) return -1;
    int width = 0, height = 0;
    unsigned char* bytes = nullptr;
    if (DecodeBrightness(fileName, &width, &height, &bytes) != 0) return -1;
    // An image without area gets no handle and takes the same way out as a full handle table,
    // where the decoded bytes are freed.
    const int handle = width > 0 && height > 0 ? AddHandle(HandleType::Mask, -1) : -1;
    if (handle < 0) {
        KR_FREE(bytes);
        return -1;
    }
    MaskHandle* m = GetMask(handle);
    // The record takes over the decoded buffer without copying it; from here on deleting the
    // handle frees it.
    m->bytes = bytes;
    m->width = width;
    m->height = height;
    return handle;
}

int DeleteMask(int handle) {
    // The type is checked first, so that a handle of another kind is refused and not deleted.
    if (!GetMask(handle)) return -1;
    return DeleteHandle(handle);
}

int GetMaskSize(int handle, int* width, int* height) {
    MaskHandle* m = GetMask(handle);
    if (!m) return -1;
    if (width) *width = m->width;
    if (height) *height = m->height;
    return 0;
}

int SetMaskData(int handle, int x, int y, int width, int height, const unsigned char* bytes, int pitch) {
    MaskHandle* m = GetMask(handle);
    if (!m || !bytes || width <= 0 || height <= 0 || pitch < width) return -1;
    // Only the part that lands inside the mask is written.
    const int64_t left = x > 0 ? x : 0, top = y > 0 ? y : 0;
    // Added in 64 bits, since x + width can pass the range of int. For x = -3 and width 10 on a
    // mask 5 wide, columns 0 to 4 are written and each source row is read from its byte 3.
    const int64_t right = static_cast<int64_t>(x) + width < m->width ? static_cast<int64_t>(x) + width : m->width;
    const int64_t bottom = static_cast<int64_t>(y) + height < m->height ? static_cast<int64_t>(y) + height : m->height;
    if (left >= right || top >= bottom) return 0;
    for (int64_t row = top; row < bottom; row++) {
        const unsigned char* in = bytes + static_cast<size_t>(row - y) * static_cast<size_t>(pitch) +
                                  static_cast<size_t>(left - x);
        MemCopy(m->bytes + static_cast<size_t>(row) * static_cast<size_t>(m->width) + static_cast<size_t>(left), in,
                static_cast<size_t>(right - left));
    }
    return 0;
}

int DrawMask(int x, int y, int handle, int mode) {
    MaskHandle* m = GetMask(handle);
    if (!m) return -1;
    if (mode != MASK_COPY && mode != MASK_OR && mode != MASK_AND) return LogRefusedValue("DrawMask", mode);
    if (!Masks.screenMade) return LogWrite("マスクスクリーンが作成されていません\n");
    // Placements wholly outside leave before x + width is computed, so a very large x is never
    // added to.
    if (x >= Masks.width || y >= Masks.height || x <= -m->width || y <= -m->height) return 0;
    const GfxRect r = ClipTo(GfxRect{x, y, x + m->width, y + m->height}, Masks.width, Masks.height);
    if (Empty(r)) return 0;
    ResolveMaskArea();
    for (int row = r.top; row < r.bottom; row++) {
        unsigned char* out = Masks.bytes + static_cast<size_t>(row) * Masks.pitch;
        const unsigned char* in = m->bytes + static_cast<size_t>(row - y) * static_cast<size_t>(m->width);
        for (int col = r.left; col < r.right; col++) {
            const unsigned char s = in[col - x];
            switch (mode) {
                case MASK_COPY: out[col] = s; break;
                // OR keeps the larger byte and AND the smaller: 200 over 100 gives 200 and 100.
                // For bytes of 0 and 255 this equals the bitwise operations.
                case MASK_OR: out[col] = s > out[col] ? s : out[col]; break;
                default: out[col] = s < out[col] ? s : out[col]; break;
            }
        }
    }
    MarkDirty(r);
    return 0;
}

}  // namespace Korin
