// KrGraphicsD3D9.cpp - the Direct3D 9 back end: the device layer and the operations
// table of KrGraphicsDevice.h.
//
// Loads "d3d9.dll" by name (and DirectDraw 7 through COM, for vertical-blank waits
// only), makes the device with its fall-backs, reads the caps, makes the depth buffer
// and the sub back buffer, presents, and releases everything in shutdown order. Every
// device call of the neutral core passes through the wrapper functions below, which
// also keep the counters the tests read. Nothing here decides render state: that is
// KrGraphicsState's, through the cache.
#include "KrGraphicsD3D9.h"

#include <initguid.h>

#include <d3d9.h>
#include <ddraw.h>

#include "KrBase.h"
#include "KrGraphics.h"
#include "KrGraphicsBatch.h"
#include "KrGraphicsDevice.h"
#include "KrGraphicsState.h"
#include "KrGraphicsTexture.h"
#include "KrLibrary.h"
#include "KrLog.h"
#include "KrSystem.h"
#include "KrSystemDll.h"
#include "KrWindow.h"

namespace Korin {

// Our copies of the Direct3D numbers must be the real ones.
#define KR_SAME(ours, theirs) (static_cast<uint32_t>(ours) == static_cast<uint32_t>(theirs))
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

D3D9Stats D3D9Counters;

namespace {

struct D3D9State {
    HMODULE module;
    IDirect3D9* d3d;
    IDirect3D9Ex* d3dEx;
    int exFailed;
    IDirect3DDevice9* device;
    IDirect3DDevice9Ex* deviceEx;
    IDirect3DSwapChain9* swapChain;
    IDirect3DSurface9* backBuffer;
    IDirect3DSurface9* subBackBuffer;
    IDirect3DSurface9* subDepthSurface;  // the sub back buffer's own, when the device is multisampled
    IDirect3DSurface9* depthSurface;
    int depthWidth, depthHeight;
    D3DFORMAT depthFormat;
    IDirectDraw7* directDraw;
    D3DPRESENT_PARAMETERS present;
    D3DFORMAT backBufferFormat;
    UINT adapter;
    HWND window;
    int windowed;
    int displayWidth, displayHeight;  // full screen: the chosen display mode
};
D3D9State g_d3d;
GraphicsBackend g_ops;

UINT Adapter() { return Screen.useAdapter ? static_cast<UINT>(Screen.adapterIndex) : 0; }

inline int Hr(HRESULT hr) { return SUCCEEDED(hr) ? 0 : (static_cast<int>(hr) < 0 ? static_cast<int>(hr) : -1); }

IDirect3DSurface9* AsSurface(GfxObject o) { return static_cast<IDirect3DSurface9*>(o); }
IDirect3DBaseTexture9* AsBase(GfxObject o) { return static_cast<IDirect3DBaseTexture9*>(o); }

template <typename T>
void SafeRelease(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// ---- the operations table --------------------------------------------------------------
void OpSetRenderState(uint32_t s, uint32_t v) { g_d3d.device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(s), v); }
void OpSetTextureStageState(uint32_t st, uint32_t t, uint32_t v) {
    g_d3d.device->SetTextureStageState(st, static_cast<D3DTEXTURESTAGESTATETYPE>(t), v);
}
void OpSetSamplerState(uint32_t s, uint32_t t, uint32_t v) {
    g_d3d.device->SetSamplerState(s, static_cast<D3DSAMPLERSTATETYPE>(t), v);
}
void OpSetTexture(uint32_t stage, GfxObject t) { g_d3d.device->SetTexture(stage, AsBase(t)); }
void OpSetFVF(uint32_t fvf) { g_d3d.device->SetFVF(fvf); }
void OpSetPixelShader(GfxObject s) { g_d3d.device->SetPixelShader(static_cast<IDirect3DPixelShader9*>(s)); }
void OpSetViewport(int x, int y, int w, int h, float minZ, float maxZ) {
    D3DVIEWPORT9 vp = {static_cast<DWORD>(x), static_cast<DWORD>(y), static_cast<DWORD>(w), static_cast<DWORD>(h),
                       minZ, maxZ};
    g_d3d.device->SetViewport(&vp);
}
void OpSetScissorRect(const GfxRect* r) {
    RECT rc = {r->left, r->top, r->right, r->bottom};
    g_d3d.device->SetScissorRect(&rc);
}
int OpSetRenderTarget(int index, GfxObject s) {
    return Hr(g_d3d.device->SetRenderTarget(static_cast<DWORD>(index), AsSurface(s)));
}
int OpSetDepthStencilSurface(GfxObject s) { return Hr(g_d3d.device->SetDepthStencilSurface(AsSurface(s))); }
int OpBeginScene() { return Hr(g_d3d.device->BeginScene()); }
int OpEndScene() { return Hr(g_d3d.device->EndScene()); }
int OpDrawPrimitiveUP(uint32_t type, int count, const void* v, int stride) {
    D3D9Counters.drawPrimitiveCalls++;
    return Hr(g_d3d.device->DrawPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(type), static_cast<UINT>(count), v,
                                            static_cast<UINT>(stride)));
}
int OpDrawIndexedPrimitiveUP(uint32_t type, int vertexCount, int primitiveCount, const uint16_t* indices,
                             const void* v, int stride) {
    return Hr(g_d3d.device->DrawIndexedPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(type), 0,
                                                   static_cast<UINT>(vertexCount), static_cast<UINT>(primitiveCount),
                                                   indices, D3DFMT_INDEX16, v, static_cast<UINT>(stride)));
}
int OpClear(const GfxRect* r, int target, uint32_t color, int z) {
    DWORD flags = (target ? D3DCLEAR_TARGET : 0) | (z && g_d3d.depthSurface ? D3DCLEAR_ZBUFFER : 0);
    if (!flags) return 0;
    if (r) {
        D3DRECT rc = {r->left, r->top, r->right, r->bottom};
        return Hr(g_d3d.device->Clear(1, &rc, flags, color, 1.0f, 0));
    }
    return Hr(g_d3d.device->Clear(0, nullptr, flags, color, 1.0f, 0));
}
int OpCheckDeviceFormat(uint32_t usage, uint32_t rtype, uint32_t format) {
    if (!g_d3d.d3d) return -1;
    return Hr(g_d3d.d3d->CheckDeviceFormat(Adapter(), D3DDEVTYPE_HAL, g_d3d.backBufferFormat, usage,
                                           static_cast<D3DRESOURCETYPE>(rtype), static_cast<D3DFORMAT>(format)));
}
int OpCheckDepthStencilMatch(uint32_t depth) {
    if (!g_d3d.d3d) return -1;
    return Hr(g_d3d.d3d->CheckDepthStencilMatch(Adapter(), D3DDEVTYPE_HAL, g_d3d.backBufferFormat,
                                                g_d3d.backBufferFormat, static_cast<D3DFORMAT>(depth)));
}

