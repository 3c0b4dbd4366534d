// KrUseCStrmBaseFilterRender.cpp - the renderer base (one input pin, samples scheduled
// against the graph's clock, end of stream), seeking passed upstream, and the library's
// K_CMovieRender, which keeps the newest frame in memory.
#include "KrUseCStrmBaseFilter.h"

#include "KrBase.h"
#include "KrMemory.h"

#include <cstring>

namespace Korin {

namespace {

// GUID is 16 bytes with no padding, so comparing the raw bytes is the same as comparing the
// fields.
bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Frames larger than this on either side are refused (as no movie has them).
constexpr LONG kMaxFrameSide = 16384;

}  // namespace

// ---- seeking ------------------------------------------------------------------------------
K_CPosPassThru::K_CPosPassThru(IUnknown* outer, K_CBasePin* input) : K_CUnknown(outer), input_(input) {}

HRESULT STDMETHODCALLTYPE K_CPosPassThru::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (SameGuid(iid, __uuidof(IMediaSeeking))) return K_GetInterface(static_cast<IMediaSeeking*>(this), out);
    return K_CUnknown::NonDelegatingQueryInterface(iid, out);
}

// The upstream pin is looked up afresh on each call, so a reconnected graph needs no update here.
// The interface returned carries a reference the caller must release. Null means not connected, or
// that the upstream pin does not seek.
IMediaSeeking* K_CPosPassThru::Upstream() {
    IPin* pin = input_->GetConnected();
    IMediaSeeking* s = nullptr;
    if (!pin || FAILED(pin->QueryInterface(__uuidof(IMediaSeeking), reinterpret_cast<void**>(&s)))) return nullptr;
    return s;
}

// Expands to a whole method body: it declares locals and returns, so nothing may follow it in a
// method. The reference from Upstream() is released after the call on every path, and the upstream
// result goes back unchanged.
#define K_FORWARD(call)                               \
    IMediaSeeking* s = Upstream();                    \
    if (!s) return E_NOTIMPL;                         \
    const HRESULT hr = s->call;                       \
    s->Release();                                     \
    return hr

STDMETHODIMP K_CPosPassThru::GetCapabilities(DWORD* caps) { K_FORWARD(GetCapabilities(caps)); }
STDMETHODIMP K_CPosPassThru::CheckCapabilities(DWORD* caps) { K_FORWARD(CheckCapabilities(caps)); }
STDMETHODIMP K_CPosPassThru::IsFormatSupported(const GUID* format) { K_FORWARD(IsFormatSupported(format)); }
STDMETHODIMP K_CPosPassThru::QueryPreferredFormat(GUID* format) { K_FORWARD(QueryPreferredFormat(format)); }
STDMETHODIMP K_CPosPassThru::GetTimeFormat(GUID* format) { K_FORWARD(GetTimeFormat(format)); }
STDMETHODIMP K_CPosPassThru::IsUsingTimeFormat(const GUID* format) { K_FORWARD(IsUsingTimeFormat(format)); }
STDMETHODIMP K_CPosPassThru::SetTimeFormat(const GUID* format) { K_FORWARD(SetTimeFormat(format)); }
STDMETHODIMP K_CPosPassThru::GetDuration(LONGLONG* duration) { K_FORWARD(GetDuration(duration)); }
STDMETHODIMP K_CPosPassThru::GetStopPosition(LONGLONG* stop) { K_FORWARD(GetStopPosition(stop)); }
STDMETHODIMP K_CPosPassThru::GetCurrentPosition(LONGLONG* current) { K_FORWARD(GetCurrentPosition(current)); }
STDMETHODIMP K_CPosPassThru::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                               const GUID* sourceFormat) {
    K_FORWARD(ConvertTimeFormat(target, targetFormat, source, sourceFormat));
}
STDMETHODIMP K_CPosPassThru::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
    K_FORWARD(SetPositions(current, currentFlags, stop, stopFlags));
}
STDMETHODIMP K_CPosPassThru::GetPositions(LONGLONG* current, LONGLONG* stop) { K_FORWARD(GetPositions(current, stop)); }
STDMETHODIMP K_CPosPassThru::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    K_FORWARD(GetAvailable(earliest, latest));
}
STDMETHODIMP K_CPosPassThru::SetRate(double rate) { K_FORWARD(SetRate(rate)); }
STDMETHODIMP K_CPosPassThru::GetRate(double* rate) { K_FORWARD(GetRate(rate)); }
STDMETHODIMP K_CPosPassThru::GetPreroll(LONGLONG* preroll) { K_FORWARD(GetPreroll(preroll)); }

