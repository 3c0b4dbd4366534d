// The library lifecycle: start-up twice, shutdown without start-up, start-up settings
// refused while started, the start-up outline and the empty memory report in the log,
// the 24-bit refusal and the full-screen mode fall-back (host), the pump's end and its
// blocking while inactive, FatalError in a child process, the FIFO library lock with
// real threads, the 128-bit microsecond conversion and the dormant model types.
//
// Under Wine these open the real main window (the test takes the screen lock).
#include "KrHandle.h"
#include "KrLibrary.h"
#include "KrLibraryHooks.h"
#include "KrLibraryPlatform.h"
#include "KrLog.h"
#include "KrMemory.h"
#include "KrSystem.h"
#include "KrTime.h"
#include "KrWindow.h"
#include "TestSupport.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "Posix/KrLibraryPosixTest.h"
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Korin;
using KorinTest::DeathTestDir;
using KorinTest::kFatalExitCode;
using KorinTest::Sjis;

namespace {

#ifdef _WIN32
// The message is posted, not sent, so this returns before the window has handled it; the caller
// has to pump messages until the close takes effect.
void PostClose() { PostMessageA(static_cast<HWND>(GetMainWindowHandle()), WM_CLOSE, 0, 0); }
#else
void PostClose() { HostWindowPostClose(); }
#endif

// The source holds its texts in UTF-8 while the log is written in Shift-JIS, so the text is
// converted before the search.
bool Contains(const std::string& log, const char* utf8) { return log.find(Sjis(utf8)) != std::string::npos; }

// Gives each test a log folder of its own and a library that is not started. Tests call
// LibraryStartup themselves, since several of them check what happens before it or when it fails.
class LibraryTest : public ::testing::Test {
protected:
    // These settings have to be made before start-up: the class name, for one, is refused once the
    // library runs.
    void SetUp() override {
        SetLogFolderPath(dir_.path().c_str());
        SetMainWindowClassName("KorinLibraryTest");
        ChangeWindowMode(1);
    }
    // Runs after every test, including those that never started the library or have already shut
    // it down; shutdown then does nothing. The log folder is reset afterwards, so the shutdown
    // lines still go to this test's folder.
    void TearDown() override {
        LibraryShutdown();
        SetLogFolderPath("");
    }
    // Reads the file afresh on each call, so a test can compare the log before and after a step.
    std::string Log() { return KorinTest::ReadFile(dir_.file("Log.txt")); }
    // Destroyed after TearDown has run, so the folder still exists while the shutdown writes its
    // log.
    KorinTest::TempDir dir_;
};

}  // namespace

TEST_F(LibraryTest, ShutdownWithoutStartupDoesNothing) {
    EXPECT_EQ(LibraryShutdown(), 0);
    EXPECT_FALSE(KorinTest::FileExists(dir_.file("Log.txt")));
}

TEST_F(LibraryTest, StartupTwiceDoesNothingTheSecondTime) {
    ASSERT_EQ(LibraryStartup(), 0);
    EXPECT_EQ(SystemState.Initialized, 1);
    EXPECT_EQ(SystemState.Initializing, 0);
    // The log serves as a record of work done: if the second start-up repeated any logged step,
    // the two texts would differ.
    std::string before = Log();
    EXPECT_EQ(LibraryStartup(), 0);
    EXPECT_EQ(Log(), before);
}

TEST_F(LibraryTest, StartupSettingsAreRefusedWhileStarted) {
    EXPECT_EQ(SetVSyncWait(0), 0);
    EXPECT_EQ(GetVSyncWait(), 0);
    // Back to 1, so that the refused call with 0 below would be noticed if it changed the value
    // after all.
    EXPECT_EQ(SetVSyncWait(1), 0);
    ASSERT_EQ(LibraryStartup(), 0);
    EXPECT_EQ(SetVSyncWait(0), -1);
    EXPECT_EQ(GetVSyncWait(), 1) << "a refused setting changes nothing";
    EXPECT_EQ(SetMainWindowClassName("Other"), -1);
    EXPECT_EQ(ChangeWindowMode(1), 0) << "window mode is allowed after start-up";
    ASSERT_EQ(LibraryShutdown(), 0);
    EXPECT_EQ(SetVSyncWait(0), 0) << "accepted again after shutdown";
    EXPECT_EQ(SetVSyncWait(1), 0);
}