// Lowers a multisample request until the format (and D16) support it; adapter 0 always.
void AdjustMultiSampleFor(D3DFORMAT format, BOOL windowed, int* type, int* quality) {
    if (!g_d3d.d3d || *type <= 0) {
        *type = 0, *quality = 0;
        return;
    }
    DWORD levels1 = 0, levels2 = 0;
    int t = *type;
    while (t > 0 && FAILED(g_d3d.d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, format, windowed,
                                                                  static_cast<D3DMULTISAMPLE_TYPE>(t), &levels1)))
        t--;
    while (t > 0 && FAILED(g_d3d.d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_D16, windowed,
                                                                  static_cast<D3DMULTISAMPLE_TYPE>(t), &levels2)))
        t--;
    if (t <= 0) {
        *type = 0, *quality = 0;
        return;
    }
    // Quality levels of the type that both checks passed at.
    g_d3d.d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, format, windowed, static_cast<D3DMULTISAMPLE_TYPE>(t),
                                          &levels1);
    g_d3d.d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_D16, windowed, static_cast<D3DMULTISAMPLE_TYPE>(t),
                                          &levels2);
    int maxQuality = static_cast<int>((levels1 < levels2 ? levels1 : levels2)) - 1;
    if (maxQuality < 0) maxQuality = 0;
    *type = t;
    if (*quality > maxQuality) *quality = maxQuality;
}
void OpAdjustMultiSample(uint32_t format, int* type, int* quality) {
    AdjustMultiSampleFor(static_cast<D3DFORMAT>(format), g_d3d.windowed, type, quality);
}

int OpCreateTexture(int w, int h, int levels, uint32_t usage, uint32_t format, uint32_t pool, GfxObject* out) {
    IDirect3DTexture9* t = nullptr;
    HRESULT hr = g_d3d.device->CreateTexture(w, h, levels, usage, static_cast<D3DFORMAT>(format),
                                             static_cast<D3DPOOL>(pool), &t, nullptr);
    *out = t;
    return Hr(hr);
}
int OpCreateCubeTexture(int e, int levels, uint32_t usage, uint32_t format, uint32_t pool, GfxObject* out) {
    IDirect3DCubeTexture9* t = nullptr;
    HRESULT hr = g_d3d.device->CreateCubeTexture(e, levels, usage, static_cast<D3DFORMAT>(format),
                                                 static_cast<D3DPOOL>(pool), &t, nullptr);
    *out = t;
    return Hr(hr);
}
int OpCreateVolumeTexture(int w, int h, int d, uint32_t format, uint32_t pool, GfxObject* out) {
    IDirect3DVolumeTexture9* t = nullptr;
    HRESULT hr = g_d3d.device->CreateVolumeTexture(w, h, d, 1, 0, static_cast<D3DFORMAT>(format),
                                                   static_cast<D3DPOOL>(pool), &t, nullptr);
    *out = t;
    return Hr(hr);
}
int OpCreateRenderTarget(int w, int h, uint32_t format, int msType, int msQuality, int lockable, GfxObject* out) {
    IDirect3DSurface9* s = nullptr;
    HRESULT hr = g_d3d.device->CreateRenderTarget(w, h, static_cast<D3DFORMAT>(format),
                                                  static_cast<D3DMULTISAMPLE_TYPE>(msType), msQuality, lockable, &s,
                                                  nullptr);
    *out = s;
    return Hr(hr);
}
int OpCreateDepthStencilSurface(int w, int h, uint32_t format, int msType, int msQuality, int discard,
                                GfxObject* out) {
    IDirect3DSurface9* s = nullptr;
    HRESULT hr = g_d3d.device->CreateDepthStencilSurface(w, h, static_cast<D3DFORMAT>(format),
                                                         static_cast<D3DMULTISAMPLE_TYPE>(msType), msQuality, discard,
                                                         &s, nullptr);
    *out = s;
    return Hr(hr);
}
int OpCreateOffscreenPlainSurface(int w, int h, uint32_t format, uint32_t pool, GfxObject* out) {
    IDirect3DSurface9* s = nullptr;
    HRESULT hr = g_d3d.device->CreateOffscreenPlainSurface(w, h, static_cast<D3DFORMAT>(format),
                                                           static_cast<D3DPOOL>(pool), &s, nullptr);
    *out = s;
    return Hr(hr);
}
int OpGetSurfaceLevel(GfxObject t, int face, int level, GfxObject* out) {
    IDirect3DSurface9* s = nullptr;
    HRESULT hr = face < 0 ? static_cast<IDirect3DTexture9*>(AsBase(t))->GetSurfaceLevel(level, &s)
                          : static_cast<IDirect3DCubeTexture9*>(AsBase(t))
                                ->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), level, &s);
    *out = s;
    return Hr(hr);
}
int OpLockTexture(GfxObject t, int face, int level, const GfxRect* r, uint32_t flags, GfxLockedRect* out) {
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
int OpUnlockTexture(GfxObject t, int face, int level) {
    return Hr(face < 0 ? static_cast<IDirect3DTexture9*>(AsBase(t))->UnlockRect(level)
                       : static_cast<IDirect3DCubeTexture9*>(AsBase(t))
                             ->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), level));
}
int OpLockSurface(GfxObject s, const GfxRect* r, uint32_t flags, GfxLockedRect* out) {
    D3DLOCKED_RECT lr = {};
    RECT rc;
    if (r) rc = {r->left, r->top, r->right, r->bottom};
    HRESULT hr = AsSurface(s)->LockRect(&lr, r ? &rc : nullptr, flags);
    out->pitch = lr.Pitch;
    out->bits = lr.pBits;
    return Hr(hr);
}
int OpUnlockSurface(GfxObject s) { return Hr(AsSurface(s)->UnlockRect()); }
int OpLockVolume(GfxObject v, int* row, int* slice, void** bits) {
    D3DLOCKED_BOX box = {};
    HRESULT hr = static_cast<IDirect3DVolumeTexture9*>(AsBase(v))->LockBox(0, &box, nullptr, 0);
    *row = box.RowPitch;
    *slice = box.SlicePitch;
    *bits = box.pBits;
    return Hr(hr);
}
int OpUnlockVolume(GfxObject v) { return Hr(static_cast<IDirect3DVolumeTexture9*>(AsBase(v))->UnlockBox(0)); }
int OpUpdateSurface(GfxObject src, const GfxRect* r, GfxObject dst, int x, int y) {
    RECT rc;
    if (r) rc = {r->left, r->top, r->right, r->bottom};
    POINT pt = {x, y};
    return Hr(g_d3d.device->UpdateSurface(AsSurface(src), r ? &rc : nullptr, AsSurface(dst), &pt));
}
int OpUpdateTexture(GfxObject src, GfxObject dst) { return Hr(g_d3d.device->UpdateTexture(AsBase(src), AsBase(dst))); }
int OpColorFill(GfxObject s, const GfxRect* r, uint32_t color) {
    RECT rc;
    if (r) rc = {r->left, r->top, r->right, r->bottom};
    return Hr(g_d3d.device->ColorFill(AsSurface(s), r ? &rc : nullptr, color));
}
int OpStretchRect(GfxObject src, const GfxRect* sr, GfxObject dst, const GfxRect* dr, uint32_t filter) {
    RECT a, b;
    if (sr) a = {sr->left, sr->top, sr->right, sr->bottom};
    if (dr) b = {dr->left, dr->top, dr->right, dr->bottom};
    return Hr(g_d3d.device->StretchRect(AsSurface(src), sr ? &a : nullptr, AsSurface(dst), dr ? &b : nullptr,
                                        static_cast<D3DTEXTUREFILTERTYPE>(filter)));
}
int OpGetRenderTargetData(GfxObject rt, GfxObject sys) {
    return Hr(g_d3d.device->GetRenderTargetData(AsSurface(rt), AsSurface(sys)));
}
void OpRelease(GfxObject o) {
    if (o) static_cast<IUnknown*>(o)->Release();
}
int OpTestCooperativeLevel() {
    if (!g_d3d.device) return -1;
    if (D3D9Counters.reportDeviceLost > 0) {
        D3D9Counters.reportDeviceLost--;
        return static_cast<int>(D3DERR_DEVICELOST);
    }
    // An occluded window (a success code of the extended device) is not a lost device.
    HRESULT hr = g_d3d.device->TestCooperativeLevel();
    return FAILED(hr) ? static_cast<int>(hr) : 0;
}

