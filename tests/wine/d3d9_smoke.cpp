// Proves the Direct3D 9 chain under Wine: loads "d3d9.dll" by name, creates a device
// on a window, clears the back buffer to a known colour, checks it by reading the
// render target back, presents, and keeps the window up until the driving script
// (d3d9_smoke.sh) has looked at the screen.
//
//   d3d9_smoke.exe READY_FILE DONE_FILE
#include <windows.h>
#include <d3d9.h>

#include <cstdio>

static const D3DCOLOR kClear = D3DCOLOR_XRGB(0x20, 0xA0, 0x60);

static bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "KorinD3D9Smoke";
    RegisterClassA(&wc);
    HWND window = CreateWindowA(wc.lpszClassName, "d3d9 smoke", WS_POPUP | WS_VISIBLE, 100, 100, 320, 240, nullptr,
                                nullptr, wc.hInstance, nullptr);
    if (!window) return 3;

    HMODULE dll = LoadLibraryA("d3d9.dll");
    using Create9 = IDirect3D9*(WINAPI*)(UINT);
    auto create = dll ? reinterpret_cast<Create9>(reinterpret_cast<void*>(GetProcAddress(dll, "Direct3DCreate9")))
                      : nullptr;
    IDirect3D9* d3d = create ? create(D3D_SDK_VERSION) : nullptr;
    if (!d3d) {
        std::printf("Direct3DCreate9 failed\n");
        return 4;
    }
    D3DPRESENT_PARAMETERS pp = {};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferWidth = 320;
    pp.BackBufferHeight = 240;
    pp.hDeviceWindow = window;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    IDirect3DDevice9* device = nullptr;
    HRESULT hr = d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                   D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device);
    if (FAILED(hr)) {
        std::printf("CreateDevice failed: %08lx\n", static_cast<unsigned long>(hr));
        return 5;
    }

    int rc = 0;
    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* copy = nullptr;
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kClear, 1.0f, 0);
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    device->CreateOffscreenPlainSurface(320, 240, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
    if (!back || !copy || FAILED(device->GetRenderTargetData(back, copy))) {
        std::printf("read-back failed\n");
        rc = 6;
    } else {
        D3DLOCKED_RECT lr;
        copy->LockRect(&lr, nullptr, D3DLOCK_READONLY);
        DWORD pixel = static_cast<DWORD*>(lr.pBits)[120 * (lr.Pitch / 4) + 160] & 0xffffff;
        copy->UnlockRect();
        std::printf("back buffer centre %06lx\n", static_cast<unsigned long>(pixel));
        if (pixel != (kClear & 0xffffff)) rc = 7;
    }
    if (copy) copy->Release();
    if (back) back->Release();

    // Present until the script has seen the window (or gives up).
    if (FILE* f = std::fopen(argv[1], "w")) std::fclose(f);
    for (int i = 0; i < 1000 && !Exists(argv[2]); i++) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, kClear, 1.0f, 0);
        if (FAILED(device->Present(nullptr, nullptr, nullptr, nullptr))) rc = 8;
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
        Sleep(10);
    }
    device->Release();
    d3d->Release();
    DestroyWindow(window);
    return rc;
}
