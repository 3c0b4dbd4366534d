// KrWindow.h - the main window's state, the message pump and the window's buffers.
//
// WindowState is read by the other subsystems (activity, ending, sizes, wheel totals).
// The neutral parts live in KrWindowState.cpp: the public PumpMessages and
// ChangeWindowMode front ends, the character buffer that the window procedure fills,
// the activation queue and the fixed order of the per-frame services. The window itself
// (CreateMainWindow, DestroyMainWindow, PumpMessagesCore, HandleActivation, WindowProc)
// is Windows/KrWindow.cpp; host builds use the stand-in window of
// Posix/KrLibraryPosix.cpp.
#pragma once

#include "KrMath.h"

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

// ---- the window (platform) ------------------------------------------------------------
int CreateMainWindow();
int DestroyMainWindow();
int PumpMessagesCore();
int HandleActivation(int word, int fromApp);
void* GetMainWindowHandle();
// Shutdown step 13: pumps until the end is reported or the window is gone.
void PumpUntilWindowGone();

// ---- neutral parts (KrWindowState.cpp) ------------------------------------------------
// Clears the record, keeping the settings (mode, class name, title, size rates).
void ResetWindowState();
int QueueActivation(int word, int fromApp);  // 0, -1 when 512 are queued
int TakeActivation(ActivationEntry* out);    // 0, -1 when none is queued
// Marks the program as ending: QuitRequested and the library's end-requested flag.
void RequestQuit();
// The window class's name: the one set, else the title, else "K123987R".
const char* ResolveWindowClassName();
// Start-up, before the log is started anew: when a window of the class already exists,
// another copy of the program runs and may share this log, so the refusal is appended
// to the log as it is, the end is requested and the result is -1; otherwise 0.
int RefuseSecondInstance();
// 1 when a window of the class exists (in any process).
int PlatformWindowOfClassExists(const char* className);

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