// Every setting that refuses says so in the log (which runs from start-up on), whether
// it refuses the value or the moment; a refused setting never reads as success.
TEST_F(LibraryTest, RefusedSettingsSayWhyInTheLog) {
    struct Case {
        const char* what;
        // The lambdas capture nothing and so convert to plain function pointers. The table can be
        // built before start-up, while the calls run after it, when the log is open and the
        // settings fixed at start-up refuse.
        int (*call)();
        const char* line;
    };
    const Case cases[] = {
        {"scaling mode", [] { return SetFullScreenScalingMode(7); }, "SetFullScreenScalingMode に 7 は指定できません"},
        {"empty extension", [] { return SetArchiveExtension(""); }, "SetArchiveExtension に渡された値は使えません"},
        {"key fill", [] { return SetArchiveKeyDefaults(256, 0); }, "SetArchiveKeyDefaults に 256 は指定できません"},
        {"fallback fill", [] { return SetArchiveKeyDefaults(0, -1); }, "SetArchiveKeyDefaults に -1 は指定できません"},
        {"null reader", [] { return AddImageReader(nullptr); }, "AddImageReader に渡された値は使えません"},
        {"screen size", [] { return SetScreenMode(0, 480, 32, 0); },
         "SetScreenMode に 0 x 480 ( 32 ビット ) は指定できません"},
        {"screen depth", [] { return SetScreenMode(640, 480, 24, 0); },
         "SetScreenMode に 640 x 480 ( 24 ビット ) は指定できません"},
        {"blend mode", [] { return SetBlendMode(static_cast<BlendMode>(99), 0); }, "SetBlendMode に 99 は指定できません"},
        {"alpha test", [] { return SetDrawAlphaTest(9, 0); }, "SetDrawAlphaTest に 9 は指定できません"},
        {"sampling", [] { return SetSamplingMode(static_cast<DrawMode>(-2)); }, "SetSamplingMode に -2 は指定できません"},
        {"no such target", [] { return SetDrawTarget(-7); }, "SetDrawTarget に -7 は指定できません"},
        {"null sound settings", [] { return SetSoundCreateSettings(nullptr); },
         "SetSoundCreateSettings に渡された値は使えません"},
        {"vsync", [] { return SetVSyncWait(0); }, "SetVSyncWait はライブラリの初期化後には変更できません"},
        {"class name", [] { return SetMainWindowClassName("Other"); },
         "SetMainWindowClassName はライブラリの初期化後には変更できません"},
        {"multisampling", [] { return SetMultiSampleQuality(2, 0); },
         "SetMultiSampleQuality はライブラリの初期化後には変更できません"},
        {"DirectSound", [] { return SetUseDirectSound(1); }, "SetUseDirectSound はライブラリの初期化後には変更できません"},
        {"software only", [] { return SetSoftwareRenderingOnly(1); },
         "SetSoftwareRenderingOnly はライブラリの初期化後には変更できません"},
    };
    ASSERT_EQ(LibraryStartup(), 0);
    for (const Case& c : cases) EXPECT_EQ(c.call(), -1) << c.what;
    // Read once after all the calls, because each case looks for its own line and the order does
    // not matter.
    const std::string log = Log();
    for (const Case& c : cases) EXPECT_TRUE(Contains(log, c.line)) << c.what << "\n" << log;
}

