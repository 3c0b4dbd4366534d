// SoundTestSupport.h - recording stand-ins for the sound device and ACM, plus builders
// for small WAV images, shared by the sound unit tests.
//
// FakeSoundDevice implements both halves of the back-end seam: pulled voices record every
// submitted piece, start/stop, frequency ratio (clamped to the voice's maximum, as the
// device does) and channel levels, and play their queue when the test says so
// (PlayVoice: one processing pass that asks the core for data and reports each piece it
// finishes); pushed buffers own real memory, wrap their locks like a device does and
// report a play position that the test moves by hand (Advance), stopping a non-looping
// buffer at its end. Switches make the setting calls fail, as a device can.
#pragma once

#include "KrMemory.h"
#include "KrSound.h"
#include "KrSoundConvert.h"
#include "KrLog.h"
#include "KrSoundDevice.h"
#include "KrSystem.h"
#include "TestSupport.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace KorinTest {

struct FakeVoice {
    Korin::K_WAVEFORMATEX format;
    float maxRatio = 0;
    bool started = false;
    int starts = 0, stops = 0, flushes = 0;
    float ratio = 1.0f;
    std::vector<float> levels;
    struct Piece {
        const unsigned char* data;
        uint32_t bytes;
        void* context;
    };
    std::vector<Piece> submitted;  // since the last flush
    std::vector<Piece> queue;      // not yet played (flushed ones report their ends first)
    std::vector<void*> flushed;
    uint32_t playedInFront = 0;    // bytes of queue[0] already played
    uint32_t QueuedBytes() const {
        uint32_t n = 0;
        for (auto& p : queue) n += p.bytes;
        return n - playedInFront;
    }
};

struct FakeBuffer {
    Korin::K_WAVEFORMATEX format;
    uint32_t flags = 0;
    std::vector<unsigned char> memory;
    bool playing = false;
    bool loop = false;
    uint32_t position = 0;
    int volume = 0, pan = 0;
    uint32_t frequency = 0;
    int plays = 0;
    std::vector<std::string> calls;  // "pan", "volume" in call order
};

class FakeSoundDevice {
public:
    static FakeSoundDevice& Get();
    void Reset();
    void Install();    // SetSoundBackendForTest(table)
    void Uninstall();  // SetSoundBackendForTest(nullptr)

    // Behaviour switches.
    bool pulledOpens = true;
    bool pushedOpens = true;
    int failBufferCreates = 0;  // the next n BufferCreate calls fail
    int failVoiceCreates = 0;
    bool failSettings = false;  // volume, pan and frequency calls fail

    // What happened.
    int pulledOpenCalls = 0, pushedOpenCalls = 0, pulledCloses = 0, pushedCloses = 0;
    int liveVoices = 0, liveBuffers = 0;
    std::vector<Korin::K_DSBUFFERDESC> bufferDescs;

    static FakeVoice* Voice(Korin::SoundBuffer* b) { return static_cast<FakeVoice*>(b->Device); }
    static FakeBuffer* Buffer(Korin::SoundBuffer* b) { return static_cast<FakeBuffer*>(b->Device); }
    // Moves a pushed buffer's play position on by bytes, as the device would.
    static void Advance(Korin::SoundBuffer* b, uint32_t bytes);
    // One processing pass of a started pulled voice that plays bytes: asks the core for
    // what is missing, plays from the queue and reports the pieces it finished. Returns
    // the bytes played (fewer when the queue ran dry).
    static std::string PlayVoice(Korin::SoundBuffer* b, uint32_t bytes);

    Korin::SoundBackend table;

private:
    FakeSoundDevice();
};

// An ACM stand-in for format tag 0x7777 (and MP3, tag 85): each source byte becomes one
// 16-bit sample (byte << 8) of the same channel count and rate. Records the formats opened.
class FakeAcm {
public:
    static FakeAcm& Get();
    void Install();
    void Uninstall();
    int opens = 0, closes = 0, converts = 0;
    std::vector<std::vector<unsigned char>> openedFormats;
    // Behaviour switches (reset by Install): also suggest 16-bit PCM for PCM sources, as
    // the system's converter does; suggest this block size instead of channels x 2.
    bool suggestsForPcm = false;
    int suggestedBlock = 0;
    Korin::SoundAcmApi api;

private:
    FakeAcm();
};

