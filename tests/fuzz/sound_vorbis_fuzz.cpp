// Feeds arbitrary bytes to the Ogg Vorbis decoder through the converter, with the plain
// reader or (first byte odd) the multiplex reader that indexes the pages itself: every
// sample read out, seeks, decoding again, a whole conversion played to its end. Broken
// pages must end the data, not the program.
#include "KrFile.h"
#include "KrMemory.h"
#include "KrSoundConvert.h"

#include "SoundTestSupport.h"

#include <cstdint>
#include <cstdlib>

// libvorbisfile itself loses its 8-byte serial-number list when a damaged file fails
// part-way through its header search; that is the dependency's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbisfile\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Korin;
    if (size < 1) return 0;
    int multiplex = data[0] & 1;
    int blocks = MemBlockCount();
    MemoryBlockStream* m = OpenMemoryBlockStream(data + 1, uint32_t(size - 1));
    StreamSource src;
    MakeMemoryStreamSource(&src, m);
    SoundConverter c;
    if (SoundConverterSetup(&c, &src, -5, (data[0] & 2) ? 1 : 2, multiplex) == 0) {
        // Every packet may decode to a long block of many channels, so a small file can
        // stand for a lot of sound; past 32 MiB the rest is not worth the fuzzer's time.
        KorinTest::DrainSoundConverter(&c, 32L << 20, 1000);
        SoundConverterClose(&c);
    }
    CloseMemoryBlockStream(m);
    if (MemBlockCount() != blocks) std::abort();
    return 0;
}
