// KrSystem.h - the thin system layer under the platform-neutral core.
//
// Everything the neutral modules need from the operating system goes through these
// calls: the process heap, locks, events, threads, the clocks, files and directory
// search, the debugger output and ending the process. Windows/KrSystemWin.cpp
// implements them with Win32; Posix/KrSystemPosix.cpp implements the same contract
// on Linux so that the core and its tests run natively on the host.
//
// Nothing here logs or allocates through the tracked allocator: the memory manager
// and the log are built on top of this layer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korin {

// ---- process heap (HeapAlloc on the process heap on Windows) -------------------------
void* KrSysHeapAlloc(size_t bytes);
// Grows or shrinks a block; bytes past oldBytes are zeroed. Null on failure (the old
// block stays valid).
void* KrSysHeapRealloc(void* block, size_t oldBytes, size_t newBytes);
void KrSysHeapFree(void* block);

// ---- re-entrant lock ------------------------------------------------------------------
// Storage for an operating-system critical section (CRITICAL_SECTION or a recursive
// pthread mutex); large enough for both.
struct KrSysLock {
    alignas(8) unsigned char storage[64];
};
void KrSysLockInit(KrSysLock* lock);
void KrSysLockDelete(KrSysLock* lock);
void KrSysLockEnter(KrSysLock* lock);
void KrSysLockLeave(KrSysLock* lock);

// ---- events (manual or automatic reset) ---------------------------------------------
using KrSysEvent = void*;
KrSysEvent KrSysEventCreate(int manualReset, int initiallySignalled);
void KrSysEventSet(KrSysEvent event);
void KrSysEventReset(KrSysEvent event);
// Waits at most timeoutMs (negative: no limit). 0 when signalled, 1 on time-out.
int KrSysEventWait(KrSysEvent event, int timeoutMs);
// 1 when signalled, tested without waiting.
int KrSysEventIsSet(KrSysEvent event);
void KrSysEventClose(KrSysEvent event);

// ---- threads --------------------------------------------------------------------------
using KrSysThread = void*;
using KrSysThreadEntry = unsigned (*)(void* userData);
// Creates a thread that does not run until KrSysThreadResume is called once.
KrSysThread KrSysThreadCreateSuspended(KrSysThreadEntry entry, void* userData, unsigned* threadId);
// Returns the previous suspend count (0: the thread was not suspended, nothing changed).
int KrSysThreadResume(KrSysThread thread);
// Suspends the calling thread until another thread resumes it.
void KrSysThreadSuspendSelf(KrSysThread self);
// Thread priority levels. Time-critical is for short periodic work that must not wait
// behind the program's own threads (the sound refill).
enum : int {
    KR_THREAD_PRIORITY_LOWEST = 0,
    KR_THREAD_PRIORITY_BELOW_NORMAL = 1,
    KR_THREAD_PRIORITY_NORMAL = 2,
    KR_THREAD_PRIORITY_HIGHEST = 3,
    KR_THREAD_PRIORITY_TIME_CRITICAL = 4,
};
// Sets one of the levels above; other values are ignored.
void KrSysThreadSetPriority(KrSysThread thread, int level);
// 1 while the thread is still running.
int KrSysThreadIsRunning(KrSysThread thread);
// Waits at most timeoutMs (negative: no limit) for the thread to end. 0 once it has
// ended, 1 on time-out.
int KrSysThreadWait(KrSysThread thread, int timeoutMs);
void KrSysThreadClose(KrSysThread thread);
unsigned KrSysCurrentThreadId();
void KrSysSleep(int milliseconds);

// ---- clocks ---------------------------------------------------------------------------
// The multimedia timer is only usable between KrSysLoadLibraries and
// KrSysReleaseLibraries (on Windows it lives in winmm, which is loaded by name).
void KrSysLoadLibraries();
void KrSysReleaseLibraries();
int KrSysTimerAvailable();
// Raw millisecond counter (timeGetTime), not masked.
uint32_t KrSysTimerMs();
// Performance counter; frequency 0 when there is none.
int64_t KrSysPerfFrequency();
int64_t KrSysPerfCounter();
struct DateTime;
void KrSysLocalDateTime(DateTime* out);

// ---- files ----------------------------------------------------------------------------
using KrSysFile = void*;  // null when an open fails
enum KrSysFileMode {
    KR_FILE_READ = 0,         // read access, read sharing, open existing
    KR_FILE_APPEND_LOG = 1,   // write access, no sharing, open always
    KR_FILE_CREATE_NEW = 2,   // write access, no sharing, fails when the file exists
};
KrSysFile KrSysFileOpen(const char* path, int mode);
int KrSysFileClose(KrSysFile file);  // 0, or -1 when closing failed
int64_t KrSysFileSize(KrSysFile file);
// Reads up to bytes; stores the count actually read. 0 on success, -1 on failure.
int KrSysFileRead(KrSysFile file, void* buffer, uint32_t bytes, uint32_t* bytesRead);
int KrSysFileWrite(KrSysFile file, const void* buffer, uint32_t bytes);
// origin: 0 from the start, 1 from the current position, 2 from the end. 0 or -1.
int KrSysFileSeek(KrSysFile file, int64_t offset, int origin);
int KrSysFileDelete(const char* path);  // 0 or -1

// Directory search; the pattern may hold * and ?.
struct KrSysFindData {
    char name[260];
    int isDirectory;
    uint64_t size;
    int64_t creationTime;   // seconds since 1970 (UTC)
    int64_t lastWriteTime;
};
using KrSysFind = void*;  // null when nothing matches
KrSysFind KrSysFindFirst(const char* pattern, KrSysFindData* out);
int KrSysFindNext(KrSysFind find, KrSysFindData* out);  // 0, or -1 when nothing more
int KrSysFindClose(KrSysFind find);
// Converts seconds since 1970 (UTC) to local date and time.
void KrSysTimeToLocal(int64_t seconds, DateTime* out);

// Current directory: the result convention of SetCurrentDirectoryA (non-zero on
// success) and GetCurrentDirectoryA (length written, 0 on failure; buffer >= 260).
int KrSysSetCurrentDir(const char* path);
int KrSysGetCurrentDir(char* buffer, int bufferSize);
// Temporary folder with a trailing separator; 0 on failure, else the length.
int KrSysGetTempDir(char* buffer, int bufferSize);

// ---- text -----------------------------------------------------------------------------
// Converts a wide text to the given code page (932 for Shift-JIS); returns the bytes
// written without the NUL, always NUL-terminated when outSize > 0.
int KrSysWideToCodePage(const wchar_t* text, char* out, int outSize, int codePage);

// ---- diagnostics and ending -----------------------------------------------------------
void KrSysDebugOutput(const char* text);
// Ends the process at once with an abnormal status; no clean-up runs.
[[noreturn]] void KrSysAbortProcess();
[[noreturn]] void KrSysExitProcess(int code);

}  // namespace Korin
