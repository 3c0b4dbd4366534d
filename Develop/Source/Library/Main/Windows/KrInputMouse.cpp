// KrInputMouse.cpp - the cursor: its position over the back buffer and its visibility.
//
// The stored choice is the window's CursorShown flag, which the window procedure also
// follows; this module tracks whether the cursor is shown now.
#include "KrInputWin.h"

#include "../KrWindow.h"

namespace Korin {

namespace {
int g_cursorShown = 1;
}  // namespace

int GetMousePosition(int* x, int* y) {
    int result = 0;
    if (!BeginInputRead(&result)) return result;
    POINT p = {0, 0};
    GetCursorPos(&p);
    HWND window = InputMainWindow();
    if (window && CurrentInputHost().windowMode()) {
        POINT origin = {0, 0};
        ClientToScreen(window, &origin);
        // The client area against the back buffer (1.0 unless the window was resized).
        const double rateX = WindowState.SizeRateX > 0 ? WindowState.SizeRateX : 1.0;
        const double rateY = WindowState.SizeRateY > 0 ? WindowState.SizeRateY : 1.0;
        p.x = static_cast<LONG>((p.x - origin.x) / rateX + ((p.x - origin.x) < 0 ? -0.5 : 0.5));
        p.y = static_cast<LONG>((p.y - origin.y) / rateY + ((p.y - origin.y) < 0 ? -0.5 : 0.5));
    }
    if (x) *x = p.x;
    if (y) *y = p.y;
    return 0;
}

int SetCursorVisible(int flag) {
    if (flag != -1) WindowState.CursorShown = flag ? 1 : 0;
    const int show = WindowState.CursorShown;
    if (show != g_cursorShown || flag == -1) {
        if (show) {
            while (ShowCursor(TRUE) < 0) {
            }
        } else {
            while (ShowCursor(FALSE) >= 0) {
            }
        }
        if (HWND window = InputMainWindow()) {
            PostMessageA(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), HTCLIENT);
        }
        g_cursorShown = show;
    }
    return 0;
}

}  // namespace Korin
