// KrImageDib.h - the seam between the DIB conversions of KrImageDib.cpp and the
// platform's own DIB drawing.
//
// DIB layouts that DecodeDibToRgb24 does not decode itself (compressions only the system
// knows, such as BI_JPEG and BI_PNG) go to the platform: GDI draws them on Windows
// (Windows/KrImageDibWin.cpp); the host has no such drawing, and its table answers
// "not available" with the failure text (Posix/KrImageDibPosix.cpp).
#pragma once

#include "KrImageRead.h"

namespace Korin {

struct ImageDibBackend {
    // Draws a DIB (info with its color table or masks) into a new top-down RGB24 image
    // with rows rounded to 4 bytes. out is cleared first. 0, or -1 with the failure text
    // logged: "ＤＩＢの作成に失敗しました3" when the drawing fails or is not available,
    // "２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました" when the
    // image's memory is short.
    int (*DibToRgb24)(const K_BITMAPINFO* info, const void* bits, PixelImage* out);
};

// The platform's table (Windows/KrImageDibWin.cpp, Posix/KrImageDibPosix.cpp).
const ImageDibBackend* PlatformImageDibBackend();
// Puts a test's table in the platform's place; null gives the platform's back.
void SetImageDibBackendForTest(const ImageDibBackend* table);
// The table in use: the test's, else the platform's. Never null.
const ImageDibBackend& ImageDib();

}  // namespace Korin
