// KrRingBuffer.h - a growable byte ring for the sound and network code.
#pragma once

namespace Korin {

// An all-zero record is an empty ring.
struct RingBuffer {
    unsigned char* data;
    int readPosition;
    int writePosition;
    int dataSize;  // bytes held
    int capacity;  // bytes allocated
};

void RingBufferInit(RingBuffer* ring);
void RingBufferFree(RingBuffer* ring);
// Makes room for extra more bytes. 0, or -1 when memory ran out (the ring is then empty).
int RingBufferReserve(RingBuffer* ring, int extra);
// Appends bytes, growing the ring as needed. 0 or -1.
int RingBufferPut(RingBuffer* ring, const void* data, int length);
// Takes (or with peek, copies without taking) length bytes. -1 when fewer are held.
int RingBufferGet(RingBuffer* ring, void* out, int length, int peek);

}  // namespace Korin
