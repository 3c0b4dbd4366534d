// Movie decoding against direct use of the codecs, side by side in one run:
//   - the Theora path on an open movie (its decoding thread and frame stock, and the
//     conversion into the 32-bit frame image) stepping from the first frame through every
//     frame of a 320 x 240 movie, against libtheora's th_decode_packetin and
//     th_decode_ycbcr_out over the same file's packets (no conversion: the raw decoder's
//     floor). Goal: 0.85 of its speed. Opening (headers, index, thread) is timed apart.
//     The upload into textures needs the device: the Windows build's sprite benchmark
//     covers transfers.
//   - the 4:2:0 to BGRA conversion of a 640 x 480 frame (the SIMD path, and the scalar
//     one) against libyuv's I420ToARGB where the host has libyuv. Goal: 0.5 of its speed.
// The movie comes from tests/fixtures/movies.
#include "BenchSupport.h"
#include "KrBaseImage.h"
#include "KrFile.h"
#include "KrMemory.h"
#include "KrUseCLibOgg.h"

#include <ogg/ogg.h>
#include <theora/theoradec.h>

#ifdef KORIN_BENCH_LIBYUV
#include <libyuv/convert_argb.h>
#endif

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Fixture(const char* name) {
    std::string here = __FILE__;
    std::ifstream f(here.substr(0, here.find_last_of("/\\")) + "/../tests/fixtures/movies/" + name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

volatile unsigned g_sink;

// libtheora on its own: the file's packets, split once, decoded from the first (a key
// frame) to the last with each frame's planes fetched.
struct RawTheora {
    std::vector<ogg_packet> packets;
    std::vector<std::vector<unsigned char>> data;
    th_info info;
    th_comment comment;
    th_setup_info* setup = nullptr;
    th_dec_ctx* dec = nullptr;

    explicit RawTheora(const std::string& file) {
        ogg_sync_state sync;
        ogg_sync_init(&sync);
        char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
        std::memcpy(buffer, file.data(), file.size());
        ogg_sync_wrote(&sync, static_cast<long>(file.size()));
        ogg_stream_state stream;
        bool haveStream = false;
        th_info_init(&info);
        th_comment_init(&comment);
        ogg_page page;
        ogg_packet packet;
        while (ogg_sync_pageout(&sync, &page) == 1) {
            if (!haveStream) {
                ogg_stream_init(&stream, ogg_page_serialno(&page));
                haveStream = true;
            }
            if (ogg_stream_pagein(&stream, &page) != 0) continue;
            while (ogg_stream_packetout(&stream, &packet) == 1) {
                if (!dec) {
                    if (th_decode_headerin(&info, &comment, &setup, &packet) > 0) continue;
                    dec = th_decode_alloc(&info, setup);
                }
                if (th_packet_isheader(&packet)) continue;
                data.emplace_back(packet.packet, packet.packet + packet.bytes);
                packets.push_back(packet);
            }
        }
        for (size_t i = 0; i < packets.size(); i++) packets[i].packet = data[i].data();
        if (haveStream) ogg_stream_clear(&stream);
        ogg_sync_clear(&sync);
    }
    ~RawTheora() {
        if (dec) th_decode_free(dec);
        th_setup_free(setup);
        th_info_clear(&info);
        th_comment_clear(&comment);
    }
    void DecodeAll() {
        unsigned sum = 0;
        for (ogg_packet& p : packets) {
            th_decode_packetin(dec, &p, nullptr);
            th_ycbcr_buffer planes;
            th_decode_ycbcr_out(dec, planes);
            sum += planes[0].data[0];
        }
        g_sink = sum;
    }
};

// The library's path on an open movie: back to the first frame, then every frame in
// turn into the 32-bit frame image.
void LibraryWalk(Korin::TheoraDecoder* d, int frames) {
    unsigned sum = 0;
    Korin::SeekTheora(d, 0);
    Korin::UpdateTheoraFrame(d);
    for (int f = 1; f < frames; f++) {
        Korin::AdvanceTheora(d, 1);
        Korin::UpdateTheoraFrame(d);
        sum += Korin::GetTheoraFrameImage(d)->Pixels[0];
    }
    g_sink = sum;
}

}  // namespace

int main() {
    Korin::BuildYuvTables();
    const std::string movie = Fixture("bench320.ogv");
    if (movie.empty()) {
        std::printf("bench320.ogv not found\n");
        return 1;
    }
    RawTheora raw(movie);
    Korin::MemoryBlockStream* m = Korin::OpenMemoryBlockStream(movie.data(), static_cast<uint32_t>(movie.size()));
    Korin::StreamSource source;
    Korin::MakeMemoryStreamSource(&source, m);
    Korin::TheoraDecoder* d = Korin::OpenTheora(&source, 10);
    Korin::TheoraInfo info;
    Korin::GetTheoraInfo(d, &info);
    const double theora = KorinBench::CompareSideBySide(
        "Theora 320x240, 60 frames: libtheora decode vs the library's path", [&] { raw.DecodeAll(); },
        [&] { LibraryWalk(d, info.FrameCount); }, 3, 9);
    std::printf("theora speed: %.2f of libtheora's (goal 0.85)\n", 1.0 / theora);
    // Opening reads the headers, indexes the whole file and starts the thread: once a movie.
    const double open = KorinBench::MedianSeconds(
        [&] {
            Korin::SeekTheora(d, 0);
            Korin::MemoryBlockStream* m2 = Korin::OpenMemoryBlockStream(movie.data(), static_cast<uint32_t>(movie.size()));
            Korin::StreamSource s2;
            Korin::MakeMemoryStreamSource(&s2, m2);
            Korin::CloseTheora(Korin::OpenTheora(&s2, 10));
            Korin::CloseMemoryBlockStream(m2);
        },
        3, 9);
    std::printf("theora open and close: %.0f us\n", open * 1e6);
    Korin::CloseTheora(d);
    Korin::CloseMemoryBlockStream(m);

    const int w = 640, h = 480;
    std::vector<uint8_t> y(static_cast<size_t>(w) * h), u(static_cast<size_t>(w / 2) * (h / 2)), v(u.size());
    for (size_t i = 0; i < y.size(); i++) y[i] = static_cast<uint8_t>(i * 7 + i / w);
    for (size_t i = 0; i < u.size(); i++) u[i] = static_cast<uint8_t>(i * 3), v[i] = static_cast<uint8_t>(255 - i * 5);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    Korin::PlanarYuvFrame frame = {y.data(), u.data(), v.data(), w, w / 2, 1, 1, 0, 0};
    KorinBench::CompareSideBySide(
        "YUV 4:2:0 640x480 to BGRA: scalar tables vs SSE2",
        [&] { Korin::ConvertPlanarYuvToBgraScalar(frame, w, h, out.data(), w * 4); },
        [&] { Korin::ConvertPlanarYuvToBgra(frame, w, h, out.data(), w * 4); }, 20, 9);
#ifdef KORIN_BENCH_LIBYUV
    const double yuv = KorinBench::CompareSideBySide(
        "YUV 4:2:0 640x480 to BGRA: libyuv I420ToARGB vs the library",
        [&] { libyuv::I420ToARGB(y.data(), w, u.data(), w / 2, v.data(), w / 2, out.data(), w * 4, w, h); },
        [&] { Korin::ConvertPlanarYuvToBgra(frame, w, h, out.data(), w * 4); }, 20, 9);
    std::printf("yuv speed: %.2f of libyuv's (goal 0.5)\n", 1.0 / yuv);
#else
    std::printf("yuv: libyuv not available in this build; no comparison\n");
#endif
    return 0;
}
