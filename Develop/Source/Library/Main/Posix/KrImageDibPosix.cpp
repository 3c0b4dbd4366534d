// KrImageDibPosix.cpp - the host has no system DIB drawing: DIBs that the library's own
// decoder does not know cannot be converted, and the table says so with the failure text.
#include "../KrImageDib.h"
#include "../KrLog.h"

#include <cstring>

namespace Korin {

namespace {

int NoDibDrawing(const K_BITMAPINFO*, const void*, PixelImage* out) {
    std::memset(out, 0, sizeof *out);
    return LogWrite("ＤＩＢの作成に失敗しました3\n");
}

const ImageDibBackend kNoDibDrawing = {NoDibDrawing};

}  // namespace

const ImageDibBackend* PlatformImageDibBackend() { return &kNoDibDrawing; }

}  // namespace Korin
