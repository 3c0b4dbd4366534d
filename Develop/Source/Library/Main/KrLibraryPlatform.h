// KrLibraryPlatform.h - what the lifecycle needs from the platform: the LibraryBackend
// table.
//
// Windows/KrLibraryWin.cpp fills it with Win32 (COM, display settings, the system
// information and version calls, the time-stamp counter, the multimedia timer period);
// the host's Posix/KrLibraryPosix.cpp answers with plain facts (COM that does nothing,
// one 32-bit desktop offering every 16- and 32-bit mode), and tests install their own
// table. CPUID reads the same on every platform: PlatformReadCpuInfo
// (KrCpuInfo.cpp) is a plain function, not part of the table.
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

void PlatformReadCpuInfo(PlatformCpuInfo* out);

struct LibraryBackend {
    // Processor count, OS version code and texts.
    void (*readSystemInfo)(PlatformSystemInfo* out);
    // The processor's cycle counter; 0 when there is none.
    uint64_t (*readTimeStampCounter)();
    // Asks the multimedia timer for its minimum period and requests it; returns the
    // period (0 when there is no timer). Every request is released by timerEndPeriods.
    int (*timerBeginPeriod)();
    void (*timerEndPeriods)();
    // Desktop colour depth (planes x bits per pixel).
    int (*desktopBitsPerPixel)();
    // 1 when the adapter offers a display mode of exactly this size and depth.
    int (*hasDisplayMode)(int width, int height, int depth);
    // 0 when COM started, -1 when it failed (or there is none).
    int (*startCom)();
    // Balances a startCom that returned 0.
    void (*endCom)();
    // Full screen after start-up: forces the library's window to the foreground, topmost.
    void (*forceWindowToFront)();
    // Shutdown step 14: unregisters the window class, and destroys a window of it that
    // is still ours.
    void (*unregisterWindowClass)();
};

const LibraryBackend* PlatformLibraryBackend();
// Replaces the platform's table in tests; null restores the platform's.
void SetLibraryBackendForTest(const LibraryBackend* table);
// The table in use.
const LibraryBackend& LibraryPlatform();

}  // namespace Korin
