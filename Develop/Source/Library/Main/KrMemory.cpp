// KrMemory.cpp - the tracked allocator: guarded headers on one list of live blocks.
#include "KrMemory.h"

#include "KrLog.h"
#include "KrSystem.h"
#include "KrThread.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace Korin {

static_assert(offsetof(BlockHeader, guard) == kMemGuardSize, "the guard copies everything before it");
static_assert(sizeof(void*) != 4 || (kMemHeaderSize == 64 && kMemOverhead == 96), "32-bit block layout");

int MemTraceAll = 0;
int MemPrintTotalsEach = 0;
int MemCheckEach = 0;
int MemWatchSize = 0;

#if defined(__SANITIZE_ADDRESS__)
#define KR_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KR_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef KR_ADDRESS_SANITIZER
int MemKeepFreedBlocks = 0;
#else
int MemKeepFreedBlocks = 1;
#endif

namespace {

// Freed blocks are kept for reuse in two ways, so that the common path does not reach
// the heap at all:
// - small blocks (heap requests up to kSmallLimit, sized in steps of kSmallStep) go on
//   one list per size, up to kSmallKeptMax bytes in all;
// - large blocks (heap requests from kLargeBlock, sized in steps of kLargeStep) are
//   parked, a few of them, for the next block of the same size: the heap hands such
//   sizes out as fresh pages, and touching fresh pages costs more than filling them (a
//   decoded picture is usually followed by another of the same size).
// Kept blocks are not live: they are in no report and no total. When the heap runs
// short, every kept block goes back to it and the request is tried again.
constexpr size_t kSmallStep = 16;
constexpr size_t kSmallFirst = (kMemOverhead + kSmallStep - 1) / kSmallStep * kSmallStep;
constexpr size_t kSmallLimit = kSmallFirst + 1024;
constexpr size_t kSmallClasses = (kSmallLimit - kSmallFirst) / kSmallStep + 1;
constexpr size_t kSmallKeptMax = 1024 * 1024;
constexpr size_t kLargeBlock = 256 * 1024;
constexpr size_t kLargeStep = 64 * 1024;
constexpr int kParkedMax = 4;
constexpr size_t kParkedBytesMax = 32u * 1024 * 1024;

// The bytes taken from the heap for a block of n data bytes (n below the overflow limit).
inline size_t HeapBytesFor(size_t n) {
    const size_t bytes = n + kMemOverhead;
    if (bytes <= kSmallLimit) return (bytes + kSmallStep - 1) / kSmallStep * kSmallStep;
    if (bytes < kLargeBlock) return bytes;
    return (bytes + kLargeStep - 1) / kLargeStep * kLargeStep;
}

struct ParkedBlock {
    void* block;
    size_t bytes;
};

struct MemoryState {
    BlockHeader* head = nullptr;
    alignas(BlockHeader) unsigned char sentinel[kMemOverhead] = {};
    uint16_t serial = 0;
    int64_t totalSize = 0;
    int blockCount = 0;
    TrackedCriticalSection lock;
    // Kept small blocks: one list per size, linked through their first bytes.
    void* small[kSmallClasses] = {};
    size_t smallBytes = 0;
    // Parked large blocks, oldest first.
    ParkedBlock parked[kParkedMax] = {};
    int parkedCount = 0;
    size_t parkedBytes = 0;
    MemoryState() {
        InitTrackedCriticalSection(&lock);
        // Every entry comes from this module: its name is written once, the line and
        // thread on each entry.
        const char* self = __FILE__;
        size_t n = std::strlen(self);
        if (n > sizeof lock.file - 1) self += n - (sizeof lock.file - 1);
        std::strncpy(lock.file, self, sizeof lock.file - 1);
        lock.file[sizeof lock.file - 1] = 0;
    }
};

std::atomic<MemoryState*> g_state{nullptr};

MemoryState& FirstState() {
    static MemoryState* state = new MemoryState;  // never torn down
    g_state.store(state, std::memory_order_release);
    return *state;
}

inline MemoryState& State() {
    MemoryState* s = g_state.load(std::memory_order_acquire);
    return s ? *s : FirstState();
}

BlockHeader* Sentinel() { return reinterpret_cast<BlockHeader*>(State().sentinel); }

unsigned char* DataOf(BlockHeader* h) { return reinterpret_cast<unsigned char*>(h) + kMemHeaderSize; }

BlockHeader* HeaderOf(void* p) {
    return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(p) - kMemHeaderSize);
}

// Fixed-size copies and compares of the guarded bytes, done as whole words in line
// (no call into the C runtime for a few dozen bytes).
struct GuardBytes {
    uint64_t w[kMemGuardSize / 8];
};
static_assert(kMemGuardSize % 8 == 0, "the guard is a whole number of words");

