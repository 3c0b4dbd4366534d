// KrASyncLoad.cpp - the load queue, the pool of loading threads, main-thread requests.
#include "KrASyncLoad.h"

#include "KrHandle.h"
#include "KrLibrary.h"
#include "KrLog.h"
#include "KrMemory.h"
#include "KrThread.h"
#include "KrTime.h"

#include <cstring>

namespace Korin {

namespace {

// One entry per pool thread. The array index is the thread's identity: it is passed to the thread
// as its user pointer and kept in MainThreadRequest as slot. The flags change under the state's
// lock. busy stays set while a load sleeps waiting for the main thread, which tells such a thread
// from an idle one.
struct LoadingThreadSlot {
    LibraryThread thread;
    int exists;
    int exited;
    int busy;
    int waitingForMain;
    int suspended;
    int suspendTime;
    AsyncLoadRequest* current;
};

// The queue array may have holes: endIndex is one past the highest used entry, while queued counts
// the non-null ones. running counts the threads not marked suspended and is compared with allowed,
// so each change of a slot's suspended mark goes with a change of running.
struct AsyncState {
    TrackedCriticalSection lock;
    AsyncLoadRequest* queue[ASYNC_LOAD_QUEUE_SIZE];
    int queued;
    int endIndex;
    LoadingThreadSlot slots[ASYNC_LOAD_THREAD_COUNT];
    int running;
    int allowed;
    int stop;  // read and written atomically: the threads test it outside the lock
    int started;
    MainThreadRequest* pending[ASYNC_MAIN_REQUEST_SIZE];
    int pendingCount;
    unsigned mainThreadId;
    int useAsyncLoad;
};

// Created on first use and kept for the life of the process, so that a late caller
// (a handle deletion at shutdown, a stray withdrawal) never meets a deleted lock.
AsyncState& State() {
    static AsyncState* state = [] {
        auto* s = static_cast<AsyncState*>(KrSysHeapAlloc(sizeof(AsyncState)));
        std::memset(s, 0, sizeof *s);
        InitTrackedCriticalSection(&s->lock);
        s->allowed = 1;
        return s;
    }();
    return *state;
}

// Parameter bytes follow the request's header in the same allocation, so this size is also the
// distance from a request to its parameters.
const int kHeaderSize = static_cast<int>(sizeof(AsyncLoadRequest));

// Gives the pool slot of the calling thread, or -1 for a thread outside the pool. The exists test
// keeps the id left in a closed slot from matching.
int SlotOfCurrentThread(AsyncState& s) {
    unsigned id = KrSysCurrentThreadId();
    for (int i = 0; i < ASYNC_LOAD_THREAD_COUNT; i++)
        if (s.slots[i].exists && s.slots[i].thread.threadId == id) return i;
    return -1;
}

// Time stamps come from the 31-bit millisecond counter; compare them by difference.
bool Earlier(int a, int b) { return a - b < 0; }

// onlyAnswered: wake only threads whose main-thread request has been answered. An idle
// loading thread that found nothing to do uses it, so that idle threads do not keep
// waking one another while a request waits for the main thread.
void WakeLocked(AsyncState& s, int extra, bool onlyAnswered, int limit) {
    int woken = 0;
    // extra lets a caller that is about to suspend, but still counts as running, hand its place
    // on. With allowed 1 and running 1, extra 1 permits one wake; running becomes 2 and falls back
    // to 1 when the caller suspends.
    while (s.running < s.allowed + extra && woken < limit) {
        int best = -1;
        for (int i = 0; i < ASYNC_LOAD_THREAD_COUNT; i++) {
            LoadingThreadSlot& t = s.slots[i];
            // First choice is a thread asleep in the middle of a load whose answer has arrived,
            // the one with the oldest load first.
            if (!t.exists || t.exited || !t.suspended || !t.busy || t.waitingForMain || !t.current) continue;
            if (best < 0 || Earlier(t.current->queuedTime, s.slots[best].current->queuedTime)) best = i;
        }
        // With no such thread, take the idle one that has slept longest; it looks for work in the
        // queue itself.
        if (best < 0 && !onlyAnswered) {
            for (int i = 0; i < ASYNC_LOAD_THREAD_COUNT; i++) {
                LoadingThreadSlot& t = s.slots[i];
                if (!t.exists || t.exited || !t.suspended || t.waitingForMain) continue;
                if (best < 0 || Earlier(t.suspendTime, s.slots[best].suspendTime)) best = i;
            }
        }
        if (best < 0) return;
        // The lock stays held during the retry. That works because a thread that marked itself
        // through SuspendSlotLocked needs no lock between its unlock and its actual suspension.
        if (ResumeLibraryThread(&s.slots[best].thread) == 0) {
            // Marked suspended but not there yet: it suspends in a moment; choose again.
            KrSysSleep(0);
            continue;
        }
        s.slots[best].suspended = 0;
        s.running++;
        woken++;
    }
}

// Only marks the slot. The calling thread must mark itself, release the lock and then suspend;
// suspending with the lock held would block everyone, including whoever should wake it.
void SuspendSlotLocked(AsyncState& s, int slot) {
    s.slots[slot].suspended = 1;
    s.slots[slot].suspendTime = GetTimeMs();
    s.running--;
}

// Takes the oldest idle load, runs it, removes it and looks again. With nothing to take, the
// thread suspends until WakeLocked or StopLoadingThreads resumes it.
void LoadingThreadBody(LibraryThread*, void* user) {
    AsyncState& s = State();
    int slot = static_cast<int>(reinterpret_cast<intptr_t>(user));
    LoadingThreadSlot& me = s.slots[slot];
    while (!__atomic_load_n(&s.stop, __ATOMIC_ACQUIRE)) {
        KR_LOCK(&s.lock);
        if (s.endIndex > 0) {
            int best = -1;
            for (int i = 0; i < s.endIndex; i++) {
                AsyncLoadRequest* r = s.queue[i];
                if (!r || r->running) continue;
                // Oldest first; among equal times the higher slot wins.
                if (best < 0 || !Earlier(s.queue[best]->queuedTime, r->queuedTime)) best = i;
            }
            if (best >= 0) {
                AsyncLoadRequest* r = s.queue[best];
                // Set under the lock, this claims the load: other threads skip it, and a
                // withdrawal with onlyIfIdle gets -2.
                r->running = 1;
                me.busy = 1;
                me.current = r;
                KR_UNLOCK(&s.lock);
                // The job runs without the lock, so other threads can queue and load meanwhile and
                // the job can call RunOnMainThread.
                if (r->job) r->job(r);
                KR_LOCK(&s.lock);
                // This frees r, so it must not be touched afterwards. The lock is taken again on
                // the same thread inside, so it has to be re-entrant. Clearing current within the
                // same outer hold keeps others from seeing a pointer to the freed request.
                WithdrawAsyncLoad(r->queueIndex, 0);
                me.busy = 0;
                me.current = nullptr;
                KR_UNLOCK(&s.lock);
                continue;
            }
            WakeLocked(s, 1, true, ASYNC_LOAD_THREAD_COUNT);
        }
        // Tested again under the lock so no stop is missed: if stop is set after this test, the
        // next pass of StopLoadingThreads finds the slot marked suspended and resumes it.
        if (__atomic_load_n(&s.stop, __ATOMIC_ACQUIRE)) {
            KR_UNLOCK(&s.lock);
            break;
        }
        SuspendSlotLocked(s, slot);
        KR_UNLOCK(&s.lock);
        // Whoever resumes the thread has already cleared suspended and raised running, so neither
        // is touched here.
        SuspendCurrentLibraryThread(&me.thread);
    }
    KR_LOCK(&s.lock);
    me.exited = 1;
    s.running--;
    KR_UNLOCK(&s.lock);
}

// The caller holds the queue's lock and, for a real handle, its table lock too. Returns the queue
// index, or -1 with the queue unchanged and the request still the caller's.
int QueueLocked(AsyncState& s, AsyncLoadRequest* request, int handle) {
    if (s.queued >= ASYNC_LOAD_QUEUE_SIZE) {
        KR_UNLOCK(&s.lock);
        FatalError("非同期読み込みデータの数が許容量を越えました終了します");
    }
    int slot = s.endIndex;
    if (slot >= ASYNC_LOAD_QUEUE_SIZE) {
        // Holes are reused only once endIndex has reached the end of the array. The search needs
        // no bound, because the count test above guarantees an empty entry.
        for (slot = 0; s.queue[slot]; slot++) {
        }
    }
    // Done before anything in the queue changes, so a refusal needs no undoing.
    if (handle != -1 && MarkHandleLoading(handle, slot) != 0) return -1;
    request->queueIndex = slot;
    request->running = 0;
    request->queuedTime = GetTimeMs();
    if (handle != -1) request->targetHandle = handle;
    if (slot == s.endIndex) s.endIndex++;
    s.queue[slot] = request;
    s.queued++;
    WakeLocked(s, 0, false, ASYNC_LOAD_THREAD_COUNT);
    return slot;
}

}  // namespace

// ---- requests -------------------------------------------------------------------------

AsyncLoadRequest* AllocAsyncLoadRequest(int parameterSize) {
    // A negative size counts as no parameters.
    if (parameterSize < 0) parameterSize = 0;
    auto* r = static_cast<AsyncLoadRequest*>(KR_ALLOC(static_cast<size_t>(kHeaderSize + parameterSize)));
    if (!r) {
        LogFormat("非同期読み込みデータを格納するメモリ領域 %dByte の確保に失敗しました", parameterSize + kHeaderSize);
        return nullptr;
    }
    // Only the header is cleared here; the parameter bytes are left for the Pack functions to
    // fill.
    std::memset(r, 0, sizeof *r);
    r->queueIndex = -1;
    r->targetHandle = -1;
    return r;
}

void FreeAsyncLoadRequest(AsyncLoadRequest* request) { KR_FREE(request); }

unsigned char* AsyncLoadParams(AsyncLoadRequest* request) {
    return reinterpret_cast<unsigned char*>(request) + kHeaderSize;
}

// With a null request only the offset advances, so the same series of calls can first measure the
// space and then write it. The stored length includes its own two bytes: 10 bytes of data store 12
// and move the offset by 12.
int PackParamBlock(AsyncLoadRequest* request, int* offset, const void* data, int size) {
    // 65533 plus the two length bytes is 65535, the largest value the 16-bit length holds.
    if (size < 0 || size > 65533) return -1;
    if (request) {
        uint16_t length = static_cast<uint16_t>(size + 2);
        unsigned char* at = AsyncLoadParams(request) + *offset;
        std::memcpy(at, &length, 2);
        if (size > 0) std::memcpy(at + 2, data, static_cast<size_t>(size));
    }
    *offset += size + 2;
    return 0;
}

// Integers carry no length prefix, so reads must follow the order of the writes. memcpy is used
// because the offset may be unaligned, such as 5 after a 3-byte block.
int PackParamInt(AsyncLoadRequest* request, int* offset, int value) {
    if (request) std::memcpy(AsyncLoadParams(request) + *offset, &value, 4);
    *offset += 4;
    return 0;
}

// The terminator is stored too. A null text gives length 2 and an empty text length 3, which lets
// ReadParamText return null for the first and an empty string for the second.
int PackParamText(AsyncLoadRequest* request, int* offset, const char* text) {
    size_t n = text ? std::strlen(text) + 1 : 0;
    if (n > 65533) return -1;
    if (request) {
        uint16_t length = static_cast<uint16_t>(n + 2);
        unsigned char* at = AsyncLoadParams(request) + *offset;
        std::memcpy(at, &length, 2);
        if (n) std::memcpy(at + 2, text, n);
    }
    *offset += static_cast<int>(n) + 2;
    return 0;
}

// The returned pointer lies inside the request and is valid only until the request is freed.
const void* ReadParamBlock(AsyncLoadRequest* request, int* offset, int* size) {
    unsigned char* at = AsyncLoadParams(request) + *offset;
    uint16_t length;
    std::memcpy(&length, at, 2);
    if (size) *size = length - 2;
    *offset += length;
    return at + 2;
}

int ReadParamInt(AsyncLoadRequest* request, int* offset) {
    int value;
    std::memcpy(&value, AsyncLoadParams(request) + *offset, 4);
    *offset += 4;
    return value;
}

const char* ReadParamText(AsyncLoadRequest* request, int* offset) {
    unsigned char* at = AsyncLoadParams(request) + *offset;
    uint16_t length;
    std::memcpy(&length, at, 2);
    *offset += length;
    return length <= 2 ? nullptr : reinterpret_cast<const char*>(at + 2);
}

// ---- the queue ------------------------------------------------------------------------

int QueueAsyncLoad(AsyncLoadRequest* request) {
    AsyncState& s = State();
    // On success the queue owns the request and frees it after the job, on withdrawal or at stop.
    if (!request || !s.started) return -1;
    KR_LOCK(&s.lock);
    int slot = QueueLocked(s, request, -1);
    KR_UNLOCK(&s.lock);
    return slot;
}

int QueueAsyncLoadForHandle(AsyncLoadRequest* request, int handle) {
    AsyncState& s = State();
    // Negative handles are refused because QueueLocked takes -1 to mean no handle.
    if (!request || !s.started || handle < 0) return -1;
    // The handle's table lock comes first: DeleteHandle holds it while it withdraws a
    // load from the queue, so taking the two the other way round could deadlock.
    TrackedCriticalSection* tableLock = HandleTableLock(handle);
    if (!tableLock) return -1;
    KR_LOCK(tableLock);
    KR_LOCK(&s.lock);
    int slot = QueueLocked(s, request, handle);
    KR_UNLOCK(&s.lock);
    KR_UNLOCK(tableLock);
    return slot;
}

int WithdrawAsyncLoad(int queueIndex, int onlyIfIdle) {
    return WithdrawAsyncLoadForHandle(queueIndex, -1, onlyIfIdle);
}

// Returns 0 when the load was removed and freed, -1 when the entry is empty or belongs to another
// handle, and -2 when it is running and onlyIfIdle is set. A handle of -1 matches any load.
int WithdrawAsyncLoadForHandle(int queueIndex, int handle, int onlyIfIdle) {
    AsyncState& s = State();
    if (queueIndex < 0 || queueIndex >= ASYNC_LOAD_QUEUE_SIZE) return -1;
    KR_LOCK(&s.lock);
    AsyncLoadRequest* r = s.queue[queueIndex];
    // Entries are reused, so an index noted earlier may now hold another handle's load; the
    // comparison protects that one.
    if (!r || (handle != -1 && r->targetHandle != handle)) {
        KR_UNLOCK(&s.lock);
        return -1;
    }
    if (r->running && onlyIfIdle) {
        KR_UNLOCK(&s.lock);
        return -2;
    }
    s.queued--;
    s.queue[queueIndex] = nullptr;
    // Removing the last entry also drops the holes below it. With entries 0 and 3 in use, removing
    // 3 takes endIndex from 4 to 1.
    if (queueIndex == s.endIndex - 1) {
        int end = queueIndex;
        while (end > 0 && !s.queue[end - 1]) end--;
        s.endIndex = end;
    }
    FreeAsyncLoadRequest(r);
    KR_UNLOCK(&s.lock);
    return 0;
}

// Running loads are counted as well, since they stay in the queue until their job returns.
int GetAsyncLoadCount() {
    AsyncState& s = State();
    KR_LOCK(&s.lock);
    const int queued = s.queued;
    KR_UNLOCK(&s.lock);
    return queued;
}

int IsAsyncLoadRunningOnThisThread(int queueIndex) {
    AsyncState& s = State();
    if (queueIndex < 0 || queueIndex >= ASYNC_LOAD_QUEUE_SIZE || !s.started) return 0;
    KR_LOCK(&s.lock);
    int slot = SlotOfCurrentThread(s);
    int here = slot >= 0 && s.slots[slot].busy && s.slots[slot].current &&
               s.slots[slot].current == s.queue[queueIndex];
    KR_UNLOCK(&s.lock);
    return here;
}

// ---- threads --------------------------------------------------------------------------

int StartLoadingThreads(int processorCount) {
    AsyncState& s = State();
    if (s.started) return 0;
    KR_LOCK(&s.lock);
    // The thread that starts the pool becomes the main thread, the one that answers requests.
    s.mainThreadId = KrSysCurrentThreadId();
    // One processor is left for the main thread, but at least one loader may run: 4 processors
    // allow 3, and 1 allows 1. The pool size is fixed; this only limits how many threads run at
    // once.
    s.allowed = processorCount - 1 < 1 ? 1 : processorCount - 1;
    s.running = 0;
    __atomic_store_n(&s.stop, 0, __ATOMIC_RELEASE);
    s.pendingCount = 0;
    std::memset(s.slots, 0, sizeof s.slots);
    int result = 0;
    for (int i = 0; i < ASYNC_LOAD_THREAD_COUNT; i++) {
        LoadingThreadSlot& t = s.slots[i];
        if (CreateLibraryThread(&t.thread, LoadingThreadBody, reinterpret_cast<void*>(static_cast<intptr_t>(i))) != 0) {
            result = -1;
            break;
        }
        t.exists = 1;
        SetLibraryThreadPriority(&t.thread, 0);
        // New threads count as suspended, matching running at 0, until WakeLocked picks them.
        t.suspended = 1;
        t.suspendTime = GetTimeMs();
    }
    // Set even when a thread could not be created, because StopLoadingThreads returns at once
    // unless started is set and would leave the created threads behind.
    s.started = 1;
    KR_UNLOCK(&s.lock);
    if (result != 0) {
        StopLoadingThreads();
        return -1;
    }
    KrSysSleep(16);
    return 0;
}

// Loads already running are finished, while those not begun are dropped. Call it from the main
// thread: elsewhere ServiceMainThreadRequests does nothing, and a load waiting for an answer would
// keep this loop going.
void StopLoadingThreads() {
    AsyncState& s = State();
    if (!s.started) return;
    __atomic_store_n(&s.stop, 1, __ATOMIC_RELEASE);
    // Every thread is woken at once and they end side by side; the main thread meanwhile
    // answers the requests of those still inside a load, and waits on a thread's end
    // rather than polling for it.
    for (;;) {
        int waitFor = -1;
        KR_LOCK(&s.lock);
        for (int i = 0; i < ASYNC_LOAD_THREAD_COUNT; i++) {
            LoadingThreadSlot& t = s.slots[i];
            if (!t.exists) continue;
            // exited is set shortly before the thread really ends, so both tests are needed before
            // closing it.
            if (t.exited && !IsLibraryThreadRunning(&t.thread)) {
                CloseLibraryThread(&t.thread);
                t.exists = 0;
                continue;
            }
            // A thread that is marked suspended but has not got there yet reports no
            // suspension: it is resumed on a later pass.
            if (!t.exited && t.suspended && !t.waitingForMain && ResumeLibraryThread(&t.thread) != 0) {
                t.suspended = 0;
                s.running++;
            }
            // Remembers the first thread still present; if none is left the loop ends.
            if (waitFor < 0) waitFor = i;
        }
        KR_UNLOCK(&s.lock);
        if (waitFor < 0) break;
        ServiceMainThreadRequests();
        WaitLibraryThread(&s.slots[waitFor].thread, 1);
    }
    KR_LOCK(&s.lock);
    // Requests that never ran: nobody will run them now.
    for (int i = 0; i < s.endIndex; i++) {
        if (s.queue[i]) {
            FreeAsyncLoadRequest(s.queue[i]);
            s.queue[i] = nullptr;
        }
    }
    s.queued = 0;
    s.endIndex = 0;
    s.pendingCount = 0;
    s.running = 0;
    s.started = 0;
    s.mainThreadId = 0;
    KR_UNLOCK(&s.lock);
}

int AreLoadingThreadsStarted() { return State().started; }

// extra raises the limit on running threads for this call only.
void WakeLoadingThreads(int extra) {
    AsyncState& s = State();
    KR_LOCK(&s.lock);
    WakeLocked(s, extra, false, ASYNC_LOAD_THREAD_COUNT);
    KR_UNLOCK(&s.lock);
}

// Called by a job that needs the main thread; it sleeps until ServiceMainThreadRequests has
// answered. Only the pointer is queued, so the request must live until then, which a local
// variable of the sleeping caller does.
intptr_t RunOnMainThread(MainThreadRequest* request) {
    AsyncState& s = State();
    KR_LOCK(&s.lock);
    if (s.pendingCount >= ASYNC_MAIN_REQUEST_SIZE) {
        KR_UNLOCK(&s.lock);
        FatalError("非同期読み込みスレッドからメインスレッドへの処理依頼数が許容量を越えました終了します");
    }
    // Only a pool thread has a slot to sleep in and be woken by.
    int slot = s.started ? SlotOfCurrentThread(s) : -1;
    if (slot < 0) {
        KR_UNLOCK(&s.lock);
        FatalError("非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました");
    }
    request->result = 0;
    request->slot = slot;
    s.pending[s.pendingCount++] = request;
    // Until this is cleared WakeLocked passes the thread over, so it cannot return before result
    // is written.
    s.slots[slot].waitingForMain = 1;
    WakeLocked(s, 1, false, ASYNC_LOAD_THREAD_COUNT);  // another loader may run meanwhile
    SuspendSlotLocked(s, slot);
    KR_UNLOCK(&s.lock);
    SuspendCurrentLibraryThread(&s.slots[slot].thread);
    return request->result;
}

int ServiceMainThreadRequests() {
    AsyncState& s = State();
    if (!s.started || !IsMainThread()) return -1;
    // A plain static is enough, since only the main thread gets past the test above.
    static int servicing = 0;  // a request's call that pumps must not run it again
    if (servicing) return 0;
    servicing = 1;
    KR_LOCK(&s.lock);
    if (s.pendingCount > 0) {
        int start = GetTimeMs();
        int done = 0;
        while (done < s.pendingCount) {
            // At least one request is answered per call; after that, once more than 2 ms have
            // passed, the rest wait for the next call.
            if (done > 0 && ElapsedMs(start) > 2) break;
            MainThreadRequest* r = s.pending[done];
            // The call runs without the queue's lock: it may create or delete handles,
            // whose table locks are taken before this lock elsewhere. Only this thread
            // removes pending entries, so the array stays as it is meanwhile.
            KR_UNLOCK(&s.lock);
            intptr_t result = r->function ? r->function(r) : 0;
            KR_LOCK(&s.lock);
            r->result = result;
            s.slots[r->slot].waitingForMain = 0;
            done++;
            WakeLocked(s, 0, false, ASYNC_LOAD_THREAD_COUNT);
        }
        // Requests that arrived during the calls are kept as well: with 5 pending and 2 done, the
        // last 3 move to the front.
        std::memmove(s.pending, s.pending + done, sizeof(s.pending[0]) * static_cast<size_t>(s.pendingCount - done));
        s.pendingCount -= done;
    }
    // Restarts loaders when fewer run than there is work for. With allowed 4, 10 queued loads give
    // n = 3 and 2 queued give n = 2.
    int n = s.allowed == 1 ? 1 : s.allowed - 1;
    if (n > s.queued) n = s.queued;
    if (s.queued > 0 && s.running < n) {
        for (int k = n - s.running; k > 0; k--) WakeLocked(s, 0, false, ASYNC_LOAD_THREAD_COUNT);
    }
    KR_UNLOCK(&s.lock);
    servicing = 0;
    return 0;
}

// Gives 0 for every thread while the pool is not started.
int IsMainThread() {
    AsyncState& s = State();
    return s.started && s.mainThreadId == KrSysCurrentThreadId() ? 1 : 0;
}

int IsLoadingThread() {
    AsyncState& s = State();
    if (!s.started) return 0;
    return SlotOfCurrentThread(s) >= 0 ? 1 : 0;
}

// This and the next getter read without the lock, so the value may be out of date when used.
int GetAllowedLoadingThreads() { return State().allowed; }
int GetRunningLoadingThreads() { return State().running; }

// Changes only the flag; threads and loads already queued are unaffected.
int SetUseAsyncLoad(int flag) {
    State().useAsyncLoad = flag ? 1 : 0;
    return 0;
}

int GetUseAsyncLoad() { return State().useAsyncLoad; }

// Gives 0 on a loading thread, so a load begun inside another load is not sent to the queue.
int ShouldQueueAsyncLoad() {
    AsyncState& s = State();
    return s.useAsyncLoad && s.started && !IsLoadingThread() ? 1 : 0;
}

}  // namespace Korin
