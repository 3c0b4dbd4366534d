// Every loader against running out of memory: for each one, tracked allocation n is
// made to fail (MemFailNthAllocation) for n = 1, 2, ... until a load goes through with
// all its allocations granted. Each run in which an allocation failed must either fail
// cleanly (-1, the allocator's report in the log, no block left) or, where the loader
// can do without that block, succeed with a result that frees like any other. Covered:
// images of every format (the readers, the pipeline with its companion alpha image,
// DIB output and image handles), the sound decoders, archives and their members, and
// handles and load requests, Theora movies.
#include "ImageTestSupport.h"
#include "ImageWalk.h"
#include "KrASyncLoad.h"
#include "KrArchive_.h"
#include "KrGraphicsImage.h"
#include "KrHandle.h"
#include "KrImageRead.h"
#include "KrLog.h"
#include "KrMemory.h"
#include "KrSoundConvert.h"
#include "KrUseCLibOgg.h"
#include "KrSystem.h"
#include "LoggedTest.h"
#include "SoundTestSupport.h"
#include "TestSupport.h"
#include "GraphicsEnv.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Korin;
using KorinTest::ReadFile;
using KorinTest::Sjis;

namespace {

class AllocFailure : public KorinTest::LoggedTest {
protected:
    void TearDown() override {
        MemFailNthAllocation(0);
        KorinTest::LoggedTest::TearDown();
    }