// A RIFF WAVE image: the fmt body and the data, with optional chunks before "fmt ".
std::string MakeWav(int tag, int channels, int rate, int bits, const std::string& data,
                    const std::string& before = "", int fmtSize = 16);
std::string Chunk(const std::string& id, const std::string& body);
// 16-bit stereo PCM whose left sample is the frame index (mod 32768) and right its negation.
std::string CounterPcm(int frames);

// A StreamSource over a string (a memory stream that the helper owns).
class StringSource {
public:
    explicit StringSource(const std::string& bytes);
    ~StringSource();
    StringSource(const StringSource&) = delete;
    StringSource& operator=(const StringSource&) = delete;
    Korin::StreamSource source;

private:
    std::string bytes_;
    Korin::MemoryBlockStream* stream_;
};

std::string SoundFixture(const std::string& name);  // path of tests/fixtures/sound/<name>

// What a caller does with a converter, for the fuzz targets: reads every sample out of it
// in uneven pieces until it runs dry (at most cap bytes, so that a file whose packets
// each claim a huge block cannot keep the fuzzer busy; returns -1 then), seeks about and
// reads again, then converts the whole data (when it claims at most 64 MiB) and, when
// that works, plays it through a pulled buffer of the stand-in device to the end,
// touching every byte the voice gets.
// Returns the bytes read in the first pass. Aborts on a result no caller could live with.
long DrainSoundConverter(Korin::SoundConverter* c, long cap, int seekFrame);

