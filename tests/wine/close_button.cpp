// close_button.exe TITLE - prints "X Y", the screen position of the close button of the
// top-level window titled TITLE, as the window itself reports it (WM_NCHITTEST gives
// HTCLOSE there); exit 1 when there is no such window or button. For tests that click
// the button as a user would, where the window's caption is drawn by Wine itself.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: close_button TITLE\n");
        return 2;
    }
    HWND window = FindWindowA(nullptr, argv[1]);
    if (!window) return 1;
    RECT r;
    GetWindowRect(window, &r);
    // Along the caption's rows, from the right edge inwards.
    for (int y = r.top + 1; y < r.top + 40 && y < r.bottom; y++) {
        for (int x = r.right - 1; x > r.right - 80 && x > r.left; x--) {
            LRESULT hit = SendMessageA(window, WM_NCHITTEST, 0, MAKELPARAM(x, y));
            if (hit == HTCLOSE) {
                // The middle of the button's run on this row.
                int left = x;
                while (left > r.left && SendMessageA(window, WM_NCHITTEST, 0, MAKELPARAM(left - 1, y)) == HTCLOSE)
                    left--;
                std::printf("%d %d\n", (left + x) / 2, y + 4);
                return 0;
            }
        }
    }
    return 1;
}