#undef K_FORWARD

// Answers with the start time of the last sample drawn while one is registered, otherwise with the
// upstream position. The lock is dropped before going upstream, so it is not held during a call
// into another filter.
STDMETHODIMP K_CRendererPosPassThru::GetCurrentPosition(LONGLONG* current) {
    if (!current) return E_POINTER;
    {
        K_CAutoLock lock(&lock_);
        if (valid_) {
            *current = start_;
            return S_OK;
        }
    }
    return K_CPosPassThru::GetCurrentPosition(current);
}

// Called by K_CBaseRenderer::Receive just before it draws a timed sample, so the position follows
// the picture rather than what upstream has read ahead.
void K_CRendererPosPassThru::RegisterMediaTime(REFERENCE_TIME start) {
    K_CAutoLock lock(&lock_);
    start_ = start;
    valid_ = true;
}

// After a stop or a flush the old sample time no longer counts, so queries go upstream until the
// next timed sample is drawn.
void K_CRendererPosPassThru::ResetMediaTime() {
    K_CAutoLock lock(&lock_);
    valid_ = false;
}

// ---- the renderer's pin -------------------------------------------------------------------
K_CRendererInputPin::K_CRendererInputPin(K_CBaseRenderer* renderer, K_CCritSec* lock)
    : K_CBaseInputPin(renderer, lock, L"In"), renderer_(renderer) {}

HRESULT K_CRendererInputPin::CheckMediaType(const AM_MEDIA_TYPE* type) { return renderer_->CheckMediaType(type); }

// The renderer hears of the type only once the base pin has taken it, so a failure there leaves
// the renderer's buffers as they were.
HRESULT K_CRendererInputPin::SetMediaType(const AM_MEDIA_TYPE* type) {
    const HRESULT hr = K_CBaseInputPin::SetMediaType(type);
    return FAILED(hr) ? hr : renderer_->SetMediaType(type);
}

STDMETHODIMP K_CRendererInputPin::Receive(IMediaSample* sample) {
    const HRESULT hr = K_CBaseInputPin::Receive(sample);
    // Any code other than S_OK ends here, S_FALSE included, so the renderer sees only samples the
    // base pin has fully accepted.
    if (hr != S_OK) return hr;
    return renderer_->Receive(sample);
}

STDMETHODIMP K_CRendererInputPin::EndOfStream() { return renderer_->EndOfStream(); }

// The pin goes first because a Receive waiting in the renderer polls the pin's IsFlushing() to
// know when to give up its sample.
STDMETHODIMP K_CRendererInputPin::BeginFlush() {
    K_CBaseInputPin::BeginFlush();
    renderer_->BeginFlush();
    return S_OK;
}

// The reverse order of BeginFlush: the renderer drops its old position before the pin leaves the
// flush and new samples can arrive.
STDMETHODIMP K_CRendererInputPin::EndFlush() {
    renderer_->EndFlush();
    return K_CBaseInputPin::EndFlush();
}

HRESULT K_CRendererInputPin::BreakConnect() {
    renderer_->OnBreakConnect();
    return K_CBaseInputPin::BreakConnect();
}

// ---- the renderer -------------------------------------------------------------------------
K_CBaseRenderer::K_CBaseRenderer(const CLSID& clsid) : K_CBaseFilter(clsid, &filterLock_) {
    // The pin must exist before the seeking object, which keeps a pointer to it and asks it for
    // the upstream pin. The destructor deletes them in the reverse order for the same reason.
    pin_ = new K_CRendererInputPin(this, &filterLock_);
    position_ = new K_CRendererPosPassThru(Owner(), pin_);
}

K_CBaseRenderer::~K_CBaseRenderer() {
    delete position_;
    delete pin_;
}

HRESULT STDMETHODCALLTYPE K_CBaseRenderer::NonDelegatingQueryInterface(REFIID iid, void** out) {
    // Seeking (through the graph) reaches the stream's source through the renderer.
    if (position_ && SameGuid(iid, __uuidof(IMediaSeeking))) return position_->NonDelegatingQueryInterface(iid, out);
    return K_CBaseFilter::NonDelegatingQueryInterface(iid, out);
}

K_CBasePin* K_CBaseRenderer::GetPin(int n) { return n == 0 ? pin_ : nullptr; }

// The state changes first, as a Receive waiting on the pause or on the clock leaves when it sees
// the new state. Clearing the end flags then lets the next run accept samples again.
STDMETHODIMP K_CBaseRenderer::Stop() {
    const HRESULT hr = K_CBaseFilter::Stop();
    endOfStream_ = false;
    completePending_ = false;
    if (position_) position_->ResetMediaTime();
    return hr;
}

