// KrWindowPosix.cpp - the WindowBackend table of host builds: a main window without
// pixels, so that the neutral window step, pump, activation and shutdown run in host
// tests exactly as they do on Windows.
//
// The window exists from createWindow to destroyWindow and has a queue of its own that
// takes messages from any thread: the close and quit messages the library posts, and
// what tests post for a user's actions (KrLibraryPosixTest.h: close, activation, quit).
// Dispatching hands them to the window's logic as Windows' window procedure does.
// Everything else does nothing: no other copy or window exists, there is no desktop
// mode to restore, nothing is painted, and memory is not reported.
#include "../KrLibraryHooks.h"
#include "../KrSystem.h"
#include "../KrThread.h"
#include "../KrWindow.h"
#include "KrLibraryPosixTest.h"

#include <cstring>

namespace Korin {

namespace {

enum HostMessage { kClose = 1, kActivate = 2, kDeactivate = 3, kQuit = 4 };

int g_windowToken;
int g_windowExists = 0;

KrSysLock* MessageLock() {
    static KrSysLock* lock = NewLastingLock();
    return lock;
}
int g_messages[256];
int g_messageCount = 0;

void Post(int message) {
    KrSysLockEnter(MessageLock());
    if (g_messageCount < 256) g_messages[g_messageCount++] = message;
    KrSysLockLeave(MessageLock());
}

void BeginWindowStep() { WindowState.Instance = &g_windowToken; }
void ReadDesktopSize(int* width, int* height) {
    *width = 1024;
    *height = 768;
}
int ReadMemory(double*, double*) { return -1; }
int OemCodePage() { return 932; }
void SetScreenSaverActive(int) {}
int ClaimInstance(const char*) { return 1; }
int WindowOfClassExists(const char*) { return 0; }
int RegisterWindowClass(const char*) { return 0; }
void UnregisterWindowClass(const char*) {}

void* CreateTheWindow(int) {
    KrSysLockEnter(MessageLock());
    g_messageCount = 0;
    KrSysLockLeave(MessageLock());
    g_windowExists = 1;
    return &g_windowToken;
}

void Nothing() {}
void NothingFor(int) {}
void SetTitle(const char*) {}
int WindowExists() { return g_windowExists; }
void PostClose() { Post(kClose); }

void DestroyTheWindow() {
    if (!g_windowExists) return;
    g_windowExists = 0;
    WindowOnDestroy();
}

void PostQuit() { Post(kQuit); }

int TakeMessage(WindowMessage* out) {
    KrSysLockEnter(MessageLock());
    int m = 0;
    if (g_messageCount > 0) {
        m = g_messages[0];
        std::memmove(g_messages, g_messages + 1, sizeof(int) * static_cast<size_t>(g_messageCount - 1));
        g_messageCount--;
    }
    KrSysLockLeave(MessageLock());
    if (!m) return 0;
    out->kind = m == kQuit ? WINDOW_MESSAGE_QUIT : WINDOW_MESSAGE_OTHER;
    out->wParam = 0;
    std::memcpy(out->platform, &m, sizeof m);
    return 1;
}

void DispatchTheMessage(WindowMessage* message) {
    int m = 0;
    std::memcpy(&m, message->platform, sizeof m);
    switch (m) {
        case kClose:
            if (g_windowExists) WindowOnClose();
            break;
        case kActivate: WindowOnActivate(1, 0); break;
        case kDeactivate: WindowOnActivate(0, 0); break;
        default: break;  // the quit message is the pump's
    }
}

void IdleWait(int milliseconds) { KrSysSleep(milliseconds); }

const WindowBackend kHostWindow = {
    BeginWindowStep,       // beginWindowStep
    ReadDesktopSize,       // readDesktopSize
    ReadMemory,            // readMemory
    OemCodePage,           // oemCodePage
    SetScreenSaverActive,  // setScreenSaverActive
    ClaimInstance,         // claimInstance
    Nothing,               // releaseInstance
    WindowOfClassExists,   // windowOfClassExists
    RegisterWindowClass,   // registerClass
    UnregisterWindowClass, // unregisterClass
    CreateTheWindow,       // createWindow
    Nothing,               // showWindow
    Nothing,               // clearCursorShape
    NothingFor,            // enableIme
    Nothing,               // updateRects
    Nothing,               // bringToTop
    NothingFor,            // restyle
    Nothing,               // activate
    SetTitle,              // setTitle
    WindowExists,          // windowExists
    PostClose,             // postClose
    DestroyTheWindow,      // destroyWindow
    PostQuit,              // postQuit
    TakeMessage,           // takeMessage
    DispatchTheMessage,    // dispatchMessage
    IdleWait,              // idleWait
    Nothing,               // leaveFullScreen
    Nothing,               // paintLastFrame
};

}  // namespace

const WindowBackend* PlatformWindowBackend() { return &kHostWindow; }

void HostWindowPostClose() { Post(kClose); }
void HostWindowPostActivate(int active) { Post(active ? kActivate : kDeactivate); }
void HostWindowPostQuit() { Post(kQuit); }

}  // namespace Korin
