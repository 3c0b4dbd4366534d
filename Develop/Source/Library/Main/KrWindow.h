// KrWindow.h - the main window's state, its message pump and the seam to the platform's
// window.
//
// WindowState is read by the other subsystems (activity, ending, sizes, wheel totals).
// The window's logic is neutral: KrWindowMain.cpp creates and destroys the window,
// pumps its messages, applies activation changes and reacts to the messages that the
// platform's window procedure hands over (close, destroy, activation, size, display
// change); KrWindowState.cpp holds the record, the public PumpMessages and
// ChangeWindowMode, the character buffer, the activation queue and the order of the
// per-frame services. The platform's window is reached only through WindowBackend:
// Windows/KrWindowWin.cpp (Win32, with the window procedure) and, for host builds,
// Posix/KrWindowPosix.cpp (a window without pixels that takes posted messages).
#pragma once

#include "KrMath.h"

#include <cstddef>
#include <cstdint>

namespace Korin {

constexpr int ACTIVATION_QUEUE_SIZE = 512;
constexpr int CHAR_BUFFER_SIZE = 1025;  // holds at most 1024 characters

struct ActivationEntry {
    int word;     // the activation word (WM_ACTIVATE's wParam)
    int fromApp;  // 1 when it came from WM_ACTIVATEAPP
};

struct WindowStateData {
    void* MainWindow;  // null before the window step
    void* Instance;
    unsigned MainThreadId;
    int WindowMode;        // 1 windowed, 0 full screen (default)
    int ModeSetByProgram;  // 1 once ChangeWindowMode changed WindowMode
    int WindowActive;
    int Minimized;
    int QuitRequested;
    int CloseRequested;
    int Destroyed;
    int Ending;  // 0; 1 from the start of shutdown; 4 after WM_CLOSE was handled
    int InPump;
    int CreatingWindow;
    int Waiting;
    int InactiveSince;
    int RepaintPending;
    int LastRepaint;
    int RunWhileInactive;  // 1 only while the window repaints from the last frame
    int Repainting;        // 1 while the window procedure paints
    int UserWindow;        // 1 when running inside a window supplied by the program (never)
    ActivationEntry ActivationQueue[ACTIVATION_QUEUE_SIZE];
    int ActivationRead;
    int ActivationCount;
    char ClassName[256];
    char Title[256];
    int ClientWidth, ClientHeight;
    int FrameOffset;
    double SizeRateX, SizeRateY;
    RectI WindowRect;
    RectI ClientRectScreen;
    int WheelTotal, HWheelTotal;
    int DesktopWidth, DesktopHeight, DesktopBits;
    int CursorShown;
    int SizeSetFlag, SizeChangePending;
    int DisplayChanged;
    int KeyInputServiceRunning;  // re-entry guard of the key-input service
    int TimerPeriod;
    int MouseButtonLog;
    int PumpCalls;  // PumpMessages calls since the window step (diagnostics)
};
extern WindowStateData WindowState;

// ---- the platform's window -------------------------------------------------------------

// A message taken off the thread's queue: what the pump must know of it, and the
// platform's own record of it, which only the back end reads.
enum WindowMessageKind : int {
    WINDOW_MESSAGE_OTHER = 0,
    WINDOW_MESSAGE_ACTIVATEAPP = 1,  // wParam: nonzero when the program becomes active
    WINDOW_MESSAGE_QUIT = 2,
};
struct WindowMessage {
    int kind;
    intptr_t wParam;
    alignas(8) unsigned char platform[64];
};

struct WindowBackend {
    // ---- the window step's facts and settings ----
    // Notes the program's module (WindowState.Instance) and looks up optional calls.
    void (*beginWindowStep)();
    void (*readDesktopSize)(int* width, int* height);
    // Physical memory in bytes: 0, or -1 when the platform cannot tell (then the window
    // step logs no memory line).
    int (*readMemory)(double* totalBytes, double* freeBytes);
    int (*oemCodePage)();
    void (*setScreenSaverActive)(int active);

