// KrTime.h - the millisecond and microsecond clocks.
#pragma once

#include "Korin.h"

#include <cstdint>

namespace Korin {

// Reads the performance-counter frequency (start-up); GetTimeUs uses the counter
// from then on when there is one. Returns 1 when the counter is used.
int InitializeTimeCounters();
int IsHighResCounterUsed();
// The window step's timer test switches back to the multimedia timer when the
// performance counter proved coarser.
void SetHighResCounterUsed(int use);
// counter x 1,000,000 / frequency with a 128-bit intermediate; the low 64 bits.
int64_t CounterToMicroseconds(uint64_t counter, uint64_t frequency);
// Milliseconds since a GetTimeMs reading, across the 31-bit wrap (a plain difference
// turns negative there, and a loop waiting for it to grow would never end).
inline int ElapsedMs(int since) { return (GetTimeMs() - since) & 0x7fffffff; }

}  // namespace Korin
