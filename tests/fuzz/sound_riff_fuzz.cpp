// Feeds arbitrary bytes to the RIFF chunk walk and the plain WAV decoder: parse, read
// everything in uneven pieces, seek about, convert whole, then load the PCM into a pulled
// device buffer (a recording stand-in for the voice) and feed it to the end, touching
// every byte handed to the voice. Nothing may read outside a buffer or keep a block.
#include "KrFile.h"
#include "KrMemory.h"
#include "KrSound.h"
#include "KrSoundConvert.h"

#include "../unit/SoundTestSupport.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Korin;

namespace {

volatile unsigned gSink;

// What the output path does with a decoded sound on the pulled device.
void PlayThroughPulledBuffer(const K_WAVEFORMATEX& format, const void* pcm, int size) {
    K_WAVEFORMATEX f = format;
    K_DSBUFFERDESC d;
    std::memset(&d, 0, sizeof d);
    d.dwSize = 36;
    d.dwBufferBytes = uint32_t(size);
    d.lpwfxFormat = &f;
    SoundBuffer b;
    std::memset(&b, 0, sizeof b);
    if (SoundBufferCreate(&b, &d, nullptr) != 0) return;
    void *p1, *p2;
    uint32_t n1, n2;
    if (SoundBufferLock(&b, 0, uint32_t(size), &p1, &n1, &p2, &n2) == 0) {
        if (n1 > uint32_t(size)) std::abort();
        std::memcpy(p1, pcm, n1);
        SoundBufferUnlock(&b, p1, n1, p2, 0);
    }
    SoundBufferPlay(&b, 0);
    // The device plays it all, pass by pass, touching every byte handed to the voice.
    unsigned sum = 0;
    for (int pass = 0; pass < 100000 && b.Playing; pass++) {
        std::string played = KorinTest::FakeSoundDevice::PlayVoice(&b, 1 << 16);
        for (unsigned char c : played) sum += c;
    }
    if (b.Playing) std::abort();  // a sound that never ends
    gSink = sum;
    SoundBufferRelease(&b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The buffer layer over the stand-in device, without the rest of the sound system.
    KorinTest::FakeSoundDevice::Get().Install();
    SelectSoundBuffersForTest(false);
    int blocks = MemBlockCount();
    MemoryBlockStream* m = OpenMemoryBlockStream(data, uint32_t(size));
    StreamSource src;
    MakeMemoryStreamSource(&src, m);
    RiffWaveLayout w;
    if (ParseRiffWave(&src, &w) == 0) {
        if (w.DataPos < 0 || w.DataSize < 0 || int64_t(w.DataPos) + w.DataSize > int64_t(size)) std::abort();
        KR_FREE(w.FmtBody);
    }
    SoundConverter c;
    if (SoundConverterSetup(&c, &src, SOUND_DECODER_OGG | SOUND_DECODER_MP3_ACM, 2, 0) == 0) {
        std::vector<unsigned char> buf(7777);
        int total = 0;
        for (int n; (n = SoundConverterRead(&c, buf.data(), 1 + total % 7777)) > 0;) total += n;
        SoundConverterSeek(&c, size > 4 ? data[4] * 37 : 3);
        SoundConverterRead(&c, buf.data(), 100);
        K_WAVEFORMATEX f;
        void* pcm = nullptr;
        int pcmSize = 0;
        if (SoundConverterConvertAll(&c, &f, &pcm, &pcmSize) == 0) {
            if (pcmSize > SoundConverterTotalBytes(&c)) std::abort();
            PlayThroughPulledBuffer(f, pcm, pcmSize);
            KR_FREE(pcm);
        }
        SoundConverterClose(&c);
    }
    CloseMemoryBlockStream(m);
    if (MemBlockCount() != blocks) std::abort();
    return 0;
}
