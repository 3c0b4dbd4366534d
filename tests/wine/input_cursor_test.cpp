// The cursor over the library's own window, started in full screen: hidden at start-up,
// SetCursorVisible shows and hides it at the first call in either mode, a change of
// window mode shows or hides it and later calls still take effect, and shutdown shows
// it again.
#include <windows.h>

#include "Korin.h"
#include "KrLog.h"
#include "KrMemory.h"
#include "LoggedTest.h"
#include "TestSupport.h"

#include <cstdio>

using namespace Korin;

namespace {

using KorinTest::Check;

// This thread's cursor display count, left as it was.
int CursorCount() {
    ShowCursor(TRUE);
    return ShowCursor(FALSE);
}

bool Shown() { return CursorCount() >= 0; }

void Frames(int n) {
    for (int i = 0; i < n; i++) {
        PumpMessages();
        Sleep(10);
    }
}

}  // namespace

int main() {
    KorinTest::TempDir dir;
    SetLogFolderPath(dir.path().c_str());
    if (LibraryStartup() != 0) {
        std::printf("FAILED: LibraryStartup in full screen\n");
        return 1;
    }
    Frames(5);
    Check(!Shown(), "full screen starts with the cursor hidden");
    SetCursorVisible(1);
    Frames(2);
    Check(Shown(), "the first SetCursorVisible(1) in full screen shows it");
    SetCursorVisible(0);
    Check(!Shown(), "SetCursorVisible(0) hides it again");

    // Windowed: the mode change shows the cursor; the program then hides it.
    SetCursorVisible(1);
    SetCursorVisible(0);
    ChangeWindowMode(TRUE);
    Frames(5);
    Check(Shown(), "changing to windowed mode shows the cursor");
    SetCursorVisible(0);
    Check(!Shown(), "the first SetCursorVisible(0) after the change hides it");
    SetCursorVisible(1);
    Check(Shown(), "SetCursorVisible(1) shows it in windowed mode");

    // Back to full screen: hidden by the change, shown by the first call.
    ChangeWindowMode(FALSE);
    Frames(5);
    Check(!Shown(), "changing to full screen hides the cursor");
    SetCursorVisible(1);
    Check(Shown(), "the first SetCursorVisible(1) after the change shows it");

    SetCursorVisible(0);
    LibraryShutdown();
    Check(Shown(), "shutdown leaves the cursor shown");
    KorinTest::CheckNoLiveBlocks();
    return KorinTest::CheckExitCode();
}
