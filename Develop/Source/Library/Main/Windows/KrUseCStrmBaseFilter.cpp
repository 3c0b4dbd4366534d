// KrUseCStrmBaseFilter.cpp - the generic media-filter base classes: media types,
// objects and unknowns, samples and allocators, filters, pins and their enumerators.
// The renderer, the reader and the transforms are in the files beside this one.
#include "KrUseCStrmBaseFilter.h"

#include "KrMemory.h"
#include "KrSystemDll.h"

#include <climits>
#include <cstring>

namespace Korin {

namespace {

// Media types are passed around as deep copies, and samples travel from an allocator's free list
// through the pins and back by reference count. An output pin's Connect offers types until the
// input pin's ReceiveConnection takes one, then CompleteConnect settles on a shared allocator.
// Pausing a filter commits that allocator, stopping it decommits it, and samples reach the peer
// through Deliver and Receive in between. Pins have no lifetime of their own: their reference
// calls go to the filter. Connecting and disconnecting both require the stopped state.
volatile LONG g_liveObjects = 0;

// The function pointer is tested first, so an unresolved import looks like running out of memory
// and the callers need just one failure path.
void* TaskAlloc(size_t bytes) { return SystemDll.CoTaskMemAlloc ? SystemDll.CoTaskMemAlloc(bytes) : nullptr; }
void TaskFree(void* p) {
    if (p && SystemDll.CoTaskMemFree) SystemDll.CoTaskMemFree(p);
}

// A GUID is 16 bytes with no padding, so a plain byte comparison is exact.
bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// ---- media types --------------------------------------------------------------------------
HRESULT K_CopyMediaType(AM_MEDIA_TYPE* dest, const AM_MEDIA_TYPE* source) {
    *dest = *source;
    // The struct copy has just put the source's buffer pointer into dest. It is cleared so that
    // the two never share a format block, which would otherwise be freed twice.
    dest->pbFormat = nullptr;
    dest->cbFormat = 0;
    // A length without a buffer, or a buffer without a length, counts as no format block, and dest
    // keeps null and 0.
    if (source->cbFormat && source->pbFormat) {
        dest->pbFormat = static_cast<BYTE*>(TaskAlloc(source->cbFormat));
        if (!dest->pbFormat) return E_OUTOFMEMORY;
        std::memcpy(dest->pbFormat, source->pbFormat, source->cbFormat);
        dest->cbFormat = source->cbFormat;
    }
    // The struct copy duplicated the pointer without counting it; this reference is the one
    // K_FreeMediaType later releases.
    if (dest->pUnk) dest->pUnk->AddRef();
    return S_OK;
}

// Frees what the struct points to but not the struct itself, which suits types held as members or
// on the stack. The fields are cleared, so a second call does nothing.
void K_FreeMediaType(AM_MEDIA_TYPE* type) {
    TaskFree(type->pbFormat);
    type->pbFormat = nullptr;
    type->cbFormat = 0;
    if (type->pUnk) type->pUnk->Release();
    type->pUnk = nullptr;
}

// Returns a heap copy, struct included, that the caller must hand to K_DeleteMediaType. Null means
// that either the struct or its format block could not be allocated.
AM_MEDIA_TYPE* K_CreateMediaType(const AM_MEDIA_TYPE* source) {
    auto* t = static_cast<AM_MEDIA_TYPE*>(TaskAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!t) return nullptr;
    if (K_CopyMediaType(t, source) != S_OK) {
        // Only the struct is freed here: a failed copy owns no format block and has taken no
        // reference on pUnk, so K_DeleteMediaType would release one too many.
        TaskFree(t);
        return nullptr;
    }
    return t;
}

void K_DeleteMediaType(AM_MEDIA_TYPE* type) {
    if (!type) return;
    K_FreeMediaType(type);
    TaskFree(type);
}

// ---- objects and unknowns -------------------------------------------------------------------
LONG K_LiveObjectCount() { return g_liveObjects; }

// The count is changed with interlocked calls because objects may be created and destroyed on
// different threads.
K_CBaseObject::K_CBaseObject() { InterlockedIncrement(&g_liveObjects); }
K_CBaseObject::~K_CBaseObject() { InterlockedDecrement(&g_liveObjects); }

// Derived classes inherit this pair, so memory from KR_CALLOC goes back through KR_FREE and not to
// the global heap operators.
void* K_CBaseObject::operator new(size_t bytes) { return KR_CALLOC(bytes); }
void K_CBaseObject::operator delete(void* p) {
    if (p) KR_FREE(p);
}

// The count starts at 0, so whoever creates an object must call AddRef before any Release. Without
// an outer object, outer_ points at this object's own non-delegating interface. The cast works
// only while that interface declares its three methods in the same order as IUnknown, since they
// are called through the same table slots.
K_CUnknown::K_CUnknown(IUnknown* outer)
    : references_(0),
      outer_(outer ? outer : reinterpret_cast<IUnknown*>(static_cast<K_INonDelegatingUnknown*>(this))) {}

// The end of the lookup chain: derived classes test their own interfaces first and pass the rest
// down to here, where only IUnknown is answered.
HRESULT STDMETHODCALLTYPE K_CUnknown::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (SameGuid(iid, __uuidof(IUnknown))) {
        *out = static_cast<K_INonDelegatingUnknown*>(this);
        // The pointer handed out is the non-delegating one, so its reference must go to this
        // object's own count and not to the outer object.
        NonDelegatingAddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE K_CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(InterlockedIncrement(&references_)); }

ULONG STDMETHODCALLTYPE K_CUnknown::NonDelegatingRelease() {
    const LONG r = InterlockedDecrement(&references_);
    if (r == 0) {
        // Guards against a release from inside the destructor.
        references_ = 1;
        // With the count at 1, a paired AddRef and Release made during destruction goes 1, 2, 1
        // and does not reach 0 a second time.
        delete this;
        return 0;
    }
    return static_cast<ULONG>(r);
}

// Takes the reference through the interface being returned, so an aggregated object counts on its
// outer object. The part must not be null.
HRESULT K_GetInterface(IUnknown* part, void** out) {
    if (!out) return E_POINTER;
    *out = part;
    part->AddRef();
    return S_OK;
}

// ---- samples ------------------------------------------------------------------------------
namespace {
// Bits of K_CMediaSample's flags_. The three Valid bits say whether the matching time fields may
// be read; the fields themselves can hold values left from an earlier use.
enum : DWORD {
    kSyncPoint = 1,
    kPreroll = 2,
    kDiscontinuity = 4,
    kTimeValid = 8,
    kStopValid = 16,
    kMediaTimeValid = 32,
};
}  // namespace

// A sample only points into its allocator's memory and does not own the buffer. The data length
// starts at the full size.
K_CMediaSample::K_CMediaSample(K_CBaseAllocator* allocator, BYTE* buffer, LONG size)
    : allocator_(allocator), buffer_(buffer), size_(size), actual_(size), start_(0), end_(0), mediaStart_(0),
      mediaEnd_(0), flags_(0), type_(nullptr) {}

K_CMediaSample::~K_CMediaSample() { K_DeleteMediaType(type_); }

// Runs each time a sample returns to its allocator, so the next user sees no flags, times or type
// from the last one. The time fields need no clearing, because their valid bits are gone.
void K_CMediaSample::ResetProperties() {
    flags_ = 0;
    actual_ = size_;
    K_DeleteMediaType(type_);
    type_ = nullptr;
}

STDMETHODIMP K_CMediaSample::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (SameGuid(iid, __uuidof(IUnknown)) || SameGuid(iid, __uuidof(IMediaSample))) {
        *out = static_cast<IMediaSample*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

// GetBuffer sets this count to 1 directly when it hands a sample out; AddRef only adds to that.
STDMETHODIMP_(ULONG) K_CMediaSample::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&references)); }