TEST_F(LibraryTest, LogShowsTheStartupOutlineShutdownAndAnEmptyMemoryReport) {
    ASSERT_EQ(LibraryStartup(), 0);
    ASSERT_EQ(LibraryShutdown(), 0);
    std::string log = Log();
    for (const char* line : {"システムの情報を出力します\r\n", "論理プロセッサの数 : ", "ＯＳ  ",
                             "ＣＯＭの初期化... ", "ＣＯＭを終了... 完了\r\n", "Alloc memory dump\r\n",
                             "Total size:0(0.000kb)  Alloc num:0\r\n"})
        EXPECT_TRUE(Contains(log, line)) << line << "\n" << log;
    // A block still allocated at shutdown is listed with a tab before "size:". The total line has
    // no tab there, so it does not match.
    EXPECT_EQ(log.find("\tsize:"), std::string::npos) << "live blocks at shutdown:\n" << log;
    // The system information is one indented block.
    std::vector<std::string> lines = KorinTest::SplitCrLfLines(log);
    // LogLineText stores each line's indent here and the loop stops at the processor count,
    // leaving the depth of that line. It has to be 1, one level under the heading.
    int depth = -1;
    for (const auto& l : lines)
        if (KorinTest::LogLineText(l, &depth).find(Sjis("論理プロセッサの数")) == 0) break;
    EXPECT_EQ(depth, 1);
    for (const char* line : {"ソフトの二重起動検査... 二重起動はされていませんでした\r\n",
                             "ウインドウモード起動用のウインドウを作成します\r\n", "ウインドウの作成に成功しました\r\n",
                             "ウインドウを閉じようとしています\r\n", "ソフトを終了する準備が整いました\r\n"})
        EXPECT_TRUE(Contains(log, line)) << line << "\n" << log;
}

// Run with the system timer started just below 2^31 (KORIN_TEST_TIMER_BIAS): start-up
// begins a few milliseconds before GetTimeMs wraps to 0, so its timed waits (the CPU speed
// measurement, 100 ms) span the wrap and must still end.
TEST_F(LibraryTest, StartupEndsWhenTheTimerWrapsDuringIt) {
    // Without the variable the timer may be days away from the wrap and the wait below would not
    // end in useful time, so the test is skipped.
    if (!std::getenv("KORIN_TEST_TIMER_BIAS")) GTEST_SKIP() << "needs KORIN_TEST_TIMER_BIAS";
    while (KrSysTimerMs() < 0x80000000u - 30u) KrSysSleep(1);
    // The loop above waits until at most 30 ms remain before 2^31. The speed measurement takes 100
    // ms, so the wrap falls inside start-up, unless it has already come, which this line rules
    // out.
    ASSERT_LT(KrSysTimerMs(), 0x80000000u) << "the wrap came before start-up";
    ASSERT_EQ(LibraryStartup(), 0);
    // Shows that the wrap did happen during start-up; otherwise the test would prove nothing.
    EXPECT_GE(KrSysTimerMs(), 0x80000000u);
    ASSERT_EQ(LibraryShutdown(), 0);
    // The speed line is required only where the processor's time stamp counter can be used.
    if (SystemState.TscUsable) {
        std::string log = Log();
        EXPECT_TRUE(Contains(log, "現時点のＣＰＵ動作速度：大体")) << log;
    }
}

TEST_F(LibraryTest, StartupAgainAfterShutdown) {
    ASSERT_EQ(LibraryStartup(), 0);
    ASSERT_EQ(LibraryShutdown(), 0);
    EXPECT_EQ(GetTimeMs(), -1) << "the multimedia timer went with the system DLLs";
    // A second start-up has to load again what the shutdown released, which the working timer and
    // message pump below show.
    ASSERT_EQ(LibraryStartup(), 0);
    EXPECT_GE(GetTimeMs(), 0);
    EXPECT_EQ(PumpMessages(), 0);
}

TEST_F(LibraryTest, ClosingTheWindowEndsThePumpForGood) {
    ASSERT_EQ(LibraryStartup(), 0);
    EXPECT_EQ(PumpMessages(), 0);
    PostClose();
    int result = 0;
    // The close is posted and may take several rounds to arrive, so the pump runs until it reports
    // something other than 0, at most 100 times so that a lost message fails the test instead of
    // hanging it.
    for (int i = 0; i < 100 && result == 0; i++) result = PumpMessages();
    EXPECT_EQ(result, -1);
    // The end is lasting: later calls give -1 too, although no further close message was posted.
    EXPECT_EQ(PumpMessages(), -1);
    EXPECT_EQ(PumpMessages(), -1);
    EXPECT_EQ(WindowState.Ending, 4);
    EXPECT_EQ(LibraryShutdown(), 0);
    EXPECT_TRUE(Contains(Log(), "Alloc num:0\r\n"));
}

