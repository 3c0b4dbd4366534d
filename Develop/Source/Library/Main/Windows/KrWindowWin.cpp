// KrWindowWin.cpp - the library's main window on Win32: the WindowBackend table (class,
// styles, creation, the thread's message queue, painting from the last frame) and the
// window procedure.
//
// Owns the window class and the Win32 calls on the window. The window's logic (the
// window step, the pump, activation, what close, destroy, size and display changes
// mean) is neutral, KrWindowMain.cpp; the window procedure hands those messages over
// and keeps only what is Win32's own (painting, the cursor shape, moving, menus).
#include "../KrBase.h"
#include "../KrLibrary.h"
#include "../KrLibraryHooks.h"
#include "../KrLog.h"
#include "../KrTime.h"
#include "../KrWindow.h"
#include "KrSystemDll.h"

#include <windows.h>

#include <cstring>

#ifndef WM_MOUSEHWHEEL
#define WM_MOUSEHWHEEL 0x020E
#endif

namespace Korin {

namespace {

// Without WS_THICKFRAME and WS_MAXIMIZEBOX the user can neither drag the border nor maximize. This
// style and kWindowedExStyle also go into AdjustWindowRectEx, so the calculated frame fits the
// window that is created.
constexpr DWORD kWindowedStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;  // 0x80CA0000
constexpr DWORD kWindowedExStyle = WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE;               // 0x300
constexpr DWORD kFullScreenStyle = WS_POPUP;
constexpr DWORD kFullScreenExStyle = WS_EX_TOPMOST;

// TakeMessage lays a MSG over these bytes and DispatchTheMessage reads it back, so a larger MSG
// would write past the field.
static_assert(sizeof(MSG) <= sizeof(WindowMessage::platform), "a MSG must fit in a WindowMessage");

FARPROC g_updateLayeredWindow = nullptr;

HWND Window() { return static_cast<HWND>(WindowState.MainWindow); }
HINSTANCE Instance() { return static_cast<HINSTANCE>(WindowState.Instance); }

// With ModeSetByProgram set, CreateWindowExA shows the window at once, without waiting for
// ShowTheWindow.
DWORD WindowedStyle() { return kWindowedStyle | (WindowState.ModeSetByProgram ? WS_VISIBLE : 0); }

void FillBackground(HDC dc) {
    int r = 0, g = 0, b = 0;
    GetBackgroundColor(&r, &g, &b);
    RECT rc;
    GetClientRect(Window(), &rc);
    HBRUSH brush = CreateSolidBrush(RGB(r, g, b));
    FillRect(dc, &rc, brush);
    DeleteObject(brush);
}

// Converts both client corners to screen coordinates; right and bottom stay exclusive. A 640x480
// client whose corner is at (103, 126) gives {103, 126, 743, 606}.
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

// ShowCursor keeps a display count and hides the pointer only below zero. From 1 the calls return
// 0 and then -1, which ends the loop; a count already at -1 drops to -2.
void HideCursorNow() {
    SetCursor(nullptr);
    while (ShowCursor(FALSE) >= 0) {
    }
}

// The windowed frame around the client size: the rectangle's top is minus the frame
// height above the client.
RECT WindowedFrame() {
    // AdjustWindowRectEx grows a client rectangle placed at the origin, so left and top turn
    // negative. With 3-pixel borders and 26 pixels above the client, 640x480 becomes {-3, -26,
    // 643, 483} and FrameOffset is 26.
    RECT r{0, 0, WindowState.ClientWidth, WindowState.ClientHeight};
    AdjustWindowRectEx(&r, WindowedStyle(), FALSE, kWindowedExStyle);
    WindowState.FrameOffset = -r.top;
    return r;
}

// BeginPaint and EndPaint run on every path, even when nothing is drawn, because they validate the
// update region; otherwise Windows would keep sending WM_PAINT.
void PaintWindow() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(Window(), &ps);
    if (WindowState.WindowMode && dc) {
        WindowState.Repainting = 1;
        if (!SystemState.Initialized) {
            FillBackground(dc);
        } else if (!WindowState.WindowActive && !WindowState.Minimized) {
            // An inactive window that is not minimized gets its last frame again; the flag is
            // raised just for that call, and a negative result falls back to the background
            // colour.
            WindowState.RunWhileInactive = 1;
            if (GraphicsPaintLastFrame(dc) < 0) FillBackground(dc);
            WindowState.RunWhileInactive = 0;
        } else {
            RECT client;
            GetClientRect(Window(), &client);
            // True when the invalid rectangle covers the whole client area, as it does after a
            // resize because of CS_HREDRAW and CS_VREDRAW.
            bool whole = ps.rcPaint.left <= client.left && ps.rcPaint.top <= client.top &&
                         ps.rcPaint.right >= client.right && ps.rcPaint.bottom >= client.bottom;
            int now = GetTimeMs();
            // A whole repaint is presented at once, partial ones at most every 64 ms. A partial
            // one 20 ms after the last only sets RepaintPending; after 70 ms it is presented.
            // EndPaint validates the region either way, so the flag is the only trace of a
            // postponed repaint.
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

// A case that breaks still reaches DefWindowProcA, while one that returns keeps the message from
// it. CreateWindowExA already calls this procedure before CreateTheWindow has returned the handle.
LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_DESTROY:
            WindowOnDestroy();
            return 0;

        // Returning 0 keeps DefWindowProcA from destroying the window, so WindowOnClose decides
        // what closing does.
        case WM_CLOSE:
            WindowOnClose();
            return 0;

        case WM_ACTIVATE: WindowOnActivate(static_cast<int>(wParam), 0); break;

        // Only the loss of activation is passed on here, marked by the second argument; gaining it
        // comes through WM_ACTIVATE.
        case WM_ACTIVATEAPP:
            if (wParam == 0) WindowOnActivate(0, 1);
            break;

        case WM_MOVE: WindowOnMove(); break;

        case WM_SIZE: WindowOnSize(wParam == SIZE_MINIMIZED ? 1 : 0); break;

        case WM_PAINT:
            if (Window() == window) {
                PaintWindow();
                return 0;
            }
            break;

        // wParam holds the colour depth in bits per pixel, lParam the new width and height.
        case WM_DISPLAYCHANGE:
            WindowOnDisplayChange(static_cast<int>(wParam), LOWORD(lParam), HIWORD(lParam));
            break;

        case WM_MOVING:
            // lParam points at the proposed rectangle. Writing the stored one over it and
            // returning TRUE pins a full-screen window in place.
            if (!WindowState.WindowMode) {
                RECT* r = reinterpret_cast<RECT*>(lParam);
                r->left = WindowState.WindowRect.left;
                r->top = WindowState.WindowRect.top;
                r->right = WindowState.WindowRect.right;
                r->bottom = WindowState.WindowRect.bottom;
                return TRUE;
            }
            break;

        case WM_SYSCOMMAND:
            // Windows uses the low four bits of the command itself, so they are masked off:
            // 0xF012, a caption drag, becomes 0xF010, SC_MOVE. Returning here stops the screen
            // saver and monitor power-down before default handling starts them.
            if ((wParam & 0xFFF0) == SC_MONITORPOWER || (wParam & 0xFFF0) == SC_SCREENSAVE) return 1;
            if ((wParam & 0xFFF0) == SC_MOVE && WindowState.WindowMode) WindowOnActivate(0, 0);
            break;

        // Moving and menus run a modal loop inside DefWindowProcA, which holds up the program's
        // own pump. The window is marked inactive beforehand and active again by the matching exit
        // messages.
        case WM_ENTERSIZEMOVE:
        case WM_ENTERMENULOOP:
        case WM_NCRBUTTONDOWN:
            if (WindowState.WindowMode) WindowOnActivate(0, 0);
            break;

        case WM_EXITSIZEMOVE:
        case WM_EXITMENULOOP:
            if (WindowState.WindowMode) WindowOnActivate(WA_ACTIVE, 0);
            break;

        // A negative result means the key yields no character here; keys that type text arrive as
        // WM_CHAR instead.
        case WM_KEYDOWN: {
            int ch = CharFromVirtualKey(static_cast<int>(wParam));
            if (ch >= 0) StoreCharBuffer(ch);
            break;
        }

        case WM_CHAR: {
            int ch = CharFromWindowChar(static_cast<int>(wParam & 0xff));
            if (ch >= 0) StoreCharBuffer(ch);
            break;
        }

        // The wheel delta is signed, hence the cast to short: 0xFF88 counts as -120, not 65416.
        // Steps add up in the total.
        case WM_MOUSEWHEEL: WindowState.WheelTotal += static_cast<short>(HIWORD(wParam)); break;
        case WM_MOUSEHWHEEL: WindowState.HWheelTotal += static_cast<short>(HIWORD(wParam)); break;

        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
        // Both side buttons share one message, and the high word of wParam tells them apart.
        case WM_XBUTTONDOWN: {
            const int button = message == WM_LBUTTONDOWN   ? MOUSE_INPUT_LEFT
                               : message == WM_RBUTTONDOWN ? MOUSE_INPUT_RIGHT
                               : message == WM_MBUTTONDOWN ? MOUSE_INPUT_MIDDLE
                               : HIWORD(wParam) == XBUTTON2 ? MOUSE_INPUT_X2
                                                            : MOUSE_INPUT_X1;
            WindowState.MouseButtonLog |= button;
            NoteMouseButton(button);
            if (!WindowState.CursorShown) SetCursor(nullptr);
            // A handled side button must say so, or the system also sends it as an app command.
            if (message == WM_XBUTTONDOWN) return TRUE;
            break;
        }

        case WM_MOUSEMOVE:
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
        case WM_MBUTTONUP:
        case WM_XBUTTONUP:
            if (!WindowState.CursorShown) HideCursorNow();
            break;

        case WM_SETCURSOR:
            // A window that is in the foreground yet still marked inactive, with no activation
            // counted, is activated here.
            if (WindowState.WindowMode && WindowState.ActivationCount == 0 && !WindowState.WindowActive &&
                !WindowState.Minimized && GetForegroundWindow() == window)
                WindowOnActivate(WA_ACTIVE, 0);  // the end of a move or menu loop
            // Only the client area hides the pointer, so the frame keeps its arrow. Returning TRUE
            // stops default handling from setting the class cursor again.
            if (!WindowState.CursorShown && LOWORD(lParam) == HTCLIENT) {
                HideCursorNow();
                return TRUE;
            }
            break;

        default: break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// ---- the table ----------------------------------------------------------------------------

void BeginWindowStep() {
    // Instance() reads this value, so this step must come before the class is registered or the
    // window created.
    WindowState.Instance = GetModuleHandleA(nullptr);
    g_updateLayeredWindow = GetProcAddress(GetModuleHandleA("user32"), "UpdateLayeredWindow");
}

void ReadDesktopSize(int* width, int* height) {
    *width = GetSystemMetrics(SM_CXSCREEN);
    *height = GetSystemMetrics(SM_CYSCREEN);
}

int ReadMemory(double* total, double* avail) {
    // The extended call is looked up at run time, and if it is absent or fails the older one
    // answers. GlobalMemoryStatus can misreport above 4 GB. Both structures need dwLength filled
    // in first.
    if (SystemState.OsVersionCode > 0x105) {
        using StatusEx = BOOL(WINAPI*)(LPMEMORYSTATUSEX);
        auto ex = reinterpret_cast<StatusEx>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("Kernel32.dll"), "GlobalMemoryStatusEx")));
        MEMORYSTATUSEX m;
        m.dwLength = sizeof m;
        if (ex && ex(&m)) {
            *total = static_cast<double>(m.ullTotalPhys);
            *avail = static_cast<double>(m.ullAvailPhys);
            return 0;
        }
    }
    MEMORYSTATUS m;
    m.dwLength = sizeof m;
    GlobalMemoryStatus(&m);
    *total = static_cast<double>(m.dwTotalPhys);
    *avail = static_cast<double>(m.dwAvailPhys);
    return 0;
}

int OemCodePage() { return static_cast<int>(GetOEMCP()); }

void SetScreenSaverActive(int active) {
    // This setting belongs to the user's session, not to this window. SPIF_SENDCHANGE announces it
    // without writing it to the user profile.
    SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, active ? TRUE : FALSE, nullptr, SPIF_SENDCHANGE);
}

