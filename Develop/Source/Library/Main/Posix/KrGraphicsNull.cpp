// KrGraphicsNull.cpp - the device layer of host builds: there is no device.
//
// Start-up succeeds with no back end (GfxBackend stays null), so the library starts on
// the host and draw calls do nothing; the host tests install their own recording back
// end into GfxBackend instead.
#include "KrGraphics.h"
#include "KrGraphicsDevice.h"

namespace Korin {

int DeviceStartup() { return 0; }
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
