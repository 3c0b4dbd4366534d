// KrSystemWin.cpp - the system layer on Win32.
//
// Implements KrSystem.h with the kernel calls the neutral core relies on: the process
// heap, critical sections, events, threads, timeGetTime from winmm (loaded by name, so
// the timer exists only between KrSysLoadLibraries and KrSysReleaseLibraries), the
// performance counter, ANSI file calls, FindFirstFileA, OutputDebugStringA.
#include "../KrSystem.h"
#include "../Korin.h"
#include "KrSystemDll.h"

#include <windows.h>

#include <cstring>

namespace Korin {

// ---- heap -----------------------------------------------------------------------------

void* KrSysHeapAlloc(size_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes); }

// The old size is not needed, as the heap knows it. Only the added bytes are zeroed, whereas
// KrSysHeapAlloc zeroes nothing. The block may move; on a null result the old one is still valid
// and still the caller's.
void* KrSysHeapRealloc(void* block, size_t, size_t newBytes) {
    return HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, block, newBytes);
}

void KrSysHeapFree(void* block) { HeapFree(GetProcessHeap(), 0, block); }

// ---- locks ----------------------------------------------------------------------------

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(KrSysLock::storage), "lock storage too small");

namespace {
// The lock's raw storage holds the critical section itself, so an initialized lock must not be
// copied or moved.
CRITICAL_SECTION* AsCs(KrSysLock* lock) { return reinterpret_cast<CRITICAL_SECTION*>(lock->storage); }
}  // namespace

void KrSysLockInit(KrSysLock* lock) { InitializeCriticalSection(AsCs(lock)); }
void KrSysLockDelete(KrSysLock* lock) { DeleteCriticalSection(AsCs(lock)); }
// The owning thread may enter again without blocking, but must then leave as many times as it
// entered.
void KrSysLockEnter(KrSysLock* lock) { EnterCriticalSection(AsCs(lock)); }
void KrSysLockLeave(KrSysLock* lock) { LeaveCriticalSection(AsCs(lock)); }

// ---- events ---------------------------------------------------------------------------

KrSysEvent KrSysEventCreate(int manualReset, int initiallySignalled) {
    return CreateEventA(nullptr, manualReset ? TRUE : FALSE, initiallySignalled ? TRUE : FALSE, nullptr);
}
void KrSysEventSet(KrSysEvent event) { SetEvent(event); }
void KrSysEventReset(KrSysEvent event) { ResetEvent(event); }

