// KrGraphicsD3D9.cpp - the Direct3D 9 back end: the device itself, behind the entries of
// its GraphicsBackend table (KrGraphicsDevice.h) that start, present and stop it.
//
// Loads "d3d9.dll" by name (and DirectDraw 7 through COM, for vertical-blank waits
// only), makes the device with its fall-backs, reads the caps, makes the depth buffer
// and the sub back buffer, presents, and releases everything in shutdown order. The
// core's device calls go through the wrappers of KrGraphicsD3D9Ops.cpp. Nothing here
// decides render state: that is KrGraphicsState's, through the cache.
#include "KrGraphicsD3D9.h"

#include <initguid.h>  // before the DirectX headers: this file defines their GUIDs

#include "KrGraphicsD3D9State.h"

#include "../KrBase.h"
#include "../KrGraphics.h"
#include "../KrGraphicsBatch.h"
#include "../KrGraphicsDevice.h"
#include "../KrGraphicsState.h"
#include "../KrGraphicsTexture.h"
#include "../KrLibrary.h"
#include "../KrLog.h"
#include "../KrSystem.h"
#include "KrSystemDll.h"
#include "../KrWindow.h"

namespace Korin {

// Takes the Direct3D 9 device from creation to release and puts finished frames on the screen.
// D3D9Startup runs CreateDirect3DObject, SetUpDevice and CreateDepthBuffer in that order; if one
// fails, what they made is released and software rendering is reported. D3D9Present stretches the
// sub back buffer, when there is one, onto the back buffer and presents the swap chain. Interfaces
// and surfaces are held in D3D9, while results such as caps, scaling mode and letterbox go to Gfx.
// The fail counters in D3D9Counters force the fall-back paths.
D3D9Stats D3D9Counters;
// The members d3dEx and deviceEx point to the same objects as d3d and device and hold no reference
// of their own, so they are set to null and not released.
D3D9State D3D9;

// ---- multisampling ---------------------------------------------------------------------
// Lowers a multisample request until the format (and D16) support it; adapter 0 always.
void AdjustMultiSampleFor(D3DFORMAT format, BOOL windowed, int* type, int* quality) {
    if (!D3D9.d3d || *type <= 0) {
        *type = 0, *quality = 0;
        return;
    }
    DWORD levels1 = 0, levels2 = 0;
    int t = *type;
    // The type goes down one step at a time, first for the colour format and then from there for
    // D16. A request of 8 with colour support at 4 and depth support at 2 ends at 2.
    while (t > 0 && FAILED(D3D9.d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, format, windowed,
                                                                  static_cast<D3DMULTISAMPLE_TYPE>(t), &levels1)))
        t--;
    while (t > 0 && FAILED(D3D9.d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_D16, windowed,
                                                                  static_cast<D3DMULTISAMPLE_TYPE>(t), &levels2)))
        t--;
    if (t <= 0) {
        *type = 0, *quality = 0;
        return;
    }
    // Quality levels of the type that both checks passed at.
    D3D9.d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, format, windowed, static_cast<D3DMULTISAMPLE_TYPE>(t),
                                         &levels1);
    D3D9.d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_D16, windowed, static_cast<D3DMULTISAMPLE_TYPE>(t),
                                         &levels2);
    // Direct3D reports a count of levels while quality starts at zero, so the limit is the smaller
    // count less one: 4 and 2 levels allow quality 1 at most.
    int maxQuality = static_cast<int>((levels1 < levels2 ? levels1 : levels2)) - 1;
    if (maxQuality < 0) maxQuality = 0;
    *type = t;
    if (*quality > maxQuality) *quality = maxQuality;
}

namespace {

// ---- Direct3D object -------------------------------------------------------------------
int CreateDirect3DObject() {
    // SetUpDevice calls this again after a failed extended device, so an earlier object may still
    // be held here.
    SafeRelease(D3D9.d3d);
    D3D9.d3dEx = nullptr;
    // Once CreateDeviceOnce has set exFailed, this block is skipped and the plain interface is
    // used until ForgetExtendedDeviceFailure clears the flag.
    if (!D3D9.exFailed && !D3D9Counters.failCreate9Ex) {
        LogWrite("IDirect3D9Ex オブジェクトを取得します.... ");
        using Create9Ex = HRESULT(WINAPI*)(UINT, IDirect3D9Ex**);
        // Looked up at run time, because systems before Windows Vista do not export
        // Direct3DCreate9Ex. A null address leads on to the plain interface.
        auto create = reinterpret_cast<Create9Ex>(reinterpret_cast<void*>(GetProcAddress(D3D9.module, "Direct3DCreate9Ex")));
        IDirect3D9Ex* ex = nullptr;
        if (create && SUCCEEDED(create(D3D_SDK_VERSION, &ex)) && ex) {
            D3D9.d3dEx = ex;
            D3D9.d3d = ex;
            LogWrite("成功\n");
            return 0;
        }
        // The line stays open; the plain object's attempt continues it.
    }
    LogWrite("IDirect3D9 オブジェクトを取得します.... ");
    using Create9 = IDirect3D9*(WINAPI*)(UINT);
    auto create = reinterpret_cast<Create9>(reinterpret_cast<void*>(GetProcAddress(D3D9.module, "Direct3DCreate9")));
    // The value LogWrite returns serves as the failure code, here and in the functions below; the
    // callers test for nonzero.
    if (!create) return LogWrite("Direct3DCreate9 APIのアドレス取得に失敗しました\n");
    D3D9.d3d = create(D3D_SDK_VERSION);
    if (!D3D9.d3d) return LogWrite("IDirect3D9 オブジェクトの取得に失敗しました\n");
    LogWrite("成功\n");
    return 0;
}

// ---- DirectDraw (vertical blank only) --------------------------------------------------
int CreateDirectDraw() {
    LogWrite("DirectDraw オブジェクトの取得を行います....  ");
    IDirectDraw7* dd = nullptr;
    // A missing CoCreateInstance pointer is handled like a failed creation, and D3D9Startup then
    // reports that the start failed.
    HRESULT hr = SystemDll.CoCreateInstance
                     ? SystemDll.CoCreateInstance(CLSID_DirectDraw7, nullptr, CLSCTX_ALL, IID_IDirectDraw7,
                                                  reinterpret_cast<void**>(&dd))
                     : E_FAIL;
    if (FAILED(hr) || !dd) return LogWrite("オブジェクトの取得に失敗しました\n");
    LogWrite("成功\n");
    LogWrite("引き続き初期化処理... ");
    // An object made by CoCreateInstance, unlike one from DirectDrawCreateEx, needs Initialize
    // before its other methods may be used. The null argument picks the active display driver.
    if (FAILED(dd->Initialize(nullptr))) {
        dd->Release();
        return LogWrite("DirectDrawオブジェクトの初期化に失敗しました\n");
    }
    LogWrite("初期化に成功しました\n");
    // Normal level without a window: the object only waits for the vertical blank, and
    // tying it to the main window makes the window lose its keyboard input under Wine.
    dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL | (Screen.preserveFpu ? DDSCL_FPUPRESERVE : 0));
    D3D9.directDraw = dd;
    if (Screen.dwmMode == 2 && SystemDll.DwmEnableComposition) SystemDll.DwmEnableComposition(0);
    return 0;
}

