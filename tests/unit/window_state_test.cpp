// The window's neutral parts: the 1024-character buffer the window procedure fills,
// the characters it stores for WM_CHAR and the special keys, the 512-entry activation
// queue, and the message pump, activation and display-change handling over a scripted
// platform window.
#include "KrLibrary.h"
#include "KrSystem.h"
#include "KrWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <vector>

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

// ---- the pump over a scripted window ------------------------------------------------------
//
// The pump, activation and the close and destroy handling are the library's own logic on
// every platform; here the platform's window is a script: a queue of messages, and a
// record of what the pump dispatched and how long it slept.

namespace {

enum ScriptMessage { kOther = 0, kActivate = 1, kClose = 2 };

struct QueuedMessage {
    int kind;   // WindowMessageKind
    int what;   // ScriptMessage
    int value;  // kActivate: the activation word; kOther: an id
};

struct WindowScript {
    std::deque<QueuedMessage> queue;
    std::vector<int> dispatched;  // ids of the kOther messages, in order
    std::vector<int> waits;       // the pump's sleeps, in milliseconds
    std::vector<int> activeDuringDispatch;
    std::function<void()> onLongWait;  // after each sleep of 24 ms
    int closesPosted = 0, destroyed = 0;
};
WindowScript g_window;

int ScriptTake(WindowMessage* out) {
    if (g_window.queue.empty()) return 0;
    QueuedMessage m = g_window.queue.front();
    g_window.queue.pop_front();
    out->kind = m.kind;
    out->wParam = m.what == kActivate ? m.value : m.kind == WINDOW_MESSAGE_ACTIVATEAPP ? m.value : 0;
    std::memcpy(out->platform, &m, sizeof m);
    return 1;
}
void ScriptDispatch(WindowMessage* message) {
    QueuedMessage m;
    std::memcpy(&m, message->platform, sizeof m);
    g_window.activeDuringDispatch.push_back(WindowState.WindowActive);
    if (m.kind != WINDOW_MESSAGE_OTHER) return;
    if (m.what == kActivate) WindowOnActivate(m.value, 0);
    if (m.what == kClose) WindowOnClose();
    if (m.what == kOther) g_window.dispatched.push_back(m.value);
}
void ScriptWait(int ms) {
    g_window.waits.push_back(ms);
    if (ms == 24 && g_window.onLongWait) g_window.onLongWait();
}
void ScriptPostClose() { g_window.closesPosted++; }
void ScriptDestroy() {
    g_window.destroyed++;
    WindowOnDestroy();
}
void ScriptPostQuit() { g_window.queue.push_back({WINDOW_MESSAGE_QUIT, kOther, -1}); }

int g_windowToken;

class PumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        KrSysLoadLibraries();  // the pump reads the millisecond timer
        g_window = WindowScript{};
        table_ = *PlatformWindowBackend();
        table_.takeMessage = ScriptTake;
        table_.dispatchMessage = ScriptDispatch;
        table_.idleWait = ScriptWait;
        table_.postClose = ScriptPostClose;
        table_.destroyWindow = ScriptDestroy;
        table_.postQuit = ScriptPostQuit;
        SetWindowBackendForTest(&table_);
        keepMode_ = WindowState.WindowMode;
        ResetWindowState();
        WindowState.WindowMode = 1;
        WindowState.MainWindow = &g_windowToken;
        WindowState.MainThreadId = KrSysCurrentThreadId();
        WindowState.WindowActive = 1;
    }
    void TearDown() override {
        ResetWindowState();
        WindowState.WindowMode = keepMode_;
        SetWindowBackendForTest(nullptr);
        KrSysReleaseLibraries();
    }
    static void Queue(int what, int value) { g_window.queue.push_back({WINDOW_MESSAGE_OTHER, what, value}); }
    static void QueueOthers(int from, int count) {
        for (int i = 0; i < count; i++) Queue(kOther, from + i);
    }
    static std::vector<int> Range(int from, int count) {
        std::vector<int> v;
        for (int i = 0; i < count; i++) v.push_back(from + i);
        return v;
    }
    WindowBackend table_;
    int keepMode_ = 0;
};

}  // namespace

