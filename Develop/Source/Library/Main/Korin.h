// Korin.h - the public interface of the Korin game library.
//
// One flat set of calls: choose the window mode, call LibraryStartup, then run your own
// frame loop (PumpMessages, input, drawing, PresentScreen, GetTimeMs) and finally call
// LibraryShutdown. Everything the program creates is an int handle; calls return 0 (or
// a new handle) on success and -1 on failure, and write the reason to "Log.txt".
//
// Every comment here is the call's reference (tools/make-docs.sh makes it a web page):
// what it does, its arguments, what it returns, the log line of each failure ("Log:",
// in the log's Japanese; a failure without one says "nothing logged"), and "Start-up
// setting" for the settings that are refused once LibraryStartup has run. A setting
// that refuses logs why: "<call> はライブラリの初期化後には変更できません" for a start-up
// setting after start-up, "<call> に <value> は指定できません" for a value it does not
// take, "<call> に渡された値は使えません" for a null or unusable text or pointer. Calls that
// touch the screen or input wait while the window is in the background (the frame loop
// simply stops there). Include <windows.h>, when you need it, before this header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korin {

// Local date and time, as filled by ReadLocalDateTime and used for file times.
struct DateTime {
    int Year;    // four digits
    int Month;   // 1-12
    int Day;     // 1-31
    int Hour;    // 0-23
    int Minute;  // 0-59
    int Second;  // 0-59
};

// ---- library lifecycle and time -------------------------------------------------------

// Starts the library: empties "Log.txt" and starts it anew, opens the window, then
// input, sound and graphics, in that order. Call it once, after the start-up settings.
// Returns 0 on success (also when the library is already started), -1 on failure, after
// undoing what it had started. A missing sound device is no failure: the program runs
// silent. Log: "二重起動されています、ソフトを終了します" (another copy of the program
// runs; it is appended to that copy's log instead), "ウインドウの作成に失敗しました",
// "非同期読み込み処理を行うスレッドの立ち上げに失敗しました", "d3d9.dll の読み込みに失敗しました"
// and the other device lines of the graphics start-up, "キーボードイベントのセットアップが失敗しました".
int LibraryStartup();
// Deletes every handle, takes input, sound, graphics and the window down in the reverse
// order, and writes the memory report (the blocks still in use, if any) to the log.
// Always 0, also when the library was not started.
int LibraryShutdown();

// Milliseconds from the multimedia timer, never negative (wraps after about 24.8 days);
// -1 before LibraryStartup (the timer is loaded then). Nothing logged.
int GetTimeMs();
// Microseconds from the performance counter (or the multimedia timer); -1 when neither
// is available. Nothing logged.
int64_t GetTimeUs();
// Fills *out (may be null) with the local date and time. Always 0.
int ReadLocalDateTime(DateTime* out);
// 1: LoadImageHandle and LoadSoundHandle return at once with a handle whose file loads
// on the loading threads (the handle refuses drawing and playing, -1, until its load is
// done; PumpMessages finishes loads); 0 (the default): loads finish before they return.
// Read by every later load. Always 0.
int SetUseAsyncLoad(int flag);

// ---- handles --------------------------------------------------------------------------

// Deletes any handle: an image, a sound, or any other handle type; its number is never
// valid again (a new handle never gets it back soon). Returns 0, or -1 for a number that
// is no live handle (-1, a deleted one, one from before the last LibraryShutdown), with
// nothing logged. A load still running for the handle is waited for; one still queued
// is withdrawn. Images: draws already made with it still show in this frame; an image
// that is the draw target gives way to SCREEN_FRONT; sub-images cut from it keep its
// pictures, which go with the last of them. Sounds stop first. A program that never
// deletes its handles loses nothing: LibraryShutdown deletes the rest.
int DeleteHandle(int handle);

// ---- input: keyboard, game pads, mouse -------------------------------------------------

// Key codes, for IsKeyDown and the pad key tables.
// They are DirectInput keyboard scan codes: a code names a key by its place on the
// keyboard. On Japanese keyboards (the ";+" and ":*" keys right of L) the keys whose
// symbols differ from US keyboards read by symbol: KEY_AT for "@", KEY_COLON for ":",
// KEY_PREVTRACK for "^", KEY_YEN, and KEY_BACKSLASH, KEY_BACKSLASH_JP and KEY_UNDERLINE
// for the "\ _" key. Both Enter keys read as KEY_RETURN and KEY_NUMPADENTER, and with
// Num Lock off the numeric pad's keys read as the editing keys they stand for.
enum : int {
    KEY_ESCAPE = 0x01, KEY_1 = 0x02, KEY_2 = 0x03, KEY_3 = 0x04, KEY_4 = 0x05, KEY_5 = 0x06,
    KEY_6 = 0x07, KEY_7 = 0x08, KEY_8 = 0x09, KEY_9 = 0x0A, KEY_0 = 0x0B, KEY_MINUS = 0x0C,
    KEY_EQUALS = 0x0D, KEY_BACK = 0x0E, KEY_TAB = 0x0F, KEY_Q = 0x10, KEY_W = 0x11, KEY_E = 0x12,
    KEY_R = 0x13, KEY_T = 0x14, KEY_Y = 0x15, KEY_U = 0x16, KEY_I = 0x17, KEY_O = 0x18, KEY_P = 0x19,
    KEY_LBRACKET = 0x1A, KEY_RBRACKET = 0x1B, KEY_RETURN = 0x1C, KEY_LCONTROL = 0x1D, KEY_A = 0x1E,
    KEY_S = 0x1F, KEY_D = 0x20, KEY_F = 0x21, KEY_G = 0x22, KEY_H = 0x23, KEY_J = 0x24, KEY_K = 0x25,
    KEY_L = 0x26, KEY_SEMICOLON = 0x27, KEY_APOSTROPHE = 0x28, KEY_GRAVE = 0x29, KEY_LSHIFT = 0x2A,
    KEY_BACKSLASH = 0x2B, KEY_Z = 0x2C, KEY_X = 0x2D, KEY_C = 0x2E, KEY_V = 0x2F, KEY_B = 0x30,
    KEY_N = 0x31, KEY_M = 0x32, KEY_COMMA = 0x33, KEY_PERIOD = 0x34, KEY_SLASH = 0x35,
    KEY_RSHIFT = 0x36, KEY_MULTIPLY = 0x37, KEY_LALT = 0x38, KEY_SPACE = 0x39, KEY_CAPSLOCK = 0x3A,
    KEY_F1 = 0x3B, KEY_F2 = 0x3C, KEY_F3 = 0x3D, KEY_F4 = 0x3E, KEY_F5 = 0x3F, KEY_F6 = 0x40,
    KEY_F7 = 0x41, KEY_F8 = 0x42, KEY_F9 = 0x43, KEY_F10 = 0x44, KEY_NUMLOCK = 0x45,
    KEY_SCROLL = 0x46, KEY_NUMPAD7 = 0x47, KEY_NUMPAD8 = 0x48, KEY_NUMPAD9 = 0x49,
    KEY_SUBTRACT = 0x4A, KEY_NUMPAD4 = 0x4B, KEY_NUMPAD5 = 0x4C, KEY_NUMPAD6 = 0x4D, KEY_ADD = 0x4E,
    KEY_NUMPAD1 = 0x4F, KEY_NUMPAD2 = 0x50, KEY_NUMPAD3 = 0x51, KEY_NUMPAD0 = 0x52,
    KEY_DECIMAL = 0x53, KEY_OEM_102 = 0x56, KEY_F11 = 0x57, KEY_F12 = 0x58, KEY_KANA = 0x70,
    KEY_BACKSLASH_JP = 0x73, KEY_CONVERT = 0x79, KEY_NOCONVERT = 0x7B, KEY_YEN = 0x7D,
    KEY_PREVTRACK = 0x90, KEY_AT = 0x91, KEY_COLON = 0x92, KEY_UNDERLINE = 0x93, KEY_KANJI = 0x94,
    KEY_NUMPADENTER = 0x9C, KEY_RCONTROL = 0x9D, KEY_DIVIDE = 0xB5, KEY_SYSRQ = 0xB7,
    KEY_RALT = 0xB8, KEY_PAUSE = 0xC5, KEY_HOME = 0xC7, KEY_UP = 0xC8, KEY_PGUP = 0xC9,
    KEY_LEFT = 0xCB, KEY_RIGHT = 0xCD, KEY_END = 0xCF, KEY_DOWN = 0xD0, KEY_PGDN = 0xD1,
    KEY_INSERT = 0xD2, KEY_DELETE = 0xD3, KEY_LWIN = 0xDB, KEY_RWIN = 0xDC, KEY_APPS = 0xDD,
};

