// KrLibraryWin.cpp - the lifecycle's Windows facts: OS version and processor count,
// CPUID and the time-stamp counter, the multimedia timer period, the desktop depth and
// display modes, COM start and end, forcing the full-screen window to the front, and
// removing the window class at shutdown: the LibraryBackend table of the Windows build.
#include "../KrLibrary.h"
#include "../KrLibraryPlatform.h"
#include "../KrWindow.h"
#include "KrSystemDll.h"

#include <windows.h>

#include <x86intrin.h>

#include <cstdio>
#include <cstring>

namespace Korin {

namespace {

// Answers the library's questions about the Windows system it runs on and makes the system-wide
// changes it asks for, through one table of functions. Much of the work comes in pairs: timer
// periods are requested and later given back, and COM is started and later ended. The granted
// periods are kept here between the two calls. Functions reached through SystemDll are tested for
// null first, so one that could not be resolved gives a failure result or does nothing. The window
// functions work on the handle and class name held in WindowState.
int g_timerPeriods[8];
int g_timerPeriodCount = 0;

void ReadSystemInfo(PlatformSystemInfo* out) {
    std::memset(out, 0, sizeof *out);
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    out->processorCount = static_cast<int>(si.dwNumberOfProcessors);
    // Stays -1 for a version that matches no case below, so callers can tell an unknown system
    // from code 0.
    out->osVersionCode = -1;

    OSVERSIONINFOA v;
    std::memset(&v, 0, sizeof v);
    // GetVersionExA reads this size to learn which structure it was given, so it must be set
    // before the call.
    v.dwOSVersionInfoSize = sizeof v;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    GetVersionExA(&v);
#pragma GCC diagnostic pop
    const char* word = "";
    const char* extra = "";
    switch (v.dwPlatformId) {
        case VER_PLATFORM_WIN32s:
            word = "3.1";
            out->osVersionCode = 0;
            break;
        case VER_PLATFORM_WIN32_WINDOWS:
            if (v.dwMinorVersion == 0) {
                word = "95";
                if (v.szCSDVersion[0] == 'C') extra = "OSR2";
                out->osVersionCode = 1;
            } else if (v.dwMinorVersion == 10) {
                word = "98";
                if (v.szCSDVersion[0] == 'A') extra = "SE";
                out->osVersionCode = 2;
            } else if (v.dwMinorVersion == 90) {
                word = "Me";
                out->osVersionCode = 3;
            }
            break;
        // Codes of the NT family start at 0x104 and rise with each release listed, while the older
        // line uses 0 to 3, so the two ranges never overlap.
        case VER_PLATFORM_WIN32_NT:
            if (v.dwMajorVersion == 3) {
                word = "NT 3.51";
                out->osVersionCode = 0x104;
            } else if (v.dwMajorVersion == 4) {
                word = "4.0";
                out->osVersionCode = 0x105;
            } else if (v.dwMajorVersion == 5 && v.dwMinorVersion == 0) {
                word = "2000";
                out->osVersionCode = 0x106;
            } else if (v.dwMajorVersion == 5 && v.dwMinorVersion == 1) {
                word = "XP";
                out->osVersionCode = 0x107;
            } else if (v.dwMajorVersion == 6 && v.dwMinorVersion == 0) {
                word = "Vista";
                out->osVersionCode = 0x108;
            } else if (v.dwMajorVersion == 6 && v.dwMinorVersion == 1) {
                word = "7";
                out->osVersionCode = 0x109;
            } else if (v.dwMajorVersion == 6 && v.dwMinorVersion == 2) {
                word = "8";
                out->osVersionCode = 0x10a;
            }
            break;
        default: break;
    }
    std::snprintf(out->osText, sizeof out->osText, "Windows%s%s", word, extra);
    // Windows 9x packs the major and minor version into the high word of the build number. A value
    // of 0x040A08AE, for instance, is masked to 0x08AE, which is build 2222.
    out->buildNumber = static_cast<int>(v.dwBuildNumber & 0xffff);
    std::snprintf(out->servicePack, sizeof out->servicePack, "%s", v.szCSDVersion);
}


uint64_t ReadTimeStampCounter() { return __rdtsc(); }

// Asks for the finest period the timer device offers and returns it in milliseconds, or 0 when the
// functions are absent or the device cannot be queried. Granted requests are recorded because
// timeEndPeriod must later be given the same value as timeBeginPeriod.
int TimerBeginPeriod() {
    if (!SystemDll.timeGetDevCaps || !SystemDll.timeBeginPeriod) return 0;
    TIMECAPS caps;
    if (SystemDll.timeGetDevCaps(&caps, sizeof caps) != TIMERR_NOERROR) return 0;
    int period = static_cast<int>(caps.wPeriodMin);
    if (SystemDll.timeBeginPeriod(caps.wPeriodMin) == TIMERR_NOERROR && g_timerPeriodCount < 8)
        g_timerPeriods[g_timerPeriodCount++] = period;
    return period;
}

void TimerEndPeriods() {
    // Every request is released, so the system timer goes back to its old resolution.
    while (g_timerPeriodCount > 0) {
        // The count drops as each entry is taken, so a second call finds nothing left to release.
        int period = g_timerPeriods[--g_timerPeriodCount];
        if (SystemDll.timeEndPeriod) SystemDll.timeEndPeriod(static_cast<UINT>(period));
    }
}

int DesktopBitsPerPixel() {
    HDC dc = GetDC(nullptr);
    // Depth is planes times bits per plane: one plane of 32 bits gives 32. The screen's device
    // context is borrowed and has to go back through ReleaseDC.
    int bits = GetDeviceCaps(dc, PLANES) * GetDeviceCaps(dc, BITSPIXEL);
    ReleaseDC(nullptr, dc);
    return bits;
}

int HasDisplayMode(int width, int height, int depth) {
    DEVMODEA mode;
    std::memset(&mode, 0, sizeof mode);
    mode.dmSize = sizeof mode;
    // Walks the display's modes by index until the call returns zero at the end of the list. The
    // refresh rate is not compared, so a size and depth offered at several rates matches at the
    // first of them.
    for (DWORD i = 0; EnumDisplaySettingsA(nullptr, i, &mode); i++) {
        if (static_cast<int>(mode.dmPelsWidth) == width && static_cast<int>(mode.dmPelsHeight) == height &&
            static_cast<int>(mode.dmBitsPerPel) == depth)
            return 1;
    }
    return 0;
}

int StartCom() {
    if (!SystemDll.CoInitializeEx) return -1;
    // S_FALSE, meaning COM was already started on this thread, is not negative and counts as
    // success. It still needs its own CoUninitialize. A thread already set to another threading
    // model gives a negative code and -1.
    return SystemDll.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) >= 0 ? 0 : -1;
}

void EndCom() {
    if (SystemDll.CoUninitialize) SystemDll.CoUninitialize();
}

void ForceWindowToFront() {
    HWND window = static_cast<HWND>(WindowState.MainWindow);
    if (!window) return;
    DWORD timeout = 0;
    SystemParametersInfoA(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
    // Windows refuses foreground changes from a background process while this timeout runs, so it
    // is set to 0 for the moment. The old value was read first and is put back at the end.
    SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
    DWORD foreground = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
    DWORD me = GetCurrentThreadId();
    // Sharing input state with the foreground thread lets SetForegroundWindow succeed. The
    // attachment is skipped when there is no foreground window or it belongs to this thread, and
    // the result is kept so that only an attachment made here is undone.
    bool attached = foreground && foreground != me && AttachThreadInput(me, foreground, TRUE);
    SetForegroundWindow(window);
    // The zero position and size are ignored because of the two flags; only the stacking order
    // changes.
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    if (attached) AttachThreadInput(me, foreground, FALSE);
    // For this setting the value itself travels in the pointer argument, not the address of a
    // variable.
    SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(timeout)), 0);
}

