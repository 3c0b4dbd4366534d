// KrWindow.cpp - the library's main window on Win32: creation with the timer test and
// the second-instance check, the window procedure, the message pump that blocks while
// the window is inactive, activation changes, window-mode restyling and destruction.
//
// Owns the window and its class. The state record, the character buffer, the activation
// queue and the order of the per-frame services are neutral (KrWindowState.cpp); what
// the graphics, sound, movie and input subsystems do on these events is theirs
// (KrLibraryHooks.h).
#include "../KrASyncLoad.h"
#include "../KrBase.h"
#include "../KrLibrary.h"
#include "../KrLibraryHooks.h"
#include "../KrLibraryPlatform.h"
#include "../KrLog.h"
#include "../KrSystem.h"
#include "../KrTime.h"
#include "../KrWindow.h"
#include "KrSystemDll.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#ifndef WM_MOUSEHWHEEL
// Windows headers define this message only when the build targets a recent enough system version,
// so older targets need the fallback for the horizontal wheel case in WindowProc.
#define WM_MOUSEHWHEEL 0x020E
#endif

namespace Korin {

namespace {

// There is no sizing border and no maximise box, so the user can move or minimise the window but
// cannot drag it to another client size.
constexpr DWORD kWindowedStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;  // 0x80CA0000
constexpr DWORD kWindowedExStyle = WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE;               // 0x300
// A bare popup has no frame, so the outer size passed to Windows is also the client size.
constexpr DWORD kFullScreenStyle = WS_POPUP;
constexpr DWORD kFullScreenExStyle = WS_EX_TOPMOST;

FARPROC g_updateLayeredWindow = nullptr;

HWND Window() { return static_cast<HWND>(WindowState.MainWindow); }

// The two flags come from different messages: WindowActive from activation, Minimized from
// WM_SIZE. Either one is enough to put the pump into its waiting state.
bool InactiveOrMinimized() { return !WindowState.WindowActive || WindowState.Minimized; }

// Tells the pump whether it may return to the program. A queued activation counts as awake even
// though the window is still marked inactive, because the queue is drained only after the pump's
// loop has ended.
bool Awake() {
    return WindowState.CloseRequested || WindowState.ActivationCount > 0 || WindowState.RunWhileInactive ||
           !InactiveOrMinimized();
}

DWORD WindowedStyle() { return kWindowedStyle | (WindowState.ModeSetByProgram ? WS_VISIBLE : 0); }

// The window class has a null brush, so Windows erases nothing and this fill is what covers the
// client area when there is no frame to show. The brush is made for each call and must be deleted,
// or GDI handles would leak.
void FillBackground(HDC dc) {
    int r = 0, g = 0, b = 0;
    GetBackgroundColor(&r, &g, &b);
    RECT rc;
    GetClientRect(Window(), &rc);
    HBRUSH brush = CreateSolidBrush(RGB(r, g, b));
    FillRect(dc, &rc, brush);
    DeleteObject(brush);
}

// GetClientRect always starts at 0,0, so both corners are converted to screen coordinates. A
// 640x480 client area whose corner lies at 100,130 on the screen is stored as 100,130,740,610.
void UpdateClientRect() {
    RECT rc;
    GetClientRect(Window(), &rc);
    POINT tl{rc.left, rc.top}, br{rc.right, rc.bottom};
    ClientToScreen(Window(), &tl);
    ClientToScreen(Window(), &br);
    WindowState.ClientRectScreen = RectI{tl.x, tl.y, br.x, br.y};
}

void UpdateWindowRect() {
    RECT rc;
    GetWindowRect(Window(), &rc);
    WindowState.WindowRect = RectI{rc.left, rc.top, rc.right, rc.bottom};
}

// The flag is set before the message is posted, so repeated calls leave a single WM_CLOSE in the
// queue. Posting rather than sending lets the current handler finish before the window is
// destroyed. The flag also makes Awake true, so an inactive window does not hold the pump.
void PostCloseOnce() {
    if (WindowState.CloseRequested) return;
    WindowState.CloseRequested = 1;
    PostMessageA(Window(), WM_CLOSE, 0, 0);
}

// ShowCursor changes a counter, and the cursor is hidden only while that counter is below zero.
// Starting from 2, the calls return 1, 0 and -1, and the loop stops at the third.
void HideCursorNow() {
    SetCursor(nullptr);
    while (ShowCursor(FALSE) >= 0) {
    }
}

// The library's own choice (windowed, full screen, shutdown), applied through the input
// module so that its record of the cursor stays true.
void SetLibraryCursor(int shown) {
    WindowState.CursorShown = shown;
    SetCursorVisible(-1);
}

// WM_ACTIVATE and its relatives: queued while the pump dispatches, so that subsystems
// are paused and resumed outside message dispatch.
void ActivationMessage(int word, int fromApp) {
    // The event is queued only inside the pump, after creation, and if the queue accepts it.
    // Otherwise it is handled at once, so a refused entry is not lost. During creation
    // HandleActivation merely records the flag, so calling it directly is cheap.
    if (WindowState.InPump && !WindowState.CreatingWindow && QueueActivation(word, fromApp) == 0) return;
    HandleActivation(word, fromApp);
}

// Works back from the client size to the outer size. If a 640x480 client grows to -5,-30,645,485,
// the window is 650x515 and FrameOffset is 30. On a 1920x1080 desktop x is -5 + 635 = 630 and y is
// -30 + 282 = 252.
void CenterWindowForClient() {
    RECT r{0, 0, WindowState.ClientWidth, WindowState.ClientHeight};
    AdjustWindowRectEx(&r, WindowedStyle(), FALSE, kWindowedExStyle);
    WindowState.FrameOffset = -r.top;
    int w = r.right - r.left, h = r.bottom - r.top;
    int x = r.left + (WindowState.DesktopWidth - w) / 2;
    int y = r.top + (WindowState.DesktopHeight - h) / 2;
    // HWND_NOTOPMOST takes away the topmost state that full screen mode gives the window, and
    // SWP_FRAMECHANGED makes Windows apply a style just set with SetWindowLongA.
    SetWindowPos(Window(), HWND_NOTOPMOST, x, y, w, h, SWP_FRAMECHANGED | SWP_SHOWWINDOW);
}

// BeginPaint and EndPaint run in every mode, even when nothing is drawn, because they validate the
// dirty region; without them Windows would keep generating WM_PAINT. What is drawn depends on
// whether the library is initialised and whether the window is active.
void PaintWindow() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(Window(), &ps);
    if (WindowState.WindowMode && dc) {
        WindowState.Repainting = 1;
        if (!SystemState.Initialized) {
            FillBackground(dc);
        } else if (!WindowState.WindowActive && !WindowState.Minimized) {
            WindowState.RunWhileInactive = 1;
            if (GraphicsPaintLastFrame(dc) < 0) FillBackground(dc);
            WindowState.RunWhileInactive = 0;
        } else {
            RECT client;
            GetClientRect(Window(), &client);
            // A fully exposed client area is presented at once, while partial repaints are held to
            // one per 64 ms. A partial repaint 30 ms after the last one only sets RepaintPending,
            // which the pump serves if it is waiting on an inactive or minimised window.
            bool whole = ps.rcPaint.left <= client.left && ps.rcPaint.top <= client.top &&
                         ps.rcPaint.right >= client.right && ps.rcPaint.bottom >= client.bottom;
            int now = GetTimeMs();
            if (whole || ElapsedMs(WindowState.LastRepaint) >= 64) {
                WindowState.LastRepaint = now;
                WindowState.RepaintPending = 0;
                if (GraphicsRepresent() < 0) FillBackground(dc);
            } else {
                WindowState.RepaintPending = 1;
            }
        }
        WindowState.Repainting = 0;
    }
    EndPaint(Window(), &ps);
}

// Cases that break still reach DefWindowProcA, while those that return keep the message from it.
// Messages also arrive while CreateWindowExA is running, when MainWindow is still null, which is
// why several cases test Window() first.
LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_DESTROY:
            LogWrite("ウインドウが破棄されようとしています\n");
            // Destroyed is what PumpUntilWindowGone and DestroyMainWindow watch to end their
            // waits.
            WindowState.Destroyed = 1;
            PostQuitMessage(0);
            RequestQuit();
            LogWrite("ソフトを終了する準備が整いました\n");
            return 0;