// Pad bits, the word GetPadInputBits returns.
// Four directions from the left stick (or the keys of the pad's key table), then the
// pad's buttons 1-24 in bits 4-27; bits 28-31 come only from the key table.
enum : int {
    PAD_BIT_DOWN = 0x1,
    PAD_BIT_LEFT = 0x2,
    PAD_BIT_RIGHT = 0x4,
    PAD_BIT_UP = 0x8,
    PAD_BIT_BUTTON1 = 0x10, PAD_BIT_BUTTON2 = 0x20, PAD_BIT_BUTTON3 = 0x40, PAD_BIT_BUTTON4 = 0x80,
    PAD_BIT_BUTTON5 = 0x100, PAD_BIT_BUTTON6 = 0x200, PAD_BIT_BUTTON7 = 0x400,
    PAD_BIT_BUTTON8 = 0x800, PAD_BIT_BUTTON9 = 0x1000, PAD_BIT_BUTTON10 = 0x2000,
    PAD_BIT_BUTTON11 = 0x4000, PAD_BIT_BUTTON12 = 0x8000, PAD_BIT_BUTTON13 = 0x10000,
    PAD_BIT_BUTTON14 = 0x20000, PAD_BIT_BUTTON15 = 0x40000, PAD_BIT_BUTTON16 = 0x80000,
    PAD_BIT_BUTTON17 = 0x100000, PAD_BIT_BUTTON18 = 0x200000, PAD_BIT_BUTTON19 = 0x400000,
    PAD_BIT_BUTTON20 = 0x800000, PAD_BIT_BUTTON21 = 0x1000000, PAD_BIT_BUTTON22 = 0x2000000,
    PAD_BIT_BUTTON23 = 0x4000000, PAD_BIT_BUTTON24 = 0x8000000,
};

// Pad selectors, for GetPadInputBits and the key tables.
// Pad n is n (the order in which the pads were found at start-up); adding
// INPUT_KEYBOARD folds the keyboard in through that pad's key table, and INPUT_KEYBOARD
// alone reads the keyboard through pad 1's table.
enum : int {
    INPUT_PAD1 = 1, INPUT_PAD2, INPUT_PAD3, INPUT_PAD4, INPUT_PAD5, INPUT_PAD6, INPUT_PAD7,
    INPUT_PAD8, INPUT_PAD9, INPUT_PAD10, INPUT_PAD11, INPUT_PAD12, INPUT_PAD13, INPUT_PAD14,
    INPUT_PAD15, INPUT_PAD16,
};
// <windows.h> has a macro of this name (1, for SendInput); Korin's selector replaces it.
// Include Korin.h after <windows.h>: the other order makes the compiler warn that the
// macro was redefined, and the selector would then be 1.
#ifdef INPUT_KEYBOARD
#undef INPUT_KEYBOARD
#endif
#define INPUT_KEYBOARD 0x1000

// 1 while the key (a KEY_ code) is down, else 0 (also for a code outside 0-255). Reads
// the keyboard at most once per millisecond, running the message pump first, so a loop
// that only polls keys still sees the window close. Before LibraryStartup it starts
// input on its own and returns the result of that (0, or -1 when it failed).
int IsKeyDown(int keyCode);
// The PAD_BIT_ word of a pad selector (INPUT_PAD1 ... INPUT_PAD16, each optionally with
// INPUT_KEYBOARD): the pad's stick and buttons, with the keyboard folded in through the
// pad's key table when asked for. 0 for a pad that was not found (without
// INPUT_KEYBOARD). POV hats give no direction bits unless SetPadPovAsDirections(1).
int GetPadInputBits(int selector);
// The cursor in back-buffer coordinates: windowed, relative to the client area (and
// scaled with the window); in full screen, the display's pixels as they are (see
// GetMouseScreenPosition for the screen's). Either pointer may be null. Returns 0.
int GetMousePosition(int* x, int* y);
// 1 shows and 0 hides the cursor over the window; -1 applies the stored choice again
// (for a cursor that something else showed or hid). Always 0.
int SetCursorVisible(int flag);

// Mouse buttons, the bits GetMouseInput returns.
enum : int {
    MOUSE_INPUT_LEFT = 0x1,
    MOUSE_INPUT_RIGHT = 0x2,
    MOUSE_INPUT_MIDDLE = 0x4,
    MOUSE_INPUT_X1 = 0x8,   // the first side button ("back")
    MOUSE_INPUT_X2 = 0x10,  // the second side button ("forward")
};
// The MOUSE_INPUT_ bits of the buttons that are down now over the window, and of those
// pressed over it since the last call (so a click shorter than a frame is still seen,
// once). -1 when input cannot start (nothing more logged than that start's lines).
int GetMouseInput();
// Whole notches the wheel turned since the last call: positive away from the user,
// negative towards. What is left of a notch (wheels with finer steps) waits for the next
// call. 0 also when input cannot start.
int GetMouseWheelRotation();
// The same for the horizontal wheel (tilt): positive to the right.
int GetMouseHWheelRotation();
// The cursor in the screen's pixels, the coordinates that drawing uses: windowed as
// GetMousePosition; in full screen letterboxed by FS_DESKTOP or FS_LARGEST, mapped
// through the letterbox, so that positions in the black bars fall outside 0 to
// width - 1 (or height - 1). Either pointer may be null. Returns 0.
int GetMouseScreenPosition(int* x, int* y);
// Replaces the key table of a pad (INPUT_PAD1 ... INPUT_PAD16): for each of its 32 bits,
// four key codes that set it while down; a code of 0 or below is an empty place. Allowed
// at any time, also before LibraryStartup (the table then stays, and pad 1's default
// table does not replace it). 0, or -1 and the table unchanged. Log:
// "パッドのキー割り当てにパッド番号 %d は指定できません( 1 から 16 まで )",
// "パッド %d のキー割り当ての表が指定されていません" (null table),
// "パッドのキー割り当てにキーコード %d は指定できません( 255 まで、0 以下は空き )".
// Pad 1's default: Down, Left, Right and Up on the arrows and numeric-pad 2, 4, 6, 8;
// buttons 1-10 on Z, X, C, A, S, D, Q, W, Escape and Space; the other pads' are empty.
int SetPadKeyTable(int pad, const int table[32][4]);
// Copies the key table of a pad (INPUT_PAD1 ... INPUT_PAD16) into table. 0, or -1 with
// the first two log lines of SetPadKeyTable.
int GetPadKeyTable(int pad, int table[32][4]);
// 1: POV hat 0 of every pad (a DirectInput pad's hat, an XInput controller's D-pad)
// also gives the direction bits, diagonals two of them; 0 (the default): hats give none.
// Allowed at any time. Always 0.
int SetPadPovAsDirections(int on);

