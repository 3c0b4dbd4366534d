// KrThread.h - critical sections that remember who entered them, and library threads.
//
// TrackedCriticalSection wraps the operating system's re-entrant critical section and
// records the source file, line and thread id of the last entry, for diagnosis; a lasting
// lock is a plain lock that is never deleted. LibraryThread is a thread that does not run its entry function until it is resumed;
// the loading threads and the file-access threads are built on it.
#pragma once

#include "KrSystem.h"

namespace Korin {

struct TrackedCriticalSection {
    KrSysLock lock;
    char file[256];
    int line;
    unsigned threadId;
};

void InitTrackedCriticalSection(TrackedCriticalSection* cs);
void DeleteTrackedCriticalSection(TrackedCriticalSection* cs);
void LockCriticalSection(TrackedCriticalSection* cs, const char* file, int line);
void UnlockCriticalSection(TrackedCriticalSection* cs);

#define KR_LOCK(cs) ::Korin::LockCriticalSection((cs), __FILE__, __LINE__)
#define KR_UNLOCK(cs) ::Korin::UnlockCriticalSection(cs)

// A lock on the system heap, ready for use and never deleted, for guards that a caller
// may still take at or after shutdown. Keep the result in a function-local static so that
// it is made once, on first use.
KrSysLock* NewLastingLock();

struct LibraryThread {
    void (*entry)(LibraryThread* thread, void* userData);
    void* userData;
    KrSysThread handle;
    unsigned threadId;
};

// Creates the thread; it waits, suspended, until ResumeLibraryThread. 0 or -1.
int CreateLibraryThread(LibraryThread* thread, void (*entry)(LibraryThread*, void*), void* userData);
// Returns the previous suspend count (0 when the thread was not suspended).
int ResumeLibraryThread(LibraryThread* thread);
// A KR_THREAD_PRIORITY_ level (KrSystem.h); other levels are ignored.
void SetLibraryThreadPriority(LibraryThread* thread, int level);
// Suspends the calling thread, which must be the given library thread.
void SuspendCurrentLibraryThread(LibraryThread* thread);
// 1 while the thread's handle is open and the thread has not ended.
int IsLibraryThreadRunning(const LibraryThread* thread);
int IsLibraryThreadValid(const LibraryThread* thread);
void CloseLibraryThread(LibraryThread* thread);
void SleepThread(int milliseconds);

}  // namespace Korin
