// The Windows input back ends on a window of the test's own: the start and stop log of
// the DirectInput and the joystick paths, keys injected into the window and read through
// GetKeyboardState and through the DirectInput keyboard, pad bits with the keyboard
// folded in, the message pump run by key reads, the cursor position and visibility.
#include <windows.h>

#include "KrInput.h"
#include "KrLog.h"
#include "KrSystem.h"
#include "LoggedTest.h"
#include "TestSupport.h"
#include "Windows/KrInputWin.h"
#include "Windows/KrSystemDll.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Korin;
using KorinTest::Sjis;

namespace {

// State shared by the window procedure, the host callbacks and the tests. Tests set osVersion,
// windowMode and pumpResult to steer the input code, and read pumps, appMessages and fatalErrors
// to see what it did.
struct TestWindow {
    HWND window = nullptr;
    DWORD threadId = 0;
    int osVersion = 0x109;
    int windowMode = 1;
    int pumps = 0;
    int pumpResult = 0;
    std::vector<std::string> fatalErrors;
    int appMessages = 0;
};
TestWindow g_test;

// Counts WM_APP, which the tests post themselves, so a count of one proves that a posted message
// was really dispatched.
LRESULT CALLBACK TestProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_APP) {
        g_test.appMessages++;
        return 0;
    }
    return DefWindowProcA(window, message, w, l);
}

// Empties the calling thread's queue without blocking. Taking key messages off the queue is also
// what brings the thread's GetKeyboardState table up to date, so injected keys do not show there
// until this has run.
void DrainMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

int HostActive() { return 1; }
void HostWait() {}
int HostClose() { return 0; }
// The messages are dispatched even when pumpResult is -1, so a test can report that the program
// must end without leaving input in the queue.
int HostPump() {
    g_test.pumps++;
    DrainMessages();
    return g_test.pumpResult;
}
// Compares with the thread that created the window, so a read from any other thread is told that
// it is not on the main one.
int HostMainThread() { return GetCurrentThreadId() == g_test.threadId ? 1 : 0; }
void* HostWindow() { return g_test.window; }
int HostWindowMode() { return g_test.windowMode; }
int HostOs() { return g_test.osVersion; }
void HostFatal(const char* message) { g_test.fatalErrors.push_back(message); }
// The entries are matched by position. Several have the same signature, so two of them in the
// wrong order would still compile.
const InputHost kHost = {HostActive, HostWait,       HostClose, HostPump,  HostMainThread,
                         HostWindow, HostWindowMode, HostOs,    HostFatal};

// The window is made once for the suite, while input is started and stopped within each test.
// Derived fixtures must call this SetUp first, since it resets the settings they change.
class WindowsInput : public KorinTest::LoggedTest {
protected:
    static void SetUpTestSuite() {
        // Must come first, because the COM calls here and in TearDownTestSuite go through
        // SystemDll.
        KrSysLoadLibraries();
        SystemDll.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        WNDCLASSA wc = {};
        wc.lpfnWndProc = TestProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "KorinInputTest";
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        // The class is never unregistered. When the WindowsKeys suite runs this again, the
        // registration fails but the window can still be created from the class already there.
        RegisterClassA(&wc);
        // A plain popup has no frame or title bar to offset the client area from the window's
        // corner.
        g_test.window = CreateWindowExA(0, "KorinInputTest", "input test", WS_POPUP | WS_VISIBLE, 100, 80, 320,
                                        240, nullptr, nullptr, wc.hInstance, nullptr);
        g_test.threadId = GetCurrentThreadId();
        // Injected keys go to the window with the focus, so the window must be in front and have
        // settled before a test presses anything.
        SetForegroundWindow(g_test.window);
        SetFocus(g_test.window);
        for (int i = 0; i < 20; i++) {
            DrainMessages();
            Sleep(10);
        }
    }
    static void TearDownTestSuite() {
        DestroyWindow(g_test.window);
        DrainMessages();
        SystemDll.CoUninitialize();
    }
    void SetUp() override {
        KorinTest::LoggedTest::SetUp();
        ASSERT_NE(g_test.window, nullptr);
        g_test.osVersion = 0x109;
        g_test.windowMode = 1;
        g_test.pumps = 0;
        g_test.pumpResult = 0;
        g_test.fatalErrors.clear();
        InputUseDirectInput = 1;
        SetInputHostForTest(&kHost);
    }
    void TearDown() override {
        // Injected keys are held for the whole system, so a key left down by a failed test would
        // be seen by the next one. This comes before the input shutdown and the removal of the
        // test host.
        ReleaseAll();
        TerminateInput();
        InputUseDirectInput = 1;
        SetInputHostForTest(nullptr);
        EXPECT_TRUE(g_test.fatalErrors.empty());
        KorinTest::LoggedTest::TearDown();
    }