STDMETHODIMP K_CBaseRenderer::Pause() { return K_CBaseFilter::Pause(); }

STDMETHODIMP K_CBaseRenderer::Run(REFERENCE_TIME start) {
    const HRESULT hr = K_CBaseFilter::Run(start);
    // An end reached while paused is told once the graph runs.
    if (SUCCEEDED(hr) && completePending_) {
        // Cleared before the event is sent, so one end of stream gives one EC_COMPLETE even if the
        // graph is paused and run again.
        completePending_ = false;
        NotifyEvent(EC_COMPLETE, S_OK, 0);
    }
    return hr;
}

// Runs on the upstream filter's thread and blocks it until the sample is due, which is what paces
// the stream. Stop, flush and pause are noticed by polling the state, not by an event.
HRESULT K_CBaseRenderer::Receive(IMediaSample* sample) {
    // Once the end has been announced, samples are refused until Stop or BeginFlush clears the
    // flag.
    if (endOfStream_) return VFW_E_SAMPLE_REJECTED_EOS;
    REFERENCE_TIME start = 0, end = 0;
    // A sample without a time is drawn as soon as it arrives and does not move the reported
    // position.
    const bool timed = SUCCEEDED(sample->GetTime(&start, &end));
    // Paused: the sample is shown (so a paused or sought movie has its picture) and held
    // until the graph runs, stops or flushes.
    if (state_ == State_Paused) {
        {
            // The lock covers the drawing alone and is released before the wait below, which can
            // last as long as the pause does.
            K_CAutoLock lock(&renderLock_);
            DoRenderSample(sample);
        }
        while (state_ == State_Paused && !pin_->IsFlushing()) Sleep(2);
        // Only a change to running goes on from here. The same sample then waits for its time on
        // the clock and is drawn a second time.
        if (state_ != State_Running || pin_->IsFlushing()) return S_OK;
    }
    if (timed && clock_) {
        for (;;) {
            if (state_ != State_Running || pin_->IsFlushing()) return S_OK;
            REFERENCE_TIME now = 0;
            if (FAILED(clock_->GetTime(&now))) break;
            // Times are in 100 ns units, so 10000 make a millisecond. With start_ 50000000, start
            // 400000 and now 50100000, wait is 300000, or 30 ms. A sample already due or late
            // leaves the loop at once and is still drawn.
            const REFERENCE_TIME wait = start_ + start - now;
            if (wait <= 0) break;
            const LONGLONG ms = wait / 10000;
            // Sleeping in slices of 1 to 5 ms keeps a stop or flush from waiting for the whole
            // delay. A wait of 30 ms sleeps 5 and looks again; one of 4000 units rounds to 0 ms
            // and sleeps 1, so the loop never spins.
            Sleep(ms > 5 ? 5 : (ms < 1 ? 1 : static_cast<DWORD>(ms)));
        }
    }
    K_CAutoLock lock(&renderLock_);
    if (timed && position_) position_->RegisterMediaTime(start);
    const HRESULT hr = DoRenderSample(sample);
    // The frame counters belong to the video renderer class, so other renderers built on this base
    // skip them.
    if (auto* video = dynamic_cast<K_CBaseVideoRenderer*>(this)) {
        if (SUCCEEDED(hr))
            video->framesDrawn++;
        else
            video->framesDropped++;
    }
    // A failed drawing is counted but not reported upstream, so one bad frame does not end the
    // stream.
    return S_OK;
}

// The event goes out at once only while running. When paused it is left to Run, since the held
// sample has not yet had its turn. An end that arrives while stopped or flushing is ignored.
HRESULT K_CBaseRenderer::EndOfStream() {
    if (state_ == State_Stopped || pin_->IsFlushing()) return S_OK;
    endOfStream_ = true;
    if (state_ == State_Running)
        NotifyEvent(EC_COMPLETE, S_OK, 0);
    else
        completePending_ = true;
    return S_OK;
}

// Both flags go, so that samples sent after a seek are accepted and an end from before it is not
// announced by a later Run.
void K_CBaseRenderer::BeginFlush() {
    endOfStream_ = false;
    completePending_ = false;
}

void K_CBaseRenderer::EndFlush() {
    if (position_) position_->ResetMediaTime();
}

// ---- the movie renderer ---------------------------------------------------------------------
K_CMovieRender::K_CMovieRender() : K_CBaseVideoRenderer(K_CLSID_MovieRender) {}