        case WM_CLOSE:
            LogWrite("ウインドウを閉じようとしています\n");
            // DestroyWindow sends WM_DESTROY before it returns, so that case has already run when
            // Ending is examined. A reason stored in Ending earlier is kept.
            DestroyWindow(window);
            if (WindowState.Ending == 0) WindowState.Ending = 4;
            return 0;

        case WM_ACTIVATE: ActivationMessage(static_cast<int>(wParam), 0); break;

        case WM_ACTIVATEAPP:
            // Only the loss of activation is taken from this message; gaining it is left to
            // WM_ACTIVATE. If both report the loss, HandleActivation ignores the second.
            if (wParam == 0) ActivationMessage(0, 1);
            break;

        case WM_MOVE:
            if (Window()) {
                UpdateWindowRect();
                if (WindowState.WindowMode) {
                    UpdateClientRect();
                    GraphicsWindowMoved();
                }
            }
            break;

        case WM_SIZE:
            if (Window()) UpdateWindowRect();
            WindowState.Minimized = wParam == SIZE_MINIMIZED ? 1 : 0;
            if (Window() && WindowState.WindowMode) UpdateClientRect();
            break;

        case WM_PAINT:
            if (Window() == window) {
                PaintWindow();
                return 0;
            }
            break;

        case WM_DISPLAYCHANGE:
            if (WindowState.WindowMode) {
                // The new depth is in wParam and the new size in lParam. Going from 32 to 16 bits
                // at 1024x768 with a 640x480 client continues if a restore routine exists; 24 bits
                // closes the window. An 8-bit screen is accepted only if the desktop already was
                // 8-bit.
                int bits = static_cast<int>(wParam);
                int w = LOWORD(lParam), h = HIWORD(lParam);
                if (bits == 24 || (bits == 8 && bits != WindowState.DesktopBits) || w < WindowState.ClientWidth ||
                    h < WindowState.ClientHeight || !HasGraphicsRestoreRoutine()) {
                    LogWrite("復元関数が登録されていないためか画面が２４ビットカラーに変更されたため終了します\n");
                    LogWrite("またはスクリーンが小さすぎるためか色ビット数の違いが大きいためか終了します\n");
                    PostCloseOnce();
                } else {
                    PlayAllMovies();
                }
                // Stored after the test above, which needs the previous depth for its comparison.
                WindowState.DesktopBits = bits;
            }
            WindowState.DisplayChanged = 1;
            GraphicsNoteDisplayChange();
            break;

