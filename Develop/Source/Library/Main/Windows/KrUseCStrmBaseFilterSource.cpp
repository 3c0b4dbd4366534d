// KrUseCStrmBaseFilterSource.cpp - the memory reader (a pull source over a file image
// in memory), the transform bases with their in-place form, and the sample grabber that
// hands every sample passing through it to a callback.
#include "KrUseCStrmBaseFilter.h"

#include "KrMemory.h"
#include "KrSystemDll.h"

#include <cstring>

namespace Korin {

namespace {

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

constexpr LONGLONG kUnits = 10000000;  // the reader's sample times are bytes x 10^7

// Reads length bytes from position under the stream's lock; *read gets the count.
HRESULT ReadAt(K_CAsyncStream* s, LONGLONG position, BYTE* buffer, LONG length, DWORD* read) {
    // The lock spans both calls, so that another reader cannot move the position between the seek
    // and the read.
    s->Lock();
    *read = 0;
    HRESULT hr = s->SetPointer(position);
    // A position outside the data gives S_FALSE from SetPointer, and the read is skipped. That is
    // not a failure code, so callers find it as a count of 0.
    if (hr == S_OK) hr = s->Read(buffer, static_cast<DWORD>(length), FALSE, read);
    s->Unlock();
    return hr;
}

}  // namespace

// ---- the memory stream --------------------------------------------------------------------
K_CMemStream::K_CMemStream(const BYTE* data, LONGLONG length, DWORD rate)
    : data_(data), length_(length), position_(0), rate_(rate ? rate : 1), created_(GetTickCount()) {}

HRESULT K_CMemStream::SetPointer(LONGLONG position) {
    K_CAutoLock lock(&lock_);
    // The position just past the last byte is allowed; a read from there returns 0 bytes and
    // S_FALSE.
    if (position < 0 || position > length_) return S_FALSE;
    position_ = position;
    return S_OK;
}

HRESULT K_CMemStream::Read(PBYTE buffer, DWORD bytes, BOOL, LPDWORD read) {
    K_CAutoLock lock(&lock_);
    const LONGLONG left = length_ - position_;
    // The count is cut to what is left: at position 90 of 100, a request for 20 bytes copies 10
    // and returns S_FALSE.
    const DWORD n = left <= 0 ? 0 : (static_cast<LONGLONG>(bytes) > left ? static_cast<DWORD>(left) : bytes);
    // Throttled streams make the data available at their rate.
    if (rate_ != 0xFFFFFFFFu) {
        // The rate is in bytes per millisecond since the stream was created. At rate 100, reading
        // 600 bytes from position 900 is due at 1500 / 100 = 15 ms. The constructor turns a rate
        // of 0 into 1, which keeps this division valid.
        const LONGLONG due = (position_ + n) / rate_;
        for (;;) {
            const LONGLONG elapsed = static_cast<LONGLONG>(GetTickCount() - created_);
            if (elapsed >= due) break;
            // Waits in steps of at most 10 ms with the stream's lock held, so a SetPointer from
            // another thread waits as well.
            Sleep(static_cast<DWORD>(due - elapsed > 10 ? 10 : due - elapsed));
        }
    }
    std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    if (read) *read = n;
    return n == bytes ? S_OK : S_FALSE;
}

LONGLONG K_CMemStream::Size(LONGLONG* available) {
    if (available) {
        if (rate_ == 0xFFFFFFFFu) {
            *available = length_;
        } else {
            // The same rate as in Read: 50 ms after creation at rate 100, 5000 bytes are reported,
            // never more than the length.
            const LONGLONG a = static_cast<LONGLONG>(GetTickCount() - created_) * rate_;
            *available = a < length_ ? a : length_;
        }
    }
    return length_;
}

// ---- the reader's pin ---------------------------------------------------------------------
K_CAsyncOutputPin::K_CAsyncOutputPin(K_CAsyncReader* reader, K_CCritSec* lock)
    : K_CBasePin(reader, lock, L"Output", PINDIR_OUTPUT), reader_(reader) {
    // A manual-reset event, set while results are queued or a flush is on. It must stay set after
    // one waiter wakes, as more results may be waiting.
    ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

K_CAsyncOutputPin::~K_CAsyncOutputPin() {
    // Only the array is freed. The queue takes no references on the samples in it, so there are
    // none to release.
    if (done_) KR_FREE(done_);
    if (ready_) CloseHandle(ready_);
}

HRESULT STDMETHODCALLTYPE K_CAsyncOutputPin::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (SameGuid(iid, __uuidof(IAsyncReader))) {
        if (!out) return E_POINTER;
        *out = static_cast<IAsyncReader*>(this);
        AddRef();
        return S_OK;
    }
    return K_CBasePin::NonDelegatingQueryInterface(iid, out);
}

// A mismatch is S_FALSE, which FAILED() does not catch, so callers must compare with S_OK. The
// format block is not looked at.
HRESULT K_CAsyncOutputPin::CheckMediaType(const AM_MEDIA_TYPE* type) {
    const AM_MEDIA_TYPE& mine = reader_->OutputType();
    return SameGuid(type->majortype, mine.majortype) && SameGuid(type->subtype, mine.subtype) ? S_OK : S_FALSE;
}

HRESULT K_CAsyncOutputPin::GetMediaType(int n, AM_MEDIA_TYPE* type) {
    if (n != 0) return VFW_S_NO_MORE_ITEMS;
    return K_CopyMediaType(type, &reader_->OutputType());
}

STDMETHODIMP K_CAsyncOutputPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
    // A pull pin: the downstream pin takes what it reads through IAsyncReader, so only
    // our one type is offered and no allocator is decided here.
    if (!receivePin) return E_POINTER;
    K_CAutoLock lock(lock_);
    if (connected_) return VFW_E_ALREADY_CONNECTED;
    const AM_MEDIA_TYPE& mine = reader_->OutputType();
    // A type with an empty major type means the caller leaves the choice to us. Otherwise only the
    // major type is compared, and our own full type is what gets offered.
    if (type && !SameGuid(type->majortype, GUID_NULL) && !SameGuid(type->majortype, mine.majortype))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return AttemptConnection(receivePin, &mine);
}