// ---- implementation (header-only: each test program is one source file) ----------------
namespace detail {

using namespace Korin;

inline FakeSoundDevice*& Self() {
    static FakeSoundDevice* self = nullptr;
    return self;
}

inline int OpenPulled(int, SoundDeviceInfo* info) {
    FakeSoundDevice& d = FakeSoundDevice::Get();
    d.pulledOpenCalls++;
    if (!d.pulledOpens) return -1;
    info->OutputChannelMask = 3;
    info->OutputChannels = 2;
    return 0;
}
inline void ClosePulled() { FakeSoundDevice::Get().pulledCloses++; }
inline int OpenPushed() {
    FakeSoundDevice& d = FakeSoundDevice::Get();
    d.pushedOpenCalls++;
    return d.pushedOpens ? 0 : -1;
}
inline void ClosePushed() { FakeSoundDevice::Get().pushedCloses++; }

inline int VoiceCreate(SoundBuffer* b, const K_WAVEFORMATEX* f, float maxRatio) {
    FakeSoundDevice& d = FakeSoundDevice::Get();
    if (d.failVoiceCreates > 0) {
        d.failVoiceCreates--;
        return -1;
    }
    auto* v = new FakeVoice;
    v->format = *f;
    v->maxRatio = maxRatio;
    b->Device = v;
    d.liveVoices++;
    return 0;
}
inline void VoiceDestroy(SoundBuffer* b) {
    delete FakeSoundDevice::Voice(b);
    b->Device = nullptr;
    FakeSoundDevice::Get().liveVoices--;
}
inline int VoiceStart(SoundBuffer* b) {
    auto* v = FakeSoundDevice::Voice(b);
    v->started = true;
    v->starts++;
    return 0;
}
inline int VoiceStop(SoundBuffer* b) {
    auto* v = FakeSoundDevice::Voice(b);
    v->started = false;
    v->stops++;
    return 0;
}
inline int VoiceSubmit(SoundBuffer* b, const void* data, uint32_t bytes, void* context) {
    FakeVoice::Piece p = {static_cast<const unsigned char*>(data), bytes, context};
    FakeSoundDevice::Voice(b)->submitted.push_back(p);
    FakeSoundDevice::Voice(b)->queue.push_back(p);
    return 0;
}
inline int VoiceFlush(SoundBuffer* b) {
    auto* v = FakeSoundDevice::Voice(b);
    v->flushes++;
    v->submitted.clear();
    for (auto& p : v->queue) v->flushed.push_back(p.context);
    v->queue.clear();
    v->playedInFront = 0;
    return 0;
}
inline int VoiceRatio(SoundBuffer* b, float r) {
    FakeSoundDevice& d = FakeSoundDevice::Get();
    if (d.failSettings) return -1;
    auto* v = FakeSoundDevice::Voice(b);
    v->ratio = r > v->maxRatio ? v->maxRatio : r;
    return 0;
}
inline int VoiceVolumes(SoundBuffer* b, int channels, const float* levels) {
    if (FakeSoundDevice::Get().failSettings) return -1;
    FakeSoundDevice::Voice(b)->levels.assign(levels, levels + channels);
    return 0;
}

inline int BufferCreate(SoundBuffer* b, const K_DSBUFFERDESC* desc) {
    FakeSoundDevice& d = FakeSoundDevice::Get();
    d.bufferDescs.push_back(*desc);
    if (d.failBufferCreates > 0) {
        d.failBufferCreates--;
        return -1;
    }
    auto* f = new FakeBuffer;
    f->format = *desc->lpwfxFormat;
    f->flags = desc->dwFlags;
    f->memory.assign(desc->dwBufferBytes, 0xEE);
    b->Device = f;
    d.liveBuffers++;
    return 0;
}
inline void BufferRelease(SoundBuffer* b) {
    delete FakeSoundDevice::Buffer(b);
    b->Device = nullptr;
    FakeSoundDevice::Get().liveBuffers--;
}
inline int BufferPlay(SoundBuffer* b, int loop) {
    auto* f = FakeSoundDevice::Buffer(b);
    f->playing = true;
    f->loop = loop != 0;
    f->plays++;
    return 0;
}
inline int BufferStop(SoundBuffer* b) {
    FakeSoundDevice::Buffer(b)->playing = false;
    return 0;
}
inline int BufferStatus(SoundBuffer* b, uint32_t* status) {
    *status = FakeSoundDevice::Buffer(b)->playing ? uint32_t(K_DSBSTATUS_PLAYING) : 0u;
    return 0;
}
inline int BufferLock(SoundBuffer* b, uint32_t offset, uint32_t bytes, void** p1, uint32_t* s1, void** p2, uint32_t* s2) {
    auto* f = FakeSoundDevice::Buffer(b);
    uint32_t size = uint32_t(f->memory.size());
    if (offset >= size || bytes > size) return -1;
    *p1 = f->memory.data() + offset;
    if (offset + bytes > size) {
        *s1 = size - offset;
        *p2 = f->memory.data();
        *s2 = bytes - *s1;
    } else {
        *s1 = bytes;
        *p2 = nullptr;
        *s2 = 0;
    }
    return 0;
}
inline int BufferUnlock(SoundBuffer*, void*, uint32_t, void*, uint32_t) { return 0; }
inline int BufferGetPosition(SoundBuffer* b, uint32_t* play, uint32_t* write) {
    auto* f = FakeSoundDevice::Buffer(b);
    *play = f->position;
    *write = f->position;
    return 0;
}
inline int BufferSetPosition(SoundBuffer* b, uint32_t bytes) {
    FakeSoundDevice::Buffer(b)->position = bytes;
    return 0;
}
inline int BufferVolume(SoundBuffer* b, int v) {
    if (FakeSoundDevice::Get().failSettings) return -1;
    auto* f = FakeSoundDevice::Buffer(b);
    f->volume = v;
    f->calls.push_back("volume");
    return 0;
}
inline int BufferPan(SoundBuffer* b, int p) {
    if (FakeSoundDevice::Get().failSettings) return -1;
    auto* f = FakeSoundDevice::Buffer(b);
    f->pan = p;
    f->calls.push_back("pan");
    return 0;
}
inline int BufferFrequency(SoundBuffer* b, uint32_t hz) {
    if (FakeSoundDevice::Get().failSettings || !(FakeSoundDevice::Buffer(b)->flags & K_DSBCAPS_CTRLFREQUENCY)) return -1;
    FakeSoundDevice::Buffer(b)->frequency = hz;
    return 0;
}

// ---- fake ACM ----
struct FakeAcmStream {
    int channels;
};
inline int AcmLoad() { return 0; }
inline void AcmUnload() {}
inline int AcmMaxFormat() { return 50; }
inline int AcmSuggest(const void* src, K_WAVEFORMATEX* pcm) {
    K_WAVEFORMATEX f;
    std::memcpy(&f, src, sizeof f);
    FakeAcm& a = FakeAcm::Get();
    if (f.wFormatTag != 0x7777 && f.wFormatTag != 85 && !(f.wFormatTag == 1 && a.suggestsForPcm)) return -1;
    pcm->wFormatTag = 1;
    pcm->nChannels = f.nChannels;
    pcm->nSamplesPerSec = f.nSamplesPerSec;
    pcm->wBitsPerSample = 16;
    pcm->nBlockAlign = uint16_t(a.suggestedBlock ? a.suggestedBlock : 2 * f.nChannels);
    pcm->nAvgBytesPerSec = pcm->nBlockAlign * pcm->nSamplesPerSec;
    pcm->cbSize = 0;
    return 0;
}
inline void* AcmOpen(const void* src, const K_WAVEFORMATEX*) {
    FakeAcm& a = FakeAcm::Get();
    a.opens++;
    const auto* p = static_cast<const unsigned char*>(src);
    K_WAVEFORMATEX f;
    std::memcpy(&f, src, sizeof f);
    a.openedFormats.emplace_back(p, p + 18 + f.cbSize);
    return new FakeAcmStream{f.nChannels};
}
inline void AcmClose(void* s) {
    FakeAcm::Get().closes++;
    delete static_cast<FakeAcmStream*>(s);
}
inline int AcmConvert(void*, const void* src, int srcBytes, void* dst, int dstBytes, int* used, int* produced) {
    FakeAcm::Get().converts++;
    int n = srcBytes < dstBytes / 2 ? srcBytes : dstBytes / 2;
    auto* in = static_cast<const unsigned char*>(src);
    auto* out = static_cast<int16_t*>(dst);
    for (int i = 0; i < n; i++) out[i] = int16_t(in[i] << 8);
    *used = n;
    *produced = 2 * n;
    return 0;
}
inline int AcmOutputSize(void*, int srcBytes) { return 2 * srcBytes; }

}  // namespace detail