        case WM_MOVING:
            if (!WindowState.WindowMode) {
                // lParam points to the drag rectangle that Windows is about to use. Overwriting it
                // with the last known position pins the full-screen window in place.
                RECT* r = reinterpret_cast<RECT*>(lParam);
                r->left = WindowState.WindowRect.left;
                r->top = WindowState.WindowRect.top;
                r->right = WindowState.WindowRect.right;
                r->bottom = WindowState.WindowRect.bottom;
                return TRUE;
            }
            break;

        case WM_SYSCOMMAND:
            // Windows uses the low four bits of wParam internally, so they are masked off before
            // comparing. Returning here keeps DefWindowProcA from starting the screen saver or
            // powering down the monitor.
            if ((wParam & 0xFFF0) == SC_MONITORPOWER || (wParam & 0xFFF0) == SC_SCREENSAVE) return 1;
            if ((wParam & 0xFFF0) == SC_MOVE && WindowState.WindowMode) ActivationMessage(0, 0);
            break;

        case WM_ENTERSIZEMOVE:
        case WM_ENTERMENULOOP:
        case WM_NCRBUTTONDOWN:
            // Moving and menu handling run a modal loop inside DefWindowProcA, during which the
            // pump cannot return, so they are treated as a loss of activation. A right press on
            // the frame may bring no matching exit message; the WM_SETCURSOR case covers that.
            if (WindowState.WindowMode) ActivationMessage(0, 0);
            break;

