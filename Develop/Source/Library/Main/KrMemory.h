// KrMemory.h - the tracked allocator every module allocates through.
//
// Each block carries a header with the caller's source name and line, its size and a
// serial number, and sits on one list of live blocks. Two copies of the header's first
// bytes guard it, one behind the header and one behind the data, so that a write past
// either end of a neighbouring block is caught when the block is next checked. MemDump
// lists the live blocks in the log (the leak report at shutdown).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korin {

// The header in front of every block. On the 32-bit build it is 64 bytes and the
// guarded part (everything before the first guard) is 32 bytes, so a block of n bytes
// takes n + 96 bytes from the heap; on 64-bit hosts the two links widen.
struct BlockHeader {
    char name[16];   // last 15 characters of the source path, NUL-terminated, 0xA5 fill
    uint16_t serial;
    uint16_t line;
    uint32_t size;
    BlockHeader* next;  // towards older blocks
    BlockHeader* prev;  // towards newer blocks; null for the newest
    unsigned char guard[24 + 2 * sizeof(void*)];  // copy of the bytes before it
};

constexpr size_t kMemGuardSize = sizeof(BlockHeader::guard);
constexpr size_t kMemHeaderSize = sizeof(BlockHeader);
constexpr size_t kMemOverhead = kMemHeaderSize + kMemGuardSize;

void* MemAlloc(size_t size, const char* file, int line);
void* MemCalloc(size_t size, const char* file, int line);
void* MemRealloc(void* pointer, size_t size, const char* file, int line);
int MemFree(void* pointer);
void MemDump();
int MemCheckAll();
int MemTotalSize();
int MemBlockCount();
void MemPrintTotals();
// The size a live block was allocated with (what its caller asked for).
size_t MemBlockSize(const void* pointer);

// Test hook: the nth tracked allocation or reallocation from now on fails as if the
// heap were exhausted (with the allocator's report), once; 0 switches it off. With it,
// tests fail each allocation of a load in turn to check that every failure is clean.
void MemFailNthAllocation(int n);
// 1 once the allocation chosen by MemFailNthAllocation has failed.
int MemFailureHappened();

// Diagnostic switches, all off: log every operation, log the totals after every
// operation, check every block on every operation, log operations on blocks of this
// size (negative: all).
extern int MemTraceAll;
extern int MemPrintTotalsEach;
extern int MemCheckEach;
extern int MemWatchSize;

// 1: freed blocks are kept for the next request of their size instead of going back to
// the heap at once. Builds with AddressSanitizer start with 0, so that the sanitizer
// still sees every block freed and catches a use after free.
extern int MemKeepFreedBlocks;

#define KR_ALLOC(size) ::Korin::MemAlloc((size), __FILE__, __LINE__)
#define KR_CALLOC(size) ::Korin::MemCalloc((size), __FILE__, __LINE__)
#define KR_REALLOC(p, size) ::Korin::MemRealloc((p), (size), __FILE__, __LINE__)
#define KR_FREE(p) ::Korin::MemFree(p)

}  // namespace Korin
