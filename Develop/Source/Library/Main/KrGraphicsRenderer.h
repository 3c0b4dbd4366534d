// KrGraphicsRenderer.h - the renderer's path: the few things that the graphics core does
// one way with the Direct3D 9 device and another with the software renderer.
//
// Start-up and every rebuild choose the renderer (Gfx.renderer) once; the core then
// calls the renderer's entries through ActivePath() and never asks which renderer is
// live. Everything else (settings, handles, draw areas, restore sources, the decisions
// of DecideDrawState) is shared. The hardware path is the batch and the device table
// (KrGraphicsDraw, KrGraphicsTexture, KrGraphicsTransfer, KrGraphics); the software path
// is KrGraphicsSoft*, drawing into software images (KrMemImg). Without a renderer the
// path refuses what needs one.
#pragma once

#include "KrGraphics.h"
#include "KrGraphicsDevice.h"

namespace Korin {

struct ImageData;
struct MemImage;
struct PixelImage;
struct RectI;
struct TextureSet;
struct TransferSource;

struct RendererPath {
    // ---- the storage of a texture set's pixels ----
    // Creates what holds the set's pixels (textures, or a software image); kept when it
    // exists. 0 or -1 (logged). (Releasing goes by what the set holds: ReleaseTextures.)
    int (*CreateSetStorage)(TextureSet* set);
    // Writes pixels into it (see TransferToTextureSet).
    int (*TransferToSet)(TextureSet* set, const TransferSource& source, const RectI& sourceRect, int destX, int destY,
                         const RectI* clip, int onLoadingThread);

    // ---- drawing (the image is valid; the draw area may be empty) ----
    int (*DrawImage)(const ImageData* image, float x, float y, int intPos, int transFlag);
    int (*DrawExtendImage)(const ImageData* image, float x1, float y1, float x2, float y2, int intPos, int transFlag);
    // Corners top-left, top-right, bottom-right, bottom-left.
    int (*DrawModiImage)(const ImageData* image, const float corners[4][2], int intPos, int transFlag);
    void (*DrawFilledBox)(float left, float top, float right, float bottom);

    // ---- the draw target and the screen ----
    // An image as draw target: 0, or -1 when it cannot be one.
    int (*SelectImageTarget)(int handle);
    // After BindDrawTarget recorded a new target (a screen id or an image handle).
    void (*TargetBound)(int target);
    // Shows the frame; 0 or -1.
    int (*Present)();
    // Shows the last frame again (repainting the window); 0, or -1 when nothing could be.
    int (*PaintLastFrame)();
    // Clears the draw target (rect null: all of it) to the background colour.
    int (*Clear)(const GfxRect* rect);
    // The draw target's pixels as a PixelImage view (see LockDrawTarget).
    int (*Lock)(const GfxRect* rect, int readOnly, PixelImage* out);
    int (*Unlock)();
};

// The path of Gfx.renderer.
const RendererPath& ActivePath();

// The software renderer's path (KrGraphicsSoft.cpp) and its start and stop around the
// back end's Startup and Shutdown.
const RendererPath* SoftwarePath();
int StartSoftwareRenderer();
void StopSoftwareRenderer();
// Releases a set's software image (nothing when it has none).
void ReleaseSoftSetStorage(TextureSet* set);
// Draws texels (a software image with alpha) at (x, y) at their own size into the draw
// target with the draw flags' decisions, their colour multiplied by color (0xAARRGGBB in
// place of the draw brightness and colour). 0, or -1 without a target.
int SoftDrawTexels(const MemImage* texels, int x, int y, int flags, uint32_t color);

// ---- the hardware path's entries (the Direct3D path of the core) -----------------------
int DeviceCreateTextures(TextureSet* set);
void DeviceReleaseTextures(TextureSet* set);
int DeviceTransferToTextureSet(TextureSet* set, const TransferSource& source, const RectI& sourceRect, int destX,
                               int destY, const RectI* clip, int onLoadingThread);
int DeviceDrawImage(const ImageData* image, float x, float y, int intPos, int transFlag);
int DeviceDrawExtendImage(const ImageData* image, float x1, float y1, float x2, float y2, int intPos, int transFlag);
int DeviceDrawModiImage(const ImageData* image, const float corners[4][2], int intPos, int transFlag);
void DeviceDrawFilledBox(float left, float top, float right, float bottom);
int DeviceSelectImageTarget(int handle);
int DevicePresent();
int DevicePaintLastFrame();
int DeviceClear(const GfxRect* rect);
int DeviceLockDrawTarget(const GfxRect* rect, int readOnly, PixelImage* out);
int DeviceUnlockDrawTarget();

}  // namespace Korin