// ---- window ---------------------------------------------------------------------------

// TRUE: windowed, FALSE: full screen (the default). Before LibraryStartup it only
// chooses the mode; afterwards it restyles the window and rebuilds the screen in the new
// mode, and returns the result of that rebuild (0, or -1 with the graphics' log lines).
// 0 when the mode is already the one asked for.
int ChangeWindowMode(int windowed);
// Call once per frame: dispatches the window's messages (at most five while the window
// is active) and runs the per-frame services (streaming sound, finished loads, input).
// While the window is in the background it does not return until the window is active
// again. 0 while the program may go on, -1 once it must end (the window was closed or a
// quit message came), and -1 from then on.
int PumpMessages();
// The window's title (null: none, which shows "Korin"); may be changed at any time.
// Always 0.
int SetMainWindowTitle(const char* title);
// The window class name (the title, or "K123987R", when none is set); a second copy of
// the program with the same class name is refused. Start-up setting: -1 afterwards.
int SetMainWindowClassName(const char* className);
// The main window's handle (an HWND), for calls of your own to the system; null before
// LibraryStartup and after LibraryShutdown.
void* GetMainWindowHandle();

// ---- file access ----------------------------------------------------------------------
// Every load reads through one replaceable table of twelve file operations. The default
// table looks for a path first inside a KRA archive that stands in for a folder
// ("C:\GAME\DATA.KRA" for "C:\GAME\DATA\...") and then on disk.

// An open stream (0 when an open fails).
using StreamHandle = uintptr_t;
// An open directory search (-1 when a search fails).
using FindHandle = intptr_t;

// One directory search result.
struct FindResult {
    char Name[260];  // file name without its folder
    int IsDirectory;  // 1 for a folder
    uint64_t Size;    // bytes
    DateTime CreationTime;   // local time
    DateTime LastWriteTime;  // local time
};

// The file operations, in their fixed slot order (the table is copied as a whole).
// Seek origins: 0 from the start, 1 from the current position, 2 from the end.
struct StreamFunctions {
    // Opens a file for reading: useCache reads ahead on a thread, blockRead reads the
    // whole file at the open, asynchronous lets Read return before the data is there
    // (IsIdle tells when it is). The stream, or 0.
    StreamHandle (*Open)(const char* path, int useCache, int blockRead, int asynchronous);
    int (*Close)(StreamHandle stream);  // 0, or -1 for no such stream
    int64_t (*Tell)(StreamHandle stream);  // the position in bytes
    int (*Seek)(StreamHandle stream, int64_t offset, int origin);  // 0 or -1
    // Returns the number of whole blocks read.
    size_t (*Read)(void* buffer, size_t blockSize, size_t count, StreamHandle stream);
    int (*Eof)(StreamHandle stream);     // non-zero once a read met the end
    int (*IsIdle)(StreamHandle stream);  // 1 when no asynchronous read is pending
    int (*SetCurrentDir)(const char* path);  // 0 or -1
    int (*GetCurrentDir)(char* buffer);  // buffer of at least 260 bytes
    FindHandle (*SearchFirst)(const char* pattern, FindResult* out);  // pattern may hold * and ?
    int (*SearchNext)(FindHandle find, FindResult* out);              // 0, or -1 when done
    int (*SearchClose)(FindHandle find);                              // 0, or -1 for no such search
};

// Copies a table over the current one; null puts the default table back (archives and
// plain files, or plain files only after SetArchivesDisabled(1)). Loads already running
// keep the table they started with. Returns 0.
int SetStreamFunctions(const StreamFunctions* table);
// The table in use.
const StreamFunctions* GetStreamFunctions();

// Opens through the current table's Open; the stream, or 0 (nothing logged).
StreamHandle StreamOpen(const char* path, int useCache, int blockRead, int asynchronous);
// The current table's Close.
int StreamClose(StreamHandle stream);
// The current table's Tell.
int64_t StreamTell(StreamHandle stream);
// The current table's Seek (origins 0 start, 1 current, 2 end).
int StreamSeek(StreamHandle stream, int64_t offset, int origin);
// The current table's Read: whole blocks read.
size_t StreamRead(void* buffer, size_t blockSize, size_t count, StreamHandle stream);
// The current table's Eof.
int StreamEof(StreamHandle stream);
// The current table's IsIdle.
int StreamIsIdle(StreamHandle stream);
// The current table's SetCurrentDir: the folder relative paths start from.
int StreamSetCurrentDir(const char* path);
// The current table's GetCurrentDir (buffer of at least 260 bytes).
int StreamGetCurrentDir(char* buffer);

// The full form of a path against currentDir (null: the current directory), with its
// "." and ".." parts resolved and backslashes as separators. out holds at least 260
// bytes. 0, or -1 when the result would not fit (nothing logged).
int MakeFullPath(const char* path, char* out, const char* currentDir);

// Archive settings, read at each use. The extension tried for an archive standing in
// for a folder ("KRA"; at most 63 characters). 0, or -1 for null, "" or a longer one.
int SetArchiveExtension(const char* extension);
// The key string of every archive opened by path (null or "" for none; krpack's
// --key-file or $KRPACK_KEY when the archive was made). Always 0.
int SetArchiveKeyString(const char* keyString);
// With 1, a plain file of the path is tried before any archive. Always 0.
int SetPlainFilesFirst(int on);
// With 1, the default table reads plain files only (takes effect at the next
// SetStreamFunctions(nullptr)). Always 0.
int SetArchivesDisabled(int on);
// With 1, an archive found by path is read into memory whole when it is first used.
// Always 0.
int SetArchiveLoadWhole(int on);
// The two built-in key bytes of the archive format: the fill of the key used when an
// archive has no key string, and the byte of the fallback key. Other values only suit
// archives made with the same values (krpack --key-fill, --fallback-fill). Each 0-255;
// -1 for a value out of range.
int SetArchiveKeyDefaults(int noKeyFill, int fallbackFill);

// ---- image loading --------------------------------------------------------------------
// Image files are read by the program's own readers first, in the order they were added,
// then by the built-in BMP, JPEG, PNG, TGA, DDS, TIFF and raw BGRA readers.

// The operations of one open stream that a reader reads with, called with
// StreamSource::stream.
struct StreamSourceFunctions {
    int64_t (*Tell)(StreamHandle stream);  // the position in bytes
    int (*Seek)(StreamHandle stream, int64_t offset, int origin);  // origins 0, 1, 2; 0 or -1
    size_t (*Read)(void* buffer, size_t blockSize, size_t count, StreamHandle stream);  // whole blocks read
    int (*Eof)(StreamHandle stream);     // non-zero once a read met the end
    int (*IsIdle)(StreamHandle stream);  // 1 when no read is pending
    int (*Close)(StreamHandle stream);   // not for readers: whoever opened the stream closes it
};
// What a reader reads from: one open stream (a file, an archive member or a block of
// memory) and its operations. The reader does not close it.
struct StreamSource {
    StreamSourceFunctions functions;  // the stream's operations
    StreamHandle stream;              // the argument of every operation
};

// ---- images in memory -----------------------------------------------------------------
// Pictures that the program makes or changes itself (CreateImageFromPixelImage turns
// one into an image handle; image readers fill one). Pixels come from the library's
// tracked memory: make them with the calls below and free them with ReleasePixelImage.

// Kinds of ColorFormat: plain pixels or DXT1-DXT5 blocks of 4 x 4 pixels.
enum : uint8_t {
    COLOR_KIND_PLAIN = 0,
    COLOR_KIND_DXT1 = 1,
    COLOR_KIND_DXT2 = 2,
    COLOR_KIND_DXT3 = 3,
    COLOR_KIND_DXT4 = 4,
    COLOR_KIND_DXT5 = 5,
};

