// KrUseCStrmBaseFilter.h - the library's media-filter base classes over MinGW-w64's
// DirectShow headers, and the three filters built on them: K_CMovieRender (the video
// renderer at the end of a movie graph, keeping the newest frame), K_CMemReader (a pull
// source over a file image in memory) and K_CSampleGrabber (an in-place transform that
// hands every sample to a callback).
//
// The classes follow the usual media-filter base-class design: K_CUnknown with an outer unknown
// and a non-delegating unknown, pins that forward their reference counts to their
// filter, allocators with a free list and a semaphore, enumerators that hold their
// owner. Objects are allocated through the tracked allocator and counted by
// K_CBaseObject. The interfaces are MinGW's (K_I names are aliases), except the
// grabber's K_IGrabberSample, which is the library's own.
//
// Only the Windows movie back end (KrMovieDirectShow.cpp) uses these; nothing here
// logs.
#pragma once

// The DirectShow GUIDs as constants of each file that includes this header, so that no
// GUID library has to be linked.
#define OUR_GUID_ENTRY(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    static const GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};
#include <windows.h>
#include <dshow.h>

#include "KrBaseImage.h"

#include <cstdint>

namespace Korin {

// ---- GUIDs the headers lack --------------------------------------------------------------
static const GUID K_MEDIASUBTYPE_NV11 = {0x3131564E, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
static const GUID K_CLSID_NullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
static const GUID K_CLSID_MovieRender = {0x71771540, 0x2017, 0x11CF, {0xAE, 0x26, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67}};
static const GUID K_CLSID_SampleGrabber = {0x2FA4F053, 0x6D60, 0x4CB0, {0x95, 0x03, 0x8E, 0x89, 0x23, 0x4F, 0x3F, 0x73}};
static const GUID K_CLSID_MemReader = {0x5B4A2B6C, 0x7D3E, 0x4F10, {0x9A, 0x41, 0x2C, 0x6E, 0x0B, 0x8D, 0x51, 0x17}};
static const GUID K_IID_IBasicAudio = {0x56a868b3, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
static const GUID K_IID_IMediaEvent = {0x56a868b6, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
static const GUID K_IID_IGrabberSample = {0x6B652FFF, 0x11FE, 0x4FCE, {0x92, 0xAD, 0x02, 0x66, 0xB5, 0xD7, 0xC7, 0x8F}};

using K_IUnknown = IUnknown;
using K_IBaseFilter = IBaseFilter;
using K_IPin = IPin;
using K_IMemInputPin = IMemInputPin;
using K_IEnumPins = IEnumPins;
using K_IEnumMediaTypes = IEnumMediaTypes;
using K_IMediaSample = IMediaSample;
using K_IMemAllocator = IMemAllocator;
using K_IMediaSeeking = IMediaSeeking;
using K_IAsyncReader = IAsyncReader;

// ---- media types --------------------------------------------------------------------------
// Format blocks come from CoTaskMemAlloc, as the graph frees them.
HRESULT K_CopyMediaType(AM_MEDIA_TYPE* dest, const AM_MEDIA_TYPE* source);
void K_FreeMediaType(AM_MEDIA_TYPE* type);
AM_MEDIA_TYPE* K_CreateMediaType(const AM_MEDIA_TYPE* source);  // CoTaskMemAlloc'd copy
void K_DeleteMediaType(AM_MEDIA_TYPE* type);

// ---- objects and unknowns -------------------------------------------------------------------
// Live objects of the filter classes (made minus destroyed).
LONG K_LiveObjectCount();

class K_CBaseObject {
public:
    K_CBaseObject();
    virtual ~K_CBaseObject();
    K_CBaseObject(const K_CBaseObject&) = delete;
    K_CBaseObject& operator=(const K_CBaseObject&) = delete;
    static void* operator new(size_t bytes);
    static void operator delete(void* p);
};

class K_INonDelegatingUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};

class K_CUnknown : public K_INonDelegatingUnknown, public K_CBaseObject {
public:
    explicit K_CUnknown(IUnknown* outer);
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;
    // The unknown that every interface part forwards to: the outer one, or our own.
    IUnknown* Owner() const { return outer_; }

protected:
    volatile LONG references_;
    IUnknown* outer_;
};

// Hands the interface to the caller with a reference (through the owner).
HRESULT K_GetInterface(IUnknown* part, void** out);

#define K_DECLARE_IUNKNOWN                                                                   \
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {                           \
        return Owner()->QueryInterface(iid, out);                                            \
    }                                                                                        \
    STDMETHODIMP_(ULONG) AddRef() override { return Owner()->AddRef(); }                     \
    STDMETHODIMP_(ULONG) Release() override { return Owner()->Release(); }

class K_CCritSec {
public:
    K_CCritSec() { InitializeCriticalSection(&cs_); }
    ~K_CCritSec() { DeleteCriticalSection(&cs_); }
    K_CCritSec(const K_CCritSec&) = delete;
    K_CCritSec& operator=(const K_CCritSec&) = delete;
    void Lock() { EnterCriticalSection(&cs_); }
    void Unlock() { LeaveCriticalSection(&cs_); }

private:
    CRITICAL_SECTION cs_;
};

class K_CAutoLock {
public:
    explicit K_CAutoLock(K_CCritSec* cs) : cs_(cs) { cs_->Lock(); }
    ~K_CAutoLock() { cs_->Unlock(); }
    K_CAutoLock(const K_CAutoLock&) = delete;
    K_CAutoLock& operator=(const K_CAutoLock&) = delete;

private:
    K_CCritSec* cs_;
};

// ---- samples and allocators -------------------------------------------------------------
class K_CBaseAllocator;

class K_CMediaSample : public IMediaSample, public K_CBaseObject {
public:
    K_CMediaSample(K_CBaseAllocator* allocator, BYTE* buffer, LONG size);
    ~K_CMediaSample() override;
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetPointer(BYTE** buffer) override;
    STDMETHODIMP_(LONG) GetSize() override;
    STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    STDMETHODIMP IsSyncPoint() override;
    STDMETHODIMP SetSyncPoint(BOOL value) override;
    STDMETHODIMP IsPreroll() override;
    STDMETHODIMP SetPreroll(BOOL value) override;
    STDMETHODIMP_(LONG) GetActualDataLength() override;
    STDMETHODIMP SetActualDataLength(LONG length) override;
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP IsDiscontinuity() override;
    STDMETHODIMP SetDiscontinuity(BOOL value) override;
    STDMETHODIMP GetMediaTime(LONGLONG* start, LONGLONG* end) override;
    STDMETHODIMP SetMediaTime(LONGLONG* start, LONGLONG* end) override;

    void SetBuffer(BYTE* buffer, LONG size) { buffer_ = buffer, size_ = size; }
    void ResetProperties();
    K_CMediaSample* next = nullptr;  // the allocator's free list
    volatile LONG references = 0;

private:
    K_CBaseAllocator* allocator_;
    BYTE* buffer_;
    LONG size_, actual_;
    REFERENCE_TIME start_, end_;
    LONGLONG mediaStart_, mediaEnd_;
    DWORD flags_;
    AM_MEDIA_TYPE* type_;
};

class K_CBaseAllocator : public K_CUnknown, public IMemAllocator, public K_CCritSec {
public:
    explicit K_CBaseAllocator(IUnknown* outer);
    ~K_CBaseAllocator() override;
    K_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* props) override;
    STDMETHODIMP Commit() override;
    STDMETHODIMP Decommit() override;
    STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) override;
    STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override;

protected:
    // Makes count samples of size bytes (aligned, after prefix bytes) / frees them.
    virtual HRESULT Alloc() = 0;
    virtual void Free() = 0;
    void PutFree(K_CMediaSample* sample);

    K_CMediaSample* free_ = nullptr;
    LONG count_ = 0, size_ = 0, alignment_ = 1, prefix_ = 0;
    LONG allocated_ = 0;  // samples made
    LONG outstanding_ = 0;
    LONG waiting_ = 0;
    bool committed_ = false, propertiesSet_ = false, changed_ = false;
    HANDLE semaphore_;
};

class K_CMemAllocator : public K_CBaseAllocator {
public:
    K_CMemAllocator() : K_CBaseAllocator(nullptr) {}
    ~K_CMemAllocator() override;

protected:
    HRESULT Alloc() override;
    void Free() override;
    BYTE* block_ = nullptr;
};

// ---- filters and pins ---------------------------------------------------------------------
class K_CBasePin;

class K_CBaseFilter : public K_CUnknown, public IBaseFilter {
public:
    K_CBaseFilter(const CLSID& clsid, K_CCritSec* lock);
    ~K_CBaseFilter() override;
    K_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP GetClassID(CLSID* clsid) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD timeoutMs, FILTER_STATE* state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;
    STDMETHODIMP EnumPins(IEnumPins** out) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** out) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* info) override;

    virtual int GetPinCount() = 0;
    virtual K_CBasePin* GetPin(int n) = 0;
    FILTER_STATE State() const { return state_; }
    REFERENCE_TIME StartTime() const { return start_; }
    IReferenceClock* Clock() const { return clock_; }
    // Tells the graph (EC_COMPLETE and the like); 0 when the filter is in no graph.
    HRESULT NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2);
    K_CCritSec* FilterLock() const { return lock_; }

