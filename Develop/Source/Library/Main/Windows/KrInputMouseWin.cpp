// KrInputMouseWin.cpp - the cursor: its position on the screen and the client area's, and
// the Win32 side of showing and hiding it.
//
// Whether the cursor should be shown, and whether it is, are kept by SetCursorVisible
// (KrInput.cpp); this file only moves the display count when told.
#include "KrInputWin.h"


namespace Korin {

void ReadCursorWin(int* x, int* y, int* clientX, int* clientY) {
    POINT p = {0, 0};
    GetCursorPos(&p);
    *x = p.x;
    *y = p.y;
    POINT origin = {0, 0};
    if (HWND window = InputMainWindow()) ClientToScreen(window, &origin);
    *clientX = origin.x;
    *clientY = origin.y;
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
