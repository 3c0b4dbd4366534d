// KrInputMouse.cpp - the cursor: its position over the back buffer and its visibility.
//
// Owns the stored cursor choice and whether the cursor is shown now.
#include "KrInputWin.h"

namespace Korin {

namespace {
int g_cursorChoice = 1;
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
        // The client area is drawn at the back buffer's size (rate 1.0 in this library).
        const double rateX = 1.0, rateY = 1.0;
        p.x = static_cast<LONG>((p.x - origin.x) / rateX + ((p.x - origin.x) < 0 ? -0.5 : 0.5));
        p.y = static_cast<LONG>((p.y - origin.y) / rateY + ((p.y - origin.y) < 0 ? -0.5 : 0.5));
    }
    if (x) *x = p.x;
    if (y) *y = p.y;
    return 0;
}

int SetCursorVisible(int flag) {
    if (flag != -1) g_cursorChoice = flag ? 1 : 0;
    const int show = g_cursorChoice;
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