STDMETHODIMP_(ULONG) K_CMediaSample::Release() {
    // The result is kept in a local because ReleaseBuffer can free this very sample when the
    // allocator is already decommitted. No member may be touched after that call.
    const LONG r = InterlockedDecrement(&references);
    // The last holder gives the sample back to its allocator, which owns it.
    if (r == 0) allocator_->ReleaseBuffer(this);
    return static_cast<ULONG>(r);
}

STDMETHODIMP K_CMediaSample::GetPointer(BYTE** buffer) {
    if (!buffer) return E_POINTER;
    *buffer = buffer_;
    return S_OK;
}
STDMETHODIMP_(LONG) K_CMediaSample::GetSize() { return size_; }

// There are three outcomes: no start time is an error, a start without a stop succeeds with
// VFW_S_NO_STOP_TIME and an end one unit later, and both give S_OK. A start of 500 alone yields
// 500 and 501. Either pointer may be null.
STDMETHODIMP K_CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    if (!(flags_ & kTimeValid)) return VFW_E_SAMPLE_TIME_NOT_SET;
    if (start) *start = start_;
    if (!(flags_ & kStopValid)) {
        if (end) *end = start_ + 1;
        return VFW_S_NO_STOP_TIME;
    }
    if (end) *end = end_;
    return S_OK;
}

STDMETHODIMP K_CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    // Both bits are dropped first, so a null start clears the times altogether, and a stop given
    // without a start is ignored.
    flags_ &= ~(kTimeValid | kStopValid);
    if (start) {
        start_ = *start;
        flags_ |= kTimeValid;
        if (end) {
            end_ = *end;
            flags_ |= kStopValid;
        }
    }
    return S_OK;
}

STDMETHODIMP K_CMediaSample::IsSyncPoint() { return (flags_ & kSyncPoint) ? S_OK : S_FALSE; }
STDMETHODIMP K_CMediaSample::SetSyncPoint(BOOL v) {
    flags_ = v ? flags_ | kSyncPoint : flags_ & ~kSyncPoint;
    return S_OK;
}
STDMETHODIMP K_CMediaSample::IsPreroll() { return (flags_ & kPreroll) ? S_OK : S_FALSE; }
STDMETHODIMP K_CMediaSample::SetPreroll(BOOL v) {
    flags_ = v ? flags_ | kPreroll : flags_ & ~kPreroll;
    return S_OK;
}
STDMETHODIMP_(LONG) K_CMediaSample::GetActualDataLength() { return actual_; }
STDMETHODIMP K_CMediaSample::SetActualDataLength(LONG length) {
    // The length may shrink or grow only within the buffer: for a size of 4096, 0 and 4096 are
    // accepted and 4097 is refused, leaving the old length in place.
    if (length < 0 || length > size_) return VFW_E_BUFFER_OVERFLOW;
    actual_ = length;
    return S_OK;
}
// Hands out a copy that the caller must free. S_FALSE with a null pointer means that no type is
// attached, which is the usual case and not an error.
STDMETHODIMP K_CMediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    if (!type_) return S_FALSE;
    *type = K_CreateMediaType(type_);
    return *type ? S_OK : E_OUTOFMEMORY;
}
STDMETHODIMP K_CMediaSample::SetMediaType(AM_MEDIA_TYPE* type) {
    // The old type goes first, so a null argument simply detaches it, and a failed copy leaves the
    // sample with no type instead of an outdated one.
    K_DeleteMediaType(type_);
    type_ = nullptr;
    if (!type) return S_OK;
    type_ = K_CreateMediaType(type);
    return type_ ? S_OK : E_OUTOFMEMORY;
}
STDMETHODIMP K_CMediaSample::IsDiscontinuity() { return (flags_ & kDiscontinuity) ? S_OK : S_FALSE; }
STDMETHODIMP K_CMediaSample::SetDiscontinuity(BOOL v) {
    flags_ = v ? flags_ | kDiscontinuity : flags_ & ~kDiscontinuity;
    return S_OK;
}
STDMETHODIMP K_CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* end) {
    if (!(flags_ & kMediaTimeValid)) return VFW_E_MEDIA_TIME_NOT_SET;
    if (start) *start = mediaStart_;
    if (end) *end = mediaEnd_;
    return S_OK;
}
STDMETHODIMP K_CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* end) {
    // Media times are stored only as a pair; if either pointer is null, the pair is marked
    // invalid.
    if (!start || !end) {
        flags_ &= ~kMediaTimeValid;
        return S_OK;
    }
    mediaStart_ = *start;
    mediaEnd_ = *end;
    flags_ |= kMediaTimeValid;
    return S_OK;
}

