// Korin.h - the public interface of the Korin game library.
//
// One flat set of calls: choose the window mode, call LibraryStartup, then run your own
// frame loop (PumpMessages, input, drawing, PresentScreen, GetTimeMs) and finally call
// LibraryShutdown. Everything the program creates is an int handle; calls return 0 (or
// a new handle) on success and -1 on failure, and write the reason to "Log.txt".
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korin {

// Local date and time, as filled by ReadLocalDateTime and used for file times.
struct DateTime {
    int Year;
    int Month;  // 1-12
    int Day;
    int Hour;
    int Minute;
    int Second;
};

// ---- library lifecycle and time -------------------------------------------------------

// Starts the library: the window, input, sound and graphics. 0 on success (also when it
// is already started), -1 on failure (start-up then undoes what it started).
int LibraryStartup();
// Takes everything down again and writes the memory report to the log. Always 0.
int LibraryShutdown();

// Milliseconds from the multimedia timer, never negative (wraps after about 24.8 days);
// -1 before LibraryStartup.
int GetTimeMs();
// Microseconds from the performance counter (or the multimedia timer); -1 when neither
// is available.
int64_t GetTimeUs();
int ReadLocalDateTime(DateTime* out);
// Asynchronous loading of files into handles on the loading threads; off by default.
int SetUseAsyncLoad(int flag);

// ---- input: keyboard, game pads, mouse -------------------------------------------------

// Key codes are DirectInput keyboard scan codes.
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

// Bits of GetPadInputBits: four directions, then the pad's buttons 1-24 in bits 4-27.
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

// Pad selectors: pad n is n; adding INPUT_KEYBOARD folds the keyboard in through that
// pad's key table, and INPUT_KEYBOARD alone reads the keyboard through pad 1's table.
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

// 1 while the key (a KEY_ code) is down, else 0.
int IsKeyDown(int keyCode);
// The PAD_BIT_ word of a pad selector; 0 for a pad that was not found (without
// INPUT_KEYBOARD).
int GetPadInputBits(int selector);
// The cursor in back-buffer coordinates; either pointer may be null. Returns 0.
int GetMousePosition(int* x, int* y);
// 1 shows and 0 hides the cursor over the window; -1 applies the stored choice again.
int SetCursorVisible(int flag);

// ---- window ---------------------------------------------------------------------------

// TRUE: windowed, FALSE: full screen (the default). Allowed before and after start-up.
int ChangeWindowMode(int windowed);
// Call once per frame: dispatches window messages and runs the per-frame services.
// 0 while the program may go on, -1 once it must end (the window was closed).
int PumpMessages();
// The window's title ("Korin" when none is set); may be changed at any time.
int SetMainWindowTitle(const char* title);
// The window class name (the title, or "K123987R", when none is set); a second copy of
// the program with the same class name is refused. Start-up setting: -1 afterwards.
int SetMainWindowClassName(const char* className);

// ---- file access ----------------------------------------------------------------------
// Every load reads through one replaceable table of twelve file operations. The default
// table looks for a path first inside a KRA archive that stands in for a folder
// ("C:\GAME\DATA.KRA" for "C:\GAME\DATA\...") and then on disk.

// An open stream (0 when an open fails) and an open search (-1 when a search fails).
using StreamHandle = uintptr_t;
using FindHandle = intptr_t;

// One directory search result.
struct FindResult {
    char Name[260];  // file name without its folder
    int IsDirectory;
    uint64_t Size;
    DateTime CreationTime;   // local time
    DateTime LastWriteTime;  // local time
};

// The file operations, in their fixed slot order (the table is copied as a whole).
// Seek origins: 0 from the start, 1 from the current position, 2 from the end.
struct StreamFunctions {
    StreamHandle (*Open)(const char* path, int useCache, int blockRead, int asynchronous);
    int (*Close)(StreamHandle stream);
    int64_t (*Tell)(StreamHandle stream);
    int (*Seek)(StreamHandle stream, int64_t offset, int origin);
    // Returns the number of whole blocks read.
    size_t (*Read)(void* buffer, size_t blockSize, size_t count, StreamHandle stream);
    int (*Eof)(StreamHandle stream);     // non-zero once a read met the end
    int (*IsIdle)(StreamHandle stream);  // 1 when no asynchronous read is pending
    int (*SetCurrentDir)(const char* path);
    int (*GetCurrentDir)(char* buffer);  // buffer of at least 260 bytes
    FindHandle (*SearchFirst)(const char* pattern, FindResult* out);  // pattern may hold * and ?
    int (*SearchNext)(FindHandle find, FindResult* out);              // 0, or -1 when done
    int (*SearchClose)(FindHandle find);
};

// Copies a table over the current one; null puts the default table back. Returns 0.
int SetStreamFunctions(const StreamFunctions* table);
const StreamFunctions* GetStreamFunctions();

// Each calls the slot of the same name in the current table.
StreamHandle StreamOpen(const char* path, int useCache, int blockRead, int asynchronous);
int StreamClose(StreamHandle stream);
int64_t StreamTell(StreamHandle stream);
int StreamSeek(StreamHandle stream, int64_t offset, int origin);
size_t StreamRead(void* buffer, size_t blockSize, size_t count, StreamHandle stream);
int StreamEof(StreamHandle stream);
int StreamIsIdle(StreamHandle stream);
int StreamSetCurrentDir(const char* path);
int StreamGetCurrentDir(char* buffer);

// The full form of a path against currentDir (null: the current directory), with `.`
// and `..` resolved and `\` as separator. out holds at least 260 bytes. 0, or -1 when
// the result would not fit.
int MakeFullPath(const char* path, char* out, const char* currentDir);

// Archive settings, read at each use. The extension tried for an archive standing in
// for a folder ("KRA"; at most 63 characters).
int SetArchiveExtension(const char* extension);
// The key string of every archive opened by path (null or "" for none).
int SetArchiveKeyString(const char* keyString);
// With 1, a plain file of the path is tried before any archive.
int SetPlainFilesFirst(int on);
// With 1, the default table reads plain files only (takes effect at the next
// SetStreamFunctions(nullptr)).
int SetArchivesDisabled(int on);
// With 1, an archive found by path is read into memory whole when it is first used.
int SetArchiveLoadWhole(int on);
// The two built-in key bytes of the archive format: the fill of the key used when an
// archive has no key string, and the byte of the fallback key. Other values only suit
// archives made with the same values. Each 0-255; -1 for a value out of range.
int SetArchiveKeyDefaults(int noKeyFill, int fallbackFill);

// ---- image loading --------------------------------------------------------------------
// Image files are read by the program's own readers first, in the order they were added,
// then by the built-in BMP, JPEG, PNG, TGA, DDS, TIFF and raw BGRA readers.

struct StreamSource;  // KrFile.h
struct PixelImage;    // KrBaseImage.h
// 0 when the reader recognised the data and filled the image (pixels from MemAlloc).
using ImageReader = int (*)(StreamSource* source, PixelImage* image);
// Adds a reader (at most 10); -1 when the list is full or the reader is null.
int AddImageReader(ImageReader reader);
int ClearImageReaders();
// Premultiplies the colors of loaded images by their alpha (off by default).
int SetImageLoadPremultipliedAlpha(int on);
// With premultiplied alpha on: images without alpha get alpha 0 (and color 0) where their
// color is color (0xRRGGBB). Off, black, by default.
int SetImageLoadTransparentColor(int on, uint32_t color);
// With 1, 32-bit BMPs whose alpha bytes are all 0 load as opaque XRGB (off by default).
int SetCheckBmpAlpha(int on);

// ---- graphics: screen, images, drawing -----------------------------------------------

// Draw targets besides image handles.
constexpr int SCREEN_BACK = -2;   // the back buffer, shown by PresentScreen
constexpr int SCREEN_FRONT = -4;  // the front buffer (the default after start-up): what is drawn shows at once

// Full-screen scaling modes.
constexpr int FS_EXACT = 0;    // a display mode of exactly the screen size
constexpr int FS_DESKTOP = 1;  // the desktop's size, the screen letterboxed into it
constexpr int FS_LARGEST = 2;  // the largest display mode, letterboxed, filtered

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
enum class DrawMode : int { Nearest = 0, Bilinear = 1, Anisotropic = 2 };

struct DisplayModeInfo {
    int Width;
    int Height;
    int ColorBitDepth;
    int RefreshRate;
};

struct PixelImage;

// Screen. SetScreenMode before LibraryStartup only stores the values; afterwards it
// rebuilds the screen: 0 when the screen now has the requested mode, -2 when it fell
// back to 640 x 480, -1 otherwise.
int SetScreenMode(int width, int height, int colorBitDepth, int refreshRate);
int GetScreenSize(int* width, int* height);   // 640 x 480 when unset
int GetScreenColorBitDepth();                 // 16 when unset
int CountDisplayModes();                      // display modes of 16 bits or more
DisplayModeInfo DescribeDisplayMode(int index);  // all -1 for a bad index
int SetVSyncWait(int flag);                   // before LibraryStartup only (-1 after)
int SetBackgroundColor(int red, int green, int blue);  // what ClearDrawTarget clears to
int SetFullScreenScalingMode(int mode);       // FS_EXACT, FS_DESKTOP or FS_LARGEST
int SetMultiSampleQuality(int type, int quality);  // full-scene anti-aliasing request
int SetImageRestoreCallback(void (*callback)());   // null: the built-in image reloader

// Shows the back buffer (waiting for the vertical blank unless switched off).
int PresentScreen();
// Clears the draw target to the background colour, or only the rectangle (left, top,
// right, bottom) of it; a null rectangle (or a negative left or top) clears all.
int ClearDrawTarget();
int ClearDrawTarget(const int* rect);

// Image handles.
int LoadImageHandle(const char* fileName, int flag = 0);
int CreateSubImageHandle(int x, int y, int width, int height, int sourceHandle);
int CreateImageFromPixelImage(const PixelImage* image, const PixelImage* alphaImage = nullptr);
// An empty image that can be a draw target (SetDrawTarget); alpha: it keeps an alpha
// channel.
int CreateDrawTargetImage(int width, int height, int alpha = 0);
int GetImageSize(int handle, int* width, int* height);
// Settings copied into every later image creation.
int SetImageTransparentColor(int rgb);        // default black 0x000000
int SetImageMaxTextureSize(int size);         // 0: the device's maximum
int SetImageDrawValid(int drawValid);         // later images can be draw targets

// Drawing. transFlag TRUE leaves transparent parts out; all return 0 (also when the draw
// area is empty) or -1.
int DrawImage(int x, int y, int handle, int transFlag);
int DrawImageF(float x, float y, int handle, int transFlag);
int DrawExtendImage(int x1, int y1, int x2, int y2, int handle, int transFlag);
int DrawExtendImageF(float x1, float y1, float x2, float y2, int handle, int transFlag);
int DrawTurnImage(int x, int y, int handle, int transFlag);
int DrawTurnImageF(float x, float y, int handle, int transFlag);
// Corners top-left, top-right, bottom-right, bottom-left.
int DrawModiImage(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int handle, int transFlag);
int DrawModiImageF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int handle,
                   int transFlag);
