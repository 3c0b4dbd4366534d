// Feeds arbitrary bytes to the MP3 scanner (ID3v2 and ID3v1 tags, frame sync and
// headers), checks that the layout it reports stays inside the data, and then decodes
// what it accepts the way a caller does, through the converter's MP3 decoder over the
// stand-in ACM codec: every sample read out, seeks, a whole conversion played to its end.
#include "KrFile.h"
#include "KrMemory.h"
#include "KrSoundConvert.h"

#include "SoundTestSupport.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Korin;
    static bool acm = (KorinTest::FakeAcm::Get().Install(), true);
    (void)acm;
    // The stand-in keeps what it opened; emptied (its room kept) so that a run frees
    // as many blocks as it makes.
    KorinTest::FakeAcm::Get().openedFormats.clear();
    if (size >= 4) {
        Mp3FrameHeader h;
        if (ParseMp3FrameHeader(data, &h) == 0 && (h.FrameLength <= 0 || h.Samples <= 0)) std::abort();
    }
    int blocks = MemBlockCount();
    MemoryBlockStream* m = OpenMemoryBlockStream(data, uint32_t(size));
    StreamSource src;
    MakeMemoryStreamSource(&src, m);
    Mp3Layout l;
    if (ScanMp3(&src, &l) == 0) {
        if (l.DataPos < l.TagLength || l.DataEnd <= l.DataPos || l.DataEnd > l.Limit || l.Limit > int64_t(size) ||
            l.FrameCount <= 0 || l.TotalSamples < l.FrameCount * 384)
            std::abort();
    }
    SoundConverter c;
    if (SoundConverterSetup(&c, &src, -9, 2, 0) == 0) {
        // The stand-in codec makes one 16-bit sample of each coded byte.
        if (KorinTest::DrainSoundConverter(&c, 2 * long(size) + 16, size > 5 ? data[5] * 53 : 7) < 0) std::abort();
        SoundConverterClose(&c);
    }
    CloseMemoryBlockStream(m);
    if (MemBlockCount() != blocks) std::abort();
    return 0;
}
