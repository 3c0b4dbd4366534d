// KrSoundDirectSound.cpp - the pushed back end: the DirectSound object through COM, the
// primary buffer's format, the looping silent buffer that keeps the device running, the
// device and capability lines in the log, and the secondary buffers behind SoundBuffer.
// "DSOUND.DLL" is loaded only to enumerate the devices for the log.
#include "KrSoundWinCompat.h"

#include "../KrLog.h"
#include "../KrSound.h"
#include "../KrSoundDevice.h"
#include "KrSystemDll.h"

#include <dsound.h>

#include <cstdarg>
#include <cstdio>

namespace Korin {

namespace {

// {47D4D946-62E8-11CF-93BC-444553540000}, {279AFA83-4981-11CE-A521-0020AF0BE560}
const GUID kClsidDirectSound = {0x47d4d946, 0x62e8, 0x11cf, {0x93, 0xbc, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID kIidDirectSound = {0x279afa83, 0x4981, 0x11ce, {0xa5, 0x21, 0x00, 0x20, 0xaf, 0x0b, 0xe5, 0x60}};

// These three interfaces belong to this back end and a null one does not exist at the moment. A
// non-null Object is what BufferCreate takes as the sign that the device is open.
struct DirectSoundState {
    IDirectSound* Object;
    IDirectSoundBuffer* Primary;
    IDirectSoundBuffer* Silent;
};
DirectSoundState g_dsound;

// A log piece that continues the current line.
void LogPiece(const char* format, ...) {
    // A piece longer than 511 bytes is cut short, since vsnprintf keeps the last byte for the
    // terminator.
    char text[512];
    va_list a;
    va_start(a, format);
    std::vsnprintf(text, sizeof text, format, a);
    va_end(a);
    LogWrite(text);
}

const char* Ok(DWORD flags, DWORD bit) { return (flags & bit) ? "OK" : "NO"; }

// Runs once per device while LogDevices is enumerating; TRUE asks for the next device. Null
// strings become empty ones because %s must not receive a null pointer.
BOOL CALLBACK EnumerateDevice(LPGUID, LPCSTR description, LPCSTR module, LPVOID) {
    LogFormat("モジュール名:%15s  ドライバ記述:%s ", module ? module : "", description ? description : "");
    return TRUE;
}

// Serves both ClosePushed and the failure paths of OpenPushed, so it copes with a half-built
// state. The buffers go before the object that made them, and the reset at the end turns a second
// call into a no-op.
void Release() {
    if (g_dsound.Primary) {
        g_dsound.Primary->Stop();
        g_dsound.Primary->Release();
    }
    if (g_dsound.Silent) {
        g_dsound.Silent->Stop();
        g_dsound.Silent->Release();
    }
    if (g_dsound.Object) g_dsound.Object->Release();
    g_dsound = DirectSoundState{};
}

void CreateSilentBuffer() {
    // The fields depend on each other: 2 channels of 16 bits make 4 bytes per frame, and 44100
    // frames of 4 bytes make 176400 bytes per second.
    WAVEFORMATEX f = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    DSBUFFERDESC d = {};
    d.dwSize = sizeof d;
    // Global focus keeps the buffer playing when another program's window is in front.
    d.dwFlags = DSBCAPS_GLOBALFOCUS | DSBCAPS_STATIC;
    // 4 * 100 = 400 bytes, that is 100 frames or a little over 2 ms per loop.
    d.dwBufferBytes = f.nBlockAlign * 100;
    d.lpwfxFormat = &f;
    // Nothing is returned from here: without the silent buffer OpenPushed still succeeds, and the
    // null pointer makes Release skip it.
    if (FAILED(g_dsound.Object->CreateSoundBuffer(&d, &g_dsound.Silent, nullptr))) {
        g_dsound.Silent = nullptr;
        LogFormat("無音バッファの作成に失敗しました");
        return;
    }
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    if (FAILED(g_dsound.Silent->Lock(0, d.dwBufferBytes, &p1, &n1, &p2, &n2, 0))) {
        LogFormat("無音バッファのロックに失敗しました");
        g_dsound.Silent->Release();
        g_dsound.Silent = nullptr;
        return;
    }
    // Zero is silence for 16-bit samples, which are signed.
    ZeroMemory(p1, n1);
    if (p2) ZeroMemory(p2, n2);
    // The buffer has to be unlocked with the same pointers Lock gave before its contents may be
    // played.
    g_dsound.Silent->Unlock(p1, n1, p2, n2);
    g_dsound.Silent->Play(0, 0, DSBPLAY_LOOPING);
}

// Serves the log alone, so no failure in here affects opening. The zeroed caps make a failed
// GetCaps print as zeros and NO.
void LogDevices() {
    DSCAPS caps = {};
    // DirectSound checks dwSize to recognise the structure, so it must be set before the call.
    caps.dwSize = sizeof caps;
    g_dsound.Object->GetCaps(&caps);
    LogIndent();
    LogWrite("DirectSound デバイスを列挙します\n");
    HMODULE dll = LoadLibraryA("DSOUND.DLL");
    if (!dll) {
        LogWrite("DSOUND.DLL のロードに失敗しました\n");
    } else {
        using Enumerate = HRESULT(WINAPI*)(LPDSENUMCALLBACKA, LPVOID);
        auto enumerate = reinterpret_cast<Enumerate>(reinterpret_cast<void*>(GetProcAddress(dll, "DirectSoundEnumerateA")));
        if (!enumerate) LogWrite("DirectSound デバイスの列挙用関数のポインタ取得に失敗しました\n");
        else enumerate(EnumerateDevice, nullptr);
    }
    LogPiece("最大サンプリングレート:%.2fKHz 最小サンプリングレート:%.2fKHz ", caps.dwMaxSecondarySampleRate / 1000.0,
             caps.dwMinSecondarySampleRate / 1000.0);
    LogPiece("総サウンドメモリ領域:%.2fKB 空きサウンドメモリ領域:%.2fKB \n", caps.dwTotalHwMemBytes / 1024.0,
             caps.dwFreeHwMemBytes / 1024.0);
    LogWrite("利用可能サンプリング精度\n");
    LogPiece(" プライマリ １６bit = %s  ８bit = %s ", Ok(caps.dwFlags, DSCAPS_PRIMARY16BIT), Ok(caps.dwFlags, DSCAPS_PRIMARY8BIT));
    LogPiece(" セカンダリ １６bit = %s  ８bit = %s \n", Ok(caps.dwFlags, DSCAPS_SECONDARY16BIT),
             Ok(caps.dwFlags, DSCAPS_SECONDARY8BIT));
    LogWrite("利用可能チャンネル\n");
    LogPiece(" プライマリ MONO = %s  STEREO = %s ", Ok(caps.dwFlags, DSCAPS_PRIMARYMONO), Ok(caps.dwFlags, DSCAPS_PRIMARYSTEREO));
    LogPiece(" セカンダリ MONO = %s  STEREO = %s \n", Ok(caps.dwFlags, DSCAPS_SECONDARYMONO),
             Ok(caps.dwFlags, DSCAPS_SECONDARYSTEREO));
    // The enumeration has finished by now, so neither the entry point nor the strings it passed
    // are needed any longer.
    if (dll) FreeLibrary(dll);
    LogUnindent();
}

// Builds the device in a fixed order: object, Initialize, cooperative level, primary buffer,
// format, silent buffer. A step that the device cannot do without logs its message, releases what
// exists and returns LogWrite's result or -1; success is 0.
int OpenPushed() {
    g_dsound = DirectSoundState{};
    LogWrite("DirectSound インターフェースの取得を行います....  ");
    void* object = nullptr;
    // The pointer comes from ole32 through LoadSystemLibraries, which therefore has to run before
    // this.
    if (!SystemDll.CoCreateInstance ||
        SystemDll.CoCreateInstance(kClsidDirectSound, nullptr, 7, kIidDirectSound, &object) < 0 || !object)
        return LogWrite("DirectSoundインターフェースの取得に失敗しました\n");
    g_dsound.Object = static_cast<IDirectSound*>(object);
    LogWrite("成功\n");
    LogWrite("引き続きインターフェースの初期化処理...  ");
    // An object made by CoCreateInstance must be initialized before its other methods work; null
    // selects the default device.
    HRESULT hr = g_dsound.Object->Initialize(nullptr);
    if (FAILED(hr)) {
        LogWrite("初期化に失敗しました\n");
        LogFormat("エラーコード %x", unsigned(hr));
        Release();
        return -1;
    }
    LogWrite("成功\n");
    // Priority level is what permits the SetFormat call on the primary buffer below. The desktop
    // window stands in for a window of the program, so none has to exist yet.
    if (FAILED(g_dsound.Object->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY))) {
        Release();
        return LogWrite("DirectSoundの協調レベルの設定に失敗しました\n");
    }
    DSBUFFERDESC d = {};
    d.dwSize = sizeof d;
    // A primary buffer must be described with no size and no format, which the zeroed fields
    // provide; its format is set separately below.
    d.dwFlags = DSBCAPS_PRIMARYBUFFER;
    if (FAILED(g_dsound.Object->CreateSoundBuffer(&d, &g_dsound.Primary, nullptr))) {
        g_dsound.Primary = nullptr;
        Release();
        return LogWrite("DirectSoundのプライマリサウンドバッファの作成に失敗しました\n");
    }
    DSCAPS caps = {};
    caps.dwSize = sizeof caps;
    g_dsound.Object->GetCaps(&caps);
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = (caps.dwFlags & DSCAPS_PRIMARYSTEREO) ? 2 : 1;
    f.wBitsPerSample = (caps.dwFlags & DSCAPS_PRIMARY16BIT) ? 16 : 8;
    // Caps the rate at 44100: a device maximum of 48000 gives 44100, while 22050 stays 22050.
    f.nSamplesPerSec = caps.dwMaxSecondarySampleRate > 44099 ? 44100 : caps.dwMaxSecondarySampleRate;
    // Stereo at 16 bits gives 2 * 16 / 8 = 4 bytes per frame, mono at 8 bits gives 1.
    f.nBlockAlign = WORD(f.nChannels * f.wBitsPerSample / 8);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    // A refused format is only logged; the device stays open with the format it had.
    if (FAILED(g_dsound.Primary->SetFormat(&f))) LogWrite("DirectSoundのプライマリサウンドバッファのフォーマット設定に失敗しました\n");
    CreateSilentBuffer();
    LogDevices();
    return 0;
}

// Releases only the device's own three interfaces. Buffers made by BufferCreate are not tracked
// here and each needs its own BufferRelease.
void ClosePushed() {
    Release();
    LogWrite("DirectSound の終了処理は正常に終了しました\n");
}

// Device holds the interface stored by BufferCreate. Apart from BufferRelease, the functions below
// do not test it, so they need a successfully created buffer.
IDirectSoundBuffer* Dsb(SoundBuffer* b) { return static_cast<IDirectSoundBuffer*>(b->Device); }
// Success codes other than S_OK count as success too, because FAILED looks only at the sign.
int Result(HRESULT hr) { return FAILED(hr) ? -1 : 0; }

// Copies the caller's description into a real DSBUFFERDESC, so that dwSize is right and the
// remaining fields are zero. Device is written only on success.
int BufferCreate(SoundBuffer* b, const K_DSBUFFERDESC* desc) {
    if (!g_dsound.Object) return -1;
    DSBUFFERDESC d = {};
    d.dwSize = sizeof d;
    d.dwFlags = desc->dwFlags;
    d.dwBufferBytes = desc->dwBufferBytes;
    // The cast relies on the caller's format structure having the layout of WAVEFORMATEX.
    d.lpwfxFormat = reinterpret_cast<WAVEFORMATEX*>(desc->lpwfxFormat);
    IDirectSoundBuffer* buffer = nullptr;
    if (FAILED(g_dsound.Object->CreateSoundBuffer(&d, &buffer, nullptr)) || !buffer) return -1;
    b->Device = buffer;
    return 0;
}

void BufferRelease(SoundBuffer* b) {
    if (b->Device) Dsb(b)->Release();
    b->Device = nullptr;
}

// Play goes on from the current position; use BufferSetPosition first to start elsewhere.
int BufferPlay(SoundBuffer* b, int loop) { return Result(Dsb(b)->Play(0, 0, loop ? DSBPLAY_LOOPING : 0)); }
int BufferStop(SoundBuffer* b) { return Result(Dsb(b)->Stop()); }
int BufferGetStatus(SoundBuffer* b, uint32_t* status) {
    DWORD s = 0;
    HRESULT hr = Dsb(b)->GetStatus(&s);
    *status = s;
    return Result(hr);
}
// A range that runs past the end comes back in two parts: in a 1000-byte buffer, offset 900 with
// 300 bytes gives 100 bytes at p1 and 200 at p2, from the buffer's start. Hand both parts back to
// BufferUnlock. The sizes are 0 if the lock fails.
int BufferLock(SoundBuffer* b, uint32_t offset, uint32_t bytes, void** p1, uint32_t* s1, void** p2, uint32_t* s2) {
    DWORD n1 = 0, n2 = 0;
    *p2 = nullptr;
    HRESULT hr = Dsb(b)->Lock(offset, bytes, p1, &n1, p2, &n2, 0);
    *s1 = n1;
    *s2 = n2;
    return Result(hr);
}
int BufferUnlock(SoundBuffer* b, void* p1, uint32_t s1, void* p2, uint32_t s2) {
    return Result(Dsb(b)->Unlock(p1, s1, p2, s2));
}
int BufferGetPosition(SoundBuffer* b, uint32_t* play, uint32_t* write) {
    DWORD p = 0, w = 0;
    HRESULT hr = Dsb(b)->GetCurrentPosition(&p, &w);
    *play = p;
    *write = w;
    return Result(hr);
}
int BufferSetPosition(SoundBuffer* b, uint32_t bytes) { return Result(Dsb(b)->SetCurrentPosition(bytes)); }
// Volume and pan pass through unscaled, in DirectSound's hundredths of a decibel.
int BufferSetVolume(SoundBuffer* b, int volume) { return Result(Dsb(b)->SetVolume(volume)); }
int BufferSetPan(SoundBuffer* b, int pan) { return Result(Dsb(b)->SetPan(pan)); }
int BufferSetFrequency(SoundBuffer* b, uint32_t hz) { return Result(Dsb(b)->SetFrequency(hz)); }

}  // namespace

void FillDirectSoundBackend(SoundPushedDevice* t) {
    t->Open = OpenPushed;
    t->Close = ClosePushed;
    t->BufferCreate = BufferCreate;
    t->BufferRelease = BufferRelease;
    t->BufferPlay = BufferPlay;
    t->BufferStop = BufferStop;
    t->BufferGetStatus = BufferGetStatus;
    t->BufferLock = BufferLock;
    t->BufferUnlock = BufferUnlock;
    t->BufferGetPosition = BufferGetPosition;
    t->BufferSetPosition = BufferSetPosition;
    t->BufferSetVolume = BufferSetVolume;
    t->BufferSetPan = BufferSetPan;
    t->BufferSetFrequency = BufferSetFrequency;
}

}  // namespace Korin
