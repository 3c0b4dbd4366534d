// Feeds arbitrary bytes to the MP3 scanner (ID3v2 and ID3v1 tags, frame sync and
// headers) and checks that the layout it reports stays inside the data.
#include "KrFile.h"
#include "KrSoundConvert.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Korin;
    if (size >= 4) {
        Mp3FrameHeader h;
        if (ParseMp3FrameHeader(data, &h) == 0 && (h.FrameLength <= 0 || h.Samples <= 0)) std::abort();
    }
    MemoryBlockStream* m = OpenMemoryBlockStream(data, uint32_t(size));
    StreamSource src;
    MakeMemoryStreamSource(&src, m);
    Mp3Layout l;
    if (ScanMp3(&src, &l) == 0) {
        if (l.DataPos < l.TagLength || l.DataEnd <= l.DataPos || l.DataEnd > l.Limit || l.Limit > int64_t(size) ||
            l.FrameCount <= 0 || l.TotalSamples < l.FrameCount * 384)
            std::abort();
    }
    CloseMemoryBlockStream(m);
    return 0;
}