    // The log as (depth, text) lines.
    std::vector<std::pair<int, std::string>> LogLines() {
        std::vector<std::pair<int, std::string>> lines;
        for (const std::string& line : KorinTest::SplitCrLfLines(LogText())) {
            int depth = 0;
            std::string text = KorinTest::LogLineText(line, &depth);
            lines.emplace_back(depth, text);
        }
        return lines;
    }
    // The expected lines are written in UTF-8 and the log is in Shift-JIS, so the text is
    // converted and the depths are left alone.
    static std::vector<std::pair<int, std::string>> Expect(std::vector<std::pair<int, std::string>> utf8) {
        for (auto& line : utf8) line.second = Sjis(line.second);
        return utf8;
    }

    // Key presses as the keyboard driver would make them, delivered to the window.
    void Press(BYTE vk, bool extended = false) {
        // The scan code is filled in as well as the virtual key, because DirectInput identifies
        // keys by scan code. The extended flag tells the arrow keys from the numeric pad keys that
        // share their scan codes.
        keybd_event(vk, static_cast<BYTE>(MapVirtualKeyA(vk, 0)), extended ? KEYEVENTF_EXTENDEDKEY : 0, 0);
        held_.emplace_back(vk, extended);
        Settle();
    }
    void Release(BYTE vk, bool extended = false) {
        keybd_event(vk, static_cast<BYTE>(MapVirtualKeyA(vk, 0)), KEYEVENTF_KEYUP | (extended ? KEYEVENTF_EXTENDEDKEY : 0),
                    0);
        // Only one entry is removed, so a key pressed twice stays listed until it is released
        // twice.
        for (size_t i = 0; i < held_.size(); i++) {
            if (held_[i].first == vk) {
                held_.erase(held_.begin() + static_cast<long>(i));
                break;
            }
        }
        Settle();
    }
    // Ends because each Release takes one entry off the list.
    void ReleaseAll() {
        while (!held_.empty()) Release(held_.back().first, held_.back().second);
    }
    // Lets the injected input arrive and the millisecond timer move on, so that the
    // next read refreshes the keyboard.
    static void Settle() {
        for (int i = 0; i < 5; i++) {
            Sleep(10);
            DrainMessages();
        }
    }

    // Keys still down, as virtual key and extended flag; the release must carry the same flag as
    // the press to mean the same key.
    std::vector<std::pair<BYTE, bool>> held_;
};

TEST_F(WindowsInput, DirectInputStartAndStopLogEachStep) {
    ASSERT_EQ(InitializeInput(), 0);
    EXPECT_EQ(Input.directInputVersion, 7);
    EXPECT_EQ(Input.padCount, 0);
    // Starting input must run the message pump at least once; nothing has read a key yet.
    EXPECT_GE(g_test.pumps, 1);
    // Called here so that the closing line is in the log before it is compared. TearDown calls it
    // again, so a second call must do no harm.
    TerminateInput();
    EXPECT_EQ(LogLines(), Expect({{0, "DirectInput関係初期化処理"},
                                  {1, "XInput DLL の読み込み中... 成功"},
                                  {1, "DirectInput7 の取得中... 成功"},
                                  {2, "引き続き初期化処理... 初期化成功"},
                                  {1, "ジョイパッドの初期化... "},
                                  {1, "ジョイパッドの初期化は正常に終了しました"},
                                  {1, "マウスデバイスの初期化... 初期化成功"},
                                  {1, "キーボードデバイスの初期化... 初期化成功"},
                                  {0, "DirectInput 関連の初期化は正常に終了しました"},
                                  {0, "DirectInput 関連の終了処理... 完了"}}));
    EXPECT_EQ(WinInput.directInput, nullptr);
    EXPECT_EQ(WinInput.keyboard, nullptr);
    EXPECT_EQ(WinInput.xinputDll, nullptr);
}

TEST_F(WindowsInput, WithoutDirectInputTheJoystickCallsAreUsed) {
    InputUseDirectInput = 0;
    ASSERT_EQ(InitializeInput(), 0);
    EXPECT_EQ(Input.directInputVersion, 0);
    EXPECT_EQ(Input.padCount, 0);
    // With no pad attached and the keyboard not asked for, no bits may be set.
    EXPECT_EQ(GetPadInputBits(INPUT_PAD1), 0);
    TerminateInput();
    EXPECT_EQ(LogLines(), Expect({{0, "DirectInput関係初期化処理"},
                                  {1, "XInput DLL の読み込み中... 成功"},
                                  {1, "DirectInput を使用しません。"},
                                  {1, "パッドの数は 0 個です"},
                                  {0, "入力関連の初期化をしました"},
                                  {0, "入力関連の終了処理... 完了"}}));
}