void FillOps() {
    g_ops.SetRenderState = OpSetRenderState;
    g_ops.SetTextureStageState = OpSetTextureStageState;
    g_ops.SetSamplerState = OpSetSamplerState;
    g_ops.SetTexture = OpSetTexture;
    g_ops.SetFVF = OpSetFVF;
    g_ops.SetPixelShader = OpSetPixelShader;
    g_ops.SetViewport = OpSetViewport;
    g_ops.SetScissorRect = OpSetScissorRect;
    g_ops.SetRenderTarget = OpSetRenderTarget;
    g_ops.SetDepthStencilSurface = OpSetDepthStencilSurface;
    g_ops.BeginScene = OpBeginScene;
    g_ops.EndScene = OpEndScene;
    g_ops.DrawPrimitiveUP = OpDrawPrimitiveUP;
    g_ops.DrawIndexedPrimitiveUP = OpDrawIndexedPrimitiveUP;
    g_ops.Clear = OpClear;
    g_ops.CheckDeviceFormat = OpCheckDeviceFormat;
    g_ops.CheckDepthStencilMatch = OpCheckDepthStencilMatch;
    g_ops.AdjustMultiSample = OpAdjustMultiSample;
    g_ops.CreateTexture = OpCreateTexture;
    g_ops.CreateCubeTexture = OpCreateCubeTexture;
    g_ops.CreateVolumeTexture = OpCreateVolumeTexture;
    g_ops.CreateRenderTarget = OpCreateRenderTarget;
    g_ops.CreateDepthStencilSurface = OpCreateDepthStencilSurface;
    g_ops.CreateOffscreenPlainSurface = OpCreateOffscreenPlainSurface;
    g_ops.GetSurfaceLevel = OpGetSurfaceLevel;
    g_ops.LockTexture = OpLockTexture;
    g_ops.UnlockTexture = OpUnlockTexture;
    g_ops.LockSurface = OpLockSurface;
    g_ops.UnlockSurface = OpUnlockSurface;
    g_ops.LockVolume = OpLockVolume;
    g_ops.UnlockVolume = OpUnlockVolume;
    g_ops.UpdateSurface = OpUpdateSurface;
    g_ops.UpdateTexture = OpUpdateTexture;
    g_ops.ColorFill = OpColorFill;
    g_ops.StretchRect = OpStretchRect;
    g_ops.GetRenderTargetData = OpGetRenderTargetData;
    g_ops.Release = OpRelease;
    g_ops.TestCooperativeLevel = OpTestCooperativeLevel;
}

// ---- Direct3D object -------------------------------------------------------------------
int CreateDirect3DObject() {
    SafeRelease(g_d3d.d3d);
    g_d3d.d3dEx = nullptr;
    if (!g_d3d.exFailed && !D3D9Counters.failCreate9Ex) {
        LogWrite("IDirect3D9Ex オブジェクトを取得します.... ");
        using Create9Ex = HRESULT(WINAPI*)(UINT, IDirect3D9Ex**);
        auto create = reinterpret_cast<Create9Ex>(reinterpret_cast<void*>(GetProcAddress(g_d3d.module, "Direct3DCreate9Ex")));
        IDirect3D9Ex* ex = nullptr;
        if (create && SUCCEEDED(create(D3D_SDK_VERSION, &ex)) && ex) {
            g_d3d.d3dEx = ex;
            g_d3d.d3d = ex;
            LogWrite("成功\n");
            return 0;
        }
        // The line stays open; the plain object's attempt continues it.
    }
    LogWrite("IDirect3D9 オブジェクトを取得します.... ");
    using Create9 = IDirect3D9*(WINAPI*)(UINT);
    auto create = reinterpret_cast<Create9>(reinterpret_cast<void*>(GetProcAddress(g_d3d.module, "Direct3DCreate9")));
    if (!create) return LogWrite("Direct3DCreate9 APIのアドレス取得に失敗しました\n");
    g_d3d.d3d = create(D3D_SDK_VERSION);
    if (!g_d3d.d3d) return LogWrite("IDirect3D9 オブジェクトの取得に失敗しました\n");
    LogWrite("成功\n");
    return 0;
}

// ---- DirectDraw (vertical blank only) --------------------------------------------------
int CreateDirectDraw() {
    LogWrite("DirectDraw オブジェクトの取得を行います....  ");
    IDirectDraw7* dd = nullptr;
    HRESULT hr = SystemDll.CoCreateInstance
                     ? SystemDll.CoCreateInstance(CLSID_DirectDraw7, nullptr, CLSCTX_ALL, IID_IDirectDraw7,
                                                  reinterpret_cast<void**>(&dd))
                     : E_FAIL;
    if (FAILED(hr) || !dd) return LogWrite("オブジェクトの取得に失敗しました\n");
    LogWrite("成功\n");
    LogWrite("引き続き初期化処理... ");
    if (FAILED(dd->Initialize(nullptr))) {
        dd->Release();
        return LogWrite("DirectDrawオブジェクトの初期化に失敗しました\n");
    }
    LogWrite("初期化に成功しました\n");
    // Normal level without a window: the object only waits for the vertical blank, and
    // tying it to the main window makes the window lose its keyboard input under Wine.
    dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL | (Screen.preserveFpu ? DDSCL_FPUPRESERVE : 0));
    g_d3d.directDraw = dd;
    if (Screen.dwmMode == 2 && SystemDll.DwmEnableComposition) SystemDll.DwmEnableComposition(0);
    return 0;
}

