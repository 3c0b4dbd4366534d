// KrGraphicsPosix.cpp - the graphics back end of host builds: there is no device and no
// display, so graphics runs on the software renderer and its frames are shown nowhere.
//
// Everything else is the no-device table (KrGraphicsNoDevice.cpp); the display accepts
// any full-screen mode. The host tests put their own recording back end in its place
// (SetGraphicsBackendForTest).
#include "../KrGraphicsDevice.h"

namespace Korin {

namespace {

GraphicsBackend HostTable() {
    GraphicsBackend t = *NoGraphicsDevice();
    t.Startup = [] { return static_cast<int>(GFX_STARTUP_SOFTWARE); };
    t.PresentFrame = [](const SoftwareFrame*) { return 0; };
    t.SetDisplayMode = [](int, int, int, int, int) { return 0; };
    return t;
}

}  // namespace

const GraphicsBackend* PlatformGraphicsBackend() {
    static const GraphicsBackend table = HostTable();
    return &table;
}

}  // namespace Korin
