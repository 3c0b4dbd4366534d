// KrLibraryPosixTest.h - what host tests may do to the stand-in main window of
// KrLibraryPosix.cpp: post it the messages a user's actions would bring. Safe to call
// from any thread; the main thread's next pump dispatches them.
#pragma once

namespace Korin {

void HostWindowPostClose();             // the close button: WM_CLOSE, then WM_DESTROY
void HostWindowPostActivate(int active);  // another application in front (0) or back (1)
void HostWindowPostQuit();              // a quit message

}  // namespace Korin
