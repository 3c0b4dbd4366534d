// KrThread.cpp - tracked critical sections and library threads over the system layer.
#include "KrThread.h"

#include <cstring>

namespace Korin {

// Thin layer that puts the system's locks and threads behind small records owned by the caller. A
// lock record is initialised before its first entry and deleted after its last; each entry in
// between stamps it with file, line and thread id. A thread record is created, resumed and finally
// closed, and it must stay at its address meanwhile, because the new thread receives a pointer to
// it.
void InitTrackedCriticalSection(TrackedCriticalSection* cs) {
    KrSysLockInit(&cs->lock);
    cs->file[0] = 0;
    cs->line = 0;
    cs->threadId = 0;
}

void DeleteTrackedCriticalSection(TrackedCriticalSection* cs) { KrSysLockDelete(&cs->lock); }

void LockCriticalSection(TrackedCriticalSection* cs, const char* file, int line) {
    // The lock is taken first, so it also guards the fields written below. A nested entry
    // overwrites the outer one's record, and leaving does not restore it.
    KrSysLockEnter(&cs->lock);
    if (file) {
        size_t n = std::strlen(file);
        // Keeps the end of a long path, where the file name is: of 300 characters the first 45 are
        // skipped and the last 255 kept.
        if (n > sizeof cs->file - 1) file += n - (sizeof cs->file - 1);
        std::strncpy(cs->file, file, sizeof cs->file - 1);
        cs->file[sizeof cs->file - 1] = 0;
    } else {
        cs->file[0] = 0;
    }
    cs->line = line;
    cs->threadId = KrSysCurrentThreadId();
}

void UnlockCriticalSection(TrackedCriticalSection* cs) { KrSysLockLeave(&cs->lock); }

KrSysLock* NewLastingLock() {
    auto* lock = static_cast<KrSysLock*>(KrSysHeapAlloc(sizeof(KrSysLock)));
    KrSysLockInit(lock);
    return lock;
}

namespace {

unsigned LibraryThreadMain(void* arg) {
    auto* t = static_cast<LibraryThread*>(arg);
    t->entry(t, t->userData);
    return 0;
}

}  // namespace

int CreateLibraryThread(LibraryThread* thread, void (*entry)(LibraryThread*, void*), void* userData) {
    thread->entry = entry;
    thread->userData = userData;
    thread->threadId = 0;
    // entry and userData are set before this call, and the suspended start lets the handle be
    // stored before the entry function can run.
    thread->handle = KrSysThreadCreateSuspended(LibraryThreadMain, thread, &thread->threadId);
    return thread->handle ? 0 : -1;
}

int ResumeLibraryThread(LibraryThread* thread) { return KrSysThreadResume(thread->handle); }

void SetLibraryThreadPriority(LibraryThread* thread, int level) { KrSysThreadSetPriority(thread->handle, level); }

void SuspendCurrentLibraryThread(LibraryThread* thread) { KrSysThreadSuspendSelf(thread->handle); }

int IsLibraryThreadRunning(const LibraryThread* thread) {
    return thread->handle && KrSysThreadIsRunning(thread->handle) ? 1 : 0;
}

int IsLibraryThreadValid(const LibraryThread* thread) { return thread->handle ? 1 : 0; }

void CloseLibraryThread(LibraryThread* thread) {
    KrSysThreadClose(thread->handle);
    // From here on IsLibraryThreadValid and IsLibraryThreadRunning both return 0.
    thread->handle = nullptr;
}

void SleepThread(int milliseconds) { KrSysSleep(milliseconds); }

}  // namespace Korin
