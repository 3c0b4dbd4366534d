// Input inside the whole library: LibraryStartup starts it on the main window, the frame
// loop's PumpMessages and reads see keys pressed over that window, and LibraryShutdown
// stops it.
#include <windows.h>

#include "Korin.h"
#include "KrLog.h"
#include "KrMemory.h"
#include "LoggedTest.h"
#include "TestSupport.h"

#include <cstdio>
#include <string>

using namespace Korin;

namespace {

using KorinTest::Check;

void Key(BYTE vk, bool up, bool extended = false) {
    keybd_event(vk, static_cast<BYTE>(MapVirtualKeyA(vk, 0)),
                (up ? KEYEVENTF_KEYUP : 0) | (extended ? KEYEVENTF_EXTENDEDKEY : 0), 0);
}

// Runs frames (pump, then read) for up to two seconds until the read gives want.
template <typename Read>
bool FramesUntil(Read read, int want) {
    for (int i = 0; i < 200; i++) {
        if (PumpMessages() != 0) return false;
        if (read() == want) return true;
        Sleep(10);
    }
    return false;
}

bool LogHas(const std::string& log, const char* utf8) { return log.find(KorinTest::Sjis(utf8)) != std::string::npos; }

}  // namespace

int main() {
    KorinTest::TempDir dir;
    SetLogFolderPath(dir.path().c_str());
    ChangeWindowMode(TRUE);
    if (LibraryStartup() != 0) {
        std::printf("FAILED: LibraryStartup\n");
        return 1;
    }
    auto pad1 = [] { return GetPadInputBits(INPUT_PAD1 | INPUT_KEYBOARD); };
    Check(FramesUntil(pad1, 0), "no keys held at the start");
    Key('Z', false);
    Check(FramesUntil(pad1, PAD_BIT_BUTTON1), "Z held gives button 1 of pad 1");
    Check(GetPadInputBits(INPUT_PAD1) == 0, "pad 1 without the keyboard and without a pad gives 0");
    Key(VK_RIGHT, false, true);
    Check(FramesUntil(pad1, PAD_BIT_BUTTON1 | PAD_BIT_RIGHT), "Right and Z held");
    Key('Z', true);
    Key(VK_RIGHT, true, true);
    Check(FramesUntil(pad1, 0), "all released");
    Key(VK_ESCAPE, false);
    Check(FramesUntil([] { return IsKeyDown(KEY_ESCAPE); }, 1), "Escape reads as down");
    Key(VK_ESCAPE, true);
    Check(FramesUntil([] { return IsKeyDown(KEY_ESCAPE); }, 0), "Escape released");
    LibraryShutdown();

    std::string log = KorinTest::ReadFile(dir.file("Log.txt"));
    Check(LogHas(log, "DirectInput 関連の初期化は正常に終了しました"), "start-up log");
    Check(LogHas(log, "DirectInput 関連の終了処理... 完了"), "shutdown log");
    KorinTest::CheckNoLiveBlocks();
    return KorinTest::CheckExitCode();
}
