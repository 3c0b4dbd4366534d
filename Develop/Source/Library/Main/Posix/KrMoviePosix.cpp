// KrMoviePosix.cpp - the host's movie back end: no media framework. Every graph fails
// to open and every compressed sound fails to decode, as on a machine without one; the
// Theora path, which is the library's own, plays everywhere.
#include "KrMovie.h"

namespace Korin {

namespace {

void* OpenGraph(const char*, int*, int*) { return nullptr; }
void CloseGraph(void*) {}
int Run(void*) { return -1; }
int Pause(void*) { return -1; }
int TakeFrame(void*, MovieFrameView*) { return 0; }
int GetPositions(void*, int64_t*, int64_t*, int64_t*) { return -1; }
int SetPosition(void*, int64_t) { return -1; }
int SetVolume(void*, int) { return -1; }
int DecodeAudio(const void*, int, K_WAVEFORMATEX*, void**, int*) { return -1; }

const MovieBackend kNullMovies = {OpenGraph, CloseGraph, Run, Pause, TakeFrame, GetPositions, SetPosition, SetVolume,
                                  DecodeAudio};

}  // namespace

const MovieBackend* PlatformMovieBackend() { return &kNullMovies; }

}  // namespace Korin