// ---- device ----------------------------------------------------------------------------
int ShaderLevel() {
    D3DCAPS9 caps = {};
    if (FAILED(g_d3d.d3d->GetDeviceCaps(Adapter(), D3DDEVTYPE_HAL, &caps))) return 0;
    const DWORD vs = caps.VertexShaderVersion & 0xFFFF, ps = caps.PixelShaderVersion & 0xFFFF;
    if (vs < 0x200 && ps < 0x200) return 0;
    if (vs >= 0x300 && ps >= 0x300) return 300;
    return 200;
}

void SetComposition(int enable) {
    if (SystemDll.DwmEnableComposition) SystemDll.DwmEnableComposition(enable ? 1 : 0);
}

// One attempt to make the device (the windowed/full-screen present parameters, the
// mixed and the software vertex-processing tries). 0, -1, or -2 (extended path).
int CreateDeviceOnce() {
    D3DPRESENT_PARAMETERS& pp = g_d3d.present;
    MemFill(&pp, 0, sizeof pp);
    pp.BackBufferWidth = static_cast<UINT>(GetScreenWidth());
    pp.BackBufferHeight = static_cast<UINT>(GetScreenHeight());
    D3DDISPLAYMODEEX modeEx = {};
    if (g_d3d.windowed) {
        D3DDISPLAYMODE desktop = {};
        g_d3d.d3d->GetAdapterDisplayMode(0, &desktop);
        pp.BackBufferFormat = desktop.Format;
        if (desktop.Format == D3DFMT_X8R8G8B8) Screen.colorBitDepth = 32;
        if (desktop.Format == D3DFMT_R5G6B5 || desktop.Format == D3DFMT_X1R5G5B5 || desktop.Format == D3DFMT_A1R5G5B5)
            Screen.colorBitDepth = 16;
        pp.BackBufferCount = 1;
        pp.Windowed = TRUE;
        pp.SwapEffect = Screen.multiSampleType > 0 ? D3DSWAPEFFECT_DISCARD : D3DSWAPEFFECT_COPY;
        SetComposition(Screen.dwmMode != 2);
    } else {
        const int depth = GetScreenDepth();
        if (depth == 16) {
            pp.BackBufferFormat =
                g_d3d.d3d->GetAdapterModeCount(Adapter(), D3DFMT_R5G6B5) ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5;
        } else if (depth == 32) {
            pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        } else {
            return LogWrite("非対応のバックバッファービット深度が指定されました\n");
        }
        pp.BackBufferCount = 1;
        pp.Windowed = FALSE;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.FullScreen_RefreshRateInHz = static_cast<UINT>(Screen.refreshRate);
        int scaling = Screen.fullScreenScaling;
        DisplayModeInfo m = ChooseScreenDisplayMode(&scaling);
        Gfx.scalingMode = scaling;
        if (m.Width <= 0) m.Width = GetScreenWidth(), m.Height = GetScreenHeight();
        g_d3d.displayWidth = m.Width;
        g_d3d.displayHeight = m.Height;
        pp.BackBufferWidth = static_cast<UINT>(m.Width);
        pp.BackBufferHeight = static_cast<UINT>(m.Height);
        if (Screen.dwmMode != 1 && SystemDll.DwmEnableComposition) {
            SetComposition(0);
            LogWrite("Desktop Window Manager を無効にしました\n");
        }
        modeEx.Size = sizeof(D3DDISPLAYMODEEX);
        modeEx.Width = pp.BackBufferWidth;
        modeEx.Height = pp.BackBufferHeight;
        modeEx.RefreshRate = static_cast<UINT>(Screen.refreshRate);
        modeEx.Format = pp.BackBufferFormat;
        modeEx.ScanLineOrdering = D3DSCANLINEORDERING_PROGRESSIVE;
    }
    int msType = Screen.multiSampleType, msQuality = Screen.multiSampleQuality;
    if (msType > 0) AdjustMultiSampleFor(pp.BackBufferFormat, pp.Windowed, &msType, &msQuality);
    Gfx.deviceMultiSampleType = msType;
    pp.MultiSampleType = static_cast<D3DMULTISAMPLE_TYPE>(msType);
    pp.MultiSampleQuality = static_cast<DWORD>(msQuality);
    pp.hDeviceWindow = g_d3d.window;
    pp.EnableAutoDepthStencil = FALSE;
    pp.Flags = msType == 0 ? D3DPRESENTFLAG_LOCKABLE_BACKBUFFER : 0;
    pp.PresentationInterval = GetVSyncWait() ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
    g_d3d.backBufferFormat = pp.BackBufferFormat;
    Gfx.swapDiscards = pp.SwapEffect == D3DSWAPEFFECT_DISCARD;

    const DWORD extra = (Screen.multiThreaded ? D3DCREATE_MULTITHREADED : 0) |
                        (Screen.preserveFpu ? D3DCREATE_FPU_PRESERVE : 0);
    auto create = [&](DWORD flags) -> HRESULT {
        if (D3D9Counters.failCreateDevice > 0) {
            D3D9Counters.failCreateDevice--;
            return D3DERR_NOTAVAILABLE;
        }
        if (g_d3d.d3dEx) {
            if (D3D9Counters.failCreateDeviceEx > 0) {
                D3D9Counters.failCreateDeviceEx--;
                return D3DERR_NOTAVAILABLE;
            }
            IDirect3DDevice9Ex* dev = nullptr;
            HRESULT hr = g_d3d.d3dEx->CreateDeviceEx(Adapter(), D3DDEVTYPE_HAL, g_d3d.window, flags, &pp,
                                                     pp.Windowed ? nullptr : &modeEx, &dev);
            if (SUCCEEDED(hr)) {
                g_d3d.deviceEx = dev;
                g_d3d.device = dev;
            }
            return hr;
        }
        return g_d3d.d3d->CreateDevice(Adapter(), D3DDEVTYPE_HAL, g_d3d.window, flags, &pp, &g_d3d.device);
    };
    bool created = false;
    if (!Screen.forceSoftwareVertexProcessing) {
        D3DCAPS9 caps = {};
        g_d3d.d3d->GetDeviceCaps(Adapter(), D3DDEVTYPE_HAL, &caps);
        Gfx.mixedVertexProcessing =
            (caps.VertexShaderVersion & 0xFFFF) >= 0x200 && (caps.PixelShaderVersion & 0xFFFF) >= 0x200;
        LogWrite(g_d3d.d3dEx ? "IDirect3DDevice9Ex オブジェクトを取得します.... "
                             : "IDirect3DDevice9 オブジェクトを取得します.... ");
        DWORD flags = (Gfx.mixedVertexProcessing ? D3DCREATE_MIXED_VERTEXPROCESSING
                                                 : D3DCREATE_SOFTWARE_VERTEXPROCESSING) |
                      extra;
        if (SUCCEEDED(create(flags))) {
            LogWrite("ハードウエア頂点演算を使用します\n");
            created = true;
        }
    }
    if (!created) {
        Gfx.mixedVertexProcessing = 0;
        if (FAILED(create(D3DCREATE_SOFTWARE_VERTEXPROCESSING | extra))) {
            g_d3d.device = nullptr;
            g_d3d.deviceEx = nullptr;
            if (g_d3d.d3dEx) {
                g_d3d.exFailed = 1;
                LogWrite("Direct3DDevice9Ex の作成に失敗しました\n");
                return -2;
            }
            return LogWrite("Direct3DDevice9 の作成に失敗しました\n");
        }
        LogWrite("ソフトウエア頂点演算を使用します\n");
    }
    if (g_d3d.deviceEx) g_d3d.deviceEx->SetMaximumFrameLatency(1);
    Gfx.extendedDevice = g_d3d.deviceEx != nullptr;

    // Every buffer of the chain starts in the clear colour.
    const bool background = g_d3d.windowed || Screen.fullScreenScaling == FS_EXACT;
    const D3DCOLOR color =
        background ? D3DCOLOR_XRGB(Screen.backgroundRed, Screen.backgroundGreen, Screen.backgroundBlue) : 0;
    g_d3d.device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    for (int i = 0; i < 3; i++) {
        g_d3d.device->Clear(0, nullptr, D3DCLEAR_TARGET, color, 1.0f, 0);
        g_d3d.device->Present(nullptr, nullptr, g_d3d.window, nullptr);
    }
    g_d3d.device->Clear(0, nullptr, D3DCLEAR_TARGET, color, 1.0f, 0);
    g_d3d.device->GetSwapChain(0, &g_d3d.swapChain);
    return 0;
}