STDMETHODIMP K_CAsyncOutputPin::RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                                 IMemAllocator** actual) {
    if (!props || !actual) return E_POINTER;
    *actual = nullptr;
    ALLOCATOR_PROPERTIES got;
    // An alignment of 0 is refused by the standard allocator, so it is raised to 1, meaning no
    // alignment. The caller's structure is changed by this.
    if (props->cbAlign == 0) props->cbAlign = 1;
    // The caller's allocator is used if it accepts the properties; if not, we fall back to one of
    // our own. Either way the caller gets a reference it must release.
    if (preferred && SUCCEEDED(preferred->SetProperties(props, &got))) {
        preferred->AddRef();
        *actual = preferred;
        return S_OK;
    }
    auto* a = new K_CMemAllocator();
    if (!a) return E_OUTOFMEMORY;
    IMemAllocator* own = a;
    // The reference is taken before SetProperties, so that the failure path can dispose of the
    // allocator with Release.
    own->AddRef();
    if (FAILED(own->SetProperties(props, &got))) {
        own->Release();
        return E_FAIL;
    }
    *actual = own;
    return S_OK;
}

// Shared by Request and SyncReadAligned. The sample's times carry the byte range to read and are
// rewritten to the range really read.
HRESULT K_CAsyncOutputPin::ReadInto(IMediaSample* sample) {
    REFERENCE_TIME start = 0, end = 0;
    if (FAILED(sample->GetTime(&start, &end))) return E_FAIL;
    // For bytes 4096 to 6144 the times are 40960000000 and 61440000000, giving position 4096 and
    // length 2048.
    const LONGLONG position = start / kUnits;
    LONGLONG length = (end - start) / kUnits;
    BYTE* buffer = nullptr;
    if (FAILED(sample->GetPointer(&buffer)) || !buffer) return E_POINTER;
    // The range asked for may be larger than the sample's buffer, so the buffer's size has the
    // last word. An end before the start leaves a negative length, refused below.
    if (length > sample->GetSize()) length = sample->GetSize();
    if (length < 0) return E_INVALIDARG;
    DWORD read = 0;
    const HRESULT hr = ReadAt(reader_->Stream(), position, buffer, static_cast<LONG>(length), &read);
    if (FAILED(hr)) return hr;
    sample->SetActualDataLength(static_cast<LONG>(read));
    REFERENCE_TIME realStart = start;
    // The end time tells the reader how much arrived: if only 1000 bytes were read from 4096, it
    // becomes 5096 * 10^7.
    REFERENCE_TIME realEnd = start + static_cast<REFERENCE_TIME>(read) * kUnits;
    sample->SetTime(&realStart, &realEnd);
    return read == static_cast<DWORD>(length) ? S_OK : S_FALSE;
}