HANDLE g_instanceClaim = nullptr;

int ClaimInstance(const char* className) {
    // A repeated claim succeeds at once; creating the mutex again would find this process's own
    // and look like a second instance.
    if (g_instanceClaim) return 1;
    // A named mutex of the session; the name may not hold a backslash.
    char name[300] = "KorinInstance_";
    size_t n = std::strlen(name);
    // Copies at most 285 characters after the 14-character prefix, leaving room for the
    // terminator. "My\App" gives "KorinInstance_My_App".
    for (const char* p = className; *p && n < sizeof name - 1; p++) name[n++] = *p == '\\' ? '_' : *p;
    name[n] = 0;
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    if (!mutex) return 1;  // no claim can be made: the window check still stands
    // The last error must be read before another call can change it. The mutex is never waited on:
    // its existence is the claim, so the extra handle is closed lest it outlive the first
    // instance's.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return 0;
    }
    g_instanceClaim = mutex;
    return 1;
}

void ReleaseInstance() {
    if (!g_instanceClaim) return;
    CloseHandle(g_instanceClaim);
    g_instanceClaim = nullptr;
}

int WindowOfClassExists(const char* className) { return FindWindowA(className, nullptr) ? 1 : 0; }

int RegisterWindowClass(const char* className) {
    WNDCLASSEXA wc;
    std::memset(&wc, 0, sizeof wc);
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = Instance();
    wc.hIcon = LoadIconA(Instance(), MAKEINTRESOURCEA(32512));
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
    // No background erase, so no flash before a frame; PaintWindow has to cover the client area
    // itself.
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    wc.lpszClassName = className;
    return RegisterClassExA(&wc) ? 0 : -1;
}

