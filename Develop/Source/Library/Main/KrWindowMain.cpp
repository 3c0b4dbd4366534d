// KrWindowMain.cpp - the main window's logic: the window step with its timer test and
// second-instance check, the message pump that blocks while the window is inactive,
// activation changes, the reactions to the messages the window procedure hands over,
// window-mode restyling and destruction.
//
// Owns the order and the decisions; the platform's window (its class, styles, queue and
// painting) is reached only through WindowBackend, and what the graphics, sound, movie
// and input subsystems do on these events is theirs (KrLibraryHooks.h).
#include "KrWindow.h"

#include "KrASyncLoad.h"
#include "KrBase.h"
#include "KrLibrary.h"
#include "KrLibraryHooks.h"
#include "KrLibraryPlatform.h"
#include "KrLog.h"
#include "KrSystem.h"
#include "KrTime.h"

#include <cstdio>

namespace Korin {

namespace {

// Carries one main window from creation to destruction, with the shared WindowState record linking
// the steps. CreateMainWindow resets that record, measures the machine, makes the window and
// starts the loading threads last; DestroyMainWindow posts a close, pumps, then releases what was
// started. In between, PumpMessagesCore takes and dispatches messages, and the WindowOn functions
// set flags such as Minimized and Ending that steer its loop. Activation changes met inside the
// pump are queued and replayed through HandleActivation after that loop. The backend table is
// picked on first use and can be swapped for tests.
const WindowBackend*& WindowBackendSlot() {
    static const WindowBackend* table = PlatformWindowBackend();
    return table;
}

const WindowBackend& Platform() { return *WindowBackendSlot(); }

bool InactiveOrMinimized() { return !WindowState.WindowActive || WindowState.Minimized; }

// Idle decides whether the pump sleeps and runs the reduced idle services. RunWhileInactive
// cancels it, however inactive or minimised the window is.
bool Idle() { return InactiveOrMinimized() && !WindowState.RunWhileInactive; }

// Lets the pump leave its loop. A posted close or a queued activation counts as awake even while
// the window is inactive, because both need the caller or the code after the loop to act.
bool Awake() {
    return WindowState.CloseRequested || WindowState.ActivationCount > 0 || WindowState.RunWhileInactive ||
           !InactiveOrMinimized();
}

// The library's own choice (windowed, full screen, shutdown), applied through the input
// module so that its record of the cursor stays true.
void SetLibraryCursor(int shown) {
    WindowState.CursorShown = shown;
    SetCursorVisible(-1);
}

// Sizes come back in bytes and are divided by 1048576, so 4294967296 is logged as 4096.00MB. A
// failed read logs nothing and does not stop start-up.
void LogMemory() {
    double total = 0, avail = 0;
    if (Platform().readMemory(&total, &avail) != 0) return;
    LogFormat("メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ", total / 1048576.0, avail / 1048576.0);
    char text[64];
    std::snprintf(text, sizeof text, "%.2fMB\n", avail / 1048576.0);
    KrSysDebugOutput(text);
}

// Chooses the clock by counting how often each one is seen to change in the same busy loop; the
// one that changes more often has the finer step.
void RunTimerTest() {
    LogWrite("タイマーの精度を検査します\n");
    int start = GetTimeMs();
    int lastMs = start;
    int64_t lastCounter = KrSysPerfCounter();
    int msChanges = 0, counterChanges = 0;
    // Ends after one second or as soon as either clock has changed 60 times, so a fine clock makes
    // the test much shorter than a second.
    while (ElapsedMs(start) < 1000 && msChanges < 60 && counterChanges < 60) {
        int ms = GetTimeMs();
        int64_t counter = KrSysPerfCounter();
        if (ms != lastMs) {
            msChanges++;
            lastMs = ms;
        }
        if (counter != lastCounter) {
            counterChanges++;
            lastCounter = counter;
        }
    }
    LogFormat("精度結果 更新回数 マルチメディアタイマー：%d  パフォーマンスカウンター：%d", msChanges, counterChanges);
    LogWrite(" ");
    // With 60 millisecond changes against 12 counter changes the counter is switched off. A tie,
    // such as 60 to 60, keeps the counter.
    if (counterChanges < msChanges) {
        LogFormat("Multi Media Timer を使用します Timer 精度 : %d.00 ms ", WindowState.TimerPeriod);
        SetHighResCounterUsed(0);
    } else {
        LogFormat("パフォーマンスカウンターを使用します タイマー精度 : %lf KHz ",
                  static_cast<double>(SystemState.CounterFrequency) / 1000.0);
    }
    LogWrite(" ");
}

}  // namespace

const WindowBackend& WindowPlatform() { return Platform(); }

// Passing null puts the platform's own table back.
void SetWindowBackendForTest(const WindowBackend* table) {
    WindowBackendSlot() = table ? table : PlatformWindowBackend();
}

void* GetMainWindowHandle() { return WindowState.MainWindow; }

// CloseRequested is the latch that keeps repeated calls from posting more than one close;
// CreateMainWindow clears it again for a new window. Without a window nothing is posted and the
// latch stays open.
void PostCloseOnce() {
    if (WindowState.CloseRequested || !WindowState.MainWindow) return;
    WindowState.CloseRequested = 1;
    Platform().postClose();
}

// ---- the window step --------------------------------------------------------------------

int CreateMainWindow() {
    const WindowBackend& platform = Platform();
    // Must come before everything below, since it clears the fields that the following steps fill.
    // The window mode, class name and title chosen earlier survive it.
    ResetWindowState();
    platform.beginWindowStep();
    // The pump compares its caller with this id: another thread gets a single pass and does not
    // wait there for the window to become active.
    WindowState.MainThreadId = KrSysCurrentThreadId();
    InitializeFileAccess();
    ResolveWindowClassName();

    LogMemory();

    platform.readDesktopSize(&WindowState.DesktopWidth, &WindowState.DesktopHeight);
    WindowState.DesktopBits = LibraryPlatform().desktopBitsPerPixel();
    int width = 640, height = 480;
    GetScreenConfig(&width, &height, nullptr, nullptr);
    WindowState.ClientWidth = width;
    WindowState.ClientHeight = height;

    SystemState.CounterFrequency = KrSysPerfFrequency();
    WindowState.TimerPeriod = LibraryPlatform().timerBeginPeriod();
    // A frequency of zero means there is no counter to compare, so the test is skipped.
    if (SystemState.CounterFrequency != 0) RunTimerTest();

    SeedRandom(static_cast<uint32_t>(GetTimeMs()));
    platform.setScreenSaverActive(0);
    // A character set chosen before start-up wins over the one derived from the system's code
    // page.
    if (CharSet == 0) SelectCharSet(platform.oemCodePage());

    // Start-up turned a second copy away before its log began (RefuseSecondInstance);
    // this check also catches a copy that started in the meantime.
    LogWrite("ソフトの二重起動検査... ");
    if (platform.windowOfClassExists(WindowState.ClassName)) {
        LogWrite("二重起動されています、ソフトを終了します\n");
        RequestQuit();
        return -1;
    }
    LogWrite("二重起動はされていませんでした\n");

    // While this is set, HandleActivation only records the active flag, so activation messages
    // sent during creation do not reach graphics, sound or input. Both the failure path and the
    // normal path below clear it.
    WindowState.CreatingWindow = 1;
    LogWrite("ウインドウクラスを登録します... ");
    if (platform.registerClass(WindowState.ClassName) == 0) {
        LogWrite("登録に成功しました\n");
    } else {
        LogWrite("\n");  // creation below fails and says so
        RequestQuit();
    }

    if (!WindowState.Title[0]) std::snprintf(WindowState.Title, sizeof WindowState.Title, "Korin");

    if (WindowState.WindowMode) {
        LogWrite("ウインドウモード起動用のウインドウを作成します\n");
        WindowState.CursorShown = 1;
    } else {
        LogWrite("フルスクリーンモード用のウインドウを作成します\n");
        WindowState.CursorShown = 0;
    }
    // MainWindow is still null while this call runs, so handlers reached from inside it skip the
    // work that needs the handle.
    void* window = platform.createWindow(WindowState.WindowMode);
    if (!window) {
        RequestQuit();
        WindowState.CreatingWindow = 0;
        LogWrite("ウインドウの作成に失敗しました\n");
        return -1;
    }
    WindowState.MainWindow = window;
    LogWrite("ウインドウの作成に成功しました\n");
    LogWrite("ウインドウを表示します\n");
    platform.showWindow();

    // These flags are set after creation and showing, so they replace whatever messages handled
    // during those calls left behind.
    WindowState.CloseRequested = 0;
    WindowState.Destroyed = 0;
    WindowState.WindowActive = 1;
    if (!WindowState.WindowMode) {
        LogWrite("カーソルを不可視にしました\n");
        platform.clearCursorShape();
    }
    LogWrite("ＩＭＥを無効にしました\n");
    platform.enableIme(0);
    platform.updateRects();

    SetCursorVisible(-1);
    WindowState.Ending = 0;
    platform.bringToTop();
    WindowState.CreatingWindow = 0;

    // On failure the window already exists and MainWindow is set, so DestroyMainWindow can still
    // take it down in the usual way.
    if (StartLoadingThreads(SystemState.ProcessorCount) != 0) {
        LogWrite("非同期読み込み処理を行うスレッドの立ち上げに失敗しました\n");
        RequestQuit();
        return -1;
    }
    return 0;
}

int DestroyMainWindow() {
    const WindowBackend& platform = Platform();
    // A window step that failed before the window existed still started file access and
    // the timer periods (the loading threads come last in it and clean up after
    // themselves).
    if (WindowState.MainWindow) {
        platform.setScreenSaverActive(1);
        if (platform.windowExists()) platform.enableIme(1);
        SetLibraryCursor(1);
        // A close that is already under way is not posted a second time; the loop below then just
        // waits for it.
        if (!WindowState.CloseRequested && platform.windowExists()) {
            WindowState.CloseRequested = 1;
            platform.postClose();
        }
        // Until the window is gone (a window destroyed behind our back ends the wait too).
        while (PumpMessagesCore() == 0 && !WindowState.Destroyed && platform.windowExists()) {
        }
        platform.unregisterClass(WindowState.ClassName);
        StopKeyInput();
        StopLoadingThreads();
    }
    // Stays outside the window test so that a start-up that failed early also gives these two
    // back.
    TerminateFileAccess();
    LibraryPlatform().timerEndPeriods();
    WindowState.MainWindow = nullptr;
    return 0;
}

int PlatformRestyleWindow(int windowed) {
    // Without a window there is nothing to restyle; ChangeWindowMode has already stored the flag,
    // and CreateMainWindow reads it later.
    if (!WindowState.MainWindow) return 0;
    LogWrite(windowed ? "ウインドウスタイルをウインドウモード用に変更します... "
                      : "ウインドウスタイルをフルスクリーンモード用に変更します... ");
    Platform().restyle(windowed);
    SetLibraryCursor(windowed ? 1 : 0);
    LogWrite("完了\n");
    Platform().activate();
    Platform().updateRects();
    return 0;
}

int SetMainWindowTitle(const char* title) {
    // The text is kept even before a window exists, where it can also become the class name. Null
    // is stored as an empty title, and text longer than the buffer is cut.
    std::snprintf(WindowState.Title, sizeof WindowState.Title, "%s", title ? title : "");
    if (WindowState.MainWindow) Platform().setTitle(WindowState.Title);
    return 0;
}

// ---- messages the window procedure hands over ------------------------------------------

void WindowOnClose() {
    LogWrite("ウインドウを閉じようとしています\n");
    Platform().destroyWindow();
    // A non-zero Ending limits the pump to ten passes on the main thread, so closing cannot leave
    // it waiting on an inactive window. A value set earlier is kept.
    if (WindowState.Ending == 0) WindowState.Ending = 4;
}

void WindowOnDestroy() {
    LogWrite("ウインドウが破棄されようとしています\n");
    WindowState.Destroyed = 1;
    Platform().postQuit();
    // Makes the pump return -1, which is how the calling loop learns that the program is over.
    RequestQuit();
    LogWrite("ソフトを終了する準備が整いました\n");
}

void WindowOnActivate(int word, int fromApp) {
    // Inside the pump the change is put off until the loop has ended. If the queue is full
    // QueueActivation returns -1 and the change is handled at once instead of being lost.
    if (WindowState.InPump && !WindowState.CreatingWindow && QueueActivation(word, fromApp) == 0) return;
    HandleActivation(word, fromApp);
}

void WindowOnMove() {
    if (!WindowState.MainWindow) return;
    Platform().updateRects();
    if (WindowState.WindowMode) GraphicsWindowMoved();
}

void WindowOnSize(int minimized) {
    if (WindowState.MainWindow) Platform().updateRects();
    // Feeds Idle and Awake: a minimised window puts the pump to sleep even if it still counts as
    // active, unless RunWhileInactive is set.
    WindowState.Minimized = minimized ? 1 : 0;
}

void WindowOnDisplayChange(int bits, int width, int height) {
    if (WindowState.WindowMode) {
        // For a 640x480 client area, a change to 640x400 closes the program because 400 is below
        // 480. A change to 8 bits does so only if the desktop was not at 8 bits before, while 24
        // bits does so whatever came before.
        if (bits == 24 || (bits == 8 && bits != WindowState.DesktopBits) || width < WindowState.ClientWidth ||
            height < WindowState.ClientHeight || !HasGraphicsRestoreRoutine()) {
            LogWrite("復元関数が登録されていないためか画面が２４ビットカラーに変更されたため終了します\n");
            LogWrite("またはスクリーンが小さすぎるためか色ビット数の違いが大きいためか終了します\n");
            PostCloseOnce();
        } else {
            PlayAllMovies();
        }
        WindowState.DesktopBits = bits;
    }
    WindowState.DisplayChanged = 1;
    GraphicsNoteDisplayChange();
}

// ---- activation -------------------------------------------------------------------------

int HandleActivation(int word, int fromApp) {
    if (WindowState.CreatingWindow) {
        WindowState.WindowActive = (word & 0xffff) != 0 ? 1 : 0;
        return 0;
    }
    // For example 0x00000001 counts as active, while 0x00010001 exceeds 0xFFFF and counts as
    // inactive although its low word is set.
    int active = word >= 1 && word <= 0xFFFF ? 1 : 0;  // a minimised flag in the high word: inactive
    // Repeated notices of the same state stop here, so the pause and resume calls below run once
    // for each change.
    if (active == WindowState.WindowActive) return 0;
    WindowState.WindowActive = active;
    if (active) {
        if (WindowState.WindowMode && IsGraphicsDeviceReady()) {
            GraphicsCheckDevice();
        } else if (!WindowState.WindowMode && SystemState.Initialized) {
            GraphicsRestoreFullScreen();
            PlayAllMovies();
            // Undoes the pause made when full screen was left.
            PauseAllSounds(0);
        } else if (!WindowState.RunWhileInactive) {
            PlayAllMovies();
            PauseAllSounds(0);
        }
        ReacquireInputDevices();
    } else {
        if (WindowState.WindowMode) {
            GraphicsDeactivateWindowed();
        } else {
            GraphicsDeactivateFullScreen();
            if (SystemState.OsVersionCode > 0x107 || !IsGraphicsDeviceReady()) Platform().leaveFullScreen();
            // Without a restore routine the program cannot redraw its lost graphics, so leaving
            // full screen ends it. The early return skips the pausing, the repaint and the
            // vibration update.
            if (!HasGraphicsRestoreRoutine()) {
                LogWrite("復元関数が登録されていないため終了します\n");
                PostCloseOnce();
                return -1;
            }
            PauseAllMovies();
            PauseAllSounds(1);
        }
        if (WindowState.MainWindow) Platform().paintLastFrame();
    }
    (void)fromApp;
    ApplyPadVibrationState();
    return 0;
}

// ---- the pump -----------------------------------------------------------------------------

int PumpMessagesCore() {
    // The key input service runs with this flag set, so a pump call made from within it returns at
    // once and does not nest.
    if (WindowState.KeyInputServiceRunning) return 0;
    WindowState.InPump = 1;
    if (!WindowState.MainWindow) {
        WindowState.InPump = 0;
        return WindowState.QuitRequested ? -1 : 0;
    }
    const WindowBackend& platform = Platform();
    const bool mainThread = KrSysCurrentThreadId() == WindowState.MainThreadId;
    int inRow = 0, passes = 0;
    bool idleStarted = false, passDone = false, leave = false;
    // An active window gets at least one pass and leaves after a pass that found no message or
    // reached the fifth. With seven messages waiting, one call dispatches five and leaves two for
    // the next; with three, a second pass finds the queue empty and the loop ends. An idle window
    // keeps going round until Awake turns true or one of the breaks below applies.
    for (;;) {
        if (Awake() && (passDone || WindowState.QuitRequested)) break;
        if (!idleStarted && Idle()) {
            idleStarted = true;
            WindowState.InactiveSince = GetTimeMs();
            WindowState.Waiting = 1;
        }
        passDone = true;
        // A program that must end does not sleep on its way out: the pass still serves
        // its services and takes its messages.
        const bool sleeps = Idle() && !WindowState.QuitRequested;
        if (sleeps) {
            platform.idleWait(1);
            int now = GetTimeMs();
            // Repaints asked for during sleep are spaced more than 64 ms apart; a request that
            // comes too early stays pending for a later turn.
            if (WindowState.RepaintPending && ElapsedMs(WindowState.LastRepaint) > 64) {
                GraphicsRepresent();
                WindowState.LastRepaint = now;
                WindowState.RepaintPending = 0;
            }
        }
        WindowMessage message;
        while (platform.takeMessage(&message)) {
            if (message.kind == WINDOW_MESSAGE_ACTIVATEAPP && WindowState.WindowMode)
                WindowState.WindowActive = (message.wParam & 0xffff) ? 1 : 0;
            if (WindowState.QuitRequested) {
                leave = true;
                break;
            }
            if (message.kind == WINDOW_MESSAGE_QUIT) RequestQuit();
            platform.dispatchMessage(&message);
            // The count carries over between passes, so three messages in one pass and two in the
            // next also make five. The limit keeps a steady stream of messages from holding up the
            // program's frame.
            if (++inRow == 5) {
                inRow = 0;
                passDone = true;
                break;
            }
            passDone = false;
        }
        if (leave) break;
        if (Idle()) {
            RunPumpIdleServices();
            if (sleeps && !WindowState.QuitRequested) platform.idleWait(24);
        }
        if (WindowState.QuitRequested || !mainThread) break;
        passes++;
        if (WindowState.Ending != 0 && passes >= 10) break;
    }
    // InPump is still set here, so an activation that arrives during the replay joins the queue
    // and is taken by this same loop. Once a close is requested the queue is left alone.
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

}  // namespace Korin