K_CMovieRender::~K_CMovieRender() { FreeBuffers(); }

// Shared by the destructor and by SetMediaType. The image's pixels are released before the
// structure that describes them, and the cleared pointers make a second call harmless.
void K_CMovieRender::FreeBuffers() {
    K_CAutoLock lock(&frameLock_);
    if (FrameBuffer) KR_FREE(FrameBuffer);
    FrameBuffer = nullptr;
    if (ConversionImage) {
        ReleasePixelImage(ConversionImage);
        KR_FREE(ConversionImage);
    }
    ConversionImage = nullptr;
    Ready = false;
}

HRESULT K_CMovieRender::CheckMediaType(const AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    if (!SameGuid(type->formattype, FORMAT_VideoInfo)) return E_INVALIDARG;
    if (!SameGuid(type->majortype, MEDIATYPE_Video)) return E_FAIL;
    const GUID& s = type->subtype;
    // This list must match the chain in SetMediaType. A subtype added only here would fall through
    // to kind 0 there and be copied as 24-bit RGB.
    if (!(SameGuid(s, K_MEDIASUBTYPE_NV11) || SameGuid(s, MEDIASUBTYPE_YVYU) || SameGuid(s, MEDIASUBTYPE_UYVY) ||
          SameGuid(s, MEDIASUBTYPE_YUY2) || SameGuid(s, MEDIASUBTYPE_NV12) || SameGuid(s, MEDIASUBTYPE_YV12) ||
          SameGuid(s, MEDIASUBTYPE_RGB32) || SameGuid(s, MEDIASUBTYPE_RGB24)))
        return E_FAIL;
    // A format block that cannot describe a frame we can hold is refused, not trusted.
    if (!type->pbFormat || type->cbFormat < sizeof(VIDEOINFOHEADER)) return E_INVALIDARG;
    const BITMAPINFOHEADER& b = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader;
    // Widened to 64 bits before the sign is changed, as the lowest LONG has no positive
    // counterpart.
    const int64_t h = b.biHeight < 0 ? -static_cast<int64_t>(b.biHeight) : b.biHeight;
    // The limit also keeps the int sizes in range: 16384 pixels of 4 bytes make a pitch of 65536,
    // and 16384 such rows make 2^30 bytes.
    if (b.biWidth <= 0 || h <= 0 || b.biWidth > kMaxFrameSide || h > kMaxFrameSide) return E_INVALIDARG;
    return S_OK;
}

// Reads the format block without checking it, so the type must have passed CheckMediaType first.
// Any failure leaves Ready false, and samples are then ignored.
HRESULT K_CMovieRender::SetMediaType(const AM_MEDIA_TYPE* type) {
    const GUID& s = type->subtype;
    int kind;
    // Kinds 0 and 1 are RGB and are copied directly; 2 and above are YUV and go through
    // ConvertYuvFrame, which receives this same number.
    if (SameGuid(s, K_MEDIASUBTYPE_NV11)) kind = 7;
    else if (SameGuid(s, MEDIASUBTYPE_YVYU)) kind = 6;
    else if (SameGuid(s, MEDIASUBTYPE_UYVY)) kind = 5;
    else if (SameGuid(s, MEDIASUBTYPE_YUY2)) kind = 4;
    else if (SameGuid(s, MEDIASUBTYPE_NV12)) kind = 3;
    else if (SameGuid(s, MEDIASUBTYPE_YV12)) kind = 2;
    else if (SameGuid(s, MEDIASUBTYPE_RGB32)) kind = 1;
    else kind = 0;
    const BITMAPINFOHEADER& b = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader;
    FreeBuffers();
    K_CAutoLock lock(&frameLock_);
    PixelKind = kind;
    FrameWidth = b.biWidth;
    // A positive height in a bitmap header means the rows are stored bottom first.
    FlipRows = b.biHeight > 0;
    FrameHeight = b.biHeight < 0 ? -b.biHeight : b.biHeight;
    NeedsConversion = kind >= 2;
    if (kind == 0) {
        // RGB24 rows are padded to a multiple of 4 bytes: a width of 5 gives 15 bytes, and (15 +
        // 3) / 4 * 4 makes the pitch 16.
        FramePitch = (FrameWidth * 3 + 3) / 4 * 4;
        sourcePitch_ = FramePitch;
    } else {
        FramePitch = FrameWidth * 4;
        // The packed 4:2:2 kinds take 2 bytes a pixel, the planar kinds 1 byte of luma. At a width
        // of 640 that is 1280 and 640, while the output pitch is 2560.
        sourcePitch_ = kind == 1 ? FramePitch : (kind >= 4 && kind <= 6 ? FrameWidth * 2 : FrameWidth);
    }
    // Planar frames carry half as much again for chroma (4:2:0, and NV11's half-pitch
    // rows of the full height).
    size_t rows = static_cast<size_t>(FrameHeight);
    size_t bytes = 0;
    // For NV12 at 640 x 480, rows becomes 720 and sourceBytes_ 640 * 720 = 460800, the least a
    // sample must hold to be read.
    if (kind == 2 || kind == 3 || kind == 7) rows += rows / 2;
    if (!CheckedMul(static_cast<size_t>(sourcePitch_), rows, &sourceBytes_)) return E_OUTOFMEMORY;
    if (NeedsConversion) FlipRows = false;  // YUV rows always run top first
    if (!CheckedMul(FramePitch, FrameHeight, &bytes)) return E_OUTOFMEMORY;
    FrameBuffer = static_cast<uint8_t*>(KR_CALLOC(bytes));
    if (!FrameBuffer) return E_OUTOFMEMORY;
    if (NeedsConversion) {
        ConversionImage = static_cast<PixelImage*>(KR_CALLOC(sizeof(PixelImage)));
        // If either step fails, both buffers are given back and their pointers cleared, so no
        // half-built state is left for DoRenderSample.
        if (!ConversionImage || CreateXrgb8Image(FrameWidth, FrameHeight, ConversionImage) != 0) {
            if (ConversionImage) KR_FREE(ConversionImage);
            ConversionImage = nullptr;
            KR_FREE(FrameBuffer);
            FrameBuffer = nullptr;
            return E_OUTOFMEMORY;
        }
    }
    // Nothing has been drawn in the new format yet, so TakeNewFrame must not hand out the empty
    // buffer. Ready is set last, once every buffer exists.
    NewFrame = 0;
    Ready = true;
    return S_OK;
}