STDMETHODIMP K_CAsyncOutputPin::Request(IMediaSample* sample, DWORD_PTR user) {
    if (!sample) return E_POINTER;
    if (flushing_) return VFW_E_WRONG_STATE;
    // The read is done here, on the caller's thread, and only its outcome is queued. A failed read
    // therefore still returns S_OK here, and its code comes out of WaitForNext.
    const HRESULT result = ReadInto(sample);
    K_CAutoLock lock(&queueLock_);
    if (doneCount_ == doneCapacity_) {
        // The room grows 16, 32, 64 and so on. The new pointer is checked before it replaces
        // done_, so a failed allocation leaves the queued results intact, though this request is
        // not added.
        const int capacity = doneCapacity_ ? doneCapacity_ * 2 : 16;
        auto* grown = static_cast<Done*>(KR_REALLOC(done_, sizeof(Done) * static_cast<size_t>(capacity)));
        if (!grown) return E_OUTOFMEMORY;
        done_ = grown;
        doneCapacity_ = capacity;
    }
    done_[doneCount_++] = Done{sample, user, result};
    SetEvent(ready_);
    return S_OK;
}

// Hands back results in the order they were requested. During a flush it empties the queue first,
// then returns VFW_E_WRONG_STATE with a null sample, which tells the caller that no more are held.
STDMETHODIMP K_CAsyncOutputPin::WaitForNext(DWORD timeoutMs, IMediaSample** sample, DWORD_PTR* user) {
    if (!sample || !user) return E_POINTER;
    *sample = nullptr;
    *user = 0;
    const DWORD begin = GetTickCount();
    for (;;) {
        {
            K_CAutoLock lock(&queueLock_);
            if (doneCount_ > 0) {
                const Done d = done_[0];
                std::memmove(done_, done_ + 1, sizeof(Done) * static_cast<size_t>(doneCount_ - 1));
                doneCount_--;
                // The event is reset only when the queue is empty and no flush is on; resetting it
                // during a flush could leave another waiter asleep.
                if (doneCount_ == 0 && !flushing_) ResetEvent(ready_);
                *sample = d.sample;
                *user = d.user;
                // While flushing, the requests come back without their data.
                return flushing_ ? VFW_E_WRONG_STATE : d.result;
            }
            if (flushing_) return VFW_E_WRONG_STATE;
        }
        // Unsigned subtraction stays right when the tick count wraps to 0. Each pass waits only
        // for the remainder: with a timeout of 100 and 30 ms gone, it waits 70. A timeout of 0
        // looks at the queue once.
        const DWORD elapsed = GetTickCount() - begin;
        if (timeoutMs != INFINITE && elapsed >= timeoutMs) return VFW_E_TIMEOUT;
        WaitForSingleObject(ready_, timeoutMs == INFINITE ? INFINITE : timeoutMs - elapsed);
    }
}

STDMETHODIMP K_CAsyncOutputPin::SyncReadAligned(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    return ReadInto(sample);
}

STDMETHODIMP K_CAsyncOutputPin::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
    if (!buffer || length < 0) return E_POINTER;
    DWORD read = 0;
    const HRESULT hr = ReadAt(reader_->Stream(), position, buffer, length, &read);
    if (FAILED(hr)) return hr;
    // Reading past the end is not an error: the bytes that exist are copied and S_FALSE says there
    // were fewer than asked.
    return read == static_cast<DWORD>(length) ? S_OK : S_FALSE;
}

STDMETHODIMP K_CAsyncOutputPin::Length(LONGLONG* total, LONGLONG* available) {
    if (!total || !available) return E_POINTER;
    *total = reader_->Stream()->Size(available);
    return S_OK;
}

// Setting the event wakes a thread blocked in WaitForNext. Results already queued are kept, so
// that the caller can collect its samples.
STDMETHODIMP K_CAsyncOutputPin::BeginFlush() {
    K_CAutoLock lock(&queueLock_);
    flushing_ = true;
    SetEvent(ready_);
    return S_OK;
}

STDMETHODIMP K_CAsyncOutputPin::EndFlush() {
    K_CAutoLock lock(&queueLock_);
    flushing_ = false;
    // Results not yet collected keep the event set, so the next WaitForNext finds them without
    // sleeping.
    if (doneCount_ == 0) ResetEvent(ready_);
    return S_OK;
}

