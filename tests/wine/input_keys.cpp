// input_keys.exe MODE TRACE - a frame loop that writes what the library's public input
// calls read, for input_keys.sh, which presses keys and mouse buttons with xdotool.
//
// MODE "window": windowed 640 x 480. MODE "letterbox": full screen, an 800 x 480 screen
// on the desktop's display mode (FS_DESKTOP), so that the picture is letterboxed.
//
// TRACE gets one line (flushed) whenever what the calls read changes:
//   "keys=K,K,... mouse=0xM wheel=W hwheel=H pos=X,Y screen=X,Y"
// K: the codes (hex) for which IsKeyDown is 1; M: GetMouseInput; W and H: the sums of
// everything GetMouseWheelRotation and GetMouseHWheelRotation returned; pos:
// GetMousePosition; screen: GetMouseScreenPosition. The first line is "ready origin=X,Y"
// with the client area's top-left corner on the X screen.
// The loop ends when the file TRACE.stop appears or PumpMessages reports the end; then
// "end" is written, and the exit code is 0 when no tracked memory was left.
#include <windows.h>

#include "Korin.h"
#include "KrMemory.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace Korin;

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string mode = argv[1];
    const std::string tracePath = argv[2];
    FILE* trace = std::fopen(tracePath.c_str(), "w");
    if (!trace) return 2;
    const std::string stopPath = tracePath + ".stop";

    SetMainWindowTitle("KorinKeys");
    SetVSyncWait(0);
    if (mode == "letterbox") {
        ChangeWindowMode(FALSE);
        SetFullScreenScalingMode(FS_DESKTOP);
        SetScreenMode(800, 480, 32, 0);
    } else {
        ChangeWindowMode(TRUE);
    }
    if (LibraryStartup() != 0) return 3;
    POINT origin = {0, 0};
    ClientToScreen(static_cast<HWND>(GetMainWindowHandle()), &origin);
    std::fprintf(trace, "ready origin=%ld,%ld\n", origin.x, origin.y);
    std::fflush(trace);

    std::string last;
    int wheel = 0, hwheel = 0;
    while (PumpMessages() == 0 && GetFileAttributesA(stopPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::string line = "keys=";
        bool first = true;
        for (int code = 1; code < 256; code++) {
            if (IsKeyDown(code) != 1) continue;
            char text[8];
            std::snprintf(text, sizeof text, first ? "0x%02x" : ",0x%02x", code);
            line += text;
            first = false;
        }
        wheel += GetMouseWheelRotation();
        hwheel += GetMouseHWheelRotation();
        int x = 0, y = 0, sx = 0, sy = 0;
        GetMousePosition(&x, &y);
        GetMouseScreenPosition(&sx, &sy);
        char rest[160];
        std::snprintf(rest, sizeof rest, " mouse=0x%x wheel=%d hwheel=%d pos=%d,%d screen=%d,%d", GetMouseInput(),
                      wheel, hwheel, x, y, sx, sy);
        line += rest;
        if (line != last) {
            std::fprintf(trace, "%s\n", line.c_str());
            std::fflush(trace);
            last = line;
        }
        ClearDrawTarget();
        PresentScreen();
        Sleep(5);
    }
    LibraryShutdown();
    std::fprintf(trace, "end\n");
    std::fclose(trace);
    return MemBlockCount() == 0 ? 0 : 4;
}
