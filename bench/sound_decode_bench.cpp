// Sound decoding against direct use of the codecs on the same file:
//   - an 8 s stereo Ogg Vorbis file decoded whole through the converter (plain reader and
//     the multiplex reader's page view) against libvorbisfile's ov_read loop;
//   - Windows only: a 128 kbit/s MP3 decoded through the converter's ACM path against
//     msacm32 driven directly with the same formats.
// The files come from tests/fixtures/sound.
#include "BenchSupport.h"
#include "KrFile.h"
#include "KrMemory.h"
#include "KrSoundConvert.h"
#include "KrSystem.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>
#endif

namespace {

// The path is built from __FILE__, so the fixtures are found relative to this source file's
// directory, not the working directory. Binary mode keeps Windows from translating line ends
// inside the sound data. A file that cannot be opened yields an empty string.
std::string Fixture(const char* name) {
    std::string here = __FILE__;
    std::ifstream f(here.substr(0, here.find_last_of("/\\")) + "/../tests/fixtures/sound/" + name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Cursor over a string owned by the caller, which must outlive every read. MemRead and MemSeek
// both keep pos between 0 and the string's size.
struct Memory {
    const std::string* bytes;
    size_t pos;
};
// Follows fread's contract for libvorbisfile: the result counts whole items, and 0 means the end.
size_t MemRead(void* p, size_t size, size_t count, void* d) {
    auto* m = static_cast<Memory*>(d);
    size_t want = size * count;
    // Shortens the request to what is left: with 100 bytes remaining, a request for 4096 one-byte
    // items copies 100 and returns 100. The subtraction cannot wrap because pos never passes the
    // end.
    if (m->pos + want > m->bytes->size()) want = m->bytes->size() - m->pos;
    std::memcpy(p, m->bytes->data() + m->pos, want);
    m->pos += want;
    return size ? want / size : 0;
}
int MemSeek(void* d, ogg_int64_t offset, int whence) {
    auto* m = static_cast<Memory*>(d);
    // The whence values are those of fseek: 0 from the start, 1 from the current position,
    // anything else from the end.
    int64_t t = whence == 0 ? offset : whence == 1 ? int64_t(m->pos) + offset : int64_t(m->bytes->size()) + offset;
    // Landing exactly on the end is allowed, since libvorbisfile seeks there to learn the length.
    // A refused seek leaves pos unchanged.
    if (t < 0 || t > int64_t(m->bytes->size())) return -1;
    m->pos = size_t(t);
    return 0;
}
long MemTell(void* d) { return long(static_cast<Memory*>(d)->pos); }

// Collects the byte counts of the timed runs, so the decoding has a result that is used and cannot
// be optimised away.
size_t gSink = 0;

size_t DirectVorbis(const std::string& file) {
    Memory m = {&file, 0};
    OggVorbis_File vf;
    // The close callback is null because the bytes belong to the caller; ov_clear then has nothing
    // to close.
    ov_callbacks cb = {MemRead, MemSeek, nullptr, MemTell};
    if (ov_open_callbacks(&m, &vf, nullptr, 0, cb) != 0) return 0;
    std::vector<char> buf(4096);
    size_t total = 0;
    int section = 0;
    // Asks for little-endian, 2-byte, signed samples. One call may return fewer bytes than the
    // buffer holds, so the counts are summed until 0 (end) or a negative error code.
    for (long n; (n = ov_read(&vf, buf.data(), 4096, 0, 2, 1, &section)) > 0;) total += size_t(n);
    ov_clear(&vf);
    return total;
}

// Returns the size of the decoded PCM, or 0 if setup or conversion fails. The memory stream is
// closed last, after the converter reading through it.
size_t Converter(const std::string& file, int multiplex) {
    using namespace Korin;
    MemoryBlockStream* ms = OpenMemoryBlockStream(file.data(), uint32_t(file.size()));
    StreamSource src;
    MakeMemoryStreamSource(&src, ms);
    SoundConverter c;
    size_t total = 0;
    if (SoundConverterSetup(&c, &src, 0, 2, multiplex) == 0) {
        K_WAVEFORMATEX f;
        void* pcm = nullptr;
        int size = 0;
        if (SoundConverterConvertAll(&c, &f, &pcm, &size) == 0) {
            total = size_t(size);
            KR_FREE(pcm);
        }
        SoundConverterClose(&c);
    }
    CloseMemoryBlockStream(ms);
    return total;
}

#ifdef _WIN32
// The MP3 decode done straight through msacm32: the frames found by a simple scan, one
// stream, the whole data converted in large pieces.
#ifndef PIECE
#define PIECE 65536
#endif
size_t DirectAcm(const std::string& file, const Korin::Mp3Layout& l) {
    // Being static, the library is loaded on the first call only and stays loaded for later
    // rounds.
    static HMODULE acm = LoadLibraryA("msacm32.dll");
    using Open = MMRESULT(WINAPI*)(LPHACMSTREAM, HACMDRIVER, LPWAVEFORMATEX, LPWAVEFORMATEX, LPWAVEFILTER, DWORD_PTR,
                                   DWORD_PTR, DWORD);
    using Header = MMRESULT(WINAPI*)(HACMSTREAM, LPACMSTREAMHEADER, DWORD);
    using Close = MMRESULT(WINAPI*)(HACMSTREAM, DWORD);
    auto open = reinterpret_cast<Open>(reinterpret_cast<void*>(GetProcAddress(acm, "acmStreamOpen")));
    auto prepare = reinterpret_cast<Header>(reinterpret_cast<void*>(GetProcAddress(acm, "acmStreamPrepareHeader")));
    auto convert = reinterpret_cast<Header>(reinterpret_cast<void*>(GetProcAddress(acm, "acmStreamConvert")));
    auto unprepare = reinterpret_cast<Header>(reinterpret_cast<void*>(GetProcAddress(acm, "acmStreamUnprepareHeader")));
    auto close = reinterpret_cast<Close>(reinterpret_cast<void*>(GetProcAddress(acm, "acmStreamClose")));
    MPEGLAYER3WAVEFORMAT mp3 = {};
    mp3.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    mp3.wfx.nChannels = WORD(l.First.Channels);
    mp3.wfx.nSamplesPerSec = DWORD(l.First.SampleRate);
    // Bitrate is in kbit/s: 128 gives 16000 bytes per second.
    mp3.wfx.nAvgBytesPerSec = DWORD(l.First.Bitrate * 1000 / 8);
    mp3.wfx.nBlockAlign = 1;
    mp3.wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
    mp3.wID = MPEGLAYER3_ID_MPEG;
    mp3.fdwFlags = DWORD(l.First.Padding);
    mp3.nBlockSize = WORD(l.First.FrameLength);
    mp3.nFramesPerBlock = 1;
    mp3.nCodecDelay = 700;
    // 16-bit PCM at the MP3's own rate and channel count, so the codec only decodes and never
    // resamples. At 44100 Hz stereo, a block is 4 bytes and a second 176400.
    WAVEFORMATEX pcm = {WAVE_FORMAT_PCM, WORD(l.First.Channels), DWORD(l.First.SampleRate),
                        DWORD(l.First.SampleRate * 2 * l.First.Channels), WORD(2 * l.First.Channels), 16, 0};
    HACMSTREAM s = nullptr;
    if (open(&s, nullptr, &mp3.wfx, &pcm, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) != 0) return 0;
    // Room for two seconds of PCM. A piece that decodes to more is taken in part, and the loop
    // offers the remainder again.
    std::vector<BYTE> out(pcm.nAvgBytesPerSec * 2);
    size_t total = 0;
    int at = l.DataPos;
    while (at < l.DataEnd) {
        ACMSTREAMHEADER h = {};
        h.cbStruct = sizeof h;
        h.pbSrc = reinterpret_cast<LPBYTE>(const_cast<char*>(file.data() + at));
        // With 70000 bytes left the piece is 65536 at the default PIECE; if that is consumed
        // whole, the next is 4464.
        h.cbSrcLength = DWORD(l.DataEnd - at < PIECE ? l.DataEnd - at : PIECE);
        h.pbDst = out.data();
        h.cbDstLength = DWORD(out.size());
        // ACM requires a header to be prepared before conversion and unprepared with the same
        // buffers afterwards, so each round starts from a fresh zeroed one.
        prepare(s, &h, 0);
        convert(s, &h, ACM_STREAMCONVERTF_BLOCKALIGN);
        unprepare(s, &h, 0);
        // Without progress on either side the same bytes would be offered forever. This ends the
        // loop on an incomplete last frame or a failed conversion.
        if (h.cbSrcLengthUsed == 0 && h.cbDstLengthUsed == 0) break;
        at += int(h.cbSrcLengthUsed);
        total += h.cbDstLengthUsed;
    }
    close(s, 0);
    return total;
}
#endif

}  // namespace

int main() {
    Korin::KrSysLoadLibraries();
    std::string ogg = Fixture("sweep8s.ogg");
    if (ogg.empty()) {
        std::printf("fixture sweep8s.ogg not found\n");
        return 1;
    }
    // Printing both sizes first shows whether the two sides decode the same amount, without which
    // the timings could not be compared.
    std::printf("8 s Vorbis: direct %zu bytes, converter %zu bytes\n", DirectVorbis(ogg), Converter(ogg, 0));
    KorinBench::CompareSideBySide("Vorbis 8 s, converter", [&] { gSink += DirectVorbis(ogg); },
                                  [&] { gSink += Converter(ogg, 0); }, 3);
    KorinBench::CompareSideBySide("Vorbis 8 s, multiplex reader", [&] { gSink += DirectVorbis(ogg); },
                                  [&] { gSink += Converter(ogg, 1); }, 3);
#ifdef _WIN32
    std::string mp3 = Fixture("tone440.mp3");
    Korin::InitializeSoundConverter();
    // This stream serves only the scan, whose layout gives DirectAcm its format and data range;
    // Converter opens its own stream on each call.
    Korin::MemoryBlockStream* ms = Korin::OpenMemoryBlockStream(mp3.data(), uint32_t(mp3.size()));
    Korin::StreamSource src;
    Korin::MakeMemoryStreamSource(&src, ms);
    Korin::Mp3Layout layout;
    if (Korin::ScanMp3(&src, &layout) == 0) {
        std::printf("1 s MP3: direct %zu bytes, converter %zu bytes\n", DirectAcm(mp3, layout), Converter(mp3, 0));
        KorinBench::CompareSideBySide("MP3 1 s through ACM, converter", [&] { gSink += DirectAcm(mp3, layout); },
                                      [&] { gSink += Converter(mp3, 0); }, 5);
    }
    Korin::CloseMemoryBlockStream(ms);
    Korin::TerminateSoundConverter();
#endif
    // The exit status is 1 when the timed runs decoded no bytes at all.
    return gSink == 0;
}
