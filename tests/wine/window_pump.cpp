// window_pump.exe SCENARIO TRACE - a frame loop over the library's real window and pump,
// for window_pump.sh, which plays the user with xdotool and reads TRACE.
//
// Beside the library's window the program shows a small window of its own, "KorinOther"
// (at 850, 0, outside the library's window in both modes), that can take the focus.
// Clicking it while the library's window is minimised restores and activates that
// window, as a task bar would. Its 100 ms timer keeps writing while the frame loop is
// blocked in the pump, since the pump dispatches this thread's messages too.
//
// TRACE lines (one write each, flushed): "frame N T" per frame (T = GetTimeMs()),
// "tick T active=A iconic=I" per timer tick (A: the library's WindowActive, I: its
// window is minimised), "display BITS T" when a display change was sent, "end N T" when
// PumpMessages reported the end.
//
// Scenarios:
//   background  windowed; runs until closed
//   fullscreen  full screen 640 x 480; runs until closed
//   display     windowed; at frame 30 the desktop "changes" to 32 bits 1024 x 768 (the
//               window follows), at frame 60 to 24 bits (it must close itself)
//   paint       windowed; frames are cleared red until frame 20, then nothing more is
//               drawn or presented. At frame 40 the small window is moved over the
//               library's client area (to 300, 200), at frame 100 back: what the
//               uncovered part shows then comes from the window's repainting alone.
//               Traces "cover T" and "uncover T".
#include <windows.h>

#include "Korin.h"
#include "KrWindow.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

FILE* g_trace = nullptr;
HWND g_other = nullptr;

void Trace(const char* format, ...) {
    if (!g_trace) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(g_trace, format, args);
    va_end(args);
    std::fputc('\n', g_trace);
    std::fflush(g_trace);
}

HWND LibraryWindow() { return static_cast<HWND>(Korin::GetMainWindowHandle()); }

LRESULT CALLBACK OtherProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_TIMER:
            Trace("tick %d active=%d iconic=%d", Korin::GetTimeMs(), Korin::WindowState.WindowActive,
                  LibraryWindow() && IsIconic(LibraryWindow()) ? 1 : 0);
            return 0;
        case WM_LBUTTONDOWN:
            if (LibraryWindow() && IsIconic(LibraryWindow())) {
                ShowWindow(LibraryWindow(), SW_RESTORE);
                SetForegroundWindow(LibraryWindow());
            }
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(window, &ps);
            FillRect(dc, &ps.rcPaint, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
            EndPaint(window, &ps);
            return 0;
        }
        default: break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void ShowOtherWindow() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = OtherProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
    wc.lpszClassName = "KorinOtherWindow";
    RegisterClassA(&wc);
    g_other = CreateWindowExA(0, "KorinOtherWindow", "KorinOther", WS_POPUP | WS_CAPTION, 850, 0, 160, 120, nullptr,
                              nullptr, wc.hInstance, nullptr);
    // Shown without taking the activation from the library's window.
    SetWindowPos(g_other, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    SetTimer(g_other, 1, 100, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: window_pump background|fullscreen|display|paint TRACE\n");
        return 2;
    }
    const char* scenario = argv[1];
    g_trace = std::fopen(argv[2], "wb");
    if (!g_trace) return 2;
    const bool fullScreen = std::strcmp(scenario, "fullscreen") == 0;
    const bool display = std::strcmp(scenario, "display") == 0;
    const bool paint = std::strcmp(scenario, "paint") == 0;

    Korin::ChangeWindowMode(fullScreen ? FALSE : TRUE);
    Korin::SetVSyncWait(0);
    if (Korin::LibraryStartup() != 0) return 3;
    ShowOtherWindow();
    Korin::SetDrawTarget(Korin::SCREEN_BACK);
    Korin::SetBackgroundColor(255, 0, 0);

    const int start = Korin::GetTimeMs();
    int frame = 0;
    int result = 0;
    while ((result = Korin::PumpMessages()) == 0) {
        frame++;
        Trace("frame %d %d", frame, Korin::GetTimeMs());
        if (!paint || frame <= 20) {
            Korin::ClearDrawTarget();
            Korin::PresentScreen();
        }
        if (paint && (frame == 40 || frame == 100)) {
            const bool cover = frame == 40;
            SetWindowPos(g_other, HWND_TOP, cover ? 300 : 850, cover ? 200 : 0, 0, 0,
                         SWP_NOSIZE | SWP_NOACTIVATE);
            Trace("%s %d", cover ? "cover" : "uncover", Korin::GetTimeMs());
        }
        if (display && (frame == 30 || frame == 60)) {
            const int bits = frame == 30 ? 32 : 24;
            SendMessageA(LibraryWindow(), WM_DISPLAYCHANGE, bits, MAKELPARAM(1024, 768));
            Trace("display %d %d", bits, Korin::GetTimeMs());
        }
        Sleep(15);
        if (Korin::GetTimeMs() - start > 60000) break;  // the script ends every scenario long before
    }
    Trace("end %d %d", frame, Korin::GetTimeMs());
    KillTimer(g_other, 1);
    Korin::LibraryShutdown();
    std::fclose(g_trace);
    return result == -1 ? 0 : 4;
}
