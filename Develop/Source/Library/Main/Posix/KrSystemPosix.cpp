// KrSystemPosix.cpp - the system layer on Linux, for host builds of the neutral core.
//
// Implements KrSystem.h with pthreads, POSIX files and glibc's iconv so that the
// neutral modules behave as they do on Windows: re-entrant locks, threads that start
// suspended and can suspend themselves, manual-reset events, a millisecond timer that
// only works between KrSysLoadLibraries and KrSysReleaseLibraries. Library paths use
// backslashes; they are turned into slashes at this boundary.
#include "../KrSystem.h"
#include "../Korin.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <iconv.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cwchar>

namespace Korin {

// ---- heap -----------------------------------------------------------------------------

void* KrSysHeapAlloc(size_t bytes) { return std::malloc(bytes ? bytes : 1); }

// Grows or shrinks a block and clears the part that is new: going from 16 to 24 bytes zeroes bytes
// 16 to 23. oldBytes must be the size the block really has, because the allocator is not asked for
// it. On failure the result is null and the old block is still valid and still the caller's.
void* KrSysHeapRealloc(void* block, size_t oldBytes, size_t newBytes) {
    // A size of 0 becomes 1, since realloc with 0 may free the block and return null, which would
    // look like a failure.
    auto* p = static_cast<unsigned char*>(std::realloc(block, newBytes ? newBytes : 1));
    if (p && newBytes > oldBytes) std::memset(p + oldBytes, 0, newBytes - oldBytes);
    return p;
}

void KrSysHeapFree(void* block) { std::free(block); }

// ---- locks ----------------------------------------------------------------------------

static_assert(sizeof(pthread_mutex_t) <= sizeof(KrSysLock::storage), "lock storage too small");

namespace {

// The mutex lives inside the lock's own storage, so a KrSysLock must stay at one address from init
// to delete.
pthread_mutex_t* AsMutex(KrSysLock* lock) {
    return reinterpret_cast<pthread_mutex_t*>(lock->storage);
}

}  // namespace

void KrSysLockInit(KrSysLock* lock) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Recursive, so a thread that holds the lock can enter it again; it is free for others only
    // after as many leaves as enters.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(AsMutex(lock), &attr);
    pthread_mutexattr_destroy(&attr);
}
void KrSysLockDelete(KrSysLock* lock) { pthread_mutex_destroy(AsMutex(lock)); }
void KrSysLockEnter(KrSysLock* lock) { pthread_mutex_lock(AsMutex(lock)); }
void KrSysLockLeave(KrSysLock* lock) { pthread_mutex_unlock(AsMutex(lock)); }

// ---- events ---------------------------------------------------------------------------

namespace {
// An event is a flag with a condition variable. signalled is read and written only under mutex;
// manual decides whether a successful wait clears it.
struct PosixEvent {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int manual;
    int signalled;
};

// Turns a delay into the absolute time that pthread_cond_timedwait expects. At 10.7 s a delay of
// 1500 ms gives 11 s and 1200000000 ns, which the carry turns into 12.2 s.
void DeadlineAfter(int ms, timespec* ts) {
    clock_gettime(CLOCK_MONOTONIC, ts);
    ts->tv_sec += ms / 1000;
    ts->tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // The nanoseconds must stay below one second, or the timed wait rejects the deadline as
    // invalid.
    if (ts->tv_nsec >= 1000000000L) {
        ts->tv_sec += 1;
        ts->tv_nsec -= 1000000000L;
    }
}

void InitMonotonicCond(pthread_cond_t* cond) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // A condition variable measures against the wall clock by default. It must use the same clock
    // as DeadlineAfter, and the monotonic one keeps timeouts right when the system time is
    // changed.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
}
}  // namespace

KrSysEvent KrSysEventCreate(int manualReset, int initiallySignalled) {
    auto* e = new PosixEvent;
    pthread_mutex_init(&e->mutex, nullptr);
    InitMonotonicCond(&e->cond);
    e->manual = manualReset;
    e->signalled = initiallySignalled ? 1 : 0;
    return e;
}

void KrSysEventSet(KrSysEvent event) {
    auto* e = static_cast<PosixEvent*>(event);
    pthread_mutex_lock(&e->mutex);
    e->signalled = 1;
    // Wakes every waiter. With an auto-reset event the first to get the mutex clears the flag, and
    // the others find it clear and go on waiting.
    pthread_cond_broadcast(&e->cond);
    pthread_mutex_unlock(&e->mutex);
}