    // ---- the window ----
    // Claims the class's name for this copy of the program: 1 when it is ours (also
    // when this process claimed it before), 0 when another running copy holds it. The
    // claim lasts until releaseInstance or the end of the process; it covers the
    // start-up before the window exists, which the window alone cannot.
    int (*claimInstance)(const char* className);
    void (*releaseInstance)();
    // 1 when a window of the class exists, in this process or another.
    int (*windowOfClassExists)(const char* className);
    // Registers the class with the window procedure: 0, or -1.
    int (*registerClass)(const char* className);
    void (*unregisterClass)(const char* className);
    // Creates the main window of WindowState's class and title, with the styles of the
    // mode, for WindowState's client size (windowed: centred on the desktop, and
    // FrameOffset filled in). The window handle, or null when creation failed.
    void* (*createWindow)(int windowed);
    // Shows the new window and paints it once.
    void (*showWindow)();
    // Takes the cursor's shape away at once (full screen; the display count is input's).
    void (*clearCursorShape)();
    // Switches the input method off (0) or on again (1) for the main window, when the
    // platform has one.
    void (*enableIme)(int enable);
    // Reads the window rectangle, and when windowed the client rectangle in screen
    // coordinates, into WindowState.
    void (*updateRects)();
    // Brings the new window to the top and its size into line with the settings.
    void (*bringToTop)();
    // Gives the main window the styles and placement of the mode (windowed: centred,
    // not topmost; full screen: at 0, 0 with the screen size, topmost).
    void (*restyle)(int windowed);
    // Makes the main window the active and foreground window.
    void (*activate)();
    void (*setTitle)(const char* title);
    // 1 while the main window exists.
    int (*windowExists)();
    // Posts a close message to the main window (the pump later dispatches it).
    void (*postClose)();
    // Destroys the main window now; its destroy message reaches WindowOnDestroy first.
    void (*destroyWindow)();
    // Posts the quit message to the thread.
    void (*postQuit)();

    // ---- the pump ----
    // Takes the next message off this thread's queue: 1, or 0 when there is none.
    int (*takeMessage)(WindowMessage* out);
    // Translates and dispatches a message taken by takeMessage to its window procedure.
    void (*dispatchMessage)(WindowMessage* message);
    // The pump's sleep while it idles.
    void (*idleWait)(int milliseconds);

    // ---- activation ----
    // Full screen, deactivated: gives the desktop its own display mode back and
    // minimises the window.
    void (*leaveFullScreen)();
    // Paints the window from the last frame (deactivation).
    void (*paintLastFrame)();
};

const WindowBackend* PlatformWindowBackend();
// Replaces the platform's window in tests; null restores the platform's.
void SetWindowBackendForTest(const WindowBackend* table);
// The table in use.
const WindowBackend& WindowPlatform();

// ---- the window's logic (KrWindowMain.cpp) ---------------------------------------------
int CreateMainWindow();
int DestroyMainWindow();
int PumpMessagesCore();
int HandleActivation(int word, int fromApp);
void* GetMainWindowHandle();
// Shutdown step 13: pumps until the end is reported or the window is gone.
void PumpUntilWindowGone();
// Restyles the main window for the mode (ChangeWindowMode, and graphics after a
// screen-mode change); 0.
int PlatformRestyleWindow(int windowed);
// Posts the close message to the main window once (CloseRequested).
void PostCloseOnce();

// What the platform's window procedure hands over.
void WindowOnClose();    // the close message: destroys the window
void WindowOnDestroy();  // the destroy message: the program must end
// WM_ACTIVATE (and WM_ACTIVATEAPP's deactivation, fromApp 1): queued while the pump
// dispatches, so that subsystems are paused and resumed outside message dispatch.
void WindowOnActivate(int word, int fromApp);
void WindowOnMove();
void WindowOnSize(int minimized);
// The desktop changed to bits per pixel and width x height.
void WindowOnDisplayChange(int bits, int width, int height);

// ---- neutral parts (KrWindowState.cpp) ------------------------------------------------
// Clears the record, keeping the settings (mode, class name, title, size rates).
void ResetWindowState();
int QueueActivation(int word, int fromApp);  // 0, -1 when 512 are queued
int TakeActivation(ActivationEntry* out);    // 0, -1 when none is queued
// Marks the program as ending: QuitRequested and the library's end-requested flag.
void RequestQuit();
// The window class's name: the one set, else the title, else "K123987R".
const char* ResolveWindowClassName();
// Start-up, before the log is started anew: when another copy of the program holds the
// class's name, or a window of the class already exists, that copy runs and may share
// this log, so the refusal is appended to the log as it is, the end is requested and
// the result is -1; otherwise 0, and this copy holds the name until
// ReleaseInstanceClaim (the end of the shutdown, after its last log line).
int RefuseSecondInstance();
void ReleaseInstanceClaim();

void ResetCharBuffer();
int StoreCharBuffer(int ch);  // 0, -1 when full (the character is dropped)
int ReadCharBuffer();         // next character, -1 when empty
int CharBufferCount();
// WM_CHAR: the character to store, or -1 for the dropped control codes (10 becomes 13).
int CharFromWindowChar(int code);
// WM_KEYDOWN: the control character for the special keys, -1 for any other key.
int CharFromVirtualKey(int virtualKey);

// The per-frame services, in their fixed order (after the message loop).
void RunPumpFrameServices();
// The services of an idle pass while the window is inactive (then Sleep 24).
void RunPumpIdleServices();

// The MT19937 generator the window step seeds; the library's random numbers.
void SeedRandom(uint32_t seed);
uint32_t NextRandom();

}  // namespace Korin