        case WM_EXITSIZEMOVE:
        case WM_EXITMENULOOP:
            if (WindowState.WindowMode) ActivationMessage(WA_ACTIVE, 0);
            break;

        case WM_KEYDOWN: {
            int ch = CharFromVirtualKey(static_cast<int>(wParam));
            if (ch >= 0) StoreCharBuffer(ch);
            break;
        }

        case WM_CHAR: {
            // The window is an ANSI one, so a double-byte character arrives as two messages
            // carrying one byte each. A negative result means there is nothing to store.
            int ch = CharFromWindowChar(static_cast<int>(wParam & 0xff));
            if (ch >= 0) StoreCharBuffer(ch);
            break;
        }

        // HIWORD is unsigned, so the cast to short restores the sign: one notch backwards arrives
        // as 65416 and becomes -120.
        case WM_MOUSEWHEEL: WindowState.WheelTotal += static_cast<short>(HIWORD(wParam)); break;
        case WM_MOUSEHWHEEL: WindowState.HWheelTotal += static_cast<short>(HIWORD(wParam)); break;

        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
            // Presses gather as bits, so left followed by right leaves 3 in the log, while
            // NoteMouseButton receives each press separately.
            WindowState.MouseButtonLog |= message == WM_LBUTTONDOWN ? 1 : message == WM_RBUTTONDOWN ? 2 : 4;
            NoteMouseButton(message == WM_LBUTTONDOWN ? 1 : message == WM_RBUTTONDOWN ? 2 : 4);
            if (!WindowState.CursorShown) SetCursor(nullptr);
            break;

        case WM_MOUSEMOVE:
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
        case WM_MBUTTONUP:
            if (!WindowState.CursorShown) HideCursorNow();
            break;

        case WM_SETCURSOR:
            // This message comes with nearly every mouse movement, so the test for an empty queue
            // stops it from piling up activations before the pump has handled the first.
            if (WindowState.WindowMode && WindowState.ActivationCount == 0 && !WindowState.WindowActive &&
                !WindowState.Minimized && GetForegroundWindow() == window)
                ActivationMessage(WA_ACTIVE, 0);  // the end of a move or menu loop
            // Returning TRUE stops DefWindowProcA from putting the class arrow back. Outside the
            // client area the frame keeps its normal cursor.
            if (!WindowState.CursorShown && LOWORD(lParam) == HTCLIENT) {
                HideCursorNow();
                return TRUE;
            }
            break;

