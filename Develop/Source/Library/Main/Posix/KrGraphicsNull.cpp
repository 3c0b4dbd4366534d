// KrGraphicsNull.cpp - the device layer of host builds: there is no device.
//
// Start-up fails (the host build has no screen); everything else reports "nothing".
// The host tests install their own recording back end into GfxBackend instead.
#include "KrGraphics.h"
#include "KrGraphicsDevice.h"

namespace Korin {

int DeviceStartup() { return -1; }
void DeviceShutdown() {}
int DevicePresent() { return -1; }
GfxObject DeviceScreenSurface() { return nullptr; }
int DeviceEnsureSubBackBuffer() { return -1; }
int DeviceEnumDisplayModes(DisplayModeInfo*, int) { return 0; }
void DeviceDesktopMode(int* width, int* height, int* bits) {
    if (width) *width = 1024;
    if (height) *height = 768;
    if (bits) *bits = 32;
}
int DeviceWaitVBlank() { return -1; }
void DeviceArmFrontTimer(int) {}

}  // namespace Korin