// ---- allocators -----------------------------------------------------------------------------
K_CBaseAllocator::K_CBaseAllocator(IUnknown* outer) : K_CUnknown(outer) {
    // Starts at 0 so that a GetBuffer call that finds no free sample really blocks. The count
    // rises only when a sample comes back or the allocator is decommitted.
    semaphore_ = CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr);
}

// Buffers cannot be freed from here: by this point the derived part is gone, and with it the Free
// override. The derived destructor has to do it.
K_CBaseAllocator::~K_CBaseAllocator() {
    if (semaphore_) CloseHandle(semaphore_);
}

HRESULT STDMETHODCALLTYPE K_CBaseAllocator::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (SameGuid(iid, __uuidof(IMemAllocator))) return K_GetInterface(static_cast<IMemAllocator*>(this), out);
    return K_CUnknown::NonDelegatingQueryInterface(iid, out);
}

STDMETHODIMP K_CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
    if (!request || !actual) return E_POINTER;
    K_CAutoLock lock(this);
    if (committed_) return VFW_E_ALREADY_COMMITTED;
    // Even after Decommit, buffers stay allocated until the last sample is back, and their layout
    // must not change before then.
    if (outstanding_ > 0 || allocated_ != 0) return VFW_E_BUFFERS_OUTSTANDING;
    // The alignment must be a power of two, for which x & (x - 1) is 0: 16 & 15 gives 0 and
    // passes, while 12 & 11 gives 8 and is refused. Zero is refused as well.
    if (request->cbAlign <= 0 || (request->cbAlign & (request->cbAlign - 1))) return VFW_E_BADALIGN;
    // Counts and sizes below 1 are raised to 1, and a negative prefix becomes 0. The caller must
    // read the result from actual, not assume the request was met exactly.
    count_ = request->cBuffers > 0 ? request->cBuffers : 1;
    size_ = request->cbBuffer > 0 ? request->cbBuffer : 1;
    alignment_ = request->cbAlign;
    prefix_ = request->cbPrefix > 0 ? request->cbPrefix : 0;
    propertiesSet_ = true;
    changed_ = true;
    actual->cBuffers = count_;
    actual->cbBuffer = size_;
    actual->cbAlign = alignment_;
    actual->cbPrefix = prefix_;
    return S_OK;
}

STDMETHODIMP K_CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    K_CAutoLock lock(this);
    props->cBuffers = count_;
    props->cbBuffer = size_;
    props->cbAlign = alignment_;
    props->cbPrefix = prefix_;
    return S_OK;
}

STDMETHODIMP K_CBaseAllocator::Commit() {
    K_CAutoLock lock(this);
    if (committed_) return S_OK;
    if (!propertiesSet_) return VFW_E_SIZENOTSET;
    // Buffers can still exist here if Decommit ran while samples were out. With unchanged
    // properties they are put back into service as they are.
    if (allocated_ == 0 || changed_) {
        if (outstanding_ > 0) return VFW_E_BUFFERS_OUTSTANDING;
        if (allocated_) Free();
        const HRESULT hr = Alloc();
        if (FAILED(hr)) return hr;
        // Cleared only after Alloc succeeds, so a failed commit tries the allocation again next
        // time.
        changed_ = false;
    }
    committed_ = true;
    return S_OK;
}

STDMETHODIMP K_CBaseAllocator::Decommit() {
    K_CAutoLock lock(this);
    if (!committed_) return S_OK;
    committed_ = false;
    // Waiters wake to find the allocator decommitted.
    if (waiting_ > 0) {
        // Releases one count for each waiting thread, then zeroes waiting_ so that ReleaseBuffer
        // does not signal again for the same threads.
        ReleaseSemaphore(semaphore_, waiting_, nullptr);
        waiting_ = 0;
    }
    // With samples still out, the memory has to stay; ReleaseBuffer then frees it when the last
    // one returns.
    if (outstanding_ == 0) Free();
    return S_OK;
}

// Takes a sample from the free list, or blocks until one comes back. The two time arguments are
// ignored. A decommit makes blocked callers return VFW_E_NOT_COMMITTED.
STDMETHODIMP K_CBaseAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, DWORD flags) {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    for (;;) {
        {
            K_CAutoLock lock(this);
            // Checked again on every pass, as the allocator may have been decommitted during the
            // wait. The free list is rechecked too, because another thread can take the returned
            // sample first.
            if (!committed_) return VFW_E_NOT_COMMITTED;
            if (free_) {
                K_CMediaSample* s = free_;
                free_ = s->next;
                s->next = nullptr;
                outstanding_++;
                s->references = 1;
                // A sample that is out keeps its allocator alive.
                Owner()->AddRef();
                *sample = s;
                return S_OK;
            }
            if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
            // Counted under the lock, before the wait begins. A sample returned between the unlock
            // and the wait then still raises the semaphore, and the wakeup is not lost.
            waiting_++;
        }
        // The wait is outside the lock; otherwise ReleaseBuffer could not enter to return a
        // sample, and both sides would hang.
        WaitForSingleObject(semaphore_, INFINITE);
    }
}

// Reached from the sample's last Release. The cast requires that the sample came from this
// allocator.
STDMETHODIMP K_CBaseAllocator::ReleaseBuffer(IMediaSample* sample) {
    auto* s = static_cast<K_CMediaSample*>(sample);
    {
        K_CAutoLock lock(this);
        s->ResetProperties();
        PutFree(s);
        outstanding_--;
        if (waiting_ > 0) {
            waiting_--;
            ReleaseSemaphore(semaphore_, 1, nullptr);
        }
        // Completes a Decommit that found samples still out. Free also deletes the sample that was
        // just put back, so it must not be used below.
        if (!committed_ && outstanding_ == 0) Free();
    }
    // Undoes the AddRef from GetBuffer. It may be the last reference and delete the allocator
    // together with its lock, so it has to come after the locked block has ended.
    Owner()->Release();
    return S_OK;
}

