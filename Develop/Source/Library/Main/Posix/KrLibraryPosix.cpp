// KrLibraryPosix.cpp - the lifecycle's LibraryBackend table for host builds, so that the
// neutral start-up and shutdown sequence runs in host tests.
//
// The host's processor count and system name, the time-stamp counter where the
// processor has one, a 1 ms timer period that needs no request, COM start and end that
// succeed and do nothing, and one 32-bit desktop whose adapter offers every size at 16
// and 32 bits. Tests that need other answers install their own table.
#include "../KrLibraryPlatform.h"

#include <cstdio>
#include <cstring>
#include <sys/utsname.h>
#include <unistd.h>

#if defined(__i386__) || defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace Korin {

namespace {

void ReadSystemInfo(PlatformSystemInfo* out) {
    std::memset(out, 0, sizeof *out);
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    out->processorCount = n > 0 ? static_cast<int>(n) : 1;
    out->osVersionCode = -1;
    utsname u{};
    uname(&u);
    std::snprintf(out->osText, sizeof out->osText, "%.63s", u.sysname);
    std::snprintf(out->servicePack, sizeof out->servicePack, "%.127s", u.release);
}

uint64_t ReadTimeStampCounter() {
#if defined(__i386__) || defined(__x86_64__)
    return __rdtsc();
#else
    return 0;
#endif
}

int TimerBeginPeriod() { return 1; }
void TimerEndPeriods() {}

int DesktopBitsPerPixel() { return 32; }
int HasDisplayMode(int, int, int depth) { return depth == 16 || depth == 32; }
int StartCom() { return 0; }
void EndCom() {}
void ForceWindowToFront() {}
void UnregisterWindowClass() {}

const LibraryBackend kHostLibrary = {
    ReadSystemInfo,      ReadTimeStampCounter, TimerBeginPeriod, TimerEndPeriods,
    DesktopBitsPerPixel, HasDisplayMode,       StartCom,         EndCom,
    ForceWindowToFront,  UnregisterWindowClass,
};

}  // namespace

const LibraryBackend* PlatformLibraryBackend() { return &kHostLibrary; }

}  // namespace Korin