// The rectangle (srcX, srcY, width, height) of the image at (x, y); turnFlag mirrors it.
int DrawRectImage(int x, int y, int srcX, int srcY, int width, int height, int handle, int transFlag,
                  int turnFlag);

// Draw settings.
int SetBlendMode(BlendMode mode, int param);  // param 0..255
int SetDrawBrightness(int red, int green, int blue);
int SetDrawAlphaTest(int func, int ref);      // func -1: automatic
int SetSamplingMode(DrawMode mode);
int SetClipArea(int left, int top, int right, int bottom);
int SetDrawTarget(int target);                // SCREEN_BACK, SCREEN_FRONT or a draw-target image

// ---- movies ---------------------------------------------------------------------------
// A movie file opens with LoadImageHandle: Ogg Theora (with its Vorbis sound track) plays
// through the library's own decoder everywhere; other files (AVI, MPEG, ...) play through
// the system's media filters. Whenever the image is drawn it shows the movie's current
// frame. The calls below take that image handle; a movie starts stopped at its first
// frame. Volumes are in hundredths of a decibel, as for sounds.

// PlayBack plays once, PlayLoop loops; PlayNormal counts as PlayBack. A movie that played
// to its end starts again from the beginning; a playing movie is left alone (0).
int PlayMovieImage(int imageHandle, int playType = 1);
int PauseMovieImage(int imageHandle);
// Pauses and goes back to the start.
int StopMovieImage(int imageHandle);
// Shows the frame at timeMs next (clamped to the movie's length).
int SeekMovieImage(int imageHandle, int timeMs);
// 1 playing, 0 not playing (paused, stopped or at its end), -1 not a movie image.
int GetMovieImageState(int imageHandle);
int GetMovieImageTotalTime(int imageHandle);    // ms
int GetMovieImageCurrentTime(int imageHandle);  // ms of the frame shown
// -1 (and the reason in the log) when the movie has no sound or the system refused.
int SetMovieImageVolume(int imageHandle, int volume);

