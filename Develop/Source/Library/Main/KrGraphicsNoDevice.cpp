// KrGraphicsNoDevice.cpp - the graphics back end of a system without a device.
//
// Device calls go through this table whenever no renderer is live (before start-up,
// after a rebuild that found no device, on the host, which makes none), so the core
// never needs to ask whether there is a device before it calls one: state calls do
// nothing, creations and locks fail as an absent device would, and the device is never
// lost, so nothing tries to rebuild it. The host's platform table is this one.
#include "KrGraphicsDevice.h"

namespace Korin {

namespace {

constexpr int kNotAvailable = -1;

int NoStartup() { return GFX_STARTUP_NO_DEVICE; }
void NoShutdown() {}
int NoDisplayModes(DisplayModeInfo*, int) { return 0; }
// A display that windowed screens up to 1024 x 768 fit on.
void NoDesktopMode(int* width, int* height, int* bits) {
    if (width) *width = 1024;
    if (height) *height = 768;
    if (bits) *bits = 32;
}
int NoResult() { return kNotAvailable; }
GfxObject NoObject() { return nullptr; }
void NoArm(int) {}

void NoState(uint32_t, uint32_t) {}
void NoStageState(uint32_t, uint32_t, uint32_t) {}
void NoTexture(uint32_t, GfxObject) {}
void NoFvf(uint32_t) {}
void NoObjectSet(GfxObject) {}
void NoViewport(int, int, int, int, float, float) {}
void NoScissor(const GfxRect*) {}
int NoTarget(int, GfxObject) { return kNotAvailable; }
int NoObjectCall(GfxObject) { return kNotAvailable; }
int NoDraw(uint32_t, int, const void*, int) { return kNotAvailable; }
int NoIndexedDraw(uint32_t, int, int, const uint16_t*, const void*, int) { return kNotAvailable; }
int NoClear(const GfxRect*, int, uint32_t, int) { return kNotAvailable; }
int NoFormat(uint32_t, uint32_t, uint32_t) { return kNotAvailable; }
int NoDepthMatch(uint32_t) { return kNotAvailable; }
void NoMultiSample(uint32_t, int* type, int* quality) { *type = 0, *quality = 0; }

int NoCreateTexture(int, int, int, uint32_t, uint32_t, uint32_t, GfxObject* out) { return *out = nullptr, kNotAvailable; }
int NoCreateCube(int, int, uint32_t, uint32_t, uint32_t, GfxObject* out) { return *out = nullptr, kNotAvailable; }
int NoCreateVolume(int, int, int, uint32_t, uint32_t, GfxObject* out) { return *out = nullptr, kNotAvailable; }
int NoCreateTarget(int, int, uint32_t, int, int, int, GfxObject* out) { return *out = nullptr, kNotAvailable; }
int NoCreatePlain(int, int, uint32_t, uint32_t, GfxObject* out) { return *out = nullptr, kNotAvailable; }
int NoSurfaceLevel(GfxObject, int, int, GfxObject* out) { return *out = nullptr, kNotAvailable; }
int NoLockTexture(GfxObject, int, int, const GfxRect*, uint32_t, GfxLockedRect* out) {
    *out = GfxLockedRect{0, nullptr};
    return kNotAvailable;
}
int NoUnlockTexture(GfxObject, int, int) { return kNotAvailable; }
int NoLockSurface(GfxObject, const GfxRect*, uint32_t, GfxLockedRect* out) {
    *out = GfxLockedRect{0, nullptr};
    return kNotAvailable;
}
int NoLockVolume(GfxObject, int* rowPitch, int* slicePitch, void** bits) {
    *rowPitch = *slicePitch = 0;
    *bits = nullptr;
    return kNotAvailable;
}
int NoUpdateSurface(GfxObject, const GfxRect*, GfxObject, int, int) { return kNotAvailable; }
int NoUpdateTexture(GfxObject, GfxObject) { return kNotAvailable; }
int NoColorFill(GfxObject, const GfxRect*, uint32_t) { return kNotAvailable; }
int NoStretch(GfxObject, const GfxRect*, GfxObject, const GfxRect*, uint32_t) { return kNotAvailable; }
int NoCopy(GfxObject, GfxObject) { return kNotAvailable; }
int NeverLost() { return 0; }
int NoFrame(const SoftwareFrame*) { return kNotAvailable; }
int NoDisplayChange(int, int, int, int, int) { return kNotAvailable; }
void NoRestore() {}

const GraphicsBackend kNoDevice = {
    NoStartup,       NoShutdown,      NoDisplayModes,  NoDesktopMode,

    NoResult,        NoObject,        NoObject,        NoObject,       NoResult,       NoArm,

    NoState,         NoStageState,    NoStageState,    NoTexture,      NoFvf,          NoObjectSet,
    NoViewport,      NoScissor,       NoTarget,        NoObjectCall,

    NoResult,        NoResult,        NoDraw,          NoIndexedDraw,  NoClear,

    NoFormat,        NoDepthMatch,    NoMultiSample,

    NoCreateTexture, NoCreateCube,    NoCreateVolume,  NoCreateTarget, NoCreateTarget, NoCreatePlain,
    NoSurfaceLevel,  NoLockTexture,   NoUnlockTexture, NoLockSurface,  NoObjectCall,   NoLockVolume,
    NoObjectCall,    NoUpdateSurface, NoUpdateTexture, NoColorFill,    NoStretch,      NoCopy,
    NoObjectSet,

    NeverLost,

    NoFrame,         NoDisplayChange, NoRestore,
};

}  // namespace

const GraphicsBackend* NoGraphicsDevice() { return &kNoDevice; }

}  // namespace Korin
