// KrMemory.cpp - the tracked allocator: guarded headers on one list of live blocks.
#include "KrMemory.h"

#include "KrLog.h"
#include "KrSystem.h"
#include "KrThread.h"

#include <cstdio>
#include <cstring>

namespace Korin {

static_assert(offsetof(BlockHeader, guard) == kMemGuardSize, "the guard copies everything before it");
static_assert(sizeof(void*) != 4 || (kMemHeaderSize == 64 && kMemOverhead == 96), "32-bit block layout");

int MemTraceAll = 0;
int MemPrintTotalsEach = 0;
int MemCheckEach = 0;
int MemWatchSize = 0;

namespace {

struct MemoryState {
    BlockHeader* head = nullptr;
    alignas(BlockHeader) unsigned char sentinel[kMemOverhead] = {};
    uint16_t serial = 0;
    int64_t totalSize = 0;
    int blockCount = 0;
    TrackedCriticalSection lock;
    MemoryState() { InitTrackedCriticalSection(&lock); }
};

MemoryState& State() {
    static MemoryState* state = new MemoryState;  // never torn down
    return *state;
}

BlockHeader* Sentinel() { return reinterpret_cast<BlockHeader*>(State().sentinel); }

unsigned char* DataOf(BlockHeader* h) { return reinterpret_cast<unsigned char*>(h) + kMemHeaderSize; }

BlockHeader* HeaderOf(void* p) {
    return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(p) - kMemHeaderSize);
}

void RefreshGuards(BlockHeader* h) {
    if (!h) return;
    std::memcpy(h->guard, h, kMemGuardSize);
    std::memcpy(DataOf(h) + h->size, h, kMemGuardSize);
}

void Stamp(BlockHeader* h, size_t size, const char* file, int line) {
    std::memset(h->name, 0xA5, sizeof h->name);
    h->size = static_cast<uint32_t>(size);
    if (!file) {
        h->name[0] = 0;
    } else {
        size_t n = std::strlen(file);
        if (n >= 15) file += n - 15;
        std::memcpy(h->name, file, std::strlen(file) + 1);
    }
    h->line = static_cast<uint16_t>(line);
    h->serial = State().serial++;
}

// The block line of the report, as one text.
void LogBlockLine(const BlockHeader* h, bool withData, const unsigned char* data) {
    char name[16];
    std::memcpy(name, h->name, sizeof name);
    name[15] = 0;  // a damaged header must not run the name into the rest of it
    char text[320];
    int at = std::snprintf(text, sizeof text, "\tsize:%10d(%10.3fkb)  file:%-26s  line:%-5d  ID:%-5d  addr:%08x",
                           static_cast<int>(h->size), static_cast<double>(h->size) / 1024.0, name,
                           static_cast<int>(h->line), static_cast<int>(h->serial),
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)));
    if (withData) {
        size_t n = h->size < 16 ? h->size : 16;
        at += std::snprintf(text + at, sizeof text - at, "  data:<");
        for (size_t i = 0; i < n; i++) text[at++] = (data[i] < 0x20 || data[i] >= 0x80) ? '.' : char(data[i]);
        at += std::snprintf(text + at, sizeof text - at, "> [");
        for (size_t i = 0; i < n; i++) at += std::snprintf(text + at, sizeof text - at, "%02x ", data[i]);
        at -= 1;  // the final space, or the "[" of an empty block
        std::snprintf(text + at, sizeof text - at, "]\n");
    } else {
        std::snprintf(text + at, sizeof text - at, "\n");
    }
    LogWrite(text);
}

void LogHexLine(const char* label, const unsigned char* b) {
    LogFormat("%s%02x %02x %02x %02x  %02x %02x %02x %02x  %02x %02x %02x %02x  %02x %02x %02x %02x    "
              "%02x %02x %02x %02x  %02x %02x %02x %02x  %02x %02x %02x %02x  %02x %02x %02x %02x",
              label, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
              b[15], b[16], b[17], b[18], b[19], b[20], b[21], b[22], b[23], b[24], b[25], b[26], b[27], b[28],
              b[29], b[30], b[31]);
}

// Verifies one block; on a mismatch reports it and ends the process.
void CheckBlock(BlockHeader* h) {
    // The size in the first guard is the one to trust when the header itself was hit.
    uint32_t guardSize;
    std::memcpy(&guardSize, h->guard + offsetof(BlockHeader, size), sizeof guardSize);
    uint32_t size = h->size == guardSize ? h->size : guardSize;
    const unsigned char* second = DataOf(h) + size;
    if (std::memcmp(h->guard, h, kMemGuardSize) == 0 && std::memcmp(second, h, kMemGuardSize) == 0) return;

    LogWrite("以下のメモリ確保情報が破損しました、強制終了します\n");
    LogHexLine("HEAD  BASE:", reinterpret_cast<const unsigned char*>(h));
    LogHexLine("HEAD TEMP1:", h->guard);
    LogHexLine("HEAD TEMP2:", second);
    LogBlockLine(h, true, DataOf(h));
    // The second guard need not be aligned for a header: read both copies into one.
    BlockHeader copy;
    std::memcpy(&copy, h->guard, kMemGuardSize);
    LogBlockLine(&copy, false, DataOf(h));
    std::memcpy(&copy, second, kMemGuardSize);
    LogBlockLine(&copy, false, DataOf(h));
    KrSysAbortProcess();
}