void ReleaseDevice() {
    SafeRelease(g_d3d.depthSurface);
    SafeRelease(g_d3d.subDepthSurface);
    SafeRelease(g_d3d.subBackBuffer);
    SafeRelease(g_d3d.backBuffer);
    SafeRelease(g_d3d.swapChain);
    if (g_d3d.device) {
        g_d3d.device->Release();
        LogWrite("Direct3DDevice9 の解放 2\n");
    }
    g_d3d.device = nullptr;
    g_d3d.deviceEx = nullptr;
    Gfx.inScene = 0;
}

const char* ScreenFormatName(D3DFORMAT f) {
    switch (f) {
        case D3DFMT_X8R8G8B8: return "D3DFMT_X8R8G8B8";
        case D3DFMT_R5G6B5: return "D3DFMT_R5G6B5";
        case D3DFMT_X1R5G5B5: return "D3DFMT_X1R5G5B5";
        default: return nullptr;
    }
}

void ReadCaps() {
    D3DCAPS9 caps = {};
    g_d3d.device->GetDeviceCaps(&caps);
    D3DCAPS9 hal = {};
    g_d3d.d3d->GetDeviceCaps(Adapter(), D3DDEVTYPE_HAL, &hal);
    DeviceCaps& c = Gfx.caps;
    c = DeviceCaps{};
    c.maxTextureWidth = caps.MaxTextureWidth ? static_cast<int>(caps.MaxTextureWidth) : 256;
    c.maxTextureHeight = caps.MaxTextureHeight ? static_cast<int>(caps.MaxTextureHeight) : 256;
    c.maxTextureSize = c.maxTextureWidth < c.maxTextureHeight ? c.maxTextureWidth : c.maxTextureHeight;
    c.maxPrimitiveCount = static_cast<int>(caps.MaxPrimitiveCount);
    c.maxVertexIndex = static_cast<int>(caps.MaxVertexIndex);
    c.maxTextureBlendStages = static_cast<int>(caps.MaxTextureBlendStages);
    c.renderTargetCount = caps.NumSimultaneousRTs > 16 ? 16 : static_cast<int>(caps.NumSimultaneousRTs);
    c.vertexShaderVersion = hal.VertexShaderVersion;
    c.pixelShaderVersion = caps.PixelShaderVersion;
    if (!Screen.forceSoftwareVertexProcessing) {
        const DWORD vs = hal.VertexShaderVersion & 0xFFFF, ps = caps.PixelShaderVersion & 0xFFFF;
        c.vertexShader20 = vs >= 0x200;
        c.pixelShader20 = ps >= 0x200;
        c.shaders30 = vs >= 0x300 && ps >= 0x300;
    }
    c.tssArgTemp = (caps.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP) != 0;
    c.blendOp = (caps.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP) != 0;
    c.nonPow2Conditional = (caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) != 0;
    c.pow2Only = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
    c.squareOnly = (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) != 0;
    c.stretchRectFilterCaps = caps.StretchRectFilterCaps;

    D3DADAPTER_IDENTIFIER9 id = {};
    g_d3d.d3d->GetAdapterIdentifier(0, 0, &id);
    LogFormat("Driver:%s  Description:%s", id.Driver, id.Description);
    D3DSURFACE_DESC desc = {};
    if (g_d3d.backBuffer) g_d3d.backBuffer->GetDesc(&desc);
    Gfx.screenFormat = desc.Format;
    g_d3d.backBufferFormat = desc.Format;
    if (!ScreenFormatName(desc.Format)) LogFormat("バックバッファが対応していないフォーマット %d です", desc.Format);
    LogFormat("画面のフォーマットは %s です", ScreenFormatName(desc.Format) ? ScreenFormatName(desc.Format) : "");
}

void LogCaps() {
    D3DCAPS9 caps = {};
    g_d3d.device->GetDeviceCaps(&caps);
    const DeviceCaps& c = Gfx.caps;
    LogFormat("一度に描画できるプリミティブの最大数:%d", c.maxPrimitiveCount);
    LogFormat("対応している最大頂点インデックス:%d", c.maxVertexIndex);
    LogFormat("同時にレンダリングできるバッファの数:%d", c.renderTargetCount);
    LogFormat("最大テクスチャサイズ　幅:%d 高さ:%d", c.maxTextureWidth, c.maxTextureHeight);
    LogFormat("テクスチャステージテンポラリレジスタ：%s", c.tssArgTemp ? "使用可" : "使用不可");
    LogFormat("減算合成のハードウェア対応：%s", c.blendOp ? "ネイティブ" : "エミュレート");
    LogFormat("ハードウェア頂点シェーダーバージョンコード：%x", static_cast<unsigned>(c.vertexShaderVersion & 0xFFFF));
    if (Gfx.mixedVertexProcessing)
        LogWrite("エミュレーション頂点シェーダーバージョンコード：エミュレーション無し\n");
    else
        LogFormat("エミュレーション頂点シェーダーバージョンコード：%x", static_cast<unsigned>(caps.VertexShaderVersion & 0xFFFF));
    LogFormat("ピクセルシェーダーバージョンコード：%x", static_cast<unsigned>(c.pixelShaderVersion & 0xFFFF));
}

