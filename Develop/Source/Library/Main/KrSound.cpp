// KrSound.cpp - the sound system: device start-up and shutdown through the back-end
// table, sound handles, loading, play/stop/check, the handles' settings, pause on
// deactivation and the periodic service on the sound thread or the pump. Sounds play
// through the buffer layer (KrSoundBuffer.h); the platform objects stay behind
// KrSoundDevice.h; the stream part of a handle is KrSoundStream.cpp's.
#include "KrSound.h"

#include "KrASyncLoad.h"
#include "KrBase.h"
#include "KrLibrary.h"
#include "KrLog.h"
#include "KrMemory.h"
#include "KrSystem.h"

#include <cmath>
#include <cstring>

namespace Korin {

// Runs sound playback over one of two back ends, with this global record holding the state that
// all the calls share. InitializeSoundSystem must succeed first: it opens a device, registers the
// handle types and starts the refill thread where one is wanted. A load fills a handle either with
// whole PCM in several buffer copies or with a stream that is refilled piece by piece, and most
// calls on a handle branch on that Kind. Streams are refilled under SoundLock by the sound thread,
// or by the message pump when there is none. TerminateSoundSystem undoes this in reverse, stopping
// the thread before the handles go.
SoundSystemState SoundSystem;

namespace {

// -1 lets the processor count decide, 1 asks for the sound thread and any other value from 0 up
// rules it out. It is read only during InitializeSoundSystem, so a later change waits for the next
// start-up.
int g_threadMode = -1;
// The lock outlives TerminateSoundSystem, so a second start-up must not initialise it again.
bool g_lockReady = false;

SoundCreateSettings DefaultCreateSettings() {
    SoundCreateSettings s;
    s.Is3D = 0;
    s.DataType = SoundDataType::MemoryPcm;
    s.DisableDecoderMask = 0;
    s.OggBytesPerSample = 2;
    s.OggMultiplexReader = 0;
    return s;
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

void SetSoundThreadModeForTest(int mode) { g_threadMode = mode; }

// ---- handles --------------------------------------------------------------------------
namespace {

// Stops every copy of a sound that is not a stream and forgets its pause state.
int StopBuffers(SoundHandle* s) {
    for (int i = 0; i < s->BufferCount; i++) {
        // Both pause flags go even for a silent copy; otherwise the next resume in PauseOne would
        // start a sound that was stopped during the pause.
        s->Paused[i] = 0;
        s->PausedWhilePlaying[i] = 0;
        int playing = 0;
        if (SoundBufferIsPlaying(&s->Buffers[i], &playing) != 0) return -1;
        if (playing) SoundBufferStop(&s->Buffers[i]);
    }
    return 0;
}

// A record is zeroed when it is made (nothing to set up); this releases what it holds.
int ReleaseSoundRecord(HandleRecordHeader* r) {
    auto* s = reinterpret_cast<SoundHandle*>(r);
    // A stream plays through buffer 0 alone. It is stopped and its source released before that
    // buffer goes.
    if (s->Kind == SoundKind::Stream) {
        StopStreamSound(s);
        ReleaseStreamSound(s);
        SoundBufferRelease(&s->Buffers[0]);
    } else {
        StopBuffers(s);
        for (int i = 0; i < s->BufferCount && i < kSoundMaxBuffers; i++) SoundBufferRelease(&s->Buffers[i]);
        // The count is shared by the users of one PCM block, and the last one frees both. A
        // freshly loaded sound has 1, so its release reaches 0 and frees; from 2 it drops to 1 and
        // the block stays.
        if (s->PcmRefCount && --*s->PcmRefCount <= 0) {
            if (s->Pcm) KR_FREE(s->Pcm);
            KR_FREE(s->PcmRefCount);
        }
        s->Pcm = nullptr;
        s->PcmRefCount = nullptr;
    }
    return 0;
}

// Records for the two types that nothing creates: the header only.
struct EmptySoundRecord {
    HandleRecordHeader Header;
};

void PauseOne(HandleRecordHeader* r, void* context) {
    auto* s = reinterpret_cast<SoundHandle*>(r);
    int pause = *static_cast<int*>(context);
    for (int i = 0; i < kSoundMaxBuffers; i++) {
        SoundBuffer* b = &s->Buffers[i];
        // The loop covers all slots instead of BufferCount, so it serves streams and normal sounds
        // alike; slots without a buffer are skipped here.
        if (!b->Valid) continue;
        if (pause) {
            // A second pause in a row must change nothing: the copy is already stopped, so asking
            // again would record it as not playing and the resume would leave it silent.
            if (s->Paused[i]) continue;
            int playing = 0;
            if (SoundBufferIsPlaying(b, &playing) != 0) {
                s->Paused[i] = 0;
                continue;
            }
            s->Paused[i] = 1;
            if (playing) {
                s->PausedWhilePlaying[i] = 1;
                SoundBufferStop(b);
            } else {
                s->PausedWhilePlaying[i] = 0;
            }
        } else {
            // Only copies that were playing at the pause start again, with the loop setting they
            // had. No position is set here.
            if (s->Paused[i] && s->PausedWhilePlaying[i]) SoundBufferPlay(b, b->Loop);
            s->Paused[i] = 0;
        }
    }
}

// One refill pass over every active stream.
void ServiceStreams() {
    KR_LOCK(&SoundSystem.SoundLock);
    for (SoundListNode* n = SoundSystem.StreamList.Next; n != &SoundSystem.StreamList;) {
        // The next node is fetched before the service call, because StreamListRemove clears a
        // node's links and the walk could not go on from a node unlinked meanwhile.
        SoundListNode* next = n->Next;
        if (n->Owner->Stream.Active) ServiceStreamSound(n->Owner);
        n = next;
    }
    KR_UNLOCK(&SoundSystem.SoundLock);
}

void SoundThreadMain(LibraryThread*, void*) {
    // SoundThreadState is a handshake: 0 means run, 1 is the request to stop from
    // TerminateSoundSystem, and 2 is this thread's answer that it has left its last pass. The
    // request is noticed only between passes, so the answer can take one pass plus the 10 ms
    // sleep.
    while (SoundSystem.SoundThreadState == 0 && SoundSystem.Initialized) {
        ServiceStreams();
        KrSysSleep(10);
    }
    SoundSystem.SoundThreadState = 2;
}

// The product needs 64 bits: in an int, frames * 1000 would overflow past 2147483 frames, about 48
// seconds at 44100 Hz. Fractions are dropped, and a rate of 0 gives 0 instead of a division by
// zero.
int64_t MsFromFrames(int64_t frames, uint32_t rate) { return rate ? frames * 1000 / int64_t(rate) : 0; }

// Waits while a PlayNormal sound plays.
void WaitForEnd(int handle) {
    for (;;) {
        // The pump must run inside this wait, since it also refills the streams when there is no
        // sound thread; a blocking wait would starve the very sound being waited for.
        if (PumpMessages() != 0) break;
        // Anything but 1 ends the wait, so a handle deleted by a message handler, which checks as
        // -1, does not hang it.
        if (CheckSoundHandle(handle) != 1) break;
        KrSysSleep(1);
    }
}

}  // namespace

SoundHandle* GetSoundHandleRecord(int handle) {
    if (!SoundSystem.Initialized) return nullptr;
    HandleRecordHeader* r = GetHandleRecord(handle, HandleType::Sound);
    // While a load is running only the loading thread gets the record. Every call that starts with
    // this lookup therefore fails with -1 on other threads until the load is done, and never sees
    // a half-filled handle.
    if (!r || (r->loadingCount > 0 && !IsLoadingThread())) return nullptr;
    return reinterpret_cast<SoundHandle*>(r);
}

int PushSoundSettings(SoundHandle* s, SoundBuffer* b) {
    if (!b->Valid) return -1;
    // All the levels and the pan first, then one refresh of the device's volume.
    std::memcpy(b->Volume, s->Volume, sizeof b->Volume);
    b->Pan = Clamp(s->Pan, -10000, 10000);
    int r = SoundBufferRefreshVolume(b);
    // A negative frequency becomes 0, as the cast would otherwise turn it into a huge unsigned
    // rate. The frequency is sent even when the volume was refused; either failure gives -1.
    if (SoundBufferSetFrequency(b, s->Frequency < 0 ? 0 : uint32_t(s->Frequency)) != 0) r = -1;
    return r;
}

void StreamListInsert(SoundHandle* s) {
    SoundListNode* n = &s->Stream.Node;
    // A non-null Next is the mark of a linked node, which makes a second insert harmless. The list
    // is a ring through the StreamList head, so neither end needs a special case. No lock is taken
    // here, although ServiceStreams walks the same list under SoundLock.
    if (n->Next) return;
    n->Owner = s;
    n->Prev = &SoundSystem.StreamList;
    n->Next = SoundSystem.StreamList.Next;
    SoundSystem.StreamList.Next->Prev = n;
    SoundSystem.StreamList.Next = n;
}

void StreamListRemove(SoundHandle* s) {
    SoundListNode* n = &s->Stream.Node;
    if (!n->Next) return;
    n->Prev->Next = n->Next;
    n->Next->Prev = n->Prev;
    // Clearing the links marks the node as free, so a repeated remove does nothing and a later
    // insert works again.
    n->Prev = n->Next = nullptr;
}

// ---- start-up and shutdown ------------------------------------------------------------
int InitializeSoundSystem() {
    SoundSystemState& S = SoundSystem;
    if (S.Initialized) return -1;
    if (S.OutputSampleRate == 0) S.OutputSampleRate = 44100;
    const SoundBackend* backend = SoundBackendForStartup();
    S.UseDirectSound = S.ForceDirectSound;
    // At most two rounds. XAudio2 is tried first unless DirectSound is forced; if it fails, the
    // flag flips and the second round tries DirectSound. When that fails too, Initialized is still
    // false and start-up may be tried again.
    for (;;) {
        if (!S.UseDirectSound) {
            LogWrite("XAudio2 の初期化を行います\n");
            SoundDeviceInfo info = {0, 0};
            if (backend->Pulled.Open(S.OutputSampleRate, &info) == 0) {
                S.OutputChannelMask = info.OutputChannelMask;
                S.OutputChannels = info.OutputChannels;
                break;
            }
            S.UseDirectSound = true;
            continue;
        }
        LogWrite("DirectSound の初期化を行います\n");
        if (backend->Pushed.Open() != 0) return -1;
        break;
    }
    BindSoundBuffers(backend, S.UseDirectSound);
    S.CreateSettings = DefaultCreateSettings();
    RegisterHandleType(HandleType::Sound, sizeof(SoundHandle), 32768, nullptr, ReleaseSoundRecord, "サウンド");
    RegisterHandleType(HandleType::SoftSound, sizeof(EmptySoundRecord), 8192, nullptr, nullptr, "ソフトサウンド");
    RegisterHandleType(HandleType::Music, sizeof(EmptySoundRecord), 256, nullptr, nullptr, "ミュージック");
    // An empty list is a head that points to itself. This has to stand before the thread starts,
    // as its first pass walks the list at once.
    S.StreamList.Next = S.StreamList.Prev = &S.StreamList;
    S.StreamList.Owner = nullptr;
    if (!g_lockReady) {
        InitTrackedCriticalSection(&S.SoundLock);
        g_lockReady = true;
    }
    // Initialized and the state 0 must be set before the thread is resumed: SoundThreadMain tests
    // both on entry and would leave immediately.
    S.Initialized = true;
    S.HasSoundThread = 0;
    S.SoundThreadState = 0;
    bool thread = g_threadMode >= 0 ? g_threadMode == 1 : SystemState.ProcessorCount > 1;
    // Failing to make the thread is not an error. HasSoundThread stays 0, and ServiceSound then
    // refills the streams from the pump.
    if (thread && CreateLibraryThread(&S.SoundThread, SoundThreadMain, nullptr) == 0) {
        SetLibraryThreadPriority(&S.SoundThread, KR_THREAD_PRIORITY_TIME_CRITICAL);
        S.HasSoundThread = 1;
        ResumeLibraryThread(&S.SoundThread);
    }
    LogWrite(S.UseDirectSound ? "DirectSound の初期化は正常に終了しました\n" : "XAudio2 の初期化は正常に終了しました\n");
    return 0;
}

int TerminateSoundSystem() {
    SoundSystemState& S = SoundSystem;
    if (!S.Initialized) return -1;
    if (S.HasSoundThread) {
        S.SoundThreadState = 1;
        for (;;) {
            // Messages are pumped while the thread finishes its pass. The loop also ends when the
            // pump reports the end, which is why a second wait without the pump follows.
            if (PumpMessages() != 0) break;
            if (S.SoundThreadState != 1) break;
            KrSysSleep(2);
        }
        // At shutdown the pump reports the end at once (the window is gone); the thread
        // must still have left its service pass before the handles are freed.
        for (int i = 0; i < 5000 && S.SoundThreadState == 1; i++) KrSysSleep(1);
        CloseLibraryThread(&S.SoundThread);
        S.HasSoundThread = 0;
    }
    // The handles go while the back end is still open, because releasing a record releases its
    // device buffers.
    DeleteAllHandles(HandleType::Sound, nullptr);
    DeleteAllHandles(HandleType::SoftSound, nullptr);
    DeleteAllHandles(HandleType::Music, nullptr);
    ReleaseHandleType(HandleType::Sound);
    ReleaseHandleType(HandleType::SoftSound);
    ReleaseHandleType(HandleType::Music);
    if (S.UseDirectSound) SoundBackendInUse().Pushed.Close();
    else SoundBackendInUse().Pulled.Close();
    S.Initialized = false;
    return 0;
}

int PauseAllSounds(int pause) {
    if (!SoundSystem.Initialized) return -1;
    // The lock keeps the sound thread from refilling a stream while its buffer is being stopped or
    // restarted.
    KR_LOCK(&SoundSystem.SoundLock);
    int p = pause ? 1 : 0;
    // The table is walked from lowestIndex to highestIndex, a range that may hold gaps left by
    // deleted handles.
    const HandleTable* t = GetHandleTable(HandleType::Sound);
    if (t && t->registered && t->liveCount > 0)
        for (int i = t->lowestIndex; i <= t->highestIndex; i++)
            if (t->records[i]) PauseOne(t->records[i], &p);
    KR_UNLOCK(&SoundSystem.SoundLock);
    return 0;
}

int ServiceSound() {
    // The pump calls this on every pass; the streams are its work only while no sound
    // thread serves them (one processor, or the thread could not be made).
    if (!SoundSystem.Initialized || SoundSystem.HasSoundThread) return 0;
    ServiceStreams();
    return 0;
}

// ---- loading --------------------------------------------------------------------------
namespace {

// Buffer 0 from a description, the others as copies; the first failing copy ends the row.
int CreateNormalBuffers(SoundHandle* s, int pcmSize, int bufferCount) {
    K_DSBUFFERDESC d;
    std::memset(&d, 0, sizeof d);
    d.dwSize = 36;
    d.dwBufferBytes = uint32_t(pcmSize);
    d.lpwfxFormat = &s->Format;
    d.dwFlags = K_DSBCAPS_GLOBALFOCUS | K_DSBCAPS_CTRLVOLUME | K_DSBCAPS_CTRLPAN | K_DSBCAPS_CTRLFREQUENCY | K_DSBCAPS_STATIC;
    int made = 0;
    for (int i = 0; i < bufferCount; i++) {
        if (i == 0) {
            if (SoundBufferCreate(&s->Buffers[0], &d, nullptr) != 0) {
                // The second attempt asks for less, without global focus and frequency control,
                // for a device that refuses the full set.
                d.dwFlags = K_DSBCAPS_CTRLVOLUME | K_DSBCAPS_CTRLPAN | K_DSBCAPS_STATIC;
                if (SoundBufferCreate(&s->Buffers[0], &d, nullptr) != 0) {
                    return LogWrite("DirectSoundBuffer の作成に失敗しました\n");
                }
            }
        } else if (SoundBufferCreate(&s->Buffers[i], nullptr, &s->Buffers[0]) != 0) {
            // A failed copy is not a failed load: the sound just gets fewer voices. If 3 are asked
            // for and the third fails, BufferCount becomes 2. Only the failure of buffer 0 is
            // reported to the caller, which then falls back to a stream.
            break;
        }
        made++;
    }
    s->BufferCount = made;
    s->Kind = SoundKind::Normal;
    return 0;
}

int FillBuffers(SoundHandle* s) {
    for (int i = 0; i < s->BufferCount; i++) {
        SoundBuffer* b = &s->Buffers[i];
        if (i > 0 && b->Wave && b->Wave == s->Buffers[0].Wave) continue;  // shares buffer 0's data
        void *p1, *p2;
        uint32_t n1, n2;
        if (SoundBufferLock(b, 0, uint32_t(s->PcmSize), &p1, &n1, &p2, &n2) != 0)
            return LogFormat("サウンドデータの転送に失敗しました_1");
        auto* src = static_cast<unsigned char*>(s->Pcm);
        uint32_t total = uint32_t(s->PcmSize);
        // A lock may hand out more than was asked, so both parts are cut to what the PCM block
        // really holds. With 1000 bytes and a first part of 600, the second takes at most 400.
        if (n1 > total) n1 = total;
        std::memcpy(p1, src, n1);
        if (p2 && n2) {
            if (n2 > total - n1) n2 = total - n1;
            std::memcpy(p2, src + n1, n2);
        }
        if (SoundBufferUnlock(b, p1, n1, p2, n2) != 0) return LogFormat("サウンドデータの転送に失敗しました_2");
    }
    return 0;
}

}  // namespace

int LoadSoundHandleFromMemory(const SoundCreateSettings& settings, int handle, const void* image, int size,
                              int bufferCount) {
    SoundHandle* s = GetSoundHandleRecord(handle);
    if (!s || bufferCount > kSoundMaxBuffers || !image || size <= 0) return -1;
    // Kept compressed (or too long to hold whole): the image in memory is the stream's source.
    auto loadAsStream = [&]() {
        if (AddStreamSourceMemory(settings, image, size, 0, s, int(SoundDataType::MemoryCompressed)) != 0) return -1;
        PrepareStreamSound(s);
        return 0;
    };
    // The types that stay compressed skip decoding altogether.
    if (settings.DataType != SoundDataType::MemoryPcm) return loadAsStream();
    MemoryBlockStream* m = OpenMemoryBlockStream(image, uint32_t(size));
    if (!m) return -1;
    StreamSource src;
    MakeMemoryStreamSource(&src, m);
    SoundConverter conv;
    if (SoundConverterSetup(&conv, &src, settings.DisableDecoderMask, settings.OggBytesPerSample,
                            settings.OggMultiplexReader) != 0) {
        CloseMemoryBlockStream(m);
        return LogFormat("音声ファイルのＰＣＭへの変換に失敗しました");
    }
    // The length decides before anything is decoded, the codec's estimate (ACM) as well
    // as an exact one: a long MP3 must not be decoded whole only to be found too long.
    // The decoded size is checked again below.
    const int known = SoundConverterTotalBytes(&conv);
    const int bytesPerSecond = int(SoundConverterGetFormat(&conv)->nAvgBytesPerSec);
    // Whole seconds are compared, with the fraction dropped: 1764000 bytes at 176400 bytes per
    // second count as 10. An unknown length or rate passes on to the check after decoding.
    if (known > 0 && bytesPerSecond > 0 && known / bytesPerSecond > kSoundWholeDecodeSeconds) {
        // The converter reads from the memory stream, so it is closed first. The streaming path
        // then starts afresh from the image.
        SoundConverterClose(&conv);
        CloseMemoryBlockStream(m);
        return loadAsStream();
    }
    K_WAVEFORMATEX format;
    void* pcm = nullptr;
    int pcmSize = 0;
    int r = SoundConverterConvertAll(&conv, &format, &pcm, &pcmSize);
    SoundConverterClose(&conv);
    CloseMemoryBlockStream(m);
    if (r != 0) return LogFormat("音声ファイルを格納するメモリ領域の確保に失敗しました");
    bool tooLong = pcmSize / int(format.nAvgBytesPerSec) > kSoundWholeDecodeSeconds;
    s->Format = format;
    if (tooLong || CreateNormalBuffers(s, pcmSize, bufferCount) != 0) {
        // The handle does not own the PCM yet, so it is freed here before the streaming path takes
        // over.
        KR_FREE(pcm);
        return loadAsStream();
    }
    s->Frequency = int(format.nSamplesPerSec);
    s->PcmRefCount = static_cast<int*>(KR_ALLOC(sizeof(int)));
    // With no count stored, ReleaseSoundRecord will not touch the PCM, so it must be freed here.
    // The buffers already made stay with the handle and go when it is deleted.
    if (!s->PcmRefCount) {
        KR_FREE(pcm);
        return LogFormat("サウンドデータの参照数を保存するメモリ領域の確保に失敗しました");
    }
    *s->PcmRefCount = 1;
    // From here on the handle owns the block, and ReleaseSoundRecord frees it.
    s->Pcm = pcm;
    s->PcmSize = pcmSize;
    return FillBuffers(s);
}

namespace {

// The work of a load into an existing handle (on the calling or a loading thread).
int LoadSoundFile(const SoundCreateSettings& settings, const char* path, int bufferCount, int handle) {
    SoundHandle* s = GetSoundHandleRecord(handle);
    if (!s) return -1;
    // Streamed types are read from the file as they play, so the file is not brought into memory
    // here.
    if (settings.DataType != SoundDataType::MemoryPcm) {
        if (AddStreamSourceFile(settings, path, 0, s, int(settings.DataType)) != 0) return -1;
        PrepareStreamSound(s);
        return 0;
    }
    StreamHandle file = StreamOpen(path, 0, 1, 0);
    unsigned char* image = nullptr;
    int size = 0;
    if (!file) {
        LogFormat("右記のファイルのオープンに失敗しました：%s", path);
    } else {
        StreamSeek(file, 0, 2);
        int64_t n = StreamTell(file);
        StreamSeek(file, 0, 0);
        // The upper limit keeps the size within an int. An empty file also ends up without an
        // image and fails as a load.
        image = n > 0 && n < 0x7fffffff ? static_cast<unsigned char*>(KR_ALLOC(size_t(n))) : nullptr;
        if (!image) {
            LogFormat("右記のファイルのロードに必要なメモリの確保に失敗しました：%s", path);
        } else {
            // The size is what was really read, so a short read passes on only the bytes that
            // arrived.
            size = int(StreamRead(image, 1, size_t(n), file));
        }
        StreamClose(file);
    }
    int ok = -1;
    if (!image || size <= 0) {
        LogFormat("右記の音声ファイルのロードに失敗しました_1：%s", path);
    } else if (LoadSoundHandleFromMemory(settings, handle, image, size, bufferCount) != 0) {
        LogFormat("右記の音声ファイルのロードに失敗しました_2：%s", path);
    } else {
        ok = 0;
    }
    if (image) KR_FREE(image);
    return ok;
}

// Runs twice for each queued load: with a null request it only measures the bytes needed, then it
// writes them. LoadSoundJob must read the items back in the same order: settings, path, buffer
// count.
int PackLoad(AsyncLoadRequest* r, const SoundCreateSettings& settings, const char* path, int bufferCount) {
    int offset = 0;
    if (PackParamBlock(r, &offset, &settings, sizeof settings) != 0 || PackParamText(r, &offset, path) != 0 ||
        PackParamInt(r, &offset, bufferCount) != 0)
        return -1;
    return offset;
}

void LoadSoundJob(AsyncLoadRequest* r) {
    int offset = 0;
    SoundCreateSettings settings;
    std::memcpy(&settings, ReadParamBlock(r, &offset), sizeof settings);
    const char* path = ReadParamText(r, &offset);
    int bufferCount = ReadParamInt(r, &offset);
    int handle = int(r->targetHandle);
    // The caller already holds this handle, so a failed load shows up only afterwards, when the
    // handle is deleted and calls on it return -1.
    int ok = LoadSoundFile(settings, path ? path : "", bufferCount, handle);
    UnmarkHandleLoading(handle);
    // Deleting waits for a running load, so only after the mark is gone.
    if (ok != 0) DeleteHandle(handle);
}

}  // namespace

int LoadSoundHandle(const SoundCreateSettings& settings, const char* fileName, int bufferCount) {
    if (!SoundSystem.Initialized || !fileName) return -1;
    // The handle exists before the load starts, so that a queued load can return it at once; each
    // failure from here on has to delete it.
    int handle = AddHandle(HandleType::Sound, -1);
    if (handle < 0) return -1;
    char path[260];
    if (MakeFullPath(fileName, path, nullptr) != 0) StrCopyN(path, fileName, 259);
    // Too large a count is lowered here, whereas LoadSoundHandleFromMemory refuses it.
    if (bufferCount > kSoundMaxBuffers) bufferCount = kSoundMaxBuffers;
    if (ShouldQueueAsyncLoad()) {
        int bytes = PackLoad(nullptr, settings, path, bufferCount);
        // If measuring or allocating the request fails, the sound is loaded on the calling thread
        // instead.
        AsyncLoadRequest* r = bytes > 0 ? AllocAsyncLoadRequest(bytes) : nullptr;
        if (r) {
            PackLoad(r, settings, path, bufferCount);
            r->job = LoadSoundJob;
            if (QueueAsyncLoadForHandle(r, handle) >= 0) return handle;
            FreeAsyncLoadRequest(r);  // the threads went away: load here instead
        }
    }
    if (LoadSoundFile(settings, path, bufferCount, handle) != 0) {
        DeleteHandle(handle);
        return -1;
    }
    return handle;
}

int LoadSoundHandle(const char* fileName, int bufferCount) {
    if (!SoundSystem.Initialized) return -1;
    return LoadSoundHandle(SoundSystem.CreateSettings, fileName, bufferCount);
}

int DeleteSoundHandle(int handle) {
    // A handle whose load is still running may be deleted too: the handle manager waits.
    if (!SoundSystem.Initialized || !GetHandleRecord(handle, HandleType::Sound)) return -1;
    return DeleteHandle(handle);
}

// ---- playing --------------------------------------------------------------------------
int PlaySoundHandle(int handle, int playType, int fromTop) {
    SoundHandle* s = GetSoundHandleRecord(handle);
    if (!s) return -1;
    WaitWhileInactive();
    if (s->Kind == SoundKind::Stream) {
        if (PlayStreamSound(s, playType, fromTop) != 0) return -1;
        if (playType == PlayNormal) WaitForEnd(handle);
        return 0;
    }
    if (s->BufferCount <= 0) return -1;
    uint32_t position = 0;
    SoundBuffer* last = &s->Buffers[s->CurrentBuffer];
    // The position is taken from the copy used last, before moving on, so that fromTop 0 continues
    // on the next copy from where that one stood.
    if (last->Valid) SoundBufferGetPosition(last, &position, nullptr);
    // Copies take turns, so one sound can overlap itself: with 3 copies the index goes 0, 1, 2, 0.
    // With a single copy the same buffer is used again.
    s->CurrentBuffer = (s->CurrentBuffer + 1) % s->BufferCount;
    SoundBuffer* b = &s->Buffers[s->CurrentBuffer];
    if (!b->Valid) return -1;
    int playing = 0;
    if (SoundBufferIsPlaying(b, &playing) != 0) return -1;
    if (playing && fromTop == 0) return 0;
    if (playing) SoundBufferStop(b);
    // A sound that played to its end starts again from the beginning.
    if (fromTop == 1 || position >= uint32_t(s->PcmSize)) position = 0;
    SoundBufferSetPosition(b, position);
    // The settings are sent again at every play, so the chosen copy matches the handle.
    if (PushSoundSettings(s, b) != 0) return LogFormat("サウンドの音量・パン・再生周波数の設定に失敗しました");
    if (SoundBufferPlay(b, playType == PlayLoop ? 1 : 0) != 0) return -1;
    if (playType == PlayNormal) WaitForEnd(handle);
    return 0;
}

int StopSoundHandle(int handle) {
    SoundHandle* s = GetSoundHandleRecord(handle);
    if (!s) return -1;
    if (s->Kind == SoundKind::Stream) return StopStreamSound(s);
    return StopBuffers(s);
}

int SetSoundHandleCurrentSample(int handle, int frame) {
    SoundHandle* s = GetSoundHandleRecord(handle);
    if (!s || s->Format.nBlockAlign == 0) return -1;
    if (s->Kind == SoundKind::Stream) return SeekStreamSound(s, frame);
    // All copies are stopped first, so a playing sound stays silent after the move until it is
    // played again.
    if (s->BufferCount <= 0 || StopBuffers(s) != 0) return -1;
    const int frames = s->PcmSize / s->Format.nBlockAlign;
    if (frame < 0) frame = 0;
    if (frame > frames) frame = frames;
    SoundBuffer* b = &s->Buffers[s->CurrentBuffer];
    // Positions are in bytes: frame 100 of 16-bit stereo, 4 bytes a frame, is byte 400.
    return b->Valid ? SoundBufferSetPosition(b, uint32_t(frame) * s->Format.nBlockAlign) : -1;
}

int CheckSoundHandle(int handle) {
    SoundHandle* s = GetSoundHandleRecord(handle);
    if (!s) return -1;
    if (s->Kind == SoundKind::Stream) return CheckStreamSound(s);
    // A paused buffer counts as playing when it was playing at the pause; any one copy
    // playing makes the sound play.
    for (int i = 0; i < s->BufferCount; i++) {
        if (s->Paused[i]) {
            // Because of this, a PlayNormal wait lasts through a pause instead of ending at it.
            if (s->PausedWhilePlaying[i]) return 1;
            continue;
        }
        int playing = 0;
        if (SoundBufferIsPlaying(&s->Buffers[i], &playing) != 0) return -1;
        if (playing) return 1;
    }
    return 0;
}

int GetSoundHandleTotalSamples(int handle) {
    SoundHandle* s = GetSoundHandleRecord(handle);
    // A record starts zeroed, so a block size of 0 means that no format has been loaded yet; it
    // also guards the division below.
    if (!s || s->Format.nBlockAlign == 0) return -1;
    if (s->Kind == SoundKind::Stream) return s->Stream.TotalSamples;
    return s->PcmSize / s->Format.nBlockAlign;
}

int GetSoundHandleTotalTime(int handle) {
    int samples = GetSoundHandleTotalSamples(handle);
    if (samples < 0) return -1;
    // 100000 frames at 44100 Hz give 2267 ms, rounded down.
    return int(MsFromFrames(samples, GetSoundHandleRecord(handle)->Format.nSamplesPerSec));
}

int GetSoundHandleCurrentTime(int handle) {
    SoundHandle* s = GetSoundHandleRecord(handle);
    if (!s || s->Format.nBlockAlign == 0) return -1;
    if (s->Kind == SoundKind::Stream) return GetStreamSoundCurrentTime(s);
    if (s->BufferCount <= 0) return -1;
    uint32_t position = 0;
    // The time is that of the copy played last; older copies still sounding are not considered.
    // Byte 88200 of 16-bit stereo at 44100 Hz is frame 22050, or 500 ms.
    if (SoundBufferGetPosition(&s->Buffers[s->CurrentBuffer], &position, nullptr) != 0) return -1;
    return int(MsFromFrames(position / s->Format.nBlockAlign, s->Format.nSamplesPerSec));
}

// ---- per-handle settings --------------------------------------------------------------
namespace {

// Sends the handle's settings to every copy (a stream: its ring), so that playing and
// paused copies change at once and the device's refusal is known now, not at the next
// play. -1 when any copy refused them.
int ApplyToBuffers(SoundHandle* s) {
    int n = s->Kind == SoundKind::Stream ? 1 : s->BufferCount;
    // A refusal does not end the loop, so the remaining copies still get the settings. The undo in
    // ApplySetting relies on this to reach every copy.
    int r = 0;
    for (int i = 0; i < n; i++)
        if (s->Buffers[i].Valid && PushSoundSettings(s, &s->Buffers[i]) != 0) r = -1;
    return r;
}

// Keeps a setting the device took; one it refused is undone (on the copies too) and
// logged, so that the handle still plays as it did.
template <typename T>
int ApplySetting(SoundHandle* s, T* field, T value, const char* failure) {
    T old = *field;
    *field = value;
    if (ApplyToBuffers(s) == 0) return 0;
    *field = old;
    // The result is ignored, as the call already reports failure.
    ApplyToBuffers(s);
    return LogFormat("%s", failure);
}

}  // namespace

int SetSoundHandleVolume(int handle, int volume) {
    SoundHandle* s = GetSoundHandleRecord(handle);
    if (!s) return -1;
    // Out-of-range levels are clamped, so 500 becomes 0.
    int v = Clamp(volume, -10000, 0);
    // All eight channel levels change as one setting, so they are saved and restored together;
    // ApplySetting handles a single field.
    int old[8];
    std::memcpy(old, s->Volume, sizeof old);
    for (int i = 0; i < 8; i++) s->Volume[i] = v;
    if (ApplyToBuffers(s) == 0) return 0;
    std::memcpy(s->Volume, old, sizeof old);
    ApplyToBuffers(s);
    return LogFormat("サウンドハンドルの音量の設定に失敗しました");
}

int SetSoundHandleChannelVolume(int handle, int channel, int volume) {
    SoundHandle* s = GetSoundHandleRecord(handle);
    if (!s) return -1;
    if (channel < 0 || channel > 7) return LogRefusedValue("SetSoundHandleChannelVolume", channel);
    // Only this channel's level is changed and, on refusal, restored.
    return ApplySetting(s, &s->Volume[channel], Clamp(volume, -10000, 0), "サウンドハンドルの音量の設定に失敗しました");
}

int SetSoundHandlePan(int handle, int pan) {
    SoundHandle* s = GetSoundHandleRecord(handle);
    if (!s) return -1;
    return ApplySetting(s, &s->Pan, Clamp(pan, -10000, 10000), "サウンドハンドルのパンの設定に失敗しました");
}

int SetSoundHandleFrequency(int handle, int hz) {
    SoundHandle* s = GetSoundHandleRecord(handle);
    if (!s) return -1;
    // Unlike volume and pan, a rate outside the range is refused and not clamped.
    if (hz != 0 && (hz < kSoundMinFrequency || hz > kSoundMaxFrequency))
        return LogFormat("サウンドハンドルの再生周波数 %d Hz は設定できません ( 0 か %d ～ %d Hz )", hz,
                         kSoundMinFrequency, kSoundMaxFrequency);
    // 0 stands for the sound's own rate, so a 44100 Hz sound gets 44100 and the field holds a real
    // rate.
    return ApplySetting(s, &s->Frequency, hz == 0 ? int(s->Format.nSamplesPerSec) : hz,
                        "サウンドハンドルの再生周波数の設定に失敗しました");
}

int GetSoundCreateSettings(SoundCreateSettings* out) {
    if (!out) return -1;
    *out = SoundSystem.Initialized ? SoundSystem.CreateSettings : DefaultCreateSettings();
    return 0;
}

int SetSoundCreateSettings(const SoundCreateSettings* settings) {
    if (!settings) return LogRefusedPointer("SetSoundCreateSettings");
    // Start-up overwrites the settings with the defaults, so a value stored earlier would be lost.
    if (!SoundSystem.Initialized) return LogFormat("SetSoundCreateSettings はサウンドデバイスの初期化後に呼んでください");
    // This affects later loads through the overload without settings. Loads already queued carry
    // their own packed copy.
    SoundSystem.CreateSettings = *settings;
    return 0;
}

int SetUseDirectSound(int flag) {
    if (RefuseAfterStartup("SetUseDirectSound") != 0) return -1;
    if (SoundSystem.Initialized) return LogRefusedAfterStartup("SetUseDirectSound");
    // The flag is only a wish for the next start-up, which copies it to UseDirectSound.
    SoundSystem.ForceDirectSound = flag != 0;
    return 0;
}

int GetSoundDeviceKind() {
    if (!SoundSystem.Initialized) return -1;
    // This is the device actually opened, so it gives 1 after a fallback from XAudio2 as well as
    // when DirectSound was forced.
    return SoundSystem.UseDirectSound ? 1 : 0;
}

}  // namespace Korin