TEST_F(LibraryTest, HandlesOfTheModelTypesAreClearedAtShutdown) {
    ASSERT_EQ(LibraryStartup(), 0);
    ASSERT_TRUE(IsHandleTypeRegistered(HandleType::Model));
    ASSERT_NE(GetModelSineTable(), nullptr);
    // Entry 16384 has to be 1, the highest value a sine reaches, which shows that start-up filled
    // the table and did not merely allocate it.
    EXPECT_FLOAT_EQ(GetModelSineTable()[16384], 1.0f);
    int handle = AddHandle(HandleType::Model, -1);
    ASSERT_GE(handle, 0);
    int variable = handle;
    // Registers the variable's address, and shutdown writes -1 through it when it deletes the
    // handle. The variable therefore has to live until LibraryShutdown has returned.
    SetHandleClearOnDelete(handle, &variable);
    LibraryShutdown();
    EXPECT_EQ(variable, -1);
    EXPECT_FALSE(IsHandleTypeRegistered(HandleType::Model));
}

#ifndef _WIN32
// The desktop's depth and the adapter's modes come from a lifecycle table of the test's.
namespace {
// The backend table holds plain function pointers without a context argument, so the answers they
// give are kept in globals that the tests set.
int g_desktopBits = 32;
std::string g_displayModes;  // "640x480x32,800x600x16"
int TestDesktopBits() { return g_desktopBits; }
// Commas are put around both the list and the wanted mode so that only whole entries match:
// "640x480x3" is not found in "640x480x32". An empty list has no modes.
int TestHasDisplayMode(int width, int height, int depth) {
    std::string wanted = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    return ("," + g_displayModes + ",").find("," + wanted + ",") != std::string::npos ? 1 : 0;
}
// Starts from a copy of the platform's table and replaces just the two display queries, so the
// rest of start-up runs as usual.
class LibraryPlatformTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        table_ = *PlatformLibraryBackend();
        table_.desktopBitsPerPixel = TestDesktopBits;
        table_.hasDisplayMode = TestHasDisplayMode;
        SetLibraryBackendForTest(&table_);
    }
    void TearDown() override {
        // Shutdown comes first, while the test's table is still installed. After that the
        // platform's table is put back, because table_ disappears with the fixture.
        LibraryTest::TearDown();
        SetLibraryBackendForTest(nullptr);
        g_desktopBits = 32;
    }
    LibraryBackend table_;
};
}  // namespace

// A second copy of the program shares the running copy's folder and so its Log.txt:
// it is turned away before the log starts anew, and appends only its refusal. The
// running copy shows either by its claim on the class's name (from its start-up on) or
// by its window.
namespace {
int Yes(const char*) { return 1; }
int No(const char*) { return 0; }
}  // namespace