// ---- the reader -----------------------------------------------------------------------------
K_CAsyncReader::K_CAsyncReader(const CLSID& clsid, K_CAsyncStream* stream, const AM_MEDIA_TYPE* type)
    : K_CBaseFilter(clsid, &filterLock_), stream_(stream) {
    // The type is copied, so the caller may free its own after construction; the destructor frees
    // this copy.
    std::memset(&type_, 0, sizeof type_);
    K_CopyMediaType(&type_, type);
    pin_ = new K_CAsyncOutputPin(this, &filterLock_);
}

K_CAsyncReader::~K_CAsyncReader() {
    // The pin and the type copy are released here, while stream_ is left alone.
    delete pin_;
    K_FreeMediaType(&type_);
}

K_CBasePin* K_CAsyncReader::GetPin(int n) { return n == 0 ? pin_ : nullptr; }

// ---- transforms ------------------------------------------------------------------------------
K_CTransformInputPin::K_CTransformInputPin(K_CTransformFilter* filter, K_CCritSec* lock, LPCWSTR name)
    : K_CBaseInputPin(filter, lock, name), transform_(filter) {}

HRESULT K_CTransformInputPin::CheckMediaType(const AM_MEDIA_TYPE* type) {
    const HRESULT hr = transform_->CheckInputType(type);
    if (hr != S_OK) return hr;
    K_CTransformOutputPin* out = transform_->Output();
    // With the output already connected, a new input type must also suit the type agreed
    // downstream, or the two sides would disagree.
    if (out && out->IsConnected()) return transform_->CheckTransform(type, &out->ConnectedType());
    return S_OK;
}

HRESULT K_CTransformInputPin::SetMediaType(const AM_MEDIA_TYPE* type) { return K_CBaseInputPin::SetMediaType(type); }

STDMETHODIMP K_CTransformInputPin::Receive(IMediaSample* sample) {
    const HRESULT hr = K_CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    return transform_->Receive(sample);
}

STDMETHODIMP K_CTransformInputPin::EndOfStream() {
    K_CTransformOutputPin* out = transform_->Output();
    // With nothing connected downstream the end of stream stops here and counts as handled; the
    // flush and segment calls below do the same.
    return out->IsConnected() ? out->DeliverEndOfStream() : S_OK;
}

STDMETHODIMP K_CTransformInputPin::BeginFlush() {
    // This pin enters the flush before it is passed on, so that no new sample follows it
    // downstream.
    K_CBaseInputPin::BeginFlush();
    K_CTransformOutputPin* out = transform_->Output();
    return out->IsConnected() ? out->DeliverBeginFlush() : S_OK;
}

STDMETHODIMP K_CTransformInputPin::EndFlush() {
    K_CBaseInputPin::EndFlush();
    K_CTransformOutputPin* out = transform_->Output();
    return out->IsConnected() ? out->DeliverEndFlush() : S_OK;
}

STDMETHODIMP K_CTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    // The segment is recorded on this pin as well as passed on, because the sample grabber adds
    // the input's SegmentStart() to each sample time.
    K_CBasePin::NewSegment(start, stop, rate);
    K_CTransformOutputPin* out = transform_->Output();
    return out->IsConnected() ? out->DeliverNewSegment(start, stop, rate) : S_OK;
}

HRESULT K_CTransformInputPin::BreakConnect() { return K_CBaseInputPin::BreakConnect(); }

K_CTransformOutputPin::K_CTransformOutputPin(K_CTransformFilter* filter, K_CCritSec* lock, LPCWSTR name)
    : K_CBaseOutputPin(filter, lock, name), transform_(filter) {}

HRESULT K_CTransformOutputPin::CheckConnect(IPin* pin) {
    // The output type follows the input's: nothing to offer before the input connects.
    if (!transform_->Input()->IsConnected()) return E_UNEXPECTED;
    return K_CBaseOutputPin::CheckConnect(pin);
}

HRESULT K_CTransformOutputPin::CheckMediaType(const AM_MEDIA_TYPE* type) {
    K_CTransformInputPin* in = transform_->Input();
    if (!in->IsConnected()) return E_UNEXPECTED;
    // The input's type is the first argument and the proposed output type the second; a filter
    // that overrides CheckTransform may treat them differently.
    return transform_->CheckTransform(&in->ConnectedType(), type);
}