protected:
    K_CCritSec* lock_;
    volatile FILTER_STATE state_ = State_Stopped;
    IReferenceClock* clock_ = nullptr;
    REFERENCE_TIME start_ = 0;
    IFilterGraph* graph_ = nullptr;  // not referenced: the graph holds the filter
    IMediaEventSink* sink_ = nullptr;
    WCHAR name_[128] = {0};
    CLSID clsid_;
};

class K_CBasePin : public K_CUnknown, public IPin {
public:
    K_CBasePin(K_CBaseFilter* filter, K_CCritSec* lock, LPCWSTR name, PIN_DIRECTION direction);
    ~K_CBasePin() override;
    // Pins live as long as their filter and count its references.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;

    STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override;
    STDMETHODIMP QueryId(LPWSTR* id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** out) override;
    STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type);
    // The n-th type offered (VFW_S_NO_MORE_ITEMS past the last).
    virtual HRESULT GetMediaType(int n, AM_MEDIA_TYPE* type);
    virtual HRESULT CheckConnect(IPin* pin);
    virtual HRESULT CompleteConnect(IPin* pin);
    virtual HRESULT BreakConnect();
    virtual HRESULT Active();
    virtual HRESULT Inactive();

    bool IsConnected() const { return connected_ != nullptr; }
    IPin* GetConnected() const { return connected_; }
    const AM_MEDIA_TYPE& ConnectedType() const { return type_; }
    bool IsFlushing() const { return flushing_; }
    REFERENCE_TIME SegmentStart() const { return segmentStart_; }
    K_CBaseFilter* Filter() const { return filter_; }

