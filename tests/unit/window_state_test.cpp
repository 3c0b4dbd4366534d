// The window's neutral parts: the 1024-character buffer the window procedure fills,
// the characters it stores for WM_CHAR and the special keys, and the 512-entry
// activation queue.
#include "KrWindow.h"

#include <gtest/gtest.h>

#include <set>

using namespace Korin;

TEST(CharBuffer, HoldsAtMost1024CharactersAndWraps) {
    ResetCharBuffer();
    for (int i = 0; i < 1024; i++) ASSERT_EQ(StoreCharBuffer('a' + i % 26), 0) << i;
    EXPECT_EQ(StoreCharBuffer('x'), -1) << "read index 0, write index 1024: full";
    EXPECT_EQ(CharBufferCount(), 1024);
    for (int i = 0; i < 10; i++) EXPECT_EQ(ReadCharBuffer(), 'a' + i % 26);
    // Ten places are free again; the write index wraps from 1025 to 0 on the way.
    for (int i = 0; i < 10; i++) ASSERT_EQ(StoreCharBuffer('0' + i), 0) << i;
    EXPECT_EQ(StoreCharBuffer('y'), -1) << "write index one behind the read index: full";
    for (int i = 10; i < 1024; i++) ASSERT_EQ(ReadCharBuffer(), 'a' + i % 26);
    for (int i = 0; i < 10; i++) EXPECT_EQ(ReadCharBuffer(), '0' + i);
    EXPECT_EQ(ReadCharBuffer(), -1);
    ResetCharBuffer();
    EXPECT_EQ(CharBufferCount(), 0);
}

TEST(CharBuffer, WindowCharactersAreFilteredAndLineFeedBecomesReturn) {
    const std::set<int> dropped = {0, 2, 4, 5, 6, 7, 11, 12, 14, 15, 17, 18, 19, 20, 21, 23, 25, 26, 28, 29, 30, 31};
    for (int code = 0; code < 256; code++) {
        int expected = dropped.count(code) ? -1 : code == 10 ? 13 : code;
        EXPECT_EQ(CharFromWindowChar(code), expected) << code;
    }
    EXPECT_EQ(CharFromWindowChar(0x1D), -1) << "a typed 0x1D is dropped; only the Left key stores it";
}

TEST(CharBuffer, SpecialKeysBecomeControlCharacters) {
    struct Case {
        int virtualKey;
        int stored;
    };
    const Case cases[] = {{0x2E, 0x10}, {0x25, 0x1D}, {0x27, 0x1C}, {0x26, 0x1E}, {0x28, 0x1F},
                          {0x24, 0x1A}, {0x23, 0x19}, {0x21, 0x17}, {0x22, 0x15}};
    for (const Case& c : cases) EXPECT_EQ(CharFromVirtualKey(c.virtualKey), c.stored) << c.virtualKey;
    for (int other : {0x41, 0x0D, 0x1B, 0x20, 0x70}) EXPECT_EQ(CharFromVirtualKey(other), -1) << other;
}

TEST(ActivationQueue, KeepsOrderAndRefusesThe513th) {
    ActivationEntry e;
    while (TakeActivation(&e) == 0) {
    }
    for (int i = 0; i < ACTIVATION_QUEUE_SIZE; i++) ASSERT_EQ(QueueActivation(i, i & 1), 0);
    EXPECT_EQ(QueueActivation(9999, 0), -1);
    for (int i = 0; i < ACTIVATION_QUEUE_SIZE; i++) {
        ASSERT_EQ(TakeActivation(&e), 0);
        EXPECT_EQ(e.word, i);
        EXPECT_EQ(e.fromApp, i & 1);
    }
    EXPECT_EQ(TakeActivation(&e), -1);
}