// A negative timeout waits for ever and 0 only polls. The result is 1 for a timeout and 0
// otherwise.
int KrSysEventWait(KrSysEvent event, int timeoutMs) {
    DWORD r = WaitForSingleObject(event, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    return r == WAIT_TIMEOUT ? 1 : 0;
}

// On an event created without manual reset, this test consumes the signal when it finds one.
int KrSysEventIsSet(KrSysEvent event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0 ? 1 : 0; }

void KrSysEventClose(KrSysEvent event) {
    if (event) CloseHandle(event);
}

// ---- threads --------------------------------------------------------------------------

namespace {
// Carries both values to the new thread. It lives on the heap because the creating function has
// returned by the time the thread reads it.
struct ThreadStart {
    KrSysThreadEntry entry;
    void* userData;
};

DWORD WINAPI ThreadTrampoline(LPVOID arg) {
    // Copies the block and frees it before the entry runs, so nothing is left behind however the
    // entry ends its thread.
    ThreadStart start = *static_cast<ThreadStart*>(arg);
    HeapFree(GetProcessHeap(), 0, arg);
    return start.entry(start.userData);
}
}  // namespace

KrSysThread KrSysThreadCreateSuspended(KrSysThreadEntry entry, void* userData, unsigned* threadId) {
    auto* start = static_cast<ThreadStart*>(HeapAlloc(GetProcessHeap(), 0, sizeof(ThreadStart)));
    if (!start) return nullptr;
    start->entry = entry;
    start->userData = userData;
    DWORD id = 0;
    // The thread starts suspended, so the caller can store the handle or set the priority first;
    // nothing runs until KrSysThreadResume. From here the start block belongs to the thread,
    // unless creation fails.
    HANDLE h = CreateThread(nullptr, 0, ThreadTrampoline, start, CREATE_SUSPENDED, &id);
    if (!h) {
        HeapFree(GetProcessHeap(), 0, start);
        return nullptr;
    }
    if (threadId) *threadId = id;
    return h;
}

int KrSysThreadResume(KrSysThread thread) {
    DWORD previous = ResumeThread(thread);
    // Gives the suspend count from before the call: 1 for a thread just created, 0 for one that
    // was already running and also for a failure.
    return previous == static_cast<DWORD>(-1) ? 0 : static_cast<int>(previous);
}

// The argument is ignored and the calling thread stops itself, so some other thread has to resume
// it.
void KrSysThreadSuspendSelf(KrSysThread) { SuspendThread(GetCurrentThread()); }

void KrSysThreadSetPriority(KrSysThread thread, int level) {
    // Indexed directly by level, so the KR_THREAD_PRIORITY values must run from 0 to 4 in this
    // order. Levels outside the range are ignored.
    static const int levels[5] = {THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL,
                                  THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_TIME_CRITICAL};
    if (level >= KR_THREAD_PRIORITY_LOWEST && level <= KR_THREAD_PRIORITY_TIME_CRITICAL)
        SetThreadPriority(thread, levels[level]);
}

int KrSysThreadIsRunning(KrSysThread thread) {
    DWORD code = 0;
    if (!GetExitCodeThread(thread, &code)) return 0;
    // STILL_ACTIVE is an ordinary number, 259, so a thread entry must not return it as its result.
    return code == STILL_ACTIVE ? 1 : 0;
}

// Closes only the handle; a running thread carries on.
void KrSysThreadClose(KrSysThread thread) {
    if (thread) CloseHandle(thread);
}

unsigned KrSysCurrentThreadId() { return GetCurrentThreadId(); }

// A negative time becomes 0; cast directly, -1 would turn into INFINITE.
void KrSysSleep(int milliseconds) { Sleep(milliseconds < 0 ? 0 : static_cast<DWORD>(milliseconds)); }

// ---- clocks ---------------------------------------------------------------------------

void KrSysLoadLibraries() { LoadSystemLibraries(); }
// Clears the timer pointer too, so KrSysTimerMs returns 0 from here on.
void KrSysReleaseLibraries() { ReleaseSystemLibraries(); }
int KrSysTimerAvailable() { return SystemDll.timeGetTime != nullptr; }

// The count wraps to 0 after 2^32 ms, about 49.7 days, so compare times by unsigned subtraction. A
// 0 can also mean no timer, which KrSysTimerAvailable tells apart.
uint32_t KrSysTimerMs() { return SystemDll.timeGetTime ? SystemDll.timeGetTime() : 0; }

// Returns 0 on failure, so test it before dividing by it.
int64_t KrSysPerfFrequency() {
    LARGE_INTEGER f;
    return QueryPerformanceFrequency(&f) ? f.QuadPart : 0;
}

int64_t KrSysPerfCounter() {
    LARGE_INTEGER c;
    return QueryPerformanceCounter(&c) ? c.QuadPart : 0;
}

namespace {

void FromSystemTime(const SYSTEMTIME& st, DateTime* out) {
    out->Year = st.wYear;
    out->Month = st.wMonth;
    out->Day = st.wDay;
    out->Hour = st.wHour;
    out->Minute = st.wMinute;
    out->Second = st.wSecond;
}

}  // namespace

void KrSysLocalDateTime(DateTime* out) {
    SYSTEMTIME st;
    GetLocalTime(&st);
    FromSystemTime(st, out);
}

namespace {

// Seconds since 1970 <-> FILETIME (100 ns since 1601).
const int64_t kEpochDelta = 11644473600LL;

}  // namespace

void KrSysTimeToLocal(int64_t seconds, DateTime* out) {
    ULARGE_INTEGER u;
    // Shifts to the 1601 epoch first, then scales to 100 ns units: second 0 becomes 11644473600 *
    // 10000000.
    u.QuadPart = static_cast<ULONGLONG>(seconds + kEpochDelta) * 10000000ULL;
    FILETIME ft{u.LowPart, u.HighPart}, local;
    SYSTEMTIME st;
    FileTimeToLocalFileTime(&ft, &local);
    FileTimeToSystemTime(&local, &st);
    FromSystemTime(st, out);
}

namespace {

// The reverse of the conversion above. The division drops fractions of a second, and an all-zero
// FILETIME gives -11644473600.
int64_t FileTimeToSeconds(const FILETIME& ft) {
    ULARGE_INTEGER u;
    u.LowPart = ft.dwLowDateTime;
    u.HighPart = ft.dwHighDateTime;
    return static_cast<int64_t>(u.QuadPart / 10000000ULL) - kEpochDelta;
}

}  // namespace

// ---- files ----------------------------------------------------------------------------

KrSysFile KrSysFileOpen(const char* path, int mode) {
    HANDLE h = INVALID_HANDLE_VALUE;
    switch (mode) {
        case KR_FILE_READ:
            // Others may read the file meanwhile, but opening it for writing fails while this
            // handle is open.
            h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
            break;
        case KR_FILE_APPEND_LOG:
            // The log is opened without sharing for each write. Another thread, or a second
            // copy of the program adding its refusal line, may hold it for a moment: wait
            // for it (at most about 100 ms) rather than lose the line.
            for (int tries = 0; tries < 100; tries++) {
                // OPEN_ALWAYS keeps existing contents and starts at offset 0, so the caller must
                // seek to the end before writing. Only a sharing violation is tried again; other
                // errors end the loop at once.
                h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
                if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) break;
                Sleep(1);
            }
            break;
        case KR_FILE_CREATE_NEW:
            // Fails if the file already exists, so nothing is ever overwritten.
            h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            break;
        default: break;
    }
    // CreateFileA signals failure with INVALID_HANDLE_VALUE, which is not null; the mapping lets
    // callers test for null. An unknown mode ends here as well.
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

int KrSysFileClose(KrSysFile file) { return CloseHandle(file) ? 0 : -1; }

int64_t KrSysFileSize(KrSysFile file) {
    DWORD high = 0;
    DWORD low = GetFileSize(file, &high);
    // 0xFFFFFFFF can be a genuine low half, as for a file of 4294967295 bytes, so the last error
    // decides.
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return -1;
    return (static_cast<int64_t>(high) << 32) | low;
}

// Reaching the end of the file is a success with fewer bytes, possibly 0, so callers must look at
// bytesRead.
int KrSysFileRead(KrSysFile file, void* buffer, uint32_t bytes, uint32_t* bytesRead) {
    DWORD got = 0;
    BOOL ok = ReadFile(file, buffer, bytes, &got, nullptr);
    if (bytesRead) *bytesRead = got;
    return ok ? 0 : -1;
}

int KrSysFileWrite(KrSysFile file, const void* buffer, uint32_t bytes) {
    DWORD written = 0;
    // A write that stores only part of the data counts as a failure.
    return WriteFile(file, buffer, bytes, &written, nullptr) && written == bytes ? 0 : -1;
}

int KrSysFileSeek(KrSysFile file, int64_t offset, int origin) {
    // The offset travels as two halves: -1 becomes high -1 and low 0xFFFFFFFF, which together step
    // back one byte.
    LONG high = static_cast<LONG>(offset >> 32);
    DWORD method = origin == 0 ? FILE_BEGIN : origin == 1 ? FILE_CURRENT : FILE_END;
    // Cleared beforehand because 0xFFFFFFFF may also be a valid low half of the new position; only
    // a real error then leaves a code behind.
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(file, static_cast<LONG>(offset & 0xffffffff), &high, method);
    return low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR ? -1 : 0;
}

int KrSysFileDelete(const char* path) { return DeleteFileA(path) ? 0 : -1; }

// ---- directory search -----------------------------------------------------------------

namespace {

void FillFind(const WIN32_FIND_DATAA& fd, KrSysFindData* out) {
    std::memset(out, 0, sizeof *out);
    // Copies as many bytes as out->name holds, so that array must not be larger than cFileName.
    // The next line ends a name that was cut.
    std::memcpy(out->name, fd.cFileName, sizeof out->name);
    out->name[sizeof out->name - 1] = 0;
    out->isDirectory = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
    out->size = (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    out->creationTime = FileTimeToSeconds(fd.ftCreationTime);
    out->lastWriteTime = FileTimeToSeconds(fd.ftLastWriteTime);
}

}  // namespace

// out may be null when only the existence of a match matters. The handle must be closed with
// KrSysFindClose, and the entries "." and ".." are not filtered out.
KrSysFind KrSysFindFirst(const char* pattern, KrSysFindData* out) {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(pattern, &fd);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    if (out) FillFind(fd, out);
    return h;
}

int KrSysFindNext(KrSysFind find, KrSysFindData* out) {
    WIN32_FIND_DATAA fd;
    // -1 stands for both the end of the list and an error.
    if (!FindNextFileA(find, &fd)) return -1;
    if (out) FillFind(fd, out);
    return 0;
}

int KrSysFindClose(KrSysFind find) { return FindClose(find) ? 0 : -1; }

// Returns 1 for success, unlike the file calls above, where success is 0.
int KrSysSetCurrentDir(const char* path) { return SetCurrentDirectoryA(path) ? 1 : 0; }

int KrSysGetCurrentDir(char* buffer, int bufferSize) {
    // The length excludes the terminator. If the buffer is too small, the result is the size
    // needed, so a value of bufferSize or more means nothing usable was stored.
    return static_cast<int>(GetCurrentDirectoryA(static_cast<DWORD>(bufferSize), buffer));
}

int KrSysGetTempDir(char* buffer, int bufferSize) {
    DWORD n = GetTempPathA(static_cast<DWORD>(bufferSize), buffer);
    // For a short buffer GetTempPathA returns the size it needs, which this test turns into 0.
    if (n == 0 || n >= static_cast<DWORD>(bufferSize)) return 0;
    // A separator is added only if it and the terminator both fit: with n 258 and size 260 they
    // take bytes 258 and 259.
    if (buffer[n - 1] != '\\' && buffer[n - 1] != '/' && n + 1 < static_cast<DWORD>(bufferSize)) {
        buffer[n++] = '\\';
        buffer[n] = 0;
    }
    return static_cast<int>(n);
}

// ---- text -----------------------------------------------------------------------------

int KrSysWideToCodePage(const wchar_t* text, char* out, int outSize, int codePage) {
    if (outSize <= 0) return 0;
    int n = WideCharToMultiByte(static_cast<UINT>(codePage), 0, text, -1, out, outSize, nullptr, nullptr);
    if (n <= 0) {
        // The text did not fit: convert what fits, as the log's fixed buffer would hold.
        n = WideCharToMultiByte(static_cast<UINT>(codePage), 0, text, static_cast<int>(wcslen(text)), out,
                                outSize - 1, nullptr, nullptr);
        if (n < 0) n = 0;
        out[n] = 0;
        return n;
    }
    // Passing -1 as the length makes the count include the terminator, so "ab" gives 3 and the
    // result is 2.
    return n - 1;
}

// ---- diagnostics ----------------------------------------------------------------------

void KrSysDebugOutput(const char* text) { OutputDebugStringA(text); }

void KrSysAbortProcess() {
    // Ends the process without running exit handlers or DLL detach code, which might hang in a
    // broken state. The loop below keeps the caller from ever continuing.
    TerminateProcess(GetCurrentProcess(), 3);
    for (;;) Sleep(INFINITE);
}

void KrSysExitProcess(int code) {
    // Unlike KrSysAbortProcess, this lets the loaded DLLs run their detach code.
    ExitProcess(static_cast<UINT>(code));
}

}  // namespace Korin
