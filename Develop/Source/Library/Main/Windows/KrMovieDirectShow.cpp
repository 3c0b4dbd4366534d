// KrMovieDirectShow.cpp - the Windows movie back end: media-filter (DirectShow) graphs
// that play a movie file into the library's K_CMovieRender while the graph plays the
// sound, and the whole-file decode of compressed sound (K_CMemReader -> the system's
// splitter and decoder -> K_CSampleGrabber -> the null renderer) for the sound
// converter. Owns the graphs and their COM objects; the filters are the base-class
// files' beside this one.
#include "KrUseCStrmBaseFilter.h"

#include "KrASyncLoadWin.h"
#include "KrBase.h"
#include "KrLog.h"
#include "KrMemory.h"
#include "KrMovie.h"
#include "KrWindow.h"

#include <cstring>

namespace Korin {

namespace {

// Builds DirectShow filter graphs for two separate jobs and offers both through one table of
// functions. For movies, OpenGraph returns an opaque handle to a paused graph; the playback
// functions take that handle until CloseGraph frees it, and TakeFrame copies pictures into a
// buffer the graph owns. For sound, DecodeAudio builds a temporary graph over compressed data in
// memory, collects the decoded samples through AppendSample into a PcmSink, and hands the finished
// buffer to its caller. Both jobs can fail at many steps, so pointers start as null and the
// cleanup accepts a half-built state.
bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Takes the pointer by reference and clears it, so releasing the same variable twice does no harm.
template <typename T>
void ReleaseNull(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// Allocated zeroed, which lets FreeGraph tell the parts that were created from those that were
// not.
struct Graph {
    IGraphBuilder* builder;
    IMediaControl* control;
    IMediaSeeking* seeking;
    IBasicAudio* audio;
    K_CMovieRender* renderer;
    uint8_t* front;  // the frame the movie reads, copied from the renderer's under its lock
    size_t frontBytes;
    // Set by the first frame taken and not cleared afterwards, so the last picture stays available
    // while no new one arrives.
    int frontValid;
};

// Stops the graph before letting go of its parts, so no frame is being delivered while they are
// released. Each member is tested, which makes this the common exit for every failure in OpenGraph
// as well as for CloseGraph.
void FreeGraph(Graph* g) {
    if (g->control) g->control->Stop();
    ReleaseNull(g->audio);
    ReleaseNull(g->seeking);
    ReleaseNull(g->control);
    if (g->renderer) static_cast<IBaseFilter*>(g->renderer)->Release();
    g->renderer = nullptr;
    ReleaseNull(g->builder);
    if (g->front) KR_FREE(g->front);
    KR_FREE(g);
}

// Returns the handle, or null after freeing whatever had been built. The width and height are
// written only on success.
void* OpenGraph(const char* path, int* width, int* height) {
    auto* g = static_cast<Graph*>(KR_CALLOC(sizeof(Graph)));
    if (!g) return nullptr;
    if (FAILED(LoaderCoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                      __uuidof(IGraphBuilder), reinterpret_cast<void**>(&g->builder))) ||
        !g->builder) {
        // Cleared so that FreeGraph cannot release something a failed call left in the pointer.
        // The interface queries below do the same.
        g->builder = nullptr;
        FreeGraph(g);
        LogFormat("CLSID_FilterGraph の作成に失敗しました\n");
        return nullptr;
    }
    HRESULT hr = E_OUTOFMEMORY;
    g->renderer = K_CreateMovieRender(&hr);
    // The renderer has to be in the graph before RenderFile runs, because the graph tries the
    // filters it already holds before it brings in others.
    if (!g->renderer || FAILED(g->builder->AddFilter(g->renderer, L"MovieRenderer"))) {
        FreeGraph(g);
        LogFormat("Could not add renderer filter to graph!\n");
        return nullptr;
    }
    if (FAILED(g->builder->QueryInterface(K_IID_IBasicAudio, reinterpret_cast<void**>(&g->audio)))) {
        g->audio = nullptr;
        FreeGraph(g);
        LogFormat("BasicAudio インターフェースの取得に失敗しました\n");
        return nullptr;
    }
    if (FAILED(g->builder->QueryInterface(__uuidof(IMediaControl), reinterpret_cast<void**>(&g->control)))) {
        g->control = nullptr;
        FreeGraph(g);
        LogFormat("IID_IMediaControlインターフェイスの取得に失敗しました\n");
        return nullptr;
    }
    if (FAILED(g->builder->QueryInterface(__uuidof(IMediaSeeking), reinterpret_cast<void**>(&g->seeking)))) {
        g->seeking = nullptr;
        FreeGraph(g);
        LogFormat("IID_IMediaSeekingインターフェイスの取得に失敗しました\n");
        return nullptr;
    }
    WCHAR wide[kMaxPathBytes];
    // The path is read in the library's chosen code page, or in the system's ANSI page when none
    // is set.
    const UINT codePage = CharSetCodePage ? static_cast<UINT>(CharSetCodePage) : CP_ACP;
    // The length of -1 converts the terminator too, and a result of 0 covers both bad input and a
    // path too long for the buffer. RenderFile can succeed without using this renderer, for
    // example on a file with sound only, so the pin is checked as well.
    if (MultiByteToWideChar(codePage, 0, path, -1, wide, kMaxPathBytes) == 0 ||
        FAILED(g->builder->RenderFile(wide, nullptr)) || !g->renderer->GetPin(0)->IsConnected()) {
        // The caller says which file could not be opened. A graph whose picture went
        // to another renderer is no use either: it would open a window of its own.
        FreeGraph(g);
        return nullptr;
    }
    // Paused, the graph brings its first frame to the renderer.
    g->control->Pause();
    OAFilterState state;
    // Pausing may finish later than the call returns, so this waits up to two seconds for it. The
    // result is not tested: a slow file still opens, and its first frame comes later through
    // TakeFrame.
    g->control->GetState(2000, &state);
    K_CMovieRender* r = g->renderer;
    // The buffer holds whole rows at the renderer's pitch: a pitch of 2560 and a height of 480
    // need 1228800 bytes. An overflowing or zero product fails the opening.
    if (!CheckedMul(r->FramePitch, r->FrameHeight, &g->frontBytes) || g->frontBytes == 0 ||
        !(g->front = static_cast<uint8_t*>(KR_CALLOC(g->frontBytes)))) {
        FreeGraph(g);
        return nullptr;
    }
    *width = r->FrameWidth;
    *height = r->FrameHeight;
    return g;
}

void CloseGraph(void* graph) {
    if (graph) FreeGraph(static_cast<Graph*>(graph));
}

// Run and Pause may return S_FALSE while the change of state is still under way, and that counts
// as success. The handle must not be null here, unlike in CloseGraph.
int Run(void* graph) { return SUCCEEDED(static_cast<Graph*>(graph)->control->Run()) ? 0 : -1; }
int Pause(void* graph) { return SUCCEEDED(static_cast<Graph*>(graph)->control->Pause()) ? 0 : -1; }

// Returns nonzero only when a new frame was copied, yet fills the view either way, so a caller can
// redraw the previous picture. Pixels is null until the first frame has arrived. The pointer
// belongs to the graph: the next new frame overwrites its contents, and CloseGraph frees it.
int TakeFrame(void* graph, MovieFrameView* view) {
    auto* g = static_cast<Graph*>(graph);
    K_CMovieRender* r = g->renderer;
    const int taken = r->TakeNewFrame(g->front, g->frontBytes);
    if (taken) g->frontValid = 1;
    if (view) {
        view->Pixels = g->frontValid ? g->front : nullptr;
        view->Width = r->FrameWidth;
        view->Height = r->FrameHeight;
        view->Pitch = r->FramePitch;
        view->PixelKind = r->PixelKind;
    }
    return taken;
}

// Times are in DirectShow's default unit of 100 ns, so ten seconds is 100000000. A query that
// fails reads as 0 instead of failing the call, and a missing stop position is replaced by the
// duration.
int GetPositions(void* graph, int64_t* current, int64_t* stop, int64_t* duration) {
    auto* g = static_cast<Graph*>(graph);
    LONGLONG c = 0, s = 0, d = 0;
    if (FAILED(g->seeking->GetCurrentPosition(&c))) c = 0;
    if (FAILED(g->seeking->GetStopPosition(&s))) s = 0;
    if (FAILED(g->seeking->GetDuration(&d))) d = 0;
    if (s <= 0) s = d;
    // The picture's end counts as the end, whatever the graph's clock says.
    if (g->renderer->EndOfStreamReached() && c < s) c = s;
    *current = c;
    *stop = s;
    *duration = d;
    return 0;
}

int SetPosition(void* graph, int64_t position) {
    auto* g = static_cast<Graph*>(graph);
    // SetPositions takes a pointer to the time, so it gets a local copy. Only the current position
    // moves; the stop position is left as it was.
    LONGLONG p = position;
    return SUCCEEDED(g->seeking->SetPositions(&p, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning))
               ? 0
               : -1;
}

int SetVolume(void* graph, int volume) {
    auto* g = static_cast<Graph*>(graph);
    // The value goes through unchanged on the IBasicAudio scale: hundredths of a decibel, with 0
    // as full volume and -10000 as silence.
    return SUCCEEDED(g->audio->put_Volume(volume)) ? 0 : -1;
}

// ---- the whole-file sound decode -----------------------------------------------------------
struct PcmSink {
    // Becomes null when the buffer could not grow. Later samples are then dropped, and DecodeAudio
    // reports the failure once the graph has stopped.
    uint8_t* pcm;
    size_t size, capacity;
};

// Receives each decoded block from the grabber and adds it to the sink. It returns S_OK even when
// memory runs out, so the graph runs on to its end and the null buffer carries the error.
HRESULT AppendSample(IMediaSample* sample, REFERENCE_TIME*, REFERENCE_TIME*, BOOL, void* user) {
    auto* sink = static_cast<PcmSink*>(user);
    BYTE* data = nullptr;
    const LONG n = sample->GetActualDataLength();
    if (!sink->pcm || n <= 0 || FAILED(sample->GetPointer(&data)) || !data) return S_OK;
    if (sink->size + static_cast<size_t>(n) > sink->capacity) {
        // Grows in steps of 1 MiB. With a capacity of 1000000, 999000 bytes used and a block of
        // 4608, the need is 1003608 and one step gives 2048576.
        size_t capacity = sink->capacity;
        while (capacity < sink->size + static_cast<size_t>(n)) capacity += 0x100000;
        // The limit keeps the final size within the int that DecodeAudio returns. If the new
        // buffer is refused, the old one is freed as well and its contents are lost.
        auto* grown = capacity < 0x7FFFFFFF ? static_cast<uint8_t*>(KR_ALLOC(capacity)) : nullptr;
        if (grown) std::memcpy(grown, sink->pcm, sink->size);
        KR_FREE(sink->pcm);
        sink->pcm = grown;
        sink->capacity = grown ? capacity : 0;
        if (!grown) return S_OK;
    }
    std::memcpy(sink->pcm + sink->size, data, static_cast<size_t>(n));
    sink->size += static_cast<size_t>(n);
    return S_OK;
}

// Returns the first pin of the wanted direction with a reference the caller must release, or null.
// When asked, it also reports whether the filter has a pin of the opposite direction, which is why
// the walk goes on after a match.
IPin* FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted, bool* hasOther) {
    IEnumPins* pins = nullptr;
    IPin* found = nullptr;
    if (hasOther) *hasOther = false;
    if (FAILED(filter->EnumPins(&pins)) || !pins) return nullptr;
    IPin* p = nullptr;
    while (pins->Next(1, &p, nullptr) == S_OK && p) {
        PIN_DIRECTION d;
        if (SUCCEEDED(p->QueryDirection(&d)) && d == wanted && !found) {
            // The reference from the enumerator is kept for the caller; every other pin gives its
            // reference back below.
            found = p;
        } else {
            if (SUCCEEDED(p->QueryDirection(&d)) && d != wanted && hasOther) *hasOther = true;
            p->Release();
        }
        p = nullptr;
    }
    pins->Release();
    return found;
}

// Puts the null renderer where the graph's own renderer was, and takes that one out.
bool SwapRenderer(IGraphBuilder* graph, IBaseFilter* nullRenderer) {
    IEnumFilters* filters = nullptr;
    if (FAILED(graph->EnumFilters(&filters)) || !filters) return false;
    IBaseFilter* f = nullptr;
    IBaseFilter* old = nullptr;
    IPin* oldInput = nullptr;
    while (!old && filters->Next(1, &f, nullptr) == S_OK && f) {
        bool hasOutput = false;
        // The null renderer is already in the graph at this point and must not be picked as the
        // one to replace.
        IPin* in = f != nullRenderer ? FirstPin(f, PINDIR_INPUT, &hasOutput) : nullptr;
        IPin* upstream = nullptr;
        // A connected input and no output pin mark a filter at the end of the chain, which is how
        // the renderer is recognised.
        if (in && !hasOutput && SUCCEEDED(in->ConnectedTo(&upstream)) && upstream) {
            upstream->Release();
            old = f;
            oldInput = in;
        } else {
            if (in) in->Release();
            f->Release();
        }
    }
    filters->Release();
    if (!old) return false;
    IPin* upstream = nullptr;
    oldInput->ConnectedTo(&upstream);
    IPin* nullInput = FirstPin(nullRenderer, PINDIR_INPUT, nullptr);
    // Disconnect works on one pin at a time, so both ends are freed before the upstream pin is
    // joined to the null renderer. The old filter leaves the graph only when all of this
    // succeeded.
    bool ok = upstream && nullInput && SUCCEEDED(graph->Disconnect(upstream)) &&
              SUCCEEDED(graph->Disconnect(oldInput)) && SUCCEEDED(graph->Connect(upstream, nullInput));
    if (ok) graph->RemoveFilter(old);
    ReleaseNull(nullInput);
    ReleaseNull(upstream);
    oldInput->Release();
    old->Release();
    return ok;
}

// Turns a compressed sound held in memory into PCM and returns 0, or -1 with no buffer. On success
// the caller owns the buffer, which comes from KR_ALLOC. The format may already be filled in when
// a later step fails, so it means nothing unless the result is 0.
int DecodeAudio(const void* data, int size, K_WAVEFORMATEX* format, void** pcm, int* pcmSize) {
    *pcm = nullptr;
    *pcmSize = 0;
    HRESULT hr = S_OK;
    K_CMemStream* stream = nullptr;
    K_CMemReader* reader = nullptr;
    IBaseFilter* nullRenderer = nullptr;
    IGraphBuilder* graph = nullptr;
    K_CSampleGrabber* grabber = nullptr;
    IMediaFilter* mediaFilter = nullptr;
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    PcmSink sink = {nullptr, 0, 0};
    int result = -1;
    AM_MEDIA_TYPE type;
    std::memset(&type, 0, sizeof type);
    AM_MEDIA_TYPE connected;
    std::memset(&connected, 0, sizeof connected);

    // The block runs once, and a failing step leaves it by break to reach the shared cleanup, with
    // result still at -1.
    do {
        stream = K_CreateMemStream(static_cast<const BYTE*>(data), size, 0xFFFFFFFFu, &hr);
        if (!stream) {
            LogFormat("MP3変換用 K_CMemStream の作成に失敗しました");
            break;
        }
        // Names the data as an MPEG-1 audio stream, so the graph can choose a splitter for it
        // without a file name to go by.
        type.majortype = MEDIATYPE_Stream;
        type.subtype = MEDIASUBTYPE_MPEG1Audio;
        reader = K_CreateMemReader(stream, &type, &hr);
        if (!reader) {
            LogFormat("MP3変換用 K_CMemReader の作成に失敗しました");
            break;
        }
        if (FAILED(LoaderCoCreateInstance(K_CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IBaseFilter),
                                          reinterpret_cast<void**>(&nullRenderer))) ||
            !nullRenderer) {
            nullRenderer = nullptr;
            LogFormat("MP3変換用 NullRender の作成に失敗しました");
            break;
        }
        if (FAILED(LoaderCoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                          __uuidof(IGraphBuilder), reinterpret_cast<void**>(&graph))) ||
            !graph) {
            graph = nullptr;
            LogFormat("MP3変換用 IGraphBuilder の作成に失敗しました");
            break;
        }
        grabber = K_CreateSampleGrabber(&hr);
        if (!grabber) {
            LogFormat("MP3変換用 K_CSampleGrabber の作成に失敗しました");
            break;
        }
        AM_MEDIA_TYPE wanted;
        std::memset(&wanted, 0, sizeof wanted);
        // Accepting only PCM forces the graph to place a decoder ahead of the grabber.
        wanted.majortype = MEDIATYPE_Audio;
        wanted.subtype = MEDIASUBTYPE_PCM;
        if (FAILED(grabber->SetWantedType(&wanted))) {
            LogFormat("サンプルグラバフィルタのメディアタイプの設定に失敗しました");
            break;
        }
        // Added before Render for the same reason as the movie renderer: the graph then leads the
        // sound through it.
        if (FAILED(graph->AddFilter(static_cast<IBaseFilter*>(grabber), L"SampleGrabber"))) {
            LogFormat("サンプルグラバフィルタのグラフへの追加に失敗しました");
            break;
        }
        if (FAILED(graph->AddFilter(static_cast<IBaseFilter*>(reader), L"MemFile"))) {
            LogFormat("メモリファイルフィルタのグラフへの追加に失敗しました");
            break;
        }
        if (FAILED(graph->Render(reader->GetPin(0)))) {
            LogFormat("グラフの構築に失敗しました");
            break;
        }
        // Added only after Render. The null renderer takes any media type, so with it already
        // present the graph could end the chain there without decoding.
        if (FAILED(graph->AddFilter(nullRenderer, L"File Renderer"))) {
            LogFormat("ヌルレンダラーフィルタのグラフへの追加に失敗しました");
            break;
        }
        if (!SwapRenderer(graph, nullRenderer)) {
            LogFormat("既存レンダラーをNullレンダラーと交換する処理が失敗しました");
            break;
        }
        if (FAILED(grabber->GetConnectedType(&connected))) {
            LogFormat("音声が含まれていないか、オーディオフォーマットの取得に失敗しました。");
            break;
        }
        // The two bytes taken off are the cbSize field, which a plain PCM format may omit, so 16
        // bytes are enough.
        if (!SameGuid(connected.formattype, FORMAT_WaveFormatEx) || !connected.pbFormat ||
            connected.cbFormat < sizeof(WAVEFORMATEX) - 2) {
            LogFormat("サポート外のストリームフォーマットです。");
            break;
        }
        const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(connected.pbFormat);
        // The zero tests also protect the division by the channel count below.
        if (wf->wFormatTag != WAVE_FORMAT_PCM || wf->nChannels == 0 || wf->nBlockAlign == 0 ||
            wf->nSamplesPerSec == 0) {
            LogFormat("サポート外のオーディオフォーマットです。");
            break;
        }
        std::memset(format, 0, sizeof *format);
        format->wFormatTag = 1;
        format->nChannels = wf->nChannels;
        format->nSamplesPerSec = wf->nSamplesPerSec;
        format->nBlockAlign = wf->nBlockAlign;
        format->nAvgBytesPerSec = static_cast<uint32_t>(wf->nBlockAlign) * wf->nSamplesPerSec;
        // Derived from the block size: 4 bytes for 2 channels gives 16 bits. At 44100 Hz the same
        // block gives 176400 bytes per second.
        format->wBitsPerSample = static_cast<uint16_t>(wf->nBlockAlign * 8 / wf->nChannels);
        if (FAILED(grabber->SetSampleCallback(AppendSample, &sink))) {
            LogFormat("コールバック関数を設定できません");
            break;
        }
        // Starts with ten times the compressed size, so that most sounds need no regrowth: 3000000
        // bytes of input reserve 30000000. A product that overflows or does not fit an int ends
        // the decode.
        if (!CheckedMul(size, 10, &sink.capacity) || sink.capacity >= 0x7FFFFFFF ||
            !(sink.pcm = static_cast<uint8_t*>(KR_ALLOC(sink.capacity)))) {
            LogFormat("PCMデータを格納するメモリ領域の確保に失敗しました");
            break;
        }
        if (FAILED(graph->QueryInterface(__uuidof(IMediaFilter), reinterpret_cast<void**>(&mediaFilter)))) {
            mediaFilter = nullptr;
            LogFormat("IMediaFilter の取得に失敗しました");
            break;
        }
        // Without a clock the graph decodes as fast as it can.
        mediaFilter->SetSyncSource(nullptr);
        if (FAILED(graph->QueryInterface(__uuidof(IMediaControl), reinterpret_cast<void**>(&control)))) {
            control = nullptr;
            LogFormat("IMediaControl の取得に失敗しました");
            break;
        }
        if (FAILED(graph->QueryInterface(K_IID_IMediaEvent, reinterpret_cast<void**>(&events)))) {
            events = nullptr;
            LogFormat("IMediaEvent の取得に失敗しました");
            break;
        }
        control->Run();
        // A graph that stops delivering without ever completing is given up after a
        // while rather than waited for forever.
        size_t lastSize = 0;
        DWORD lastProgress = GetTickCount();
        for (;;) {
            // A break in this inner loop leaves only the loop; the graph is still stopped below,
            // and result stays -1 unless completion was seen.
            if (WindowState.Ending) {
                LogFormat("MP3変換の途中でソフトが終了しました");
                break;
            }
            long code = 0;
            // Waits at most 100 ms at a time, so a program that is closing is noticed quickly.
            const HRESULT w = events->WaitForCompletion(100, &code);
            if (w == S_OK && code == EC_ERRORABORT) {
                LogFormat("MP3変換の途中でエラーが発生しました");
                break;
            }
            if (w == S_OK && code == EC_COMPLETE) {
                result = 0;
                break;
            }
            // Any growth of the sink restarts the ten-second limit, so a long sound is not cut off
            // while data keeps coming. The unsigned subtraction stays correct when the tick count
            // wraps: from 0xFFFFFF00 to 0x100 is 512 ms.
            if (sink.size != lastSize) {
                lastSize = sink.size;
                lastProgress = GetTickCount();
            } else if (GetTickCount() - lastProgress > 10000) {
                LogFormat("MP3変換の途中でエラーが発生しました");
                break;
            }
        }
        // Once stopped, the graph delivers no more samples, so the sink can be read and handed
        // over.
        control->Stop();
        if (result == 0 && !sink.pcm) {
            LogFormat("PCMデータを格納するメモリ領域の再確保に失敗しました");
            result = -1;
        }
    } while (false);

    // The callback holds the address of a local variable, so it is detached before the function
    // returns.
    if (grabber) grabber->SetSampleCallback(nullptr, nullptr);
    // Frees the format block inside the structure. It was zeroed at the start, so this also works
    // when no type was ever fetched.
    K_FreeMediaType(&connected);
    ReleaseNull(events);
    ReleaseNull(control);
    ReleaseNull(mediaFilter);
    if (grabber) static_cast<IBaseFilter*>(grabber)->Release();
    ReleaseNull(graph);
    ReleaseNull(nullRenderer);
    if (reader) static_cast<IBaseFilter*>(reader)->Release();
    // Deleted, not released, and only after the reader that was built on it has been let go.
    delete stream;
    // A decode that completes without producing a byte counts as a failure.
    if (result == 0 && sink.size > 0) {
        *pcm = sink.pcm;
        *pcmSize = static_cast<int>(sink.size);
        return 0;
    }
    if (sink.pcm) KR_FREE(sink.pcm);
    return -1;
}

// Matched by position to the members of MovieBackend, so the order matters.
const MovieBackend kDirectShow = {OpenGraph, CloseGraph, Run, Pause, TakeFrame, GetPositions, SetPosition, SetVolume,
                                  DecodeAudio};

}  // namespace

const MovieBackend* PlatformMovieBackend() { return &kDirectShow; }

}  // namespace Korin