inline GuardBytes LoadGuard(const void* p) {
    GuardBytes g;
    std::memcpy(&g, p, sizeof g);
    return g;
}

inline bool SameGuard(const GuardBytes& a, const void* p) {
    const GuardBytes b = LoadGuard(p);
    uint64_t diff = 0;
    for (size_t i = 0; i < sizeof a.w / sizeof a.w[0]; i++) diff |= a.w[i] ^ b.w[i];
    return diff == 0;
}

void RefreshGuards(BlockHeader* h) {
    const GuardBytes g = LoadGuard(h);
    std::memcpy(h->guard, &g, sizeof g);
    std::memcpy(DataOf(h) + h->size, &g, sizeof g);
}

// The three places that hold a block's guarded bytes: the header and its two guards.
// Writing each field to all three (rather than copying the header once it is written)
// keeps the stores apart from loads of the same bytes.
inline unsigned char* GuardCopies(BlockHeader* h, unsigned char* out[3]) {
    out[0] = reinterpret_cast<unsigned char*>(h);
    out[1] = h->guard;
    out[2] = DataOf(h) + h->size;
    return out[0];
}

// Sets one link field of a block and the same field in both guards: the guards stay
// copies of the header without the rest of it being read back.
void SetLink(BlockHeader* h, size_t field, BlockHeader* value) {
    if (!h) return;
    unsigned char* at[3];
    GuardCopies(h, at);
    for (unsigned char* p : at) std::memcpy(p + field, &value, sizeof value);
}

constexpr size_t kNextField = offsetof(BlockHeader, next);
constexpr size_t kPrevField = offsetof(BlockHeader, prev);

// Writes the whole guarded part of a block (name, serial, line, size and links) into
// the header and both guards.
void Stamp(BlockHeader* h, size_t size, const char* file, int line, BlockHeader* next, BlockHeader* prev) {
    unsigned char name[16];
    size_t n = file ? std::strlen(file) : 0;
    if (n >= 15) {
        // The last 15 characters and their NUL cover all 16 bytes: no fill would remain.
        std::memcpy(name, file + n - 15, 16);
    } else {
        std::memset(name, 0xA5, sizeof name);
        if (file)
            std::memcpy(name, file, n + 1);
        else
            name[0] = 0;
    }
    struct {
        uint16_t serial, line;
        uint32_t size;
    } fields = {State().serial++, static_cast<uint16_t>(line), static_cast<uint32_t>(size)};
    static_assert(offsetof(BlockHeader, serial) == 16 && offsetof(BlockHeader, size) == 20 && kNextField == 24,
                  "fields in the order they are written");
    h->size = static_cast<uint32_t>(size);
    unsigned char* at[3];
    GuardCopies(h, at);
    for (unsigned char* p : at) {
        std::memcpy(p, name, sizeof name);
        std::memcpy(p + 16, &fields, sizeof fields);
        std::memcpy(p + kNextField, &next, sizeof next);
        std::memcpy(p + kPrevField, &prev, sizeof prev);
    }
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
    const GuardBytes base = LoadGuard(h);
    if (SameGuard(base, h->guard) && SameGuard(base, second)) return;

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

// The allocator's entries hold the lock for a few dozen instructions: the entry records
// the line and the thread, the module's name was written once at start.
struct Locked {
    explicit Locked(int line = __builtin_LINE()) {
        TrackedCriticalSection& cs = State().lock;
        KrSysLockEnter(&cs.lock);
        cs.line = line;
        cs.threadId = KrSysCurrentThreadId();
    }
    ~Locked() { KrSysLockLeave(&State().lock.lock); }
};

// The test hook's countdown (under the lock): allocations left before the one that fails.
int g_failCountdown = 0;
int g_failureHappened = 0;

bool InjectedFailure() {
    if (g_failCountdown <= 0 || --g_failCountdown > 0) return false;
    g_failureHappened = 1;
    return true;
}

// Heap blocks, with the kept blocks in front of the heap. Called under the lock.
void* TakeHeapBlock(size_t bytes) {
    MemoryState& s = State();
    if (bytes <= kSmallLimit) {
        void*& list = s.small[(bytes - kSmallFirst) / kSmallStep];
        if (void* block = list) {
            std::memcpy(&list, block, sizeof list);
            s.smallBytes -= bytes;
            return block;
        }
    } else if (bytes >= kLargeBlock) {
        for (int i = 0; i < s.parkedCount; i++) {
            if (s.parked[i].bytes != bytes) continue;
            void* block = s.parked[i].block;
            s.parkedBytes -= bytes;
            s.parkedCount -= 1;
            for (int k = i; k < s.parkedCount; k++) s.parked[k] = s.parked[k + 1];
            return block;
        }
    }
    return KrSysHeapAlloc(bytes);
}

void ReleaseKeptBlocks() {
    MemoryState& s = State();
    for (void*& list : s.small) {
        while (void* block = list) {
            std::memcpy(&list, block, sizeof list);
            KrSysHeapFree(block);
        }
    }
    s.smallBytes = 0;
    for (int i = 0; i < s.parkedCount; i++) KrSysHeapFree(s.parked[i].block);
    s.parkedCount = 0;
    s.parkedBytes = 0;
}

bool AnyKeptBlocks() { return State().smallBytes > 0 || State().parkedCount > 0; }

// A heap request that failed is tried once more after the kept blocks went back.
void* AllocHeapBlock(size_t bytes) {
    void* block = TakeHeapBlock(bytes);
    if (!block && AnyKeptBlocks()) {
        ReleaseKeptBlocks();
        block = KrSysHeapAlloc(bytes);
    }
    return block;
}

void* ReallocHeapBlock(void* block, size_t oldBytes, size_t newBytes) {
    void* moved = KrSysHeapRealloc(block, oldBytes, newBytes);
    if (!moved && AnyKeptBlocks()) {
        ReleaseKeptBlocks();
        moved = KrSysHeapRealloc(block, oldBytes, newBytes);
    }
    return moved;
}

void GiveBackHeapBlock(void* block, size_t bytes) {
    MemoryState& s = State();
    if (MemKeepFreedBlocks != 1) {
        KrSysHeapFree(block);
        return;
    }
    if (bytes <= kSmallLimit) {
        if (s.smallBytes + bytes > kSmallKeptMax) {
            KrSysHeapFree(block);
            return;
        }
        void*& list = s.small[(bytes - kSmallFirst) / kSmallStep];
        std::memcpy(block, &list, sizeof list);
        list = block;
        s.smallBytes += bytes;
        return;
    }
    if (bytes < kLargeBlock || bytes > kParkedBytesMax / 2) {
        KrSysHeapFree(block);
        return;
    }
    while (s.parkedCount > 0 && (s.parkedCount == kParkedMax || s.parkedBytes + bytes > kParkedBytesMax)) {
        KrSysHeapFree(s.parked[0].block);
        s.parkedBytes -= s.parked[0].bytes;
        s.parkedCount -= 1;
        for (int k = 0; k < s.parkedCount; k++) s.parked[k] = s.parked[k + 1];
    }
    s.parked[s.parkedCount++] = ParkedBlock{block, bytes};
    s.parkedBytes += bytes;
}

constexpr size_t kMaxDataBytes = UINT32_MAX - kMemOverhead - kLargeStep;

}  // namespace