// One palette entry; as a little-endian 32-bit value it reads 0xAARRGGBB.
struct PaletteEntry {
    uint8_t Blue;   // 0-255
    uint8_t Green;  // 0-255
    uint8_t Red;    // 0-255
    uint8_t Alpha;  // 0-255 (0 transparent)
};

// How a pixel is laid out: channel masks and shifts (16-, 24- and 32-bit pixels), a
// palette (8-bit pixels), per-channel integer or float pixels, or DXT blocks. Make one
// with MakeArgb8Format, MakeXrgb8Format or MakeMaskFormat rather than by hand.
struct ColorFormat {
    uint8_t Kind;          // COLOR_KIND_*: 0 plain, 1-5 DXT1-DXT5 (4 x 4 blocks)
    uint8_t ChannelCount;  // per-channel formats: channels in memory order R, G, B, A; 0 for mask formats
    uint8_t ChannelBits;   // per-channel formats: bits per channel
    uint8_t IsFloat;       // per-channel formats: 1 = float channels (16 bits half, 32 bits single)
    uint8_t BytesPerPixel;  // 1-4 for mask and palette formats
    uint8_t BitsPerPixel;   // 8, 16, 24 or 32
    uint8_t PadShift;  // lowest bit of PadMask
    uint8_t PadBits;   // bits in PadMask
    uint8_t RedBits, GreenBits, BlueBits, AlphaBits;  // 0 = channel absent
    uint8_t RedShift, GreenShift, BlueShift, AlphaShift;  // lowest bit of each channel
    uint32_t RedMask, GreenMask, BlueMask, AlphaMask;  // each channel's bits in a pixel
    uint32_t PadMask;  // bits that belong to no channel
    // 8-bit formats: the colors of the indices. The masks above then describe an entry
    // read as a 32-bit value (red 8 bits at 16, green at 8, blue at 0).
    PaletteEntry Palette[256];
};

// An image in main memory: a block of pixels described by a ColorFormat.
struct PixelImage {
    ColorFormat Format;  // how the pixels are laid out
    int32_t Width;       // in pixels
    int32_t Height;      // in pixels
    int32_t Pitch;     // bytes from one row to the next (DXT: one row of 4 x 4 blocks)
    uint8_t* Pixels;   // top row first; owned unless the image is a MakeSubImage view
    int32_t MipLevels;  // levels stored one after another; 0 and 1 both mean one
    uint32_t CubeFaces;  // 0 flat, 6 cube map (faces one after another, each with its levels)
    // The Pixels that MakeSubImage lent this record. While Pixels still equals it the
    // record is a view; a copy of it that was given pixels of its own is not.
    uint8_t* LentPixels;
};

// Clears *format and describes a mask format: bitsPerPixel 8, 16, 24 or 32 and the four
// channel masks (0: the channel is absent), or, with channelCount and channelBits both
// above 0, a per-channel format (isFloat 1: float channels). Always 0.
int MakeMaskFormat(ColorFormat* format, int bitsPerPixel, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                   uint32_t alphaMask, int channelCount, int channelBits, int isFloat);
// 32-bit pixels 0xAARRGGBB. Always 0.
int MakeArgb8Format(ColorFormat* format);
// 32-bit pixels 0x..RRGGBB, the top byte unused. Always 0.
int MakeXrgb8Format(ColorFormat* format);
// An image of width x height pixels of the format in *image, its Pitch the row rounded
// up to 4 bytes; the pixels are not cleared. 0, or -1 for a size that is not positive or
// too large for 32-bit sizes, or when memory is short (nothing logged besides the
// memory manager's line).
int CreatePixelImage(int width, int height, const ColorFormat* format, PixelImage* image);
// CreatePixelImage with the ARGB8 format.
int CreateArgb8Image(int width, int height, PixelImage* image);
// CreatePixelImage with the XRGB8 format.
int CreateXrgb8Image(int width, int height, PixelImage* image);
// Frees the pixels and zeroes the record (a view of another image's pixels is only
// zeroed). Always 0.
int ReleasePixelImage(PixelImage* image);
// Sets every byte of a rectangle's pixels to 0, clipped to the image. -1 (nothing
// logged) when x or y lie beyond the image or width or height is not positive.
int ClearImageRect(PixelImage* image, int x, int y, int width, int height);
// Sets a rectangle (clipped, as ClearImageRect) to a colour of 8-bit channels; 8-bit
// images stay as they are.
int FillImageRect(PixelImage* image, int x, int y, int width, int height, int red, int green, int blue, int alpha);
// Sets the whole image to a colour of 8-bit channels (8-bit images stay). Always 0.
int FillPixelImage(PixelImage* image, int red, int green, int blue, int alpha);
// One pixel in 8-bit channels; a compressed image is converted to ARGB8 first. -1
// (nothing logged) for a position outside the image, or when that conversion fails.
int SetImagePixel(PixelImage* image, int x, int y, int red, int green, int blue, int alpha);
// Reads one pixel as 8-bit channels (any output may be null), as SetImagePixel.
int GetImagePixel(PixelImage* image, int x, int y, int* red, int* green, int* blue, int* alpha);
// Mirrors the image left to right in place; -1 for an image without pixels.
int MirrorImageHorizontal(PixelImage* image);
// Turns the image by 180 degrees in place; -1 for a compressed image.
int RotateImage180(PixelImage* image);

// ---- image readers --------------------------------------------------------------------

// A reader of an image file format of the program's own. It reads from the start of the
// source and returns 0 when it recognised the data and filled *image (made with
// CreatePixelImage or CreateArgb8Image), or -1 to let the next reader try.
using ImageReader = int (*)(StreamSource* source, PixelImage* image);
// Adds a reader, tried before the built-in ones in the order added (at most 10); -1 when
// the list is full ("画像読み込み関数は %d 個までしか登録できません") or the reader is null.
int AddImageReader(ImageReader reader);
// Removes every reader added. Always 0.
int ClearImageReaders();
// Premultiplies the colors of loaded images by their alpha (off by default). Always 0.
int SetImageLoadPremultipliedAlpha(int on);
// With premultiplied alpha on: images without alpha get alpha 0 (and color 0) where their
// color is color (0xRRGGBB). Off, black, by default. Always 0.
int SetImageLoadTransparentColor(int on, uint32_t color);
// With 1, 32-bit BMPs whose alpha bytes are all 0 load as opaque XRGB (off by default).
// Always 0.
int SetCheckBmpAlpha(int on);
// The most pixels an image file may have (width x height; 64 Mi by default); a larger
// one is refused by the readers before any memory is taken for it. 0, or -1 for a value
// outside 1 to 536870911. Log: "画像の最大ピクセル数に %.0f は指定できません( 1 から %d まで )".
int SetImageReadMaxPixels(int64_t pixels);

// ---- graphics: screen, images, drawing -----------------------------------------------

// The back buffer as draw target, shown by PresentScreen.
constexpr int SCREEN_BACK = -2;
// The front buffer as draw target (the default after start-up): what is drawn shows at
// once.
constexpr int SCREEN_FRONT = -4;

// Full-screen scaling mode: a display mode of exactly the screen size (else as
// FS_DESKTOP).
constexpr int FS_EXACT = 0;
// Full-screen scaling mode: the desktop's size, the screen letterboxed into it (else as
// FS_LARGEST).
constexpr int FS_DESKTOP = 1;
// Full-screen scaling mode: the largest display mode, the screen letterboxed into it
// and filtered.
constexpr int FS_LARGEST = 2;

