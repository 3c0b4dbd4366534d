// KrLibrary.cpp - LibraryStartup / LibraryShutdown and their fixed order, the library
// lock, FatalError, the wait while the window is inactive and start-up-only settings.
//
// Owns SystemState and the library lock. Every subsystem is entered only through its
// start and stop routines (KrLibraryHooks.h); platform facts come through
// the LibraryBackend table (KrLibraryPlatform.h), the window from KrWindow.h.
#include "KrLibrary.h"

#include "KrASyncLoad.h"
#include "KrBase.h"
#include "KrLibraryHooks.h"
#include "KrLibraryPlatform.h"
#include "KrLog.h"
#include "KrMemory.h"
#include "KrSystem.h"
#include "KrTime.h"
#include "KrWindow.h"

#include <cstdio>
#include <cstring>

#ifndef KORIN_VERSION_TEXT
// Fallback for a build that does not define the macro itself; the text goes into the version line
// that LogSystemInformation logs.
#define KORIN_VERSION_TEXT "0.0.0"
#endif

namespace Korin {

// Zero at program start. Start-up assigns fields one at a time and does not clear the whole, so a
// value that a later start skips, such as CpuMhz without a usable time stamp counter, keeps what
// it had.
SystemStateData SystemState;

namespace {

// ---- the library lock -----------------------------------------------------------------

struct LibraryLockState {
    int built;
    int owned;
    unsigned owner;  // meaningful while owned
    int depth;
    // Waiting threads in arrival order, the next owner at index 0. The first waiterCount entries
    // are in use, and events[i] belongs to waiterIds[i].
    unsigned waiterIds[LIBRARY_LOCK_WAITERS];
    // Created all at once by BuildLibraryLock and afterwards only moved between places, so
    // queueing creates no event and each handle stays in the array exactly once until teardown.
    KrSysEvent events[LIBRARY_LOCK_WAITERS];
    int waiterCount;
    // Guards the fields above for short stretches; a thread lets go of it before sleeping on its
    // event.
    TrackedCriticalSection cs;
};

LibraryLockState g_lock;

// Guards building and tearing down the lock itself; never deleted.
KrSysLock& BuildGuard() {
    // A function-local static is built on first use, and by one thread only even when several
    // arrive together.
    static KrSysLock* guard = NewLastingLock();
    return *guard;
}

// Runs at every EnterLibraryLock, so the lock needs no separate start call and comes back after a
// teardown; once built is set, a call changes nothing.
void BuildLibraryLock() {
    KrSysLockEnter(&BuildGuard());
    if (!g_lock.built) {
        InitTrackedCriticalSection(&g_lock.cs);
        for (auto& e : g_lock.events) e = KrSysEventCreate(1, 0);
        g_lock.owned = 0;
        g_lock.owner = 0;
        g_lock.depth = 0;
        g_lock.waiterCount = 0;
        g_lock.built = 1;
    }
    KrSysLockLeave(&BuildGuard());
}

// Kept outside SystemState and untouched by start-up and shutdown, so the setting lasts across a
// restart of the library.
int g_vsyncWait = 1;

// Returns a reference to the stored pointer, so that SetLibraryBackendForTest can swap the table
// that LibraryPlatform reads.
const LibraryBackend*& LibraryBackendSlot() {
    static const LibraryBackend* table = PlatformLibraryBackend();
    return table;
}

}  // namespace

const LibraryBackend& LibraryPlatform() { return *LibraryBackendSlot(); }

void SetLibraryBackendForTest(const LibraryBackend* table) {
    LibraryBackendSlot() = table ? table : PlatformLibraryBackend();
}

// Each pass of the loop either takes the lock or queues and sleeps. The lock is taken by its
// present owner (one level deeper), by anyone when it is free with no queue, or by the head of the
// queue when it is free. A newcomer that finds it free but with waiters queues behind them, which
// keeps the arrival order.
void EnterLibraryLock() {
    BuildLibraryLock();
    unsigned me = KrSysCurrentThreadId();
    for (;;) {
        KR_LOCK(&g_lock.cs);
        bool take = false;
        if (g_lock.owned && g_lock.owner == me) {
            take = true;
        } else if (!g_lock.owned && g_lock.waiterCount == 0) {
            take = true;
        } else if (!g_lock.owned && g_lock.waiterIds[0] == me) {
            // Leave the queue; the others move up and this thread's event goes last.
            KrSysEvent mine = g_lock.events[0];
            // With three waiters holding events e0, e1, e2, the head's departure leaves e1, e2 at
            // the front; the second loop then moves the spare events down from index 2, and e0
            // lands in the last place. No handle is lost or doubled.
            for (int i = 1; i < g_lock.waiterCount; i++) {
                g_lock.waiterIds[i - 1] = g_lock.waiterIds[i];
                g_lock.events[i - 1] = g_lock.events[i];
            }
            g_lock.waiterCount--;
            for (int i = g_lock.waiterCount; i < LIBRARY_LOCK_WAITERS - 1; i++) g_lock.events[i] = g_lock.events[i + 1];
            g_lock.events[LIBRARY_LOCK_WAITERS - 1] = mine;
            take = true;
        }
        if (take) {
            g_lock.depth++;
            g_lock.owned = 1;
            g_lock.owner = me;
            KR_UNLOCK(&g_lock.cs);
            return;
        }
        // With every place taken the thread stays outside the queue and tries again after a short
        // sleep, so arrival order does not cover it until it gets a place.
        if (g_lock.waiterCount >= LIBRARY_LOCK_WAITERS) {
            KR_UNLOCK(&g_lock.cs);
            KrSysSleep(1);
            continue;
        }
        int slot = g_lock.waiterCount++;
        g_lock.waiterIds[slot] = me;
        // The handle is copied while the critical section is held, because the thread's place in
        // the array shifts as those ahead of it leave.
        KrSysEvent event = g_lock.events[slot];
        KR_UNLOCK(&g_lock.cs);
        KrSysEventWait(event, -1);
        // Reset before the next pass, so that the event is unsignalled when it goes back among the
        // spare ones. If LeaveLibraryLock sets it before this thread has begun to wait, the signal
        // stays and the wait returns at once.
        KrSysEventReset(event);
    }
}

void LeaveLibraryLock() {
    if (!g_lock.built) return;
    KR_LOCK(&g_lock.cs);
    if (!g_lock.owned || g_lock.owner != KrSysCurrentThreadId()) {
        KR_UNLOCK(&g_lock.cs);
        return;  // not ours: nothing to release
    }
    bool wake = false;
    KrSysEvent head = nullptr;
    // Only the outermost leave frees the lock; at depth 3 the call just brings the depth to 2. The
    // head stays queued until it takes the lock itself, so nobody can slip in between this point
    // and its waking.
    if (g_lock.depth == 1) {
        g_lock.owned = 0;
        g_lock.owner = 0;
        wake = g_lock.waiterCount > 0;
        head = g_lock.events[0];
    }
    g_lock.depth--;
    KR_UNLOCK(&g_lock.cs);
    if (wake) {
        KrSysEventSet(head);
        // Gives the woken thread a chance to run now. The order does not depend on it: if this
        // thread enters again first, it finds a waiter and queues behind it.
        KrSysSleep(0);
    }
}

void TearDownLibraryLock() {
    KrSysLockEnter(&BuildGuard());
    if (g_lock.built) {
        for (auto& e : g_lock.events) {
            KrSysEventClose(e);
            e = nullptr;
        }
        DeleteTrackedCriticalSection(&g_lock.cs);
        g_lock.built = 0;
        g_lock.owned = 0;
        g_lock.depth = 0;
        g_lock.waiterCount = 0;
    }
    KrSysLockLeave(&BuildGuard());
}

int GetLibraryLockWaiterCount() {
    if (!g_lock.built) return 0;
    KR_LOCK(&g_lock.cs);
    int n = g_lock.waiterCount;
    KR_UNLOCK(&g_lock.cs);
    return n;
}

// The depth of whichever thread holds the lock, not necessarily the caller's.
int GetLibraryLockDepth() { return g_lock.built && g_lock.owned ? g_lock.depth : 0; }

// ---- system information ---------------------------------------------------------------

void LogSystemInformation() {
    char line[256];
    LogWrite("システムの情報を出力します\n");
    LogIndent();
    std::snprintf(line, sizeof line, "ＫＲライブラリ Ver%s\n", KORIN_VERSION_TEXT);
    LogWrite(line);

    PlatformSystemInfo info{};
    LibraryPlatform().readSystemInfo(&info);
    SystemState.ProcessorCount = info.processorCount > 0 ? info.processorCount : 1;
    LogFormat("論理プロセッサの数 : %d", SystemState.ProcessorCount);
    LogWrite("ＯＳ  ");
    // A negative code means the back end has no answer, and the earlier value stays.
    if (info.osVersionCode >= 0) SystemState.OsVersionCode = info.osVersionCode;
    LogFormat("%s ( Build %d %s )", info.osText, info.buildNumber, info.servicePack);

    LibraryPlatform().timerBeginPeriod();

    PlatformCpuInfo cpu{};
    PlatformReadCpuInfo(&cpu);
    SystemState.CpuIdUsable = cpu.cpuIdUsable;
    SystemState.TscUsable = cpu.cpuIdUsable && cpu.tscUsable;
    // Each step needs the one below it: SSE counts only with MMX, and SSE2 only with SSE. MMX and
    // SSE without SSE2 give 4; SSE reported without MMX gives 1. Grade 2 is not produced.
    int grade = 0;
    if (cpu.cpuIdUsable) {
        grade = 1;
        if (cpu.mmx) {
            grade = 3;
            if (cpu.sse) grade = cpu.sse2 ? 5 : 4;
        }
    }
    SystemState.CpuGrade = grade;
    SystemState.MmxUsable = grade >= 3;
    SystemState.SseUsable = grade >= 4;
    SystemState.Sse2Usable = grade >= 5;

    if (SystemState.TscUsable) {
        uint64_t before = LibraryPlatform().readTimeStampCounter();
        int start = GetTimeMs();
        // Spins for 100 ms, which every start-up with a usable counter pays. 300,000,000 cycles in
        // that time give 300,000,000 / 100,000 = 3000 MHz and, times 10, 3,000,000,000 cycles per
        // second.
        while (ElapsedMs(start) < 100) {
        }
        uint64_t cycles = LibraryPlatform().readTimeStampCounter() - before;
        SystemState.CpuMhz = static_cast<int>(cycles / 100000);
        SystemState.CpuCyclesPerSecond = static_cast<int64_t>(cycles * 10);
        LogFormat("現時点のＣＰＵ動作速度：大体%.2fGHz", SystemState.CpuMhz / 1000.0);
    }

    switch (grade) {
        case 0: LogWrite("ＣＰＵＩＤ命令は使えません\n"); break;
        case 1: LogWrite("ＭＭＸは使えません\n"); break;
        default:
            LogWrite("ＭＭＸ命令を使用します\n");
            if (grade >= 4) LogWrite("ＳＳＥ命令が使用可能です\n");
            if (grade >= 5) LogWrite("ＳＳＥ２命令が使用可能です\n");
            break;
    }

    if (cpu.cpuIdUsable) {
        // The length is the destination's 13 bytes, so the back end's vendor array must be at
        // least that long; the same holds for the 49 bytes of the brand.
        std::memcpy(SystemState.CpuVendor, cpu.vendor, sizeof SystemState.CpuVendor);
        SystemState.CpuVendor[12] = 0;
        LogWrite("ＣＰＵベンダ：");
        LogWrite(SystemState.CpuVendor);
        LogWrite("\n");
        if (cpu.brand[0]) {
            std::memcpy(SystemState.CpuBrand, cpu.brand, sizeof SystemState.CpuBrand);
            SystemState.CpuBrand[48] = 0;
            LogFormat("ＣＰＵ名：%s", SystemState.CpuBrand);
        }
    }
    LogUnindent();
}

// ---- start-up -------------------------------------------------------------------------

namespace {

// Runs with the library lock held by LibraryStartup. Each way out clears Initializing, and only
// the path that reaches the end leaves Initialized set.
int StartupSteps() {
    SystemState.Initializing = 1;
    SystemState.EndRequested = 0;
    KrSysLoadLibraries();
    BuildYuvTables();
    InitializeArchives();
    SetStreamFunctions(nullptr);
    // When the directory cannot be read the text stays empty, which tells RunShutdownSequence not
    // to change directory at the end.
    if (StreamGetCurrentDir(SystemState.SavedDirectory) == 0) SystemState.SavedDirectory[0] = 0;
    if (!GetLogFolderPath()[0]) SetLogFolderPath(SystemState.SavedDirectory);
    // A second copy is turned away before it could empty the running copy's log; it
    // has started nothing but the archives and the system DLLs.
    if (RefuseSecondInstance() != 0) {
        TerminateArchives();
        KrSysReleaseLibraries();
        SystemState.Initializing = 0;
        return -1;
    }
    LogStart();

    int width = 640, height = 480, depth = 16, rate = 0;
    GetScreenConfig(&width, &height, &depth, &rate);
    // Full screen only. If 640x480 at 16 bits is missing, the depth becomes 32 and the loop checks
    // once more; it cannot repeat again, as the depth is no longer 16. Any other missing mode is
    // logged and kept, leaving the outcome to the later steps.
    if (!WindowState.WindowMode) {
        for (;;) {
            LogFormat("設定されている画面設定 %dx%d %dbit color", width, height, depth);
            if (LibraryPlatform().hasDisplayMode(width, height, depth)) break;
            LogFormat("対応している画面モードなし");
            if (width == 640 && height == 480 && depth == 16) {
                depth = 32;
                SetScreenConfigDepth(32);
                continue;
            }
            break;
        }
    }

    int desktopBits = LibraryPlatform().desktopBitsPerPixel();
    // The desktop's depth matters only to a windowed start; a configured depth of 24 is refused in
    // both modes.
    if ((desktopBits == 24 && WindowState.WindowMode) || depth == 24) {
        LogWrite("ＫＲライブラリは２４ビットカラーモードに対応していません\n");
        ReleaseInstanceClaim();
        SystemState.Initializing = 0;
        return -1;
    }

    SystemState.CounterFrequency = KrSysPerfFrequency();
    InitializeTimeCounters();
    LogSystemInformation();
    SetImageRestoreCallback(nullptr);

    LogWrite("ＣＯＭの初期化... ");
    // A failure here is logged but does not stop start-up.
    if (LibraryPlatform().startCom() != 0) {
        LogWrite("ＣＯＭの初期化に失敗しました\n");
        SystemState.ComStarted = 0;
    } else {
        LogWrite("成功しました\n");
        SystemState.ComStarted = 1;
    }

    // From here on failures jump to the common undo. C++ does not allow a goto to skip an
    // initialised variable still in scope at the label, so new locals belong above this line or in
    // a block of their own.
    if (CreateMainWindow() < 0) goto failed;
    if (InitializeInput() < 0) goto failed;
    InitializeSoundConverter();
    InitializeSoundSystem();
    InitializeBaseImage();
    InitializeSoftImages();
    InitializeMovieSystem();
    if (InitializeGraphics() < 0) goto failed;
    // Fonts draw through the graphics system, so they start after it and stop before it.
    InitializeFonts();
    ResetCharBuffer();

    // From this point RefuseAfterStartup turns start-up-only settings away; until now they were
    // still accepted.
    SystemState.Initialized = 1;
    if (!WindowState.WindowMode && !WindowState.UserWindow) LibraryPlatform().forceWindowToFront();
    SetDrawTarget(SCREEN_BACK);
    SetDrawTarget(SCREEN_FRONT);
    InitializeModels();
    if (WindowState.SizeSetFlag) WindowState.SizeChangePending = 0;
    SystemState.Initializing = 0;
    return 0;

failed:
    // Also stops subsystems that were not reached yet, which works because the stop routines
    // accept that.
    RunShutdownSequence();
    SystemState.Initializing = 0;
    return -1;
}

}  // namespace

int LibraryStartup() {
    if (SystemState.Initialized) return 0;
    EnterLibraryLock();
    // Checked again under the lock: a thread that waited while another completed start-up returns
    // 0 without starting twice. After a failed start a later call tries afresh.
    int result = SystemState.Initialized ? 0 : StartupSteps();
    LeaveLibraryLock();
    return result;
}

// ---- shutdown -------------------------------------------------------------------------

void RunShutdownSequence() {
    WindowState.Ending = 1;
    DeleteAllSoftImages();
    TerminateNetwork();
    TerminateMusic();
    TerminateModels();
    TerminateFonts();
    TerminateGraphics();
    TerminateBaseImage();
    TerminateSoftImages();
    TerminateMovieSystem();
    TerminateInput();
    TerminateSoundSystem();
    TerminateSoundConverter();
    DestroyMainWindow();
    // CoUninitialize only balances a CoInitializeEx that succeeded.
    if (SystemState.ComStarted) LibraryPlatform().endCom();
    SystemState.ComStarted = 0;
    LogWrite("ＣＯＭを終了... 完了\n");
    SystemState.Initialized = 0;
    // The window must be gone before its class is unregistered, since Windows refuses to
    // unregister a class that still has windows.
    PumpUntilWindowGone();
    LibraryPlatform().unregisterWindowClass();
    if (SystemState.SavedDirectory[0]) StreamSetCurrentDir(SystemState.SavedDirectory);
    TerminateArchives();
    // Placed after the stop routines, so that memory they free, such as the models' sine table, is
    // already released.
    MemDump();
    // Only now may another copy start and begin the log anew.
    ReleaseInstanceClaim();
    KrSysReleaseLibraries();
}

int LibraryShutdown() {
    if (!SystemState.Initialized) return 0;
    EnterLibraryLock();
    if (SystemState.Initialized) RunShutdownSequence();
    LeaveLibraryLock();
    // Comes after the leave, which needs the critical section that this deletes.
    TearDownLibraryLock();
    return 0;
}

void FatalError(const char* message) {
    LogWrite(message ? message : "");
    LogWrite("\n");
    // While no main thread is recorded (id 0), the calling thread counts as the main one and runs
    // the shutdown sequence.
    bool mainThread = WindowState.MainThreadId == 0 || WindowState.MainThreadId == KrSysCurrentThreadId();
    if (mainThread) RunShutdownSequence();
    TearDownLibraryLock();
    KrSysExitProcess(-1);
}

// ---- waiting while inactive -----------------------------------------------------------

int ShouldWaitWhileInactive() {
    if (IsGraphicsPresenting()) return 0;
    if (WindowState.Repainting) return 0;
    if (WindowState.WindowActive && !WindowState.Minimized) return 0;
    if (WindowState.UserWindow) return 0;
    if (WindowState.RunWhileInactive) return 0;
    return 1;
}

// Blocks the caller, pumping messages, until the window is active and not minimised (0) or the
// pump reports the end (-1). The exemptions are tested only on entry: setting RunWhileInactive
// during the wait does not end it.
int WaitWhileInactive() {
    if (!ShouldWaitWhileInactive() || WindowState.QuitRequested || !WindowState.MainWindow) return 0;
    WindowState.InactiveSince = GetTimeMs();
    WindowState.Waiting = 1;
    for (;;) {
        if (PumpMessagesCore() != 0) return -1;
        if (WindowState.WindowActive && !WindowState.Minimized) return 0;
    }
}

// ---- start-up-only settings -----------------------------------------------------------

// Start-up settings: -1 with the refusal's log line once the library has started.
int RefuseAfterStartup(const char* setter) { return SystemState.Initialized ? LogRefusedAfterStartup(setter) : 0; }

int SetVSyncWait(int flag) {
    if (RefuseAfterStartup("SetVSyncWait") != 0) return -1;
    g_vsyncWait = flag ? 1 : 0;
    return 0;
}

int GetVSyncWait() { return g_vsyncWait; }

}  // namespace Korin