protected:
    HRESULT AttemptConnection(IPin* receivePin, const AM_MEDIA_TYPE* type);
    HRESULT TryTypes(IPin* receivePin, const AM_MEDIA_TYPE* partial, IEnumMediaTypes* types);

    K_CBaseFilter* filter_;
    K_CCritSec* lock_;
    WCHAR name_[64];
    PIN_DIRECTION direction_;
    IPin* connected_ = nullptr;
    AM_MEDIA_TYPE type_;
    volatile bool flushing_ = false;
    REFERENCE_TIME segmentStart_ = 0, segmentStop_ = 0;
    double rate_ = 1.0;
};

class K_CBaseInputPin : public K_CBasePin, public IMemInputPin {
public:
    K_CBaseInputPin(K_CBaseFilter* filter, K_CCritSec* lock, LPCWSTR name);
    ~K_CBaseInputPin() override;
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return K_CBasePin::QueryInterface(iid, out); }
    STDMETHODIMP_(ULONG) AddRef() override { return K_CBasePin::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return K_CBasePin::Release(); }
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    // Checks the state and takes over a type change carried by the sample; S_OK when the
    // sample may be processed.
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* processed) override;
    STDMETHODIMP ReceiveCanBlock() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    HRESULT Inactive() override;
    HRESULT BreakConnect() override;

    bool typeChanged = false;

