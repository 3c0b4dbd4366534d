// KrGraphicsD3D9State.h - what the two halves of the Direct3D 9 back end share: the
// device layer (KrGraphicsD3D9.cpp: set-up, fall-backs, presenting, shutdown) and the
// operations table (KrGraphicsD3D9Ops.cpp: the core's device calls). Windows modules
// outside the back end use KrGraphicsD3D9.h instead.
#pragma once

#include "../KrGraphics.h"
#include "../KrGraphicsDevice.h"

#include <windows.h>

#include <d3d9.h>
#include <ddraw.h>

namespace Korin {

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
extern D3D9State D3D9;

inline UINT Adapter() { return Screen.useAdapter ? static_cast<UINT>(Screen.adapterIndex) : 0; }

inline int Hr(HRESULT hr) { return SUCCEEDED(hr) ? 0 : (static_cast<int>(hr) < 0 ? static_cast<int>(hr) : -1); }

inline IDirect3DSurface9* AsSurface(GfxObject o) { return static_cast<IDirect3DSurface9*>(o); }
inline IDirect3DBaseTexture9* AsBase(GfxObject o) { return static_cast<IDirect3DBaseTexture9*>(o); }

template <typename T>
void SafeRelease(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// Lowers a multisample request until the format (and D16) support it; adapter 0 always.
void AdjustMultiSampleFor(D3DFORMAT format, BOOL windowed, int* type, int* quality);

// The device layer (KrGraphicsD3D9.cpp): the first entries of the platform's table,
// documented with GraphicsBackend.
int D3D9Startup();
void D3D9Shutdown();
int D3D9EnumDisplayModes(DisplayModeInfo* out, int capacity);
void D3D9DesktopMode(int* width, int* height, int* bits);
int D3D9Present();
GfxObject D3D9ScreenSurface();
GfxObject D3D9DepthSurface();
GfxObject D3D9SharedDepthSurface();
int D3D9WaitVBlank();
void D3D9ArmFrontTimer(int arm);

// The software renderer's screen (KrGraphicsGdi.cpp): the table's last entries.
int GdiPresentFrame(const SoftwareFrame* frame);
int GdiSetDisplayMode(int width, int height, int bits, int refreshRate, int fullScreen);
void GdiRestoreDisplayMode();

}  // namespace Korin