TEST_F(LibraryTest, ASecondCopyLeavesTheRunningCopysLogAsItIs) {
    struct Case {
        const char* name;
        int (*claim)(const char*);
        int (*windowExists)(const char*);
    };
    // In the first case the claim fails and no window is found; in the second the claim succeeds
    // but a window exists. Either sign alone has to be enough to turn the second copy away.
    for (const Case& c : {Case{"ClaimHeld", No, No}, Case{"WindowExists", Yes, Yes}}) {
        const std::string running = "12:" + Sjis("システムの情報を出力します") + "\r\n5000:\t" +
                                    Sjis("ＣＯＭの初期化... ");  // a line the running copy has yet to end
        // The last line has no line end, so a start-up that cut, rewrote or completed it would
        // show in the comparison below.
        KorinTest::WriteFile(dir_.file("Log.txt"), running);
        WindowBackend table = *PlatformWindowBackend();
        table.claimInstance = c.claim;
        table.windowOfClassExists = c.windowExists;
        SetWindowBackendForTest(&table);
        EXPECT_EQ(LibraryStartup(), -1) << c.name;
        // Put back before the checks, since table is local to this pass of the loop and an ASSERT
        // that fails would leave the function with the pointer still installed.
        SetWindowBackendForTest(nullptr);
        EXPECT_EQ(SystemState.Initialized, 0);
        EXPECT_EQ(SystemState.Initializing, 0);
        EXPECT_EQ(WindowState.QuitRequested, 1);
        EXPECT_EQ(WindowState.MainWindow, nullptr) << "no window of its own";
        std::string log = Log();
        // The old text has to be an exact prefix of the new log; whatever follows it was added by
        // the refused copy and is checked on its own.
        ASSERT_EQ(log.compare(0, running.size(), running), 0) << c.name << ": the running copy's lines changed:\n" << log;
        std::string added = log.substr(running.size());
        EXPECT_NE(added.find(Sjis("ソフトの二重起動検査... 二重起動されています、ソフトを終了します\r\n")),
                  std::string::npos)
            << c.name << "\n" << added;
        EXPECT_EQ(added.find(Sjis("システムの情報を出力します")), std::string::npos) << "no start-up outline:\n" << added;
        EXPECT_EQ(added.find("Alloc memory dump"), std::string::npos) << "no memory report:\n" << added;
    }
    EXPECT_EQ(LibraryStartup(), 0) << "once the other copy is gone, start-up works";
}

TEST_F(LibraryPlatformTest, TwentyFourBitDesktopInWindowModeIsRefused) {
    g_desktopBits = 24;
    EXPECT_EQ(LibraryStartup(), -1);
    // Restored before the second start-up, which has to succeed and so shows that the refusal left
    // nothing half started.
    g_desktopBits = 32;
    EXPECT_EQ(SystemState.Initialized, 0);
    EXPECT_EQ(SystemState.Initializing, 0);
    EXPECT_TRUE(Contains(Log(), "ＫＲライブラリは２４ビットカラーモードに対応していません\r\n")) << Log();
    EXPECT_EQ(LibraryStartup(), 0) << "a later start-up works";
}

TEST_F(LibraryPlatformTest, FullScreenSixteenBitsFallsBackToThirtyTwo) {
    struct Case {
        const char* modes;
        std::vector<const char*> lines;
    };
    // Start-up tries 16 bits first, then 32. With just 640x480x32 it logs one miss and settles on
    // 32. With neither mode it logs two misses and still goes on, and with 640x480x16 the first
    // try succeeds.
    const Case cases[] = {
        {"640x480x32", {"設定されている画面設定 640x480 16bit color", "対応している画面モードなし",
                        "設定されている画面設定 640x480 32bit color", "システムの情報を出力します"}},
        {"800x600x16", {"設定されている画面設定 640x480 16bit color", "対応している画面モードなし",
                        "設定されている画面設定 640x480 32bit color", "対応している画面モードなし",
                        "システムの情報を出力します"}},
        {"640x480x16", {"設定されている画面設定 640x480 16bit color", "システムの情報を出力します"}},
    };
    for (const Case& c : cases) {
        // The fixture chose window mode, in which these display modes would not be looked up.
        ChangeWindowMode(0);
        SetScreenConfigDepth(16);  // the fall-back of the previous case changed the setting
        g_displayModes = c.modes;
        ASSERT_EQ(LibraryStartup(), 0) << "an unsupported mode stays configured";
        std::vector<std::string> texts;
        for (const auto& l : KorinTest::SplitCrLfLines(Log())) texts.push_back(KorinTest::LogLineText(l));
        ASSERT_GE(texts.size(), c.lines.size());
        // The comparison begins at the first line of the log, so each start-up has to begin the
        // file anew and write the screen lines before the system information.
        for (size_t i = 0; i < c.lines.size(); i++) EXPECT_EQ(texts[i], Sjis(c.lines[i])) << c.modes << " " << i;
        // Without this the next start-up would do nothing, because the library would still be
        // running.
        LibraryShutdown();
    }
}