protected:
    IMemAllocator* allocator_ = nullptr;
    bool readOnly_ = false;
};

class K_CBaseOutputPin : public K_CBasePin {
public:
    K_CBaseOutputPin(K_CBaseFilter* filter, K_CCritSec* lock, LPCWSTR name);
    HRESULT CompleteConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
    STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }

    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
    // The allocator to offer downstream first (null: ask the downstream pin for one).
    virtual IMemAllocator* PreferredAllocator() { return nullptr; }
    HRESULT Deliver(IMediaSample* sample);
    HRESULT DeliverEndOfStream();
    HRESULT DeliverBeginFlush();
    HRESULT DeliverEndFlush();
    HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    IMemInputPin* ConnectedInput() const { return input_; }

protected:
    HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** out);
    IMemInputPin* input_ = nullptr;
    IMemAllocator* allocator_ = nullptr;
};

class K_CEnumPins : public IEnumPins, public K_CBaseObject {
public:
    K_CEnumPins(K_CBaseFilter* filter, int position);
    ~K_CEnumPins() override;
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins** out) override;

private:
    volatile LONG references_ = 1;
    K_CBaseFilter* filter_;
    int position_;
};

class K_CEnumMediaTypes : public IEnumMediaTypes, public K_CBaseObject {
public:
    K_CEnumMediaTypes(K_CBasePin* pin, int position);
    ~K_CEnumMediaTypes() override;
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes** out) override;

private:
    volatile LONG references_ = 1;
    K_CBasePin* pin_;
    int position_;
};

// ---- seeking pass-through -----------------------------------------------------------------
// IMediaSeeking of a filter forwarded to the output pin connected to its input pin.
class K_CPosPassThru : public K_CUnknown, public IMediaSeeking {
public:
    K_CPosPassThru(IUnknown* outer, K_CBasePin* input);
    K_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP GetCapabilities(DWORD* caps) override;
    STDMETHODIMP CheckCapabilities(DWORD* caps) override;
    STDMETHODIMP IsFormatSupported(const GUID* format) override;
    STDMETHODIMP QueryPreferredFormat(GUID* format) override;
    STDMETHODIMP GetTimeFormat(GUID* format) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* format) override;
    STDMETHODIMP SetTimeFormat(const GUID* format) override;
    STDMETHODIMP GetDuration(LONGLONG* duration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* stop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* current) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                   const GUID* sourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
    STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    STDMETHODIMP SetRate(double rate) override;
    STDMETHODIMP GetRate(double* rate) override;
    STDMETHODIMP GetPreroll(LONGLONG* preroll) override;

protected:
    // The upstream pin's IMediaSeeking (referenced), or null.
    IMediaSeeking* Upstream();
    K_CBasePin* input_;
};

// Adds the renderer's own position: the start time of the newest sample it drew.
class K_CRendererPosPassThru : public K_CPosPassThru {
public:
    K_CRendererPosPassThru(IUnknown* outer, K_CBasePin* input) : K_CPosPassThru(outer, input) {}
    STDMETHODIMP GetCurrentPosition(LONGLONG* current) override;
    void RegisterMediaTime(REFERENCE_TIME start);
    void ResetMediaTime();

private:
    K_CCritSec lock_;
    bool valid_ = false;
    REFERENCE_TIME start_ = 0;
};