HRESULT K_CTransformOutputPin::GetMediaType(int n, AM_MEDIA_TYPE* type) {
    K_CTransformInputPin* in = transform_->Input();
    // The one type offered is the input's own, since these filters pass on the sample they were
    // given.
    if (n != 0 || !in->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    return K_CopyMediaType(type, &in->ConnectedType());
}

HRESULT K_CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    ALLOCATOR_PROPERTIES actual;
    // An allocator shared with the upstream filter already has its properties.
    if (SUCCEEDED(allocator->GetProperties(&actual)) && actual.cbBuffer > 0) return S_OK;
    // Fills in only what the downstream pin left open: at least one buffer, and 65536 bytes when
    // no size was named.
    if (request->cBuffers < 1) request->cBuffers = 1;
    if (request->cbBuffer < 1) request->cbBuffer = 65536;
    return allocator->SetProperties(request, &actual);
}

K_CTransformFilter::K_CTransformFilter(const CLSID& clsid) : K_CBaseFilter(clsid, &filterLock_) {}

K_CTransformFilter::~K_CTransformFilter() {
    // The pins are created by the derived filter's constructor, as K_CSampleGrabber does, but are
    // deleted here, so a derived class must not delete them itself.
    delete input_;
    delete output_;
}

K_CBasePin* K_CTransformFilter::GetPin(int n) {
    if (n == 0) return input_;
    if (n == 1) return output_;
    return nullptr;
}

STDMETHODIMP K_CTransformFilter::Stop() {
    // Taking the receive lock as well makes Stop wait until a sample in progress has been
    // transformed and delivered. The order is filter lock, then receive lock; code holding the
    // receive lock must not take the filter lock.
    K_CAutoLock lock(&filterLock_);
    K_CAutoLock receiving(&receiveLock_);
    return K_CBaseFilter::Stop();
}

STDMETHODIMP K_CTransformFilter::Pause() {
    K_CAutoLock lock(&filterLock_);
    return K_CBaseFilter::Pause();
}

// The default for filters that do not change the format: major type and subtype must be equal,
// while differences in the format block are let through.
HRESULT K_CTransformFilter::CheckTransform(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out) {
    return SameGuid(in->majortype, out->majortype) && SameGuid(in->subtype, out->subtype) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT K_CTransformFilter::Receive(IMediaSample* sample) {
    // Held through both the transform and the delivery, so samples go downstream one at a time and
    // in order.
    K_CAutoLock lock(&receiveLock_);
    const HRESULT hr = Transform(sample);
    // A failed transform keeps the sample from going downstream. Any success code, S_FALSE
    // included, lets it pass.
    if (FAILED(hr)) return hr;
    return output_->IsConnected() ? output_->Deliver(sample) : S_OK;
}

// ---- in place -------------------------------------------------------------------------------
STDMETHODIMP K_CTransInPlaceInputPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator) return E_POINTER;
    // The downstream allocator, so that the sample we pass on is one it knows.
    K_CTransformOutputPin* out = transform_->Output();
    if (out->IsConnected() && out->ConnectedInput()) return out->ConnectedInput()->GetAllocator(allocator);
    // Until the output is connected there is no downstream allocator to offer, so the pin's own is
    // used.
    return K_CBaseInputPin::GetAllocator(allocator);
}

STDMETHODIMP K_CTransInPlaceInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
    const HRESULT hr = K_CBaseInputPin::NotifyAllocator(allocator, readOnly);
    if (FAILED(hr)) return hr;
    K_CTransformOutputPin* out = transform_->Output();
    // The downstream pin is told of the same allocator, as it will receive these very samples. Its
    // answer does not affect the result here.
    if (out->IsConnected() && out->ConnectedInput()) out->ConnectedInput()->NotifyAllocator(allocator, readOnly);
    return S_OK;
}

// Offers the allocator already agreed on the input, for the case where the input was connected
// first. Null leaves the choice to the usual negotiation.
IMemAllocator* K_CTransInPlaceOutputPin::PreferredAllocator() {
    auto* in = static_cast<K_CTransInPlaceInputPin*>(transform_->Input());
    return in ? in->CurrentAllocator() : nullptr;
}

HRESULT K_CTransInPlaceFilter::Receive(IMediaSample* sample) { return K_CTransformFilter::Receive(sample); }

