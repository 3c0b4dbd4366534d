// KrTime.h - the millisecond and microsecond clocks.
#pragma once

#include "Korin.h"

namespace Korin {

// Reads the performance-counter frequency (start-up); GetTimeUs uses the counter
// from then on when there is one. Returns 1 when the counter is used.
int InitializeTimeCounters();
int IsHighResCounterUsed();

}  // namespace Korin