// ---- renderers ------------------------------------------------------------------------------
class K_CBaseRenderer;

class K_CRendererInputPin : public K_CBaseInputPin {
public:
    K_CRendererInputPin(K_CBaseRenderer* renderer, K_CCritSec* lock);
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    HRESULT BreakConnect() override;

private:
    K_CBaseRenderer* renderer_;
};

// One input pin; each sample waits for its start time on the graph's clock (no wait
// without one), is drawn by the derived class, and after the last one the graph hears of
// the end of the stream.
class K_CBaseRenderer : public K_CBaseFilter {
public:
    explicit K_CBaseRenderer(const CLSID& clsid);
    ~K_CBaseRenderer() override;
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    int GetPinCount() override { return 1; }
    K_CBasePin* GetPin(int n) override;

    virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;
    virtual void OnBreakConnect() {}
    HRESULT Receive(IMediaSample* sample);
    HRESULT EndOfStream();
    void BeginFlush();
    void EndFlush();
    bool EndOfStreamReached() const { return endOfStream_; }

protected:
    K_CCritSec filterLock_;
    K_CCritSec renderLock_;
    K_CRendererInputPin* pin_;
    K_CRendererPosPassThru* position_;
    volatile bool endOfStream_ = false;
    volatile bool completePending_ = false;
};

class K_CBaseVideoRenderer : public K_CBaseRenderer {
public:
    explicit K_CBaseVideoRenderer(const CLSID& clsid) : K_CBaseRenderer(clsid) {}
    LONG framesDrawn = 0, framesDropped = 0;
};

// The library's renderer: keeps the newest frame, top row first, in FrameBuffer; YUV
// frames arrive converted to 32-bit XRGB.
class K_CMovieRender : public K_CBaseVideoRenderer {
public:
    K_CMovieRender();
    ~K_CMovieRender() override;
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT DoRenderSample(IMediaSample* sample) override;

    // Copies the newest frame into out (FramePitch x FrameHeight bytes) when one was
    // stored since the last call; 1 then, else 0. Under the frame lock, so a frame is
    // never taken half written.
    int TakeNewFrame(uint8_t* out, size_t outBytes);

    bool Ready = false;
    bool NeedsConversion = false;
    PixelImage* ConversionImage = nullptr;
    int PixelKind = 0;
    uint8_t* FrameBuffer = nullptr;
    int FrameWidth = 0, FrameHeight = 0, FramePitch = 0;
    volatile LONG NewFrame = 0;
    bool FlipRows = false;

private:
    void FreeBuffers();
    K_CCritSec frameLock_;
    int sourcePitch_ = 0;  // bytes of one row of the incoming frames
    size_t sourceBytes_ = 0;
};

// ---- the memory reader ------------------------------------------------------------------------
class K_CAsyncStream {
public:
    virtual ~K_CAsyncStream() = default;
    virtual HRESULT SetPointer(LONGLONG position) = 0;
    virtual HRESULT Read(PBYTE buffer, DWORD bytes, BOOL alignment, LPDWORD read) = 0;
    virtual LONGLONG Size(LONGLONG* available = nullptr) = 0;
    virtual DWORD Alignment() = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

class K_CMemStream : public K_CAsyncStream, public K_CBaseObject {
public:
    // rate: bytes per millisecond that become available (0xFFFFFFFF: all at once).
    K_CMemStream(const BYTE* data, LONGLONG length, DWORD rate);
    HRESULT SetPointer(LONGLONG position) override;
    HRESULT Read(PBYTE buffer, DWORD bytes, BOOL alignment, LPDWORD read) override;
    LONGLONG Size(LONGLONG* available = nullptr) override;
    DWORD Alignment() override { return 1; }
    void Lock() override { lock_.Lock(); }
    void Unlock() override { lock_.Unlock(); }

private:
    K_CCritSec lock_;
    const BYTE* data_;
    LONGLONG length_, position_;
    DWORD rate_;
    DWORD created_;
};

class K_CAsyncReader;

class K_CAsyncOutputPin : public IAsyncReader, public K_CBasePin {
public:
    K_CAsyncOutputPin(K_CAsyncReader* reader, K_CCritSec* lock);
    ~K_CAsyncOutputPin() override;
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return K_CBasePin::QueryInterface(iid, out); }
    STDMETHODIMP_(ULONG) AddRef() override { return K_CBasePin::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return K_CBasePin::Release(); }
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT GetMediaType(int n, AM_MEDIA_TYPE* type) override;
    HRESULT CompleteConnect(IPin* pin) override { return S_OK; }
    STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;