        default: break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Spins until a second has passed or either clock has changed 60 times, then compares how often
// each moved. With 60 millisecond changes against 4 counter changes the multimedia timer wins; a
// fine counter reaches 60 almost at once and is kept, as it is on a tie.
int RunTimerTest() {
    LogWrite("タイマーの精度を検査します\n");
    int start = GetTimeMs();
    int lastMs = start;
    int64_t lastCounter = KrSysPerfCounter();
    int msChanges = 0, counterChanges = 0;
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
    if (counterChanges < msChanges) {
        LogFormat("Multi Media Timer を使用します Timer 精度 : %d.00 ms ", WindowState.TimerPeriod);
        SetHighResCounterUsed(0);
    } else {
        LogFormat("パフォーマンスカウンターを使用します タイマー精度 : %lf KHz ",
                  static_cast<double>(SystemState.CounterFrequency) / 1000.0);
    }
    LogWrite(" ");
    return 0;
}

void LogMemory() {
    double total = 0, avail = 0;
    bool done = false;
    if (SystemState.OsVersionCode > 0x105) {
        using StatusEx = BOOL(WINAPI*)(LPMEMORYSTATUSEX);
        // Looked up at run time so that the program still loads where the function is absent; the
        // older call below then serves as the fallback.
        auto ex = reinterpret_cast<StatusEx>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("Kernel32.dll"), "GlobalMemoryStatusEx")));
        MEMORYSTATUSEX m;
        // Windows checks this size field and fails the call if it is not set beforehand.
        m.dwLength = sizeof m;
        if (ex && ex(&m)) {
            total = static_cast<double>(m.ullTotalPhys);
            avail = static_cast<double>(m.ullAvailPhys);
            done = true;
        }
    }
    if (!done) {
        MEMORYSTATUS m;
        m.dwLength = sizeof m;
        GlobalMemoryStatus(&m);
        total = static_cast<double>(m.dwTotalPhys);
        avail = static_cast<double>(m.dwAvailPhys);
    }
    LogFormat("メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ", total / 1048576.0, avail / 1048576.0);
    char text[64];
    std::snprintf(text, sizeof text, "%.2fMB\n", avail / 1048576.0);
    KrSysDebugOutput(text);
}

}  // namespace

void* GetMainWindowHandle() { return WindowState.MainWindow; }

// A null title matches windows with any title, so the class name alone decides.
int PlatformWindowOfClassExists(const char* className) { return FindWindowA(className, nullptr) ? 1 : 0; }