void KrSysEventReset(KrSysEvent event) {
    auto* e = static_cast<PosixEvent*>(event);
    pthread_mutex_lock(&e->mutex);
    e->signalled = 0;
    pthread_mutex_unlock(&e->mutex);
}

// Returns 0 when the event was signalled and 1 on timeout. A negative timeout waits without limit;
// 0 only tests the flag, though it still consumes an auto-reset signal.
int KrSysEventWait(KrSysEvent event, int timeoutMs) {
    auto* e = static_cast<PosixEvent*>(event);
    timespec deadline{};
    if (timeoutMs >= 0) DeadlineAfter(timeoutMs, &deadline);
    pthread_mutex_lock(&e->mutex);
    int timedOut = 0;
    // The flag is tested again after each wake-up, because a wait can end without a signal or
    // after another thread has consumed it. The deadline is absolute, so going round again does
    // not lengthen the wait.
    while (!e->signalled) {
        if (timeoutMs < 0) {
            pthread_cond_wait(&e->cond, &e->mutex);
        } else if (pthread_cond_timedwait(&e->cond, &e->mutex, &deadline) == ETIMEDOUT) {
            // The event may be set between the timeout and getting the mutex back; that counts as
            // signalled, not as a timeout.
            timedOut = e->signalled ? 0 : 1;
            break;
        }
    }
    if (!timedOut && !e->manual) e->signalled = 0;
    pthread_mutex_unlock(&e->mutex);
    return timedOut;
}

// Reads the flag without consuming it, so an auto-reset event stays signalled for the next wait.
int KrSysEventIsSet(KrSysEvent event) {
    auto* e = static_cast<PosixEvent*>(event);
    pthread_mutex_lock(&e->mutex);
    int s = e->signalled;
    pthread_mutex_unlock(&e->mutex);
    return s;
}

// Null is ignored. No thread may still be waiting on the event, since its mutex and condition are
// destroyed here.
void KrSysEventClose(KrSysEvent event) {
    auto* e = static_cast<PosixEvent*>(event);
    if (!e) return;
    pthread_cond_destroy(&e->cond);
    pthread_mutex_destroy(&e->mutex);
    delete e;
}

// ---- threads --------------------------------------------------------------------------
// Windows threads can be created suspended and can suspend themselves; a suspend count
// guarded by a condition variable gives the same behaviour here.

namespace {
// The record shared by a thread and the holders of its handle. One condition variable serves two
// waits, the creator's for idReady and the thread's own for suspendCount to reach 0, so wake-ups
// are broadcasts and each waiter tests its own condition.
struct PosixThread {
    pthread_t thread;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int suspendCount;
    int running;
    unsigned id;
    KrSysThreadEntry entry;
    void* userData;
    int idReady;
};

// Kept per thread, so the system call is made only on the first request in each thread.
thread_local unsigned g_threadId = 0;

unsigned NativeThreadId() {
    if (!g_threadId) g_threadId = static_cast<unsigned>(syscall(SYS_gettid));
    return g_threadId;
}

void* ThreadMain(void* arg) {
    auto* t = static_cast<PosixThread*>(arg);
    pthread_mutex_lock(&t->mutex);
    // The kernel's thread id can only be asked for from inside the thread, so the thread stores it
    // here and wakes the creator before it parks.
    t->id = NativeThreadId();
    t->idReady = 1;
    pthread_cond_broadcast(&t->cond);
    while (t->suspendCount > 0) pthread_cond_wait(&t->cond, &t->mutex);
    pthread_mutex_unlock(&t->mutex);
    // Runs without the mutex, so that other threads can resume or query this one meanwhile.
    t->entry(t->userData);
    pthread_mutex_lock(&t->mutex);
    t->running = 0;
    pthread_mutex_unlock(&t->mutex);
    return nullptr;
}
}  // namespace

KrSysThread KrSysThreadCreateSuspended(KrSysThreadEntry entry, void* userData, unsigned* threadId) {
    auto* t = new PosixThread{};
    pthread_mutex_init(&t->mutex, nullptr);
    pthread_cond_init(&t->cond, nullptr);
    // Set before the thread starts, so that it parks in ThreadMain however early it gets to run.
    t->suspendCount = 1;
    t->running = 1;
    t->entry = entry;
    t->userData = userData;
    if (pthread_create(&t->thread, nullptr, ThreadMain, t) != 0) {
        pthread_cond_destroy(&t->cond);
        pthread_mutex_destroy(&t->mutex);
        delete t;
        return nullptr;
    }
    // Waits until the new thread has stored its id, so the caller gets a valid one although entry
    // has not run yet.
    pthread_mutex_lock(&t->mutex);
    while (!t->idReady) pthread_cond_wait(&t->cond, &t->mutex);
    pthread_mutex_unlock(&t->mutex);
    if (threadId) *threadId = t->id;
    return t;
}

