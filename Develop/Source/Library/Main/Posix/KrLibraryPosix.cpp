// KrLibraryPosix.cpp - the lifecycle's platform facts and a stand-in main window for
// host builds, so that the neutral start-up and shutdown sequence, the pump's services
// and the loading threads run in host tests.
//
// The stand-in window has no pixels: it exists between CreateMainWindow and
// DestroyMainWindow, takes "messages" posted by tests (close, activate, deactivate)
// from any thread, and pumps like the real one: at most five messages per call while
// active, sleeping passes that serve the loading threads while inactive.
//
// Test switches (environment): KORIN_TEST_DESKTOP_BITS (desktop depth, default 32) and
// KORIN_TEST_DISPLAY_MODES ("640x480x32,800x600x16": the modes the "adapter" offers;
// default: every size at 16 and 32 bits).
#include "../KrASyncLoad.h"
#include "../KrBase.h"
#include "../KrLibrary.h"
#include "../KrLibraryHooks.h"
#include "../KrLibraryPlatform.h"
#include "../KrLog.h"
#include "../KrSystem.h"
#include "../KrTime.h"
#include "../KrWindow.h"
#include "KrLibraryPosixTest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/utsname.h>
#include <unistd.h>

#if defined(__i386__) || defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace Korin {

// ---- platform facts -------------------------------------------------------------------

void PlatformReadSystemInfo(PlatformSystemInfo* out) {
    std::memset(out, 0, sizeof *out);
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    out->processorCount = n > 0 ? static_cast<int>(n) : 1;
    out->osVersionCode = -1;
    utsname u{};
    uname(&u);
    std::snprintf(out->osText, sizeof out->osText, "%.63s", u.sysname);
    std::snprintf(out->servicePack, sizeof out->servicePack, "%.127s", u.release);
}


uint64_t PlatformReadTimeStampCounter() {
#if defined(__i386__) || defined(__x86_64__)
    return __rdtsc();
#else
    return 0;
#endif
}

int PlatformTimerBeginPeriod() { return 1; }
void PlatformTimerEndPeriods() {}

int PlatformDesktopBitsPerPixel() {
    const char* bits = std::getenv("KORIN_TEST_DESKTOP_BITS");
    return bits && *bits ? std::atoi(bits) : 32;
}

int PlatformHasDisplayMode(int width, int height, int depth) {
    const char* modes = std::getenv("KORIN_TEST_DISPLAY_MODES");
    if (!modes) return depth == 16 || depth == 32;
    char wanted[48];
    std::snprintf(wanted, sizeof wanted, "%dx%dx%d", width, height, depth);
    size_t n = std::strlen(wanted);
    for (const char* p = modes; (p = std::strstr(p, wanted)) != nullptr; p += n) {
        bool startOk = p == modes || p[-1] == ',';
        bool endOk = p[n] == 0 || p[n] == ',';
        if (startOk && endOk) return 1;
    }
    return 0;
}

int PlatformStartCom() { return 0; }
void PlatformEndCom() {}
void PlatformForceWindowToFront() {}
void PlatformUnregisterWindowClass() {}

// ---- the stand-in window --------------------------------------------------------------

namespace {

enum HostMessage { kClose = 1, kActivate = 2, kDeactivate = 3, kQuit = 4 };

int g_windowToken;
KrSysLock* MessageLock() {
    static KrSysLock* lock = [] {
        auto* l = static_cast<KrSysLock*>(KrSysHeapAlloc(sizeof(KrSysLock)));
        KrSysLockInit(l);
        return l;
    }();
    return lock;
}
int g_messages[256];
int g_messageCount = 0;

int TakeMessage() {
    KrSysLockEnter(MessageLock());
    int m = 0;
    if (g_messageCount > 0) {
        m = g_messages[0];
        std::memmove(g_messages, g_messages + 1, sizeof(int) * static_cast<size_t>(g_messageCount - 1));
        g_messageCount--;
    }
    KrSysLockLeave(MessageLock());
    return m;
}

void Dispatch(int message) {
    switch (message) {
        case kClose:
            LogWrite("ウインドウを閉じようとしています\n");
            if (WindowState.Ending == 0) WindowState.Ending = 4;
            LogWrite("ウインドウが破棄されようとしています\n");
            WindowState.Destroyed = 1;
            RequestQuit();
            LogWrite("ソフトを終了する準備が整いました\n");
            break;
        case kQuit: RequestQuit(); break;
        case kActivate:
        case kDeactivate: {
            int word = message == kActivate ? 1 : 0;
            if (WindowState.InPump && !WindowState.CreatingWindow) {
                QueueActivation(word, 0);
            } else {
                HandleActivation(word, 0);
            }
            break;
        }
        default: break;
    }
}

bool Awake() {
    return WindowState.CloseRequested || WindowState.ActivationCount > 0 || WindowState.RunWhileInactive ||
           (WindowState.WindowActive && !WindowState.Minimized);
}

}  // namespace

