// window_probe.exe - looks at, or closes, another program's top-level window as a user
// (or the window manager) would, for the script tests.
//
//   window_probe.exe wait TITLE [TIMEOUT_MS]   waits for the window; prints one line:
//       "client=WxH style=0x... exstyle=0x... class=NAME"; exit 1 when none appeared
//   window_probe.exe close TITLE               posts WM_CLOSE to it; exit 1 when none
//   window_probe.exe count TITLE               prints how many such windows exist
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Search {
    const char* title;
    HWND found;
    int count;
};

BOOL CALLBACK Visit(HWND w, LPARAM p) {
    auto* s = reinterpret_cast<Search*>(p);
    char text[256];
    if (GetWindowTextA(w, text, sizeof text) > 0 && std::strcmp(text, s->title) == 0) {
        if (!s->found) s->found = w;
        s->count++;
    }
    return TRUE;
}

Search Find(const char* title) {
    Search s{title, nullptr, 0};
    EnumWindows(Visit, reinterpret_cast<LPARAM>(&s));
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: window_probe wait|close|count TITLE [TIMEOUT_MS]\n");
        return 2;
    }
    const char* what = argv[1];
    const char* title = argv[2];
    if (std::strcmp(what, "wait") == 0) {
        int timeout = argc > 3 ? std::atoi(argv[3]) : 30000;
        for (int waited = 0;; waited += 50) {
            Search s = Find(title);
            if (s.found && IsWindowVisible(s.found)) {
                RECT rc;
                GetClientRect(s.found, &rc);
                char cls[256] = "";
                GetClassNameA(s.found, cls, sizeof cls);
                std::printf("client=%ldx%ld style=0x%08lx exstyle=0x%08lx class=%s\n", rc.right - rc.left,
                            rc.bottom - rc.top, static_cast<unsigned long>(GetWindowLongA(s.found, GWL_STYLE)),
                            static_cast<unsigned long>(GetWindowLongA(s.found, GWL_EXSTYLE)), cls);
                return 0;
            }
            if (waited >= timeout) return 1;
            Sleep(50);
        }
    }
    if (std::strcmp(what, "close") == 0) {
        Search s = Find(title);
        if (!s.found) return 1;
        PostMessageA(s.found, WM_CLOSE, 0, 0);
        return 0;
    }
    if (std::strcmp(what, "count") == 0) {
        std::printf("%d\n", Find(title).count);
        return 0;
    }
    return 2;
}
