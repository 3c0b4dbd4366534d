// Feeds arbitrary bytes to the Theora decoder: the header read, the one-pass index of
// pages, key frames and time slots, and then the decoding thread, walked the way a
// movie uses it (the first frame, a seek to the middle and the end, steps across the
// wrap), every frame converted into the frame image and every pixel of it read. Damaged
// pages and packets must end the movie early, never the program.
#include "KrBaseImage.h"
#include "KrFile.h"
#include "KrMemory.h"
#include "KrUseCLibOgg.h"

#include <cstdint>
#include <cstdlib>

namespace {

volatile uint32_t g_sink;

void ReadEveryPixel(const Korin::PixelImage* image) {
    uint32_t sum = 0;
    for (int y = 0; y < image->Height; y++) {
        const uint8_t* row = image->Pixels + static_cast<size_t>(y) * image->Pitch;
        for (int x = 0; x < image->Width * 4; x++) sum += row[x];
    }
    g_sink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Korin;
    BuildYuvTables();
    const int blocks = MemBlockCount();
    MemoryBlockStream* m = OpenMemoryBlockStream(data, static_cast<uint32_t>(size));
    StreamSource source;
    MakeMemoryStreamSource(&source, m);
    if (TheoraDecoder* d = OpenTheora(&source, 3)) {
        TheoraInfo info;
        if (GetTheoraInfo(d, &info) != 0 || info.FrameCount <= 0 || info.Width <= 0) std::abort();
        const int slots[] = {0, info.FrameCount / 2, info.FrameCount - 1};
        for (int t : slots) {
            SeekTheora(d, t);
            if (UpdateTheoraFrame(d) > 0) ReadEveryPixel(GetTheoraFrameImage(d));
        }
        for (int i = 0; i < 3; i++) {
            AdvanceTheora(d, 1);
            if (UpdateTheoraFrame(d) > 0) ReadEveryPixel(GetTheoraFrameImage(d));
        }
        CloseTheora(d);
    }
    CloseMemoryBlockStream(m);
    if (MemBlockCount() != blocks) std::abort();
    return 0;
}