// Adds at the head, so the most recently returned sample goes out first. Once the allocator is in
// use, the caller must hold its lock.
void K_CBaseAllocator::PutFree(K_CMediaSample* sample) {
    sample->next = free_;
    free_ = sample;
}

// Done here because the base destructor can no longer reach this class's Free.
K_CMemAllocator::~K_CMemAllocator() { Free(); }

HRESULT K_CMemAllocator::Alloc() {
    // Rounds each slot up to a multiple of the alignment. With size 1000, prefix 0 and alignment
    // 16, 1015 / 16 is 63, giving a stride of 1008.
    const LONG stride = ((size_ + prefix_ + alignment_ - 1) / alignment_) * alignment_;
    // Computed in 64 bits so that the product cannot wrap. The extra alignment_ bytes leave room
    // to move the base up: four slots of 1008 with alignment 16 need 4048 bytes. Totals above 1
    // GiB are refused.
    const int64_t total = static_cast<int64_t>(stride) * count_ + alignment_;
    if (stride <= 0 || total > 0x40000000) return E_OUTOFMEMORY;
    block_ = static_cast<BYTE*>(KR_ALLOC(static_cast<size_t>(total)));
    if (!block_) return E_OUTOFMEMORY;
    // Moves up to the next aligned address: a block address with remainder 4 for alignment 16 is
    // moved by 12, and remainder 0 by nothing, thanks to the outer modulo.
    BYTE* base = block_ + ((alignment_ - reinterpret_cast<uintptr_t>(block_) % alignment_) % alignment_);
    for (LONG i = 0; i < count_; i++) {
        // The slot start is what is aligned; the sample's data pointer lies prefix_ bytes after
        // it, and the prefix area sits just in front of the data.
        auto* s = new K_CMediaSample(this, base + static_cast<size_t>(i) * stride + prefix_, size_);
        if (!s) {
            Free();
            return E_OUTOFMEMORY;
        }
        PutFree(s);
        allocated_++;
    }
    return S_OK;
}

// Deletes the samples on the free list and then the one block behind them all. No sample may be
// out, since its buffer would vanish; callers check outstanding_ first.
void K_CMemAllocator::Free() {
    while (free_) {
        K_CMediaSample* s = free_;
        free_ = s->next;
        delete s;
        allocated_--;
    }
    if (block_) KR_FREE(block_);
    block_ = nullptr;
}

// ---- filters ------------------------------------------------------------------------------
K_CBaseFilter::K_CBaseFilter(const CLSID& clsid, K_CCritSec* lock) : K_CUnknown(nullptr), lock_(lock), clsid_(clsid) {}

K_CBaseFilter::~K_CBaseFilter() {
    if (clock_) clock_->Release();
}

// One IBaseFilter pointer serves all three interfaces, because IBaseFilter derives from
// IMediaFilter, which derives from IPersist.
HRESULT STDMETHODCALLTYPE K_CBaseFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (SameGuid(iid, __uuidof(IBaseFilter)) || SameGuid(iid, __uuidof(IMediaFilter)) ||
        SameGuid(iid, __uuidof(IPersist)))
        return K_GetInterface(static_cast<IBaseFilter*>(this), out);
    return K_CUnknown::NonDelegatingQueryInterface(iid, out);
}

STDMETHODIMP K_CBaseFilter::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = clsid_;
    return S_OK;
}

STDMETHODIMP K_CBaseFilter::Stop() {
    K_CAutoLock lock(lock_);
    HRESULT result = S_OK;
    if (state_ != State_Stopped) {
        for (int i = 0; i < GetPinCount(); i++) {
            K_CBasePin* p = GetPin(i);
            if (p && p->IsConnected()) {
                const HRESULT hr = p->Inactive();
                // Only the first failure is remembered, and the loop goes on, so one bad pin does
                // not keep the others active. The filter ends up stopped either way.
                if (FAILED(hr) && SUCCEEDED(result)) result = hr;
            }
        }
    }
    state_ = State_Stopped;
    return result;
}

STDMETHODIMP K_CBaseFilter::Pause() {
    K_CAutoLock lock(lock_);
    // Pins are activated only when coming from the stopped state. Going from running to paused
    // changes just the state, as the pins are active already.
    if (state_ == State_Stopped) {
        for (int i = 0; i < GetPinCount(); i++) {
            K_CBasePin* p = GetPin(i);
            if (p && p->IsConnected()) {
                const HRESULT hr = p->Active();
                if (FAILED(hr)) return hr;
            }
        }
    }
    state_ = State_Paused;
    return S_OK;
}

STDMETHODIMP K_CBaseFilter::Run(REFERENCE_TIME start) {
    K_CAutoLock lock(lock_);
    start_ = start;
    if (state_ == State_Stopped) {
        // A stopped filter passes through Pause so that its pins commit their allocators before it
        // runs. Pause takes the same lock again, so that lock must allow re-entry by its owner.
        const HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    state_ = State_Running;
    return S_OK;
}

// Answers at once and ignores the timeout, since the state changes here are complete when Stop,
// Pause and Run return.
STDMETHODIMP K_CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    *state = state_;
    return S_OK;
}

STDMETHODIMP K_CBaseFilter::SetSyncSource(IReferenceClock* clock) {
    K_CAutoLock lock(lock_);
    // The new clock is referenced before the old one is released, so setting the same clock twice
    // cannot destroy it in between. Null means running without a clock.
    if (clock) clock->AddRef();
    if (clock_) clock_->Release();
    clock_ = clock;
    return S_OK;
}

// Having no clock is a success with a null pointer, so callers must test the pointer and not just
// the result.
STDMETHODIMP K_CBaseFilter::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    K_CAutoLock lock(lock_);
    *clock = clock_;
    if (clock_) clock_->AddRef();
    return S_OK;
}

