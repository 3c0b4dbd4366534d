// KrGraphicsD3D9Ops.cpp - the operations table of the Direct3D 9 back end: the
// platform's GraphicsBackend (KrGraphicsDevice.h). Its device calls are one thin wrapper
// each, translating our rectangles, numbers and opaque objects into Direct3D's and its
// results into 0 or a failure code; the wrappers also keep the counters the tests read.
// Nothing here decides anything: the device is made by KrGraphicsD3D9.cpp (whose entries
// open the table), render state by the core's cache.
#include "KrGraphicsD3D9State.h"

#include "KrGraphicsD3D9.h"

namespace Korin {

// Our copies of the Direct3D numbers must be the real ones.
#define KR_SAME(ours, theirs) (static_cast<uint32_t>(ours) == static_cast<uint32_t>(theirs))
// Numbers reach Direct3D through plain casts, as in OpSetRenderState, so a wrong copy would set
// some other state without a sign. The check runs at compile time and covers a sample of the
// constants. KR_SAME casts both sides to uint32_t, since the two belong to different types.
static_assert(KR_SAME(K_D3DRS_ALPHAFUNC, D3DRS_ALPHAFUNC) && KR_SAME(K_D3DRS_BLENDOPALPHA, D3DRS_BLENDOPALPHA) &&
                  KR_SAME(K_D3DRS_TEXTUREFACTOR, D3DRS_TEXTUREFACTOR) && KR_SAME(K_D3DRS_LIGHTING, D3DRS_LIGHTING) &&
                  KR_SAME(K_D3DRS_SEPARATEALPHABLENDENABLE, D3DRS_SEPARATEALPHABLENDENABLE) &&
                  KR_SAME(K_D3DRS_AMBIENTMATERIALSOURCE, D3DRS_AMBIENTMATERIALSOURCE),
              "render states");
static_assert(KR_SAME(K_D3DTSS_RESULTARG, D3DTSS_RESULTARG) && KR_SAME(K_D3DSAMP_MAXANISOTROPY, D3DSAMP_MAXANISOTROPY) &&
                  KR_SAME(K_D3DTOP_BLENDCURRENTALPHA, D3DTOP_BLENDCURRENTALPHA) &&
                  KR_SAME(K_D3DTA_ALPHAREPLICATE, D3DTA_ALPHAREPLICATE) && KR_SAME(K_D3DBLEND_INVDESTCOLOR, D3DBLEND_INVDESTCOLOR) &&
                  KR_SAME(K_D3DBLENDOP_REVSUBTRACT, D3DBLENDOP_REVSUBTRACT),
              "stage states and blending");
// OpCreateTexture and the other creation wrappers cast these values straight to D3DFORMAT, so a
// copy that differs would ask for another format.
static_assert(KR_SAME(K_D3DFMT_DXT1, D3DFMT_DXT1) && KR_SAME(K_D3DFMT_DXT5, D3DFMT_DXT5) &&
                  KR_SAME(K_D3DFMT_A32B32G32R32F, D3DFMT_A32B32G32R32F) && KR_SAME(K_D3DFMT_D24X8, D3DFMT_D24X8) &&
                  KR_SAME(K_D3DFMT_V8U8, D3DFMT_V8U8) && KR_SAME(K_D3DFMT_L16, D3DFMT_L16),
              "formats");
static_assert(KR_SAME(K_D3DPMISCCAPS_BLENDOP, D3DPMISCCAPS_BLENDOP) &&
                  KR_SAME(K_D3DPTEXTURECAPS_NONPOW2CONDITIONAL, D3DPTEXTURECAPS_NONPOW2CONDITIONAL) &&
                  KR_SAME(K_D3DPTFILTERCAPS_MAGFLINEAR, D3DPTFILTERCAPS_MAGFLINEAR) &&
                  KR_SAME(K_D3DLOCK_DISCARD, D3DLOCK_DISCARD) && KR_SAME(K_D3DUSAGE_DYNAMIC, D3DUSAGE_DYNAMIC),
              "caps and usages");
#undef KR_SAME

namespace {

// ---- the operations table --------------------------------------------------------------
void OpSetRenderState(uint32_t s, uint32_t v) { D3D9.device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(s), v); }
// The HRESULT is dropped here and in the other void setters, so a caller gets no word of a state
// the device refuses.
void OpSetTextureStageState(uint32_t st, uint32_t t, uint32_t v) {
    D3D9.device->SetTextureStageState(st, static_cast<D3DTEXTURESTAGESTATETYPE>(t), v);
}
void OpSetSamplerState(uint32_t s, uint32_t t, uint32_t v) {
    D3D9.device->SetSamplerState(s, static_cast<D3DSAMPLERSTATETYPE>(t), v);
}
// A null object unbinds the stage. AsBase works for flat, cube and volume textures alike, because
// all three interfaces derive from IDirect3DBaseTexture9.
void OpSetTexture(uint32_t stage, GfxObject t) { D3D9.device->SetTexture(stage, AsBase(t)); }
void OpSetFVF(uint32_t fvf) { D3D9.device->SetFVF(fvf); }
// Null puts the device back on the fixed-function texture stages.
void OpSetPixelShader(GfxObject s) { D3D9.device->SetPixelShader(static_cast<IDirect3DPixelShader9*>(s)); }
// The position and size must not be negative: the cast to DWORD would turn -1 into 4294967295.
void OpSetViewport(int x, int y, int w, int h, float minZ, float maxZ) {
    D3DVIEWPORT9 vp = {static_cast<DWORD>(x), static_cast<DWORD>(y), static_cast<DWORD>(w), static_cast<DWORD>(h),
                       minZ, maxZ};
    D3D9.device->SetViewport(&vp);
}
// The rectangle is required here, unlike in the lock and copy wrappers, where null means the whole
// surface.
void OpSetScissorRect(const GfxRect* r) {
    RECT rc = {r->left, r->top, r->right, r->bottom};
    D3D9.device->SetScissorRect(&rc);
}
// Binding target 0 makes Direct3D reset the viewport to the whole new surface, so a viewport has
// to be set after this call, not before it. Null switches off a target with an index above 0, but
// target 0 cannot be null.
int OpSetRenderTarget(int index, GfxObject s) {
    return Hr(D3D9.device->SetRenderTarget(static_cast<DWORD>(index), AsSurface(s)));
}
// Null leaves the device with no depth surface bound.
int OpSetDepthStencilSurface(GfxObject s) { return Hr(D3D9.device->SetDepthStencilSurface(AsSurface(s))); }
int OpBeginScene() { return Hr(D3D9.device->BeginScene()); }
int OpEndScene() { return Hr(D3D9.device->EndScene()); }
// The count is of primitives, not vertices: 2 triangles read 6 vertices as a list but 4 as a
// strip. The vertices come from the caller's memory, stride bytes apart.
int OpDrawPrimitiveUP(uint32_t type, int count, const void* v, int stride) {
    // Counted before the call, so a draw that fails is counted too.
    D3D9Counters.drawPrimitiveCalls++;
    return Hr(D3D9.device->DrawPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(type), static_cast<UINT>(count), v,
                                           static_cast<UINT>(stride)));
}
// The indices are 16-bit and the lowest vertex is given as 0, so each index must lie between 0 and
// vertexCount - 1. These draws do not add to drawPrimitiveCalls.
int OpDrawIndexedPrimitiveUP(uint32_t type, int vertexCount, int primitiveCount, const uint16_t* indices,
                             const void* v, int stride) {
    return Hr(D3D9.device->DrawIndexedPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(type), 0,
                                                  static_cast<UINT>(vertexCount), static_cast<UINT>(primitiveCount),
                                                  indices, D3DFMT_INDEX16, v, static_cast<UINT>(stride)));
}
int OpClear(const GfxRect* r, int target, uint32_t color, int z) {
    // Direct3D refuses a whole Clear that asks for depth when there is no depth buffer, and the
    // colour would then stay uncleared as well. So with target 1, z 1 and no depthSurface, only
    // D3DCLEAR_TARGET is passed.
    DWORD flags = (target ? D3DCLEAR_TARGET : 0) | (z && D3D9.depthSurface ? D3DCLEAR_ZBUFFER : 0);
    // Nothing left to clear counts as success, for example a depth-only request without a
    // depthSurface.
    if (!flags) return 0;
    if (r) {
        D3DRECT rc = {r->left, r->top, r->right, r->bottom};
        return Hr(D3D9.device->Clear(1, &rc, flags, color, 1.0f, 0));
    }
    // No rectangle clears the whole viewport, not the whole target. Depth goes to 1.0, the far
    // end; the stencil value is ignored because its flag is never set.
    return Hr(D3D9.device->Clear(0, nullptr, flags, color, 1.0f, 0));
}
int OpCheckDeviceFormat(uint32_t usage, uint32_t rtype, uint32_t format) {
    // This query goes to the Direct3D object, not the device, so it needs only d3d to exist.
    if (!D3D9.d3d) return -1;
    return Hr(D3D9.d3d->CheckDeviceFormat(Adapter(), D3DDEVTYPE_HAL, D3D9.backBufferFormat, usage,
                                          static_cast<D3DRESOURCETYPE>(rtype), static_cast<D3DFORMAT>(format)));
}
int OpCheckDepthStencilMatch(uint32_t depth) {
    if (!D3D9.d3d) return -1;
    // The back buffer's format stands both for the display format and for the render target the
    // depth format is to be paired with.
    return Hr(D3D9.d3d->CheckDepthStencilMatch(Adapter(), D3DDEVTYPE_HAL, D3D9.backBufferFormat,
                                               D3D9.backBufferFormat, static_cast<D3DFORMAT>(depth)));
}

