// KrTime.cpp - GetTimeMs, GetTimeUs and the local clock.
#include "KrTime.h"

#include "KrBase.h"
#include "KrSystem.h"

namespace Korin {

namespace {
// Reads the time from the performance counter or from the system's millisecond timer.
// InitializeTimeCounters sets the two values shared here, and GetTimeUs consults them on each
// call, so before start-up it runs on the millisecond timer.
int g_useHighResCounter = 0;
int64_t g_counterFrequency = 0;
}  // namespace

int InitializeTimeCounters() {
    g_counterFrequency = KrSysPerfFrequency();
    g_useHighResCounter = g_counterFrequency != 0 ? 1 : 0;
    return g_useHighResCounter;
}

int IsHighResCounterUsed() { return g_useHighResCounter; }

// A request for the counter is refused while the frequency is 0.
void SetHighResCounterUsed(int use) { g_useHighResCounter = use && g_counterFrequency != 0 ? 1 : 0; }

int64_t CounterToMicroseconds(uint64_t counter, uint64_t frequency) {
    if (frequency == 0) return -1;
    // At 10 MHz the product outgrows 64 bits after about 21 days of counting, hence the wide
    // intermediate. 25,000,000 counts give 2,500,000.
    return static_cast<int64_t>(Div128By64(Mul64To128(counter, 1000000u), frequency).lo);
}

int GetTimeMs() {
    if (!KrSysTimerAvailable()) return -1;
    // Dropping the top bit keeps readings non-negative, so -1 can only mean that there is no
    // timer.
    return static_cast<int>(KrSysTimerMs() & 0x7fffffff);
}

int64_t GetTimeUs() {
    if (g_useHighResCounter) {
        return CounterToMicroseconds(static_cast<uint64_t>(KrSysPerfCounter()),
                                     static_cast<uint64_t>(g_counterFrequency));
    }
    if (!KrSysTimerAvailable()) return -1;
    return static_cast<int64_t>(KrSysTimerMs()) * 1000;
}

int ReadLocalDateTime(DateTime* out) {
    if (out) KrSysLocalDateTime(out);
    return 0;
}

}  // namespace Korin
