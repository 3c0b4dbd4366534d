// The byte ring: growth by the fixed rule, reads that wrap the end of the data area,
// peeking, and the failure path.
#include "KrMemory.h"
#include "KrRingBuffer.h"
#include "KrSystem.h"
#include "LoggedTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <numeric>
#include <vector>

using namespace Korin;

namespace {
// Values count up from start and wrap modulo 256, so Bytes(1000, 7) runs from 7 to 255 in its
// first 249 elements and goes on from 0.
std::vector<unsigned char> Bytes(int n, int start = 0) {
    std::vector<unsigned char> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), static_cast<unsigned char>(start));
    return v;
}

class RingTest : public KorinTest::LeakCheckedTest {
protected:
    void SetUp() override {
        KorinTest::LeakCheckedTest::SetUp();
        KrSysLoadLibraries();
        RingBufferInit(&ring_);
    }
    void TearDown() override {
        // Freed before the base class's TearDown, so the ring's data area is already gone when
        // that runs.
        RingBufferFree(&ring_);
        KorinTest::LeakCheckedTest::TearDown();
    }
    RingBuffer ring_;
};
}  // namespace

TEST_F(RingTest, AnEmptyRecordIsAnEmptyRing) {
    unsigned char out[1];
    EXPECT_EQ(RingBufferGet(&ring_, out, 1, 0), -1);
    // A read of no bytes succeeds even on an empty ring, while asking for one byte fails.
    EXPECT_EQ(RingBufferGet(&ring_, out, 0, 0), 0);
    EXPECT_EQ(ring_.capacity, 0);
}

TEST_F(RingTest, GrowsByHalfTheHeldBytesPlusAThousand) {
    // Hold 10 bytes in a 20-byte ring, then ask for 15 more: 15 + 15 + 1000.
    ASSERT_EQ(RingBufferReserve(&ring_, 20 - 1000), 0);  // no room needed yet: stays empty
    EXPECT_EQ(ring_.capacity, 0);
    // The area is installed by hand because the growth rule adds 1000 and cannot give a 20-byte
    // ring; RingBufferFree releases it in TearDown.
    ring_.data = static_cast<unsigned char*>(KR_ALLOC(20));
    ring_.capacity = 20;
    auto bytes = Bytes(10);
    ASSERT_EQ(RingBufferPut(&ring_, bytes.data(), 10), 0);
    EXPECT_EQ(ring_.capacity, 20);
    // 10 held and 15 more do not fit in 20, so the ring grows. The held bytes count one and a half
    // times: 15 + 15 + 1000 = 1030.
    ASSERT_EQ(RingBufferReserve(&ring_, 15), 0);
    EXPECT_EQ(ring_.capacity, 1030);
    EXPECT_EQ(ring_.readPosition, 0);
    EXPECT_EQ(ring_.writePosition, 10);
    std::vector<unsigned char> out(10);
    ASSERT_EQ(RingBufferGet(&ring_, out.data(), 10, 0), 0);
    EXPECT_EQ(out, bytes);
}

TEST_F(RingTest, ReadsAndGrowthAcrossTheEndOfTheDataArea) {
    auto first = Bytes(900);
    ASSERT_EQ(RingBufferPut(&ring_, first.data(), 900), 0);  // capacity 1900
    ASSERT_EQ(ring_.capacity, 1900);
    std::vector<unsigned char> out(900);
    ASSERT_EQ(RingBufferGet(&ring_, out.data(), 800, 0), 0);
    auto second = Bytes(1000, 7);  // fits: 100 held + 1000 <= 1900, wraps past the end
    ASSERT_EQ(RingBufferPut(&ring_, second.data(), 1000), 0);
    ASSERT_EQ(ring_.capacity, 1900);
    EXPECT_LT(ring_.writePosition, ring_.readPosition) << "the held bytes wrap";

    // Growing now copies the two pieces in order to the start of the new area.
    ASSERT_EQ(RingBufferReserve(&ring_, 2000), 0);
    EXPECT_EQ(ring_.readPosition, 0);
    std::vector<unsigned char> all(1100);
    ASSERT_EQ(RingBufferGet(&ring_, all.data(), 1100, 0), 0);
    // The first 100 bytes are what the 800-byte read left of the first block; the second block
    // must follow without a gap.
    for (int i = 0; i < 100; i++) ASSERT_EQ(all[i], first[800 + i]) << i;
    for (int i = 0; i < 1000; i++) ASSERT_EQ(all[100 + i], second[i]) << i;
    EXPECT_EQ(ring_.dataSize, 0);
}

TEST_F(RingTest, PeekLeavesTheBytesInPlace) {
    auto bytes = Bytes(50);
    RingBufferPut(&ring_, bytes.data(), 50);
    std::vector<unsigned char> a(20), b(20);
    // A last argument of 1 peeks and 0 consumes, so both reads must see the same 20 bytes.
    ASSERT_EQ(RingBufferGet(&ring_, a.data(), 20, 1), 0);
    ASSERT_EQ(RingBufferGet(&ring_, b.data(), 20, 0), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(ring_.dataSize, 30);
    // A request for more than is held fails as a whole: none of the 30 bytes is consumed, as the
    // dataSize check below confirms.
    EXPECT_EQ(RingBufferGet(&ring_, a.data(), 31, 1), -1) << "fewer than asked are held";
    EXPECT_EQ(RingBufferGet(&ring_, a.data(), -5, 0), -1) << "a negative length is refused";
    EXPECT_EQ(ring_.dataSize, 30);
    std::vector<unsigned char> rest(30);
    EXPECT_EQ(RingBufferGet(&ring_, rest.data(), 30, 0), 0);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), bytes.begin() + 20)) << "the read position did not move back";
}

TEST_F(RingTest, ImpossibleGrowthEmptiesTheRing) {
    auto bytes = Bytes(10);
    RingBufferPut(&ring_, bytes.data(), 10);
    // 10 held bytes plus INT_MAX - 5 exceed what an int can hold. The failure also drops the 10
    // bytes, so a caller cannot go on reading after a failed reserve.
    EXPECT_EQ(RingBufferReserve(&ring_, INT_MAX - 5), -1);
    EXPECT_EQ(ring_.data, nullptr);
    EXPECT_EQ(ring_.dataSize, 0);
    EXPECT_EQ(ring_.capacity, 0);
}