    // Runs load (0 and a result that release frees, or -1) with allocation n failing for
    // n = 1, 2, ... until no allocation failed; returns the number of allocations the
    // load makes. A log text, when given, is what every failing run must log besides the
    // allocator's report.
    int Sweep(const std::string& what, const std::function<int()>& load, const std::function<void()>& release,
              const std::string& failureText = "") {
        for (int n = 1; n < 20000; n++) {
            SCOPED_TRACE(what + ", allocation " + std::to_string(n) + " failing");
            const int blocks = MemBlockCount();
            const size_t logAt = LogText().size();
            MemFailNthAllocation(n);
            const int result = load();
            const bool failed = MemFailureHappened() != 0;
            MemFailNthAllocation(0);
            if (result == 0) release();
            EXPECT_EQ(MemBlockCount(), blocks) << "blocks left behind";
            if (!failed) {
                EXPECT_EQ(result, 0) << "the load fails with every allocation granted";
                return n - 1;
            }
            if (result != 0) {
                const std::string log = LogText().substr(logAt);
                EXPECT_NE(log.find("Alloc memory dump"), std::string::npos) << "the allocator's report is missing";
                if (!failureText.empty())
                    EXPECT_NE(log.find(Sjis(failureText)), std::string::npos) << failureText;
            }
            if (HasFailure()) return -1;  // the first broken step says enough
        }
        ADD_FAILURE() << what << " never finished";
        return -1;
    }
};

std::string ImageFixture(const std::string& name) { return KorinTest::FixtureDir() + "/images/" + name; }

// ---- images ---------------------------------------------------------------------------------

TEST_F(AllocFailure, ImageReadersOfEveryFormat) {
    ImageLoadParams params;
    MakeImageLoadParams(&params);
    for (const char* file : {"bmp_24bit.bmp", "bmp_8bit_rle.bmp", "bmp_1bit.bmp", "bmp_16bit_565_bitfields.bmp",
                             "tga_24_rle.tga", "tga_cmap.tga", "dds_dxt1_mips.dds", "dds_argb8_mips.dds",
                             "dds_cube_dxt1.dds", "png_palette_trns.png", "png_rgba16.png", "png_interlaced.png",
                             "jpeg_color.jpg", "jpeg_progressive.jpg", "tiff_rgb.tif", "tiff_tiled.tif",
                             "raw_bgra16.raw"}) {
        const std::string bytes = ReadFile(ImageFixture(file));
        ASSERT_FALSE(bytes.empty()) << file;
        PixelImage image;
        const int n = Sweep(
            file,
            [&] {
                return LoadPixelImage(&params, nullptr, bytes.data(), bytes.size(), 1, 0, &image, nullptr, nullptr);
            },
            [&] {
                if (const char* fault = KorinTest::WalkLoadedImage(&image)) ADD_FAILURE() << fault;
                ReleasePixelImage(&image);
            });
        EXPECT_GT(n, 0) << file << " loads without allocating";
    }
}

// The steps after reading: mirroring, premultiplying, keying out a colour, a DIB as the
// result, and the companion alpha image read from its own file.
TEST_F(AllocFailure, PipelineStepsAndTheCompanionImage) {
    const std::string bytes = ReadFile(ImageFixture("dds_dxt5_mips.dds"));
    const std::string png = ReadFile(ImageFixture("png_palette.png"));
    const std::string companion = dir_.file("companion.png");
    KorinTest::WriteFile(companion, ReadFile(ImageFixture("companion.png")));
    KorinTest::WriteFile(dir_.file("companion_a.png"), ReadFile(ImageFixture("companion_a.png")));
    PixelImage image, alpha;
    K_BITMAPINFO info;
    void* bits = nullptr;

    SetImageLoadPremultipliedAlpha(1);
    ImageLoadParams params;
    MakeImageLoadParams(&params);
    Sweep(
        "mirrored and premultiplied DXT5",
        [&] { return LoadPixelImage(&params, nullptr, bytes.data(), bytes.size(), 1, 1, &image, nullptr, nullptr); },
        [&] { ReleasePixelImage(&image); });
    SetImageLoadTransparentColor(1, 0x00FF00);
    MakeImageLoadParams(&params);
    Sweep(
        "palette image with its colour keyed out",
        [&] { return LoadPixelImage(&params, nullptr, png.data(), png.size(), 1, 0, &image, nullptr, nullptr); },
        [&] { ReleasePixelImage(&image); });
    SetImageLoadTransparentColor(0, 0);
    SetImageLoadPremultipliedAlpha(0);
    MakeImageLoadParams(&params);
    Sweep(
        "DIB output",
        [&] { return LoadPixelImage(&params, nullptr, bytes.data(), bytes.size(), 1, 0, nullptr, &info, &bits); },
        [&] { MemFree(bits); });
    Sweep(
        "image and companion alpha file",
        [&] {
            const int r = LoadPixelImageWithAlpha(&params, companion.c_str(), nullptr, 0, 0, nullptr, 0, 0, &image,
                                                  &alpha, 0);
            return r < 0 ? -1 : 0;
        },
        [&] {
            ReleasePixelImage(&image);
            ReleasePixelImage(&alpha);
        });
}

TEST_F(AllocFailure, ImageHandles) {
    KorinTest::FakeGraphics gfx;
    ResetImageCreateSettings();
    const std::string sheet = dir_.file("sheet.bmp");
    KorinTest::WriteFile(sheet, ReadFile(KorinTest::FixtureDir() + "/graphics/sheet.bmp"));
    int handle = -1;
    auto release = [&] { EXPECT_EQ(DeleteHandle(handle), 0); };
    Sweep("file", [&] { return (handle = LoadImageHandle(sheet.c_str())) >= 0 ? 0 : -1; }, release);
    // Eight texture pieces: the record grows for its draw info.
    SetImageMaxTextureSize(16);
    Sweep("file over eight pieces", [&] { return (handle = LoadImageHandle(sheet.c_str())) >= 0 ? 0 : -1; }, release);
    ResetImageCreateSettings();
    PixelImage pixels;
    ASSERT_EQ(CreateArgb8Image(24, 10, &pixels), 0);
    FillPixelImage(&pixels, 10, 200, 30, 255);
    Sweep("pixel image", [&] { return (handle = CreateImageFromPixelImage(&pixels)) >= 0 ? 0 : -1; }, release);
    const std::string bytes = ReadFile(ImageFixture("png_rgba.png"));
    Sweep("file in memory",
          [&] {
              handle = CreateImageFromFileInMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
              return handle >= 0 ? 0 : -1;
          },
          release);
    ReleasePixelImage(&pixels);
}

// ---- sound ------------------------------------------------------------------------------------

TEST_F(AllocFailure, SoundDecoders) {
    // The system's codecs (ACM) exist on Windows only; the host leaves their files out.
#ifdef _WIN32
    const bool systemCodecs = true;
#else
    const bool systemCodecs = false;
#endif
    const bool acm = InitializeSoundConverter() == 0;
    struct Case {
        const char* file;
        bool systemCodec;
    } cases[] = {{"tone440_s16st.wav", false}, {"tone440_u8.wav", false}, {"tone440_f32.wav", false},
                 {"tone440.ogg", false},       {"tone440_adpcm.wav", true}, {"tone440.mp3", true}};
    for (const Case& k : cases) {
        const char* file = k.file;
        const std::string bytes = ReadFile(KorinTest::SoundFixture(file));
        ASSERT_FALSE(bytes.empty()) << file;
        if (k.systemCodec && !systemCodecs) continue;
        void* pcm = nullptr;
        const int n = Sweep(
            file,
            [&] {
                MemoryBlockStream* m = OpenMemoryBlockStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
                if (!m) return -1;
                StreamSource source;
                MakeMemoryStreamSource(&source, m);
                SoundConverter c;
                int r = SoundConverterSetup(&c, &source, 0, 2, 0);
                int size = 0;
                if (r == 0) {
                    K_WAVEFORMATEX format;
                    r = SoundConverterConvertAll(&c, &format, &pcm, &size);
                    SoundConverterClose(&c);
                }
                CloseMemoryBlockStream(m);
                if (r == 0 && size <= 0) {
                    KR_FREE(pcm);
                    return -1;
                }
                return r;
            },
            [&] { KR_FREE(pcm); });
        EXPECT_GT(n, 0) << file;
    }
    if (acm) TerminateSoundConverter();
}

TEST_F(AllocFailure, TheoraMovies) {
    // The index tables, the frame image, the stock and the thread's plane copies; a
    // decoder that opens must close with nothing left, whichever frames it could decode.
    const std::string bytes = ReadFile(KorinTest::FixtureDir() + "/movies/bars30_odd.ogv");
    ASSERT_FALSE(bytes.empty());
    BuildYuvTables();
    MemoryBlockStream* m = nullptr;
    TheoraDecoder* d = nullptr;
    const int n = Sweep(
        "bars30_odd.ogv",
        [&] {
            m = OpenMemoryBlockStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
            if (!m) return -1;
            StreamSource source;
            MakeMemoryStreamSource(&source, m);
            d = OpenTheora(&source, 4);
            if (d) {
                SeekTheora(d, 20);
                UpdateTheoraFrame(d);
                return 0;
            }
            CloseMemoryBlockStream(m);
            return -1;
        },
        [&] {
            CloseTheora(d);
            CloseMemoryBlockStream(m);
        });
    EXPECT_GT(n, 0);
}

// ---- archives ---------------------------------------------------------------------------------

TEST_F(AllocFailure, ArchivesAndTheirMembers) {
    struct Case {
        const char* file;
        const char* key;
        bool whole;  // loaded into memory rather than read from the file
    } cases[] = {{"v6.kra", nullptr, false}, {"v6-key.kra", "Korin-Test-Key-Longer-Than-12", false},
                 {"v4.kra", nullptr, true}, {"v6-stored.kra", nullptr, true}};
    for (const Case& c : cases) {
        const std::string path = KorinTest::FixtureDir() + "/kra/" + c.file;
        std::string member;
        const int n = Sweep(
            c.file,
            [&] {
                ArchiveReader a{};
                const int opened = c.whole ? LoadArchiveFile(&a, path.c_str(), c.key, 0)
                                           : OpenArchiveFile(&a, path.c_str(), c.key);
                if (opened != 0) return -1;
                ArchiveMemberStream m;
                int result = -1;
                if (OpenArchiveMember(&a, "CHAR\\b.txt", 0, &m) == 0) {
                    member.assign(static_cast<size_t>(m.entry.UnpackedSize), '\0');
                    const uint64_t got = ReadArchiveMember(&m, &member[0], member.size());
                    while (!IsArchiveMemberIdle(&m)) KrSysSleep(1);
                    result = got == member.size() ? 0 : -1;
                    CloseArchiveMember(&m);
                }
                CloseArchive(&a);
                return result;
            },
            [] {});
        EXPECT_GT(n, 0) << c.file;
        EXPECT_EQ(member.substr(0, 28), "line 00000 of the text membe") << c.file;
    }
}

// ---- handles and load requests ----------------------------------------------------------------

TEST_F(AllocFailure, HandlesAndLoadRequests) {
    Sweep("registering a type",
          [] { return RegisterHandleType(HandleType::Mask, sizeof(HandleRecordHeader) + 8, 100, nullptr, nullptr, "m"); },
          [] { ReleaseHandleType(HandleType::Mask); });
    ASSERT_EQ(RegisterHandleType(HandleType::Mask, sizeof(HandleRecordHeader) + 8, 100, nullptr, nullptr, "Mask"), 0);
    int handle = -1;
    Sweep("a handle", [&] { return (handle = AddHandle(HandleType::Mask, -1)) >= 0 ? 0 : -1; },
          [&] { DeleteHandle(handle); }, "Maskハンドルのデータを格納するメモリ領域の確保に失敗しました");
    handle = AddHandle(HandleType::Mask, -1);
    Sweep("a larger record", [&] { return ResizeHandleRecord(handle, 4096); },
          [&] { EXPECT_EQ(ResizeHandleRecord(handle, sizeof(HandleRecordHeader) + 8), 0); });
    EXPECT_NE(GetHandleRecord(handle), nullptr) << "a failed resize keeps the record";
    ReleaseHandleType(HandleType::Mask);
    AsyncLoadRequest* request = nullptr;
    Sweep("a load request", [&] { return (request = AllocAsyncLoadRequest(64)) ? 0 : -1; },
          [&] { FreeAsyncLoadRequest(request); },
          "非同期読み込みデータを格納するメモリ領域 " + std::to_string(64 + sizeof(AsyncLoadRequest)) +
              "Byte の確保に失敗しました");
}

}  // namespace
