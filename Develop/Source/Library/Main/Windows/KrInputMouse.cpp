// KrInputMouse.cpp - the cursor: its position over the back buffer, and the Win32 side
// of showing and hiding it.
//
// Whether the cursor should be shown, and whether it is, are kept by SetCursorVisible
// (KrInput.cpp); this file only moves the display count when told.
#include "KrInputWin.h"

#include "../KrWindow.h"

namespace Korin {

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

void ShowCursorWin(int show) {
    if (show) {
        while (ShowCursor(TRUE) < 0) {
        }
    } else {
        while (ShowCursor(FALSE) >= 0) {
        }
    }
    // The window procedure then sets the class cursor or keeps it hidden.
    if (HWND window = InputMainWindow()) {
        PostMessageA(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), HTCLIENT);
    }
}

}  // namespace Korin