inline FakeSoundDevice& FakeSoundDevice::Get() {
    static FakeSoundDevice d;
    return d;
}

inline FakeSoundDevice::FakeSoundDevice() {
    using namespace detail;
    table = {{OpenPulled, ClosePulled, VoiceCreate, VoiceDestroy, VoiceStart, VoiceStop, VoiceSubmit, VoiceFlush,
              VoiceRatio, VoiceVolumes},
             {OpenPushed, ClosePushed, BufferCreate, BufferRelease, BufferPlay, BufferStop, BufferStatus, BufferLock,
              BufferUnlock, BufferGetPosition, BufferSetPosition, BufferVolume, BufferPan, BufferFrequency}};
}

inline void FakeSoundDevice::Reset() {
    pulledOpens = pushedOpens = true;
    failBufferCreates = failVoiceCreates = 0;
    failSettings = false;
    pulledOpenCalls = pushedOpenCalls = pulledCloses = pushedCloses = 0;
    bufferDescs.clear();
}

inline void FakeSoundDevice::Install() { Korin::SetSoundBackendForTest(&table); }
inline void FakeSoundDevice::Uninstall() { Korin::SetSoundBackendForTest(nullptr); }

inline std::string FakeSoundDevice::PlayVoice(Korin::SoundBuffer* b, uint32_t bytes) {
    FakeVoice* v = Voice(b);
    std::string out;
    // Pieces flushed away report their ends first, as the device does.
    std::vector<void*> flushed;
    flushed.swap(v->flushed);
    for (void* c : flushed) Korin::SoundBufferOnBufferEnd(b, c);
    if (!v->started) return out;
    uint32_t queued = v->QueuedBytes();
    Korin::SoundBufferFeed(b, bytes > queued ? bytes - queued : 0);
    while (bytes > 0 && !v->queue.empty()) {
        FakeVoice::Piece& p = v->queue.front();
        uint32_t n = p.bytes - v->playedInFront;
        if (n > bytes) n = bytes;
        out.append(reinterpret_cast<const char*>(p.data) + v->playedInFront, n);
        v->playedInFront += n;
        bytes -= n;
        if (v->playedInFront == p.bytes) {
            void* c = p.context;
            v->queue.erase(v->queue.begin());
            v->playedInFront = 0;
            Korin::SoundBufferOnBufferEnd(b, c);
        }
    }
    return out;
}

