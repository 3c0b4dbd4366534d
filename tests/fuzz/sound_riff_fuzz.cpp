// Feeds arbitrary bytes to the RIFF chunk walk and the plain WAV decoder: parse, read
// everything in uneven pieces, seek about, convert whole. Nothing may read outside a
// buffer or keep a block.
#include "KrFile.h"
#include "KrMemory.h"
#include "KrSoundConvert.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Korin;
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
            KR_FREE(pcm);
        }
        SoundConverterClose(&c);
    }
    CloseMemoryBlockStream(m);
    if (MemBlockCount() != blocks) std::abort();
    return 0;
}
