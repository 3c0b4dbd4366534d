// The clocks: the millisecond counter's mask, the microsecond counter, the local clock.
#include "KrSystem.h"
#include "KrTime.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Korin;

TEST(TimeTest, UnavailableBeforeTheTimerIsLoaded) {
    KrSysReleaseLibraries();
    EXPECT_EQ(GetTimeMs(), -1);
    KrSysLoadLibraries();
    EXPECT_GE(GetTimeMs(), 0);
}

TEST(TimeTest, MicrosecondsFollowTheMilliseconds) {
    KrSysLoadLibraries();
    ASSERT_EQ(InitializeTimeCounters(), 1) << "the test machines have a performance counter";
    int64_t us0 = GetTimeUs();
    int ms0 = GetTimeMs();
    KrSysSleep(50);
    int64_t us1 = GetTimeUs();
    int ms1 = GetTimeMs();
    EXPECT_GT(us1, us0);
    // Loose: the two clocks agree on roughly how long the sleep took.
    EXPECT_NEAR(static_cast<double>(us1 - us0) / 1000.0, ms1 - ms0, 20.0);
}

TEST(TimeTest, LocalDateTimeIsPlausible) {
    DateTime now{};
    EXPECT_EQ(ReadLocalDateTime(&now), 0);
    EXPECT_GE(now.Year, 2024);
    EXPECT_GE(now.Month, 1);
    EXPECT_LE(now.Month, 12);
    EXPECT_GE(now.Day, 1);
    EXPECT_LE(now.Day, 31);
    EXPECT_LE(now.Hour, 23);
    EXPECT_LE(now.Second, 60);
}

// Run with the system timer started just below 2^31 (KORIN_TEST_TIMER_BIAS).
TEST(TimerWrap, NeverNegativeAfterTheCounterPassesTwoToTheThirtyFirst) {
    if (!std::getenv("KORIN_TEST_TIMER_BIAS")) GTEST_SKIP() << "needs KORIN_TEST_TIMER_BIAS";
    KrSysLoadLibraries();
    int before = GetTimeMs();
    while (KrSysTimerMs() < 0x80000000u + 20u) KrSysSleep(5);
    int after = GetTimeMs();
    EXPECT_GT(before, 0x7fff0000);
    EXPECT_GE(after, 0);
    EXPECT_LT(after, 1000) << "the mask drops bit 31";
    int elapsed = ElapsedMs(before);
    EXPECT_GT(elapsed, 0) << "counted across the wrap";
    EXPECT_LT(elapsed, 1000);
}