TEST_F(PumpTest, AnActiveWindowDispatchesAtMostFiveMessagesPerCall) {
    QueueOthers(0, 12);
    EXPECT_EQ(PumpMessagesCore(), 0);
    EXPECT_EQ(g_window.dispatched, Range(0, 5));
    EXPECT_EQ(PumpMessagesCore(), 0);
    EXPECT_EQ(g_window.dispatched, Range(0, 10));
    EXPECT_EQ(PumpMessagesCore(), 0);
    EXPECT_EQ(g_window.dispatched, Range(0, 12));
    EXPECT_EQ(PumpMessagesCore(), 0) << "an empty queue";
    EXPECT_TRUE(g_window.waits.empty()) << "an active window never sleeps in the pump";
    EXPECT_EQ(WindowState.InPump, 0);
}

TEST_F(PumpTest, AQuitMessageEndsThePumpForGood) {
    QueueOthers(0, 1);
    g_window.queue.push_back({WINDOW_MESSAGE_QUIT, kOther, -1});
    QueueOthers(1, 2);
    EXPECT_EQ(PumpMessagesCore(), -1);
    EXPECT_EQ(WindowState.QuitRequested, 1);
    EXPECT_EQ(SystemState.EndRequested, 1);
    EXPECT_EQ(PumpMessagesCore(), -1);
    EXPECT_EQ(g_window.dispatched, Range(0, 1)) << "nothing is dispatched once the quit was seen";
    SystemState.EndRequested = 0;
}

TEST_F(PumpTest, CloseDestroysTheWindowAndTheNextPumpReportsTheEnd) {
    Queue(kClose, 0);
    EXPECT_EQ(PumpMessagesCore(), -1);
    EXPECT_EQ(g_window.destroyed, 1);
    EXPECT_EQ(WindowState.Destroyed, 1);
    EXPECT_EQ(WindowState.Ending, 4);
    EXPECT_EQ(PumpMessagesCore(), -1);
    SystemState.EndRequested = 0;
}

// The frame loop stops in the pump while the window is in the background: the pump
// sleeps 1 ms and 24 ms per pass, serving the idle services, until an activation comes.
TEST_F(PumpTest, BlocksWhileInactiveAndReturnsOnActivation) {
    Queue(kActivate, 0);  // another application comes to the front
    EXPECT_EQ(PumpMessagesCore(), 0) << "the deactivation is applied after the message loop";
    EXPECT_EQ(WindowState.WindowActive, 0);
    EXPECT_EQ(g_window.activeDuringDispatch, std::vector<int>{1}) << "not applied during dispatch";

    int passes = 0;
    g_window.onLongWait = [&] {
        if (++passes == 3) Queue(kActivate, 1);  // the user clicks the window again
    };
    EXPECT_EQ(PumpMessagesCore(), 0);
    EXPECT_EQ(WindowState.WindowActive, 1);
    // The activation is queued while it is dispatched and applied after the loop, which
    // finishes the pass it was taken in and one more.
    EXPECT_GE(passes, 3) << "returned while the window was still inactive";
    EXPECT_LE(passes, 5) << "went on sleeping after the activation";
    for (size_t i = 0; i < g_window.waits.size(); i++) EXPECT_EQ(g_window.waits[i], i % 2 ? 24 : 1) << i;
    EXPECT_EQ(WindowState.Waiting, 1);
    EXPECT_NE(WindowState.InactiveSince, -1);
}

TEST_F(PumpTest, ActivateAppSetsTheActivityOnlyInWindowedMode) {
    struct Case {
        int windowMode;
        int active;  // after an activate-app message with wParam 0 and one more pass
    };
    for (const Case& c : {Case{1, 0}, Case{0, 1}}) {
        WindowState.WindowMode = c.windowMode;
        WindowState.WindowActive = 1;
        g_window.queue.push_back({WINDOW_MESSAGE_ACTIVATEAPP, kOther, 0});
        g_window.onLongWait = [] { g_window.queue.push_back({WINDOW_MESSAGE_ACTIVATEAPP, kOther, 1}); };
        g_window.waits.clear();
        EXPECT_EQ(PumpMessagesCore(), 0);
        EXPECT_EQ(WindowState.WindowActive, 1) << c.windowMode;
        EXPECT_EQ(g_window.waits.empty(), c.active == 1) << "windowed: inactive, so it idled until reactivated";
    }
}