// Returns 0, or -1 after requesting a quit. ResetWindowState must come first because the following
// steps fill the record. File access and the timer period are already running when the later steps
// can fail, so DestroyMainWindow is needed after a failure too.
int CreateMainWindow() {
    ResetWindowState();
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WindowState.Instance = instance;
    WindowState.MainThreadId = GetCurrentThreadId();
    InitializeFileAccess();
    g_updateLayeredWindow = GetProcAddress(GetModuleHandleA("user32"), "UpdateLayeredWindow");
    ResolveWindowClassName();

    LogMemory();

    WindowState.DesktopWidth = GetSystemMetrics(SM_CXSCREEN);
    WindowState.DesktopHeight = GetSystemMetrics(SM_CYSCREEN);
    WindowState.DesktopBits = PlatformDesktopBitsPerPixel();
    int width = 640, height = 480;
    GetScreenConfig(&width, &height, nullptr, nullptr);
    WindowState.ClientWidth = width;
    WindowState.ClientHeight = height;

    SystemState.CounterFrequency = KrSysPerfFrequency();
    WindowState.TimerPeriod = PlatformTimerBeginPeriod();
    // A frequency of zero means there is no performance counter to compare, so the test is
    // skipped. The timer period has to be started first, since the test measures under it and logs
    // it.
    if (SystemState.CounterFrequency != 0) RunTimerTest();

    SeedRandom(static_cast<uint32_t>(GetTimeMs()));
    // This is a system-wide setting, not one of the window, which is why DestroyMainWindow
    // switches it on again when it takes the window down.
    SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_SENDCHANGE);
    if (CharSet == 0) SelectCharSet(static_cast<int>(GetOEMCP()));

    LogWrite("ソフトの二重起動検査... ");
    // Must run before this program creates its own window of the class, or it would find itself.
    if (FindWindowA(WindowState.ClassName, nullptr)) {
        LogWrite("二重起動されています、ソフトを終了します\n");
        RequestQuit();
        return -1;
    }
    LogWrite("二重起動はされていませんでした\n");

    // Creating and showing the window sends activation messages at once. While this flag is set
    // HandleActivation only records the state and leaves graphics, sound and input alone.
    WindowState.CreatingWindow = 1;
    WNDCLASSEXA wc;
    std::memset(&wc, 0, sizeof wc);
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(32512));
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
    // With no background brush Windows does not erase before WM_PAINT, which avoids a flash
    // between frames.
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    wc.lpszClassName = WindowState.ClassName;
    LogWrite("ウインドウクラスを登録します... ");
    if (RegisterClassExA(&wc)) {
        LogWrite("登録に成功しました\n");
    } else {
        LogWrite("\n");  // creation below fails and says so
        RequestQuit();
    }

    if (!WindowState.Title[0]) std::snprintf(WindowState.Title, sizeof WindowState.Title, "Korin");

    HWND window;
    if (WindowState.WindowMode) {
        LogWrite("ウインドウモード起動用のウインドウを作成します\n");
        WindowState.CursorShown = 1;
        RECT r{0, 0, WindowState.ClientWidth, WindowState.ClientHeight};
        AdjustWindowRectEx(&r, WindowedStyle(), FALSE, kWindowedExStyle);
        WindowState.FrameOffset = -r.top;
        int w = r.right - r.left, h = r.bottom - r.top;
        int x = r.left + (WindowState.DesktopWidth - w) / 2;
        int y = r.top + (WindowState.DesktopHeight - h) / 2;
        window = CreateWindowExA(kWindowedExStyle, WindowState.ClassName, WindowState.Title, WindowedStyle(), x, y, w,
                                 h, nullptr, nullptr, instance, nullptr);
    } else {
        LogWrite("フルスクリーンモード用のウインドウを作成します\n");
        WindowState.CursorShown = 0;
        window = CreateWindowExA(kFullScreenExStyle, WindowState.ClassName, WindowState.Title, kFullScreenStyle, 0, 0,
                                 WindowState.ClientWidth, WindowState.ClientHeight, nullptr, nullptr, instance, nullptr);
    }
    if (!window) {
        RequestQuit();
        WindowState.CreatingWindow = 0;
        LogWrite("ウインドウの作成に失敗しました\n");
        return -1;
    }
    WindowState.MainWindow = window;
    LogWrite("ウインドウの作成に成功しました\n");
    LogWrite("ウインドウを表示します\n");
    ShowWindow(window, SW_SHOW);
    // Sends WM_PAINT straight to WindowProc without waiting for the pump, so a window in window
    // mode gets its first contents here.
    UpdateWindow(window);

    // Set only after the window has been shown, overriding whatever the messages during creation
    // left in these fields.
    WindowState.CloseRequested = 0;
    WindowState.Destroyed = 0;
    WindowState.WindowActive = 1;
    if (!WindowState.WindowMode) {
        LogWrite("カーソルを不可視にしました\n");
        SetCursor(nullptr);
    }
    LogWrite("ＩＭＥを無効にしました\n");
    if (SystemDll.WINNLSEnableIME) SystemDll.WINNLSEnableIME(window, FALSE);
    if (WindowState.WindowMode) UpdateClientRect();
    UpdateWindowRect();

    SetCursorVisible(-1);
    WindowState.Ending = 0;
    BringWindowToTop(window);
    if (WindowState.WindowMode) {
        RECT r{0, 0, WindowState.ClientWidth, WindowState.ClientHeight};
        AdjustWindowRectEx(&r, WindowedStyle(), FALSE, kWindowedExStyle);
        SetWindowPos(window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
    }
    WindowState.CreatingWindow = 0;

    // A failure here returns -1 with MainWindow already set, so DestroyMainWindow then goes
    // through its full window branch.
    if (StartLoadingThreads(SystemState.ProcessorCount) != 0) {
        LogWrite("非同期読み込み処理を行うスレッドの立ち上げに失敗しました\n");
        RequestQuit();
        return -1;
    }
    return 0;
}