inline void FakeSoundDevice::Advance(Korin::SoundBuffer* b, uint32_t bytes) {
    FakeBuffer* f = Buffer(b);
    if (!f->playing) return;
    uint32_t size = uint32_t(f->memory.size());
    uint64_t p = uint64_t(f->position) + bytes;
    if (p >= size) {
        if (!f->loop) {
            f->position = 0;
            f->playing = false;
            return;
        }
        p %= size;
    }
    f->position = uint32_t(p);
}

inline FakeAcm& FakeAcm::Get() {
    static FakeAcm a;
    return a;
}

inline FakeAcm::FakeAcm() {
    using namespace detail;
    api = {AcmLoad, AcmUnload, AcmMaxFormat, AcmSuggest, AcmOpen, AcmClose, AcmConvert, AcmOutputSize};
}

inline void FakeAcm::Install() {
    opens = closes = converts = 0;
    suggestsForPcm = false;
    suggestedBlock = 0;
    openedFormats.clear();
    Korin::SetSoundAcmApiForTest(&api);
    Korin::InitializeSoundConverter();
}

inline void FakeAcm::Uninstall() {
    Korin::TerminateSoundConverter();
    Korin::SetSoundAcmApiForTest(nullptr);
}

inline std::string Chunk(const std::string& id, const std::string& body) {
    std::string c = id;
    uint32_t n = uint32_t(body.size());
    for (int i = 0; i < 4; i++) c += char((n >> (8 * i)) & 0xff);
    c += body;
    if (n & 1) c += '\0';
    return c;
}

inline std::string MakeWav(int tag, int channels, int rate, int bits, const std::string& data, const std::string& before,
                           int fmtSize) {
    std::string fmt;
    auto put16 = [&](int v) { fmt += char(v & 0xff); fmt += char((v >> 8) & 0xff); };
    auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; i++) fmt += char((v >> (8 * i)) & 0xff); };
    int align = channels * bits / 8;
    put16(tag);
    put16(channels);
    put32(uint32_t(rate));
    put32(uint32_t(rate * align));
    put16(align);
    put16(bits);
    while (int(fmt.size()) < fmtSize) fmt += '\0';
    fmt.resize(size_t(fmtSize));
    std::string body = "WAVE" + before + Chunk("fmt ", fmt) + Chunk("data", data);
    return Chunk("RIFF", body);
}

inline std::string CounterPcm(int frames) {
    std::string s(size_t(frames) * 4, '\0');
    for (int i = 0; i < frames; i++) {
        int16_t l = int16_t(i & 0x7fff), r = int16_t(-(i & 0x7fff));
        std::memcpy(&s[size_t(i) * 4], &l, 2);
        std::memcpy(&s[size_t(i) * 4 + 2], &r, 2);
    }
    return s;
}

