// KrWindowState.cpp - the main window's state record, the public PumpMessages and
// ChangeWindowMode, the second-instance refusal before the log starts, the character
// buffer, the activation queue, the order of the per-frame services and the library's
// random-number generator.
//
// Owns WindowState and the character buffer. The window's logic is KrWindowMain.cpp;
// the platform's window is reached through WindowBackend.
#include "KrWindow.h"

#include "KrASyncLoad.h"
#include "KrLibrary.h"
#include "KrLibraryHooks.h"
#include "KrLog.h"

#include <cstdio>
#include <cstring>

namespace Korin {

// Holds the window's shared state and the small self-contained parts that work beside it.
// PumpMessages wraps the message pump in the library lock, and the pump calls back here for queued
// activations and for its frame and idle services. RequestQuit raises the flags that end the pump.
// Class name and window mode may be set before the window exists, and ResetWindowState carries
// them over into start-up. The activation queue and the character buffer are rings that refuse new
// entries when full, and the random generator seeds itself if nobody has done so.
WindowStateData WindowState = [] {
    WindowStateData w{};
    w.SizeRateX = w.SizeRateY = 1.0;
    w.InactiveSince = -1;
    return w;
}();

void ResetWindowState() {
    // The copy has to be taken before the memset; a setting made before start-up is lost unless it
    // is restored from here.
    WindowStateData keep = WindowState;
    std::memset(&WindowState, 0, sizeof WindowState);
    WindowState.WindowMode = keep.WindowMode;
    WindowState.ModeSetByProgram = keep.ModeSetByProgram;
    std::memcpy(WindowState.ClassName, keep.ClassName, sizeof WindowState.ClassName);
    std::memcpy(WindowState.Title, keep.Title, sizeof WindowState.Title);
    WindowState.SizeRateX = keep.SizeRateX;
    WindowState.SizeRateY = keep.SizeRateY;
    WindowState.InactiveSince = -1;
}

void RequestQuit() {
    WindowState.QuitRequested = 1;
    SystemState.EndRequested = 1;
}

// The first call fixes the name, taking the title if no class name was set. Later title changes do
// not alter it, so the early second-instance check and the window creation look for the same
// class.
const char* ResolveWindowClassName() {
    if (!WindowState.ClassName[0]) {
        std::snprintf(WindowState.ClassName, sizeof WindowState.ClassName, "%s",
                      WindowState.Title[0] ? WindowState.Title : "K123987R");
    }
    return WindowState.ClassName;
}

int RefuseSecondInstance() {
    const char* className = ResolveWindowClassName();
    // Both tests must pass: the claim catches a copy that has no window yet, and the window search
    // catches one whose window is already up.
    if (WindowPlatform().claimInstance(className) && !WindowPlatform().windowOfClassExists(className)) return 0;
    // One write, so that the running copy's own writes are kept out for the shortest time.
    LogContinue();
    LogWrite("ソフトの二重起動検査... 二重起動されています、ソフトを終了します\n");
    RequestQuit();
    ReleaseInstanceClaim();  // the name is left to the copy that runs
    return -1;
}

void ReleaseInstanceClaim() { WindowPlatform().releaseInstance(); }

// ---- public calls ---------------------------------------------------------------------

int PumpMessages() {
    // The lock is held for the whole pump, including any sleep while the window is inactive.
    EnterLibraryLock();
    WindowState.PumpCalls++;
    int result = PumpMessagesCore();
    LeaveLibraryLock();
    return result;
}

int ChangeWindowMode(int windowed) {
    LogWrite("ChangeWindowMode実行 \n");
    int flag = windowed ? 1 : 0;
    // Asking for the current mode changes nothing, and ModeSetByProgram is not set either.
    if (flag == WindowState.WindowMode) return 0;
    WindowState.ModeSetByProgram = 1;
    WindowState.WindowMode = flag;
    LogWrite(flag ? "ウインドウモードフラグが立てられました\n" : "ウインドウモードフラグが倒されました\n");
    // Before start-up the stored flag is enough, as CreateMainWindow builds the window from it.
    if (!WindowState.MainWindow) return 0;
    PlatformRestyleWindow(flag);
    return GraphicsChangeWindowMode();
}

int SetMainWindowClassName(const char* className) {
    if (RefuseAfterStartup("SetMainWindowClassName") != 0) return -1;
    if (WindowState.MainWindow) return LogRefusedAfterStartup("SetMainWindowClassName");
    // Null leaves the name empty, which makes ResolveWindowClassName fall back to the title or the
    // built-in name.
    std::snprintf(WindowState.ClassName, sizeof WindowState.ClassName, "%s", className ? className : "");
    return 0;
}

// ---- activation queue -----------------------------------------------------------------

int QueueActivation(int word, int fromApp) {
    if (WindowState.ActivationCount >= ACTIVATION_QUEUE_SIZE) return -1;
    // The write place is derived from the read place and the count, so it wraps: with the read
    // place on the last slot and one entry queued, the new entry goes to slot 0.
    int at = (WindowState.ActivationRead + WindowState.ActivationCount) % ACTIVATION_QUEUE_SIZE;
    WindowState.ActivationQueue[at].word = word;
    WindowState.ActivationQueue[at].fromApp = fromApp;
    WindowState.ActivationCount++;
    return 0;
}

int TakeActivation(ActivationEntry* out) {
    // The -1 on an empty queue is what ends the pump's replay loop.
    if (WindowState.ActivationCount <= 0) return -1;
    *out = WindowState.ActivationQueue[WindowState.ActivationRead];
    WindowState.ActivationRead = (WindowState.ActivationRead + 1) % ACTIVATION_QUEUE_SIZE;
    WindowState.ActivationCount--;
    return 0;
}

// ---- character buffer -----------------------------------------------------------------

namespace {
unsigned char g_charBuffer[CHAR_BUFFER_SIZE];
int g_charWrite = 0;
int g_charRead = 0;
}  // namespace

void ResetCharBuffer() {
    g_charWrite = 0;
    g_charRead = 0;
}

int StoreCharBuffer(int ch) {
    // One slot stays unused, because equal indices already mean empty. The buffer therefore holds
    // CHAR_BUFFER_SIZE - 1 characters, and a further one is refused without overwriting older
    // input.
    if (g_charWrite == g_charRead - 1 || (g_charRead == 0 && g_charWrite == CHAR_BUFFER_SIZE - 1)) return -1;
    g_charBuffer[g_charWrite] = static_cast<unsigned char>(ch);
    g_charWrite++;
    if (g_charWrite == CHAR_BUFFER_SIZE) g_charWrite = 0;
    return 0;
}

int ReadCharBuffer() {
    if (g_charRead == g_charWrite) return -1;
    int ch = g_charBuffer[g_charRead];
    g_charRead++;
    if (g_charRead == CHAR_BUFFER_SIZE) g_charRead = 0;
    return ch;
}

int CharBufferCount() {
    // Negative once the writer has wrapped: with write at 2 and read three slots before the end,
    // the sum gives 5.
    int n = g_charWrite - g_charRead;
    return n < 0 ? n + CHAR_BUFFER_SIZE : n;
}

int CharFromWindowChar(int code) {
    // Line feed becomes carriage return, so both arrive as 13. The listed control codes are
    // dropped, while others such as 8, 9 and 27 pass unchanged.
    switch (code) {
        case 0: case 2: case 4: case 5: case 6: case 7: case 11: case 12: case 14: case 15:
        case 17: case 18: case 19: case 20: case 21: case 23: case 25: case 26:
        case 28: case 29: case 30: case 31:
            return -1;
        case 10: return 13;
        default: return code;
    }
}

int CharFromVirtualKey(int virtualKey) {
    // Apart from 0x10, the codes returned here are ones CharFromWindowChar drops, so a typed
    // control character cannot pass for a cursor key.
    switch (virtualKey) {
        case 0x2E: return 0x10;  // VK_DELETE
        case 0x25: return 0x1D;  // VK_LEFT
        case 0x27: return 0x1C;  // VK_RIGHT
        case 0x26: return 0x1E;  // VK_UP
        case 0x28: return 0x1F;  // VK_DOWN
        case 0x24: return 0x1A;  // VK_HOME
        case 0x23: return 0x19;  // VK_END
        case 0x21: return 0x17;  // VK_PRIOR
        case 0x22: return 0x15;  // VK_NEXT
        default: return -1;
    }
}

// ---- per-frame services ---------------------------------------------------------------

void RunPumpFrameServices() {
    ServiceSound();  // idles while a sound thread serves the streams
    TrimGraphicsPool();
    // Skipped once quit is requested, while the other services still get their turn.
    if (!WindowState.QuitRequested) ServiceMainThreadRequests();
    ServiceMusic();
    RefreshInputFrame();
    ServiceNetwork();
    // The flag guards against nesting: a pump call from inside ServiceKeyInput returns early
    // instead of coming back here.
    if (!WindowState.KeyInputServiceRunning) {
        WindowState.KeyInputServiceRunning = 1;
        ServiceKeyInput();
        WindowState.KeyInputServiceRunning = 0;
    }
}

// The reduced set for a sleeping window: music, input refresh and key input wait for the frame
// services after the pump's loop.
void RunPumpIdleServices() {
    ServiceNetwork();
    ServiceSound();
    TrimGraphicsPool();
    ServiceMainThreadRequests();
}

// ---- MT19937 --------------------------------------------------------------------------

namespace {
uint32_t g_mt[624];
// 625 marks a generator that was never seeded; 624 means the block is used up and must be
// regenerated.
int g_mtIndex = 625;  // not seeded

void MtSeed(uint32_t seed) {
    // The published linear-congruential fill with multiplier 69069.
    for (int i = 0; i < 624; i++) {
        // Each word joins the upper halves of two successive seeds. Seed 4357 has upper half 0 and
        // its successor 300933634 has 0x11EF, so the first word is 0x000011EF.
        g_mt[i] = seed & 0xffff0000u;
        seed = 69069 * seed + 1;
        g_mt[i] |= (seed & 0xffff0000u) >> 16;
        seed = 69069 * seed + 1;
    }
    g_mtIndex = 624;
}
}  // namespace

void SeedRandom(uint32_t seed) { MtSeed(seed); }

uint32_t NextRandom() {
    static const uint32_t mag01[2] = {0x0u, 0x9908b0dfu};
    if (g_mtIndex >= 624) {
        // Drawing before SeedRandom is allowed and gives the fixed sequence of seed 4357.
        if (g_mtIndex == 625) MtSeed(4357);
        int k = 0;
        for (; k < 624 - 397; k++) {
            uint32_t y = (g_mt[k] & 0x80000000u) | (g_mt[k + 1] & 0x7fffffffu);
            g_mt[k] = g_mt[k + 397] ^ (y >> 1) ^ mag01[y & 1];
        }
        for (; k < 623; k++) {
            uint32_t y = (g_mt[k] & 0x80000000u) | (g_mt[k + 1] & 0x7fffffffu);
            // The offset is -227, so from k = 227 on the words come from the start of the block,
            // already renewed by the loop above. This dependence fixes the order of the loops.
            g_mt[k] = g_mt[k + (397 - 624)] ^ (y >> 1) ^ mag01[y & 1];
        }
        uint32_t y = (g_mt[623] & 0x80000000u) | (g_mt[0] & 0x7fffffffu);
        g_mt[623] = g_mt[396] ^ (y >> 1) ^ mag01[y & 1];
        g_mtIndex = 0;
    }
    uint32_t y = g_mt[g_mtIndex++];
    // These shifts and masks change only the returned value; the stored word stays as it is for
    // the next block.
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

}  // namespace Korin