// How the source colour meets the draw target.
enum class BlendMode : int {
    None = 0,           // copy (transparent parts by alpha test or alpha)
    Alpha = 1,          // mix by the parameter 0..255
    Add = 2,            // add source x parameter
    Subtract = 3,       // subtract source x parameter
    Multiply = 4,       // multiply by the source colour
    AddStep = 5,        // add, the emulated subtraction's middle step
    KeepDest = 8,       // leave the target as it is
    InvertDest = 9,     // invert the target under the source
    InvertSource = 10,  // draw the inverted source, mixed by the parameter
    MultiplyAlpha = 11, // multiply, transparent parts acting as white
    AlphaBright4 = 12,  // source x 4, mixed by the parameter
    AddBright4 = 13,    // source x 4, added
    CopySource = 14,    // copy the source including its alpha
    AddAttenuate = 15,  // add, attenuating the target by the source alpha
    PremulAlpha = 17,   // premultiplied mix
    PremulAdd = 18,     // premultiplied add
    PremulSubtract = 19 // premultiplied subtract
};

// Texture filtering of drawn images.
enum class DrawMode : int {
    Nearest = 0,     // the nearest texel
    Bilinear = 1,    // the four nearest, mixed
    Anisotropic = 2  // filtered along the slant of a deformed image
};

// One display mode, as DescribeDisplayMode gives it.
struct DisplayModeInfo {
    int Width;          // pixels
    int Height;         // pixels
    int ColorBitDepth;  // bits per pixel
    int RefreshRate;    // Hz (0: the display's default)
};

// The screen's size, colour depth (0 or 16, 32; 8 is taken too) and full-screen refresh
// rate (0: any). Before LibraryStartup it only stores them (0). Afterwards it rebuilds
// the screen and returns 0 when the screen now has the requested size (windowed: also
// the depth and rate), -2 when it fell back to 640 x 480, -1 otherwise. -1 at once,
// for a width or height not above 0 or another depth. Log (after
// start-up): "画面モード変更処理を開始します", "予期せぬ画面モード変更不能現象が起きました2"
// when no mode could be made, and the device lines of the rebuild.
int SetScreenMode(int width, int height, int colorBitDepth, int refreshRate);
// The screen's size (640 x 480 when unset); either pointer may be null. Always 0.
int GetScreenSize(int* width, int* height);
// The screen's colour depth (16 when unset; windowed, the desktop's).
int GetScreenColorBitDepth();
// The number of display modes of 16 bits or more.
int CountDisplayModes();
// Display mode index (0 to CountDisplayModes() - 1); all fields -1 for another index.
DisplayModeInfo DescribeDisplayMode(int index);
// 1 (the default): PresentScreen waits for the display's vertical blank; 0: it does not.
// Start-up setting: -1 afterwards.
int SetVSyncWait(int flag);
// The colour ClearDrawTarget clears to, each channel clamped to 0-255. Always 0.
int SetBackgroundColor(int red, int green, int blue);
// FS_EXACT (the default), FS_DESKTOP or FS_LARGEST; read whenever the screen is built.
// -1 for another value.
int SetFullScreenScalingMode(int mode);
// Full-scene anti-aliasing: the device's multisample type and quality, lowered to what
// the device can do. Start-up setting: -1 afterwards.
int SetMultiSampleQuality(int type, int quality);
// The function that reloads every image after the device was rebuilt (null: the built-in
// reloader, which reads each image's file or kept pixels again). Always 0.
int SetImageRestoreCallback(void (*callback)());

// Shows the back buffer (waiting for the vertical blank unless switched off). 0, or -1
// before LibraryStartup, once the program is ending, or when the device refused (the
// frame is dropped; the next present tries again; nothing logged).
int PresentScreen();
// Clears the whole draw target to the background colour. 0, or -1 before LibraryStartup.
int ClearDrawTarget();
// Clears the rectangle (left, top, right, bottom) of the draw target to the background
// colour; a null rectangle, or a negative left or top, clears all of it.
int ClearDrawTarget(const int* rect);

// Loads an image file (BMP, JPEG, PNG, TGA, DDS, TIFF, raw BGRA, or a format of an
// ImageReader; with a companion "name_a.ext" as its alpha) into a new image handle; flag
// is accepted and has no effect. The handle, or -1. Log: "画像ファイル %s がありません"
// (with the full path), "右記のグラフィックファイルのロードに失敗しました：%s" (not an image),
// "テクスチャの作成に失敗しました" and the other texture lines. With SetUseAsyncLoad(1) the
// handle comes at once and a failed load deletes it later.
int LoadImageHandle(const char* fileName, int flag = 0);
// A new image of the rectangle (x, y, width, height) of another, sharing its textures
// (no pixels are copied); the rectangle is cut to the source's right and bottom edges.
// The handle, or -1 (nothing logged) for a source that is no image or still loading, or
// x or y outside it, or a width or height not above 0.
int CreateSubImageHandle(int x, int y, int width, int height, int sourceHandle);
// A new image handle with the pixels of *image (and the alpha of *alphaImage, of the
// same size, when given); the library keeps its own copy. The handle, or -1. Log: the
// texture lines of LoadImageHandle.
int CreateImageFromPixelImage(const PixelImage* image, const PixelImage* alphaImage = nullptr);
// An empty image that can be a draw target (SetDrawTarget); alpha: it keeps an alpha
// channel. The handle, or -1 with the texture lines of LoadImageHandle.
int CreateDrawTargetImage(int width, int height, int alpha = 0);
// The size of an image (SCREEN_BACK and SCREEN_FRONT: the screen's); either pointer may
// be null. 0, or -1 for no image or one still loading (nothing logged).
int GetImageSize(int handle, int* width, int* height);
// The transparent colour (0xRRGGBB, default black) of images made from now on. Always 0.
int SetImageTransparentColor(int rgb);
// The largest texture side for images made from now on (0: the device's). Always 0.
int SetImageMaxTextureSize(int size);
// 1: images made from now on can be draw targets. Always 0.
int SetImageDrawValid(int drawValid);

// Draws an image at (x, y), at its own size; transFlag TRUE leaves its transparent
// parts out. 0 (also when it lies outside the draw area), or -1 (nothing logged) before
// LibraryStartup or for no image or one still loading. The other draw calls return the
// same.
int DrawImage(int x, int y, int handle, int transFlag);
// DrawImage at a position between pixels.
int DrawImageF(float x, float y, int handle, int transFlag);
// The image stretched to the rectangle (x1, y1)-(x2, y2).
int DrawExtendImage(int x1, int y1, int x2, int y2, int handle, int transFlag);
// DrawExtendImage with positions between pixels.
int DrawExtendImageF(float x1, float y1, float x2, float y2, int handle, int transFlag);
// The image mirrored left to right, at (x, y).
int DrawTurnImage(int x, int y, int handle, int transFlag);
// DrawTurnImage at a position between pixels.
int DrawTurnImageF(float x, float y, int handle, int transFlag);
// The image deformed onto four corners: top-left, top-right, bottom-right, bottom-left.
int DrawModiImage(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int handle, int transFlag);
// DrawModiImage with positions between pixels.
int DrawModiImageF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int handle,
                   int transFlag);
// The rectangle (srcX, srcY, width, height) of the image at (x, y); turnFlag mirrors it.
// -1 also for a width or height not above 0.
int DrawRectImage(int x, int y, int srcX, int srcY, int width, int height, int handle, int transFlag,
                  int turnFlag);