inline StringSource::StringSource(const std::string& bytes) : bytes_(bytes) {
    stream_ = Korin::OpenMemoryBlockStream(bytes_.data(), uint32_t(bytes_.size()));
    Korin::MakeMemoryStreamSource(&source, stream_);
}

inline StringSource::~StringSource() { Korin::CloseMemoryBlockStream(stream_); }

// The sound system's test set-up, in a logged test (LoggedTest.h): the fake device
// installed as the back end (pushed: the buffer kind, else the pulled voices), no sound
// thread (the test services by hand). StopFakeSound ends the sound system and undoes the
// rest.
inline void StartFakeSound(bool pushed) {
    FakeSoundDevice::Get().Reset();
    FakeSoundDevice::Get().Install();
    Korin::SetSoundThreadModeForTest(0);
    Korin::SetUseDirectSound(pushed);
}
inline void StopFakeSound() {
    Korin::TerminateSoundSystem();
    FakeSoundDevice::Get().Uninstall();
    Korin::SetUseDirectSound(0);
    Korin::SetSoundThreadModeForTest(-1);
}

inline std::string SoundFixture(const std::string& name) { return FixtureDir() + "/sound/" + name; }

namespace detail {
inline volatile unsigned gSoundSink;

// A decoded sound on the pulled device, played pass by pass to its end.
inline void PlayThroughPulledBuffer(const Korin::K_WAVEFORMATEX& format, const void* pcm, int size) {
    using namespace Korin;
    K_WAVEFORMATEX f = format;
    K_DSBUFFERDESC d;
    std::memset(&d, 0, sizeof d);
    d.dwSize = 36;
    d.dwBufferBytes = uint32_t(size);
    d.lpwfxFormat = &f;
    SoundBuffer b;
    std::memset(&b, 0, sizeof b);
    FakeSoundDevice::Get().Install();
    SelectSoundBuffersForTest(false);
    if (SoundBufferCreate(&b, &d, nullptr) != 0) return;
    void *p1, *p2;
    uint32_t n1, n2;
    if (SoundBufferLock(&b, 0, uint32_t(size), &p1, &n1, &p2, &n2) == 0) {
        if (n1 > uint32_t(size)) std::abort();
        std::memcpy(p1, pcm, n1);
        SoundBufferUnlock(&b, p1, n1, p2, 0);
    }
    SoundBufferPlay(&b, 0);
    unsigned sum = 0;
    for (int pass = 0; pass < 1000000 && b.Playing; pass++)
        for (unsigned char v : FakeSoundDevice::PlayVoice(&b, 1 << 16)) sum += v;
    if (b.Playing) std::abort();  // a sound that never ends
    gSoundSink = sum;
    SoundBufferRelease(&b);
}
}  // namespace detail

inline long DrainSoundConverter(Korin::SoundConverter* c, long cap, int seekFrame) {
    using namespace Korin;
    std::vector<unsigned char> buf(7777);
    long total = 0;
    for (int n; (n = SoundConverterRead(c, buf.data(), 1 + int(total % 7777))) > 0;) {
        if (n > 1 + int(total % 7777)) std::abort();
        total += n;
        if (total > cap) return -1;
    }
    if (SoundConverterRead(c, buf.data(), 100) != 0) std::abort();  // dry stays dry
    SoundConverterSeek(c, seekFrame);
    SoundConverterRead(c, buf.data(), 100);
    SoundConverterSeek(c, 0);
    SoundConverterRead(c, buf.data(), 100);
    K_WAVEFORMATEX f;
    void* pcm = nullptr;
    int size = 0;
    // The whole conversion allocates the length the file claims first.
    if (SoundConverterTotalBytes(c) <= (64L << 20) && SoundConverterConvertAll(c, &f, &pcm, &size) == 0) {
        if (size <= 0 || size > SoundConverterTotalBytes(c) || size % f.nBlockAlign != 0) std::abort();
        detail::PlayThroughPulledBuffer(f, pcm, size);
        KR_FREE(pcm);
    }
    return total;
}

}  // namespace KorinTest