// ---- device ----------------------------------------------------------------------------
int ShaderLevel() {
    D3DCAPS9 caps = {};
    if (FAILED(D3D9.d3d->GetDeviceCaps(Adapter(), D3DDEVTYPE_HAL, &caps))) return 0;
    const DWORD vs = caps.VertexShaderVersion & 0xFFFF, ps = caps.PixelShaderVersion & 0xFFFF;
    // The low word holds major and minor version as bytes, so 0x200 is 2.0. Level 0 needs both
    // kinds below 2.0 and 300 needs both at 3.0; vertex 3.0 with pixel 2.0 gives 200.
    if (vs < 0x200 && ps < 0x200) return 0;
    if (vs >= 0x300 && ps >= 0x300) return 300;
    return 200;
}

// Does nothing where the system has no DwmEnableComposition, so a caller may use it without
// testing the pointer.
void SetComposition(int enable) {
    if (SystemDll.DwmEnableComposition) SystemDll.DwmEnableComposition(enable ? 1 : 0);
}

// One attempt to make the device (the windowed/full-screen present parameters, the
// mixed and the software vertex-processing tries). 0, -1, or -2 (extended path).
int CreateDeviceOnce() {
    // A reference into D3D9, not a local copy: CreateDepthBuffer and CreateSubBackBuffer later
    // read the multisample settings from it.
    D3DPRESENT_PARAMETERS& pp = D3D9.present;
    MemFill(&pp, 0, sizeof pp);
    pp.BackBufferWidth = static_cast<UINT>(GetScreenWidth());
    pp.BackBufferHeight = static_cast<UINT>(GetScreenHeight());
    D3DDISPLAYMODEEX modeEx = {};
    if (D3D9.windowed) {
        D3DDISPLAYMODE desktop = {};
        D3D9.d3d->GetAdapterDisplayMode(0, &desktop);
        // A window cannot choose the display format, so the back buffer follows the desktop and
        // Screen.colorBitDepth is corrected to fit. A desktop in another format leaves the depth
        // as it was.
        pp.BackBufferFormat = desktop.Format;
        if (desktop.Format == D3DFMT_X8R8G8B8) Screen.colorBitDepth = 32;
        if (desktop.Format == D3DFMT_R5G6B5 || desktop.Format == D3DFMT_X1R5G5B5 || desktop.Format == D3DFMT_A1R5G5B5)
            Screen.colorBitDepth = 16;
        pp.BackBufferCount = 1;
        pp.Windowed = TRUE;
        // Direct3D accepts multisampling only with DISCARD. COPY keeps the back buffer's contents
        // after presenting and allows just one back buffer.
        pp.SwapEffect = Screen.multiSampleType > 0 ? D3DSWAPEFFECT_DISCARD : D3DSWAPEFFECT_COPY;
        // In a window only dwmMode 2 turns composition off; the full-screen branch below turns it
        // off for each value but 1.
        SetComposition(Screen.dwmMode != 2);
    } else {
        const int depth = GetScreenDepth();
        if (depth == 16) {
            // 5-6-5 is taken if the adapter lists at least one mode in it, otherwise 5-5-5.
            pp.BackBufferFormat =
                D3D9.d3d->GetAdapterModeCount(Adapter(), D3DFMT_R5G6B5) ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5;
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
        // The scaling mode is passed by address and read back afterwards, so Gfx.scalingMode can
        // differ from the request in Screen.
        DisplayModeInfo m = ChooseScreenDisplayMode(&scaling);
        Gfx.scalingMode = scaling;
        // A width of zero or less means that no mode was chosen; the size of the game screen is
        // then used for the display.
        if (m.Width <= 0) m.Width = GetScreenWidth(), m.Height = GetScreenHeight();
        D3D9.displayWidth = m.Width;
        D3D9.displayHeight = m.Height;
        // Replaces the size set at the top: in full screen the back buffer has the size of the
        // display, which can be larger than the game screen. The sub back buffer bridges the
        // difference.
        pp.BackBufferWidth = static_cast<UINT>(m.Width);
        pp.BackBufferHeight = static_cast<UINT>(m.Height);
        if (Screen.dwmMode != 1 && SystemDll.DwmEnableComposition) {
            SetComposition(0);
            LogWrite("Desktop Window Manager を無効にしました\n");
        }
        // CreateDeviceEx wants the full-screen mode described a second time, and its size, rate
        // and format have to agree with the present parameters. For a window it gets null instead.
        modeEx.Size = sizeof(D3DDISPLAYMODEEX);
        modeEx.Width = pp.BackBufferWidth;
        modeEx.Height = pp.BackBufferHeight;
        modeEx.RefreshRate = static_cast<UINT>(Screen.refreshRate);
        modeEx.Format = pp.BackBufferFormat;
        modeEx.ScanLineOrdering = D3DSCANLINEORDERING_PROGRESSIVE;
    }
    int msType = Screen.multiSampleType, msQuality = Screen.multiSampleQuality;
    // Only the local copies are lowered. Screen keeps the request, so a later try with another
    // format starts from the full value again.
    if (msType > 0) AdjustMultiSampleFor(pp.BackBufferFormat, pp.Windowed, &msType, &msQuality);
    Gfx.deviceMultiSampleType = msType;
    pp.MultiSampleType = static_cast<D3DMULTISAMPLE_TYPE>(msType);
    pp.MultiSampleQuality = static_cast<DWORD>(msQuality);
    pp.hDeviceWindow = D3D9.window;
    // Direct3D makes no depth surface of its own here, as CreateDepthBuffer makes one that may be
    // larger than the back buffer.
    pp.EnableAutoDepthStencil = FALSE;
    // A multisampled back buffer cannot be lockable, and device creation would fail with both.
    // MeasureBackBufferLock gives up early in that case.
    pp.Flags = msType == 0 ? D3DPRESENTFLAG_LOCKABLE_BACKBUFFER : 0;
    pp.PresentationInterval = GetVSyncWait() ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
    D3D9.backBufferFormat = pp.BackBufferFormat;
    Gfx.swapDiscards = pp.SwapEffect == D3DSWAPEFFECT_DISCARD;

    const DWORD extra = (Screen.multiThreaded ? D3DCREATE_MULTITHREADED : 0) |
                        (Screen.preserveFpu ? D3DCREATE_FPU_PRESERVE : 0);
    // Used for both creation tries below. Each forced failure uses up one count, so
    // failCreateDevice = 2 makes the first try and the software try after it fail. On the extended
    // path the one new reference is stored under both device pointers.
    auto create = [&](DWORD flags) -> HRESULT {
        if (D3D9Counters.failCreateDevice > 0) {
            D3D9Counters.failCreateDevice--;
            return D3DERR_NOTAVAILABLE;
        }
        if (D3D9.d3dEx) {
            if (D3D9Counters.failCreateDeviceEx > 0) {
                D3D9Counters.failCreateDeviceEx--;
                return D3DERR_NOTAVAILABLE;
            }
            IDirect3DDevice9Ex* dev = nullptr;
            HRESULT hr = D3D9.d3dEx->CreateDeviceEx(Adapter(), D3DDEVTYPE_HAL, D3D9.window, flags, &pp,
                                                    pp.Windowed ? nullptr : &modeEx, &dev);
            if (SUCCEEDED(hr)) {
                D3D9.deviceEx = dev;
                D3D9.device = dev;
            }
            return hr;
        }
        return D3D9.d3d->CreateDevice(Adapter(), D3DDEVTYPE_HAL, D3D9.window, flags, &pp, &D3D9.device);
    };
    bool created = false;
    if (!Screen.forceSoftwareVertexProcessing) {
        D3DCAPS9 caps = {};
        D3D9.d3d->GetDeviceCaps(Adapter(), D3DDEVTYPE_HAL, &caps);
        Gfx.mixedVertexProcessing =
            (caps.VertexShaderVersion & 0xFFFF) >= 0x200 && (caps.PixelShaderVersion & 0xFFFF) >= 0x200;
        LogWrite(D3D9.d3dEx ? "IDirect3DDevice9Ex オブジェクトを取得します.... "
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
        // The flag has to match the device in the end: LogCaps reads it to decide how to report
        // the vertex shader version.
        Gfx.mixedVertexProcessing = 0;
        if (FAILED(create(D3DCREATE_SOFTWARE_VERTEXPROCESSING | extra))) {
            D3D9.device = nullptr;
            D3D9.deviceEx = nullptr;
            // The two failure codes differ for SetUpDevice: -2 makes it build a plain Direct3D
            // object before the next try, while the other code lets it retry with the object it
            // has.
            if (D3D9.d3dEx) {
                D3D9.exFailed = 1;
                LogWrite("Direct3DDevice9Ex の作成に失敗しました\n");
                return -2;
            }
            return LogWrite("Direct3DDevice9 の作成に失敗しました\n");
        }
        LogWrite("ソフトウエア頂点演算を使用します\n");
    }
    // At most one frame may be queued, which keeps input close to the picture. Only the extended
    // device has this setting.
    if (D3D9.deviceEx) D3D9.deviceEx->SetMaximumFrameLatency(1);
    Gfx.extendedDevice = D3D9.deviceEx != nullptr;

    // Every buffer of the chain starts in the clear colour.
    const bool background = D3D9.windowed || Screen.fullScreenScaling == FS_EXACT;
    // Scaled full-screen modes start black. D3D9Present then writes only the letterbox rectangle,
    // so this colour is what was put into the area around it.
    const D3DCOLOR color =
        background ? D3DCOLOR_XRGB(Screen.backgroundRed, Screen.backgroundGreen, Screen.backgroundBlue) : 0;
    D3D9.device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    for (int i = 0; i < 3; i++) {
        D3D9.device->Clear(0, nullptr, D3DCLEAR_TARGET, color, 1.0f, 0);
        D3D9.device->Present(nullptr, nullptr, D3D9.window, nullptr);
    }
    // The last Present may have made another buffer current, so the clear is repeated once without
    // presenting.
    D3D9.device->Clear(0, nullptr, D3DCLEAR_TARGET, color, 1.0f, 0);
    // The call adds a reference, which ReleaseDevice gives back. D3D9Present refuses to work
    // without this pointer.
    D3D9.device->GetSwapChain(0, &D3D9.swapChain);
    return 0;
}

// Also used on a device that is only partly made, when some of these pointers are null. Surfaces
// and swap chain go first, since each keeps the device alive; deviceEx is just cleared because it
// shares the reference of device.
void ReleaseDevice() {
    SafeRelease(D3D9.depthSurface);
    SafeRelease(D3D9.subDepthSurface);
    SafeRelease(D3D9.subBackBuffer);
    SafeRelease(D3D9.backBuffer);
    SafeRelease(D3D9.swapChain);
    if (D3D9.device) {
        D3D9.device->Release();
        LogWrite("Direct3DDevice9 の解放 2\n");
    }
    D3D9.device = nullptr;
    D3D9.deviceEx = nullptr;
    Gfx.inScene = 0;
}

// Null marks a format the screen is not expected to have; ReadCaps uses it to log a warning and an
// empty name.
const char* ScreenFormatName(D3DFORMAT f) {
    switch (f) {
        case D3DFMT_X8R8G8B8: return "D3DFMT_X8R8G8B8";
        case D3DFMT_R5G6B5: return "D3DFMT_R5G6B5";
        case D3DFMT_X1R5G5B5: return "D3DFMT_X1R5G5B5";
        default: return nullptr;
    }
}

// Asks twice, because a device with software vertex processing reports the vertex shader version
// of the emulation. The adapter's HAL caps supply the hardware version; all other caps come from
// the device. The back buffer should exist by now, as its format is read here too.
void ReadCaps() {
    D3DCAPS9 caps = {};
    D3D9.device->GetDeviceCaps(&caps);
    D3DCAPS9 hal = {};
    D3D9.d3d->GetDeviceCaps(Adapter(), D3DDEVTYPE_HAL, &hal);
    DeviceCaps& c = Gfx.caps;
    c = DeviceCaps{};
    // A driver that reports zero for a side is taken to support 256.
    c.maxTextureWidth = caps.MaxTextureWidth ? static_cast<int>(caps.MaxTextureWidth) : 256;
    c.maxTextureHeight = caps.MaxTextureHeight ? static_cast<int>(caps.MaxTextureHeight) : 256;
    // The largest square that fits: 4096 by 2048 gives 2048.
    c.maxTextureSize = c.maxTextureWidth < c.maxTextureHeight ? c.maxTextureWidth : c.maxTextureHeight;
    c.maxPrimitiveCount = static_cast<int>(caps.MaxPrimitiveCount);
    c.maxVertexIndex = static_cast<int>(caps.MaxVertexIndex);
    c.maxTextureBlendStages = static_cast<int>(caps.MaxTextureBlendStages);
    c.renderTargetCount = caps.NumSimultaneousRTs > 16 ? 16 : static_cast<int>(caps.NumSimultaneousRTs);
    c.vertexShaderVersion = hal.VertexShaderVersion;
    c.pixelShaderVersion = caps.PixelShaderVersion;
    // With forced software vertex processing the three shader flags keep the zero from the reset
    // above, whatever the versions say.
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
    D3D9.d3d->GetAdapterIdentifier(0, 0, &id);
    LogFormat("Driver:%s  Description:%s", id.Driver, id.Description);
    D3DSURFACE_DESC desc = {};
    // The format is read from the buffer that was really made. Without a buffer the description
    // stays zero, which is D3DFMT_UNKNOWN.
    if (D3D9.backBuffer) D3D9.backBuffer->GetDesc(&desc);
    Gfx.screenFormat = desc.Format;
    D3D9.backBufferFormat = desc.Format;
    if (!ScreenFormatName(desc.Format)) LogFormat("バックバッファが対応していないフォーマット %d です", desc.Format);
    LogFormat("画面のフォーマットは %s です", ScreenFormatName(desc.Format) ? ScreenFormatName(desc.Format) : "");
}

// Fetches the device caps again, because Gfx.caps holds the hardware's vertex shader version and
// the log also shows the emulated one.
void LogCaps() {
    D3DCAPS9 caps = {};
    D3D9.device->GetDeviceCaps(&caps);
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

// Copies n rows of n pixels from a locked rectangle into a system-memory surface: the
// time since t0 once done, -1 when the surface does not lock.
int64_t CopyIntoSystemSurface(IDirect3DSurface9* sys, const D3DLOCKED_RECT& src, int n, int bpp, int64_t t0) {
    D3DLOCKED_RECT dst = {};
    if (FAILED(sys->LockRect(&dst, nullptr, 0))) return -1;
    // Copied row by row, since either surface may pad its rows to a pitch larger than n * bpp.
    for (int y = 0; y < n; y++)
        MemCopy(static_cast<char*>(dst.pBits) + y * dst.Pitch, static_cast<const char*>(src.pBits) + y * src.Pitch,
                static_cast<size_t>(n * bpp));
    sys->UnlockRect();
    return GetTimeUs() - t0;
}

// Times the two ways of reading the screen and keeps the faster.
void MeasureBackBufferLock() {
    // Stays 0 on each early return below; only a measured win turns direct locking on.
    Gfx.backBufferLockable = 0;
    if (Gfx.deviceMultiSampleType > 0) {
        LogWrite("フルシーンアンチエイリアスを使用する場合はバックバッファはロックできません\n");
        return;
    }
    // Halved until the square fits on the screen: for 320 by 240 it becomes 128.
    int n = 256;
    while (n > GetScreenWidth() || n > GetScreenHeight()) n /= 2;
    int64_t direct = -1, copy = -1;
    const D3DFORMAT fmt = D3D9.backBufferFormat;
    const int bpp = fmt == D3DFMT_X8R8G8B8 || fmt == D3DFMT_A8R8G8B8 ? 4 : 2;
    // Both times are reset in each pass, so the third pass alone decides.
    for (int pass = 0; pass < 3; pass++) {
        direct = copy = -1;
        IDirect3DSurface9* sys = nullptr;
        // Both ways end with a copy into this surface, so the two times differ only in how the
        // pixels are reached.
        if (SUCCEEDED(D3D9.device->CreateOffscreenPlainSurface(n, n, fmt, D3DPOOL_SYSTEMMEM, &sys, nullptr))) {
            int64_t t0 = GetTimeUs();
            RECT rc = {0, 0, n, n};
            D3DLOCKED_RECT src = {};
            if (SUCCEEDED(D3D9.backBuffer->LockRect(&src, &rc, D3DLOCK_READONLY))) {
                direct = CopyIntoSystemSurface(sys, src, n, bpp, t0);
                D3D9.backBuffer->UnlockRect();
            }
            IDirect3DSurface9* rt = nullptr;
            IDirect3DSurface9* sys2 = nullptr;
            // The second time includes making the temporary surfaces, the stretch on the card and
            // the transfer to system memory.
            t0 = GetTimeUs();
            // Each step needs the result of the one before, so the chain stops at the first
            // failure, with copy left at -1 and the pointers not yet filled still null.
            if (SUCCEEDED(D3D9.device->CreateRenderTarget(n, n, fmt, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr)) &&
                SUCCEEDED(D3D9.device->StretchRect(D3D9.backBuffer, &rc, rt, nullptr, D3DTEXF_NONE)) &&
                SUCCEEDED(D3D9.device->CreateOffscreenPlainSurface(n, n, fmt, D3DPOOL_SYSTEMMEM, &sys2, nullptr)) &&
                SUCCEEDED(D3D9.device->GetRenderTargetData(rt, sys2)) &&
                SUCCEEDED(sys2->LockRect(&src, nullptr, D3DLOCK_READONLY))) {
                copy = CopyIntoSystemSurface(sys, src, n, bpp, t0);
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
    // On a tie the copy through the render target is kept.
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
    if (!D3D9.d3d) return -1;
    ReleaseDevice();
    // With both shader versions below 2.0 the multisample request is dropped, and in Screen
    // itself, so it stays dropped for all tries.
    if (ShaderLevel() < 200) Screen.multiSampleType = 0, Screen.multiSampleQuality = 0;
    int tries = 0;
    for (;;) {
        const int created = CreateDeviceOnce();
        if (created == 0) break;
        // Counted before the test: the fourth failure returns at once. Try 2 runs with 32-bit
        // colour, try 3 also at 800 by 600, try 4 at 1024 by 768.
        if (++tries == 4) return -1;
        // The extended device failed (exFailed is set now): the remaining tries use a
        // plain Direct3D object, which CreateDirect3DObject now makes.
        if (created == -2 && CreateDirect3DObject() != 0) return -1;
        if (tries == 1) Screen.colorBitDepth = 32;
        if (tries == 2) Screen.width = 800, Screen.height = 600;
        if (tries == 3) Screen.width = 1024, Screen.height = 768;
    }
    MeasureVBlankPeriod();
    // Has to come before ReadCaps, which takes the format from this buffer, and before
    // MeasureBackBufferLock, which locks it. ReadCaps in turn sets the backBufferFormat passed to
    // ChooseTextureFormats.
    D3D9.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &D3D9.backBuffer);
    LogWrite("成功\n");
    ReadCaps();
    if (ChooseTextureFormats(D3D9.backBufferFormat) != 0) return -1;
    ChooseDepthFormats();
    LogCaps();
    MeasureBackBufferLock();
    return 0;
}

// Needs a finished SetUpDevice, because the device and D3D9.present come from there. On success
// the new surface is bound and cleared.
int CreateDepthBuffer() {
    SafeRelease(D3D9.depthSurface);
    LogWrite("Ｚバッファを作成します.... ");
    int w, h;
    // A set size counts only if both sides are positive. Otherwise each side grows to a power of
    // two: 640 by 480 gives 1024 by 512.
    if (Screen.depthBufferSizeSet && Screen.depthBufferWidth > 0 && Screen.depthBufferHeight > 0) {
        w = Screen.depthBufferWidth, h = Screen.depthBufferHeight;
    } else {
        // Power-of-two draw-target textures must fit in it too.
        w = 1, h = 1;
        while (w < GetScreenWidth()) w <<= 1;
        while (h < GetScreenHeight()) h <<= 1;
    }
    // 16 bits unless a depth was set; a set value other than 24 or 32 also ends up with the 16-bit
    // format.
    const int bits = Screen.depthBitDepthSet ? Screen.depthBitDepth : 16;
    const uint32_t format = bits == 24 ? TextureFormats.depth24 : bits == 32 ? TextureFormats.depth32 : TextureFormats.depth16;
    HRESULT hr = E_FAIL;
    if (D3D9Counters.failDepthBuffer > 0) {
        D3D9Counters.failDepthBuffer--;
    } else {
        // Uses the multisample type and quality of the back buffer, because Direct3D wants the
        // render target and the depth surface bound with it to agree.
        hr = D3D9.device->CreateDepthStencilSurface(w, h, static_cast<D3DFORMAT>(format), D3D9.present.MultiSampleType,
                                                    D3D9.present.MultiSampleQuality, TRUE, &D3D9.depthSurface,
                                                    nullptr);
    }
    if (FAILED(hr)) {
        D3D9.depthSurface = nullptr;
        return LogWrite("Ｚバッファの作成に失敗しました\n");
    }
    // Remembered for CreateSubBackBuffer, which needs size and format for the second depth
    // surface.
    D3D9.depthWidth = w, D3D9.depthHeight = h;
    D3D9.depthFormat = static_cast<D3DFORMAT>(format);
    D3D9.device->SetDepthStencilSurface(D3D9.depthSurface);
    // A new surface has undefined contents; 1.0 is the far end of the depth range.
    D3D9.device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    LogWrite("成功\n");
    return 0;
}

// The sub back buffer is not multisampled (it is stretched onto the back buffer), so on
// a multisampled device it cannot share the device's depth buffer: like an image target
// it then gets a depth surface of its own, of the same size and format. The screen binds
// it (DeviceDepthSurface) whenever the sub back buffer is the draw target.
int CreateSubBackBuffer() {
    // An existing buffer is kept as it is, so the call can be repeated without replacing the
    // surface that is being drawn to.
    if (D3D9.subBackBuffer) return 0;
    // Drawing collected so far belongs to the present target, so it is sent and the scene closed
    // before D3D9ScreenSurface starts to return the new surface.
    FlushBatch();
    EndSceneIfNeeded();
    HRESULT hr = D3D9.device->CreateRenderTarget(GetScreenWidth(), GetScreenHeight(), D3D9.backBufferFormat,
                                                 D3DMULTISAMPLE_NONE, 0, TRUE, &D3D9.subBackBuffer, nullptr);
    if (SUCCEEDED(hr) && D3D9.present.MultiSampleType != D3DMULTISAMPLE_NONE) {
        // Takes the size recorded by CreateDepthBuffer, so that function has to run first.
        hr = D3D9.device->CreateDepthStencilSurface(D3D9.depthWidth, D3D9.depthHeight, D3D9.depthFormat,
                                                    D3DMULTISAMPLE_NONE, 0, TRUE, &D3D9.subDepthSurface, nullptr);
        if (FAILED(hr)) D3D9.subDepthSurface = nullptr;
    }
    // Either everything needed exists or nothing: a failed depth surface also gives up the colour
    // buffer.
    if (FAILED(hr)) {
        SafeRelease(D3D9.subBackBuffer);
        return LogWrite("サブバックバッファの作成に失敗しました\n");
    }
    // A new render target has undefined contents, so it starts black.
    D3D9.device->ColorFill(D3D9.subBackBuffer, nullptr, 0);
    return 0;
}

// The timer is stopped first and armed again at the end, so one tick leads to at most one present.
// It ends by itself once drawing no longer goes to SCREEN_FRONT or graphics cannot draw. While the
// window is inactive it goes on ticking without presenting.
void CALLBACK FrontTimerProc(HWND window, UINT, UINT_PTR id, DWORD) {
    KillTimer(window, id);
    Gfx.frontTimerArmed = 0;
    if (DrawSet.drawTarget != SCREEN_FRONT || !GraphicsCanDraw()) return;
    if (WindowState.WindowActive) PresentScreen();
    D3D9ArmFrontTimer(1);
}

}  // namespace

// ---- public to the Windows modules -----------------------------------------------------
void SetGraphicsWindow(HWND window) { D3D9.window = window; }
// Lets the next CreateDirect3DObject try the extended interface again.
void ForgetExtendedDeviceFailure() { D3D9.exFailed = 0; }
HWND GetGraphicsWindow() { return D3D9.window; }

// Reports the multisample type of the bound render target and depth surface, with -1 where none is
// bound or there is no device. Direct3D wants the two to agree while drawing, which is what a
// caller can compare.
void DescribeBoundTargets(int* targetMultiSample, int* depthMultiSample) {
    auto samples = [](IDirect3DSurface9* s) {
        if (!s) return -1;
        D3DSURFACE_DESC desc = {};
        s->GetDesc(&desc);
        // Gives back the reference that the Get call added.
        s->Release();
        return static_cast<int>(desc.MultiSampleType);
    };
    IDirect3DSurface9* target = nullptr;
    IDirect3DSurface9* depth = nullptr;
    if (D3D9.device) {
        D3D9.device->GetRenderTarget(0, &target);
        D3D9.device->GetDepthStencilSurface(&depth);
    }
    if (targetMultiSample) *targetMultiSample = samples(target);
    if (depthMultiSample) *depthMultiSample = samples(depth);
}

// Returns a rectangle as 32-bit pixels with alpha on top, width values to a row without padding. A
// null surface means the sub back buffer if it exists, else the back buffer. The rectangle has to
// lie inside the surface and out has to hold width * height values, as neither is checked.
int ReadSurfacePixels(void* surface, int x, int y, int width, int height, uint32_t* out) {
    if (!D3D9.device) return -1;
    // Drawing that is still batched would be missing from the result.
    FlushBatch();
    EndSceneIfNeeded();
    IDirect3DSurface9* src = surface ? static_cast<IDirect3DSurface9*>(surface)
                                     : (D3D9.subBackBuffer ? D3D9.subBackBuffer : D3D9.backBuffer);
    D3DSURFACE_DESC desc = {};
    src->GetDesc(&desc);
    IDirect3DSurface9* sys = nullptr;
    // GetRenderTargetData wants a target of equal size and format, so the whole surface is
    // transferred even for a small rectangle.
    if (FAILED(D3D9.device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &sys,
                                                        nullptr)))
        return -1;
    int result = -1;
    D3DLOCKED_RECT lr = {};
    if (SUCCEEDED(D3D9.device->GetRenderTargetData(src, sys)) && SUCCEEDED(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
        for (int j = 0; j < height; j++) {
            const unsigned char* row = static_cast<const unsigned char*>(lr.pBits) + (y + j) * lr.Pitch;
            for (int i = 0; i < width; i++) {
                uint32_t v;
                if (desc.Format == D3DFMT_R5G6B5) {
                    uint16_t p = reinterpret_cast<const uint16_t*>(row)[x + i];
                    uint32_t r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
                    // Scales each channel to the full range: a red of 16 gives 16 * 255 / 31 =
                    // 131, and 31 gives exactly 255.
                    v = 0xFF000000u | ((r * 255 / 31) << 16) | ((g * 255 / 63) << 8) | (b * 255 / 31);
                } else if (desc.Format == D3DFMT_X1R5G5B5 || desc.Format == D3DFMT_A1R5G5B5) {
                    uint16_t p = reinterpret_cast<const uint16_t*>(row)[x + i];
                    uint32_t r = (p >> 10) & 31, g = (p >> 5) & 31, b = p & 31;
                    // X1R5G5B5 has no alpha, so its pixels are made opaque. In A1R5G5B5 the top
                    // bit chooses between opaque and clear.
                    v = ((desc.Format == D3DFMT_X1R5G5B5 || (p & 0x8000)) ? 0xFF000000u : 0) | ((r * 255 / 31) << 16) |
                        ((g * 255 / 31) << 8) | (b * 255 / 31);
                } else {
                    // The remaining formats are read as four bytes a pixel and passed on
                    // unchanged, apart from the unused byte of X8R8G8B8, which becomes full alpha.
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

// ---- the device layer: the table entries of the device's life and the screen ------------
int D3D9Startup() {
    // The library's main window; a program of our own tests may have set another.
    if (WindowState.MainWindow) D3D9.window = static_cast<HWND>(WindowState.MainWindow);
    D3D9.windowed = GraphicsWindowed();
    D3D9.module = LoadLibraryA("d3d9.dll");
    // Without the runtime the game still runs, in software.
    if (!D3D9.module) LogWrite("d3d9.dll の読み込みに失敗しました\n");
    // Needed for software rendering too, because D3D9WaitVBlank waits through this object. It is
    // the one failure that stops the start instead of falling back.
    if (CreateDirectDraw() != 0) {
        if (D3D9.module) FreeLibrary(D3D9.module);
        D3D9.module = nullptr;
        return GFX_STARTUP_FAILED;
    }
    if (D3D9.module && !Screen.softwareRenderingOnly) {
        // The device's tries change the screen settings; a screen in software keeps the
        // ones asked for.
        const int width = Screen.width, height = Screen.height, depth = Screen.colorBitDepth;
        // Runs once; the loop only lets each failed step break out to the shared release code
        // below it.
        do {
            if (CreateDirect3DObject() != 0) break;
            if (SetUpDevice() != 0) break;
            if (CreateDepthBuffer() != 0) break;
            // The pixel-shader path is not built: the fixed-function combiners serve
            // every blend mode, and the lookup volume that only shaders read is not made.
            Gfx.shadersUsable = 0;
            // The result is not looked at, because D3D9Present tries again as long as the buffer
            // is missing.
            if (!D3D9.windowed && Gfx.scalingMode != FS_EXACT) CreateSubBackBuffer();
            if (!D3D9.windowed && Gfx.scalingMode != FS_EXACT) {
                // Kept for D3D9Present, which uses it as the destination rectangle on the display.
                Gfx.letterbox = ComputeLetterbox(D3D9.displayWidth, D3D9.displayHeight, GetScreenWidth(),
                                                 GetScreenHeight());
            }
            return GFX_STARTUP_DEVICE;
        } while (false);
        // What the tries made goes; DirectDraw stays for the software renderer's
        // vertical-blank waits, the runtime until shutdown.
        ReleaseDevice();
        // Follows ReleaseDevice, since the device was made from this object.
        SafeRelease(D3D9.d3d);
        D3D9.d3dEx = nullptr;
        Screen.width = width, Screen.height = height, Screen.colorBitDepth = depth;
    }
    return GFX_STARTUP_SOFTWARE;
}

// The timer goes first, because its callback would present through a device that is about to
// disappear. The DLL goes last, since the code of the Direct3D objects lives in it. After a start
// in software there is no device, and those steps find null.
void D3D9Shutdown() {
    if (Gfx.frontTimerArmed) D3D9ArmFrontTimer(0);
    ReleaseDevice();
    SafeRelease(D3D9.d3d);
    D3D9.d3dEx = nullptr;
    SafeRelease(D3D9.directDraw);
    if (D3D9.module) {
        FreeLibrary(D3D9.module);
        LogWrite("d3d9.dll の解放 1\n");
    }
    D3D9.module = nullptr;
}

int D3D9Present() {
    if (!D3D9.device || !D3D9.swapChain) return -1;
    // Catches up when the buffer could not be made at the start; without it a smaller game screen
    // would not be stretched to the display.
    if (!D3D9.windowed && Gfx.scalingMode != FS_EXACT && !D3D9.subBackBuffer) CreateSubBackBuffer();
    if (Screen.emulate320x240) {
        // Only the top left 320 by 240 pixels are used, and each becomes a block of 2 by 2.
        RECT src = {0, 0, 320, 240}, dst = {0, 0, 640, 480};
        if (D3D9.subBackBuffer &&
            FAILED(D3D9.device->StretchRect(D3D9.subBackBuffer, &src, D3D9.backBuffer, &dst, D3DTEXF_NONE)))
            return -1;
    } else if (D3D9.subBackBuffer) {
        HRESULT hr;
        if (D3D9.windowed || Gfx.scalingMode == FS_EXACT) {
            hr = D3D9.device->StretchRect(D3D9.subBackBuffer, nullptr, D3D9.backBuffer, nullptr, D3DTEXF_NONE);
        } else {
            RECT dst = {Gfx.letterbox.left, Gfx.letterbox.top, Gfx.letterbox.right, Gfx.letterbox.bottom};
            const DWORD caps = Gfx.caps.stretchRectFilterCaps;
            // Point sampling keeps hard pixel edges and needs the matching cap; without it NONE
            // leaves the choice to the driver. Linear filtering takes over only for FS_LARGEST,
            // and only where the card offers it.
            D3DTEXTUREFILTERTYPE filter = (caps & D3DPTFILTERCAPS_MAGFPOINT) ? D3DTEXF_POINT : D3DTEXF_NONE;
            if (Gfx.scalingMode == FS_LARGEST && (caps & D3DPTFILTERCAPS_MAGFLINEAR)) filter = D3DTEXF_LINEAR;
            hr = D3D9.device->StretchRect(D3D9.subBackBuffer, nullptr, D3D9.backBuffer, &dst, filter);
        }
        if (FAILED(hr)) return -1;
    }
    HRESULT hr;
    // Shows afterwards whether Present waited: at 60 Hz a blank comes about every 16,700
    // microseconds, so a return in under 500 is treated as no wait.
    const int64_t before = GetTimeUs();
    if (D3D9.windowed) {
        RECT src = {0, 0, GetScreenWidth(), GetScreenHeight()};
        // The window may be scaled: a width of 640 at a rate of 1.5 gives 960. A rate of zero or
        // less counts as 1.0.
        RECT dst = {0, 0, static_cast<LONG>(GetScreenWidth() * (WindowState.SizeRateX > 0 ? WindowState.SizeRateX : 1.0)),
                    static_cast<LONG>(GetScreenHeight() * (WindowState.SizeRateY > 0 ? WindowState.SizeRateY : 1.0))};
        hr = D3D9.swapChain->Present(&src, &dst, D3D9.window, nullptr, 0);
    } else {
        hr = D3D9.swapChain->Present(nullptr, nullptr, D3D9.window, nullptr, 0);
    }
    if (FAILED(hr)) return -1;
    // Repainting an inactive window: drivers may not wait for the blank then.
    if (WindowState.RunWhileInactive && GetVSyncWait() && GetTimeUs() - before < 500) SoftwareVBlankWait();
    D3D9Counters.presents++;
    return 0;
}

// Returned without adding a reference, so the caller must not release it. The answer changes when
// the sub back buffer is made or released, so it should be asked for again and not stored.
GfxObject D3D9ScreenSurface() { return D3D9.subBackBuffer ? D3D9.subBackBuffer : D3D9.backBuffer; }

// A separate depth surface exists only beside a sub back buffer on a multisampled device;
// otherwise both targets use the one from CreateDepthBuffer.
GfxObject D3D9DepthSurface() { return D3D9.subDepthSurface ? D3D9.subDepthSurface : D3D9.depthSurface; }

// Unlike D3D9DepthSurface, this keeps returning the surface with the device's multisampling when a
// second one exists.
GfxObject D3D9SharedDepthSurface() { return D3D9.depthSurface; }

// With a null out it counts the modes above 15 bits, so a caller can size an array first. With an
// array it stops as soon as that is full.
int D3D9EnumDisplayModes(DisplayModeInfo* out, int capacity) {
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

void D3D9DesktopMode(int* width, int* height, int* bits) {
    HDC dc = GetDC(nullptr);
    if (width) *width = GetDeviceCaps(dc, HORZRES);
    if (height) *height = GetDeviceCaps(dc, VERTRES);
    // Colour depth is planes times bits per plane's pixel: 1 * 32 = 32 on a usual desktop.
    if (bits) *bits = GetDeviceCaps(dc, PLANES) * GetDeviceCaps(dc, BITSPIXEL);
    ReleaseDC(nullptr, dc);
}

// Blocks until the next vertical blank begins. It works without a Direct3D device, but gives -1
// when there is no DirectDraw object.
int D3D9WaitVBlank() {
    if (!D3D9.directDraw) return -1;
    return SUCCEEDED(D3D9.directDraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr)) ? 0 : -1;
}

void D3D9ArmFrontTimer(int arm) {
    if (!D3D9.window) return;
    if (arm) {
        // Setting the same id on the same window replaces the running timer, so arming twice
        // restarts the 32 milliseconds and does not add a second one. The callback runs only while
        // the window's thread dispatches messages.
        SetTimer(D3D9.window, 0x7FFF, 32, FrontTimerProc);
        Gfx.frontTimerArmed = 1;
    } else {
        KillTimer(D3D9.window, 0x7FFF);
        Gfx.frontTimerArmed = 0;
    }
}

}  // namespace Korin