// Returns the suspend count from before the call: 1 means the thread is now released, 0 that it
// was not suspended. The count does not go below 0, so a resume that comes too early is not saved
// up for a later suspend.
int KrSysThreadResume(KrSysThread thread) {
    auto* t = static_cast<PosixThread*>(thread);
    pthread_mutex_lock(&t->mutex);
    int previous = t->suspendCount;
    if (t->suspendCount > 0) t->suspendCount--;
    pthread_cond_broadcast(&t->cond);
    pthread_mutex_unlock(&t->mutex);
    return previous;
}

// Must be called by the thread that self stands for: it is the caller that blocks here, until
// KrSysThreadResume brings the count back to 0.
void KrSysThreadSuspendSelf(KrSysThread self) {
    auto* t = static_cast<PosixThread*>(self);
    pthread_mutex_lock(&t->mutex);
    t->suspendCount++;
    while (t->suspendCount > 0) pthread_cond_wait(&t->cond, &t->mutex);
    pthread_mutex_unlock(&t->mutex);
}

void KrSysThreadSetPriority(KrSysThread, int) {
    // Linux threads of one process share a scheduling class; priorities are not needed
    // for the behaviour the core relies on.
}

int KrSysThreadIsRunning(KrSysThread thread) {
    auto* t = static_cast<PosixThread*>(thread);
    pthread_mutex_lock(&t->mutex);
    int r = t->running;
    pthread_mutex_unlock(&t->mutex);
    return r;
}

void KrSysThreadClose(KrSysThread thread) {
    auto* t = static_cast<PosixThread*>(thread);
    if (!t) return;
    if (KrSysThreadIsRunning(t)) {
        pthread_detach(t->thread);
        return;  // the record stays with the running thread
    }
    // The entry has returned, so the join is short; it must come before the record is freed, as
    // ThreadMain still unlocks the mutex after clearing running.
    pthread_join(t->thread, nullptr);
    pthread_cond_destroy(&t->cond);
    pthread_mutex_destroy(&t->mutex);
    delete t;
}

unsigned KrSysCurrentThreadId() { return NativeThreadId(); }