void Trace(const char* what, BlockHeader* h) {
    if (MemWatchSize < 0 || static_cast<int64_t>(MemWatchSize) == h->size || MemTraceAll == 1) {
        LogWrite(what);
        LogBlockLine(h, true, DataOf(h));
    }
}

void AfterOperation() {
    if (MemPrintTotalsEach == 1) MemPrintTotals();
    if (MemCheckEach == 1) MemCheckAll();
}

struct Locked {
    Locked() { KR_LOCK(&State().lock); }
    ~Locked() { KR_UNLOCK(&State().lock); }
};

// The test hook's countdown (under the lock): allocations left before the one that fails.
int g_failCountdown = 0;
int g_failureHappened = 0;

bool InjectedFailure() {
    if (g_failCountdown <= 0 || --g_failCountdown > 0) return false;
    g_failureHappened = 1;
    return true;
}

}  // namespace

void* MemAlloc(size_t size, const char* file, int line) {
    Locked locked;
    MemoryState& s = State();
    void* raw = size <= UINT32_MAX - kMemOverhead && !InjectedFailure() ? KrSysHeapAlloc(size + kMemOverhead) : nullptr;
    if (!raw) {
        MemDump();
        MemCheckAll();
        return nullptr;
    }
    auto* h = static_cast<BlockHeader*>(raw);
    Stamp(h, size, file, line);
    if (!s.head) {
        s.head = Sentinel();
        RefreshGuards(s.head);
    }
    BlockHeader* oldHead = s.head;
    oldHead->prev = h;
    h->next = oldHead;
    h->prev = nullptr;
    s.head = h;
    RefreshGuards(h);
    RefreshGuards(oldHead);
    s.totalSize += size;
    s.blockCount += 1;
    Trace("mem alloc  ", h);
    AfterOperation();
    return DataOf(h);
}

void* MemCalloc(size_t size, const char* file, int line) {
    void* p = MemAlloc(size, file, line);
    if (p) std::memset(p, 0, size);
    return p;
}

void* MemRealloc(void* pointer, size_t size, const char* file, int line) {
    if (!pointer) return MemAlloc(size, file, line);
    Locked locked;
    MemoryState& s = State();
    BlockHeader* h = HeaderOf(pointer);
    uint32_t oldSize = h->size;
    BlockHeader* moved = h;
    if (InjectedFailure()) {
        MemDump();
        return nullptr;
    }
    if (oldSize != size) {
        moved = size <= UINT32_MAX - kMemOverhead
                    ? static_cast<BlockHeader*>(KrSysHeapRealloc(h, oldSize + kMemOverhead, size + kMemOverhead))
                    : nullptr;
        if (!moved) {
            MemDump();
            return nullptr;
        }
        // The old second guard now lies inside the data; new bytes read as zero.
        if (size > oldSize) {
            size_t stale = size - oldSize < kMemGuardSize ? size - oldSize : kMemGuardSize;
            std::memset(DataOf(moved) + oldSize, 0, stale);
        }
    }
    Stamp(moved, size, file, line);
    if (moved->next) moved->next->prev = moved;
    if (moved->prev) moved->prev->next = moved;
    if (s.head == h) s.head = moved;
    s.totalSize += static_cast<int64_t>(size) - oldSize;
    RefreshGuards(moved);
    RefreshGuards(moved->next);
    RefreshGuards(moved->prev);
    Trace("mem realloc  ", moved);
    AfterOperation();
    return DataOf(moved);
}

int MemFree(void* pointer) {
    if (!pointer) return 0;
    Locked locked;
    MemoryState& s = State();
    BlockHeader* h = HeaderOf(pointer);
    s.totalSize -= h->size;
    s.blockCount -= 1;
    if (MemCheckEach == 1)
        MemCheckAll();
    else
        CheckBlock(h);
    if (h->next) h->next->prev = h->prev;
    if (h->prev) h->prev->next = h->next;
    if (s.head == h) s.head = h->next;
    RefreshGuards(h->next);
    RefreshGuards(h->prev);
    Trace("mem free  ", h);
    if (MemPrintTotalsEach == 1) MemPrintTotals();
    KrSysHeapFree(h);
    return 0;
}

int MemCheckAll() {
    Locked locked;
    for (BlockHeader* h = State().head; h; h = h->next) CheckBlock(h);
    return 0;
}

void MemPrintTotals() {
    Locked locked;
    MemoryState& s = State();
    LogFormat("\tTotal size:%d(%.3fkb)  Alloc num:%d", static_cast<int>(s.totalSize),
              static_cast<double>(static_cast<uint32_t>(s.totalSize)) / 1024.0, s.blockCount);
}

void MemDump() {
    Locked locked;
    LogWrite("\n");
    LogWrite("Alloc memory dump\n");
    for (BlockHeader* h = State().head; h && h != Sentinel(); h = h->next) LogBlockLine(h, true, DataOf(h));
    MemPrintTotals();
    LogWrite("\n");
}

size_t MemBlockSize(const void* pointer) {
    return pointer ? HeaderOf(const_cast<void*>(pointer))->size : 0;
}

void MemFailNthAllocation(int n) {
    Locked locked;
    g_failCountdown = n > 0 ? n : 0;
    g_failureHappened = 0;
}

int MemFailureHappened() {
    Locked locked;
    return g_failureHappened;
}

int MemTotalSize() {
    Locked locked;
    return static_cast<int>(State().totalSize);
}

int MemBlockCount() {
    Locked locked;
    return State().blockCount;
}

}  // namespace Korin
