// KrGraphicsPosix.cpp - the graphics back end of host builds: there is no device.
//
// The host's table is the no-device table (KrGraphicsNoDevice.cpp): start-up succeeds
// without a device, so the library starts on the host and draw calls refuse. The host
// tests put their own recording back end in its place (SetGraphicsBackendForTest).
#include "../KrGraphicsDevice.h"

namespace Korin {

const GraphicsBackend* PlatformGraphicsBackend() { return NoGraphicsDevice(); }

}  // namespace Korin