void* MemAlloc(size_t size, const char* file, int line) {
    Locked locked;
    MemoryState& s = State();
    void* raw = size <= kMaxDataBytes && !InjectedFailure() ? AllocHeapBlock(HeapBytesFor(size)) : nullptr;
    if (!raw) {
        MemDump();
        MemCheckAll();
        return nullptr;
    }
    auto* h = static_cast<BlockHeader*>(raw);
    if (!s.head) {
        s.head = Sentinel();
        RefreshGuards(s.head);
    }
    BlockHeader* oldHead = s.head;
    Stamp(h, size, file, line, oldHead, nullptr);
    SetLink(oldHead, kPrevField, h);
    s.head = h;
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
        const size_t oldBytes = HeapBytesFor(oldSize);
        const size_t newBytes = size <= kMaxDataBytes ? HeapBytesFor(size) : 0;
        if (newBytes != oldBytes) {
            moved = newBytes ? static_cast<BlockHeader*>(ReallocHeapBlock(h, oldBytes, newBytes)) : nullptr;
            if (!moved) {
                MemDump();
                return nullptr;
            }
        }
        // New bytes read as zero: the heap clears what lies past the old block; the old
        // second guard and any rounding room in front of that are cleared here.
        if (size > oldSize) {
            const size_t room = oldBytes - kMemHeaderSize;  // data bytes the old block could hold
            const size_t end = size < room ? size : room;
            std::memset(DataOf(moved) + oldSize, 0, end - oldSize);
        }
    }
    BlockHeader* next = moved->next;
    BlockHeader* prev = moved->prev;
    Stamp(moved, size, file, line, next, prev);
    SetLink(next, kPrevField, moved);
    SetLink(prev, kNextField, moved);
    if (s.head == h) s.head = moved;
    s.totalSize += static_cast<int64_t>(size) - oldSize;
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
    SetLink(h->next, kPrevField, h->prev);
    SetLink(h->prev, kNextField, h->next);
    if (s.head == h) s.head = h->next;
    Trace("mem free  ", h);
    if (MemPrintTotalsEach == 1) MemPrintTotals();
    GiveBackHeapBlock(h, HeapBytesFor(h->size));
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
