// KrSoundXAudio2.cpp - the pulled back end: XAudio2 2.8 from "XAudio2_8.dll", else
// 2.7 (or 2.6) through COM with "X3DAudio1_7.dll"; the mastering voice, source voices and
// their callback object SOUNDBUFFER_CALLBACK, which hands each processing pass to the
// core's feeding (with a number for each piece, handed back when it has played). Owns the engine, the modules and the callbacks; the data fed to the
// voices belongs to the core.
#include "KrSoundWinCompat.h"

#include "../KrLog.h"
#include "../KrMemory.h"
#include "../KrSound.h"
#include "../KrSoundDevice.h"
#include "../KrSystem.h"
#include "KrSystemDll.h"

#include <cstdio>
#include <new>

namespace Korin {

// The voice callback of one SoundBuffer.
class SOUNDBUFFER_CALLBACK : public K_IXAudio2VoiceCallback {
public:
    explicit SOUNDBUFFER_CALLBACK(SoundBuffer* buffer) : Buffer(buffer) {}
    // XAudio2 calls this on its own audio thread before each pass, with the number of bytes the
    // voice needs to avoid running dry. Whatever runs here must be quick, or the sound breaks up.
    void STDMETHODCALLTYPE OnVoiceProcessingPassStart(UINT32 bytesRequired) override {
        SoundBufferFeed(Buffer, bytesRequired);
    }
    void STDMETHODCALLTYPE OnVoiceProcessingPassEnd() override {}
    void STDMETHODCALLTYPE OnStreamEnd() override {}
    void STDMETHODCALLTYPE OnBufferStart(void*) override {}
    // The context is the value VoiceSubmit stored in pContext, which tells the core which piece is
    // finished.
    void STDMETHODCALLTYPE OnBufferEnd(void* context) override { SoundBufferOnBufferEnd(Buffer, context); }
    void STDMETHODCALLTYPE OnLoopEnd(void*) override {}
    void STDMETHODCALLTYPE OnVoiceError(void*, HRESULT) override {}

