// destroy_window_wait.exe - how long DestroyWindow takes for a plain Win32 window with
// the library's windowed styles, shown for half a second and then destroyed: no library
// code is involved. Prints "destroy_ms=N".
//
// On Windows this is immediate. Wine's X11 driver, before it unmaps a window it treats
// as managed by a window manager, waits up to 2 s for the window manager to have mapped
// it; on a display without a window manager (the test harness's Xvfb) every such
// window pays the whole wait, unless Wine is told not to manage it.
#include <windows.h>

#include <cstdio>

namespace {

LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int main() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "DestroyWindowWait";
    if (!RegisterClassA(&wc)) return 1;
    HWND window = CreateWindowExA(WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE, "DestroyWindowWait", "DestroyWindowWait",
                                  WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 100, 100, 320, 240, nullptr,
                                  nullptr, wc.hInstance, nullptr);
    if (!window) return 1;
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    const DWORD until = GetTickCount() + 500;
    MSG msg;
    while (GetTickCount() < until) {
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
        Sleep(10);
    }
    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&before);
    DestroyWindow(window);
    QueryPerformanceCounter(&after);
    std::printf("destroy_ms=%d\n", static_cast<int>((after.QuadPart - before.QuadPart) * 1000 / frequency.QuadPart));
    return 0;
}