STDMETHODIMP K_CBaseFilter::EnumPins(IEnumPins** out) {
    if (!out) return E_POINTER;
    *out = new K_CEnumPins(this, 0);
    return *out ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP K_CBaseFilter::FindPin(LPCWSTR id, IPin** out) {
    if (!id || !out) return E_POINTER;
    for (int i = 0; i < GetPinCount(); i++) {
        K_CBasePin* p = GetPin(i);
        LPWSTR pinId = nullptr;
        if (p && p->QueryId(&pinId) == S_OK) {
            const bool same = lstrcmpW(pinId, id) == 0;
            // QueryId allocates a fresh string for each pin, so it is freed whether or not it
            // matched.
            TaskFree(pinId);
            if (same) {
                *out = p;
                p->AddRef();
                return S_OK;
            }
        }
    }
    *out = nullptr;
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP K_CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) return E_POINTER;
    lstrcpynW(info->achName, name_, 128);
    info->pGraph = graph_;
    // The caller receives a counted graph pointer and has to release it.
    if (graph_) graph_->AddRef();
    return S_OK;
}

STDMETHODIMP K_CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    K_CAutoLock lock(lock_);
    // Held without a reference, like the sink. A null graph means the filter is leaving, which
    // also clears the sink, so NotifyEvent stops sending.
    graph_ = graph;
    sink_ = nullptr;
    if (graph) {
        // Kept without a reference, as the graph holds the filter.
        IMediaEventSink* sink = nullptr;
        if (SUCCEEDED(graph->QueryInterface(__uuidof(IMediaEventSink), reinterpret_cast<void**>(&sink))) && sink) {
            sink_ = sink;
            sink->Release();
        }
    }
    if (name)
        lstrcpynW(name_, name, 128);
    else
        name_[0] = 0;
    return S_OK;
}

STDMETHODIMP K_CBaseFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

HRESULT K_CBaseFilter::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
    IMediaEventSink* sink = sink_;
    if (!sink) return S_OK;
    // A completion event carries the filter that finished. Callers may pass 0, and this filter is
    // filled in.
    if (code == EC_COMPLETE && param2 == 0) param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    return sink->Notify(code, param1, param2);
}

// ---- pins -----------------------------------------------------------------------------------
K_CBasePin::K_CBasePin(K_CBaseFilter* filter, K_CCritSec* lock, LPCWSTR name, PIN_DIRECTION direction)
    : K_CUnknown(nullptr), filter_(filter), lock_(lock), direction_(direction) {
    lstrcpynW(name_, name, 64);
    // SetMediaType and the destructor both free type_, so it has to start zeroed, or they would
    // free stray pointers.
    std::memset(&type_, 0, sizeof type_);
}

K_CBasePin::~K_CBasePin() {
    if (connected_) connected_->Release();
    K_FreeMediaType(&type_);
}

STDMETHODIMP K_CBasePin::QueryInterface(REFIID iid, void** out) { return NonDelegatingQueryInterface(iid, out); }
// A pin lives inside its filter's lifetime, so holding a pin means holding the filter. Two
// connected pins therefore keep each other's filters alive until both are disconnected.
STDMETHODIMP_(ULONG) K_CBasePin::AddRef() { return filter_->AddRef(); }
STDMETHODIMP_(ULONG) K_CBasePin::Release() { return filter_->Release(); }