// Type and quality are read and changed in place, so the caller finds in them what it may really
// use.
void OpAdjustMultiSample(uint32_t format, int* type, int* quality) {
    AdjustMultiSampleFor(static_cast<D3DFORMAT>(format), D3D9.windowed, type, quality);
}

// A level count of 0 asks for the full mipmap chain. On success the caller owns one reference and
// gives it back through OpRelease; on failure the output is null, since t starts that way.
int OpCreateTexture(int w, int h, int levels, uint32_t usage, uint32_t format, uint32_t pool, GfxObject* out) {
    IDirect3DTexture9* t = nullptr;
    HRESULT hr = D3D9.device->CreateTexture(w, h, levels, usage, static_cast<D3DFORMAT>(format),
                                            static_cast<D3DPOOL>(pool), &t, nullptr);
    *out = t;
    return Hr(hr);
}
int OpCreateCubeTexture(int e, int levels, uint32_t usage, uint32_t format, uint32_t pool, GfxObject* out) {
    IDirect3DCubeTexture9* t = nullptr;
    HRESULT hr = D3D9.device->CreateCubeTexture(e, levels, usage, static_cast<D3DFORMAT>(format),
                                                static_cast<D3DPOOL>(pool), &t, nullptr);
    *out = t;
    return Hr(hr);
}
// Made with a single level and no usage flags, which is why OpLockVolume and OpUnlockVolume work
// on level 0 alone.
int OpCreateVolumeTexture(int w, int h, int d, uint32_t format, uint32_t pool, GfxObject* out) {
    IDirect3DVolumeTexture9* t = nullptr;
    HRESULT hr = D3D9.device->CreateVolumeTexture(w, h, d, 1, 0, static_cast<D3DFORMAT>(format),
                                                  static_cast<D3DPOOL>(pool), &t, nullptr);
    *out = t;
    return Hr(hr);
}
int OpCreateRenderTarget(int w, int h, uint32_t format, int msType, int msQuality, int lockable, GfxObject* out) {
    IDirect3DSurface9* s = nullptr;
    HRESULT hr = D3D9.device->CreateRenderTarget(w, h, static_cast<D3DFORMAT>(format),
                                                 static_cast<D3DMULTISAMPLE_TYPE>(msType), msQuality, lockable, &s,
                                                 nullptr);
    *out = s;
    return Hr(hr);
}
// With discard set, the depth contents may be lost once another depth surface is bound.
int OpCreateDepthStencilSurface(int w, int h, uint32_t format, int msType, int msQuality, int discard,
                                GfxObject* out) {
    IDirect3DSurface9* s = nullptr;
    HRESULT hr = D3D9.device->CreateDepthStencilSurface(w, h, static_cast<D3DFORMAT>(format),
                                                        static_cast<D3DMULTISAMPLE_TYPE>(msType), msQuality, discard,
                                                        &s, nullptr);
    *out = s;
    return Hr(hr);
}
int OpCreateOffscreenPlainSurface(int w, int h, uint32_t format, uint32_t pool, GfxObject* out) {
    IDirect3DSurface9* s = nullptr;
    HRESULT hr = D3D9.device->CreateOffscreenPlainSurface(w, h, static_cast<D3DFORMAT>(format),
                                                          static_cast<D3DPOOL>(pool), &s, nullptr);
    *out = s;
    return Hr(hr);
}
// A negative face means a flat texture, 0 to 5 a side of a cube. The object must match, because
// the cast checks nothing. The surface comes back with a reference of its own, to be released
// apart from the texture.
int OpGetSurfaceLevel(GfxObject t, int face, int level, GfxObject* out) {
    IDirect3DSurface9* s = nullptr;
    HRESULT hr = face < 0 ? static_cast<IDirect3DTexture9*>(AsBase(t))->GetSurfaceLevel(level, &s)
                          : static_cast<IDirect3DCubeTexture9*>(AsBase(t))
                                ->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), level, &s);
    *out = s;
    return Hr(hr);
}
// The face chooses the interface as in OpGetSurfaceLevel. The bits point at the rectangle's top
// left corner, and rows are pitch bytes apart: with a pitch of 1024, row 3 starts at byte 3072.
// The pitch may be larger than the row's own bytes.
int OpLockTexture(GfxObject t, int face, int level, const GfxRect* r, uint32_t flags, GfxLockedRect* out) {
    // Zeroed so that a failed lock hands back null bits and a pitch of 0 unless Direct3D writes
    // something else.
    D3DLOCKED_RECT lr = {};
    RECT rc;
    if (r) rc = {r->left, r->top, r->right, r->bottom};
    HRESULT hr = face < 0 ? static_cast<IDirect3DTexture9*>(AsBase(t))->LockRect(level, &lr, r ? &rc : nullptr, flags)
                          : static_cast<IDirect3DCubeTexture9*>(AsBase(t))
                                ->LockRect(static_cast<D3DCUBEMAP_FACES>(face), level, &lr, r ? &rc : nullptr, flags);
    out->pitch = lr.Pitch;
    out->bits = lr.pBits;
    return Hr(hr);
}
// Takes the same face and level as the lock it ends.
int OpUnlockTexture(GfxObject t, int face, int level) {
    return Hr(face < 0 ? static_cast<IDirect3DTexture9*>(AsBase(t))->UnlockRect(level)
                       : static_cast<IDirect3DCubeTexture9*>(AsBase(t))
                             ->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), level));
}
int OpLockSurface(GfxObject s, const GfxRect* r, uint32_t flags, GfxLockedRect* out) {
    D3DLOCKED_RECT lr = {};
    RECT rc;
    // Without a rectangle rc stays unset, which is harmless because its address is then not passed
    // on.
    if (r) rc = {r->left, r->top, r->right, r->bottom};
    HRESULT hr = AsSurface(s)->LockRect(&lr, r ? &rc : nullptr, flags);
    out->pitch = lr.Pitch;
    out->bits = lr.pBits;
    return Hr(hr);
}
int OpUnlockSurface(GfxObject s) { return Hr(AsSurface(s)->UnlockRect()); }
// Locks the whole box. Texel (x, y, z) lies at z * slice + y * row + x * bytes per texel.
int OpLockVolume(GfxObject v, int* row, int* slice, void** bits) {
    D3DLOCKED_BOX box = {};
    HRESULT hr = static_cast<IDirect3DVolumeTexture9*>(AsBase(v))->LockBox(0, &box, nullptr, 0);
    *row = box.RowPitch;
    *slice = box.SlicePitch;
    *bits = box.pBits;
    return Hr(hr);
}
int OpUnlockVolume(GfxObject v) { return Hr(static_cast<IDirect3DVolumeTexture9*>(AsBase(v))->UnlockBox(0)); }
// Copies without scaling from system memory to a default-pool surface. A 64 by 32 rectangle sent
// to (16, 8) covers the target up to (80, 40).
int OpUpdateSurface(GfxObject src, const GfxRect* r, GfxObject dst, int x, int y) {
    RECT rc;
    if (r) rc = {r->left, r->top, r->right, r->bottom};
    POINT pt = {x, y};
    return Hr(D3D9.device->UpdateSurface(AsSurface(src), r ? &rc : nullptr, AsSurface(dst), &pt));
}
// Direct3D copies only the parts of the system-memory source marked as changed since the last
// update.
int OpUpdateTexture(GfxObject src, GfxObject dst) { return Hr(D3D9.device->UpdateTexture(AsBase(src), AsBase(dst))); }
int OpColorFill(GfxObject s, const GfxRect* r, uint32_t color) {
    RECT rc;
    if (r) rc = {r->left, r->top, r->right, r->bottom};
    return Hr(D3D9.device->ColorFill(AsSurface(s), r ? &rc : nullptr, color));
}
// The rectangles may differ in size, and the filter then says how to scale. Null takes the whole
// surface on that side.
int OpStretchRect(GfxObject src, const GfxRect* sr, GfxObject dst, const GfxRect* dr, uint32_t filter) {
    RECT a, b;
    if (sr) a = {sr->left, sr->top, sr->right, sr->bottom};
    if (dr) b = {dr->left, dr->top, dr->right, dr->bottom};
    return Hr(D3D9.device->StretchRect(AsSurface(src), sr ? &a : nullptr, AsSurface(dst), dr ? &b : nullptr,
                                       static_cast<D3DTEXTUREFILTERTYPE>(filter)));
}
// The system-memory surface must have the target's size and format, and the target must not be
// multisampled. The call waits for the graphics card to finish drawing.
int OpGetRenderTargetData(GfxObject rt, GfxObject sys) {
    return Hr(D3D9.device->GetRenderTargetData(AsSurface(rt), AsSurface(sys)));
}
// Drops one reference and accepts null, so a failed creation's output can be passed in.
void OpRelease(GfxObject o) {
    if (o) static_cast<IUnknown*>(o)->Release();
}
// Gives 0 for a usable device, -1 when there is none, and otherwise the Direct3D error itself, so
// the caller can tell a lost device from one ready to be reset.
int OpTestCooperativeLevel() {
    if (!D3D9.device) return -1;
    // Set to 2, the next two checks report a loss and the third asks the real device.
    if (D3D9Counters.reportDeviceLost > 0) {
        D3D9Counters.reportDeviceLost--;
        return static_cast<int>(D3DERR_DEVICELOST);
    }
    // An occluded window (a success code of the extended device) is not a lost device.
    HRESULT hr = D3D9.device->TestCooperativeLevel();
    return FAILED(hr) ? static_cast<int>(hr) : 0;
}

