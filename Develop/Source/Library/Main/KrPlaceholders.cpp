// KrPlaceholders.cpp - minimal stand-ins for the handle manager, the stream interface
// and lifecycle entry points (see KrPlaceholders.h). They keep the documented results
// but none of the extras: no archives, no read-ahead, no check-value reuse rules.
#include "KrPlaceholders.h"

#include "KrBase.h"
#include "KrLog.h"
#include "KrMemory.h"
#include "KrSystem.h"
#include "KrThread.h"

#include <cstring>
#include <thread>

namespace Korin {

// ---- memory stream --------------------------------------------------------------------
namespace {

int64_t MemTell(void* h) { return static_cast<MemoryBlockStream*>(h)->position; }

int MemSeek(void* h, int64_t offset, int origin) {
    auto* m = static_cast<MemoryBlockStream*>(h);
    int64_t target = origin == 0 ? offset : origin == 1 ? m->position + offset : origin == 2 ? m->size + offset : 0;
    if (target < 0) target = 0;
    if (target > m->size) target = m->size;
    m->position = static_cast<uint32_t>(target);
    m->eof = 0;
    return 0;
}

size_t MemRead(void* buffer, size_t blockSize, size_t count, void* h) {
    auto* m = static_cast<MemoryBlockStream*>(h);
    if (m->position == m->size) {
        m->eof = 1;
        return 0;
    }
    if (blockSize == 0) return 0;
    size_t remaining = m->size - m->position;
    if (blockSize * count > remaining) count = remaining / blockSize;
    if (count != 0) {
        std::memcpy(buffer, m->data + m->position, blockSize * count);
        m->position += static_cast<uint32_t>(blockSize * count);
        m->eof = 0;
        return count;
    }
    std::memcpy(buffer, m->data + m->position, remaining);
    m->position = m->size;
    m->eof = 0;
    return 1;
}

int MemEof(void* h) { return static_cast<MemoryBlockStream*>(h)->eof; }
int MemIdle(void*) { return 1; }
int MemClose(void* h) { return CloseMemoryBlockStream(static_cast<MemoryBlockStream*>(h)); }

const StreamSourceFunctions kMemoryFunctions = {MemTell, MemSeek, MemRead, MemEof, MemIdle, MemClose};

// ---- plain file stream ----------------------------------------------------------------
struct PlainFile {
    KrSysFile file;
    int64_t position;
    int64_t size;
    int eof;
};

int64_t FileTell(void* h) { return static_cast<PlainFile*>(h)->position; }

int FileSeek(void* h, int64_t offset, int origin) {
    auto* f = static_cast<PlainFile*>(h);
    int64_t target = origin == 0 ? offset : origin == 1 ? f->position + offset : origin == 2 ? f->size + offset : 0;
    if (target < 0) target = 0;
    if (KrSysFileSeek(f->file, target, 0) != 0) return -1;
    f->position = target;
    f->eof = 0;
    return 0;
}

size_t FileRead(void* buffer, size_t blockSize, size_t count, void* h) {
    auto* f = static_cast<PlainFile*>(h);
    if (blockSize == 0) return 0;
    if (f->position >= f->size) {
        f->eof = 1;
        return 0;
    }
    if (f->position + int64_t(blockSize * count) > f->size) count = static_cast<size_t>((f->size - f->position) / int64_t(blockSize));
    if (count == 0) {
        f->eof = 1;
        return 0;
    }
    uint32_t got = 0;
    int r = KrSysFileRead(f->file, buffer, static_cast<uint32_t>(blockSize * count), &got);
    f->position += int64_t(blockSize * count);
    if (r != 0) {
        f->eof = 1;
        return 0;
    }
    return got / blockSize;
}

int FileEof(void* h) { return static_cast<PlainFile*>(h)->eof; }
int FileIdle(void*) { return 1; }
int FileClose(void* h) { return StreamClose(h); }

const StreamSourceFunctions kFileFunctions = {FileTell, FileSeek, FileRead, FileEof, FileIdle, FileClose};

}  // namespace

MemoryBlockStream* OpenMemoryBlockStream(const void* data, uint32_t size) {
    auto* m = static_cast<MemoryBlockStream*>(KR_CALLOC(sizeof(MemoryBlockStream)));
    if (!m) return nullptr;
    m->data = static_cast<const unsigned char*>(data);
    m->size = size;
    return m;
}

int CloseMemoryBlockStream(MemoryBlockStream* stream) {
    KR_FREE(stream);
    return 0;
}

const StreamSourceFunctions* GetMemoryStreamSourceFunctions() { return &kMemoryFunctions; }
const StreamSourceFunctions* GetFileStreamSourceFunctions() { return &kFileFunctions; }

void* StreamOpen(const char* path, int, int, int) {
    KrSysFile file = KrSysFileOpen(path, KR_FILE_READ);
    if (!file) return nullptr;
    auto* f = static_cast<PlainFile*>(KR_CALLOC(sizeof(PlainFile)));
    if (!f) {
        KrSysFileClose(file);
        return nullptr;
    }
    f->file = file;
    f->size = KrSysFileSize(file);
    return f;
}

int StreamClose(void* handle) {
    auto* f = static_cast<PlainFile*>(handle);
    if (!f) return -1;
    int r = KrSysFileClose(f->file);
    KR_FREE(f);
    return r;
}

int MakeFullPath(const char* path, char* out, const char*) {
    StrCopyN(out, path, 259);
    return 0;
}

// ---- handle manager -------------------------------------------------------------------
namespace {

struct StandInTable {
    int registered;
    HandleRecordHeader** records;
    int recordSize;
    int maximumCount;
    int checkCounter;
    HandleInitFunction init;
    HandleDeleteFunction del;
    const char* name;
    TrackedCriticalSection lock;
};

StandInTable gTables[32];

StandInTable* TableOf(int handle) {
    if (handle < 0) return nullptr;
    StandInTable* t = &gTables[(handle >> 26) & 31];
    return t->registered ? t : nullptr;
}

}  // namespace

int RegisterHandleType(HandleType type, int recordSize, int maximumCount, HandleInitFunction init,
                       HandleDeleteFunction del, const char* displayName) {
    StandInTable& t = gTables[static_cast<int>(type)];
    if (t.registered) return -1;
    t.records = static_cast<HandleRecordHeader**>(KR_CALLOC(sizeof(HandleRecordHeader*) * size_t(maximumCount)));
    if (!t.records) return -1;
    t.recordSize = recordSize;
    t.maximumCount = maximumCount;
    t.init = init;
    t.del = del;
    t.name = displayName;
    InitTrackedCriticalSection(&t.lock);
    t.registered = 1;
    return 0;
}

int ReleaseHandleType(HandleType type) {
    StandInTable& t = gTables[static_cast<int>(type)];
    if (!t.registered) return -1;
    DeleteAllHandles(type, nullptr);
    KR_FREE(t.records);
    DeleteTrackedCriticalSection(&t.lock);
    int counter = t.checkCounter;
    std::memset(&t, 0, sizeof t);
    t.checkCounter = counter;
    return 0;
}

int AddHandle(HandleType type, int) {
    StandInTable& t = gTables[static_cast<int>(type)];
    if (!t.registered) return -1;
    KR_LOCK(&t.lock);
    int index = 0;
    while (index < t.maximumCount && t.records[index]) index++;
    if (index == t.maximumCount) {
        KR_UNLOCK(&t.lock);
        return LogFormat("%sハンドルの数が限界数( %d )に達していて新たなハンドルを作成できません", t.name, t.maximumCount);
    }
    auto* r = static_cast<HandleRecordHeader*>(KR_CALLOC(size_t(t.recordSize)));
    if (!r) {
        KR_UNLOCK(&t.lock);
        return LogFormat("%sハンドルのデータを格納するメモリ領域の確保に失敗しました", t.name);
    }
    t.checkCounter = t.checkCounter + 1 >= 1023 ? 0 : t.checkCounter + 1;
    r->CheckValue = t.checkCounter;
    r->RecordSize = t.recordSize;
    r->Handle = (t.checkCounter << 16) | (static_cast<int>(type) << 26) | index;
    t.records[index] = r;
    if (t.init) t.init(r);
    KR_UNLOCK(&t.lock);
    return r->Handle;
}

HandleRecordHeader* GetHandleRecord(int handle) {
    StandInTable* t = TableOf(handle);
    if (!t) return nullptr;
    int index = handle & 0xffff;
    if (index >= t->maximumCount) return nullptr;
    HandleRecordHeader* r = t->records[index];
    if (!r || (r->CheckValue << 16) != (handle & 0x3ff0000)) return nullptr;
    return r;
}

int DeleteHandle(int handle) {
    StandInTable* t = TableOf(handle);
    if (!t) return -1;
    KR_LOCK(&t->lock);
    HandleRecordHeader* r = GetHandleRecord(handle);
    if (!r) {
        KR_UNLOCK(&t->lock);
        return -1;
    }
    if (r->ClearOnDelete) *r->ClearOnDelete = -1;
    if (!t->del || t->del(r) != 1) {
        t->records[handle & 0xffff] = nullptr;
        KR_FREE(r);
    }
    KR_UNLOCK(&t->lock);
    return 0;
}

int DeleteAllHandles(HandleType type, int (*filter)(HandleRecordHeader*)) {
    StandInTable& t = gTables[static_cast<int>(type)];
    if (!t.registered) return -1;
    for (int i = 0; i < t.maximumCount; i++) {
        HandleRecordHeader* r = t.records[i];
        if (r && (!filter || filter(r) == 0)) DeleteHandle(r->Handle);
    }
    return 0;
}

int IsHandleLoading(int handle) {
    HandleRecordHeader* r = GetHandleRecord(handle);
    return r ? (r->LoadingCount > 0 ? 1 : 0) : -1;
}

void ForEachHandleRecord(HandleType type, void (*fn)(HandleRecordHeader*, void*), void* context) {
    StandInTable& t = gTables[static_cast<int>(type)];
    if (!t.registered) return;
    for (int i = 0; i < t.maximumCount; i++)
        if (t.records[i]) fn(t.records[i], context);
}

// ---- lifecycle ------------------------------------------------------------------------
int PumpMessages() { return 0; }
void WaitWhileInactive() {}
int GetLogicalProcessorCount() {
    unsigned n = std::thread::hardware_concurrency();
    return n ? static_cast<int>(n) : 1;
}
int IsLoadingThread() { return 0; }

}  // namespace Korin
