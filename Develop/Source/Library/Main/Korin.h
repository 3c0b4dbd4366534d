// Korin.h - the public interface of the Korin game library.
//
// One flat set of calls: choose the window mode, call LibraryStartup, then run your own
// frame loop (PumpMessages, input, drawing, PresentScreen, GetTimeMs) and finally call
// LibraryShutdown. Everything the program creates is an int handle; calls return 0 (or
// a new handle) on success and -1 on failure, and write the reason to "Log.txt".
#pragma once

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

// Milliseconds from the multimedia timer, never negative (wraps after about 24.8 days);
// -1 before LibraryStartup.
int GetTimeMs();
// Microseconds from the performance counter (or the multimedia timer); -1 when neither
// is available.
int64_t GetTimeUs();
int ReadLocalDateTime(DateTime* out);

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