// How later draws meet the draw target, with a parameter 0-255 (clamped). -1 for a mode
// that is not a BlendMode.
int SetBlendMode(BlendMode mode, int param);  // param 0..255
// The colour later draws are multiplied by, each channel 0-255 (clamped; 255, 255, 255
// draws images as they are). Always 0.
int SetDrawBrightness(int red, int green, int blue);
// The alpha test of later draws: a Direct3D comparison (1-8) against ref (0-255), or -1
// to let the blend mode choose. -1 for another func.
int SetDrawAlphaTest(int func, int ref);      // func -1: automatic
// The texture filtering of later draws. -1 for a value that is not a DrawMode.
int SetSamplingMode(DrawMode mode);
// The part of the draw target that later draws may change (right and bottom exclusive;
// swapped corners are put in order), cut to the target; an empty area draws nothing.
// Always 0.
int SetClipArea(int left, int top, int right, int bottom);
// Where later draws go: SCREEN_BACK, SCREEN_FRONT, or an image made by
// CreateDrawTargetImage (or a sub-image of it that is one whole texture). The clip area
// is reset when the size changes. 0, or -1 before LibraryStartup (nothing logged) or
// for a target that cannot be one; the target then stays as it was.
int SetDrawTarget(int target);                // SCREEN_BACK, SCREEN_FRONT or a draw-target image

// Blend images: a second image drawn into each image drawn while it is set. The blend
// image must cover the drawn image from its point (x, y) on, else the draw returns -1.
// Types and their parameters (ratio 0..255, border 1..255):
//   BLEND_IMAGE_CROSSFADE  ratio 0 draws the image, 255 the blend image, between a mix
//   BLEND_IMAGE_WIPE       the blend image's alpha is a wipe pattern: where it is above
//                          the ratio the image is drawn; border 1 gives a hard edge,
//                          larger borders a soft one (up to 64, up to 128, above 128
//                          give edges of a quarter, a half and the whole alpha range).
//                          Ratio 255 draws nothing. LoadBlendImage makes such patterns.
//   BLEND_IMAGE_MULTIPLY   the image times the blend image, colour and alpha
enum : int {
    BLEND_IMAGE_CROSSFADE = 0,
    BLEND_IMAGE_WIPE = 1,
    BLEND_IMAGE_MULTIPLY = 2,
};
// Sets the blend image of later image draws, its top-left corner meeting the drawn
// image's; handle -1 switches the blend image off. ratio and border are clamped. 0, or
// -1 for a type that is not a BLEND_IMAGE_*, a negative point or a handle that is no
// image ("SetBlendImage に <value> は指定できません").
int SetBlendImage(int handle, int type, int ratio = 0, int border = 1);
// SetBlendImage with the blend image's point (x, y) meeting the drawn image's top-left
// corner.
int SetBlendImageAt(int handle, int x, int y, int type, int ratio = 0, int border = 1);
// An image for wipes: its alpha is the file's brightness (white 255, black 0). The
// handle, or -1 with "画像ファイル %s がありません" for a file that cannot be read.
int LoadBlendImage(const char* fileName);

// 1 (the default) draws through the library's pixel shaders where the device runs them;
// 0 keeps to the fixed-function combiners. Both draw the same picture. Always 0.
int SetUsePixelShaders(int on);
// 1 when the library's pixel shaders were made on the current device, else 0.
int GetPixelShadersUsable();
// The key string of the library's embedded shader archive ("KorinPixelShaders"; before
// LibraryStartup only). Only a library whose shader set was packed under another key
// needs it: like every archive key it hides the bytecode, it does not protect it.
// Start-up setting: -1 afterwards. -1 also for null, "" or a string of 64 bytes or more.
int SetShaderArchiveKey(const char* keyString);

// Further render targets for pixel shaders that write more than one colour: index
// 1..(the device's count - 1) draws into handle (a draw-target image of the draw
// target's size) alongside the draw target; -1 takes the index's target away; index 0
// is SetDrawTarget. SetDrawTarget keeps them; deleting the image takes it away. 0, or -1
// for another index or an image that cannot be a target there ("SetDrawTargetAt に
// <value> は指定できません").
int SetDrawTargetAt(int index, int handle);
// How many render targets the device draws into at once (1 with most old devices; 0
// without a device).
int GetRenderTargetCount();

// Called around a rebuild of the device (a lost device, a screen-mode change): the lost
// callback before the device objects go (once per loss, however many tries the rebuild
// takes), the restored one once images, fonts, masks and targets are back. Null
// removes the callback. Always 0.
int SetDeviceLostCallback(void (*callback)(void* user), void* user);
// The callback called once a rebuilt device has everything back (see
// SetDeviceLostCallback). Always 0.
int SetDeviceRestoredCallback(void (*callback)(void* user), void* user);

// ---- masks ------------------------------------------------------------------------------
// With the mask screen in use, drawing shows only where the mask screen's byte is not 0
// (where it is 0 when reversed); elsewhere the draw target keeps what it had. The mask
// screen has the draw target's size (it grows with a larger target) and covers image
// targets as well as the screen; the target's alpha channel is left as it is. Mask
// handles hold byte masks that DrawMask writes into the mask screen. At most 512 mask
// handles exist at once; DeleteHandle deletes them too.

// How DrawMask meets the mask screen's bytes.
enum : int {
    MASK_COPY = 0,  // the mask's bytes replace the mask screen's
    MASK_OR = 1,    // the larger of the two bytes
    MASK_AND = 2,   // the smaller of the two bytes
};
// Makes the mask screen (all 0: nothing shows) and puts it in use; one made before is
// kept as it is. 0, or -1 before LibraryStartup or when it cannot be made, with one of
// "マスク用スクリーンテクスチャの作成に失敗しました", "マスク用イメージテクスチャの作成に失敗しました",
// "マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした" or
// "マスク描画用アルファチャンネルバッファで使用できるテクスチャフォーマットがありませんでした"
// (masking is then off).
int CreateMaskScreen();
// Deletes the mask screen (what was drawn through it is in the target). Always 0.
int DeleteMaskScreen();
// 1 puts the mask screen in use, 0 draws without it (its bytes are kept). 0, or -1 with
// "マスクスクリーンが作成されていません" when there is none, or a creation text of
// CreateMaskScreen.
int SetUseMaskScreen(int on);
// 1: draws show where the mask screen's byte is 0 instead. Always 0.
int SetMaskReverse(int on);
// Fills the whole mask screen with value (clamped to 0..255). 0, or -1 with
// "マスクスクリーンが作成されていません".
int FillMaskScreen(int value);
// A mask of width x height bytes, all 0. The handle, or -1 with "マスクのサイズが不正です"
// for a size below 1 or too large.
int MakeMask(int width, int height);
// A mask from an image file: each byte is the pixel's brightness (white 255, black 0).
// The handle, or -1 with "画像ファイル %s がありません" for a file that cannot be read.
int LoadMask(const char* fileName);
// Deletes a mask handle. 0, or -1 for a number that is no mask.
int DeleteMask(int handle);
// Writes width x height bytes (rows pitch bytes apart) into the mask from (x, y) on;
// what falls outside the mask is left out. 0, or -1 for no mask, null bytes, a size
// below 1 or a pitch below the width.
int SetMaskData(int handle, int x, int y, int width, int height, const unsigned char* bytes, int pitch);
// The size of a mask; either pointer may be null. 0, or -1 for no mask.
int GetMaskSize(int handle, int* width, int* height);
// Writes the mask into the mask screen with its top-left at (x, y), cut to the mask
// screen; mode MASK_*. 0, or -1 for no mask (nothing logged), another mode ("DrawMask に
// <mode> は指定できません") or with "マスクスクリーンが作成されていません".
int DrawMask(int x, int y, int handle, int mode);
// Writes value (clamped to 0..255) into the mask screen's rectangle (left, top)-(right,
// bottom), right and bottom exclusive, swapped corners put in order. 0, or -1 with
// "マスクスクリーンが作成されていません".
int DrawMaskBox(int left, int top, int right, int bottom, int value);