void UnregisterWindowClass(const char* className) { UnregisterClassA(className, Instance()); }

void* CreateTheWindow(int windowed) {
    if (windowed) {
        RECT r = WindowedFrame();
        int w = r.right - r.left, h = r.bottom - r.top;
        // r.left is negative, so the client corner lands where the centred outer corner would be.
        // With a 1920 desktop, a 640 client and 3-pixel borders, w is 646 and x is -3 + 637 = 634.
        int x = r.left + (WindowState.DesktopWidth - w) / 2;
        int y = r.top + (WindowState.DesktopHeight - h) / 2;
        return CreateWindowExA(kWindowedExStyle, WindowState.ClassName, WindowState.Title, WindowedStyle(), x, y, w,
                               h, nullptr, nullptr, Instance(), nullptr);
    }
    return CreateWindowExA(kFullScreenExStyle, WindowState.ClassName, WindowState.Title, kFullScreenStyle, 0, 0,
                           WindowState.ClientWidth, WindowState.ClientHeight, nullptr, nullptr, Instance(), nullptr);
}

void ShowTheWindow() {
    ShowWindow(Window(), SW_SHOW);
    // UpdateWindow sends a pending WM_PAINT straight to WindowProc, which paints only if
    // MainWindow already holds this handle.
    UpdateWindow(Window());
}

