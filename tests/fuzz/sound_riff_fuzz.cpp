// Feeds arbitrary bytes to the RIFF chunk walk and the two WAV decoders (plain, and
// through the stand-in ACM codec): parse, read every sample in uneven pieces, seek
// about, convert whole, then play the PCM through a pulled device buffer (a recording
// stand-in for the voice) to its end, touching every byte handed to the voice. Nothing
// may read outside a buffer or keep a block.
#include "KrFile.h"
#include "KrMemory.h"
#include "KrSoundConvert.h"

#include "SoundTestSupport.h"

#include <cstdint>
#include <cstdlib>

using namespace Korin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool acm = (KorinTest::FakeAcm::Get().Install(), true);
    (void)acm;
    // The stand-in keeps what it opened; emptied (its room kept) so that a run frees
    // as many blocks as it makes.
    KorinTest::FakeAcm::Get().openedFormats.clear();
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
        // Plain PCM is at most the file; the stand-in codec makes two bytes of one.
        long total = KorinTest::DrainSoundConverter(&c, 2 * long(size) + 16, size > 4 ? data[4] * 37 : 3);
        if (total < 0) std::abort();
        SoundConverterClose(&c);
    }
    CloseMemoryBlockStream(m);
    if (MemBlockCount() != blocks) std::abort();
    return 0;
}