// ---- fonts and text -------------------------------------------------------------------
// A font handle is a font of the system (face, size, thickness, kind) with a cache of
// its rendered glyphs. DEFAULT_FONT (-2) stands for the default font wherever a font
// handle is taken; SetDefaultFont chooses it (default: "ＭＳ ゴシック", 16 pixels,
// thickness 6, plain). At most 40 font handles exist at once. Strings are in the font's
// character set: Shift-JIS with the default one.

// The default font, taken wherever a font handle is.
constexpr int DEFAULT_FONT = -2;

// Font kinds: plain (1 bit), with an edge (an outline of edge-size pixels), smoothed by
// the system's gray levels or by 4 x 4 or 8 x 8 supersampling. Any other value makes a
// plain font; on an 8-bit screen smooth kinds are made plain.
enum : int {
    FONT_KIND_PLAIN = 0x00,
    FONT_KIND_EDGE = 0x01,
    FONT_KIND_SMOOTH = 0x02,
    FONT_KIND_SMOOTH_EDGE = 0x03,
    FONT_KIND_SMOOTH4X4 = 0x12,
    FONT_KIND_SMOOTH4X4_EDGE = 0x13,
    FONT_KIND_SMOOTH8X8 = 0x22,
    FONT_KIND_SMOOTH8X8_EDGE = 0x23,
};

// Character sets of fonts (-1 in a call: the library's current one).
enum : int {
    FONT_CHARSET_DEFAULT = 0,
    FONT_CHARSET_SHIFTJIS = 1,
    FONT_CHARSET_HANGEUL = 2,
    FONT_CHARSET_BIG5 = 3,
    FONT_CHARSET_GB2312 = 4,
};

// How fonts keep their glyphs; read when a font is made.
struct FontCreateOptions {
    int NoTextureCache;   // 1: glyphs in memory only (such fonts draw only without a device)
    int No32BitTexture;   // 1: smooth kinds use 16-bit textures too
    int CacheCharCount;   // glyphs the cache holds, at most 2024; 0: chosen by the cell size
    int BlackBackground;  // 1: cache cells are transparent black, not transparent white
};
// The options of fonts made from now on; null restores the defaults (all 0). Returns 0.
int SetFontCreateOptions(const FontCreateOptions* options);
// Copies the current options to *out. 0, or -1 for a null pointer.
int GetFontCreateOptions(FontCreateOptions* out);

// Makes a font: options null takes the current FontCreateOptions; faceName null or ""
// the default face; -1 for size (16), thickness (6, weight = thickness x 100), kind (0),
// charSet (the current one), edgeSize (1; above 1 the kind gets an edge) and italic (0).
// handle -1 lets the library choose the number; asynchronous 1 makes the font on a
// loading thread (the handle is returned at once and is usable once made), -1 follows
// SetUseAsyncLoad. The new handle, or -1.
int CreateFontToHandle(const FontCreateOptions* options, const char* faceName, int size, int thickness, int kind,
                       int charSet = -1, int edgeSize = -1, int italic = -1, int handle = -1,
                       int asynchronous = -1);
// DeleteHandle for font handles only: 0, or -1 for anything else (nothing logged).
int DeleteFontHandle(int handle);
// The default font's settings (-1 or null: the default of that setting). Before
// LibraryStartup they are only stored; afterwards the default font follows them.
int SetDefaultFont(const char* faceName, int size, int thickness = -1, int kind = -1, int charSet = -1,
                   int edgeSize = -1, int italic = -1);
// The extra pixels between characters of the default font, now and when it is made
// again. Always 0.
int SetDefaultFontSpacing(int spacing);
// Extra pixels between the characters of a font.
int SetFontSpacing(int spacing, int handle);
int GetFontSpacing(int handle);   // -1 for a bad handle
int QueryFontSize(int handle);    // -1 for a bad handle
int IsFontHandle(int handle);     // 1 or 0
// Any output may be null; faceOut holds 128 bytes.
int GetFontInfo(int handle, char* faceOut, int* sizeOut, int* thicknessOut, int* kindOut, int* charSetOut,
                int* edgeSizeOut, int* italicOut);
// *flag is set to 0 now and to 1 when the font is deleted.
int SetFontDeleteNotice(int handle, int* flag);
int CurrentDefaultFontHandle();   // -1 when there is none
// Deletes every font and makes it again (the same handle) with the current
// FontCreateOptions, keeping its spacing.
int RecreateAllFonts();
// The face names of a character set (-1: the current one), 64 bytes each in out, at most
// max of them; faceName null or "": all faces, else only that face. The number of names
// (out may be null to count them).
int EnumFontFaces(char* out, int max, const char* faceName, int charSet);

// The colour code of the screen's pixel format for red, green and blue (0-255), as
// DrawFontString takes its colours.
int GetColorCode(int red, int green, int blue);
// Draws a string with its top-left at (x, y): color for the characters and edgeColor for
// the edges of edge fonts; vertical 1 turns every character a quarter clockwise with the
// text running down. 0 (also for a null or empty string), -1 for a bad font handle.
int DrawFontString(int x, int y, const char* string, int color, int fontHandle = DEFAULT_FONT, int edgeColor = 0,
                   int vertical = 0);
// The width in pixels that DrawFontString would cover (length -1: the whole string).
int GetFontStringWidth(const char* string, int length, int fontHandle = DEFAULT_FONT);

// ---- software images ----------------------------------------------------------------
// Pixel images that the program owns and edits in main memory (32-bit ARGB when made
// empty; as read when loaded). Drawing goes through an image handle made of one.

// A new soft image of width x height pixels, cleared to transparent black. The handle, or
// -1 before LibraryStartup or for a size not above 0 (nothing logged), or when memory is
// short ("ソフトイメージ用のメモリの確保に失敗しました %d x %d").
int MakeSoftImage(int width, int height);
// A new soft image with the pixels of an image file (the formats of LoadImageHandle; DXT
// files are unpacked to ARGB8). The handle, or -1. Log: the loader's lines, then
// "ソフトイメージの読み込みに失敗しました：%s".
int LoadSoftImage(const char* fileName);
// DeleteHandle for soft images only: 0, or -1 for anything else (nothing logged).
int DeleteSoftImage(int handle);
// The size of a soft image; either pointer may be null. 0, or -1 for a bad handle.
int GetSoftImageSize(int handle, int* width, int* height);
// The image itself, for direct access to its pixels; null for a bad handle.
PixelImage* GetSoftImagePixelImage(int handle);
// Sets every pixel to a colour of 8-bit channels. 0, or -1 for a bad handle.
int FillSoftImage(int handle, int red, int green, int blue, int alpha);
// Sets one pixel to a colour of 8-bit channels. 0, or -1 for a bad handle or a position
// outside the image (nothing logged).
int DrawPixelSoftImage(int handle, int x, int y, int red, int green, int blue, int alpha);
// Reads one pixel as 8-bit channels (any output may be null), as DrawPixelSoftImage.
int GetPixelSoftImage(int handle, int x, int y, int* red, int* green, int* blue, int* alpha);
// Copies (sourceX, sourceY, width, height) of one soft image into another, clipped.
int BltSoftImage(int sourceX, int sourceY, int width, int height, int sourceHandle, int destX, int destY,
                 int destHandle);
// An image handle with the soft image's pixels (the image keeps its own copy).
int CreateImageFromSoftImage(int handle);

