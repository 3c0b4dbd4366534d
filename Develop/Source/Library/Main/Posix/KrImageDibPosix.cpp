// KrImageDibPosix.cpp - the host has no system DIB code: DIBs that the library's own
// decoder does not know cannot be converted.
#include "KrImageRead.h"
#include "KrLog.h"

#include <cstring>

namespace Korin {

int KrPlatformDibToRgb24(const K_BITMAPINFO*, const void*, PixelImage* out) {
    std::memset(out, 0, sizeof *out);
    return LogWrite("ＤＩＢの作成に失敗しました3\n");
}

}  // namespace Korin