void KrSysSleep(int milliseconds) {
    if (milliseconds <= 0) {
        sched_yield();
        return;
    }
    timespec ts{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep leaves the remaining time in ts, and the loop
    // sleeps only for that.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// ---- clocks ---------------------------------------------------------------------------

namespace {
int g_timerLoaded = 0;
}  // namespace

void KrSysLoadLibraries() { g_timerLoaded = 1; }
void KrSysReleaseLibraries() { g_timerLoaded = 0; }
int KrSysTimerAvailable() { return g_timerLoaded; }

namespace {

uint64_t MonotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

// KORIN_TEST_TIMER_BIAS makes the counter start at that value when the process first
// reads it, so that tests can watch it pass 2^31 and 2^32.
uint32_t KrSysTimerMs() {
    static const char* biasText = std::getenv("KORIN_TEST_TIMER_BIAS");
    // The low 32 bits wrap about every 49.7 days, so callers should compare times by unsigned
    // difference.
    if (!biasText) return static_cast<uint32_t>(MonotonicMs());
    // Base 0 also accepts hexadecimal: with 0xFFFFFF00 the counter passes 2^32 and restarts at 0
    // after 256 ms.
    static const uint32_t bias = static_cast<uint32_t>(std::strtoul(biasText, nullptr, 0));
    static const uint64_t origin = MonotonicMs();
    return bias + static_cast<uint32_t>(MonotonicMs() - origin);
}

// Ticks per second of KrSysPerfCounter, which counts nanoseconds; the two must change together.
int64_t KrSysPerfFrequency() { return 1000000000LL; }

int64_t KrSysPerfCounter() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void KrSysTimeToLocal(int64_t seconds, DateTime* out) {
    time_t t = static_cast<time_t>(seconds);
    tm local{};
    localtime_r(&t, &local);
    // tm counts years from 1900 and months from 0: March 2024 arrives as 124 and 2.
    out->Year = local.tm_year + 1900;
    out->Month = local.tm_mon + 1;
    out->Day = local.tm_mday;
    out->Hour = local.tm_hour;
    out->Minute = local.tm_min;
    out->Second = local.tm_sec;
}

void KrSysLocalDateTime(DateTime* out) { KrSysTimeToLocal(static_cast<int64_t>(time(nullptr)), out); }

// ---- files ----------------------------------------------------------------------------

namespace {

// A null path becomes an empty one, which the system calls then refuse.
std::string HostPath(const char* path) {
    std::string p(path ? path : "");
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

}  // namespace

namespace {
struct PosixFile {
    int fd;
};
}  // namespace

KrSysFile KrSysFileOpen(const char* path, int mode) {
    std::string p = HostPath(path);
    int fd = -1;
    switch (mode) {
        case KR_FILE_READ: fd = open(p.c_str(), O_RDONLY | O_CLOEXEC); break;
        // Neither truncates nor sets append mode: old content is kept and writing starts at offset
        // 0, so a caller that wants to append must seek to the end first.
        case KR_FILE_APPEND_LOG: fd = open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644); break;
        // O_EXCL makes the open fail when the file already exists.
        case KR_FILE_CREATE_NEW: fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644); break;
        default: return nullptr;
    }
    if (fd < 0) return nullptr;
    struct stat st;
    // Opening a directory for reading succeeds on Linux, so directories are turned away here.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    // The lock is advisory and not waited for. Only the writing modes take it, so readers can open
    // a file that is being written. Closing the descriptor releases it.
    if (mode != KR_FILE_READ && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);  // another writer holds it: no sharing, as on Windows
        return nullptr;
    }
    return new PosixFile{fd};
}

int KrSysFileClose(KrSysFile file) {
    auto* f = static_cast<PosixFile*>(file);
    if (!f) return -1;
    int r = close(f->fd);
    // The record is freed even when close reports an error, so the handle must not be used again
    // either way.
    delete f;
    return r == 0 ? 0 : -1;
}

int64_t KrSysFileSize(KrSysFile file) {
    struct stat st;
    if (fstat(static_cast<PosixFile*>(file)->fd, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

// Reads on until the request is filled or the file ends. Reaching the end is still success: asking
// for 100 bytes with 40 left returns 0 and sets bytesRead to 40.
int KrSysFileRead(KrSysFile file, void* buffer, uint32_t bytes, uint32_t* bytesRead) {
    int fd = static_cast<PosixFile*>(file)->fd;
    uint32_t done = 0;
    while (done < bytes) {
        ssize_t r = read(fd, static_cast<char*>(buffer) + done, bytes - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (bytesRead) *bytesRead = done;
            return -1;
        }
        if (r == 0) break;
        done += static_cast<uint32_t>(r);
    }
    if (bytesRead) *bytesRead = done;
    return 0;
}

// Continues after partial writes. On -1 part of the data may already be in the file.
int KrSysFileWrite(KrSysFile file, const void* buffer, uint32_t bytes) {
    int fd = static_cast<PosixFile*>(file)->fd;
    uint32_t done = 0;
    while (done < bytes) {
        ssize_t r = write(fd, static_cast<const char*>(buffer) + done, bytes - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += static_cast<uint32_t>(r);
    }
    return 0;
}

int KrSysFileSeek(KrSysFile file, int64_t offset, int origin) {
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    return lseek(static_cast<PosixFile*>(file)->fd, static_cast<off_t>(offset), whence) < 0 ? -1 : 0;
}

int KrSysFileDelete(const char* path) { return unlink(HostPath(path).c_str()) == 0 ? 0 : -1; }

// ---- directory search -----------------------------------------------------------------

namespace {
struct PosixFind {
    DIR* dir;
    std::string folder;
    std::string pattern;
};

// Advances to the next entry that matches the pattern and fills out if given. Names are compared
// with case, come in directory order, unsorted, and include "." and ".." when the pattern fits
// them.
bool FillFind(PosixFind* f, KrSysFindData* out) {
    while (dirent* e = readdir(f->dir)) {
        if (fnmatch(f->pattern.c_str(), e->d_name, 0) != 0) continue;
        if (out) {
            std::memset(out, 0, sizeof *out);
            std::snprintf(out->name, sizeof out->name, "%s", e->d_name);
            struct stat st;
            // Entry names are relative to the searched folder, not to the current directory. If
            // stat fails, the entry is still returned with only its name set.
            std::string full = f->folder + "/" + e->d_name;
            if (stat(full.c_str(), &st) == 0) {
                out->isDirectory = S_ISDIR(st.st_mode) ? 1 : 0;
                out->size = out->isDirectory ? 0 : static_cast<uint64_t>(st.st_size);
                out->creationTime = static_cast<int64_t>(st.st_ctime);
                out->lastWriteTime = static_cast<int64_t>(st.st_mtime);
            }
        }
        return true;
    }
    return false;
}
}  // namespace

KrSysFind KrSysFindFirst(const char* pattern, KrSysFindData* out) {
    std::string p = HostPath(pattern);
    size_t slash = p.rfind('/');
    // Splits at the last slash: "Data\*.txt" searches Data for "*.txt", a bare "*.txt" searches
    // the current directory, and "/a*" searches the root.
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    DIR* d = opendir(folder.c_str());
    if (!d) return nullptr;
    auto* f = new PosixFind{d, folder, name};
    // A search without a match returns null, as a missing folder does, so a handle always comes
    // with a first result.
    if (!FillFind(f, out)) {
        closedir(d);
        delete f;
        return nullptr;
    }
    return f;
}

int KrSysFindNext(KrSysFind find, KrSysFindData* out) {
    return FillFind(static_cast<PosixFind*>(find), out) ? 0 : -1;
}

int KrSysFindClose(KrSysFind find) {
    auto* f = static_cast<PosixFind*>(find);
    if (!f) return -1;
    closedir(f->dir);
    delete f;
    return 0;
}

// Returns 1 for success and 0 for failure, unlike the file functions, where 0 is success.
int KrSysSetCurrentDir(const char* path) { return chdir(HostPath(path).c_str()) == 0 ? 1 : 0; }

int KrSysGetCurrentDir(char* buffer, int bufferSize) {
    if (!getcwd(buffer, static_cast<size_t>(bufferSize))) return 0;
    return static_cast<int>(std::strlen(buffer));
}

// The result always ends in a slash, so a file name can be added directly: TMPDIR "/var/tmp" gives
// "/var/tmp/" and returns 9.
int KrSysGetTempDir(char* buffer, int bufferSize) {
    const char* t = std::getenv("TMPDIR");
    if (!t || !*t) t = "/tmp";
    int n = std::snprintf(buffer, static_cast<size_t>(bufferSize), "%s%s", t,
                          t[std::strlen(t) - 1] == '/' ? "" : "/");
    // snprintf returns the length it needed, so a value of bufferSize or more means the path was
    // cut, which is reported as 0.
    return n > 0 && n < bufferSize ? n : 0;
}

// ---- text -----------------------------------------------------------------------------

int KrSysWideToCodePage(const wchar_t* text, char* out, int outSize, int codePage) {
    if (outSize <= 0) return 0;
    out[0] = 0;
    char name[16];
    // Builds iconv's name for the code page: 932 becomes "CP932".
    std::snprintf(name, sizeof name, "CP%d", codePage);
    iconv_t cd = iconv_open(name, "WCHAR_T");
    if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
    char* in = const_cast<char*>(reinterpret_cast<const char*>(text));
    size_t inLeft = std::wcslen(text) * sizeof(wchar_t);
    char* dst = out;
    // Keeps one byte back for the terminator, which wcslen leaves out of the input and which is
    // written at the end.
    size_t outLeft = static_cast<size_t>(outSize - 1);
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &dst, &outLeft) != static_cast<size_t>(-1)) break;
        // Only a character that cannot be converted is replaced; iconv has stopped exactly at it,
        // with both pointers moved past what was done. A full buffer or another error ends the
        // loop and keeps the text converted so far.
        if (errno != EILSEQ || outLeft == 0) break;
        *dst++ = '?';  // as WideCharToMultiByte's default character
        outLeft--;
        in += sizeof(wchar_t);
        inLeft -= sizeof(wchar_t);
    }
    iconv_close(cd);
    *dst = 0;
    return static_cast<int>(dst - out);
}

// ---- diagnostics ----------------------------------------------------------------------

void KrSysDebugOutput(const char* text) {
    // The environment is looked at only on the first call, so setting the variable later has no
    // effect.
    static const bool enabled = std::getenv("KORIN_DEBUG_OUTPUT") != nullptr;
    if (enabled) std::fputs(text, stderr);
}

void KrSysAbortProcess() { std::abort(); }

void KrSysExitProcess(int code) {
    std::fflush(nullptr);
    std::exit(code);
}

}  // namespace Korin
