// KrGraphicsNull.cpp - the device layer of host builds: there is no device.
//
// Start-up succeeds with no back end (GfxBackend stays null), so the library starts on
// the host and draw calls do nothing; the host tests install their own recording back
// end into GfxBackend instead, and may give the host a list of display modes.
#include "KrGraphics.h"
#include "KrGraphicsDevice.h"

#include <vector>

namespace Korin {

namespace {
std::vector<DisplayModeInfo> g_hostModes;  // none unless a test gives some
}  // namespace

void SetHostDisplayModes(const DisplayModeInfo* modes, int count) {
    g_hostModes.assign(modes, modes + (modes && count > 0 ? count : 0));
}

int DeviceStartup() { return 0; }
void DeviceShutdown() {}
int DevicePresent() { return -1; }
GfxObject DeviceScreenSurface() { return nullptr; }
GfxObject DeviceDepthSurface() { return nullptr; }
GfxObject DeviceSharedDepthSurface() { return nullptr; }
int DeviceEnsureSubBackBuffer() { return -1; }
int DeviceEnumDisplayModes(DisplayModeInfo* out, int capacity) {
    const int n = static_cast<int>(g_hostModes.size());
    if (!out) return n;
    const int copied = n < capacity ? n : capacity;
    for (int i = 0; i < copied; i++) out[i] = g_hostModes[static_cast<size_t>(i)];
    return copied;
}
void DeviceDesktopMode(int* width, int* height, int* bits) {
    if (width) *width = 1024;
    if (height) *height = 768;
    if (bits) *bits = 32;
}
int DeviceWaitVBlank() { return -1; }
void DeviceArmFrontTimer(int) {}

}  // namespace Korin
