// The library's media-filter classes on their own, without a graph: the movie
// renderer's type checks and how frames of each layout land in its buffer, the sample
// grabber's type rules, callback and own-buffer rules, the memory stream and reader,
// allocators handing out and taking back samples, and every object gone once released.
#include "Windows/KrUseCStrmBaseFilter.h"

#include "ImageTestSupport.h"
#include "LoggedTest.h"
#include "Windows/KrSystemDll.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Korin;

namespace {

// Each test is bracketed by a count of live filter objects, so a missed Release shows up as a
// failure of the test that caused it. The system libraries are loaded once for the whole suite and
// released after its last test.
class Filters : public KorinTest::LeakCheckedTest {
protected:
    static void SetUpTestSuite() { LoadSystemLibraries(); }
    static void TearDownTestSuite() { ReleaseSystemLibraries(); }
    void SetUp() override {
        LeakCheckedTest::SetUp();
        objects_ = K_LiveObjectCount();
    }
    void TearDown() override {
        // Compared with the count taken in SetUp, not with zero, so objects that were already
        // alive are not blamed on this test. An EXPECT lets the base class's own TearDown still
        // run after a mismatch.
        EXPECT_EQ(K_LiveObjectCount(), objects_) << "filter objects left alive";
        LeakCheckedTest::TearDown();
    }
    LONG objects_ = 0;
};

// A media type with its format block in one object. mt.pbFormat points at this object's own vih,
// so the object must outlive every use of mt, and a memberwise copy would go on pointing at the
// source's vih.
struct VideoType {
    AM_MEDIA_TYPE mt;
    VIDEOINFOHEADER vih;
    VideoType(const GUID& subtype, LONG width, LONG height, const GUID& format = FORMAT_VideoInfo) {
        std::memset(&mt, 0, sizeof mt);
        std::memset(&vih, 0, sizeof vih);
        mt.majortype = MEDIATYPE_Video;
        mt.subtype = subtype;
        mt.formattype = format;
        mt.cbFormat = sizeof vih;
        mt.pbFormat = reinterpret_cast<BYTE*>(&vih);
        // Bit count and compression stay zero, so the layout of the pixels can be told only from
        // the subtype.
        vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        vih.bmiHeader.biWidth = width;
        vih.bmiHeader.biHeight = height;
    }
};

// A committed allocator's sample holding bytes.
struct Sample {
    K_CMemAllocator* allocator;
    IMediaSample* sample = nullptr;
    explicit Sample(const std::vector<uint8_t>& bytes) {
        allocator = new K_CMemAllocator();
        // This reference is the one that the destructor's allocator->Release() gives back.
        allocator->NonDelegatingAddRef();
        // One buffer of exactly the given size, alignment 1 and no prefix: 24 bytes of input ask
        // for {1, 24, 1, 0}.
        ALLOCATOR_PROPERTIES want = {1, static_cast<long>(bytes.size()), 1, 0}, got;
        EXPECT_EQ(allocator->SetProperties(&want, &got), S_OK);
        EXPECT_EQ(allocator->Commit(), S_OK);
        EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        std::memcpy(p, bytes.data(), bytes.size());
        sample->SetActualDataLength(static_cast<long>(bytes.size()));
    }
    ~Sample() {
        // The sample goes back before Decommit, so no buffer is outstanding when the allocator
        // frees its memory.
        sample->Release();
        allocator->Decommit();
        allocator->Release();
    }
};

TEST_F(Filters, RendererAcceptsTheVideoLayoutsItKnows) {
    HRESULT hr;
    K_CMovieRender* r = K_CreateMovieRender(&hr);
    ASSERT_NE(r, nullptr);
    struct Case {
        const char* what;
        VideoType type;
        HRESULT result;
    } cases[] = {
        {"RGB24", VideoType(MEDIASUBTYPE_RGB24, 3, 2), S_OK},
        {"RGB32", VideoType(MEDIASUBTYPE_RGB32, 4, -4), S_OK},
        {"YV12", VideoType(MEDIASUBTYPE_YV12, 8, 8), S_OK},
        {"NV12", VideoType(MEDIASUBTYPE_NV12, 8, 8), S_OK},
        {"YUY2", VideoType(MEDIASUBTYPE_YUY2, 8, 8), S_OK},
        {"UYVY", VideoType(MEDIASUBTYPE_UYVY, 8, 8), S_OK},
        {"YVYU", VideoType(MEDIASUBTYPE_YVYU, 8, 8), S_OK},
        {"NV11", VideoType(K_MEDIASUBTYPE_NV11, 8, 8), S_OK},
        {"RGB565", VideoType(MEDIASUBTYPE_RGB565, 8, 8), E_FAIL},
        {"another format block", VideoType(MEDIASUBTYPE_RGB32, 8, 8, FORMAT_VideoInfo2), E_INVALIDARG},
        {"zero width", VideoType(MEDIASUBTYPE_RGB32, 0, 8), E_INVALIDARG},
        {"absurd height", VideoType(MEDIASUBTYPE_RGB32, 8, -0x7FFFFFFF - 1), E_INVALIDARG},
    };
    // E_FAIL marks a layout the renderer doesn't take, E_INVALIDARG a format block or size it
    // can't use. The last height is the lowest LONG, whose negation doesn't fit in a LONG; it is
    // written as a subtraction because the literal 0x80000000 would be unsigned.
    for (Case& c : cases) EXPECT_EQ(r->CheckMediaType(&c.type.mt), c.result) << c.what;
    VideoType audio(MEDIASUBTYPE_RGB32, 8, 8);
    audio.mt.majortype = MEDIATYPE_Audio;
    EXPECT_EQ(r->CheckMediaType(&audio.mt), E_FAIL);
    // Drops the reference that came from K_CreateMovieRender; without it TearDown would count the
    // renderer as left alive.
    static_cast<IBaseFilter*>(r)->Release();
}

TEST_F(Filters, BottomUpRgb24RowsArriveReversed) {
    HRESULT hr;
    K_CMovieRender* r = K_CreateMovieRender(&hr);
    VideoType t(MEDIASUBTYPE_RGB24, 3, 2);
    ASSERT_EQ(r->SetMediaType(&t.mt), S_OK);
    // Three pixels of 3 bytes make 9, rounded up to a multiple of 4, which gives 12. The positive
    // height means bottom-up rows, hence FlipRows.
    EXPECT_EQ(r->FramePitch, 12);
    EXPECT_TRUE(r->FlipRows);
    std::vector<uint8_t> rows(24);
    for (int i = 0; i < 12; i++) rows[i] = 1, rows[12 + i] = 2;  // the bottom row first
    {
        // The inner scope destroys the sample and its allocator before the frame is taken, so
        // TakeNewFrame has to deliver from memory the renderer holds itself.
        Sample s(rows);
        ASSERT_EQ(r->DoRenderSample(s.sample), S_OK);
    }
    EXPECT_EQ(r->NewFrame, 1);
    std::vector<uint8_t> out(24);
    ASSERT_EQ(r->TakeNewFrame(out.data(), out.size()), 1);
    // Byte 8 is the last pixel byte of the top row (3 * 3 - 1) and byte 12 starts the second row.
    // The padding in bytes 9 to 11 is not checked.
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[8], 2);
    EXPECT_EQ(out[12], 1);
    EXPECT_EQ(r->TakeNewFrame(out.data(), out.size()), 0) << "each frame is taken once";
    // A sample shorter than its frame is left alone.
    {
        Sample s(std::vector<uint8_t>(10, 9));
        // Only 10 of the 24 bytes are there. The result code is not checked, only that no new
        // frame turns up afterwards.
        r->DoRenderSample(s.sample);
    }
    EXPECT_EQ(r->TakeNewFrame(out.data(), out.size()), 0);
    static_cast<IBaseFilter*>(r)->Release();
}