HRESULT STDMETHODCALLTYPE K_CBasePin::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    // IUnknown is answered here and not passed to K_CUnknown, whose version would count on the
    // pin's own counter instead of the filter's.
    if (SameGuid(iid, __uuidof(IPin)) || SameGuid(iid, __uuidof(IUnknown))) {
        *out = static_cast<IPin*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT K_CBasePin::SetMediaType(const AM_MEDIA_TYPE* type) {
    // K_CopyMediaType overwrites its target without freeing it, so the old type must go first. The
    // argument must not be the pin's own type_.
    K_FreeMediaType(&type_);
    return K_CopyMediaType(&type_, type);
}

// The default offers no types. Any result other than S_OK ends the enumeration, so a derived pin
// returns S_OK for each valid position.
HRESULT K_CBasePin::GetMediaType(int, AM_MEDIA_TYPE*) { return VFW_S_NO_MORE_ITEMS; }

HRESULT K_CBasePin::CheckConnect(IPin* pin) {
    PIN_DIRECTION d;
    if (FAILED(pin->QueryDirection(&d))) return E_FAIL;
    // Two pins can connect only if their directions differ.
    return d == direction_ ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT K_CBasePin::CompleteConnect(IPin*) { return S_OK; }
HRESULT K_CBasePin::BreakConnect() { return S_OK; }
HRESULT K_CBasePin::Active() { return S_OK; }
HRESULT K_CBasePin::Inactive() { return S_OK; }

// Tries one type from the connecting side: check it here, store peer and type, let the peer
// accept, then run CompleteConnect. The peer is asked before CompleteConnect because an output pin
// negotiates its allocator there and needs an input pin that has already accepted the type. Any
// failure undoes the link, so the next type can be tried.
HRESULT K_CBasePin::AttemptConnection(IPin* receivePin, const AM_MEDIA_TYPE* type) {
    if (CheckMediaType(type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    connected_ = receivePin;
    connected_->AddRef();
    HRESULT hr = SetMediaType(type);
    if (SUCCEEDED(hr)) hr = receivePin->ReceiveConnection(this, type);
    if (SUCCEEDED(hr)) hr = CompleteConnect(receivePin);
    if (SUCCEEDED(hr)) return S_OK;
    // A peer that rejected the type has kept no link. After other failures it may already be
    // connected, and Disconnect makes it drop its side; if it was not, K_CBasePin just returns
    // S_FALSE.
    if (hr != VFW_E_TYPE_NOT_ACCEPTED) receivePin->Disconnect();
    BreakConnect();
    connected_->Release();
    connected_ = nullptr;
    K_FreeMediaType(&type_);
    return FAILED(hr) ? hr : E_FAIL;
}

namespace {
// A partial type matches where its GUIDs are set.
bool MatchesPartial(const AM_MEDIA_TYPE* partial, const AM_MEDIA_TYPE* t) {
    // No filter type at all lets everything through. A type with only majortype set restricts that
    // field and leaves subtype and formattype open.
    if (!partial) return true;
    if (!SameGuid(partial->majortype, GUID_NULL) && !SameGuid(partial->majortype, t->majortype)) return false;
    if (!SameGuid(partial->subtype, GUID_NULL) && !SameGuid(partial->subtype, t->subtype)) return false;
    if (!SameGuid(partial->formattype, GUID_NULL) && !SameGuid(partial->formattype, t->formattype)) return false;
    return true;
}
}  // namespace

HRESULT K_CBasePin::TryTypes(IPin* receivePin, const AM_MEDIA_TYPE* partial, IEnumMediaTypes* types) {
    AM_MEDIA_TYPE* t = nullptr;
    ULONG got = 0;
    HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
    while (types->Next(1, &t, &got) == S_OK && got == 1) {
        // The cheap match runs first, so types the caller has excluded never reach the peer.
        const bool ok = MatchesPartial(partial, t) && AttemptConnection(receivePin, t) == S_OK;
        // Next returns a heap copy that belongs to this loop. It can be freed even after success,
        // because SetMediaType stored its own copy.
        K_DeleteMediaType(t);
        if (ok) return S_OK;
    }
    return last;
}

STDMETHODIMP K_CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
    if (!receivePin) return E_POINTER;
    // Connections are started from the output side; the input pin takes part through
    // ReceiveConnection.
    if (direction_ == PINDIR_INPUT) return E_UNEXPECTED;
    K_CAutoLock lock(lock_);
    if (connected_) return VFW_E_ALREADY_CONNECTED;
    if (filter_->State() != State_Stopped) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(receivePin);
    if (FAILED(hr)) return hr;
    // Only a type with all three GUIDs set is tried directly, without falling back to others. If
    // any is GUID_NULL, the type serves as a filter over the enumerated ones.
    const bool full = type && !SameGuid(type->majortype, GUID_NULL) && !SameGuid(type->subtype, GUID_NULL) &&
                      !SameGuid(type->formattype, GUID_NULL);
    if (full) return AttemptConnection(receivePin, type);
    // Our own types first, then the other pin's.
    for (int pass = 0; pass < 2; pass++) {
        IEnumMediaTypes* types = nullptr;
        if (pass == 0)
            EnumMediaTypes(&types);
        else
            receivePin->EnumMediaTypes(&types);
        // A pin that gives no enumerator simply skips its pass.
        if (!types) continue;
        hr = TryTypes(receivePin, type, types);
        types->Release();
        if (hr == S_OK) return S_OK;
    }
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

// The accepting half of AttemptConnection, called by the peer. It does its own checks and, on
// failure, undoes its own state, leaving the connecting pin to clean up its side.
STDMETHODIMP K_CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (!connector || !type) return E_POINTER;
    K_CAutoLock lock(lock_);
    if (connected_) return VFW_E_ALREADY_CONNECTED;
    if (filter_->State() != State_Stopped) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(connector);
    if (FAILED(hr)) return hr;
    if (CheckMediaType(type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    connected_ = connector;
    connected_->AddRef();
    hr = SetMediaType(type);
    if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
    if (FAILED(hr)) {
        BreakConnect();
        connected_->Release();
        connected_ = nullptr;
        K_FreeMediaType(&type_);
        return hr;
    }
    return S_OK;
}

STDMETHODIMP K_CBasePin::Disconnect() {
    K_CAutoLock lock(lock_);
    if (filter_->State() != State_Stopped) return VFW_E_NOT_STOPPED;
    if (!connected_) return S_FALSE;
    // Runs while connected_ is still set, so an override can still reach the peer. Only this side
    // is undone; the other pin needs its own Disconnect.
    BreakConnect();
    connected_->Release();
    connected_ = nullptr;
    K_FreeMediaType(&type_);
    return S_OK;
}

STDMETHODIMP K_CBasePin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    K_CAutoLock lock(lock_);
    *pin = connected_;
    if (!connected_) return VFW_E_NOT_CONNECTED;
    connected_->AddRef();
    return S_OK;
}

STDMETHODIMP K_CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    K_CAutoLock lock(lock_);
    if (!connected_) {
        // Zeroed so that a caller who frees the type despite the error has nothing to release.
        std::memset(type, 0, sizeof *type);
        return VFW_E_NOT_CONNECTED;
    }
    // A deep copy, so the caller must free its contents and may keep it after the pin disconnects.
    return K_CopyMediaType(type, &type_);
}

STDMETHODIMP K_CBasePin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    info->pFilter = filter_;
    // The reference belongs to the caller, who must release pFilter.
    filter_->AddRef();
    info->dir = direction_;
    lstrcpynW(info->achName, name_, MAX_PIN_NAME);
    return S_OK;
}

STDMETHODIMP K_CBasePin::QueryDirection(PIN_DIRECTION* direction) {
    if (!direction) return E_POINTER;
    *direction = direction_;
    return S_OK;
}

STDMETHODIMP K_CBasePin::QueryId(LPWSTR* id) {
    if (!id) return E_POINTER;
    // The pin's name doubles as its id. The terminator is included: a three-letter name takes (3 +
    // 1) * 2 = 8 bytes. The caller frees the string with the COM task allocator.
    const size_t bytes = (static_cast<size_t>(lstrlenW(name_)) + 1) * sizeof(WCHAR);
    *id = static_cast<LPWSTR>(TaskAlloc(bytes));
    if (!*id) return E_OUTOFMEMORY;
    std::memcpy(*id, name_, bytes);
    return S_OK;
}

STDMETHODIMP K_CBasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    // Any refusal is reported as S_FALSE, whatever code CheckMediaType gave.
    return CheckMediaType(type) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP K_CBasePin::EnumMediaTypes(IEnumMediaTypes** out) {
    if (!out) return E_POINTER;
    *out = new K_CEnumMediaTypes(this, 0);
    return *out ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP K_CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }
STDMETHODIMP K_CBasePin::EndOfStream() { return S_OK; }
STDMETHODIMP K_CBasePin::BeginFlush() {
    flushing_ = true;
    return S_OK;
}
STDMETHODIMP K_CBasePin::EndFlush() {
    flushing_ = false;
    return S_OK;
}
STDMETHODIMP K_CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    segmentStart_ = start;
    segmentStop_ = stop;
    rate_ = rate;
    return S_OK;
}

// ---- input pins -------------------------------------------------------------------------------
K_CBaseInputPin::K_CBaseInputPin(K_CBaseFilter* filter, K_CCritSec* lock, LPCWSTR name)
    : K_CBasePin(filter, lock, name, PINDIR_INPUT) {}

K_CBaseInputPin::~K_CBaseInputPin() {
    if (allocator_) allocator_->Release();
}

HRESULT STDMETHODCALLTYPE K_CBaseInputPin::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (SameGuid(iid, __uuidof(IMemInputPin))) {
        // The base class checks the pointer for the other interfaces, but this branch returns
        // before reaching it.
        if (!out) return E_POINTER;
        *out = static_cast<IMemInputPin*>(this);
        AddRef();
        return S_OK;
    }
    return K_CBasePin::NonDelegatingQueryInterface(iid, out);
}