void UnregisterWindowClass() {
    if (!WindowState.ClassName[0]) return;
    HINSTANCE instance = static_cast<HINSTANCE>(WindowState.Instance);
    UnregisterClassA(WindowState.ClassName, instance);
    // A window of the class that is still ours (bounded: a foreign one is left alone).
    for (int tries = 0; tries < 50; tries++) {
        // FindWindowA searches the windows of all processes, hence the process id test before
        // anything is destroyed. With 50 tries and 100 ms of sleep after each, the loop sleeps for
        // about five seconds at most.
        HWND w = FindWindowA(WindowState.ClassName, nullptr);
        DWORD pid = 0;
        if (!w || !GetWindowThreadProcessId(w, &pid) || pid != GetCurrentProcessId()) break;
        DestroyWindow(w);
        Sleep(100);
    }
}

// Entries are matched by position, so their order must follow the members of LibraryBackend.
const LibraryBackend kWindowsLibrary = {
    ReadSystemInfo,   ReadTimeStampCounter, TimerBeginPeriod,   TimerEndPeriods,
    DesktopBitsPerPixel, HasDisplayMode,    StartCom,           EndCom,
    ForceWindowToFront,  UnregisterWindowClass,
};

}  // namespace

const LibraryBackend* PlatformLibraryBackend() { return &kWindowsLibrary; }

}  // namespace Korin
