// KrLibrary.h - the library's lifecycle: start-up and shutdown order, the library-wide
// state, the library lock, the fatal-error exit and the wait while the window is
// inactive.
//
// LibraryStartup brings every subsystem up in a fixed order through their start
// routines (KrLibraryHooks.h) and LibraryShutdown takes them down in reverse; the same
// shutdown sequence serves a failed start-up and FatalError. The platform facts that
// the sequence needs (COM, display depth, processor and OS facts) come through the
// LibraryBackend table of KrLibraryPlatform.h, filled in Windows/KrLibraryWin.cpp and,
// for host builds, Posix/KrLibraryPosix.cpp.
#pragma once

#include "Korin.h"
#include "KrThread.h"

#include <cstdint>

namespace Korin {

struct SystemStateData {
    int Initialized;   // 1 once start-up has completed
    int Initializing;  // 1 while LibraryStartup runs
    int EndRequested;  // set by a quit message; cleared at start-up
    int OsVersionCode;
    int ProcessorCount;
    int CpuIdUsable, TscUsable, MmxUsable, SseUsable, Sse2Usable;
    int CpuGrade;  // 0 no CPUID, 1 CPUID only, 3 MMX, 4 SSE, 5 SSE2
    int CpuMhz;
    int64_t CpuCyclesPerSecond;
    char CpuVendor[13];
    char CpuBrand[49];
    int64_t CounterFrequency;
    char SavedDirectory[260];
    int ComStarted;
};
extern SystemStateData SystemState;

// ---- the library lock: re-entrant, handed over in arrival order ----------------------
constexpr int LIBRARY_LOCK_WAITERS = 4096;
void EnterLibraryLock();
void LeaveLibraryLock();
// Closes the waiters' events and deletes the critical section; the next EnterLibraryLock
// builds them anew.
void TearDownLibraryLock();
int GetLibraryLockWaiterCount();
int GetLibraryLockDepth();

// Writes the message and a line end to the log, runs the shutdown sequence, tears the
// lock down and ends the process with exit code -1. Off the main thread the shutdown
// sequence is skipped (it destroys the window and waits for the loading threads, which
// only the main thread can do); the message is still logged.
[[noreturn]] void FatalError(const char* message);

// The shutdown sequence without the lock (also the undo of a failed start-up).
void RunShutdownSequence();
void LogSystemInformation();

int ShouldWaitWhileInactive();
int WaitWhileInactive();

// Start-up-only settings: -1 (refused) while the library is initialised, else 0.
int RefuseAfterStartup(const char* setter);
int GetVSyncWait();

}  // namespace Korin