// ---- the sample grabber --------------------------------------------------------------------
K_CSampleGrabberAllocator::K_CSampleGrabberAllocator(ALLOCATOR_PROPERTIES* props, BYTE* buffer) : ownBuffer_(buffer) {
    ALLOCATOR_PROPERTIES actual;
    SetProperties(props, &actual);
}

// Makes a single sample over the buffer given to the constructor, which is why SetOwnBuffer
// insists on exactly one buffer.
HRESULT K_CSampleGrabberAllocator::Alloc() {
    auto* s = new K_CMediaSample(this, ownBuffer_, size_);
    if (!s) return E_OUTOFMEMORY;
    PutFree(s);
    allocated_ = 1;
    return S_OK;
}

void K_CSampleGrabberAllocator::Free() {
    while (free_) {
        K_CMediaSample* s = free_;
        // The link is read before the sample holding it is deleted. This loop deletes sample
        // objects and does not itself free ownBuffer_.
        free_ = s->next;
        delete s;
        allocated_--;
    }
}

K_CSampleGrabberInPin::K_CSampleGrabberInPin(K_CSampleGrabber* grabber, K_CCritSec* lock)
    : K_CTransInPlaceInputPin(grabber, lock, L"SampleGrabberInputPin") {}

K_CSampleGrabberInPin::~K_CSampleGrabberInPin() {
    if (ownAllocator) static_cast<IMemAllocator*>(ownAllocator)->Release();
}

STDMETHODIMP K_CSampleGrabberInPin::GetAllocator(IMemAllocator** allocator) {
    // An allocator set by SetOwnBuffer comes before the downstream one, so that upstream can write
    // straight into the caller's buffer. The caller gets its own reference.
    if (ownAllocator) {
        if (!allocator) return E_POINTER;
        *allocator = ownAllocator;
        ownAllocator->AddRef();
        return S_OK;
    }
    return K_CTransInPlaceInputPin::GetAllocator(allocator);
}

STDMETHODIMP K_CSampleGrabberInPin::QueryId(LPWSTR* id) {
    if (!id) return E_POINTER;
    static const WCHAR kId[] = L"Input";
    *id = static_cast<LPWSTR>(SystemDll.CoTaskMemAlloc ? SystemDll.CoTaskMemAlloc(sizeof kId) : nullptr);
    if (!*id) return E_OUTOFMEMORY;
    std::memcpy(*id, kId, sizeof kId);
    return S_OK;
}

K_CSampleGrabber::K_CSampleGrabber() : K_CTransInPlaceFilter(K_CLSID_SampleGrabber) {
    // An all-zero type has GUID_NULL as its major type, which CheckInputType takes as "accept
    // anything".
    std::memset(&wanted_, 0, sizeof wanted_);
    wanted_.bFixedSizeSamples = TRUE;
    input_ = new K_CSampleGrabberInPin(this, &filterLock_);
    output_ = new K_CTransInPlaceOutputPin(this, &filterLock_, L"Output");
}

K_CSampleGrabber::~K_CSampleGrabber() { K_FreeMediaType(&wanted_); }

HRESULT STDMETHODCALLTYPE K_CSampleGrabber::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (SameGuid(iid, K_IID_IGrabberSample)) return K_GetInterface(static_cast<K_IGrabberSample*>(this), out);
    return K_CTransInPlaceFilter::NonDelegatingQueryInterface(iid, out);
}

// The type is consulted when the input's media type is checked, so set it before connecting. Null
// goes back to accepting anything.
STDMETHODIMP K_CSampleGrabber::SetWantedType(const AM_MEDIA_TYPE* type) {
    K_CAutoLock lock(&grabberLock_);
    K_FreeMediaType(&wanted_);
    std::memset(&wanted_, 0, sizeof wanted_);
    if (!type) {
        wanted_.bFixedSizeSamples = TRUE;
        wanted_.bTemporalCompression = FALSE;
        return S_OK;
    }
    return K_CopyMediaType(&wanted_, type);
}

STDMETHODIMP K_CSampleGrabber::GetConnectedType(AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    if (!input_->IsConnected()) return VFW_E_NOT_CONNECTED;
    return input_->ConnectionMediaType(type);
}

STDMETHODIMP K_CSampleGrabber::SetSampleCallback(K_SampleCallback callback, void* user) {
    // Transform holds this lock while it calls the callback, so a change from another thread waits
    // for a call in progress. Once this returns, the old callback and its user pointer are no
    // longer in use there.
    K_CAutoLock lock(&grabberLock_);
    callback_ = callback;
    user_ = user;
    return S_OK;
}