// Times the two ways of reading the screen and keeps the faster.
void MeasureBackBufferLock() {
    Gfx.backBufferLockable = 0;
    if (Gfx.deviceMultiSampleType > 0) {
        LogWrite("フルシーンアンチエイリアスを使用する場合はバックバッファはロックできません\n");
        return;
    }
    int n = 256;
    while (n > GetScreenWidth() || n > GetScreenHeight()) n /= 2;
    int64_t direct = -1, copy = -1;
    const D3DFORMAT fmt = g_d3d.backBufferFormat;
    for (int pass = 0; pass < 3; pass++) {
        direct = copy = -1;
        IDirect3DSurface9* sys = nullptr;
        if (SUCCEEDED(g_d3d.device->CreateOffscreenPlainSurface(n, n, fmt, D3DPOOL_SYSTEMMEM, &sys, nullptr))) {
            int64_t t0 = GetTimeUs();
            RECT rc = {0, 0, n, n};
            D3DLOCKED_RECT src = {}, dst = {};
            if (SUCCEEDED(g_d3d.backBuffer->LockRect(&src, &rc, D3DLOCK_READONLY))) {
                if (SUCCEEDED(sys->LockRect(&dst, nullptr, 0))) {
                    const int bpp = fmt == D3DFMT_X8R8G8B8 || fmt == D3DFMT_A8R8G8B8 ? 4 : 2;
                    for (int y = 0; y < n; y++)
                        MemCopy(static_cast<char*>(dst.pBits) + y * dst.Pitch,
                                static_cast<char*>(src.pBits) + y * src.Pitch, static_cast<size_t>(n * bpp));
                    sys->UnlockRect();
                    direct = GetTimeUs() - t0;
                }
                g_d3d.backBuffer->UnlockRect();
            }
            IDirect3DSurface9* rt = nullptr;
            IDirect3DSurface9* sys2 = nullptr;
            t0 = GetTimeUs();
            if (SUCCEEDED(g_d3d.device->CreateRenderTarget(n, n, fmt, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr)) &&
                SUCCEEDED(g_d3d.device->StretchRect(g_d3d.backBuffer, &rc, rt, nullptr, D3DTEXF_NONE)) &&
                SUCCEEDED(g_d3d.device->CreateOffscreenPlainSurface(n, n, fmt, D3DPOOL_SYSTEMMEM, &sys2, nullptr)) &&
                SUCCEEDED(g_d3d.device->GetRenderTargetData(rt, sys2)) &&
                SUCCEEDED(sys2->LockRect(&src, nullptr, D3DLOCK_READONLY))) {
                if (SUCCEEDED(sys->LockRect(&dst, nullptr, 0))) {
                    const int bpp = fmt == D3DFMT_X8R8G8B8 || fmt == D3DFMT_A8R8G8B8 ? 4 : 2;
                    for (int y = 0; y < n; y++)
                        MemCopy(static_cast<char*>(dst.pBits) + y * dst.Pitch,
                                static_cast<char*>(src.pBits) + y * src.Pitch, static_cast<size_t>(n * bpp));
                    sys->UnlockRect();
                    copy = GetTimeUs() - t0;
                }
                sys2->UnlockRect();
            }
            SafeRelease(sys2);
            SafeRelease(rt);
            SafeRelease(sys);
        }
    }
    if (direct < 0 || copy < 0) {
        LogWrite("バックバッファはロックできません\n");
        return;
    }
    LogFormat("バックバッファロック転送の時間:%dnsec  一時的な描画可能バッファを使用した転送の時間:%dnsec",
              static_cast<int>(direct * 1000), static_cast<int>(copy * 1000));
    if (direct < copy) {
        Gfx.backBufferLockable = 1;
        LogWrite("バックバッファロックを使用します\n");
    } else {
        LogWrite("バックバッファロックを使用しません\n");
    }
}

// Device set-up: up to four creation tries, each failure changing the settings for the
// next (a failed extended device also gives way to the plain interface); then caps,
// formats and the screen-reading measurement.
int SetUpDevice() {
    if (!g_d3d.d3d) return -1;
    ReleaseDevice();
    if (ShaderLevel() < 200) Screen.multiSampleType = 0, Screen.multiSampleQuality = 0;
    int tries = 0;
    for (;;) {
        const int created = CreateDeviceOnce();
        if (created == 0) break;
        if (++tries == 4) return -1;
        // The extended device failed (exFailed is set now): the remaining tries use a
        // plain Direct3D object, which CreateDirect3DObject now makes.
        if (created == -2 && CreateDirect3DObject() != 0) return -1;
        if (tries == 1) Screen.colorBitDepth = 32;
        if (tries == 2) Screen.width = 800, Screen.height = 600;
        if (tries == 3) Screen.width = 1024, Screen.height = 768;
    }
    MeasureVBlankPeriod();
    g_d3d.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &g_d3d.backBuffer);
    LogWrite("成功\n");
    ReadCaps();
    if (ChooseTextureFormats(g_d3d.backBufferFormat) != 0) return -1;
    ChooseDepthFormats();
    LogCaps();
    MeasureBackBufferLock();
    return 0;
}

int CreateDepthBuffer() {
    SafeRelease(g_d3d.depthSurface);
    LogWrite("Ｚバッファを作成します.... ");
    int w, h;
    if (Screen.depthBufferSizeSet && Screen.depthBufferWidth > 0 && Screen.depthBufferHeight > 0) {
        w = Screen.depthBufferWidth, h = Screen.depthBufferHeight;
    } else {
        // Power-of-two draw-target textures must fit in it too.
        w = 1, h = 1;
        while (w < GetScreenWidth()) w <<= 1;
        while (h < GetScreenHeight()) h <<= 1;
    }
    const int bits = Screen.depthBitDepthSet ? Screen.depthBitDepth : 16;
    const uint32_t format = bits == 24 ? TextureFormats.depth24 : bits == 32 ? TextureFormats.depth32 : TextureFormats.depth16;
    HRESULT hr = E_FAIL;
    if (D3D9Counters.failDepthBuffer > 0) {
        D3D9Counters.failDepthBuffer--;
    } else {
        hr = g_d3d.device->CreateDepthStencilSurface(w, h, static_cast<D3DFORMAT>(format), g_d3d.present.MultiSampleType,
                                                     g_d3d.present.MultiSampleQuality, TRUE, &g_d3d.depthSurface,
                                                     nullptr);
    }
    if (FAILED(hr)) {
        g_d3d.depthSurface = nullptr;
        return LogWrite("Ｚバッファの作成に失敗しました\n");
    }
    g_d3d.depthWidth = w, g_d3d.depthHeight = h;
    g_d3d.depthFormat = static_cast<D3DFORMAT>(format);
    g_d3d.device->SetDepthStencilSurface(g_d3d.depthSurface);
    g_d3d.device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    LogWrite("成功\n");
    return 0;
}