TEST_F(LibraryTest, PumpBlocksWhileTheWindowIsInactive) {
    ASSERT_EQ(LibraryStartup(), 0);
    HostWindowPostActivate(0);
    EXPECT_EQ(PumpMessages(), 0);  // the deactivation is applied after the message loop
    ASSERT_EQ(WindowState.WindowActive, 0);
    EXPECT_EQ(ShouldWaitWhileInactive(), 1);
    std::atomic<int> activated{0};
    // The second thread ends the wait, as the main thread will be blocked inside PumpMessages and
    // cannot post the activation itself.
    KrSysThread t = KrSysThreadCreateSuspended(
        [](void* p) -> unsigned {
            KrSysSleep(150);
            // Stored before the activation is posted. If the pump returns because of that message,
            // the flag is already 1; a 0 means it returned too early.
            static_cast<std::atomic<int>*>(p)->store(1);
            HostWindowPostActivate(1);
            return 0;
        },
        &activated, nullptr);
    KrSysThreadResume(t);
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_EQ(activated, 1) << "the pump returned while the window was still inactive";
    EXPECT_EQ(WindowState.WindowActive, 1);
    EXPECT_EQ(WaitWhileInactive(), 0);
    while (KrSysThreadIsRunning(t)) KrSysSleep(1);
    // Closed after the thread has ended, which also has to happen before activated, a local
    // variable the thread writes to, goes out of scope.
    KrSysThreadClose(t);
}

TEST_F(LibraryTest, WaitWhileInactiveEndsWhenTheProgramMustEnd) {
    ASSERT_EQ(LibraryStartup(), 0);
    HostWindowPostActivate(0);
    PumpMessages();
    HostWindowPostClose();
    // The window never becomes active again here, so the close request is the one thing that can
    // end the wait, and it is reported as -1.
    EXPECT_EQ(WaitWhileInactive(), -1);
    EXPECT_EQ(PumpMessages(), -1);
}
#endif

// ---- FatalError ---------------------------------------------------------------------------

TEST(LibraryDeathTest, FatalErrorLogsRunsTheShutdownAndExitsWithMinusOne) {
    // In this style the child process runs the test again from its top, so DeathTestDir has to
    // name the same folder in both processes: the child writes the log there and the parent reads
    // it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string dir = DeathTestDir();
    // A failed start-up leaves with code 3, which keeps it apart from the exit code expected of
    // FatalError.
    EXPECT_EXIT(
        {
            SetLogFolderPath(dir.c_str());
            SetMainWindowClassName("KorinFatalTest");
            ChangeWindowMode(1);
            if (LibraryStartup() != 0) std::exit(3);
            PumpMessages();
            FatalError(Sjis("テスト用の致命的なエラー").c_str());
        },
        ::testing::ExitedWithCode(kFatalExitCode), "");
    std::string log = KorinTest::ReadFile(dir + "/Log.txt");
    // The searches below start from this position, which proves that COM was closed and the memory
    // report written after the error message, not before it.
    size_t message = log.find(Sjis("テスト用の致命的なエラー\r\n"));
    ASSERT_NE(message, std::string::npos) << log;
    EXPECT_NE(log.find(Sjis("ＣＯＭを終了... 完了\r\n"), message), std::string::npos) << log;
    EXPECT_NE(log.find("Alloc num:0\r\n", message), std::string::npos) << log;
}

// ---- the library lock ---------------------------------------------------------------------

namespace {
// Needs no lock of its own: the threads append while holding the library lock, and the test reads
// it while holding that lock itself or after the threads have ended.
std::vector<int> g_order;
struct Waiter {
    int index;
};
unsigned TakeLockAndNote(void* p) {
    EnterLibraryLock();
    g_order.push_back(static_cast<Waiter*>(p)->index);
    LeaveLibraryLock();
    return 0;
}
}  // namespace