// ---- software rendering ---------------------------------------------------------------
// Without a Direct3D 9 device (or when asked to) the library draws in software and shows
// each frame through GDI; every drawing call works the same way on both paths.

// 1: never try Direct3D 9. Start-up setting: -1 after LibraryStartup.
int SetSoftwareRenderingOnly(int flag);
// 1 while the software renderer draws, 0 with the Direct3D 9 device or without graphics.
int IsSoftwareRendering();

// ---- movies ---------------------------------------------------------------------------
// A movie file opens with LoadImageHandle: Ogg Theora (with its Vorbis sound track) plays
// through the library's own decoder everywhere; other files (AVI, MPEG, ...) play through
// the system's media filters. Whenever the image is drawn it shows the movie's current
// frame. The calls below take that image handle; a movie starts stopped at its first
// frame. Volumes are in hundredths of a decibel, as for sounds. A file that opens as
// neither logs "ムービーファイルオープン処理時にエラーが発生しました" before the image load's
// own failure line. Movies pause while a full-screen program is in the background and
// resume when it comes back, unless the program had paused them itself.

// Starts a movie: PlayBack plays once, PlayLoop loops; PlayNormal counts as PlayBack. A
// movie that played to its end starts again from the beginning; a playing movie is left
// alone. 0, or -1 (nothing logged) for a handle that is no movie image or another
// playType.
int PlayMovieImage(int imageHandle, int playType = 1);
// Pauses a movie where it is (its sound too); the image keeps showing the frame it had.
// 0 (also for a movie that was not playing), or -1 for a handle that is no movie image.
int PauseMovieImage(int imageHandle);
// Pauses and goes back to the start. 0, or -1 for a handle that is no movie image.
int StopMovieImage(int imageHandle);
// Shows the frame at timeMs next (clamped to the movie's length), playing or not; the
// sound follows. 0, or -1 for a handle that is no movie image or a negative time.
int SeekMovieImage(int imageHandle, int timeMs);
// 1 playing, 0 not playing (paused, stopped or at its end), -1 not a movie image.
int GetMovieImageState(int imageHandle);
// The movie's length in milliseconds, or -1 for a handle that is no movie image.
int GetMovieImageTotalTime(int imageHandle);
// The time in milliseconds of the frame shown, or -1 for a handle that is no movie image.
int GetMovieImageCurrentTime(int imageHandle);
// Sets the volume of a movie's sound (-10000 to 0, clamped). 0, or -1 for a handle that
// is no movie image and, logged, for a movie without sound ("音声の無いムービーの音量は
// 変更できません") or one whose system graph refused ("ムービーの音量の設定に失敗しました").
int SetMovieImageVolume(int imageHandle, int volume);

// ---- sound ----------------------------------------------------------------------------
// Volumes are in hundredths of a decibel (0 full, -10000 silent); pan runs from -10000
// (left only) to 10000 (right only). Sound files: WAV (PCM, float, ACM formats), MP3,
// Ogg Vorbis. Sounds longer than 180 s, and those asked for as streams, decode while
// they play.

// How a sound's data is kept, a field of SoundCreateSettings.
enum class SoundDataType : int {
    MemoryPcm = 0,         // decode the whole file at load
    MemoryCompressed = 2,  // keep the file in memory, decode while playing
    FileStream = 3,        // decode from the open file while playing
};

// How LoadSoundHandle keeps and decodes a sound; GetSoundCreateSettings gives the
// defaults.
struct SoundCreateSettings {
    int Is3D;                 // always 0
    // MemoryPcm (the default) decodes at load; the others decode while the sound plays.
    SoundDataType DataType;
    int DisableDecoderMask;   // 1 WAV, 2 WAV through ACM, 4 Ogg Vorbis, 8 MP3, 16 media filters
    int OggBytesPerSample;    // 1 or 2
    int OggMultiplexReader;   // 1: find the Vorbis stream among several (movie files)
};

// How PlaySoundHandle plays.
enum PlayType : int {
    PlayNormal = 0,  // play and return when the sound has ended
    PlayBack = 1,    // play once, return at once
    PlayLoop = 3,    // loop, return at once
};

// Loads a sound file into a new handle with bufferCount (1-10; more counts as 10)
// copies that can sound at once. The handle, or -1: without a sound device (nothing
// logged), or with the log lines "右記のファイルのオープンに失敗しました：%s",
// "右記のファイルのロードに必要なメモリの確保に失敗しました：%s", "音声ファイルのＰＣＭへの変換に失敗しました"
// (not a sound the decoders know), then "右記の音声ファイルのロードに失敗しました_1：%s" or "_2：%s".
// A sound longer than 180 s, or one whose copies cannot be made, streams instead.
int LoadSoundHandle(const SoundCreateSettings& settings, const char* fileName, int bufferCount);
// The same with the current default settings.
int LoadSoundHandle(const char* fileName, int bufferCount = 1);
// DeleteHandle for sound handles only: 0, or -1 for anything else (nothing logged).
int DeleteSoundHandle(int handle);
// Plays the next copy of a sound. playType: PlayNormal waits until the sound has ended
// (or the program must end), PlayBack returns at once, PlayLoop loops. fromTop 1 starts
// from the beginning; 0 continues (and leaves a playing copy alone). 0, or -1 for no
// sound handle, one still loading, or no device (nothing logged), or when the device
// refused. Log: "サウンドの音量・パン・再生周波数の設定に失敗しました".
int PlaySoundHandle(int handle, int playType, int fromTop = 1);
// Stops every copy of a sound (and forgets that it was paused). 0 or -1 (nothing
// logged).
int StopSoundHandle(int handle);
// 1 playing (also while paused because the window is in the back), 0 not playing, -1
// for no sound handle.
int CheckSoundHandle(int handle);
int GetSoundHandleCurrentTime(int handle);  // ms from the start of the data
int GetSoundHandleTotalTime(int handle);    // ms
int GetSoundHandleTotalSamples(int handle); // sample frames
// The volume of every channel, -10000 (silent) to 0 (full; clamped), applied at once to
// every copy and at every later play. 0, or -1 when the device refused it, which leaves
// the old volume. Log: "サウンドハンドルの音量の設定に失敗しました".
int SetSoundHandleVolume(int handle, int volume);  // every channel
// The volume of one channel (0-7) as SetSoundHandleVolume; -1 for another channel.
int SetSoundHandleChannelVolume(int handle, int channel, int volume);  // channel 0-7
// The pan, -10000 (left) to 10000 (right; clamped). Log, when refused:
// "サウンドハンドルのパンの設定に失敗しました".
int SetSoundHandlePan(int handle, int pan);
// The playing rate. Log: "サウンドハンドルの再生周波数 %d Hz は設定できません ( 0 か %d ～ %d Hz )"
// for a rate outside the range, "サウンドハンドルの再生周波数の設定に失敗しました" when refused.
int SetSoundHandleFrequency(int handle, int hz);   // 100-200000 Hz; 0: the data's own rate
// The settings copied by every LoadSoundHandle(fileName) (reset at start-up); before
// start-up, the defaults. 0, or -1 for a null pointer.
int GetSoundCreateSettings(SoundCreateSettings* out);
// Sets them; only once the sound device is open (after LibraryStartup): -1 before, or
// without a device ("SetSoundCreateSettings はサウンドデバイスの初期化後に呼んでください"),
// or for a null pointer.
int SetSoundCreateSettings(const SoundCreateSettings* settings);
// 1: use DirectSound even where XAudio2 is present. Start-up setting: -1 afterwards.
int SetUseDirectSound(int flag);
// 1 when the sound device runs on DirectSound, 0 on XAudio2, -1 without a device.
int GetSoundDeviceKind();

}  // namespace Korin