TEST_F(Filters, YuvFramesBecomeTopDown32BitRowsWhateverTheHeightSign) {
    // For RGB the sign of the height gives the row order; here both signs must give the same
    // unflipped picture.
    for (LONG height : {2L, -2L}) {
        SCOPED_TRACE(height);
        HRESULT hr;
        K_CMovieRender* r = K_CreateMovieRender(&hr);
        VideoType t(MEDIASUBTYPE_YUY2, 2, height);
        ASSERT_EQ(r->SetMediaType(&t.mt), S_OK);
        // YUY2 packs two pixels into four bytes, so this 2 x 2 frame comes in as 8 bytes and
        // leaves as 16, with a pitch of 2 * 4 = 8.
        EXPECT_TRUE(r->NeedsConversion);
        EXPECT_FALSE(r->FlipRows);
        EXPECT_EQ(r->FramePitch, 8);
        // Row 0 white (Y 255), row 1 black (Y 0), no colour.
        const std::vector<uint8_t> yuy2 = {255, 128, 255, 128, 0, 128, 0, 128};
        {
            Sample s(yuy2);
            r->DoRenderSample(s.sample);
        }
        std::vector<uint8_t> out(16);
        ASSERT_EQ(r->TakeNewFrame(out.data(), out.size()), 1);
        EXPECT_EQ(out[0], 255);
        EXPECT_EQ(out[3], 255);
        EXPECT_EQ(out[8], 0);
        static_cast<IBaseFilter*>(r)->Release();
    }
}

