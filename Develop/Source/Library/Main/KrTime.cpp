// KrTime.cpp - GetTimeMs, GetTimeUs and the local clock.
#include "KrTime.h"

#include "KrBase.h"
#include "KrSystem.h"

namespace Korin {

namespace {
int g_useHighResCounter = 0;
int64_t g_counterFrequency = 0;
}  // namespace

int InitializeTimeCounters() {
    g_counterFrequency = KrSysPerfFrequency();
    g_useHighResCounter = g_counterFrequency != 0 ? 1 : 0;
    return g_useHighResCounter;
}

int IsHighResCounterUsed() { return g_useHighResCounter; }

int GetTimeMs() {
    if (!KrSysTimerAvailable()) return -1;
    return static_cast<int>(KrSysTimerMs() & 0x7fffffff);
}

int64_t GetTimeUs() {
    if (g_useHighResCounter) {
        UInt128 product = Mul64To128(static_cast<uint64_t>(KrSysPerfCounter()), 1000000u);
        return static_cast<int64_t>(Div128By64(product, static_cast<uint64_t>(g_counterFrequency)).lo);
    }
    if (!KrSysTimerAvailable()) return -1;
    return static_cast<int64_t>(KrSysTimerMs()) * 1000;
}

int ReadLocalDateTime(DateTime* out) {
    if (out) KrSysLocalDateTime(out);
    return 0;
}

}  // namespace Korin