// The sub back buffer is not multisampled (it is stretched onto the back buffer), so on
// a multisampled device it cannot share the device's depth buffer: like an image target
// it then gets a depth surface of its own, of the same size and format. The screen binds
// it (DeviceDepthSurface) whenever the sub back buffer is the draw target.
int CreateSubBackBuffer() {
    if (g_d3d.subBackBuffer) return 0;
    FlushBatch();
    EndSceneIfNeeded();
    HRESULT hr = g_d3d.device->CreateRenderTarget(GetScreenWidth(), GetScreenHeight(), g_d3d.backBufferFormat,
                                                  D3DMULTISAMPLE_NONE, 0, TRUE, &g_d3d.subBackBuffer, nullptr);
    if (SUCCEEDED(hr) && g_d3d.present.MultiSampleType != D3DMULTISAMPLE_NONE) {
        hr = g_d3d.device->CreateDepthStencilSurface(g_d3d.depthWidth, g_d3d.depthHeight, g_d3d.depthFormat,
                                                     D3DMULTISAMPLE_NONE, 0, TRUE, &g_d3d.subDepthSurface, nullptr);
        if (FAILED(hr)) g_d3d.subDepthSurface = nullptr;
    }
    if (FAILED(hr)) {
        SafeRelease(g_d3d.subBackBuffer);
        return LogWrite("サブバックバッファの作成に失敗しました\n");
    }
    g_d3d.device->ColorFill(g_d3d.subBackBuffer, nullptr, 0);
    return 0;
}

void CALLBACK FrontTimerProc(HWND window, UINT, UINT_PTR id, DWORD) {
    KillTimer(window, id);
    Gfx.frontTimerArmed = 0;
    if (DrawSet.drawTarget != SCREEN_FRONT || !g_d3d.device) return;
    if (WindowState.WindowActive) PresentScreen();
    DeviceArmFrontTimer(1);
}

}  // namespace

// ---- public to the Windows modules -----------------------------------------------------
void SetGraphicsWindow(HWND window) { g_d3d.window = window; }
void ForgetExtendedDeviceFailure() { g_d3d.exFailed = 0; }
HWND GetGraphicsWindow() { return g_d3d.window; }

void DescribeBoundTargets(int* targetMultiSample, int* depthMultiSample) {
    auto samples = [](IDirect3DSurface9* s) {
        if (!s) return -1;
        D3DSURFACE_DESC desc = {};
        s->GetDesc(&desc);
        s->Release();
        return static_cast<int>(desc.MultiSampleType);
    };
    IDirect3DSurface9* target = nullptr;
    IDirect3DSurface9* depth = nullptr;
    if (g_d3d.device) {
        g_d3d.device->GetRenderTarget(0, &target);
        g_d3d.device->GetDepthStencilSurface(&depth);
    }
    if (targetMultiSample) *targetMultiSample = samples(target);
    if (depthMultiSample) *depthMultiSample = samples(depth);
}

int ReadSurfacePixels(void* surface, int x, int y, int width, int height, uint32_t* out) {
    if (!g_d3d.device) return -1;
    FlushBatch();
    EndSceneIfNeeded();
    IDirect3DSurface9* src = surface ? static_cast<IDirect3DSurface9*>(surface)
                                     : (g_d3d.subBackBuffer ? g_d3d.subBackBuffer : g_d3d.backBuffer);
    D3DSURFACE_DESC desc = {};
    src->GetDesc(&desc);
    IDirect3DSurface9* sys = nullptr;
    if (FAILED(g_d3d.device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &sys,
                                                         nullptr)))
        return -1;
    int result = -1;
    D3DLOCKED_RECT lr = {};
    if (SUCCEEDED(g_d3d.device->GetRenderTargetData(src, sys)) && SUCCEEDED(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
        for (int j = 0; j < height; j++) {
            const unsigned char* row = static_cast<const unsigned char*>(lr.pBits) + (y + j) * lr.Pitch;
            for (int i = 0; i < width; i++) {
                uint32_t v;
                if (desc.Format == D3DFMT_R5G6B5) {
                    uint16_t p = reinterpret_cast<const uint16_t*>(row)[x + i];
                    uint32_t r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
                    v = 0xFF000000u | ((r * 255 / 31) << 16) | ((g * 255 / 63) << 8) | (b * 255 / 31);
                } else if (desc.Format == D3DFMT_X1R5G5B5 || desc.Format == D3DFMT_A1R5G5B5) {
                    uint16_t p = reinterpret_cast<const uint16_t*>(row)[x + i];
                    uint32_t r = (p >> 10) & 31, g = (p >> 5) & 31, b = p & 31;
                    v = ((desc.Format == D3DFMT_X1R5G5B5 || (p & 0x8000)) ? 0xFF000000u : 0) | ((r * 255 / 31) << 16) |
                        ((g * 255 / 31) << 8) | (b * 255 / 31);
                } else {
                    v = reinterpret_cast<const uint32_t*>(row)[x + i];
                    if (desc.Format == D3DFMT_X8R8G8B8) v |= 0xFF000000u;
                }
                out[j * width + i] = v;
            }
        }
        sys->UnlockRect();
        result = 0;
    }
    sys->Release();
    return result;
}

