// KrGraphicsBlend.cpp - the blend-image and pixel-shader settings, and the images made
// for wipes and masks from a file's brightness.
//
// The settings only mark the draw state changed: the state code (KrGraphicsState) turns
// them into the blend texture's stage, the texture factor and the shader at the next
// draw, and the draw calls (KrGraphicsImageDraw) check the blend image against each
// drawn image.
#include "KrGraphicsBlend.h"

#include "KrBase.h"
#include "KrBaseImage.h"
#include "KrFile.h"
#include "KrGraphics.h"
#include "KrGraphicsImage.h"
#include "KrGraphicsState.h"
#include "KrImageRead.h"
#include "KrLog.h"
#include "KrMemory.h"

#include <cstring>

namespace Korin {

// Loads the file, brings it to 32-bit ARGB whatever its stored format, then weighs each pixel into
// one byte. The caller owns *bytes and frees it with KR_FREE; on failure *bytes is null and the
// two sizes are left as they were.
int DecodeBrightness(const char* fileName, int* width, int* height, unsigned char** bytes) {
    *bytes = nullptr;
    if (!fileName) return -1;
    ImageLoadParams params;
    MakeImageLoadParams(&params);
    PixelImage image, argb;
    std::memset(&image, 0, sizeof image);
    std::memset(&argb, 0, sizeof argb);
    if (LoadPixelImage(&params, fileName, nullptr, 0, 0, 0, &image, nullptr, nullptr) != 0) {
        char full[kMaxPathBytes];
        // When no full path can be made, the message falls back to the name as given.
        if (MakeFullPath(fileName, full, nullptr) != 0) full[0] = 0;
        return LogFormat("画像ファイル %s がありません", full[0] ? full : fileName);
    }
    int result = -1;
    if (image.Format.Kind != COLOR_KIND_PLAIN) {
        // The copy shares its pixels with image, so only image is released; CubeFaces is cleared
        // in the copy alone, and ReleasePixelImage still sees image as it was loaded.
        PixelImage first = image;
        first.CubeFaces = 0;
        result = DecompressToArgb8Copy(&first, &argb);
    } else if (CreateArgb8Image(image.Width, image.Height, &argb) == 0) {
        const RectI all = {0, 0, image.Width, image.Height};
        result = ConvertPixels(argb.Pixels, argb.Pitch, &argb.Format, image.Pixels, image.Pitch, &image.Format,
                               nullptr, 0, nullptr, 0, 0, &all, 0, 0, 0, DITHER_NONE, 0, 0, 0, 0) < 0
                     ? -1
                     : 0;
        // The early return below does not release argb, so a failed conversion has to do it here.
        if (result != 0) ReleasePixelImage(&argb);
    }
    ReleasePixelImage(&image);
    if (result != 0) return -1;
    size_t count = 0;
    // A size product that overflows is refused before allocating. An empty image still asks for
    // one byte, so a null pointer can only mean failure.
    if (!CheckedMul(argb.Width, argb.Height, &count) ||
        !(*bytes = static_cast<unsigned char*>(KR_ALLOC(count ? count : 1)))) {
        ReleasePixelImage(&argb);
        return -1;
    }
    for (int y = 0; y < argb.Height; y++) {
        // Source rows lie Pitch bytes apart and may be padded; the output is packed at Width bytes
        // a row.
        const uint32_t* row = reinterpret_cast<const uint32_t*>(argb.Pixels + static_cast<size_t>(y) * argb.Pitch);
        for (int x = 0; x < argb.Width; x++) {
            const uint32_t p = row[x];
            // The weights add up to 1000 and the 500 rounds to nearest: white gives 255500 / 1000
            // = 255, pure red (76245 + 500) / 1000 = 76.
            const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            (*bytes)[static_cast<size_t>(y) * argb.Width + x] = static_cast<unsigned char>((r * 299 + g * 587 + b * 114 + 500) / 1000);
        }
    }
    *width = argb.Width;
    *height = argb.Height;
    ReleasePixelImage(&argb);
    return 0;
}

}  // namespace Korin