void HostWindowPost(int message) {
    KrSysLockEnter(MessageLock());
    if (g_messageCount < 256) g_messages[g_messageCount++] = message;
    KrSysLockLeave(MessageLock());
}

void HostWindowPostClose() { HostWindowPost(kClose); }
void HostWindowPostActivate(int active) { HostWindowPost(active ? kActivate : kDeactivate); }
void HostWindowPostQuit() { HostWindowPost(kQuit); }

void* GetMainWindowHandle() { return WindowState.MainWindow; }

int PlatformWindowOfClassExists(const char*) { return 0; }

int CreateMainWindow() {
    ResetWindowState();
    WindowState.Instance = &g_windowToken;
    WindowState.MainThreadId = KrSysCurrentThreadId();
    InitializeFileAccess();
    ResolveWindowClassName();
    int width = 640, height = 480;
    GetScreenConfig(&width, &height, nullptr, nullptr);
    WindowState.ClientWidth = width;
    WindowState.ClientHeight = height;
    SeedRandom(static_cast<uint32_t>(GetTimeMs()));
    if (CharSet == 0) SelectCharSet(932);
    if (!WindowState.Title[0]) std::snprintf(WindowState.Title, sizeof WindowState.Title, "Korin");
    KrSysLockEnter(MessageLock());
    g_messageCount = 0;
    KrSysLockLeave(MessageLock());
    WindowState.MainWindow = &g_windowToken;
    WindowState.WindowActive = 1;
    WindowState.CursorShown = 1;
    if (StartLoadingThreads(SystemState.ProcessorCount) != 0) {
        LogWrite("非同期読み込み処理を行うスレッドの立ち上げに失敗しました\n");
        RequestQuit();
        return -1;
    }
    return 0;
}

int DestroyMainWindow() {
    if (WindowState.MainWindow) {
        if (!WindowState.Destroyed) {
            HostWindowPostClose();
            while (PumpMessagesCore() == 0 && !WindowState.Destroyed) {
            }
        }
        StopKeyInput();
        StopLoadingThreads();
    }
    TerminateFileAccess();
    PlatformTimerEndPeriods();
    WindowState.MainWindow = nullptr;
    return 0;
}

int HandleActivation(int word, int) {
    if (WindowState.CreatingWindow) {
        WindowState.WindowActive = (word & 0xffff) != 0;
        return 0;
    }
    int active = word >= 1 && word <= 0xffff ? 1 : 0;
    if (active == WindowState.WindowActive) return 0;
    WindowState.WindowActive = active;
    if (active) {
        if (!WindowState.RunWhileInactive) {
            PlayAllMovies();
            PauseAllSounds(0);
        }
        ReacquireInputDevices();
    } else {
        PauseAllMovies();
        PauseAllSounds(1);
    }
    ApplyPadVibrationState();
    return 0;
}

int PumpMessagesCore() {
    if (WindowState.KeyInputServiceRunning) return 0;
    WindowState.InPump = 1;
    if (!WindowState.MainWindow) {
        WindowState.InPump = 0;
        return WindowState.QuitRequested ? -1 : 0;
    }
    bool mainThread = WindowState.MainThreadId == KrSysCurrentThreadId();
    bool idleStarted = false;
    int passes = 0;
    for (;;) {
        bool awake = Awake();
        if (!idleStarted && !awake) {
            idleStarted = true;
            WindowState.InactiveSince = GetTimeMs();
            WindowState.Waiting = 1;
        }
        if (!awake) KrSysSleep(1);
        int dispatched = 0;
        if (mainThread) {
            while (int m = TakeMessage()) {
                if (WindowState.QuitRequested) break;
                Dispatch(m);
                if (++dispatched == 5) break;
            }
        }
        if (!Awake()) {
            RunPumpIdleServices();
            KrSysSleep(24);
        }
        if (WindowState.QuitRequested || !mainThread) break;
        passes++;
        if (Awake() && (WindowState.Ending == 0 || passes >= 10)) break;
    }
    if (!WindowState.CloseRequested) {
        ActivationEntry e;
        while (TakeActivation(&e) == 0) HandleActivation(e.word, e.fromApp);
    }
    RunPumpFrameServices();
    WindowState.InPump = 0;
    return WindowState.QuitRequested ? -1 : 0;
}

void PumpUntilWindowGone() {
    while (WindowState.MainWindow && !WindowState.QuitRequested && !WindowState.Destroyed) {
        if (PumpMessagesCore() != 0) break;
    }
}

int PlatformRestyleWindow(int) { return 0; }
void PlatformSetWindowTitle(const char*) {}

}  // namespace Korin