TEST(LibraryLock, HandsOverInArrivalOrder) {
    g_order.clear();
    // Held by the test so that all six threads have to queue. Each is started after the previous
    // one is counted as waiting, which fixes the order of arrival as 0 to 5.
    EnterLibraryLock();
    Waiter waiters[6];
    KrSysThread threads[6];
    for (int i = 0; i < 6; i++) {
        waiters[i].index = i;
        threads[i] = KrSysThreadCreateSuspended(TakeLockAndNote, &waiters[i], nullptr);
        KrSysThreadResume(threads[i]);
        // Let it join the queue before the next one starts.
        for (int n = 0; n < 10000 && GetLibraryLockWaiterCount() < i + 1; n++) KrSysSleep(1);
        ASSERT_EQ(GetLibraryLockWaiterCount(), i + 1);
    }
    // All six are waiting and none has got through, so the order seen later comes from the
    // hand-over alone.
    EXPECT_TRUE(g_order.empty());
    LeaveLibraryLock();
    for (KrSysThread t : threads) {
        while (KrSysThreadIsRunning(t)) KrSysSleep(1);
        KrSysThreadClose(t);
    }
    EXPECT_EQ(g_order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    // Torn down once every thread has ended, so nobody is waiting on the lock any more.
    TearDownLibraryLock();
}

TEST(LibraryLock, IsReentrantAndHeldUntilTheLastLeave) {
    g_order.clear();
    EnterLibraryLock();
    EnterLibraryLock();
    EXPECT_EQ(GetLibraryLockDepth(), 2);
    Waiter w{9};
    KrSysThread t = KrSysThreadCreateSuspended(TakeLockAndNote, &w, nullptr);
    KrSysThreadResume(t);
    // The wait is bounded, so a thread that never queues does not hang the loop.
    for (int n = 0; n < 10000 && GetLibraryLockWaiterCount() < 1; n++) KrSysSleep(1);
    // The depth drops from 2 to 1, so the lock is still held. The sleep that follows gives the
    // waiting thread time to take it wrongly, which the empty list would reveal.
    LeaveLibraryLock();
    KrSysSleep(20);
    EXPECT_TRUE(g_order.empty()) << "taken while still held once";
    LeaveLibraryLock();
    while (KrSysThreadIsRunning(t)) KrSysSleep(1);
    KrSysThreadClose(t);
    EXPECT_EQ(g_order, (std::vector<int>{9}));
    TearDownLibraryLock();
}

// ---- the microsecond conversion -----------------------------------------------------------

TEST(Microseconds, ProductAndQuotientUse128Bits) {
    // Reference without a 128-bit product: counter = a * f + b, so counter * 10^6 / f =
    // a * 10^6 + b * 10^6 / f (b < f keeps b * 10^6 within 64 bits for these f).
    const uint64_t counters[] = {0, 1, 999999, 1ull << 32, 123456789012345ull, 1ull << 63, ~0ull};
    const uint64_t frequencies[] = {3579545, 10000000, 1000, 1000000, (1ull << 32) + 1, 2999999999ull};
    for (uint64_t f : frequencies) {
        for (uint64_t c : counters) {
            uint64_t a = c / f, b = c % f;
            // For counter 999999 at 1000 Hz, a and b are both 999, which gives 999000000 + 999000
            // = 999999000. With large counters and low frequencies the sum wraps at 64 bits, so
            // the function's result is compared as unsigned, by its low 64 bits.
            uint64_t expected = a * 1000000u + b * 1000000u / f;
            EXPECT_EQ(static_cast<uint64_t>(CounterToMicroseconds(c, f)), expected) << c << " / " << f;
        }
    }
    // A frequency of 0 cannot be divided by and is answered with -1.
    EXPECT_EQ(CounterToMicroseconds(5, 0), -1);
}

TEST(Microseconds, GetTimeUsFollowsTheCounter) {
    // The library is not started here, so the test prepares the two parts that the clock needs.
    KrSysLoadLibraries();
    InitializeTimeCounters();
    int64_t a = GetTimeUs();
    KrSysSleep(20);
    int64_t b = GetTimeUs();
    // The limit is 15 ms for a sleep of 20 because a sleep may end slightly early by this clock.
    // There is no upper limit, since a busy machine can delay the thread for any length of time.
    EXPECT_GE(b - a, 15000);
    EXPECT_GE(a, 0);
}