// Records each start time in the vector passed as user. It reads *start unchecked, so it suits
// only samples that carry times.
HRESULT CountingCallback(IMediaSample*, REFERENCE_TIME* start, REFERENCE_TIME*, BOOL, void* user) {
    auto* seen = static_cast<std::vector<REFERENCE_TIME>*>(user);
    seen->push_back(*start);
    return S_OK;
}

TEST_F(Filters, GrabberTypeRulesCallbackAndOwnBuffer) {
    HRESULT hr;
    K_CSampleGrabber* g = K_CreateSampleGrabber(&hr);
    ASSERT_NE(g, nullptr);
    AM_MEDIA_TYPE connected;
    EXPECT_EQ(g->GetConnectedType(&connected), static_cast<HRESULT>(0x80040209));

    AM_MEDIA_TYPE pcm;
    std::memset(&pcm, 0, sizeof pcm);
    pcm.majortype = MEDIATYPE_Audio;
    pcm.subtype = MEDIASUBTYPE_PCM;
    pcm.formattype = FORMAT_WaveFormatEx;
    // The mp3 and video types each differ from pcm in a single field, so a refusal can be put down
    // to that field.
    AM_MEDIA_TYPE mp3 = pcm;
    mp3.subtype = MEDIASUBTYPE_MPEG1AudioPayload;
    AM_MEDIA_TYPE video = pcm;
    video.majortype = MEDIATYPE_Video;
    const HRESULT refused = static_cast<HRESULT>(0x80040248);
    // Any type until a wanted one is set; then major type, subtype and format in turn.
    EXPECT_EQ(g->CheckInputType(&video), S_OK);
    AM_MEDIA_TYPE wanted;
    // Fields left zero in the wanted type match anything, which is why mp3 passes while only the
    // major type is set.
    std::memset(&wanted, 0, sizeof wanted);
    wanted.majortype = MEDIATYPE_Audio;
    ASSERT_EQ(g->SetWantedType(&wanted), S_OK);
    EXPECT_EQ(g->CheckInputType(&mp3), S_OK);
    EXPECT_EQ(g->CheckInputType(&video), refused);
    wanted.subtype = MEDIASUBTYPE_PCM;
    ASSERT_EQ(g->SetWantedType(&wanted), S_OK);
    EXPECT_EQ(g->CheckInputType(&pcm), S_OK);
    EXPECT_EQ(g->CheckInputType(&mp3), refused);
    wanted.formattype = FORMAT_VideoInfo;
    ASSERT_EQ(g->SetWantedType(&wanted), S_OK);
    // The major type and subtype still match; only the format differs, FORMAT_WaveFormatEx against
    // the wanted FORMAT_VideoInfo.
    EXPECT_EQ(g->CheckInputType(&pcm), refused);
    ASSERT_EQ(g->SetWantedType(nullptr), S_OK);
    EXPECT_EQ(g->CheckInputType(&video), S_OK);

    // The callback sees every sample with the segment's start added to its times.
    std::vector<REFERENCE_TIME> seen;
    ASSERT_EQ(g->SetSampleCallback(CountingCallback, &seen), S_OK);
    // The segment has to be set before the sample is passed on: its start of 1000 plus the
    // sample's 20 gives the 1020 expected below.
    g->Input()->NewSegment(1000, 5000, 1.0);
    {
        Sample s(std::vector<uint8_t>(16, 1));
        REFERENCE_TIME a = 20, b = 40;
        s.sample->SetTime(&a, &b);
        EXPECT_EQ(g->Transform(s.sample), S_OK);
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], 1020);

    BYTE buffer[64];
    ALLOCATOR_PROPERTIES one = {1, 64, 1, 0}, two = {2, 64, 1, 0};
    // The caller's single block can back only one sample, so a request for two buffers is refused,
    // as is a null block.
    EXPECT_EQ(g->SetOwnBuffer(&two, buffer), E_INVALIDARG);
    EXPECT_EQ(g->SetOwnBuffer(&one, nullptr), E_INVALIDARG);
    EXPECT_EQ(g->SetOwnBuffer(&one, buffer), S_OK);
    IMemAllocator* a = nullptr;
    ASSERT_EQ(g->Input()->GetAllocator(&a), S_OK);
    ASSERT_EQ(a->Commit(), S_OK);
    IMediaSample* s = nullptr;
    ASSERT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    EXPECT_EQ(p, buffer) << "the caller's buffer is the sample";
    IMediaSample* second = nullptr;
    // AM_GBF_NOWAIT is essential: the only sample is still held in s, and without the flag the
    // call would block for good.
    EXPECT_EQ(a->GetBuffer(&second, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT) << "only one sample";
    s->Release();
    a->Decommit();
    a->Release();
    static_cast<IBaseFilter*>(g)->Release();
}