// The platform's table. The first ten entries are the device layer's (KrGraphicsD3D9.cpp),
// the last three the software renderer's screen (KrGraphicsGdi.cpp).
const GraphicsBackend kD3D9 = {
    D3D9Startup,   D3D9Shutdown,      D3D9EnumDisplayModes, D3D9DesktopMode,
    D3D9Present,   D3D9ScreenSurface, D3D9DepthSurface,     D3D9SharedDepthSurface, D3D9WaitVBlank, D3D9ArmFrontTimer,
    OpSetRenderState, OpSetTextureStageState, OpSetSamplerState, OpSetTexture, OpSetFVF, OpSetPixelShader,
    OpSetViewport, OpSetScissorRect, OpSetRenderTarget, OpSetDepthStencilSurface, OpBeginScene, OpEndScene,
    OpDrawPrimitiveUP, OpDrawIndexedPrimitiveUP, OpClear, OpCheckDeviceFormat, OpCheckDepthStencilMatch,
    OpAdjustMultiSample, OpCreateTexture, OpCreateCubeTexture, OpCreateVolumeTexture, OpCreateRenderTarget,
    OpCreateDepthStencilSurface, OpCreateOffscreenPlainSurface, OpGetSurfaceLevel, OpLockTexture, OpUnlockTexture,
    OpLockSurface, OpUnlockSurface, OpLockVolume, OpUnlockVolume, OpUpdateSurface, OpUpdateTexture, OpColorFill,
    OpStretchRect, OpGetRenderTargetData, OpRelease, OpTestCooperativeLevel,
    GdiPresentFrame, GdiSetDisplayMode, GdiRestoreDisplayMode,
};

}  // namespace

const GraphicsBackend* PlatformGraphicsBackend() { return &kD3D9; }

}  // namespace Korin