// Keys go through GetKeyboardState (Windows 7 and later; and always without DirectInput)
// or through the DirectInput keyboard device (older systems).
struct KeyPath {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    int useDirectInput;
    int osVersion;
};

class WindowsKeys : public WindowsInput, public ::testing::WithParamInterface<KeyPath> {
protected:
    void SetUp() override {
        WindowsInput::SetUp();
        // Set after the base SetUp, which would overwrite them, and before InitializeInput, so
        // that input starts on the chosen path.
        InputUseDirectInput = GetParam().useDirectInput;
        g_test.osVersion = GetParam().osVersion;
        ASSERT_EQ(InitializeInput(), 0);
    }
};

// Follows the pad bits as keys go down and up: Z gives button 1, the arrows add left and right,
// and releasing Z and left leaves right alone. Opposite directions are both reported and do not
// cancel out.
TEST_P(WindowsKeys, HeldKeysReadAsDownAndFoldIntoPad1) {
    EXPECT_EQ(IsKeyDown(KEY_Z), 0);
    EXPECT_EQ(GetPadInputBits(INPUT_PAD1 | INPUT_KEYBOARD), 0);
    Press('Z');
    EXPECT_EQ(IsKeyDown(KEY_Z), 1);
    EXPECT_EQ(IsKeyDown(KEY_X), 0);
    EXPECT_EQ(GetPadInputBits(INPUT_PAD1 | INPUT_KEYBOARD), PAD_BIT_BUTTON1);
    EXPECT_EQ(GetPadInputBits(INPUT_PAD1), 0);  // no pad attached
    Press(VK_LEFT, true);
    Press(VK_RIGHT, true);
    EXPECT_EQ(GetPadInputBits(INPUT_PAD1 | INPUT_KEYBOARD), PAD_BIT_BUTTON1 | PAD_BIT_LEFT | PAD_BIT_RIGHT);
    EXPECT_EQ(IsKeyDown(KEY_LEFT), 1);
    // Left was pressed with the extended flag, so it must not be taken for the 4 of the numeric
    // pad.
    EXPECT_EQ(IsKeyDown(KEY_NUMPAD4), 0);
    Release('Z');
    Release(VK_LEFT, true);
    EXPECT_EQ(GetPadInputBits(INPUT_KEYBOARD), PAD_BIT_RIGHT);
    Release(VK_RIGHT, true);
    EXPECT_EQ(GetPadInputBits(INPUT_KEYBOARD), 0);
    EXPECT_EQ(IsKeyDown(KEY_RIGHT), 0);
}

TEST_P(WindowsKeys, EscapeIsButton9OfPad1) {
    Press(VK_ESCAPE);
    EXPECT_EQ(IsKeyDown(KEY_ESCAPE), 1);
    EXPECT_EQ(GetPadInputBits(INPUT_KEYBOARD), PAD_BIT_BUTTON9);
}

// The first two cases read through GetKeyboardState, for different reasons: the newer system
// version in one, DirectInput switched off in the other. Only the older version with DirectInput
// on uses the device.
INSTANTIATE_TEST_SUITE_P(Paths, WindowsKeys,
                         ::testing::Values(KeyPath{"KeyboardStateWindows7", 1, 0x109},
                                           KeyPath{"KeyboardStateWithoutDirectInput", 0, 0x107},
                                           KeyPath{"DirectInputDeviceXP", 1, 0x107}),
                         [](const ::testing::TestParamInfo<KeyPath>& info) { return std::string(info.param.name); });

// Both Enter keys share the virtual key VK_RETURN, so the keyboard state cannot tell them apart.
// The fixture's default version, 0x109, selects that path.
TEST_F(WindowsInput, ReturnReadsAsBothEnterKeysThroughKeyboardState) {
    ASSERT_EQ(InitializeInput(), 0);
    Press(VK_RETURN);
    EXPECT_EQ(IsKeyDown(KEY_RETURN), 1);
    EXPECT_EQ(IsKeyDown(KEY_NUMPADENTER), 1);
}