TEST_F(Filters, MemoryReaderServesItsBytes) {
    std::vector<uint8_t> data(1000);
    // Multiplying by 7 gives neighbouring bytes different values and repeats only every 256 bytes,
    // so a read from a slightly wrong offset is noticed.
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7);
    HRESULT hr;
    K_CMemStream* stream = K_CreateMemStream(data.data(), static_cast<LONGLONG>(data.size()), 0xFFFFFFFFu, &hr);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->SetPointer(1001), S_FALSE) << "beyond the end";
    AM_MEDIA_TYPE type;
    std::memset(&type, 0, sizeof type);
    type.majortype = MEDIATYPE_Stream;
    type.subtype = MEDIASUBTYPE_MPEG1Audio;
    K_CMemReader* reader = K_CreateMemReader(stream, &type, &hr);
    ASSERT_NE(reader, nullptr);
    IAsyncReader* pull = nullptr;
    // The pull interface is asked of the reader's pin, not of the filter. The query adds a
    // reference, which pull->Release() returns at the end.
    ASSERT_EQ(reader->GetPin(0)->QueryInterface(__uuidof(IAsyncReader), reinterpret_cast<void**>(&pull)), S_OK);
    LONGLONG total = 0, available = 0;
    ASSERT_EQ(pull->Length(&total, &available), S_OK);
    EXPECT_EQ(total, 1000);
    EXPECT_EQ(available, 1000);
    BYTE got[100];
    // Bytes 990 to 1009 are asked for but the data ends at 999, so 10 bytes arrive and got[9] is
    // the last of them.
    EXPECT_EQ(pull->SyncRead(990, 20, got), S_FALSE) << "clipped at the end";
    EXPECT_EQ(got[9], data[999]);
    // A queued request comes back filled, with the times of what was read.
    ALLOCATOR_PROPERTIES want = {2, 256, 1, 0};
    IMemAllocator* alloc = nullptr;
    ASSERT_EQ(pull->RequestAllocator(nullptr, &want, &alloc), S_OK);
    ASSERT_EQ(alloc->Commit(), S_OK);
    IMediaSample* s = nullptr;
    ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    // Sample times on this interface are byte positions times 10,000,000. Here they ask for bytes
    // 100 up to 356, which is 256 bytes and just fills the buffer.
    REFERENCE_TIME a = 100LL * 10000000, b = 356LL * 10000000;
    s->SetTime(&a, &b);
    // The 42 is the caller's own tag, which WaitForNext hands back with the finished sample.
    ASSERT_EQ(pull->Request(s, 42), S_OK);
    IMediaSample* done = nullptr;
    DWORD_PTR user = 0;
    EXPECT_EQ(pull->WaitForNext(100, &done, &user), S_OK);
    EXPECT_EQ(done, s);
    EXPECT_EQ(user, 42u);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    EXPECT_EQ(p[0], data[100]);
    EXPECT_EQ(s->GetActualDataLength(), 256);
    // The one request has been collected, so the wait runs out. The call writes to done again, so
    // the sample is released through s.
    EXPECT_EQ(pull->WaitForNext(10, &done, &user), VFW_E_TIMEOUT);
    s->Release();
    alloc->Decommit();
    alloc->Release();
    pull->Release();
    static_cast<IBaseFilter*>(reader)->Release();
    // The stream is deleted directly, not released, and only after the reader that was built on it
    // has gone.
    delete stream;
}

}  // namespace
