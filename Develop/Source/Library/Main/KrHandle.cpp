// KrHandle.cpp - handle tables, handle numbers with check values, deletion that waits
// for a running load.
#include "KrHandle.h"

#include "KrASyncLoad.h"
#include "KrLog.h"
#include "KrMemory.h"

#include <cstdio>
#include <cstring>

namespace Korin {

namespace {

HandleTable g_tables[HANDLE_TYPE_COUNT];

HandleTable* TableOf(int type) {
    if (type <= 0 || type >= HANDLE_TYPE_COUNT) return nullptr;
    return &g_tables[type];
}

HandleTable* RegisteredTable(HandleType type) {
    HandleTable* t = TableOf(static_cast<int>(type));
    return t && t->registered ? t : nullptr;
}

// The table a handle number names, when it is registered.
HandleTable* TableOfHandle(int handle) {
    if (handle < 0) return nullptr;
    HandleTable* t = TableOf((handle >> HANDLE_TYPE_SHIFT) & 31);
    return t && t->registered ? t : nullptr;
}

// Validation without the table's lock: slots are written only under it (atomically, as
// a loading thread may move its record while another thread looks the handle up).
HandleRecordHeader* Validate(int handle, HandleTable** tableOut = nullptr) {
    if (handle < 0) return nullptr;
    HandleTable* t = TableOf((handle >> HANDLE_TYPE_SHIFT) & 31);
    if (!t || !t->registered) return nullptr;
    if ((handle & HANDLE_TYPE_MASK) != t->typeBits) return nullptr;
    int index = handle & HANDLE_INDEX_MASK;
    if (index >= t->maximumCount || !t->records) return nullptr;
    HandleRecordHeader* r = __atomic_load_n(&t->records[index], __ATOMIC_ACQUIRE);
    if (!r || (r->checkValue << HANDLE_CHECK_SHIFT) != (handle & HANDLE_CHECK_MASK)) return nullptr;
    if (tableOut) *tableOut = t;
    return r;
}

void ClearTableKeepingCounter(HandleTable* t) {
    int counter = t->checkCounter;
    std::memset(t, 0, sizeof *t);
    t->checkCounter = counter;
}

}  // namespace

// ---- lists ----------------------------------------------------------------------------

void LinkListInit(HandleListNode* head, HandleListNode* tail) {
    head->handle = -1;
    head->record = nullptr;
    head->prev = nullptr;
    head->next = tail;
    tail->handle = -1;
    tail->record = nullptr;
    tail->prev = head;
    tail->next = nullptr;
}

void LinkListInsert(HandleListNode* head, HandleListNode* node, int handle, void* record) {
    node->handle = handle;
    node->record = record;
    node->prev = head;
    node->next = head->next;
    if (head->next) head->next->prev = node;
    head->next = node;
}

void LinkListRemove(HandleListNode* node) {
    if (node->prev) node->prev->next = node->next;
    if (node->next) node->next->prev = node->prev;
    node->prev = nullptr;
    node->next = nullptr;
}

// ---- types ----------------------------------------------------------------------------

int RegisterHandleType(HandleType type, int recordSize, int maximumCount, HandleInitFunction init,
                       HandleDeleteFunction del, const char* displayName) {
    HandleTable* t = TableOf(static_cast<int>(type));
    if (!t || t->registered) return -1;
    if (recordSize < static_cast<int>(sizeof(HandleRecordHeader)) || maximumCount <= 0 ||
        maximumCount > HANDLE_INDEX_MASK + 1)
        return -1;
    auto** records = static_cast<HandleRecordHeader**>(
        KR_CALLOC(sizeof(HandleRecordHeader*) * static_cast<size_t>(maximumCount)));
    if (!records) return -1;
    ClearTableKeepingCounter(t);
    t->records = records;
    LinkListInit(&t->listHead, &t->listTail);
    t->typeBits = static_cast<int>(type) << HANDLE_TYPE_SHIFT;
    t->recordSize = recordSize;
    t->maximumCount = maximumCount;
    t->initFunction = init;
    t->deleteFunction = del;
    std::snprintf(t->displayName, sizeof t->displayName, "%s", displayName ? displayName : "");
    InitTrackedCriticalSection(&t->lock);
    t->registered = 1;
    return 0;
}

int ReleaseHandleType(HandleType type) {
    HandleTable* t = RegisteredTable(type);
    if (!t) return -1;
    DeleteAllHandles(type, nullptr);
    // Records kept alive by their delete function cannot outlive the table.
    for (int i = 0; i < t->maximumCount; i++) {
        if (HandleRecordHeader* r = t->records[i]) {
            if (r->clearOnDelete) *r->clearOnDelete = -1;
            KR_FREE(r);
        }
    }
    t->registered = 0;
    KR_FREE(t->records);
    t->records = nullptr;
    DeleteTrackedCriticalSection(&t->lock);
    ClearTableKeepingCounter(t);
    return 0;
}

int IsHandleTypeRegistered(HandleType type) { return RegisteredTable(type) ? 1 : 0; }

TrackedCriticalSection* HandleTableLock(int handle) {
    HandleTable* t = TableOfHandle(handle);
    return t ? &t->lock : nullptr;
}

int GetHandleCount(HandleType type) {
    HandleTable* t = RegisteredTable(type);
    return t ? t->liveCount : 0;
}

const HandleTable* GetHandleTable(HandleType type) { return RegisteredTable(type); }

// ---- handles --------------------------------------------------------------------------

int AddHandle(HandleType type, int wanted) {
    HandleTable* t = RegisteredTable(type);
    if (!t) return -1;
    KR_LOCK(&t->lock);
    if (t->liveCount >= t->maximumCount) {
        KR_UNLOCK(&t->lock);
        return LogFormat("%sハンドルの数が限界数( %d )に達していて新たなハンドルを作成できません", t->displayName,
                         t->maximumCount);
    }

    // A wanted number of another type is not this type's to re-issue.
    if (wanted >= 0 && (wanted & HANDLE_TYPE_MASK) != t->typeBits) wanted = -1;
    int index = -1;
    if (wanted != -1 && wanted >= 0) {
        int w = wanted & HANDLE_INDEX_MASK;
        if (w < t->maximumCount && !t->records[w]) index = w;
    }
    if (index < 0) {
        if (t->liveCount == 0) {
            index = 0;
        } else if (t->highestIndex + 1 < t->maximumCount) {
            index = t->highestIndex + 1;
        } else if (t->lowestIndex - 1 > 0) {
            index = t->lowestIndex - 1;
        } else {
            for (index = 0; index < t->maximumCount && t->records[index]; index++) {
            }
        }
    }

    auto* r = static_cast<HandleRecordHeader*>(KR_CALLOC(static_cast<size_t>(t->recordSize)));
    if (!r) {
        KR_UNLOCK(&t->lock);
        return LogFormat("%sハンドルのデータを格納するメモリ領域の確保に失敗しました", t->displayName);
    }

    int check;
    if (wanted != -1 && wanted >= 0) {
        check = (wanted & HANDLE_CHECK_MASK) >> HANDLE_CHECK_SHIFT;
    } else {
        check = t->checkCounter + 1;
        if (check >= 1023) check = 0;
        t->checkCounter = check;
    }
    r->checkValue = check;
    r->recordSize = t->recordSize;
    r->handle = (check << HANDLE_CHECK_SHIFT) | t->typeBits | index;
    r->loadRequest = -1;

    t->liveCount++;
    if (t->liveCount == 1) {
        t->lowestIndex = t->highestIndex = index;
    } else {
        if (index < t->lowestIndex) t->lowestIndex = index;
        if (index > t->highestIndex) t->highestIndex = index;
    }
    LinkListInsert(&t->listHead, &r->node, r->handle, r);
    __atomic_store_n(&t->records[index], r, __ATOMIC_RELEASE);
    if (t->initFunction) t->initFunction(r);
    int handle = r->handle;
    KR_UNLOCK(&t->lock);
    return handle;
}

int DeleteHandle(int handle) {
    if (handle < 0) return -1;
    HandleTable* t = TableOf((handle >> HANDLE_TYPE_SHIFT) & 31);
    if (!t || !t->registered) return -1;
    KR_LOCK(&t->lock);
    HandleRecordHeader* r = Validate(handle);
    if (!r) {
        KR_UNLOCK(&t->lock);
        return -1;
    }

    if (r->loadingCount > 0) {
        int withdrawn = WithdrawAsyncLoadForHandle(r->loadRequest, handle, 1);
        if (withdrawn == -2 && IsAsyncLoadRunningOnThisThread(r->loadRequest)) {
            // The load's own job deletes its handle: waiting for it would never end.
            r->loadingCount = 0;
        } else if (withdrawn == -2) {
            // The load is running: wait for it, answering its main-thread requests so
            // that the two threads cannot block each other. The job may grow (and so
            // move) the record meanwhile, or delete the handle itself, so the record is
            // looked up again by its number, under the lock, on every round.
            KR_UNLOCK(&t->lock);
            for (;;) {
                KR_LOCK(&t->lock);
                r = Validate(handle);
                const int loading = r ? r->loadingCount : 0;
                if (!r || loading <= 0) break;  // the lock stays taken
                KR_UNLOCK(&t->lock);
                ServiceMainThreadRequests();
                KrSysSleep(0);
            }
            if (!r) {  // deleted meanwhile by its own job or by someone else
                KR_UNLOCK(&t->lock);
                return -1;
            }
        } else {
            r->loadingCount = 0;  // withdrawn, or no longer queued: it will not run
        }
    }

    // Only now is the handle really going: a variable cleared earlier would tell its
    // owner the handle is gone while its load still runs.
    if (r->clearOnDelete) *r->clearOnDelete = -1;
    if (!t->deleteFunction || t->deleteFunction(r) != 1) {
        int index = handle & HANDLE_INDEX_MASK;
        LinkListRemove(&r->node);
        __atomic_store_n(&t->records[index], static_cast<HandleRecordHeader*>(nullptr), __ATOMIC_RELEASE);
        KR_FREE(r);
        t->liveCount--;
        if (t->liveCount == 0) {
            t->lowestIndex = t->highestIndex = 0;
        } else if (index == t->highestIndex) {
            int i = index - 1;
            while (i > 0 && !t->records[i]) i--;
            t->highestIndex = i;
        } else if (index == t->lowestIndex) {
            int i = index + 1;
            while (i < t->maximumCount - 1 && !t->records[i]) i++;
            t->lowestIndex = i;
        }
    }
    KR_UNLOCK(&t->lock);
    return 0;
}

int DeleteAllHandles(HandleType type, HandleFilterFunction filter) {
    HandleTable* t = RegisteredTable(type);
    if (!t) return -1;

    KR_LOCK(&t->lock);
    if (t->liveCount > 0) {
        for (int i = t->lowestIndex; i <= t->highestIndex; i++) {
            HandleRecordHeader* r = t->records[i];
            if (!r || (filter && filter(r) != 0) || r->loadingCount <= 0) continue;
            if (WithdrawAsyncLoadForHandle(r->loadRequest, r->handle, 1) != -2) r->loadingCount = 0;
        }
    }
    KR_UNLOCK(&t->lock);

    // A record may be moved or freed by a loading thread at any time outside the lock,
    // so each slot's handle number (and the filter's verdict) is read under it.
    for (int i = 0;; i++) {
        KR_LOCK(&t->lock);
        if (!t->registered || t->liveCount <= 0 || i > t->highestIndex) {
            KR_UNLOCK(&t->lock);
            break;
        }
        if (i < t->lowestIndex) i = t->lowestIndex;
        HandleRecordHeader* r = t->records[i];
        const int handle = r && (!filter || filter(r) == 0) ? r->handle : -1;
        KR_UNLOCK(&t->lock);
        if (handle != -1) DeleteHandle(handle);
    }
    return 0;
}

HandleRecordHeader* GetHandleRecord(int handle) { return Validate(handle); }

HandleRecordHeader* GetHandleRecord(int handle, HandleType type) {
    if (handle < 0 || ((handle >> HANDLE_TYPE_SHIFT) & 31) != static_cast<int>(type)) return nullptr;
    return Validate(handle);
}

int ResizeHandleRecord(int handle, int newSize) {
    HandleTable* t = nullptr;
    if (!Validate(handle, &t)) return -1;
    if (newSize < static_cast<int>(sizeof(HandleRecordHeader))) return -1;
    KR_LOCK(&t->lock);
    HandleRecordHeader* r = Validate(handle);
    if (!r || newSize == r->recordSize) {
        KR_UNLOCK(&t->lock);
        return r ? 0 : -1;
    }
    auto* moved = static_cast<HandleRecordHeader*>(KR_REALLOC(r, static_cast<size_t>(newSize)));
    if (!moved) {
        KR_UNLOCK(&t->lock);
        return -1;
    }
    moved->recordSize = newSize;
    if (moved != r) {
        __atomic_store_n(&t->records[handle & HANDLE_INDEX_MASK], moved, __ATOMIC_RELEASE);
        moved->node.record = moved;
        if (moved->node.prev) moved->node.prev->next = &moved->node;
        if (moved->node.next) moved->node.next->prev = &moved->node;
    }
    KR_UNLOCK(&t->lock);
    return 0;
}

// These four reach into a record that a loading thread may move (ResizeHandleRecord)
// or free at any moment, so they look it up and use it under the table's lock.
int IsHandleLoading(int handle) {
    HandleTable* t = TableOfHandle(handle);
    if (!t) return -1;
    KR_LOCK(&t->lock);
    HandleRecordHeader* r = Validate(handle);
    const int result = !r ? -1 : (r->loadingCount > 0 ? 1 : 0);
    KR_UNLOCK(&t->lock);
    return result;
}

int MarkHandleLoading(int handle, int loadRequest) {
    HandleTable* t = TableOfHandle(handle);
    if (!t) return -1;
    KR_LOCK(&t->lock);
    HandleRecordHeader* r = Validate(handle);
    if (r) {
        r->loadRequest = loadRequest;
        r->loadingCount++;
    }
    KR_UNLOCK(&t->lock);
    return r ? 0 : -1;
}

int UnmarkHandleLoading(int handle) {
    HandleTable* t = TableOfHandle(handle);
    if (!t) return -1;
    KR_LOCK(&t->lock);
    HandleRecordHeader* r = Validate(handle);
    if (r && r->loadingCount > 0) r->loadingCount--;
    KR_UNLOCK(&t->lock);
    return r ? 0 : -1;
}

int SetHandleClearOnDelete(int handle, int* variable) {
    HandleTable* t = TableOfHandle(handle);
    if (!t) return -1;
    KR_LOCK(&t->lock);
    HandleRecordHeader* r = Validate(handle);
    if (r) r->clearOnDelete = variable;
    KR_UNLOCK(&t->lock);
    return r ? 0 : -1;
}

}  // namespace Korin