// ---- the device layer ------------------------------------------------------------------
int DeviceStartup() {
    // The library's main window; a program of our own tests may have set another.
    if (WindowState.MainWindow) g_d3d.window = static_cast<HWND>(WindowState.MainWindow);
    g_d3d.windowed = GraphicsWindowed();
    g_d3d.module = LoadLibraryA("d3d9.dll");
    if (!g_d3d.module) return LogWrite("d3d9.dll の読み込みに失敗しました\n");
    if (CreateDirectDraw() != 0) {
        FreeLibrary(g_d3d.module);
        g_d3d.module = nullptr;
        return -1;
    }
    FillOps();
    if (!Screen.softwareRenderingOnly) {
        do {
            if (CreateDirect3DObject() != 0) break;
            GfxBackend = &g_ops;
            if (SetUpDevice() != 0) break;
            if (CreateDepthBuffer() != 0) break;
            Gfx.hardwareRendering = 1;
            // The pixel-shader path is not built: the fixed-function combiners serve
            // every blend mode, and the lookup volume that only shaders read is not made.
            Gfx.shadersUsable = 0;
            if (!g_d3d.windowed && Gfx.scalingMode != FS_EXACT) CreateSubBackBuffer();
            if (!g_d3d.windowed && Gfx.scalingMode != FS_EXACT) {
                Gfx.letterbox = ComputeLetterbox(g_d3d.displayWidth, g_d3d.displayHeight, GetScreenWidth(),
                                                 GetScreenHeight());
            }
            return 0;
        } while (false);
        SafeRelease(g_d3d.depthSurface);
        SafeRelease(g_d3d.swapChain);
        if (g_d3d.device) {
            g_d3d.device->Release();
            LogWrite("Direct3DDevice9 の解放 2\n");
        }
        g_d3d.device = nullptr;
        g_d3d.deviceEx = nullptr;
        SafeRelease(g_d3d.backBuffer);
        Gfx.inScene = 0;
        SafeRelease(g_d3d.d3d);
        g_d3d.d3dEx = nullptr;
        GfxBackend = nullptr;
    }
    // No software renderer yet: without a device the graphics system cannot start.
    Gfx.hardwareRendering = 0;
    DeviceShutdown();
    return -1;
}

void DeviceShutdown() {
    if (Gfx.frontTimerArmed) DeviceArmFrontTimer(0);
    ReleaseDevice();
    SafeRelease(g_d3d.d3d);
    g_d3d.d3dEx = nullptr;
    SafeRelease(g_d3d.directDraw);
    if (g_d3d.module) {
        FreeLibrary(g_d3d.module);
        LogWrite("d3d9.dll の解放 1\n");
    }
    g_d3d.module = nullptr;
    GfxBackend = nullptr;
    Gfx.hardwareRendering = 0;
}

int DevicePresent() {
    if (!g_d3d.device || !g_d3d.swapChain) return -1;
    if (!g_d3d.windowed && Gfx.scalingMode != FS_EXACT && !g_d3d.subBackBuffer) CreateSubBackBuffer();
    if (Screen.emulate320x240) {
        RECT src = {0, 0, 320, 240}, dst = {0, 0, 640, 480};
        if (g_d3d.subBackBuffer &&
            FAILED(g_d3d.device->StretchRect(g_d3d.subBackBuffer, &src, g_d3d.backBuffer, &dst, D3DTEXF_NONE)))
            return -1;
    } else if (g_d3d.subBackBuffer) {
        HRESULT hr;
        if (g_d3d.windowed || Gfx.scalingMode == FS_EXACT) {
            hr = g_d3d.device->StretchRect(g_d3d.subBackBuffer, nullptr, g_d3d.backBuffer, nullptr, D3DTEXF_NONE);
        } else {
            RECT dst = {Gfx.letterbox.left, Gfx.letterbox.top, Gfx.letterbox.right, Gfx.letterbox.bottom};
            const DWORD caps = Gfx.caps.stretchRectFilterCaps;
            D3DTEXTUREFILTERTYPE filter = (caps & D3DPTFILTERCAPS_MAGFPOINT) ? D3DTEXF_POINT : D3DTEXF_NONE;
            if (Gfx.scalingMode == FS_LARGEST && (caps & D3DPTFILTERCAPS_MAGFLINEAR)) filter = D3DTEXF_LINEAR;
            hr = g_d3d.device->StretchRect(g_d3d.subBackBuffer, nullptr, g_d3d.backBuffer, &dst, filter);
        }
        if (FAILED(hr)) return -1;
    }
    HRESULT hr;
    const int64_t before = GetTimeUs();
    if (g_d3d.windowed) {
        RECT src = {0, 0, GetScreenWidth(), GetScreenHeight()};
        RECT dst = {0, 0, static_cast<LONG>(GetScreenWidth() * (WindowState.SizeRateX > 0 ? WindowState.SizeRateX : 1.0)),
                    static_cast<LONG>(GetScreenHeight() * (WindowState.SizeRateY > 0 ? WindowState.SizeRateY : 1.0))};
        hr = g_d3d.swapChain->Present(&src, &dst, g_d3d.window, nullptr, 0);
    } else {
        hr = g_d3d.swapChain->Present(nullptr, nullptr, g_d3d.window, nullptr, 0);
    }
    if (FAILED(hr)) return -1;
    // Repainting an inactive window: drivers may not wait for the blank then.
    if (WindowState.RunWhileInactive && GetVSyncWait() && GetTimeUs() - before < 500) SoftwareVBlankWait();
    D3D9Counters.presents++;
    return 0;
}

GfxObject DeviceScreenSurface() { return g_d3d.subBackBuffer ? g_d3d.subBackBuffer : g_d3d.backBuffer; }

GfxObject DeviceDepthSurface() { return g_d3d.subDepthSurface ? g_d3d.subDepthSurface : g_d3d.depthSurface; }

GfxObject DeviceSharedDepthSurface() { return g_d3d.depthSurface; }

int DeviceEnsureSubBackBuffer() { return g_d3d.device ? CreateSubBackBuffer() : -1; }

int DeviceEnumDisplayModes(DisplayModeInfo* out, int capacity) {
    int n = 0;
    DEVMODEA dm;
    for (DWORD i = 0;; i++) {
        MemFill(&dm, 0, sizeof dm);
        dm.dmSize = sizeof dm;
        if (!EnumDisplaySettingsA(nullptr, i, &dm)) break;
        if (dm.dmBitsPerPel <= 15) continue;
        if (out && n < capacity) {
            out[n] = DisplayModeInfo{static_cast<int>(dm.dmPelsWidth), static_cast<int>(dm.dmPelsHeight),
                                     static_cast<int>(dm.dmBitsPerPel), static_cast<int>(dm.dmDisplayFrequency)};
        }
        n++;
        if (out && n >= capacity) break;
    }
    return n;
}

void DeviceDesktopMode(int* width, int* height, int* bits) {
    HDC dc = GetDC(nullptr);
    if (width) *width = GetDeviceCaps(dc, HORZRES);
    if (height) *height = GetDeviceCaps(dc, VERTRES);
    if (bits) *bits = GetDeviceCaps(dc, PLANES) * GetDeviceCaps(dc, BITSPIXEL);
    ReleaseDC(nullptr, dc);
}

int DeviceWaitVBlank() {
    if (!g_d3d.directDraw) return -1;
    return SUCCEEDED(g_d3d.directDraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr)) ? 0 : -1;
}

void DeviceArmFrontTimer(int arm) {
    if (!g_d3d.window) return;
    if (arm) {
        SetTimer(g_d3d.window, 0x7FFF, 32, FrontTimerProc);
        Gfx.frontTimerArmed = 1;
    } else {
        KillTimer(g_d3d.window, 0x7FFF);
        Gfx.frontTimerArmed = 0;
    }
}

}  // namespace Korin