    STDMETHODIMP RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                  IMemAllocator** actual) override;
    STDMETHODIMP Request(IMediaSample* sample, DWORD_PTR user) override;
    STDMETHODIMP WaitForNext(DWORD timeoutMs, IMediaSample** sample, DWORD_PTR* user) override;
    STDMETHODIMP SyncReadAligned(IMediaSample* sample) override;
    STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
    STDMETHODIMP Length(LONGLONG* total, LONGLONG* available) override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

private:
    struct Done {
        IMediaSample* sample;
        DWORD_PTR user;
        HRESULT result;
    };
    HRESULT ReadInto(IMediaSample* sample);
    K_CAsyncReader* reader_;
    K_CCritSec queueLock_;
    HANDLE ready_;  // manual reset: completed requests wait, or a flush is on
    Done* done_ = nullptr;
    int doneCount_ = 0, doneCapacity_ = 0;
};

// A source filter with one pull output pin over a K_CAsyncStream. Requests are served
// at once (the stream is memory), so WaitForNext only hands the finished ones back.
class K_CAsyncReader : public K_CBaseFilter {
public:
    K_CAsyncReader(const CLSID& clsid, K_CAsyncStream* stream, const AM_MEDIA_TYPE* type);
    ~K_CAsyncReader() override;
    int GetPinCount() override { return 1; }
    K_CBasePin* GetPin(int n) override;
    K_CAsyncStream* Stream() const { return stream_; }
    const AM_MEDIA_TYPE& OutputType() const { return type_; }

protected:
    K_CCritSec filterLock_;
    K_CAsyncStream* stream_;
    AM_MEDIA_TYPE type_;
    K_CAsyncOutputPin* pin_;
};

class K_CMemReader : public K_CAsyncReader {
public:
    K_CMemReader(K_CMemStream* stream, const AM_MEDIA_TYPE* type) : K_CAsyncReader(K_CLSID_MemReader, stream, type) {}
};

// ---- transforms and the sample grabber -------------------------------------------------------
class K_CTransformFilter;

class K_CTransformInputPin : public K_CBaseInputPin {
public:
    K_CTransformInputPin(K_CTransformFilter* filter, K_CCritSec* lock, LPCWSTR name);
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    HRESULT BreakConnect() override;

protected:
    K_CTransformFilter* transform_;
};

class K_CTransformOutputPin : public K_CBaseOutputPin {
public:
    K_CTransformOutputPin(K_CTransformFilter* filter, K_CCritSec* lock, LPCWSTR name);
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT GetMediaType(int n, AM_MEDIA_TYPE* type) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

protected:
    K_CTransformFilter* transform_;
};

class K_CTransformFilter : public K_CBaseFilter {
public:
    explicit K_CTransformFilter(const CLSID& clsid);
    ~K_CTransformFilter() override;
    int GetPinCount() override { return 2; }
    K_CBasePin* GetPin(int n) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;

