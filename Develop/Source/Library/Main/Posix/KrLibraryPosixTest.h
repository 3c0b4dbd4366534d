// KrLibraryPosixTest.h - what host tests may do to the host's main window
// (Posix/KrWindowPosix.cpp): post it the messages a user's actions would bring. Safe to
// call from any thread; the main thread's next pump dispatches them.
#pragma once

namespace Korin {

void HostWindowPostClose();               // the close button: close, then destroy
void HostWindowPostActivate(int active);  // another application in front (0) or back (1)
void HostWindowPostQuit();                // a quit message

}  // namespace Korin
