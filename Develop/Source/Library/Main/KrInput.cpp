// KrInput.cpp - key state, pad records, key tables, the public input reads and the
// cursor's visibility.
//
// Owns Input, PadKeyTable and whether the cursor is shown now. Devices are opened, read
// and the cursor shown, hidden or read only through the back end; the window, the pump
// and the fatal-error exit only through the host (by default the library's main window
// and lifecycle; tests supply their own).
#include "KrInput.h"

#include "KrBase.h"
#include "KrGraphics.h"
#include "KrLibrary.h"
#include "KrLog.h"
#include "KrSystem.h"
#include "KrWindow.h"

namespace Korin {

InputState Input;
int PadKeyTable[MAX_PADS][32][PAD_KEYS_PER_BIT];
int PadKeyTableFilled = 0;
int PadPovAsDirections = 0;

namespace {

// What SetCursorVisible last applied; the system starts with the cursor shown.
int g_cursorShownNow = 1;

constexpr int kMouseButtonBits = MOUSE_INPUT_LEFT | MOUSE_INPUT_RIGHT | MOUSE_INPUT_MIDDLE | MOUSE_INPUT_X1 | MOUSE_INPUT_X2;

const InputBackend*& BackendSlot() {
    static const InputBackend* table = PlatformInputBackend();
    return table;
}

const InputBackend& Backend() { return *BackendSlot(); }

const InputHost*& HostSlot() {
    static const InputHost* table = LibraryInputHost();
    return table;
}

// Virtual key -> key code, for keyboards read through GetKeyboardState.
struct VirtualKeyRow {
    uint8_t virtualKey;
    uint8_t keyCode;
};

// Keys whose virtual key is the same on every layout. VK_RETURN appears twice: the main
// and the numeric-pad Enter share it. The Japanese keys have a virtual key of their own
// and one more for what the keyboard driver sends without the input method (the
// "hiragana" key's VK_OEM_COPY, the "hankaku/zenkaku" key's VK_OEM_AUTO and
// VK_OEM_ENLW, which it sends by turns).
const VirtualKeyRow kFixedRows[] = {
    {'A', 0x1E}, {'B', 0x30}, {'C', 0x2E}, {'D', 0x20}, {'E', 0x12}, {'F', 0x21}, {'G', 0x22},
    {'H', 0x23}, {'I', 0x17}, {'J', 0x24}, {'K', 0x25}, {'L', 0x26}, {'M', 0x32}, {'N', 0x31},
    {'O', 0x18}, {'P', 0x19}, {'Q', 0x10}, {'R', 0x13}, {'S', 0x1F}, {'T', 0x14}, {'U', 0x16},
    {'V', 0x2F}, {'W', 0x11}, {'X', 0x2D}, {'Y', 0x15}, {'Z', 0x2C},
    {'0', 0x0B}, {'1', 0x02}, {'2', 0x03}, {'3', 0x04}, {'4', 0x05}, {'5', 0x06}, {'6', 0x07},
    {'7', 0x08}, {'8', 0x09}, {'9', 0x0A},
    {0x25, 0xCB}, {0x26, 0xC8}, {0x27, 0xCD}, {0x28, 0xD0},  // arrows
    {0x2E, 0xD3},                // Delete
    {0x1B, 0x01},                // Escape
    {0x20, 0x39},                // Space
    {0x08, 0x0E},                // Backspace
    {0x09, 0x0F},                // Tab
    {0x0D, 0x1C}, {0x0D, 0x9C},  // Return
    {0x60, 0x52}, {0x61, 0x4F}, {0x62, 0x50}, {0x63, 0x51}, {0x64, 0x4B},  // numeric pad 0-9
    {0x65, 0x4C}, {0x66, 0x4D}, {0x67, 0x47}, {0x68, 0x48}, {0x69, 0x49},
    {0x6A, 0x37}, {0x6B, 0x4E}, {0x6D, 0x4A}, {0x6E, 0x53}, {0x6F, 0xB5},  // * + - . /
    {0xA0, 0x2A}, {0xA1, 0x36}, {0xA2, 0x1D}, {0xA3, 0x9D}, {0xA4, 0x38}, {0xA5, 0xB8},
    {0x21, 0xC9}, {0x22, 0xD1}, {0x23, 0xCF}, {0x24, 0xC7}, {0x2D, 0xD2},  // PgUp PgDn End Home Ins
    {0x91, 0x46}, {0x14, 0x3A}, {0x13, 0xC5},  // Scroll Lock, Caps Lock, Pause
    {0xF0, 0x3A},                              // the Japanese keyboards' Caps Lock ("eisu") without Shift
    {0x70, 0x3B}, {0x71, 0x3C}, {0x72, 0x3D}, {0x73, 0x3E}, {0x74, 0x3F}, {0x75, 0x40},
    {0x76, 0x41}, {0x77, 0x42}, {0x78, 0x43}, {0x79, 0x44}, {0x7A, 0x57}, {0x7B, 0x58},
    {0x90, 0x45},                              // Num Lock
    {0x2C, 0xB7},                              // Print Screen (SysRq)
    {0x5B, 0xDB}, {0x5C, 0xDC}, {0x5D, 0xDD},  // left and right Windows keys, Applications
    {0x15, 0x70}, {0xF2, 0x70},                // kana
    {0x19, 0x94}, {0xF3, 0x94}, {0xF4, 0x94},  // kanji (hankaku/zenkaku)
    {0x1C, 0x79}, {0x1D, 0x7B},                // convert, no convert
};

// The other keys on the Japanese arrangement, by the symbol they carry. The "\ _" key
// (VK_OEM_102 there) is KEY_BACKSLASH, its own code KEY_BACKSLASH_JP and, for the "_"
// it carries, KEY_UNDERLINE.
const VirtualKeyRow kJapaneseRows[] = {
    {0xBB, 0x27}, {0xBA, 0x92}, {0xDB, 0x1A}, {0xDD, 0x1B}, {0xC0, 0x91}, {0xE2, 0x2B},
    {0xBC, 0x33}, {0xDE, 0x90}, {0xBD, 0x0C}, {0xDC, 0x7D}, {0xBE, 0x34}, {0xBF, 0x35},
    {0xE2, 0x73}, {0xE2, 0x93},
};

// On other layouts these codes read whatever the layout has at their place.
const uint8_t kPlacedCodes[] = {
    KEY_MINUS,     KEY_EQUALS, KEY_LBRACKET, KEY_RBRACKET, KEY_SEMICOLON, KEY_APOSTROPHE, KEY_GRAVE,
    KEY_BACKSLASH, KEY_COMMA,  KEY_PERIOD,   KEY_SLASH,    KEY_OEM_102,   KEY_BACKSLASH_JP, KEY_YEN,
};

constexpr int kMaxLayoutRows =
    sizeof kJapaneseRows / sizeof kJapaneseRows[0] > sizeof kPlacedCodes ? sizeof kJapaneseRows / sizeof kJapaneseRows[0]
                                                                         : sizeof kPlacedCodes;
VirtualKeyRow g_layoutRows[kMaxLayoutRows];
int g_layoutRowCount = -1;  // -1: no layout read yet, the Japanese rows serve

// Pad 1's default keys, by pad bit.
struct DefaultKeyRow {
    int bit;
    int keys[2];
};
const DefaultKeyRow kDefaultPad1Keys[] = {
    {0, {KEY_NUMPAD2, KEY_DOWN}}, {1, {KEY_NUMPAD4, KEY_LEFT}}, {2, {KEY_NUMPAD6, KEY_RIGHT}},
    {3, {KEY_NUMPAD8, KEY_UP}},   {4, {KEY_Z, -1}},             {5, {KEY_X, -1}},
    {6, {KEY_C, -1}},             {7, {KEY_A, -1}},             {8, {KEY_S, -1}},
    {9, {KEY_D, -1}},             {10, {KEY_Q, -1}},            {11, {KEY_W, -1}},
    {12, {KEY_ESCAPE, -1}},       {13, {KEY_SPACE, -1}},
};

// ---- the library's own host: the main window and the lifecycle ------------------------
int LibraryWindowActive() { return WindowState.WindowActive; }
void LibraryWait() { WaitWhileInactive(); }
int LibraryCloseRequested() { return WindowState.CloseRequested; }
int LibraryIsMainThread() { return KrSysCurrentThreadId() == WindowState.MainThreadId ? 1 : 0; }
void* LibraryMainWindow() { return WindowState.MainWindow; }
int LibraryWindowMode() { return WindowState.WindowMode; }
int LibraryOsVersion() { return SystemState.OsVersionCode; }
void LibraryFatalError(const char* message) { FatalError(message); }

const InputHost kLibraryHost = {LibraryWindowActive, LibraryWait,       LibraryCloseRequested,
                                PumpMessagesCore,    LibraryIsMainThread, LibraryMainWindow,
                                LibraryWindowMode,   LibraryOsVersion,  LibraryFatalError};

// Scales v beyond +-dz of a range whose ends are +-full to +-1000.
int ScaleBeyondDeadZone(int v, int dz, int full) {
    if (dz >= full) dz = full - 1;
    if (v > dz) return static_cast<int>(static_cast<int64_t>(v - dz) * 1000 / (full - dz));
    if (v < -dz) return static_cast<int>(static_cast<int64_t>(v + dz) * 1000 / (full - dz));
    return 0;
}

}  // namespace

// Common start of every public read. Returns 1 to go on with the read; otherwise
// *result is what the read returns.
int BeginInputRead(int* result) {
    const InputHost& host = CurrentInputHost();
    if (!host.windowActive()) host.waitWhileInactive();
    if (Input.started) return 1;
    *result = host.closeRequested() ? 0 : InitializeInput();
    return 0;
}

const InputHost* LibraryInputHost() { return &kLibraryHost; }
const InputHost& CurrentInputHost() { return *HostSlot(); }

void SetInputHostForTest(const InputHost* host) { HostSlot() = host ? host : LibraryInputHost(); }
void SetInputBackendForTest(const InputBackend* backend) {
    BackendSlot() = backend ? backend : PlatformInputBackend();
}

// ---- arithmetic ---------------------------------------------------------------------------

int XInputStickAxis(int raw, int deadZone) {
    if (raw <= -32768) return -1000;
    if (raw >= 32767) return 1000;
    return ScaleBeyondDeadZone(raw, deadZone * 32767 / 65536, 32767);
}

int XInputTriggerAxis(int raw, int deadZone) {
    if (raw >= 255) return 1000;
    return raw <= 0 ? 0 : ScaleBeyondDeadZone(raw, deadZone * 255 / 65536, 255);
}

void MapXInputState(const XInputRawState& raw, int deadZone, PadState* out) {
    ClearPadState(out);
    out->X = XInputStickAxis(raw.ThumbLX, deadZone);
    out->Y = -XInputStickAxis(raw.ThumbLY, deadZone);
    out->Rx = XInputStickAxis(raw.ThumbRX, deadZone);
    out->Ry = -XInputStickAxis(raw.ThumbRY, deadZone);
    out->Z = XInputTriggerAxis(raw.LeftTrigger, deadZone) - XInputTriggerAxis(raw.RightTrigger, deadZone);

    // Opposite directions held together cancel out.
    const uint16_t b = raw.Buttons;
    int dy = ((b & XINPUT_BUTTON_DPAD_DOWN) ? 1 : 0) - ((b & XINPUT_BUTTON_DPAD_UP) ? 1 : 0);
    int dx = ((b & XINPUT_BUTTON_DPAD_RIGHT) ? 1 : 0) - ((b & XINPUT_BUTTON_DPAD_LEFT) ? 1 : 0);
    static const int32_t kPov[3][3] = {
        // dx = -1, 0, 1
        {31500, 0, 4500},       // up
        {27000, -1, 9000},      // centre
        {22500, 18000, 13500},  // down
    };
    out->POV[0] = kPov[dy + 1][dx + 1];

    static const uint16_t kButtons[10] = {
        XINPUT_BUTTON_A,          XINPUT_BUTTON_B,           XINPUT_BUTTON_X,    XINPUT_BUTTON_Y,
        XINPUT_BUTTON_LEFT_SHOULDER, XINPUT_BUTTON_RIGHT_SHOULDER, XINPUT_BUTTON_BACK, XINPUT_BUTTON_START,
        XINPUT_BUTTON_LEFT_THUMB, XINPUT_BUTTON_RIGHT_THUMB,
    };
    for (int i = 0; i < 10; i++) out->Buttons[i] = (b & kButtons[i]) ? 0x80 : 0;
}

int JoystickAxis(uint32_t raw, int deadZone) {
    if (raw == 0) return -1000;
    if (raw == 0x7FFF) return 0;
    if (raw >= 0xFFFF) return 1000;
    int h = deadZone / 2;
    if (h < 0) h = 0;
    if (h > 0x7FFF) h = 0x7FFF;
    const int low = 0x8000 - h;
    const int v = static_cast<int>(raw);
    if (v < low) return -(low - v) * 1000 / low;
    if (v > 0x8000 + h) return (v - h - 0x8000) * 1000 / low;
    return 0;
}

void MapJoystickState(const JoystickRawState& raw, int hasZR, int deadZone, PadState* out) {
    ClearPadState(out);
    out->X = JoystickAxis(raw.X, deadZone);
    out->Y = JoystickAxis(raw.Y, deadZone);
    if (hasZR) {
        out->Z = JoystickAxis(raw.Z, deadZone);
        out->Rz = JoystickAxis(raw.R, deadZone);
        out->Rx = JoystickAxis(raw.U, deadZone);
    }
    out->POV[0] = raw.POV >= 36000 ? -1 : static_cast<int32_t>(raw.POV);
    for (int i = 0; i < 24; i++) out->Buttons[i] = (raw.Buttons >> i) & 1 ? 0x80 : 0;
}

void ClearPadState(PadState* state) {
    MemFill(state, 0, sizeof *state);
    for (int32_t& pov : state->POV) pov = -1;
}

int PadStateToBits(const PadState& s) { return PadStateToBits(s, 0); }

int PadStateToBits(const PadState& s, int povAsDirections) {
    int bits = 0;
    if (s.X < 0) bits |= PAD_BIT_LEFT;
    if (s.X > 0) bits |= PAD_BIT_RIGHT;
    if (s.Y < 0) bits |= PAD_BIT_UP;
    if (s.Y > 0) bits |= PAD_BIT_DOWN;
    if (povAsDirections) bits |= PovToDirectionBits(s.POV[0]);
    for (int b = 0; b < 24; b++) {
        if (s.Buttons[b] & 0x80) bits |= 1 << (4 + b);
    }
    return bits;
}

int PovToDirectionBits(int32_t angle) {
    // Centred is -1, or 0xFFFF in the low word as some drivers report it.
    if (angle < 0 || angle >= 36000) return 0;
    // Eight sectors of 45 degrees, each around its direction: up, up-right, ... up-left.
    static const int kSectorBits[8] = {
        PAD_BIT_UP,   PAD_BIT_UP | PAD_BIT_RIGHT,  PAD_BIT_RIGHT, PAD_BIT_DOWN | PAD_BIT_RIGHT,
        PAD_BIT_DOWN, PAD_BIT_DOWN | PAD_BIT_LEFT, PAD_BIT_LEFT,  PAD_BIT_UP | PAD_BIT_LEFT,
    };
    return kSectorBits[((angle + 2250) / 4500) % 8];
}

int FoldKeyboardBits(const int table[32][PAD_KEYS_PER_BIT], const uint8_t keys[256]) {
    int bits = 0;
    for (int bit = 0; bit < 32; bit++) {
        for (int k = 0; k < PAD_KEYS_PER_BIT; k++) {
            int code = table[bit][k];
            if (code > 0 && code < 256 && (keys[code] & 0x80)) {
                bits |= static_cast<int>(1u << bit);
                break;
            }
        }
    }
    return bits;
}

void KeyStateFromVirtualKeys(const uint8_t virtualKeys[256], uint8_t keys[256]) {
    MemFill(keys, 0, 256);
    // Several virtual keys may give one code (and one virtual key several codes): a code
    // is down when any of its keys is.
    for (const VirtualKeyRow& row : kFixedRows) keys[row.keyCode] |= virtualKeys[row.virtualKey] & 0x80;
    if (g_layoutRowCount < 0) {
        for (const VirtualKeyRow& row : kJapaneseRows) keys[row.keyCode] |= virtualKeys[row.virtualKey] & 0x80;
        return;
    }
    for (int i = 0; i < g_layoutRowCount; i++)
        keys[g_layoutRows[i].keyCode] |= virtualKeys[g_layoutRows[i].virtualKey] & 0x80;
}

int IsJapaneseKeyboardArrangement(const KeyboardLayoutKeys& layout) {
    // The ";+" key (VK_OEM_PLUS) and the ":*" key (VK_OEM_1) right of L, where other
    // layouts have ";" and "'" or letters.
    return layout.virtualKeyAt[0x27] == 0xBB && layout.virtualKeyAt[0x28] == 0xBA;
}

void UseKeyboardLayout(const KeyboardLayoutKeys& layout) {
    int n = 0;
    if (IsJapaneseKeyboardArrangement(layout)) {
        for (const VirtualKeyRow& row : kJapaneseRows) g_layoutRows[n++] = row;
    } else {
        for (uint8_t code : kPlacedCodes) {
            const uint8_t vk = layout.virtualKeyAt[code];
            // Letters and digits already read by their own rows; a layout that puts one at
            // such a place (M right of L on French keyboards) keeps it a letter.
            const bool letterOrDigit = (vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z');
            if (vk != 0 && !letterOrDigit) g_layoutRows[n++] = VirtualKeyRow{vk, code};
        }
    }
    g_layoutRowCount = n;
}

void FillDefaultPadKeyTable() {
    for (auto& pad : PadKeyTable) {
        for (auto& row : pad) {
            row[0] = row[1] = -1;
            row[2] = row[3] = 0;
        }
    }
    for (const DefaultKeyRow& row : kDefaultPad1Keys) {
        PadKeyTable[0][row.bit][0] = row.keys[0];
        PadKeyTable[0][row.bit][1] = row.keys[1];
    }
    PadKeyTableFilled = 1;
}

// ---- the subsystem ------------------------------------------------------------------------

namespace {

void ReadKeyboardLayout() {
    KeyboardLayoutKeys layout;
    MemFill(&layout, 0, sizeof layout);
    Backend().readKeyboardLayout(&layout);
    UseKeyboardLayout(layout);
}

}  // namespace

int InitializeInput() {
    if (Input.started || Input.starting) return 0;
    MemFill(&Input, 0, sizeof Input);
    Input.starting = 1;
    int result = Backend().start();
    Input.starting = 0;
    if (result < 0) {
        MemFill(&Input, 0, sizeof Input);
        return -1;
    }
    if (!PadKeyTableFilled) FillDefaultPadKeyTable();
    ReadKeyboardLayout();
    Input.started = 1;
    return 0;
}

int TerminateInput() {
    if (!Input.started) return 0;
    Backend().stop();
    MemFill(&Input, 0, sizeof Input);
    return 0;
}

int RefreshKeyboard(int pumpFirst) {
    if (!Input.started || Input.keyboardRefreshing) return 0;
    Input.keyboardRefreshing = 1;
    int result = Backend().refreshKeyboard(pumpFirst);
    Input.keyboardRefreshing = 0;
    return result;
}

int RefreshPad(int index) {
    if (index < 0 || index >= MAX_PADS) return -1;
    if (!Input.started || index >= Input.padCount || Input.padRefreshing) return 0;
    Input.padRefreshing = 1;
    int result = Backend().refreshPad(index);
    Input.padRefreshing = 0;
    return result;
}

int ReacquireInputDevices() {
    if (!Input.started) return 0;
    Backend().reacquire(CurrentInputHost().windowActive());
    // The user may have switched the keyboard layout while the window was in the back.
    ReadKeyboardLayout();
    return 0;
}

int ApplyPadVibrationState() {
    if (Input.started) Backend().applyVibration(CurrentInputHost().windowActive());
    return 0;
}

int RefreshInputFrame() {
    if (!Input.started) return 0;
    RefreshKeyboard(0);
    for (int i = 0; i < Input.padCount; i++) RefreshPad(i);
    ApplyPadVibrationState();
    return 0;
}

int NoteMouseButton(int button) {
    Input.mouseButtonLog |= button & kMouseButtonBits;
    return 0;
}

const uint8_t* GetKeyState() { return Input.keys; }

int IsKeyDown(int keyCode) {
    int result = 0;
    if (!BeginInputRead(&result)) return result;
    RefreshKeyboard(1);
    if (keyCode < 0 || keyCode > 255) return 0;
    return Input.keys[keyCode] >> 7;
}

int SetCursorVisible(int flag) {
    if (flag != -1) WindowState.CursorShown = flag ? 1 : 0;
    const int show = WindowState.CursorShown;
    if (show != g_cursorShownNow || flag == -1) {
        Backend().showCursor(show);
        g_cursorShownNow = show;
    }
    return 0;
}

int GetMousePosition(int* x, int* y) {
    int result = 0;
    if (!BeginInputRead(&result)) return result;
    int px = 0, py = 0, originX = 0, originY = 0;
    Backend().readCursor(&px, &py, &originX, &originY);
    if (CurrentInputHost().mainWindow() && CurrentInputHost().windowMode()) {
        // The client area against the back buffer (1.0 unless the window was resized).
        const double rateX = WindowState.SizeRateX > 0 ? WindowState.SizeRateX : 1.0;
        const double rateY = WindowState.SizeRateY > 0 ? WindowState.SizeRateY : 1.0;
        const int dx = px - originX, dy = py - originY;
        px = static_cast<int>(dx / rateX + (dx < 0 ? -0.5 : 0.5));
        py = static_cast<int>(dy / rateY + (dy < 0 ? -0.5 : 0.5));
    }
    if (x) *x = px;
    if (y) *y = py;
    return 0;
}

int GetPadInputBits(int selector) {
    int result = 0;
    if (!BeginInputRead(&result)) return result;

    const int withKeyboard = selector & INPUT_KEYBOARD;
    const int index = (selector & ~INPUT_KEYBOARD) - 1;
    if ((index < -1 || index >= Input.padCount) && Input.padCount > 0 && !withKeyboard) return 0;

    int bits = 0;
    if (index >= 0 && index < Input.padCount) {
        RefreshPad(index);
        bits = PadStateToBits(Input.pads[index].state, PadPovAsDirections);
    }
    if (withKeyboard) {
        // Only pads 1-16 have a key table; any other selector folds nothing in.
        const int table = index < 0 ? 0 : index;
        RefreshKeyboard(1);
        if (index >= -1 && table < MAX_PADS) bits |= FoldKeyboardBits(PadKeyTable[table], Input.keys);
    }
    return bits;
}

int SetPadPovAsDirections(int on) {
    PadPovAsDirections = on ? 1 : 0;
    return 0;
}

int SetPadKeyTable(int pad, const int table[32][4]) {
    if (pad < 1 || pad > MAX_PADS)
        return LogFormat("パッドのキー割り当てにパッド番号 %d は指定できません( 1 から %d まで )", pad, MAX_PADS);
    if (!table) return LogFormat("パッド %d のキー割り当ての表が指定されていません", pad);
    for (int bit = 0; bit < 32; bit++) {
        for (int k = 0; k < PAD_KEYS_PER_BIT; k++) {
            if (table[bit][k] > 255)
                return LogFormat("パッドのキー割り当てにキーコード %d は指定できません( 255 まで、0 以下は空き )",
                                 table[bit][k]);
        }
    }
    // A table set before input first starts must not be replaced by the defaults then.
    if (!PadKeyTableFilled) FillDefaultPadKeyTable();
    MemCopy(PadKeyTable[pad - 1], table, sizeof PadKeyTable[0]);
    return 0;
}

int GetPadKeyTable(int pad, int table[32][4]) {
    if (pad < 1 || pad > MAX_PADS)
        return LogFormat("パッドのキー割り当てにパッド番号 %d は指定できません( 1 から %d まで )", pad, MAX_PADS);
    if (!table) return LogFormat("パッド %d のキー割り当ての表が指定されていません", pad);
    if (!PadKeyTableFilled) FillDefaultPadKeyTable();
    MemCopy(table, PadKeyTable[pad - 1], sizeof PadKeyTable[0]);
    return 0;
}

int GetMouseInput() {
    int result = 0;
    if (!BeginInputRead(&result)) return result;
    RefreshKeyboard(1);
    const int bits = (Input.mouseButtons | Input.mouseButtonLog) & kMouseButtonBits;
    Input.mouseButtonLog = 0;
    return bits;
}

namespace {

// Whole notches of a wheel total, taken out of it; what is left of a notch stays for the
// next read (wheels that report finer steps).
int TakeWheelNotches(int* total) {
    const int notches = *total / 120;
    *total -= notches * 120;
    return notches;
}

int ReadWheel(int* total) {
    int result = 0;
    if (!BeginInputRead(&result)) return 0;
    RefreshKeyboard(1);
    return TakeWheelNotches(total);
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

}  // namespace

int GetMouseWheelRotation() { return ReadWheel(&WindowState.WheelTotal); }
int GetMouseHWheelRotation() { return ReadWheel(&WindowState.HWheelTotal); }

int GetMouseScreenPosition(int* x, int* y) {
    int px = 0, py = 0;
    const int result = GetMousePosition(&px, &py);
    if (result != 0) return result;
    // Full screen with a letterbox: the screen is scaled into a rectangle of the display.
    // Positions in the black bars fall outside 0 .. width - 1 (or height - 1).
    const GfxRect& box = Gfx.letterbox;
    const int64_t boxW = box.right - box.left, boxH = box.bottom - box.top;
    if (CurrentInputHost().mainWindow() && !CurrentInputHost().windowMode() && Gfx.started &&
        Gfx.scalingMode != FS_EXACT && boxW > 0 && boxH > 0) {
        px = static_cast<int>(FloorDiv((static_cast<int64_t>(px) - box.left) * GetScreenWidth(), boxW));
        py = static_cast<int>(FloorDiv((static_cast<int64_t>(py) - box.top) * GetScreenHeight(), boxH));
    }
    if (x) *x = px;
    if (y) *y = py;
    return 0;
}

}  // namespace Korin
