// KrGraphicsGdi.cpp - the software renderer's screen on Windows: frames shown in the main
// window with GDI (SetDIBitsToDevice, StretchDIBits with BI_BITFIELDS), and the display
// changed with ChangeDisplaySettingsA for full-screen software rendering.
//
// These are entries of the Windows graphics table (KrGraphicsD3D9Ops.cpp); they need no
// Direct3D object and work whether or not one was made. The neutral core decides what
// goes where (KrGraphicsSoft.cpp); nothing here decides anything.
#include <windows.h>

#include "KrGraphicsD3D9.h"
#include "KrGraphicsDevice.h"

namespace Korin {

namespace {

// A DIB header with the three colour masks after it.
struct BitfieldsInfo {
    BITMAPINFOHEADER header;
    DWORD masks[3];
};

}  // namespace

int GdiPresentFrame(const SoftwareFrame* f) {
    HWND window = GetGraphicsWindow();
    if (!window || !f || !f->pixels || (f->bitsPerPixel != 16 && f->bitsPerPixel != 32)) return -1;
    HDC dc = GetDC(window);
    if (!dc) return -1;
    BitfieldsInfo info = {};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    // The pitch in pixels, top-down rows.
    info.header.biWidth = f->pitch / (f->bitsPerPixel / 8);
    info.header.biHeight = -f->height;
    info.header.biPlanes = 1;
    info.header.biBitCount = static_cast<WORD>(f->bitsPerPixel);
    // 32-bit X8R8G8B8 is BI_RGB's own layout, which GDI copies without reading masks;
    // other layouts (5-6-5) name their masks.
    const bool plain = f->bitsPerPixel == 32 && f->redMask == 0xFF0000u && f->greenMask == 0xFF00u &&
                       f->blueMask == 0xFFu;
    info.header.biCompression = plain ? BI_RGB : BI_BITFIELDS;
    if (!plain) {
        info.masks[0] = f->redMask;
        info.masks[1] = f->greenMask;
        info.masks[2] = f->blueMask;
    }
    const BITMAPINFO* bi = reinterpret_cast<const BITMAPINFO*>(&info);
    if (f->blackFill) {
        RECT client;
        GetClientRect(window, &client);
        HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(BLACK_BRUSH));
        HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
        Rectangle(dc, client.left, client.top, client.right + 1, client.bottom + 1);
        SelectObject(dc, oldPen);
        SelectObject(dc, oldBrush);
    }
    const int sw = f->source.right - f->source.left, sh = f->source.bottom - f->source.top;
    const int dw = f->dest.right - f->dest.left, dh = f->dest.bottom - f->dest.top;
    int lines;
    if (sw == dw && sh == dh) {
        lines = SetDIBitsToDevice(dc, f->dest.left, f->dest.top, static_cast<DWORD>(sw), static_cast<DWORD>(sh),
                                  f->source.left, f->source.top, 0, static_cast<UINT>(f->height), f->pixels, bi,
                                  DIB_RGB_COLORS);
    } else {
        SetStretchBltMode(dc, COLORONCOLOR);
        lines = StretchDIBits(dc, f->dest.left, f->dest.top, dw, dh, f->source.left, f->source.top, sw, sh, f->pixels,
                              bi, DIB_RGB_COLORS, SRCCOPY);
        if (lines == static_cast<int>(GDI_ERROR)) lines = 0;
    }
    ReleaseDC(window, dc);
    return lines > 0 ? 0 : -1;
}

int GdiSetDisplayMode(int width, int height, int bits, int refreshRate, int fullScreen) {
    DEVMODEA mode;
    ZeroMemory(&mode, sizeof mode);
    mode.dmSize = sizeof mode;
    mode.dmBitsPerPel = static_cast<DWORD>(bits);
    mode.dmPelsWidth = static_cast<DWORD>(width);
    mode.dmPelsHeight = static_cast<DWORD>(height);
    mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
    if (refreshRate > 0) {
        mode.dmFields |= DM_DISPLAYFREQUENCY;
        mode.dmDisplayFrequency = static_cast<DWORD>(refreshRate);
    }
    if (ChangeDisplaySettingsA(&mode, fullScreen ? CDS_FULLSCREEN : 0) != DISP_CHANGE_SUCCESSFUL) return -1;
    // The letterbox is in display pixels: the window covers the display.
    if (HWND window = GetGraphicsWindow())
        SetWindowPos(window, HWND_TOPMOST, 0, 0, width, height, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    return 0;
}

void GdiRestoreDisplayMode() { ChangeDisplaySettingsA(nullptr, 0); }

}  // namespace Korin