STDMETHODIMP K_CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator) return E_POINTER;
    K_CAutoLock lock(lock_);
    if (!allocator_) {
        // Created on first request and then shared by later calls. New objects start with a count
        // of 0, so one AddRef is for the pin's own pointer and the one below for the caller.
        auto* a = new K_CMemAllocator();
        if (!a) return E_OUTOFMEMORY;
        allocator_ = static_cast<IMemAllocator*>(a);
        allocator_->AddRef();
    }
    *allocator = allocator_;
    allocator_->AddRef();
    return S_OK;
}

STDMETHODIMP K_CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
    if (!allocator) return E_POINTER;
    K_CAutoLock lock(lock_);
    // Referenced before the old one is released, because the output pin often passes back the very
    // allocator it got from GetAllocator.
    allocator->AddRef();
    if (allocator_) allocator_->Release();
    allocator_ = allocator;
    readOnly_ = readOnly != FALSE;
    return S_OK;
}

STDMETHODIMP K_CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

// The common gate for incoming samples. S_FALSE means a flush is under way and the sender should
// stop; a stopped filter gives an error. Only S_OK means that the sample may be processed.
STDMETHODIMP K_CBaseInputPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    if (flushing_) return S_FALSE;
    if (filter_->State() == State_Stopped) return VFW_E_WRONG_STATE;
    AM_MEDIA_TYPE* changed = nullptr;
    // A type attached to a sample announces a format change starting with that sample. It is
    // adopted if CheckMediaType agrees and typeChanged is raised; otherwise the sample is refused
    // and the old type stays.
    if (sample->GetMediaType(&changed) == S_OK && changed) {
        const HRESULT ok = CheckMediaType(changed);
        if (ok == S_OK) {
            SetMediaType(changed);
            typeChanged = true;
        }
        K_DeleteMediaType(changed);
        if (ok != S_OK) return VFW_E_INVALIDMEDIATYPE;
    }
    return S_OK;
}

STDMETHODIMP K_CBaseInputPin::ReceiveMultiple(IMediaSample** samples, long count, long* processed) {
    if (!samples || !processed) return E_POINTER;
    *processed = 0;
    HRESULT hr = S_OK;
    while (*processed < count) {
        // Stops at the first result other than S_OK, and processed counts only the samples
        // accepted before it: if the third of five is refused, it is 2.
        hr = Receive(samples[*processed]);
        if (hr != S_OK) break;
        (*processed)++;
    }
    return hr;
}

STDMETHODIMP K_CBaseInputPin::ReceiveCanBlock() { return S_OK; }

STDMETHODIMP K_CBaseInputPin::BeginFlush() {
    flushing_ = true;
    return S_OK;
}

STDMETHODIMP K_CBaseInputPin::EndFlush() {
    flushing_ = false;
    return S_OK;
}

HRESULT K_CBaseInputPin::Inactive() {
    // Decommitting also wakes a sender blocked in GetBuffer, which would otherwise wait on a
    // filter that is no longer consuming.
    if (allocator_) allocator_->Decommit();
    return S_OK;
}

// Drops the allocator so that the next connection negotiates afresh. It also runs after a failed
// connection, when there may be none.
HRESULT K_CBaseInputPin::BreakConnect() {
    if (allocator_) {
        allocator_->Decommit();
        allocator_->Release();
        allocator_ = nullptr;
    }
    return S_OK;
}

// ---- output pins ----------------------------------------------------------------------------
K_CBaseOutputPin::K_CBaseOutputPin(K_CBaseFilter* filter, K_CCritSec* lock, LPCWSTR name)
    : K_CBasePin(filter, lock, name, PINDIR_OUTPUT) {}

// Tries PreferredAllocator or else the input pin's allocator, and then a new K_CMemAllocator if
// that fails. An allocator is accepted only if DecideBufferSize and the peer's NotifyAllocator
// both succeed. On success the caller owns the reference in out.
HRESULT K_CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** out) {
    ALLOCATOR_PROPERTIES props;
    std::memset(&props, 0, sizeof props);
    // The result is ignored: a pin without requirements leaves the zeroed values in place. An
    // alignment of 0 becomes 1, since SetProperties refuses 0.
    pin->GetAllocatorRequirements(&props);
    if (props.cbAlign == 0) props.cbAlign = 1;
    *out = PreferredAllocator();
    if (*out) {
        (*out)->AddRef();
    } else if (FAILED(pin->GetAllocator(out)) || !*out) {
        *out = nullptr;
    }
    for (int attempt = 0; attempt < 2; attempt++) {
        if (*out) {
            HRESULT hr = DecideBufferSize(*out, &props);
            if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(*out, FALSE);
            if (SUCCEEDED(hr)) return S_OK;
            (*out)->Release();
            *out = nullptr;
        }
        // Only the first failed round creates a replacement. If that fails too, it has been
        // released above and the loop ends with out null.
        if (attempt == 0) {
            auto* a = new K_CMemAllocator();
            if (!a) return E_OUTOFMEMORY;
            *out = static_cast<IMemAllocator*>(a);
            (*out)->AddRef();
        }
    }
    return VFW_E_NO_ALLOCATOR;
}

HRESULT K_CBaseOutputPin::CompleteConnect(IPin* pin) {
    // A successful query leaves a counted reference in input_, which BreakConnect releases. A peer
    // without IMemInputPin cannot receive samples, so the connection fails.
    if (FAILED(pin->QueryInterface(__uuidof(IMemInputPin), reinterpret_cast<void**>(&input_))) || !input_) {
        input_ = nullptr;
        return E_NOINTERFACE;
    }
    const HRESULT hr = DecideAllocator(input_, &allocator_);
    if (FAILED(hr)) {
        // No allocator was agreed on, so the peer's interface is given up at once; the
        // BreakConnect that follows then finds both pointers null.
        input_->Release();
        input_ = nullptr;
    }
    return hr;
}