    virtual HRESULT CheckInputType(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT CheckTransform(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out);
    virtual HRESULT Transform(IMediaSample* sample) = 0;
    virtual HRESULT Receive(IMediaSample* sample);
    K_CTransformInputPin* Input() { return input_; }
    K_CTransformOutputPin* Output() { return output_; }

protected:
    K_CCritSec filterLock_;
    K_CCritSec receiveLock_;
    K_CTransformInputPin* input_ = nullptr;
    K_CTransformOutputPin* output_ = nullptr;
};

class K_CTransInPlaceInputPin : public K_CTransformInputPin {
public:
    K_CTransInPlaceInputPin(K_CTransformFilter* filter, K_CCritSec* lock, LPCWSTR name)
        : K_CTransformInputPin(filter, lock, name) {}
    // In place: the downstream pin's allocator serves the upstream filter too.
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    IMemAllocator* CurrentAllocator() const { return allocator_; }
};

class K_CTransInPlaceOutputPin : public K_CTransformOutputPin {
public:
    K_CTransInPlaceOutputPin(K_CTransformFilter* filter, K_CCritSec* lock, LPCWSTR name)
        : K_CTransformOutputPin(filter, lock, name) {}
    IMemAllocator* PreferredAllocator() override;
};

// Transforms each sample in its own buffer and passes the same sample on.
class K_CTransInPlaceFilter : public K_CTransformFilter {
public:
    explicit K_CTransInPlaceFilter(const CLSID& clsid) : K_CTransformFilter(clsid) {}
    HRESULT Receive(IMediaSample* sample) override;
};

// The callback gets the sample, its start and stop times (with the segment start
// added), whether its type changed, and the user value; its result is the transform's.
using K_SampleCallback = HRESULT (*)(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                     BOOL typeChanged, void* user);

class K_IGrabberSample : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE SetWantedType(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetConnectedType(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSampleCallback(K_SampleCallback callback, void* user) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOwnBuffer(ALLOCATOR_PROPERTIES* props, BYTE* buffer) = 0;
};

// Serves the caller's single buffer as its one sample.
class K_CSampleGrabberAllocator : public K_CMemAllocator {
public:
    K_CSampleGrabberAllocator(ALLOCATOR_PROPERTIES* props, BYTE* buffer);

protected:
    HRESULT Alloc() override;
    void Free() override;

private:
    BYTE* ownBuffer_;
};

class K_CSampleGrabber;

class K_CSampleGrabberInPin : public K_CTransInPlaceInputPin {
public:
    explicit K_CSampleGrabberInPin(K_CSampleGrabber* grabber, K_CCritSec* lock);
    ~K_CSampleGrabberInPin() override;
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
    STDMETHODIMP QueryId(LPWSTR* id) override;
    K_CSampleGrabberAllocator* ownAllocator = nullptr;
};

class K_CSampleGrabber : public K_CTransInPlaceFilter, public K_IGrabberSample {
public:
    K_CSampleGrabber();
    ~K_CSampleGrabber() override;
    K_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP SetWantedType(const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP GetConnectedType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP SetSampleCallback(K_SampleCallback callback, void* user) override;
    STDMETHODIMP SetOwnBuffer(ALLOCATOR_PROPERTIES* props, BYTE* buffer) override;
    HRESULT CheckInputType(const AM_MEDIA_TYPE* type) override;
    HRESULT Transform(IMediaSample* sample) override;

private:
    K_CCritSec grabberLock_;
    AM_MEDIA_TYPE wanted_;
    K_SampleCallback callback_ = nullptr;
    void* user_ = nullptr;
};

// ---- creation ------------------------------------------------------------------------------
// Each returns the new object with one reference taken for the caller, or null; *hr gets
// the reason.
K_CMovieRender* K_CreateMovieRender(HRESULT* hr);
K_CMemStream* K_CreateMemStream(const BYTE* data, LONGLONG length, DWORD rate, HRESULT* hr);  // no references
K_CMemReader* K_CreateMemReader(K_CMemStream* stream, const AM_MEDIA_TYPE* type, HRESULT* hr);
K_CSampleGrabber* K_CreateSampleGrabber(HRESULT* hr);

}  // namespace Korin