// ---- public calls ----------------------------------------------------------------------
namespace Korin {

// Handle -1 turns blending off and ignores the other arguments. Otherwise nothing is stored until
// type, offset and handle have all passed, so a refused call keeps the earlier blend image.
int SetBlendImageAt(int handle, int x, int y, int type, int ratio, int border) {
    if (handle == -1) {
        if (DrawSet.blendImage != -1) DrawSet.stateChanged = 1;
        DrawSet.blendImage = -1;
        DrawSet.blendType = BLEND_TYPE_NONE;
        BindBlendTexture(nullptr, 0, 0);
        return 0;
    }
    if (type < BLEND_TYPE_CROSSFADE || type >= BLEND_TYPE_COUNT) return LogRefusedValue("SetBlendImage", type);
    if (x < 0 || y < 0) return LogRefusedValue("SetBlendImage", x < 0 ? x : y);
    ImageHandle* h = GetImage(handle);
    if (!h || !h->image.textureSet) return LogRefusedValue("SetBlendImage", handle);
    GraphicsWaitWhileInactive();
    // Clamped before the comparison below, so a ratio of 300 after one of 255 counts as no change.
    // A border of 0 becomes 1.
    ratio = ratio < 0 ? 0 : (ratio > 255 ? 255 : ratio);
    border = border < 1 ? 1 : (border > 255 ? 255 : border);
    if (handle != DrawSet.blendImage || type != DrawSet.blendType || ratio != DrawSet.blendRatio ||
        border != DrawSet.blendBorder || x != DrawSet.blendImageX || y != DrawSet.blendImageY)
        DrawSet.stateChanged = 1;
    DrawSet.blendImage = handle;
    DrawSet.blendImageX = x;
    DrawSet.blendImageY = y;
    DrawSet.blendType = type;
    DrawSet.blendRatio = ratio;
    DrawSet.blendBorder = border;
    return 0;
}

int SetBlendImage(int handle, int type, int ratio, int border) { return SetBlendImageAt(handle, 0, 0, type, ratio, border); }

int LoadBlendImage(const char* fileName) {
    if (!GraphicsCanDraw()) return -1;
    int w = 0, h = 0;
    unsigned char* bytes = nullptr;
    if (DecodeBrightness(fileName, &w, &h, &bytes) != 0) return -1;
    PixelImage image;
    std::memset(&image, 0, sizeof image);
    int handle = -1;
    if (CreateArgb8Image(w, h, &image) == 0) {
        for (int y = 0; y < h; y++) {
            // Brightness goes into alpha over white: a byte of 76 becomes 0x4CFFFFFF.
            uint32_t* row = reinterpret_cast<uint32_t*>(image.Pixels + static_cast<size_t>(y) * image.Pitch);
            for (int x = 0; x < w; x++) row[x] = (static_cast<uint32_t>(bytes[static_cast<size_t>(y) * w + x]) << 24) | 0xFFFFFFu;
        }
        handle = CreateImageFromPixelImage(&image, nullptr);
        ReleasePixelImage(&image);
    }
    // Reached whether or not the image was made; handle is still -1 if CreateArgb8Image failed.
    KR_FREE(bytes);
    return handle;
}

int SetUsePixelShaders(int on) {
    // Held inverted and as exactly 0 or 1, so a call with 1 and then one with 5 compare equal and
    // leave the state unmarked.
    const int off = on ? 0 : 1;
    if (off != DrawSet.shadersOff) DrawSet.stateChanged = 1;
    DrawSet.shadersOff = off;
    return 0;
}

int GetPixelShadersUsable() { return GraphicsCanDraw() && Gfx.shadersUsable ? 1 : 0; }

}  // namespace Korin