HRESULT K_CBaseOutputPin::BreakConnect() {
    if (allocator_) {
        allocator_->Decommit();
        allocator_->Release();
        allocator_ = nullptr;
    }
    if (input_) input_->Release();
    input_ = nullptr;
    return S_OK;
}

// Commits the memory when the filter leaves the stopped state. Without an allocator the pin fails,
// and with it the filter's Pause.
HRESULT K_CBaseOutputPin::Active() { return allocator_ ? allocator_->Commit() : VFW_E_NO_ALLOCATOR; }
HRESULT K_CBaseOutputPin::Inactive() { return allocator_ ? allocator_->Decommit() : S_OK; }

// Samples go through the peer's IMemInputPin, while end of stream, flush and segment calls go
// through its IPin.
HRESULT K_CBaseOutputPin::Deliver(IMediaSample* sample) { return input_ ? input_->Receive(sample) : VFW_E_NOT_CONNECTED; }
HRESULT K_CBaseOutputPin::DeliverEndOfStream() { return connected_ ? connected_->EndOfStream() : VFW_E_NOT_CONNECTED; }
HRESULT K_CBaseOutputPin::DeliverBeginFlush() { return connected_ ? connected_->BeginFlush() : VFW_E_NOT_CONNECTED; }
HRESULT K_CBaseOutputPin::DeliverEndFlush() { return connected_ ? connected_->EndFlush() : VFW_E_NOT_CONNECTED; }
HRESULT K_CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    return connected_ ? connected_->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

// ---- enumerators ------------------------------------------------------------------------------
K_CEnumPins::K_CEnumPins(K_CBaseFilter* filter, int position) : filter_(filter), position_(position) { filter_->AddRef(); }
K_CEnumPins::~K_CEnumPins() { filter_->Release(); }

STDMETHODIMP K_CEnumPins::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (SameGuid(iid, __uuidof(IUnknown)) || SameGuid(iid, __uuidof(IEnumPins))) {
        *out = static_cast<IEnumPins*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}
STDMETHODIMP_(ULONG) K_CEnumPins::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
STDMETHODIMP_(ULONG) K_CEnumPins::Release() {
    const LONG r = InterlockedDecrement(&references_);
    if (r == 0) delete this;
    return static_cast<ULONG>(r);
}

STDMETHODIMP K_CEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched) {
    // A null fetched is allowed only when at most one item is asked for, because the result code
    // then says it all.
    if (!pins || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    // The pin count is read from the filter on each step and not stored, so the enumerator follows
    // the filter's current pins.
    while (n < count && position_ < filter_->GetPinCount()) {
        K_CBasePin* p = filter_->GetPin(position_++);
        pins[n++] = p;
        p->AddRef();
    }
    if (fetched) *fetched = n;
    // S_FALSE means fewer pins than asked for, but those returned are valid and each carries a
    // reference for the caller.
    return n == count ? S_OK : S_FALSE;
}
STDMETHODIMP K_CEnumPins::Skip(ULONG count) {
    position_ += static_cast<int>(count);
    // Moving exactly to the end still succeeds: with 3 pins and position 1, Skip(2) gives S_OK and
    // Skip(3) gives S_FALSE.
    return position_ <= filter_->GetPinCount() ? S_OK : S_FALSE;
}
STDMETHODIMP K_CEnumPins::Reset() {
    position_ = 0;
    return S_OK;
}
STDMETHODIMP K_CEnumPins::Clone(IEnumPins** out) {
    // The copy starts at the current position and then moves independently.
    if (!out) return E_POINTER;
    *out = new K_CEnumPins(filter_, position_);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// The reference on the pin lands on its filter, which keeps both alive during the enumeration.
K_CEnumMediaTypes::K_CEnumMediaTypes(K_CBasePin* pin, int position) : pin_(pin), position_(position) { pin_->AddRef(); }
K_CEnumMediaTypes::~K_CEnumMediaTypes() { pin_->Release(); }

STDMETHODIMP K_CEnumMediaTypes::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (SameGuid(iid, __uuidof(IUnknown)) || SameGuid(iid, __uuidof(IEnumMediaTypes))) {
        *out = static_cast<IEnumMediaTypes*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}
STDMETHODIMP_(ULONG) K_CEnumMediaTypes::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
STDMETHODIMP_(ULONG) K_CEnumMediaTypes::Release() {
    const LONG r = InterlockedDecrement(&references_);
    if (r == 0) delete this;
    return static_cast<ULONG>(r);
}

STDMETHODIMP K_CEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
    if (!types || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    while (n < count) {
        AM_MEDIA_TYPE t;
        // Zeroed so that fields GetMediaType leaves unset are null, and K_FreeMediaType has no
        // stray pointers to free.
        std::memset(&t, 0, sizeof t);
        if (pin_->GetMediaType(position_, &t) != S_OK) break;
        position_++;
        // The caller gets a heap copy to free with K_DeleteMediaType, and the contents of the
        // local are freed right after.
        types[n] = K_CreateMediaType(&t);
        K_FreeMediaType(&t);
        if (!types[n]) break;
        n++;
    }
    if (fetched) *fetched = n;
    // With three types and position 2, asking for five returns one type, sets fetched to 1 and
    // gives S_FALSE.
    return n == count ? S_OK : S_FALSE;
}
STDMETHODIMP K_CEnumMediaTypes::Skip(ULONG count) {
    position_ += static_cast<int>(count);
    // The number of types is not known in advance, so moving past the end is not reported here;
    // the following Next finds no more items.
    return S_OK;
}
STDMETHODIMP K_CEnumMediaTypes::Reset() {
    position_ = 0;
    return S_OK;
}
STDMETHODIMP K_CEnumMediaTypes::Clone(IEnumMediaTypes** out) {
    if (!out) return E_POINTER;
    *out = new K_CEnumMediaTypes(pin_, position_);
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace Korin