void ClearCursorShape() { SetCursor(nullptr); }

void EnableIme(int enable) {
    if (SystemDll.WINNLSEnableIME && IsWindow(Window())) SystemDll.WINNLSEnableIME(Window(), enable ? TRUE : FALSE);
}

void UpdateRects() {
    if (WindowState.WindowMode) UpdateClientRect();
    UpdateWindowRect();
}

void BringToTop() {
    BringWindowToTop(Window());
    if (WindowState.WindowMode) {
        RECT r{0, 0, WindowState.ClientWidth, WindowState.ClientHeight};
        AdjustWindowRectEx(&r, WindowedStyle(), FALSE, kWindowedExStyle);
        // Sizes the outer window so the client matches ClientWidth and ClientHeight; the flags
        // make Windows ignore the zero position and the null order handle.
        SetWindowPos(Window(), nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
    }
}

void Restyle(int windowed) {
    HWND window = Window();
    if (windowed) {
        // GWL_STYLE is replaced as a whole, so WS_VISIBLE must be added again. The new frame takes
        // effect only with SWP_FRAMECHANGED below, and the topmost state changes through the HWND_
        // argument.
        SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(WindowedStyle() | WS_VISIBLE));
        SetWindowLongA(window, GWL_EXSTYLE, static_cast<LONG>(kWindowedExStyle));
        RECT r = WindowedFrame();
        int w = r.right - r.left, h = r.bottom - r.top;
        int x = r.left + (WindowState.DesktopWidth - w) / 2;
        int y = r.top + (WindowState.DesktopHeight - h) / 2;
        SetWindowPos(window, HWND_NOTOPMOST, x, y, w, h, SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    } else {
        SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(kFullScreenStyle | WS_VISIBLE));
        SetWindowLongA(window, GWL_EXSTYLE, static_cast<LONG>(kFullScreenExStyle));
        int width = 640, height = 480;
        GetScreenConfig(&width, &height, nullptr, nullptr);
        SetWindowPos(window, HWND_TOPMOST, 0, 0, width, height, SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    }
}

void Activate() {
    SetActiveWindow(Window());
    SetForegroundWindow(Window());
}

void SetTitle(const char* title) { SetWindowTextA(Window(), title); }

int WindowExists() { return Window() && IsWindow(Window()) ? 1 : 0; }

// Posted, not sent: the close waits in the queue and then takes the same route as the user's close
// button.
void PostClose() { PostMessageA(Window(), WM_CLOSE, 0, 0); }

// WM_DESTROY is delivered before DestroyWindow returns, so WindowOnDestroy runs inside this call.
void DestroyTheWindow() { DestroyWindow(Window()); }

void PostQuit() { PostQuitMessage(0); }

int TakeMessage(WindowMessage* out) {
    MSG* msg = reinterpret_cast<MSG*>(out->platform);
    // The null window filter takes messages for every window of the thread and also WM_QUIT, which
    // belongs to no window. An empty queue returns 0 without waiting.
    if (!PeekMessageA(msg, nullptr, 0, 0, PM_REMOVE)) return 0;
    out->kind = msg->message == WM_QUIT          ? WINDOW_MESSAGE_QUIT
                : msg->message == WM_ACTIVATEAPP ? WINDOW_MESSAGE_ACTIVATEAPP
                                                 : WINDOW_MESSAGE_OTHER;
    out->wParam = static_cast<intptr_t>(msg->wParam);
    return 1;
}

void DispatchTheMessage(WindowMessage* message) {
    MSG* msg = reinterpret_cast<MSG*>(message->platform);
    // Posts the WM_CHAR that belongs to a key press, which the window procedure then receives as a
    // later message.
    TranslateMessage(msg);
    DispatchMessageA(msg);
}

// The value must not be negative: -1 would turn into INFINITE.
void IdleWait(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

void LeaveFullScreen() {
    // A null mode restores the display settings stored in the registry.
    ChangeDisplaySettingsA(nullptr, 0);
    if (Window()) ShowWindow(Window(), SW_MINIMIZE);
}

void PaintFromLastFrame() {
    // Outside WM_PAINT the drawing is not clipped to an update region, and each context obtained
    // must be released.
    HDC dc = GetDC(Window());
    if (!dc) return;
    GraphicsPaintLastFrame(dc);
    ReleaseDC(Window(), dc);
}

// Entries are matched by position, so their order must follow WindowBackend. Two swapped functions
// of the same signature, such as ReleaseInstance and ShowTheWindow, would still compile.
const WindowBackend kWin32Window = {
    BeginWindowStep,       // beginWindowStep
    ReadDesktopSize,       // readDesktopSize
    ReadMemory,            // readMemory
    OemCodePage,           // oemCodePage
    SetScreenSaverActive,  // setScreenSaverActive
    ClaimInstance,         // claimInstance
    ReleaseInstance,       // releaseInstance
    WindowOfClassExists,   // windowOfClassExists
    RegisterWindowClass,   // registerClass
    UnregisterWindowClass, // unregisterClass
    CreateTheWindow,       // createWindow
    ShowTheWindow,         // showWindow
    ClearCursorShape,      // clearCursorShape
    EnableIme,             // enableIme
    UpdateRects,           // updateRects
    BringToTop,            // bringToTop
    Restyle,               // restyle
    Activate,              // activate
    SetTitle,              // setTitle
    WindowExists,          // windowExists
    PostClose,             // postClose
    DestroyTheWindow,      // destroyWindow
    PostQuit,              // postQuit
    TakeMessage,           // takeMessage
    DispatchTheMessage,    // dispatchMessage
    IdleWait,              // idleWait
    LeaveFullScreen,       // leaveFullScreen
    PaintFromLastFrame,    // paintLastFrame
};

}  // namespace

const WindowBackend* PlatformWindowBackend() { return &kWin32Window; }

}  // namespace Korin
