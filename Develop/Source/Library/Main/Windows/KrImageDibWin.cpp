// KrImageDibWin.cpp - the platform's DIB drawing (ImageDibBackend, KrImageDib.h): GDI
// draws a DIB that the library's own decoder does not know into a 24-bit top-down DIB
// section, whose rows are copied into a new RGB24 PixelImage.
#include "../KrImageDib.h"
#include "../KrLog.h"

#include <windows.h>

#include <cstring>

namespace Korin {

// Converts a DIB to RGB24 by letting GDI do the decoding. The source is drawn into a temporary
// 24-bit section of the same size, and the section's memory is then copied into a newly created
// PixelImage. The DC, bitmap and section bits live only for the one call, and callers reach the
// converter through the backend table. The header sizes must match because the caller's
// K_BITMAPINFO pointer is handed to GDI as a BITMAPINFO.
static_assert(sizeof(K_BITMAPINFOHEADER) == sizeof(BITMAPINFOHEADER), "the DIB header layouts match");

namespace {

int GdiDibToRgb24(const K_BITMAPINFO* info, const void* bits, PixelImage* out) {
    std::memset(out, 0, sizeof *out);
    const LONG width = info->bmiHeader.biWidth;
    const LONG height = info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
    if (width <= 0 || height <= 0) return LogWrite("ＤＩＢの作成に失敗しました3\n");

    BITMAPINFO section;
    std::memset(&section, 0, sizeof section);
    section.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    section.bmiHeader.biWidth = width;
    // A negative height makes the section top-down, so row 0 in memory is the top row whichever
    // way the source runs; a source biHeight of -50 or 50 gives -50 here.
    section.bmiHeader.biHeight = -height;
    section.bmiHeader.biPlanes = 1;
    section.bmiHeader.biBitCount = 24;
    section.bmiHeader.biCompression = BI_RGB;
    HDC dc = CreateCompatibleDC(nullptr);
    void* sectionBits = nullptr;
    HBITMAP bitmap = dc ? CreateDIBSection(dc, &section, DIB_RGB_COLORS, &sectionBits, nullptr, 0) : nullptr;
    if (!bitmap || !sectionBits) {
        if (dc) DeleteDC(dc);
        return LogWrite("ＤＩＢの作成に失敗しました3\n");
    }
    HGDIOBJ old = SelectObject(dc, bitmap);
    const int lines = SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), 0, 0, 0,
                                        static_cast<UINT>(height), bits,
                                        reinterpret_cast<const BITMAPINFO*>(info), DIB_RGB_COLORS);
    // GDI may batch drawing, so it is flushed before the section's memory is read directly.
    GdiFlush();
    int result = 0;
    if (lines <= 0) {
        result = LogWrite("ＤＩＢの作成に失敗しました3\n");
    } else {
        ColorFormat f;
        MakeRgb24Format(&f);
        if (CreatePixelImage(static_cast<int>(width), static_cast<int>(height), &f, out) != 0) {
            result = LogWrite("２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました\n");
        } else {
            // One block copy covers all rows, so Pitch must equal the section's row size, which is
            // padded to 4 bytes: width 5 gives 15 bytes, stored as 16.
            std::memcpy(out->Pixels, sectionBits, static_cast<size_t>(out->Pitch) * height);
        }
    }
    // A bitmap cannot be deleted while it is selected into a DC, so the old object goes back
    // first.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return result;
}

const ImageDibBackend kGdi = {GdiDibToRgb24};

}  // namespace

const ImageDibBackend* PlatformImageDibBackend() { return &kGdi; }

}  // namespace Korin