// ---- sound ----------------------------------------------------------------------------
// Volumes are in hundredths of a decibel (0 full, -10000 silent); pan runs from -10000
// (left only) to 10000 (right only). Sound files: WAV (PCM, float, ACM formats), MP3,
// Ogg Vorbis. Sounds longer than 180 s, and those asked for as streams, decode while
// they play.

enum class SoundDataType : int {
    MemoryPcm = 0,         // decode the whole file at load
    MemoryCompressed = 2,  // keep the file in memory, decode while playing
    FileStream = 3,        // decode from the open file while playing
};

struct SoundCreateSettings {
    int Is3D;                 // always 0
    SoundDataType DataType;
    int DisableDecoderMask;   // 1 WAV, 2 WAV through ACM, 4 Ogg Vorbis, 8 MP3, 16 media filters
    int OggBytesPerSample;    // 1 or 2
    int OggMultiplexReader;   // 1: find the Vorbis stream among several (movie files)
};

enum PlayType : int {
    PlayNormal = 0,  // play and return when the sound has ended
    PlayBack = 1,    // play once, return at once
    PlayLoop = 3,    // loop, return at once
};

// Loads a sound file into a new handle with bufferCount (1-10) copies that can sound at
// once. -1 on failure.
int LoadSoundHandle(const SoundCreateSettings& settings, const char* fileName, int bufferCount);
// The same with the current default settings.
int LoadSoundHandle(const char* fileName, int bufferCount = 1);
int DeleteSoundHandle(int handle);
// fromTop 1 starts from the beginning; 0 continues (and leaves a playing copy alone).
int PlaySoundHandle(int handle, int playType, int fromTop = 1);
int StopSoundHandle(int handle);
// 1 playing, 0 not playing, -1 error.
int CheckSoundHandle(int handle);
int GetSoundHandleCurrentTime(int handle);  // ms from the start of the data
int GetSoundHandleTotalTime(int handle);    // ms
int GetSoundHandleTotalSamples(int handle); // sample frames
// Per-handle settings, applied at once to every copy and at every later play; -1 (and
// the reason in the log) when the device refused one, which leaves the old value.
int SetSoundHandleVolume(int handle, int volume);  // every channel
int SetSoundHandleChannelVolume(int handle, int channel, int volume);  // channel 0-7
int SetSoundHandlePan(int handle, int pan);
int SetSoundHandleFrequency(int handle, int hz);   // 100-200000 Hz; 0: the data's own rate
// The settings copied by every LoadSoundHandle(fileName) (reset at start-up).
int GetSoundCreateSettings(SoundCreateSettings* out);
int SetSoundCreateSettings(const SoundCreateSettings* settings);
// 1: use DirectSound even where XAudio2 is present. Refused (-1) after start-up.
int SetUseDirectSound(int flag);
// 1 when the sound device runs on DirectSound, 0 on XAudio2, -1 without a device.
int GetSoundDeviceKind();

}  // namespace Korin