STDMETHODIMP K_CSampleGrabber::SetOwnBuffer(ALLOCATOR_PROPERTIES* props, BYTE* buffer) {
    if (!props || !buffer || props->cBuffers != 1) return E_INVALIDARG;
    // Allocators are agreed while pins connect, so a buffer set afterwards would come too late.
    if (input_->IsConnected() || output_->IsConnected()) return VFW_E_ALREADY_CONNECTED;
    auto* pin = static_cast<K_CSampleGrabberInPin*>(input_);
    // A second call replaces the earlier allocator, so its reference is dropped first. The new
    // one's reference is held by the pin and released in the pin's destructor.
    if (pin->ownAllocator) static_cast<IMemAllocator*>(pin->ownAllocator)->Release();
    pin->ownAllocator = new K_CSampleGrabberAllocator(props, buffer);
    if (!pin->ownAllocator) return E_OUTOFMEMORY;
    pin->ownAllocator->AddRef();
    return S_OK;
}

// A refused type gets VFW_E_INVALID_MEDIA_TYPE, as callers of a sample grabber expect.
HRESULT K_CSampleGrabber::CheckInputType(const AM_MEDIA_TYPE* type) {
    K_CAutoLock lock(&grabberLock_);
    // An empty GUID is a wildcard from its level down: a wanted major type of video with an empty
    // subtype accepts any video, whatever its format type. The checks therefore run from the
    // broadest field to the narrowest.
    if (SameGuid(wanted_.majortype, GUID_NULL)) return S_OK;
    if (!SameGuid(wanted_.majortype, type->majortype)) return VFW_E_INVALID_MEDIA_TYPE;
    if (SameGuid(wanted_.subtype, GUID_NULL)) return S_OK;
    if (!SameGuid(wanted_.subtype, type->subtype)) return VFW_E_INVALID_MEDIA_TYPE;
    if (SameGuid(wanted_.formattype, GUID_NULL) || SameGuid(wanted_.formattype, type->formattype)) return S_OK;
    return VFW_E_INVALID_MEDIA_TYPE;
}

HRESULT K_CSampleGrabber::Transform(IMediaSample* sample) {
    K_CAutoLock lock(&grabberLock_);
    // typeChanged is not cleared on this path, so a callback set later still hears of a type
    // change that came before it.
    if (!callback_) return S_OK;
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);
    // Sample times count from the start of the segment. With a segment start of 20000000 (2 s), a
    // sample at 400000 is reported at 20400000. An untimed sample leaves both times at 0, so the
    // callback gets the segment start itself.
    start += input_->SegmentStart();
    stop += input_->SegmentStart();
    const HRESULT hr = callback_(sample, &start, &stop, input_->typeChanged ? TRUE : FALSE, user_);
    // The change is announced once, with the first sample after it. The callback's result is
    // returned to Receive, so a failure code from it keeps the sample from going downstream.
    input_->typeChanged = false;
    return hr;
}

// ---- creation ---------------------------------------------------------------------------------
K_CMemStream* K_CreateMemStream(const BYTE* data, LONGLONG length, DWORD rate, HRESULT* hr) {
    // The data is read in place and not copied, so it must stay valid for as long as the stream is
    // read. Null data or a negative length gives null and the same error code as a failed
    // allocation; a length of 0 is accepted.
    auto* s = data && length >= 0 ? new K_CMemStream(data, length, rate) : nullptr;
    if (hr) *hr = s ? S_OK : E_OUTOFMEMORY;
    return s;
}

K_CMemReader* K_CreateMemReader(K_CMemStream* stream, const AM_MEDIA_TYPE* type, HRESULT* hr) {
    // The reader works on the caller's stream object, which must remain usable while the reader
    // does. A null stream or type gives null.
    auto* r = stream && type ? new K_CMemReader(stream, type) : nullptr;
    if (hr) *hr = r ? S_OK : E_OUTOFMEMORY;
    if (r) r->NonDelegatingAddRef();
    return r;
}

K_CSampleGrabber* K_CreateSampleGrabber(HRESULT* hr) {
    auto* g = new K_CSampleGrabber();
    if (hr) *hr = g ? S_OK : E_OUTOFMEMORY;
    // As with the reader, the reference taken here belongs to the caller.
    if (g) g->NonDelegatingAddRef();
    return g;
}

}  // namespace Korin
