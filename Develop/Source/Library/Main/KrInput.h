// KrInput.h - keyboard, game pads and mouse: the platform-neutral side.
//
// Owns the key state, the pad records, the per-pad key tables and the arithmetic that
// turns raw device values into PadState and pad bits. The devices themselves are read
// by a back end (InputBackend: DirectInput, XInput and the multimedia joystick calls on
// Windows, a machine without devices on the host); what input needs from the window and
// the lifecycle comes through InputHost. Nothing here calls the operating system.
#pragma once

#include "Korin.h"

#include <cstdint>

namespace Korin {

constexpr int MAX_PADS = 16;
constexpr int PAD_KEYS_PER_BIT = 4;
// 0.35 of the half range, in units of 1/65536; DirectInput pads get the same in 1/10000.
constexpr int DEFAULT_DEAD_ZONE = 22937;
constexpr int DIRECTINPUT_DEAD_ZONE = 3499;

// The DirectInput joystick layout. Axes run from -1000 to 1000 after the dead zone;
// POV angles are hundredths of a degree, -1 when centred; buttons are 0x80 when pressed.
struct PadState {
    int32_t X, Y, Z;
    int32_t Rx, Ry, Rz;
    int32_t Slider[2];
    int32_t POV[4];
    uint8_t Buttons[32];
};
static_assert(sizeof(PadState) == 80, "PadState must match the device's 80-byte state");

// An XInput controller's state, in XINPUT_STATE's layout.
struct XInputRawState {
    uint32_t PacketNumber;
    uint16_t Buttons;
    uint8_t LeftTrigger;
    uint8_t RightTrigger;
    int16_t ThumbLX, ThumbLY;
    int16_t ThumbRX, ThumbRY;
};
static_assert(sizeof(XInputRawState) == 16, "XInputRawState must match XINPUT_STATE");

enum : uint16_t {
    XINPUT_BUTTON_DPAD_UP = 0x0001,
    XINPUT_BUTTON_DPAD_DOWN = 0x0002,
    XINPUT_BUTTON_DPAD_LEFT = 0x0004,
    XINPUT_BUTTON_DPAD_RIGHT = 0x0008,
    XINPUT_BUTTON_START = 0x0010,
    XINPUT_BUTTON_BACK = 0x0020,
    XINPUT_BUTTON_LEFT_THUMB = 0x0040,
    XINPUT_BUTTON_RIGHT_THUMB = 0x0080,
    XINPUT_BUTTON_LEFT_SHOULDER = 0x0100,
    XINPUT_BUTTON_RIGHT_SHOULDER = 0x0200,
    XINPUT_BUTTON_A = 0x1000,
    XINPUT_BUTTON_B = 0x2000,
    XINPUT_BUTTON_X = 0x4000,
    XINPUT_BUTTON_Y = 0x8000,
};

// A multimedia joystick's position (the JOYINFOEX values that input uses).
struct JoystickRawState {
    uint32_t X, Y, Z, R, U, V;  // 0 to 0xFFFF
    uint32_t Buttons;           // bit n: button n
    uint32_t POV;               // hundredths of a degree, 0xFFFF when centred
};

enum PadKind : int {
    PAD_KIND_XINPUT = 0,
    PAD_KIND_DIRECTINPUT = 1,
    PAD_KIND_JOYSTICK = 2,
};

struct PadRecord {
    int kind;                // PadKind
    int xinputIndex;         // XInput user index, -1 for the other kinds
    void* device;            // DirectInput device
    void* event;             // its notification event
    void* effects[2];        // force-feedback effects for the two motors (may be null)
    int joystickId;          // multimedia joystick id
    int hasZR;               // the joystick reports both a Z and an R axis
    int lastPollTime;        // timer value of the last read, -1 before the first
    XInputRawState xinput;
    PadState state;
    char instanceName[260];
    char productName[260];
    int deadZone;            // in 1/65536 of the half range
    int vibrationPower[2];   // wanted motor power, 0-1000
    int vibrationApplied[2]; // what the motors were last given
};

struct InputState {
    int started;
    int starting;
    int directInputVersion;   // 0 (none), 7 or 8
    uint8_t keys[256];        // KeyState: bit 7 set = down
    int mouseButtons;         // MOUSE_INPUT_ bits of the buttons down at the last refresh
    int mouseButtonLog;       // buttons pressed over the window since the last GetMouseInput
    int keyboardRefreshing;   // re-entry guards
    int padRefreshing;
    int padCount;
    PadRecord pads[MAX_PADS];
};

extern InputState Input;

// For each pad, 32 rows (one per pad bit) of 4 key codes; a code <= 0 is an empty place.
extern int PadKeyTable[MAX_PADS][32][PAD_KEYS_PER_BIT];
extern int PadKeyTableFilled;
void FillDefaultPadKeyTable();
// SetPadPovAsDirections: POV hat 0 of every pad also gives the direction bits (0 by
// default). A setting: it survives input's restarts.
extern int PadPovAsDirections;

// ---- arithmetic (used by the back ends, tested on the host) ---------------------------

// A stick value (-32768..32767) beyond the dead zone scaled to -1000..1000.
int XInputStickAxis(int raw, int deadZone);
// A trigger value (0..255) beyond the dead zone scaled to 0..1000.
int XInputTriggerAxis(int raw, int deadZone);
// Fills a PadState from an XInput state by the controller mapping.
void MapXInputState(const XInputRawState& raw, int deadZone, PadState* out);
// A joystick axis (0..0xFFFF) to -1000..1000 around the centre's dead zone.
int JoystickAxis(uint32_t raw, int deadZone);
void MapJoystickState(const JoystickRawState& raw, int hasZR, int deadZone, PadState* out);
// All zero, POV hats centred.
void ClearPadState(PadState* state);
// Direction bits from X and Y, button bits 4-27 from buttons 0-23.
int PadStateToBits(const PadState& state);
// The bits whose key-table row holds a key that is down in keys.
int FoldKeyboardBits(const int table[32][PAD_KEYS_PER_BIT], const uint8_t keys[256]);
// KeyState from GetKeyboardState's 256 virtual-key bytes through the rows of the
// keyboard layout in use (UseKeyboardLayout; none chosen: the Japanese arrangement's).
void KeyStateFromVirtualKeys(const uint8_t virtualKeys[256], uint8_t keys[256]);

// The virtual key that a keyboard layout gives the key at each scan code 0-127 (0: no
// key there).
struct KeyboardLayoutKeys {
    uint8_t virtualKeyAt[128];
};
// Key codes are the keys' places (scan codes), but GetKeyboardState tells virtual keys,
// which the layout puts where it likes. The keys whose place every layout agrees on
// have fixed rows. For the others: on the Japanese arrangement (the ";+" and ":*" keys
// right of L) they are read by the symbol they carry, as DirectInput names them there
// (KEY_AT for "@", KEY_COLON for ":", KEY_PREVTRACK for "^", KEY_YEN, KEY_BACKSLASH
// and KEY_BACKSLASH_JP for the "\ _" key...); on any other layout each of those codes
// reads the virtual key that the layout has at the code's own place.
void UseKeyboardLayout(const KeyboardLayoutKeys& layout);
// 1 when the layout has the Japanese arrangement.
int IsJapaneseKeyboardArrangement(const KeyboardLayoutKeys& layout);
// POV angle (hundredths of a degree, -1 or 0xFFFF.. when centred) to direction bits:
// each direction covers 135 degrees around its own, so diagonals give two bits.
int PovToDirectionBits(int32_t angle);
// Pad bits of a state, with POV hat 0 folded into the directions when asked to.
int PadStateToBits(const PadState& state, int povAsDirections);

// ---- what input needs from the window and the lifecycle --------------------------------
// This table points the other way from a back end: it is what input calls back into the
// library, and it is the same on every platform (the main window and the lifecycle, in
// KrInput.cpp), so there is no platform's table to choose. It keeps the back end's shape
// all the same, so that input tests run without a window: LibraryInputHost() is the
// library's own, SetInputHostForTest replaces it, and the table in use is never null.
struct InputHost {
    int (*windowActive)();        // 1 while the main window is active and not minimised
    void (*waitWhileInactive)();
    int (*closeRequested)();      // 1 once the window was asked to close
    int (*pumpMessagesCore)();    // 0 to go on, non-zero once the program must end
    int (*isMainThread)();
    void* (*mainWindow)();        // null before the window exists
    int (*windowMode)();          // 1 windowed, 0 full screen
    int (*osVersionCode)();
    void (*fatalError)(const char* message);  // does not return
};
const InputHost* LibraryInputHost();
// Replaces the library's host in tests; null restores it.
void SetInputHostForTest(const InputHost* host);
// The host in use.
const InputHost& CurrentInputHost();

// ---- the device back end ----------------------------------------------------------------
// Windows: DirectInput, XInput and the multimedia joystick calls (Windows/KrInputWin.cpp);
// host builds: a machine without keyboard, pads or cursor (Posix/KrInputPosix.cpp).
struct InputBackend {
    // Opens the devices and fills Input.pads; 0 or -1 (having released what it opened).
    int (*start)();
    void (*stop)();
    // Fills Input.keys; 1 when fresh data was read.
    int (*refreshKeyboard)(int pumpFirst);
    // Reads pad index (< Input.padCount) into its PadState; 0, or -1 when the program must end.
    int (*refreshPad)(int index);
    void (*reacquire)(int windowActive);
    // Gives the motors their wanted power while active, and stops them while inactive.
    void (*applyVibration)(int windowActive);
    // Shows (1) or hides (0) the cursor over the main window now.
    void (*showCursor)(int show);
    // The cursor's position on the screen, and the screen position of the main window's
    // client area (0, 0 without a window).
    void (*readCursor)(int* x, int* y, int* clientX, int* clientY);
    // The keyboard layout in use, for the GetKeyboardState path (all 0 where the
    // platform has no layout).
    void (*readKeyboardLayout)(KeyboardLayoutKeys* out);
};
const InputBackend* PlatformInputBackend();
// Replaces the platform's back end in tests; null restores the platform's.
void SetInputBackendForTest(const InputBackend* backend);

// ---- the subsystem ------------------------------------------------------------------------
int InitializeInput();
int TerminateInput();
int RefreshKeyboard(int pumpFirst);
int RefreshPad(int index);
int ReacquireInputDevices();
// On every activation change: motors run only while the window is active.
int ApplyPadVibrationState();
// Once per frame from the message pump: keyboard and pad refresh, vibration service.
int RefreshInputFrame();
// The window procedure's mouse-button log (MOUSE_INPUT_ bits): a button pressed over the
// window reads as down at the next GetMouseInput even when it was let go before it.
int NoteMouseButton(int button);
const uint8_t* GetKeyState();
// The common start of the public reads: waits while the window is inactive and starts
// input when it is not running. Returns 1 to go on; otherwise the read returns *result.
int BeginInputRead(int* result);

// The cursor is shown and hidden only through SetCursorVisible (Korin.h), which keeps
// what it last applied. The window stores its own choice (shown when windowed, hidden in
// full screen, shown at shutdown) in WindowState.CursorShown and applies it with
// SetCursorVisible(-1); its window procedure only keeps a hidden cursor hidden.

}  // namespace Korin