// Applies a change of activation to the subsystems. A repeat of the current state returns early,
// so pausing and resuming happen once per change. The result is -1 only when a full-screen program
// cannot be restored and is being closed.
int HandleActivation(int word, int fromApp) {
    if (WindowState.CreatingWindow) {
        WindowState.WindowActive = (word & 0xffff) != 0 ? 1 : 0;
        return 0;
    }
    // Activation of a minimised window can arrive as 0x10001, which is above 0xFFFF and so counts
    // as inactive.
    int active = word >= 1 && word <= 0xFFFF ? 1 : 0;  // a minimised flag in the high word: inactive
    if (active == WindowState.WindowActive) return 0;
    WindowState.WindowActive = active;
    int result = 0;
    if (active) {
        // In window mode with a ready device only the device is checked, matching the windowed
        // branch below, which pauses no movies or sounds itself. Full screen has to restore the
        // display before playback resumes.
        if (WindowState.WindowMode && IsGraphicsDeviceReady()) {
            GraphicsCheckDevice();
        } else if (!WindowState.WindowMode && SystemState.Initialized) {
            GraphicsRestoreFullScreen();
            PlayAllMovies();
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
            if (SystemState.OsVersionCode > 0x107 || !IsGraphicsDeviceReady()) {
                // A null mode returns the display to the desktop settings in the registry;
                // minimising then uncovers the desktop.
                ChangeDisplaySettingsA(nullptr, 0);
                if (Window()) ShowWindow(Window(), SW_MINIMIZE);
            }
            // Without a restore routine the program's graphics could not be rebuilt on return, so
            // it closes now. The early return skips the pausing, which is pointless for a program
            // that is ending.
            if (!HasGraphicsRestoreRoutine()) {
                LogWrite("復元関数が登録されていないため終了します\n");
                PostCloseOnce();
                return -1;
            }
            PauseAllMovies();
            PauseAllSounds(1);
        }
        if (Window()) {
            HDC dc = GetDC(Window());
            if (dc) {
                GraphicsPaintLastFrame(dc);
                ReleaseDC(Window(), dc);
            }
        }
    }
    (void)fromApp;
    ApplyPadVibrationState();
    return result;
}

// Returns -1 once a quit is requested and 0 otherwise. While the window is inactive or minimised
// it stays in the loop, which is how the program is halted, unless RunWhileInactive, a close
// request or a queued activation lets it go.
int PumpMessagesCore() {
    if (WindowState.KeyInputServiceRunning) return 0;
    WindowState.InPump = 1;
    if (!WindowState.MainWindow) {
        WindowState.InPump = 0;
        return WindowState.QuitRequested ? -1 : 0;
    }
    // PeekMessage sees only messages of the calling thread, so another thread could never receive
    // the one that wakes the window. It therefore leaves after one pass.
    bool mainThread = GetCurrentThreadId() == WindowState.MainThreadId;
    int inRow = 0, passes = 0;
    bool idleStarted = false, passDone = false, leave = false;
    for (;;) {
        if (Awake() && (passDone || WindowState.QuitRequested)) break;
        bool idle = InactiveOrMinimized() && !WindowState.RunWhileInactive;
        if (!idleStarted && idle) {
            idleStarted = true;
            WindowState.InactiveSince = GetTimeMs();
            WindowState.Waiting = 1;
        }
        // Assumes the pass is complete until a message is dispatched. With three messages waiting,
        // the first pass handles them and clears the flag, the second finds the queue empty, and
        // the loop may end.
        passDone = true;
        if (idle) {
            Sleep(1);
            int now = GetTimeMs();
            if (WindowState.RepaintPending && ElapsedMs(WindowState.LastRepaint) > 64) {
                GraphicsRepresent();
                WindowState.LastRepaint = now;
                WindowState.RepaintPending = 0;
            }
        }
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_ACTIVATEAPP && WindowState.WindowMode) WindowState.WindowActive = LOWORD(msg.wParam) ? 1 : 0;
            if (WindowState.QuitRequested) {
                leave = true;
                break;
            }
            if (msg.message == WM_QUIT) RequestQuit();
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
            // The count carries over between passes, so an awake call dispatches at most five
            // messages. The rest wait for the next call, and a flood of input cannot stall a
            // frame.
            if (++inRow == 5) {
                inRow = 0;
                passDone = true;
                break;
            }
            passDone = false;
        }
        if (leave) break;
        // Together with the 1 ms sleep above, an idle pass takes about 25 ms or more, so a waiting
        // program uses little processor time while its background services still run.
        if (InactiveOrMinimized() && !WindowState.RunWhileInactive) {
            RunPumpIdleServices();
            Sleep(24);
        }
        if (WindowState.QuitRequested || !mainThread) break;
        passes++;
        // Keeps an inactive window from blocking the shutdown: once Ending is set, ten passes are
        // the limit.
        if (WindowState.Ending != 0 && passes >= 10) break;
    }
    // Queued activations are applied here, outside message dispatch. InPump is still set, so an
    // activation caused by the handling itself, such as by minimising the window, is queued and
    // taken by this same loop. A closing program skips them.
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

