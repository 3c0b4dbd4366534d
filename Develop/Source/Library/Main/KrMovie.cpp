// KrMovie.cpp - movie handles (type 6): opening a movie file on the Theora path or the
// media-framework path, playing, pausing, seeking, the per-draw update that times the
// picture by the sound (or the clock), pausing all movies while the application is
// inactive, and the public movie calls on image handles.
//
// Owns the movie records, their Theora decoders, their files, their sound handles and
// their graphs (through MovieBackend). Never touches textures: the image part's frame
// callback copies FrameImage into the image.
#include "KrMovie.h"

#include "KrBase.h"
#include "KrGraphicsImage.h"
#include "KrLog.h"
#include "KrMemory.h"
#include "KrSound.h"
#include "KrSystem.h"
#include "KrUseCLibOgg.h"
#include "Korin.h"

#include <cstring>

namespace Korin {

// Keeps one record per open movie and drives it through either the Theora decoder or a backend
// graph; opening tries Theora first and falls back to the graph. Playing, pausing and seeking
// change the record's state and its clock, while the update picks the frame that is due, raises
// FrameSerial when a new one arrives and then runs the frame callback. Both paths leave their
// picture in FrameImage, so the callback need not know which one is in use. The image calls at the
// end translate an image handle into its movie handle and pass on to the handle calls.
// InitializeMovieSystem has to succeed before a movie can be opened.
MovieOpenSettings MovieSettings = {0, 0};

namespace {

const MovieBackend* g_backend = nullptr;
int g_initialized = 0;
int64_t (*g_clockForTest)() = nullptr;

constexpr int kStockFrames = 10;
constexpr int64_t kOneFrameAt60 = 166666;  // 100-ns units
constexpr size_t kCopyPiece = 0x100000;

// A negative GetTimeUs means it gave no usable time, so the performance counter is used instead,
// and 0 is returned if that has no frequency either. The scaling is done in double because a large
// counter times 1000000 could overflow 64 bits.
int64_t NowUs() {
    if (g_clockForTest) return g_clockForTest();
    const int64_t t = GetTimeUs();
    if (t >= 0) return t;
    const int64_t f = KrSysPerfFrequency();
    return f > 0 ? static_cast<int64_t>(static_cast<double>(KrSysPerfCounter()) * 1e6 / static_cast<double>(f)) : 0;
}

MovieHandle* Record(int handle) { return GetHandleRecordAs<MovieHandle>(handle, HandleType::Movie); }

// Results of CheckSoundHandle other than 1, errors included, count as silence, so the update falls
// back to the clock.
int SoundPlaying(const MovieHandle* m) { return m->SoundHandle != -1 && CheckSoundHandle(m->SoundHandle) == 1; }

// ReleaseMovieRecord takes 0 or null to mean unused for the decoder, file and graph, but a sound
// handle is unused at -1. It therefore has to be set here, before an open that fails halfway can
// lead to a release.
void InitMovieRecord(HandleRecordHeader* record) {
    auto* m = reinterpret_cast<MovieHandle*>(record);
    m->SoundHandle = -1;
    m->PlayType = PlayBack;
    m->Stopped = 1;
}

// Also cleans up after a failed open, so each resource is tested before it is released and reset
// afterwards. The order matters: the decoder reads from File and goes before it, and the graph may
// be playing the temporary file, so it is closed before that file is deleted.
int ReleaseMovieRecord(HandleRecordHeader* record) {
    auto* m = reinterpret_cast<MovieHandle*>(record);
    if (m->Theora) CloseTheora(m->Theora);
    m->Theora = nullptr;
    if (m->File) StreamClose(m->File);
    m->File = 0;
    if (m->SoundHandle != -1) DeleteSoundHandle(m->SoundHandle);
    m->SoundHandle = -1;
    if (m->Graph) CurrentMovieBackend().CloseGraph(m->Graph);
    m->Graph = nullptr;
    if (m->UsesTempFile) KrSysFileDelete(m->TempFileName);
    m->UsesTempFile = 0;
    return 0;
}

// ---- opening ---------------------------------------------------------------------------
int OpenTheoraPath(MovieHandle* m, const char* fileName) {
    // On failure File and Theora are left empty, so OpenMovieHandle can go on to OpenGraphPath
    // with the same record.
    m->File = StreamOpen(fileName, 0, 1, 0);
    if (!m->File) return -1;
    StreamSource source;
    MakeFileStreamSource(&source, m->File);
    m->Theora = OpenTheora(&source, kStockFrames);
    if (!m->Theora) {
        StreamClose(m->File);
        m->File = 0;
        return -1;
    }
    TheoraInfo info;
    GetTheoraInfo(m->Theora, &info);
    m->FrameRate = info.FrameRate;
    m->FrameCount = info.FrameCount;
    m->Width = info.Width;
    m->Height = info.Height;
    // The small bias keeps an exact length (250 frames at 25 fps: 10000) from truncating
    // one below where the arithmetic rounds it down (x87).
    m->LengthMs = static_cast<int>(1000.0 / m->FrameRate * m->FrameCount + 1e-7);
    // The sound track streams from the same file through the reader that picks the
    // Vorbis stream among the file's streams; no other decoder may take the file.
    SoundCreateSettings sound;
    GetSoundCreateSettings(&sound);
    sound.DataType = SoundDataType::FileStream;
    sound.OggMultiplexReader = 1;
    // -5 has every bit set except bit 2, so one decoder stays enabled.
    sound.DisableDecoderMask = -5;
    m->SoundHandle = LoadSoundHandle(sound, fileName, 1);
    if (m->SoundHandle != -1) {
        m->SoundLengthMs = GetSoundHandleTotalTime(m->SoundHandle);
        // A track without a positive length cannot time the picture, so the movie is treated as
        // having no sound and runs by the clock.
        if (m->SoundLengthMs <= 0) {
            DeleteSoundHandle(m->SoundHandle);
            m->SoundHandle = -1;
            m->SoundLengthMs = 0;
        }
    }
    // Decides who drives a loop. With a 10000 ms picture and a 12000 ms sound this is 1: the sound
    // loops by itself and the picture waits on its last frame. Otherwise the sound is played once
    // and UpdateTheora starts it again whenever the picture wraps.
    m->VideoShorterThanSound = m->SoundHandle != -1 && m->LengthMs < m->SoundLengthMs;
    m->FrameImage = GetTheoraFrameImage(m->Theora);
    m->IsTheora = 1;
    return 0;
}

// A copy of the file in a temporary file, for a framework that reads only real files
// (a movie inside an archive). 0 or -1; the name goes to m->TempFileName.
int CopyToTempFile(MovieHandle* m, const char* fileName) {
    StreamHandle in = StreamOpen(fileName, 0, 1, 0);
    if (!in) return -1;
    KrSysFile out = OpenNewTempFile(m->TempFileName);
    if (!out) {
        StreamClose(in);
        return -1;
    }
    void* piece = KR_ALLOC(kCopyPiece);
    int result = piece ? 0 : -1;
    while (piece) {
        // A short read counts as the end of the file. A 2.5 MiB movie takes three reads, the last
        // one short; one of exactly 2 MiB takes a third read that returns 0.
        const size_t n = StreamRead(piece, 1, kCopyPiece, in);
        if (n == 0) break;
        if (KrSysFileWrite(out, piece, static_cast<uint32_t>(n)) != 0) {
            result = -1;
            break;
        }
        if (n < kCopyPiece) break;
    }
    if (piece) KR_FREE(piece);
    KrSysFileClose(out);
    StreamClose(in);
    m->UsesTempFile = 1;  // deleted with the handle, or at once below when it fails
    return result;
}

// Used at opening and again for each frame taken, since the view may point to another buffer or
// have another size. FrameImage ends up pointing into the record itself, so it is valid only as
// long as the record is.
void DescribeRendererFrame(MovieHandle* m, const MovieFrameView& view) {
    PixelImage& p = m->FrameImageStore;
    std::memset(&p, 0, sizeof p);
    if (view.PixelKind == 0)
        MakeRgb24Format(&p.Format);
    else if (view.PixelKind == 1 && m->Settings.UseArgbFrames)
        MakeArgb8Format(&p.Format);
    else
        MakeXrgb8Format(&p.Format);
    p.Width = view.Width;
    p.Height = view.Height;
    p.Pitch = view.Pitch;
    p.Pixels = const_cast<uint8_t*>(view.Pixels);
    // A view: the pixels are the renderer's and are never freed through the movie.
    p.LentPixels = p.Pixels;
    m->FrameImage = &m->FrameImageStore;
}

int OpenGraphPath(MovieHandle* m, const char* fileName) {
    // The table is fetched once, so both attempts to open and the queries after them go to the
    // same backend.
    const MovieBackend& b = CurrentMovieBackend();
    char path[kMaxPathBytes];
    std::strncpy(path, fileName, sizeof path - 1);
    path[sizeof path - 1] = 0;
    for (char* c = path; *c; c++)
        if (*c == '/') *c = '\\';
    m->Graph = b.OpenGraph(path, &m->Width, &m->Height);
    if (!m->Graph) {
        // The second attempt plays a temporary copy, which lets a framework that needs a real file
        // play a movie stored in an archive.
        if (CopyToTempFile(m, fileName) == 0) m->Graph = b.OpenGraph(m->TempFileName, &m->Width, &m->Height);
        if (!m->Graph) {
            if (m->UsesTempFile) KrSysFileDelete(m->TempFileName);
            // Cleared because the file is already gone; otherwise ReleaseMovieRecord would delete
            // that name a second time.
            m->UsesTempFile = 0;
            return LogFormat("ファイル:%s が開けませんでした\n", fileName);
        }
    }
    int64_t current = 0;
    b.GetPositions(m->Graph, &current, &m->StopPosition, &m->Duration);
    // A graph that reports no length gets one frame of 1/60 s, so the total time is not zero and
    // SeekMovieHandle has a limit to clamp to.
    if (m->Duration == 0) m->Duration = kOneFrameAt60;
    MovieFrameView view{};
    b.TakeFrame(m->Graph, &view);
    if (view.Pixels) {
        DescribeRendererFrame(m, view);
        m->Width = view.Width;
        m->Height = view.Height;
    }
    // A graph without a usable frame size is refused but left in the record; the DeleteHandle in
    // OpenMovieHandle closes it and removes any temporary file.
    return m->Width > 0 && m->Height > 0 ? 0 : -1;
}

// ---- playing and updating -------------------------------------------------------------
int CurrentTheoraFrame(MovieHandle* m) {
    const int f = GetTheoraCurrentFrame(m->Theora);
    return f < 0 ? 0 : f;
}

// Moves the clock's origin back so that the given frame is due now. At 25 fps, frame 50 puts
// StartTime 2000000 microseconds before now.
void RestartClockAt(MovieHandle* m, int frame, int64_t now) {
    m->StartTime = now - static_cast<int64_t>(1000000.0 / m->FrameRate * frame);
}

// Moves the sound to a time in the movie and starts it again only if it was playing, so a seek in
// a paused movie stays silent. Without a sound track there is nothing to do and the result is 0.
int SeekSound(MovieHandle* m, int timeMs) {
    if (m->SoundHandle == -1) return 0;
    const int wasPlaying = SoundPlaying(m);
    StopSoundHandle(m->SoundHandle);
    if (timeMs >= m->SoundLengthMs) return 0;  // past the track's end: it stays silent
    const SoundHandle* s = GetSoundHandleRecord(m->SoundHandle);
    if (!s) return -1;
    // The product needs 64 bits: 60000 ms at 44100 Hz is 2646000000 before the division, beyond a
    // 32-bit int, and gives sample 2646000.
    const int frame = static_cast<int>(static_cast<int64_t>(timeMs) * s->Format.nSamplesPerSec / 1000);
    if (SetSoundHandleCurrentSample(m->SoundHandle, frame) != 0) return -1;
    return wasPlaying ? PlaySoundHandle(m->SoundHandle, m->VideoShorterThanSound ? m->PlayType : PlayBack, 0) : 0;
}

// Works out the frame that is due, from the sound while it plays and from the clock otherwise,
// then advances the decoder by the difference. A stopped movie skips the timing but still reaches
// UpdateTheoraFrame, so a frame sought while paused can be shown.
void UpdateTheora(MovieHandle* m) {
    const int n = m->FrameCount;
    if (!m->Stopped) {
        const int64_t now = NowUs();
        const int playing = SoundPlaying(m);
        const int current = CurrentTheoraFrame(m);
        int target;
        bool wrapped = false;
        // The sound has just stopped (its end, or a device that stopped it): the clock
        // takes over from the frame the sound had reached.
        if (!playing && m->TimedBySound) RestartClockAt(m, current, now);
        // Remembered for the next update, which can then tell a sound that has just stopped from
        // one that was already silent.
        m->TimedBySound = playing;
        if (!playing) {
            int64_t t = static_cast<int64_t>(static_cast<double>(now - m->StartTime) * m->FrameRate / 1000000.0);
            if (t < 0) t = 0;
            if (t >= n) {
                if (m->PlayType & 2) {
                    // Keep the clock on the loop that is showing, so that every loop
                    // runs its full length.
                    const int64_t loops = t / n;
                    // With 250 frames at 25 fps, t = 252 is one loop too far: t becomes 2 and
                    // StartTime moves on by 10 seconds.
                    t -= loops * n;
                    m->StartTime += static_cast<int64_t>(1000000.0 / m->FrameRate * static_cast<double>(loops * n));
                    wrapped = true;
                } else {
                    t = n - 1;
                }
            }
            target = static_cast<int>(t);
        } else {
            const int64_t us = static_cast<int64_t>(GetSoundHandleCurrentTime(m->SoundHandle)) * 1000;
            int64_t t = static_cast<int64_t>(static_cast<double>(us) * m->FrameRate / 1000000.0);
            // When the sound outlasts the picture, the last frame stays up until the sound ends or
            // loops.
            if (t >= n) t = n - 1;
            if (t < 0) t = 0;
            target = static_cast<int>(t);
        }
        // A movie played once never steps back: only a loop wraps.
        if (!(m->PlayType & 2) && target < current) target = current;
        if (target != current) {
            m->FrameUpdated = 1;
            int step = target - current;
            if (target < current || wrapped) {
                // Turns a step back into a step forward through the end. With 250 frames, going
                // from 248 to 2 gives -246 + 250 = 4, passing 249, 0 and 1. This relies on the
                // looping set by PlayMovieHandle.
                if (step <= 0) step += n;
                if (!m->VideoShorterThanSound && m->SoundHandle != -1) {
                    // Each loop of the picture starts the sound again with it.
                    PlaySoundHandle(m->SoundHandle, PlayBack, 1);
                    // The sound begins again at its start, so the picture goes to frame 0 rather
                    // than to the target, and the clock is set to match. From frame 248 of 250 the
                    // step is 2.
                    step = n - current;
                    RestartClockAt(m, 0, now);
                }
            }
            AdvanceTheora(m->Theora, step);
        } else if (target == n - 1 && !(m->PlayType & 2) && !playing) {
            // Reached when the last frame was already current before this update and the sound is
            // silent, so the movie does not stop in the update that first moves to that frame.
            // Ended makes the next play rewind.
            m->WasPlaying = 0;
            m->Stopped = 1;
            m->Ended = 1;
        }
    }
    // FrameSerial rises only when the decoder reports 2, which lets the callback skip copying a
    // picture it already has.
    if (UpdateTheoraFrame(m->Theora) == 2) m->FrameSerial++;
}

// The graph times itself, so this only collects the newest frame and watches for the end. The
// frame is taken before the Stopped test, so that one rendered while paused, such as after a seek,
// still reaches the image.
void UpdateGraph(MovieHandle* m) {
    const MovieBackend& b = CurrentMovieBackend();
    MovieFrameView view{};
    if (b.TakeFrame(m->Graph, &view) == 1) {
        m->FrameUpdated = 1;
        m->FrameSerial++;
        if (view.Pixels) DescribeRendererFrame(m, view);
    }
    if (m->Stopped) return;
    int64_t current = 0, stop = 0, duration = 0;
    if (b.GetPositions(m->Graph, &current, &stop, &duration) != 0) return;
    // Compared with the stop position stored at opening, not the one just read. At the end a
    // looping movie is rewound and run again; any other is paused and marked as ended.
    if (current < m->StopPosition) return;
    if (m->PlayType & 2) {
        b.SetPosition(m->Graph, 0);
        b.Run(m->Graph);
    } else {
        b.Pause(m->Graph);
        m->WasPlaying = 0;
        m->Stopped = 1;
        m->Ended = 1;
    }
}

// Iterates the live movie handles (their numbers: the call may delete nothing).
template <typename F>
void ForEachMovie(F f) {
    const HandleTable* t = GetHandleTable(HandleType::Movie);
    if (!t || !t->registered || t->liveCount == 0) return;
    for (int i = t->lowestIndex; i <= t->highestIndex; i++)
        if (t->records[i]) f(t->records[i]->handle);
}

// Gives -1 both for an image without a movie and for one whose movie handle is no longer valid.
// The public calls rely on this when they use Record(movie) without a null test.
int MovieOfImage(int imageHandle) {
    ImageHandle* h = GetImage(imageHandle);
    if (!h || h->image.movieHandle == -1) return -1;
    return Record(h->image.movieHandle) ? h->image.movieHandle : -1;
}

}  // namespace

const MovieBackend& CurrentMovieBackend() { return g_backend ? *g_backend : *PlatformMovieBackend(); }

// Graphs belong to the table that opened them, and releasing a record uses the table current at
// that moment. Switch tables only while no graph is open.
void SetMovieBackendForTest(const MovieBackend* table) { g_backend = table; }

// StartTime holds a value of the clock in use when it was set, so changing clocks while a Theora
// movie plays by the clock makes its picture jump.
void SetMovieClockForTest(int64_t (*clock)()) { g_clockForTest = clock; }

// ---- the internal interface -------------------------------------------------------------
int InitializeMovieSystem() {
    if (g_initialized) return -1;
    if (RegisterHandleType(HandleType::Movie, sizeof(MovieHandle), kMaxMovieHandles, InitMovieRecord,
                           ReleaseMovieRecord, "ムービー") != 0)
        return -1;
    g_initialized = 1;
    return 0;
}

int TerminateMovieSystem() {
    if (!g_initialized) return -1;
    // The handles go first, while the type and its release function are still registered, so that
    // files, sounds and graphs are released with them.
    DeleteAllHandles(HandleType::Movie, nullptr);
    ReleaseHandleType(HandleType::Movie);
    g_initialized = 0;
    return 0;
}

MovieHandle* GetMovieRecord(int handle) { return Record(handle); }

int OpenMovieHandle(const MovieOpenSettings& settings, const char* fileName, int* width, int* height) {
    if (!g_initialized || !fileName) return -1;
    const int handle = AddHandle(HandleType::Movie, -1);
    if (handle < 0) return -1;
    MovieHandle* m = Record(handle);
    // Has to be set before opening: the graph path already describes its first frame there and
    // reads UseArgbFrames.
    m->Settings = settings;
    if (OpenTheoraPath(m, fileName) != 0 && OpenGraphPath(m, fileName) != 0) {
        LogFormat("ムービーファイルオープン処理時にエラーが発生しました");
        // Runs the release function, which frees whatever the two attempts left in the record.
        // Width and height of the caller stay untouched on failure.
        DeleteHandle(handle);
        return -1;
    }
    m->Stopped = 1;
    m->PlayType = PlayBack;
    m->FrameUpdated = 0;
    m->WasPlaying = 0;
    if (width) *width = m->Width;
    if (height) *height = m->Height;
    return handle;
}

// Starts or resumes a stopped movie from its current frame. For a movie already playing it returns
// 0 and changes nothing, so a different playType has no effect until the movie has stopped.
int PlayMovieHandle(int handle, int playType, int resumeOnly) {
    MovieHandle* m = Record(handle);
    if (!m) return -1;
    if (playType == -1) playType = m->PlayType;
    if (playType == 0) playType = PlayBack;
    if (!m->Stopped || (resumeOnly && !m->WasPlaying)) return 0;
    if (m->IsTheora) {
        int current = CurrentTheoraFrame(m);
        // A movie that played to its end starts again from the beginning.
        if (m->Ended) {
            SeekTheora(m->Theora, 0);
            SeekSound(m, 0);
            current = 0;
        }
        // Must match playType, because UpdateTheora crosses the end of a loop by asking the
        // decoder for steps past the last frame.
        SetTheoraLooping(m->Theora, playType & 2);
        RestartClockAt(m, current, NowUs());
        if (m->SoundHandle != -1) {
            // The sound may be shorter than the picture. If the current frame lies past its end,
            // it is not started and the clock alone times the movie.
            const int64_t ms = static_cast<int64_t>(1000.0 / m->FrameRate * current);
            if (ms < m->SoundLengthMs)
                PlaySoundHandle(m->SoundHandle, m->VideoShorterThanSound ? playType : PlayBack, 0);
        }
    } else if (m->Graph) {
        if (m->Ended) CurrentMovieBackend().SetPosition(m->Graph, 0);
        // When the graph does not start, the record still says stopped, and Ended is kept so that
        // a later try rewinds again.
        if (CurrentMovieBackend().Run(m->Graph) != 0) return -1;
    }
    m->Ended = 0;
    m->FrameUpdated = 0;
    m->Stopped = 0;
    m->PlayType = playType;
    m->WasPlaying = 1;
    m->TimedBySound = 0;
    return 0;
}

// keepWasPlaying separates the two kinds of pause: PauseAllMovies passes 1, so PlayAllMovies can
// resume the movie, while a pause asked for through the image clears the mark.
int PauseMovieHandle(int handle, int keepWasPlaying) {
    MovieHandle* m = Record(handle);
    if (!m) return -1;
    if (m->Stopped) return 0;
    if (m->IsTheora) {
        if (m->SoundHandle != -1) StopSoundHandle(m->SoundHandle);
        // Runs while Stopped is still 0, since the timing is skipped once it is set. The sound is
        // stopped first, so this update hands the timing over to the clock. The movie can also
        // reach its end here, which clears WasPlaying and keeps PlayAllMovies from resuming it.
        UpdateMovieHandle(handle);
    } else {
        if (!m->Graph) return 0;
        CurrentMovieBackend().Pause(m->Graph);
    }
    m->Stopped = 1;
    if (!keepWasPlaying) m->WasPlaying = 0;
    return 0;
}

int PlayAllMovies() {
    if (!g_initialized) return -1;
    // -1 keeps the play type of each movie, and resumeOnly leaves alone those that were not
    // playing when everything was paused.
    ForEachMovie([](int h) { PlayMovieHandle(h, -1, 1); });
    return 0;
}

int PauseAllMovies() {
    if (!g_initialized) return -1;
    ForEachMovie([](int h) { PauseMovieHandle(h, 1); });
    return 0;
}

int UpdateMovieHandle(int handle) {
    MovieHandle* m = Record(handle);
    if (!m) return -1;
    if (m->IsTheora) {
        UpdateTheora(m);
    } else if (m->Graph) {
        UpdateGraph(m);
    }
    // Called on every update, with or without a new frame; FrameSerial and CopiedSerial let the
    // callback decide whether to copy.
    if (m->FrameCallback) {
        m->FrameCallback(m, m->FrameCallbackData);
        m->CallbackCalled = 1;
    }
    return 0;
}

int SetMovieFrameCallback(int handle, MovieFrameCallback callback, int data) {
    MovieHandle* m = Record(handle);
    if (!m) return -1;
    m->FrameCallback = callback;
    m->FrameCallbackData = data;
    return 0;
}

int MarkMovieSurfaceLost(int handle) {
    MovieHandle* m = Record(handle);
    if (!m) return -1;
    m->CopiedSerial = -1;
    return 0;
}

int GetMovieHandleTime(int handle) {
    MovieHandle* m = Record(handle);
    if (!m) return -1;
    // Taken from the decoder's current frame, not from the sound, so it moves in whole frames:
    // frame 50 at 25 fps is 2000 ms.
    if (m->IsTheora) return static_cast<int>(1000.0 / m->FrameRate * CurrentTheoraFrame(m));
    int64_t current = 0, stop = 0, duration = 0;
    if (!m->Graph || CurrentMovieBackend().GetPositions(m->Graph, &current, &stop, &duration) != 0) return -1;
    return static_cast<int>(current / 10000);
}

// Works while playing or paused. A negative time is refused and one past the end is clamped.
// Clearing Ended makes the next play continue from the new position instead of rewinding.
int SeekMovieHandle(int handle, int timeMs) {
    MovieHandle* m = Record(handle);
    if (!m || timeMs < 0) return -1;
    m->Ended = 0;
    if (m->IsTheora) {
        int frame = static_cast<int>(static_cast<double>(timeMs) * m->FrameRate / 1000.0);
        if (frame >= m->FrameCount) frame = m->FrameCount - 1;
        SeekTheora(m->Theora, frame);
        RestartClockAt(m, frame, NowUs());
        m->FrameUpdated = 1;
        // The sound goes to the start of the chosen frame, not to the requested time, so both
        // agree. At 25 fps, 1010 ms selects frame 25 and the sound is set to 1000 ms.
        return SeekSound(m, static_cast<int>(1000.0 / m->FrameRate * frame));
    }
    if (!m->Graph) return -1;
    int64_t position = static_cast<int64_t>(timeMs) * 10000;
    if (position > m->Duration) position = m->Duration;
    return CurrentMovieBackend().SetPosition(m->Graph, position);
}

// The level is in hundredths of a decibel and is clamped to -10000..0, so 500 becomes full volume
// and -12000 becomes silence.
int SetMovieHandleVolume(int handle, int volume) {
    MovieHandle* m = Record(handle);
    if (!m) return -1;
    if (volume > 0) volume = 0;
    if (volume < -10000) volume = -10000;
    if (m->IsTheora) {
        if (m->SoundHandle == -1) return LogFormat("音声の無いムービーの音量は変更できません");
        return SetSoundHandleVolume(m->SoundHandle, volume);
    }
    if (!m->Graph || CurrentMovieBackend().SetVolume(m->Graph, volume) != 0)
        return LogFormat("ムービーの音量の設定に失敗しました");
    return 0;
}

// ---- the public calls -----------------------------------------------------------------
int PlayMovieImage(int imageHandle, int playType) {
    const int movie = MovieOfImage(imageHandle);
    if (movie == -1 || (playType != PlayBack && playType != PlayLoop && playType != PlayNormal)) return -1;
    return PlayMovieHandle(movie, playType, 0);
}

int PauseMovieImage(int imageHandle) {
    const int movie = MovieOfImage(imageHandle);
    return movie == -1 ? -1 : PauseMovieHandle(movie, 0);
}

int StopMovieImage(int imageHandle) {
    const int movie = MovieOfImage(imageHandle);
    // The pause comes first: it stops the sound, so the seek only positions it, and the seek then
    // clears an Ended mark the pause may have set.
    if (movie == -1 || PauseMovieHandle(movie, 0) != 0) return -1;
    return SeekMovieHandle(movie, 0);
}

int SeekMovieImage(int imageHandle, int timeMs) {
    const int movie = MovieOfImage(imageHandle);
    return movie == -1 ? -1 : SeekMovieHandle(movie, timeMs);
}

int GetMovieImageState(int imageHandle) {
    const int movie = MovieOfImage(imageHandle);
    if (movie == -1) return -1;
    return Record(movie)->Stopped ? 0 : 1;
}

int GetMovieImageTotalTime(int imageHandle) {
    const int movie = MovieOfImage(imageHandle);
    if (movie == -1) return -1;
    const MovieHandle* m = Record(movie);
    // 100-ns units to milliseconds. A graph that reported no length shows 16 ms here, from the
    // 166666 units stored at opening.
    return m->IsTheora ? m->LengthMs : static_cast<int>(m->Duration / 10000);
}

int GetMovieImageCurrentTime(int imageHandle) {
    const int movie = MovieOfImage(imageHandle);
    return movie == -1 ? -1 : GetMovieHandleTime(movie);
}

int SetMovieImageVolume(int imageHandle, int volume) {
    const int movie = MovieOfImage(imageHandle);
    return movie == -1 ? -1 : SetMovieHandleVolume(movie, volume);
}

}  // namespace Korin
