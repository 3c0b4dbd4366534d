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

// ---- graphics -------------------------------------------------------------------------

constexpr int SCREEN_BACK = -2;   // the back buffer, shown by PresentScreen
constexpr int SCREEN_FRONT = -4;  // the front buffer (the default after start-up)

// Loads an image file into an image handle; the flag has no effect on images.
int LoadImageHandle(const char* fileName, int flag);
int SetDrawTarget(int target);
// Clears the draw target to the background colour (black by default).
int ClearDrawTarget();
// Draws the image at (x, y) at its own size; transFlag draws with transparency.
int DrawImage(int x, int y, int handle, int transFlag);
// Shows the back buffer, waiting for the vertical blank unless switched off.
int PresentScreen();
// Presenting waits for the vertical blank (default on). Start-up setting: -1 after
// LibraryStartup.
int SetVSyncWait(int flag);
// The routine that reloads images after the device was rebuilt; null selects the
// library's own.
int SetImageRestoreCallback(void (*callback)());

// ---- input ----------------------------------------------------------------------------

constexpr int KEY_ESCAPE = 0x01;  // key codes are keyboard scan codes

// <windows.h> defines INPUT_KEYBOARD (1, for SendInput); the library's name wins here.
// Include <windows.h> before this header if you need both.
#ifdef INPUT_KEYBOARD
#undef INPUT_KEYBOARD
#endif
constexpr int INPUT_KEYBOARD = 0x1000;  // fold the keyboard into the pad bits
constexpr int INPUT_PAD1 = 0x0001;

constexpr int PAD_BIT_DOWN = 0x1;
constexpr int PAD_BIT_LEFT = 0x2;
constexpr int PAD_BIT_RIGHT = 0x4;
constexpr int PAD_BIT_UP = 0x8;
constexpr int PAD_BIT_BUTTON1 = 0x10;

// 1 while the key is down, else 0.
int IsKeyDown(int keyCode);
// The pad's direction and button bits (INPUT_PAD1 | INPUT_KEYBOARD: pad 1 and keyboard).
int GetPadInputBits(int selector);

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

// With 1, the default table reads plain files only (takes effect at the next
// SetStreamFunctions(nullptr)).
int SetArchivesDisabled(int on);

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
    int DisableDecoderMask;   // 1 WAV, 2 WAV through ACM, 4 Ogg Vorbis, 8 MP3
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
// Per-handle settings, applied at once to the playing copy and at every later play.
int SetSoundHandleVolume(int handle, int volume);  // every channel
int SetSoundHandleChannelVolume(int handle, int channel, int volume);  // channel 0-7
int SetSoundHandlePan(int handle, int pan);
int SetSoundHandleFrequency(int handle, int hz);   // 0: the data's own rate
// The settings copied by every LoadSoundHandle(fileName) (reset at start-up).
int GetSoundCreateSettings(SoundCreateSettings* out);
int SetSoundCreateSettings(const SoundCreateSettings* settings);
// 1: use DirectSound even where XAudio2 is present. Refused (-1) after start-up.
int SetUseDirectSound(int flag);
// 1 when the sound device runs on DirectSound, 0 on XAudio2, -1 without a device.
int GetSoundDeviceKind();

}  // namespace Korin