int DestroyMainWindow() {
    // A window step that failed before the window existed still started file access and
    // the timer periods (the loading threads come last in it and clean up after
    // themselves).
    if (HWND window = Window()) {
        SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, SPIF_SENDCHANGE);
        if (SystemDll.WINNLSEnableIME && IsWindow(window)) SystemDll.WINNLSEnableIME(window, TRUE);
        SetLibraryCursor(1);
        // If CloseRequested is already set, a close is under way and no second one is posted. The
        // flag also keeps the pump below from blocking on an inactive window.
        if (!WindowState.CloseRequested && IsWindow(window)) {
            WindowState.CloseRequested = 1;
            PostMessageA(window, WM_CLOSE, 0, 0);
        }
        // Until the window is gone (a window destroyed behind our back ends the wait too).
        while (PumpMessagesCore() == 0 && !WindowState.Destroyed && IsWindow(window)) {
        }
        // Windows refuses to unregister a class that still has windows, so this has to follow the
        // wait.
        UnregisterClassA(WindowState.ClassName, static_cast<HINSTANCE>(WindowState.Instance));
        StopKeyInput();
        StopLoadingThreads();
    }
    TerminateFileAccess();
    PlatformTimerEndPeriods();
    // Clearing the handle makes GetMainWindowHandle return null and lets a later call skip the
    // window branch.
    WindowState.MainWindow = nullptr;
    return 0;
}

// With no window yet there is nothing to restyle and 0 is returned; CreateMainWindow chooses the
// styles from WindowMode itself.
int PlatformRestyleWindow(int windowed) {
    HWND window = Window();
    if (!window) return 0;
    if (windowed) {
        LogWrite("ウインドウスタイルをウインドウモード用に変更します... ");
        // SetWindowLongA replaces the whole style, so the visible bit has to be included or the
        // window would be marked hidden.
        SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(WindowedStyle() | WS_VISIBLE));
        SetWindowLongA(window, GWL_EXSTYLE, static_cast<LONG>(kWindowedExStyle));
        CenterWindowForClient();
        SetLibraryCursor(1);
    } else {
        LogWrite("ウインドウスタイルをフルスクリーンモード用に変更します... ");
        SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(kFullScreenStyle | WS_VISIBLE));
        SetWindowLongA(window, GWL_EXSTYLE, static_cast<LONG>(kFullScreenExStyle));
        int width = 640, height = 480;
        GetScreenConfig(&width, &height, nullptr, nullptr);
        // Setting the topmost style bit alone does not move the window in the stacking order;
        // HWND_TOPMOST does. SWP_FRAMECHANGED drops the old caption and border.
        SetWindowPos(window, HWND_TOPMOST, 0, 0, width, height, SWP_FRAMECHANGED | SWP_SHOWWINDOW);
        SetLibraryCursor(0);
    }
    LogWrite("完了\n");
    SetActiveWindow(window);
    SetForegroundWindow(window);
    // Read back after the move, since WM_MOVING relies on WindowRect to hold a full-screen window
    // in place.
    UpdateWindowRect();
    if (windowed) UpdateClientRect();
    return 0;
}

void PlatformSetWindowTitle(const char* title) {
    if (Window()) SetWindowTextA(Window(), title);
}

}  // namespace Korin
