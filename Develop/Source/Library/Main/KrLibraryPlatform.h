// KrLibraryPlatform.h - what the lifecycle needs from the platform.
//
// Windows/KrLibraryWin.cpp implements these with Win32 (COM, display settings, the
// system information and version calls, the time-stamp counter); KrCpuInfo.cpp reads
// CPUID on every platform; the host's
// Posix/KrLibraryPosix.cpp answers them for tests of the neutral sequence.
#pragma once

#include <cstdint>

namespace Korin {

struct PlatformSystemInfo {
    int processorCount;
    int osVersionCode;     // the code of the version table, -1 when unknown
    char osText[64];       // "Windows" and its word, or the host's system name
    int buildNumber;
    char servicePack[128];
};

struct PlatformCpuInfo {
    int cpuIdUsable;
    char vendor[13];
    int tscUsable;
    int mmx, sse, sse2;  // feature bits 23, 25, 26
    char brand[49];      // empty when extended leaf 0x80000004 is missing
};

void PlatformReadSystemInfo(PlatformSystemInfo* out);
void PlatformReadCpuInfo(PlatformCpuInfo* out);
uint64_t PlatformReadTimeStampCounter();
// Asks the multimedia timer for its minimum period and requests it; returns the period
// (0 when there is no timer). Each request is released by PlatformTimerEndPeriods.
int PlatformTimerBeginPeriod();
void PlatformTimerEndPeriods();

// Desktop colour depth (planes x bits per pixel).
int PlatformDesktopBitsPerPixel();
// 1 when the adapter offers a display mode of exactly this size and depth.
int PlatformHasDisplayMode(int width, int height, int depth);

// 0 when COM started, -1 when it failed.
int PlatformStartCom();
void PlatformEndCom();

// Full screen after start-up: force the library's window to the foreground, topmost.
void PlatformForceWindowToFront();
// Shutdown step 14: unregister the class; destroy any window of it that is ours.
void PlatformUnregisterWindowClass();

}  // namespace Korin
