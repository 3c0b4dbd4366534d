// KrMovie.h - movie handles: a movie file played as the picture of an image handle.
//
// KrMovie.cpp owns the movie handle type (6) and its records. An Ogg Theora file plays
// through the library's own decoder (KrUseCLibOgg) with its Vorbis track as a stream
// sound from the same file, the picture following the sound's play position (or the
// clock, when there is no sound or the sound has ended). Any other file plays through
// the platform's media framework behind MovieBackend, which also plays its sound. Each
// time the image is drawn the movie is brought up to date and its frame callback copies
// the current frame into the image's textures. The movie part never touches textures
// itself: the image part installs the callback.
#pragma once

#include "KrBaseImage.h"
#include "KrFile.h"
#include "KrHandle.h"
#include "KrSoundDevice.h"

#include <cstdint>

namespace Korin {

struct TheoraDecoder;
struct MovieHandle;

// ---- the platform's media framework --------------------------------------------------

// The renderer's newest frame: pixels top row first, in the renderer's pixel kind
// (0 RGB24, 1 RGB32 with alpha; the YUV kinds 2-7 arrive converted to 32-bit XRGB).
struct MovieFrameView {
    const uint8_t* Pixels;
    int Width, Height, Pitch;
    int PixelKind;
};

// Every entry can be called; the host's table answers "not available" (null, -1, 0) the
// way a machine without the media framework would.
struct MovieBackend {
    // Builds a graph that plays the file (separators already "\\") into the library's
    // renderer and stops it paused; the frame size goes to width and height. Null when
    // the file cannot be played, after logging why.
    void* (*OpenGraph)(const char* path, int* width, int* height);
    void (*CloseGraph)(void* graph);
    int (*Run)(void* graph);    // 0 or -1
    int (*Pause)(void* graph);  // 0 or -1
    // 1 when the renderer stored a frame since the last call that returned 1 (the mark
    // is cleared), 0 when not. view (may be null) receives the newest frame either way.
    int (*TakeFrame)(void* graph, MovieFrameView* view);
    // Positions in 100-ns units. 0 or -1.
    int (*GetPositions)(void* graph, int64_t* current, int64_t* stop, int64_t* duration);
    int (*SetPosition)(void* graph, int64_t position);  // absolute, the stop position kept
    // The graph's sound level in hundredths of a decibel (0 full, -10000 silent). 0 or -1.
    int (*SetVolume)(void* graph, int volume);
    // Decodes a whole compressed sound file held in memory (MP3 above all) to PCM through
    // the framework's decoders; *pcm comes from the tracked allocator (KR_FREE). 0, or -1
    // after logging why.
    int (*DecodeAudio)(const void* data, int size, K_WAVEFORMATEX* format, void** pcm, int* pcmSize);
};

const MovieBackend* PlatformMovieBackend();
// Null puts the platform's table back.
void SetMovieBackendForTest(const MovieBackend* table);
const MovieBackend& CurrentMovieBackend();

// ---- movie handles ---------------------------------------------------------------------

using MovieFrameCallback = void (*)(MovieHandle* movie, int data);

// The open settings, a copy of the library's movie settings (which keep these defaults).
struct MovieOpenSettings {
    int UseArgbFrames;  // renderer frames with alpha become ARGB instead of XRGB
    int NoYuvSurface;
};
extern MovieOpenSettings MovieSettings;

struct MovieHandle {
    HandleRecordHeader Header;
    int PlayType;  // of the last play; bit 1 set: looping
    int IsTheora;
    // Theora path
    TheoraDecoder* Theora;
    StreamHandle File;
    int64_t StartTime;  // microseconds at which frame 0 would have been shown
    int LengthMs;
    double FrameRate;
    int FrameCount;
    int VideoShorterThanSound;
    int SoundHandle;  // -1 without a usable sound track
    int SoundLengthMs;
    int TimedBySound;  // the last update took the time from the sound
    // media-framework path
    void* Graph;
    int64_t Duration, StopPosition;  // 100-ns units
    int UsesTempFile;
    char TempFileName[kMaxPathBytes];

    int Width, Height;
    MovieOpenSettings Settings;
    int WasPlaying;  // playing, or playing when PauseAllMovies paused it
    int Stopped;     // 1 while not playing (also right after opening)
    int Ended;       // stopped by reaching the end: the next play starts from the beginning
    PixelImage FrameImageStore;  // describes the renderer's buffer (its pixels are the renderer's)
    int FrameUpdated;            // a new frame was taken since the last play
    const PixelImage* FrameImage;
    int FrameSerial;  // counts the frames taken, so that copies happen once a frame
    MovieFrameCallback FrameCallback;
    int FrameCallbackData;
    int CallbackCalled;
    // Kept for the image part's callback: the transparent colour the image was made with
    // and the serial of the frame it copied last (-1: the textures need the frame again).
    int ImageUseTransparent;
    uint32_t ImageTransparentColor;
    int CopiedSerial;
};

constexpr int kMaxMovieHandles = 100;

int InitializeMovieSystem();  // -1 when already done
int TerminateMovieSystem();   // -1 when not initialised
// Opens a movie file into a new movie handle; the frame size goes to width and height.
// -1 (logged) when neither path plays it. May run on a loading thread.
int OpenMovieHandle(const MovieOpenSettings& settings, const char* fileName, int* width, int* height);
// playType -1: the stored one; 0 counts as PlayBack. resumeOnly: only a movie that
// PauseAllMovies paused starts again.
int PlayMovieHandle(int handle, int playType, int resumeOnly);
int PauseMovieHandle(int handle, int keepWasPlaying);
int PlayAllMovies();   // -1 when the movie system is not initialised
int PauseAllMovies();  // -1 when the movie system is not initialised
// Brings the picture up to date and calls the frame callback. 0 or -1.
int UpdateMovieHandle(int handle);
int SetMovieFrameCallback(int handle, MovieFrameCallback callback, int data);
// The device's resources were released: the image's textures come back empty, so the
// next update copies the current frame again even when the movie stands still.
int MarkMovieSurfaceLost(int handle);
// The record of a valid movie handle (a loading one too: the image load that opens it
// may still be running), or null.
MovieHandle* GetMovieRecord(int handle);
// The movie's position in milliseconds and seeking to one; 0/-1 like the public calls.
int GetMovieHandleTime(int handle);
int SeekMovieHandle(int handle, int timeMs);
int SetMovieHandleVolume(int handle, int volume);
// Replaces the microsecond clock of the Theora timing (null: the library's clock).
void SetMovieClockForTest(int64_t (*clock)());

}  // namespace Korin