TEST_F(PumpTest, WhileEndingAnInactiveWindowGetsAtMostTenPasses) {
    WindowState.WindowActive = 0;
    WindowState.Ending = 1;
    EXPECT_EQ(PumpMessagesCore(), 0);
    EXPECT_EQ(std::count(g_window.waits.begin(), g_window.waits.end(), 24), 10);
}

TEST_F(PumpTest, AnInactiveWindowThatMustEndDoesNotSleep) {
    struct Case {
        const char* name;
        bool quitBefore;  // else the quit message arrives during the pass
    };
    for (const Case& c : {Case{"AlreadyQuitting", true}, Case{"QuitArrives", false}}) {
        WindowState.WindowActive = 0;
        WindowState.QuitRequested = c.quitBefore ? 1 : 0;
        g_window.waits.clear();
        if (!c.quitBefore) g_window.queue.push_back({WINDOW_MESSAGE_QUIT, kOther, -1});
        EXPECT_EQ(PumpMessagesCore(), -1) << c.name;
        EXPECT_EQ(std::count(g_window.waits.begin(), g_window.waits.end(), 24), 0) << c.name;
    }
    SystemState.EndRequested = 0;
}

TEST_F(PumpTest, OffTheMainThreadThePumpMakesOnePass) {
    WindowState.WindowActive = 0;
    WindowState.MainThreadId = KrSysCurrentThreadId() + 1;
    EXPECT_EQ(PumpMessagesCore(), 0);
    EXPECT_EQ(g_window.waits, (std::vector<int>{1, 24}));
}

TEST_F(PumpTest, ActivationsAreNotAppliedOnceTheLibraryAskedToClose) {
    WindowState.CloseRequested = 1;
    Queue(kActivate, 0);
    EXPECT_EQ(PumpMessagesCore(), 0);
    EXPECT_EQ(WindowState.WindowActive, 1);
    EXPECT_EQ(WindowState.ActivationCount, 1);
}

TEST_F(PumpTest, DisplayChangesTheWindowCannotFollowCloseItOnce) {
    struct Case {
        int windowMode, bits, width, height;
        bool closes;
    };
    // The client area is 640 x 480 and the desktop was 32 bits.
    const Case cases[] = {
        {1, 32, 1024, 768, false}, {1, 16, 640, 480, false}, {1, 24, 1024, 768, true},
        {1, 8, 1024, 768, true},   {1, 32, 639, 768, true},  {1, 32, 1024, 479, true},
        {0, 24, 320, 200, false},  // full screen: the graphics back end follows the mode
    };
    for (const Case& c : cases) {
        WindowState.WindowMode = c.windowMode;
        WindowState.ClientWidth = 640;
        WindowState.ClientHeight = 480;
        WindowState.DesktopBits = 32;
        WindowState.CloseRequested = 0;
        WindowState.DisplayChanged = 0;
        g_window.closesPosted = 0;
        WindowOnDisplayChange(c.bits, c.width, c.height);
        WindowOnDisplayChange(c.bits, c.width, c.height);
        EXPECT_EQ(g_window.closesPosted, c.closes ? 1 : 0) << c.bits << " " << c.width << "x" << c.height;
        EXPECT_EQ(WindowState.DisplayChanged, 1);
    }
    WindowState.DesktopBits = 8;
    WindowState.WindowMode = 1;
    WindowState.CloseRequested = 0;
    g_window.closesPosted = 0;
    WindowOnDisplayChange(8, 1024, 768);
    EXPECT_EQ(g_window.closesPosted, 0) << "8 bits with no change of depth is followed";
}
