// KrGraphicsPath.cpp - the renderer paths: the hardware path's table over the Direct3D
// half of the core, the table of a graphics system without a renderer, and the core's
// calls that go to the renderer in use.
//
// The names the rest of the core (and the fonts and movies) call, CreateTextures,
// TransferToTextureSet, DrawImageCore and the like, are defined here once and go to the
// active path; releasing goes by what a set holds, so a set never keeps storage of a
// renderer that is gone.
#include "KrGraphicsRenderer.h"

#include "KrGraphicsDraw.h"
#include "KrGraphicsTexture.h"

namespace Korin {

namespace {

const RendererPath kHardwarePath = {
    DeviceCreateTextures,    DeviceTransferToTextureSet, DeviceDrawImage, DeviceDrawExtendImage,
    DeviceDrawModiImage,     DeviceDrawFilledBox,        DeviceSelectImageTarget,
    [](int) {},              DevicePresent,              DevicePaintLastFrame, DeviceClear,
    DeviceLockDrawTarget,    DeviceUnlockDrawTarget,
};

// No renderer: nothing to draw into, so drawing and creation refuse and clearing has
// nothing to do.
const RendererPath kNoPath = {
    [](TextureSet*) { return -1; },
    [](TextureSet*, const TransferSource&, const RectI&, int, int, const RectI*, int) { return -1; },
    [](const ImageData*, float, float, int, int) { return -1; },
    [](const ImageData*, float, float, float, float, int, int) { return -1; },
    [](const ImageData*, const float(*)[2], int, int) { return -1; },
    [](float, float, float, float) {},
    [](int) { return -1; },
    [](int) {},
    [] { return -1; },
    [] { return -1; },
    [](const GfxRect*) { return 0; },
    [](const GfxRect*, int, PixelImage*) { return -1; },
    [] { return -1; },
};

}  // namespace

const RendererPath& ActivePath() {
    switch (Gfx.renderer) {
        case RENDERER_HARDWARE: return kHardwarePath;
        case RENDERER_SOFTWARE: return *SoftwarePath();
        default: return kNoPath;
    }
}

int CreateTextures(TextureSet* set) { return set ? ActivePath().CreateSetStorage(set) : -1; }

void ReleaseTextures(TextureSet* set) {
    if (!set) return;
    DeviceReleaseTextures(set);
    ReleaseSoftSetStorage(set);
}

int TransferToTextureSet(TextureSet* set, const TransferSource& source, const RectI& sourceRect, int destX, int destY,
                         const RectI* clip, int onLoadingThread) {
    return ActivePath().TransferToSet(set, source, sourceRect, destX, destY, clip, onLoadingThread);
}

int DrawImageCore(const ImageData* image, float x, float y, int intPos, int transFlag) {
    return ActivePath().DrawImage(image, x, y, intPos, transFlag);
}

int DrawExtendImageCore(const ImageData* image, float x1, float y1, float x2, float y2, int intPos, int transFlag) {
    return ActivePath().DrawExtendImage(image, x1, y1, x2, y2, intPos, transFlag);
}

int DrawModiImageCore(const ImageData* image, const float corners[4][2], int intPos, int transFlag) {
    return ActivePath().DrawModiImage(image, corners, intPos, transFlag);
}

void DrawFilledBox(float left, float top, float right, float bottom) {
    ActivePath().DrawFilledBox(left, top, right, bottom);
}

}  // namespace Korin