HRESULT K_CMovieRender::DoRenderSample(IMediaSample* sample) {
    BYTE* data = nullptr;
    if (!Ready || !FrameBuffer || FAILED(sample->GetPointer(&data)) || !data) return S_OK;
    // A sample shorter than its type's frame is left alone rather than read past.
    if (static_cast<size_t>(sample->GetActualDataLength()) < sourceBytes_) return S_OK;
    K_CAutoLock lock(&frameLock_);
    const uint8_t* source = data;
    int pitch = sourcePitch_;
    if (NeedsConversion) {
        // A failed conversion returns before FrameBuffer is touched, so the previous frame stays
        // whole and NewFrame keeps its value.
        if (ConvertYuvFrame(PixelKind, data, sourcePitch_, FrameWidth, FrameHeight, ConversionImage->Pixels,
                            ConversionImage->Pitch) != 0)
            return S_OK;
        source = ConversionImage->Pixels;
        pitch = ConversionImage->Pitch;
    }
    // Only the pixels are copied, not the row padding, since source and target pitches may differ.
    const size_t row = static_cast<size_t>(FrameWidth) * (PixelKind == 0 ? 3 : 4);
    for (int y = 0; y < FrameHeight; y++) {
        // Bottom-first sources are turned over so that FrameBuffer is top first for each kind:
        // with 480 rows, row 0 is taken from source row 479.
        const int from = FlipRows ? FrameHeight - 1 - y : y;
        std::memcpy(FrameBuffer + static_cast<size_t>(y) * FramePitch, source + static_cast<size_t>(from) * pitch, row);
    }
    // A frame nobody has taken is simply overwritten, so a slow reader gets the newest picture and
    // not a queue.
    NewFrame = 1;
    return S_OK;
}

// Returns 1 when a frame was copied. If out is too small the result is 0 and the frame stays
// marked as new, so a later call with FramePitch * FrameHeight bytes still gets it.
int K_CMovieRender::TakeNewFrame(uint8_t* out, size_t outBytes) {
    K_CAutoLock lock(&frameLock_);
    if (!NewFrame || !FrameBuffer) return 0;
    const size_t bytes = static_cast<size_t>(FramePitch) * FrameHeight;
    if (outBytes < bytes) return 0;
    std::memcpy(out, FrameBuffer, bytes);
    NewFrame = 0;
    return 1;
}

K_CMovieRender* K_CreateMovieRender(HRESULT* hr) {
    auto* r = new K_CMovieRender();
    if (hr) *hr = r ? S_OK : E_OUTOFMEMORY;
    // The caller receives the renderer with one reference already taken for it.
    if (r) r->NonDelegatingAddRef();
    return r;
}

}  // namespace Korin
