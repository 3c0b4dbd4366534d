// KrRingBuffer.cpp - the growable byte ring.
#include "KrRingBuffer.h"

#include "KrLog.h"
#include "KrMemory.h"

#include <cstdint>
#include <cstring>

namespace Korin {

namespace {

// Keeps bytes in arrival order in one heap block that wraps at its end. Put appends at
// writePosition and Get takes from readPosition, while dataSize tells full from empty when the two
// positions are equal. Put always goes through Reserve, which may move the bytes to a larger
// block, so pointers into data do not outlive a Put. Nothing here locks, so callers on several
// threads must serialise their calls.
void WrapPositions(RingBuffer* ring) {
    if (ring->readPosition == ring->capacity) ring->readPosition = 0;
    if (ring->writePosition == ring->capacity) ring->writePosition = 0;
}

}  // namespace

void RingBufferInit(RingBuffer* ring) { std::memset(ring, 0, sizeof *ring); }

void RingBufferFree(RingBuffer* ring) {
    if (ring->data) KR_FREE(ring->data);
    RingBufferInit(ring);
}

int RingBufferReserve(RingBuffer* ring, int extra) {
    WrapPositions(ring);
    // The sum is taken in 64 bits because dataSize plus extra can pass INT32_MAX. Growth adds
    // slack: 1000 bytes held and 500 more asked give 500 + 1500 + 1000 = 3000.
    if (int64_t(ring->capacity) >= int64_t(ring->dataSize) + extra) return 0;
    // Sizes beyond an int's range fail like an exhausted heap.
    int64_t wanted = int64_t(extra) + int64_t(ring->dataSize) * 3 / 2 + 1000;
    auto* data = wanted <= INT32_MAX ? static_cast<unsigned char*>(KR_ALLOC(static_cast<size_t>(wanted))) : nullptr;
    if (!data) {
        // Failure drops the bytes already held, not just the new ones.
        RingBufferFree(ring);
        return LogFormat("リングバッファの再確保に失敗しました(確保しようとしたサイズ %lld byte)",
                         static_cast<long long>(wanted));
    }
    int capacity = static_cast<int>(wanted);
    if (ring->dataSize > 0) {
        // The held bytes are laid out straight in the new block: first the run up to the old end,
        // then the part that had wrapped to the start.
        int first = ring->capacity - ring->readPosition;
        if (first >= ring->dataSize) {
            std::memcpy(data, ring->data + ring->readPosition, static_cast<size_t>(ring->dataSize));
        } else {
            std::memcpy(data, ring->data + ring->readPosition, static_cast<size_t>(first));
            std::memcpy(data + first, ring->data, static_cast<size_t>(ring->dataSize - first));
        }
    }
    if (ring->data) KR_FREE(ring->data);
    ring->data = data;
    ring->capacity = capacity;
    ring->readPosition = 0;
    ring->writePosition = ring->dataSize;
    return 0;
}

int RingBufferPut(RingBuffer* ring, const void* data, int length) {
    if (length <= 0) return 0;
    if (RingBufferReserve(ring, length) != 0) return -1;
    const auto* src = static_cast<const unsigned char*>(data);
    int first = ring->capacity - ring->writePosition;
    if (first >= length) {
        std::memcpy(ring->data + ring->writePosition, src, static_cast<size_t>(length));
    } else {
        std::memcpy(ring->data + ring->writePosition, src, static_cast<size_t>(first));
        std::memcpy(ring->data, src + first, static_cast<size_t>(length - first));
    }
    ring->writePosition = (ring->writePosition + length) % ring->capacity;
    ring->dataSize += length;
    return 0;
}

int RingBufferGet(RingBuffer* ring, void* out, int length, int peek) {
    // All or nothing: a short ring gives -1 and copies no bytes.
    if (length < 0 || ring->dataSize < length) return -1;
    WrapPositions(ring);
    auto* dst = static_cast<unsigned char*>(out);
    if (length > 0) {
        int first = ring->capacity - ring->readPosition;
        if (length > first) {
            std::memcpy(dst, ring->data + ring->readPosition, static_cast<size_t>(first));
            std::memcpy(dst + first, ring->data, static_cast<size_t>(length - first));
        } else {
            std::memcpy(dst, ring->data + ring->readPosition, static_cast<size_t>(length));
        }
    }
    if (!peek) {
        ring->dataSize -= length;
        ring->readPosition += length;
        // One subtraction is enough, since length never exceeds dataSize. With capacity 1100,
        // position 1000 and 300 taken, 1300 becomes 200.
        if (ring->readPosition >= ring->capacity && ring->capacity > 0) ring->readPosition -= ring->capacity;
    }
    return 0;
}

}  // namespace Korin