    // Not owned: the SoundBuffer holds this callback and must outlive it.
    SoundBuffer* Buffer;
};

namespace {

// {5A508685-A254-4FBA-9B82-9A24B00306AF}, {DB05EA35-0329-4D4B-A53A-6DEAD03D3852}
const GUID kClsidXAudio27 = {0x5a508685, 0xa254, 0x4fba, {0x9b, 0x82, 0x9a, 0x24, 0xb0, 0x03, 0x06, 0xaf}};
const GUID kClsidXAudio27Debug = {0xdb05ea35, 0x0329, 0x4d4b, {0xa5, 0x3a, 0x6d, 0xea, 0xd0, 0x3d, 0x38, 0x52}};
// {8BCF1F58-9FE7-4583-8AC6-E2ADC465C8BB}
const GUID kIidXAudio27 = {0x8bcf1f58, 0x9fe7, 0x4583, {0x8a, 0xc6, 0xe2, 0xad, 0xc4, 0x65, 0xc8, 0xbb}};

// vtable slots
struct Slots {
    // Engine slots, which differ between the generations; the next line holds voice slots, which
    // do not.
    int CreateSourceVoice, CreateMasteringVoice;
    int SetChannelVolumes, DestroyVoice, Start;
};
// The three extra engine methods of 2.7 shift its slots by three: 5 becomes 8 and 7 becomes 10.
const Slots kSlots28 = {5, 7, 14, 18, 19};
const Slots kSlots27 = {8, 10, 14, 18, 19};
// Release is the third IUnknown method, after QueryInterface and AddRef.
constexpr int kRelease = 2;
// Slot 19 is also Start in the tables above. Both are right, since it is the first slot after the
// methods common to all voices: GetChannelMask on a mastering voice, Start on a source voice.
constexpr int kGetDeviceDetails27 = 4, kInitialize27 = 5, kGetChannelMask28 = 19;
// Offsets from Start, not slots of their own: Submit is 19 + 2 = 21 and SetFrequencyRatio is 19 +
// 7 = 26.
constexpr int kStop = 1, kSubmit = 2, kFlush = 3, kSetFrequencyRatio = 7;

// State of the one open engine. A non-null XAudio2Module also marks the 2.8 path, which OpenPulled
// uses to choose how it queries the output.
struct XAudio2State {
    HMODULE XAudio2Module;
    HMODULE X3DAudioModule;
    void* Engine;
    void* MasteringVoice;
    const Slots* slots;
    HRESULT(WINAPI* XAudio2Create)(void** engine, UINT32 flags, UINT32 processor);
    FARPROC CreateAudioVolumeMeter;
    FARPROC CreateAudioReverb;
    void(__cdecl* X3DAudioInitialize)(UINT32 mask, float speedOfSound, BYTE* instance);
    FARPROC X3DAudioCalculate;
    BYTE X3DInstance[20];
};
XAudio2State g_xaudio;
int g_comOnly = 0;

// Undoes an opening from any stage. The order matters: the mastering voice belongs to the engine,
// and the code behind both vtables lives in the module, so the modules are freed last. Each
// pointer is nulled, so calling it again does nothing.
void ReleaseEngine() {
    if (g_xaudio.MasteringVoice) VtableCall<void>(g_xaudio.MasteringVoice, g_xaudio.slots->DestroyVoice);
    g_xaudio.MasteringVoice = nullptr;
    if (g_xaudio.Engine) VtableCall<ULONG>(g_xaudio.Engine, kRelease);
    g_xaudio.Engine = nullptr;
    if (g_xaudio.X3DAudioModule) FreeLibrary(g_xaudio.X3DAudioModule);
    g_xaudio.X3DAudioModule = nullptr;
    if (g_xaudio.XAudio2Module) FreeLibrary(g_xaudio.XAudio2Module);
    g_xaudio.XAudio2Module = nullptr;
}

int CountBits(uint32_t v) {
    int n = 0;
    // Each step clears the lowest set bit, so the loop runs once per bit: 0x33 takes four steps, 0
    // none.
    for (; v; v &= v - 1) n++;
    return n;
}

// Leaves all cleanup to OpenPulled, which calls ReleaseEngine for a nonzero result.
int Open28(int sampleRate) {
    LogWrite("XAudio2_8.dll を使用します\n");
    Resolve(g_xaudio.XAudio2Module, g_xaudio.XAudio2Create, "XAudio2Create");
    Resolve(g_xaudio.XAudio2Module, g_xaudio.CreateAudioVolumeMeter, "CreateAudioVolumeMeter");
    Resolve(g_xaudio.XAudio2Module, g_xaudio.CreateAudioReverb, "CreateAudioReverb");
    Resolve(g_xaudio.XAudio2Module, g_xaudio.X3DAudioInitialize, "X3DAudioInitialize");
    Resolve(g_xaudio.XAudio2Module, g_xaudio.X3DAudioCalculate, "X3DAudioCalculate");
    LogWrite("XAudio2 インターフェースの取得と初期化を行います....  ");
    // A missing export is turned into an error code so that it takes the same failure path as a
    // failed call.
    HRESULT hr = g_xaudio.XAudio2Create ? g_xaudio.XAudio2Create(&g_xaudio.Engine, 0, 0xFFFFFFFF) : E_NOINTERFACE;
    if (FAILED(hr)) {
        g_xaudio.Engine = nullptr;
        LogWrite("初期化に失敗しました\n");
        return LogFormat("エラーコード %x", unsigned(hr));
    }
    LogWrite("成功 Ver2.8\n");
    // Must be set before a mastering voice exists, because ReleaseEngine finds DestroyVoice
    // through it.
    g_xaudio.slots = &kSlots28;
    // VtableCall builds the function's signature from these argument types, so the casts must
    // match the real parameters exactly; a plain 0 for a pointer would have the wrong size on
    // 64-bit. Version 2.8 takes a device name, null for the default, and a last argument that 2.7
    // lacks.
    hr = VtableCall<HRESULT>(g_xaudio.Engine, g_xaudio.slots->CreateMasteringVoice, &g_xaudio.MasteringVoice, UINT32(0),
                             UINT32(sampleRate), UINT32(0), LPCWSTR(nullptr), static_cast<const void*>(nullptr),
                             int(6));
    if (FAILED(hr)) {
        g_xaudio.MasteringVoice = nullptr;
        return LogWrite("XAudio2MasteringVoiceの作成に失敗しました\n");
    }
    return 0;
}

// Tries two classes for the same interface and keeps the first that answers. The engine pointer is
// nulled after a failed try, so that ReleaseEngine never meets a stale one.
int OpenCom(int sampleRate) {
    LogWrite("XAudio2 インターフェースの取得を行います....  ");
    const GUID* classes[2] = {&kClsidXAudio27, &kClsidXAudio27Debug};
    int found = -1;
    for (int i = 0; i < 2 && found < 0; i++) {
        if (SystemDll.CoCreateInstance &&
            SystemDll.CoCreateInstance(*classes[i], nullptr, 7, kIidXAudio27, &g_xaudio.Engine) >= 0 && g_xaudio.Engine)
            found = i;
        else
            g_xaudio.Engine = nullptr;
    }
    if (found < 0) return LogWrite("XAudio2インターフェースの取得に失敗しました\n");
    char text[64];
    std::snprintf(text, sizeof text, "成功 Ver2.%d\n", found == 0 ? 7 : 6);
    LogWrite(text);
    LogWrite("引き続きインターフェースの初期化処理...  ");
    g_xaudio.slots = &kSlots27;
    // A 2.7 engine made through COM does nothing until Initialize; in 2.8 XAudio2Create covers
    // this step.
    HRESULT hr = VtableCall<HRESULT>(g_xaudio.Engine, kInitialize27, UINT32(0), UINT32(0xFFFFFFFF));
    if (FAILED(hr)) {
        LogWrite("初期化に失敗しました\n");
        return LogFormat("エラーコード %x", unsigned(hr));
    }
    LogWrite("成功\n");
    LogWrite("X3DAudio.DLL の読み込み中... ");
    g_xaudio.X3DAudioModule = LoadLibraryA("X3DAudio1_7.dll");
    // Without X3DAudio the whole pulled back end is given up, and OpenPulled then releases the
    // engine that was already made.
    if (!g_xaudio.X3DAudioModule) return LogWrite("失敗、X3DAudio、XAudio2は使用しません\n");
    LogWrite("成功\n");
    Resolve(g_xaudio.X3DAudioModule, g_xaudio.X3DAudioInitialize, "X3DAudioInitialize");
    Resolve(g_xaudio.X3DAudioModule, g_xaudio.X3DAudioCalculate, "X3DAudioCalculate");
    // Here the device is an index, 0 for the first, where 2.8 takes a name.
    hr = VtableCall<HRESULT>(g_xaudio.Engine, g_xaudio.slots->CreateMasteringVoice, &g_xaudio.MasteringVoice, UINT32(0),
                             UINT32(sampleRate), UINT32(0), UINT32(0), static_cast<const void*>(nullptr));
    if (FAILED(hr)) {
        g_xaudio.MasteringVoice = nullptr;
        LogWrite("XAudio2MasteringVoiceの作成に失敗しました\n");
        FreeLibrary(g_xaudio.X3DAudioModule);
        g_xaudio.X3DAudioModule = nullptr;
        return -1;
    }
    return 0;
}

int OpenPulled(int sampleRate, SoundDeviceInfo* info) {
    // Wipes the state without releasing anything, so an earlier opening must be ended with
    // ClosePulled first.
    ZeroMemory(&g_xaudio, sizeof g_xaudio);
    g_xaudio.XAudio2Module = g_comOnly ? nullptr : LoadLibraryA("XAudio2_8.dll");
    // The choice rests on the DLL loading, not on the engine starting: if Open28 fails, COM is not
    // tried.
    int r = g_xaudio.XAudio2Module ? Open28(sampleRate) : OpenCom(sampleRate);
    if (r != 0) {
        ReleaseEngine();
        return -1;
    }
    DWORD mask = 0;
    if (g_xaudio.XAudio2Module) {
        // The channel count follows from the mask, so front left and right, 0x3, give 2. If the
        // call fails the mask stays 0 and so does the count.
        VtableCall<HRESULT>(g_xaudio.MasteringVoice, kGetChannelMask28, &mask);
        info->OutputChannelMask = mask;
        info->OutputChannels = CountBits(mask);
    } else {
        K_XAUDIO2_DEVICE_DETAILS details;
        ZeroMemory(&details, sizeof details);
        // Device 0 is the one the mastering voice was made for. If this fails, info keeps the
        // values the caller put there.
        if (SUCCEEDED(VtableCall<HRESULT>(g_xaudio.Engine, kGetDeviceDetails27, UINT32(0), &details))) {
            char name[512];
            KrSysWideToCodePage(details.DisplayName, name, sizeof name, 932);
            LogIndent();
            LogFormat("デバイス名：%s", name);
            LogFormat("チャンネル数:%d", details.OutputFormat.Format.nChannels);
            LogFormat("ビット精度:%dbit", details.OutputFormat.Format.wBitsPerSample);
            LogFormat("サンプリングレート:%dHz", int(details.OutputFormat.Format.nSamplesPerSec));
            LogUnindent();
            info->OutputChannelMask = details.OutputFormat.dwChannelMask;
            info->OutputChannels = details.OutputFormat.Format.nChannels;
        }
    }
    // Comes last because it needs the speaker mask found above.
    if (g_xaudio.X3DAudioInitialize) g_xaudio.X3DAudioInitialize(info->OutputChannelMask, 343.5f, g_xaudio.X3DInstance);
    return 0;
}

void ClosePulled() { ReleaseEngine(); }

SOUNDBUFFER_CALLBACK* Callback(SoundBuffer* b) { return static_cast<SOUNDBUFFER_CALLBACK*>(b->Callback); }

// The object was built by placement new in KR_ALLOC memory, so it is destroyed by hand and freed
// with KR_FREE; delete would go to the wrong allocator.
void DeleteCallback(SoundBuffer* b) {
    if (!b->Callback) return;
    Callback(b)->~SOUNDBUFFER_CALLBACK();
    KR_FREE(b->Callback);
    b->Callback = nullptr;
}

// The callback is made first because XAudio2 takes its address when the voice is created. If
// creation fails it is deleted again and Device is left alone.
int VoiceCreate(SoundBuffer* b, const K_WAVEFORMATEX* format, float maxFrequencyRatio) {
    if (!g_xaudio.Engine) return -1;
    void* mem = KR_ALLOC(sizeof(SOUNDBUFFER_CALLBACK));
    if (!mem) return -1;
    b->Callback = new (mem) SOUNDBUFFER_CALLBACK(b);
    void* voice = nullptr;
    auto* callback = static_cast<K_IXAudio2VoiceCallback*>(Callback(b));
    HRESULT hr = VtableCall<HRESULT>(g_xaudio.Engine, g_xaudio.slots->CreateSourceVoice, &voice,
                                     reinterpret_cast<const WAVEFORMATEX*>(format), UINT32(0), maxFrequencyRatio, callback,
                                     static_cast<const void*>(nullptr), static_cast<const void*>(nullptr));
    if (FAILED(hr) || !voice) {
        DeleteCallback(b);
        return -1;
    }
    b->Device = voice;
    return 0;
}

// DestroyVoice waits for the audio thread to finish with the voice, so only afterwards can the
// callback go; the other way round, a pass could call into freed memory. Voices must be destroyed
// before ClosePulled releases the engine.
void VoiceDestroy(SoundBuffer* b) {
    if (b->Device) VtableCall<void>(b->Device, g_xaudio.slots->DestroyVoice);
    b->Device = nullptr;
    DeleteCallback(b);
}

int Result(HRESULT hr) { return FAILED(hr) ? -1 : 0; }

int VoiceStart(SoundBuffer* b) {
    return Result(VtableCall<HRESULT>(b->Device, g_xaudio.slots->Start, UINT32(0), UINT32(0)));
}
int VoiceStop(SoundBuffer* b) {
    // Stopping keeps the queued pieces and the position, so VoiceStart resumes there; VoiceFlush
    // is what drops the queue.
    return Result(VtableCall<HRESULT>(b->Device, g_xaudio.slots->Start + kStop, UINT32(0), UINT32(0)));
}
// XAudio2 copies the small descriptor but not the samples, so data must stay valid until
// OnBufferEnd returns context. Zero play and loop fields mean the whole piece, played once.
int VoiceSubmit(SoundBuffer* b, const void* data, uint32_t bytes, void* context) {
    K_XAUDIO2_BUFFER x = {0, bytes, static_cast<const BYTE*>(data), 0, 0, 0, 0, 0, context};
    return Result(VtableCall<HRESULT>(b->Device, g_xaudio.slots->Start + kSubmit,
                                      static_cast<const K_XAUDIO2_BUFFER*>(&x), static_cast<const void*>(nullptr)));
}
int VoiceFlush(SoundBuffer* b) { return Result(VtableCall<HRESULT>(b->Device, g_xaudio.slots->Start + kFlush)); }
// The ratio is limited by the maxFrequencyRatio given to VoiceCreate; 2.0 plays an octave higher.
int VoiceSetFrequencyRatio(SoundBuffer* b, float ratio) {
    return Result(VtableCall<HRESULT>(b->Device, g_xaudio.slots->Start + kSetFrequencyRatio, ratio, UINT32(0)));
}
// levels needs one float per channel, and channels must equal the voice's own channel count.
int VoiceSetChannelVolumes(SoundBuffer* b, int channels, const float* levels) {
    return Result(
        VtableCall<HRESULT>(b->Device, g_xaudio.slots->SetChannelVolumes, UINT32(channels), levels, UINT32(0)));
}

}  // namespace

// Read only in OpenPulled, so it affects the next opening and not an engine already running.
void SetXAudio2ComOnlyForTest(int on) { g_comOnly = on; }

void FillXAudio2Backend(SoundPulledDevice* t) {
    t->Open = OpenPulled;
    t->Close = ClosePulled;
    t->VoiceCreate = VoiceCreate;
    t->VoiceDestroy = VoiceDestroy;
    t->VoiceStart = VoiceStart;
    t->VoiceStop = VoiceStop;
    t->VoiceSubmit = VoiceSubmit;
    t->VoiceFlush = VoiceFlush;
    t->VoiceSetFrequencyRatio = VoiceSetFrequencyRatio;
    t->VoiceSetChannelVolumes = VoiceSetChannelVolumes;
}

}  // namespace Korin