TEST_F(WindowsInput, KeyReadsPumpMessagesWhenTheTimerMoved) {
    ASSERT_EQ(InitializeInput(), 0);
    g_test.appMessages = 0;
    PostMessageA(g_test.window, WM_APP, 0, 0);
    // Lets the millisecond timer move on, so the next read has to refresh and pump instead of
    // using its table.
    Sleep(5);
    IsKeyDown(KEY_Z);
    EXPECT_EQ(g_test.appMessages, 1);

    // Within one millisecond the second read is a table look-up.
    int before = g_test.pumps;
    int start = GetTimeMs();
    int reads = 0;
    while (GetTimeMs() == start) {
        IsKeyDown(KEY_Z);
        reads++;
    }
    // Two pumps are allowed: one if the timer had moved since the last refresh, and one if the
    // millisecond ends between the loop's check and the read inside it.
    EXPECT_LE(g_test.pumps - before, 2) << reads << " reads";
}

TEST_F(WindowsInput, KeyReadsStopWhenThePumpSaysTheProgramMustEnd) {
    ASSERT_EQ(InitializeInput(), 0);
    Press('Z');
    ASSERT_EQ(IsKeyDown(KEY_Z), 1);
    g_test.pumpResult = -1;
    // Settle has already taken the key-up message off the queue, so Windows knows that Z is up;
    // only the library's own table still has it down.
    Release('Z');
    Sleep(5);
    // The refresh stops after the pump; the last state stands.
    EXPECT_EQ(IsKeyDown(KEY_Z), 1);
    g_test.pumpResult = 0;
    Sleep(5);
    EXPECT_EQ(IsKeyDown(KEY_Z), 0);
}

TEST_F(WindowsInput, OtherThreadsReadTheLastKeyState) {
    ASSERT_EQ(InitializeInput(), 0);
    Press('Z');
    ASSERT_EQ(IsKeyDown(KEY_Z), 1);
    Release('Z');
    int seen = -1;
    // On this thread HostMainThread returns 0, so the read must neither pump nor refresh and gives
    // the old 1. The main thread's read afterwards refreshes and gives 0.
    std::thread reader([&] { seen = IsKeyDown(KEY_Z); });
    reader.join();
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(IsKeyDown(KEY_Z), 0);
}

TEST_F(WindowsInput, FirstReadStartsInput) {
    // InitializeInput is not called in this test; the key read has to start input itself, which
    // the log's first line confirms.
    EXPECT_EQ(IsKeyDown(KEY_Z), 0);
    EXPECT_EQ(Input.started, 1);
    auto lines = LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().second, Sjis("DirectInput関係初期化処理"));
}

TEST_F(WindowsInput, MousePositionIsRelativeToTheClientAreaInWindowedMode) {
    ASSERT_EQ(InitializeInput(), 0);
    POINT origin = {0, 0};
    ClientToScreen(g_test.window, &origin);
    ASSERT_TRUE(SetCursorPos(origin.x + 17, origin.y + 23));
    Settle();
    int x = -1, y = -1;
    EXPECT_EQ(GetMousePosition(&x, &y), 0);
    EXPECT_EQ(x, 17);
    EXPECT_EQ(y, 23);
    // Either pointer may be null when the caller wants only one coordinate.
    EXPECT_EQ(GetMousePosition(nullptr, &y), 0);
    EXPECT_EQ(GetMousePosition(&x, nullptr), 0);

    // The cursor has not moved, but outside windowed mode the position is in screen coordinates:
    // with the client area at (100, 80), the same point reads as (117, 103) instead of (17, 23).
    g_test.windowMode = 0;
    EXPECT_EQ(GetMousePosition(&x, &y), 0);
    EXPECT_EQ(x, origin.x + 17);
    EXPECT_EQ(y, origin.y + 23);
}

// ShowCursor changes the display count and returns the new value, so raising and then lowering it
// yields the current count unchanged. The cursor is shown while the count is zero or more.
int CursorCount() {
    ShowCursor(TRUE);
    return ShowCursor(FALSE);
}

TEST_F(WindowsInput, CursorVisibilityFollowsTheStoredChoice) {
    EXPECT_EQ(SetCursorVisible(0), 0);
    EXPECT_LT(CursorCount(), 0);
    EXPECT_EQ(SetCursorVisible(-1), 0);
    EXPECT_LT(CursorCount(), 0);
    // Something else showed the cursor: -1 applies the stored choice again.
    while (ShowCursor(TRUE) < 0) {
    }
    EXPECT_EQ(SetCursorVisible(-1), 0);
    EXPECT_LT(CursorCount(), 0);
    EXPECT_EQ(SetCursorVisible(1), 0);
    EXPECT_GE(CursorCount(), 0);
    // Asking again for what is already set must succeed and leave the cursor shown.
    EXPECT_EQ(SetCursorVisible(1), 0);
    EXPECT_GE(CursorCount(), 0);
}

}  // namespace
