// Proves the sound chain under Wine: loads "dsound.dll" by name and plays about 0.2 s
// of a 440 Hz tone through a DirectSound secondary buffer. The driving script
// (dsound_smoke.sh) records the PulseAudio sink while it plays.
#include <windows.h>
#include <mmreg.h>
#include <dsound.h>

#include <cmath>
#include <cstdio>

int main() {
    HWND window = CreateWindowA("STATIC", "dsound smoke", WS_POPUP, 0, 0, 16, 16, nullptr, nullptr, nullptr, nullptr);
    HMODULE dll = LoadLibraryA("dsound.dll");
    using Create8 = HRESULT(WINAPI*)(LPCGUID, LPDIRECTSOUND8*, LPUNKNOWN);
    auto create =
        dll ? reinterpret_cast<Create8>(reinterpret_cast<void*>(GetProcAddress(dll, "DirectSoundCreate8"))) : nullptr;
    IDirectSound8* ds = nullptr;
    if (!create || FAILED(create(nullptr, &ds, nullptr))) {
        std::printf("DirectSoundCreate8 failed\n");
        return 2;
    }
    ds->SetCooperativeLevel(window, DSSCL_PRIORITY);
    const DWORD rate = 44100, bytes = rate * 2 / 5;  // 0.2 s of mono 16-bit
    WAVEFORMATEX wf = {WAVE_FORMAT_PCM, 1, rate, rate * 2, 2, 16, 0};
    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;
    desc.dwBufferBytes = bytes;
    desc.lpwfxFormat = &wf;
    IDirectSoundBuffer* buffer = nullptr;
    if (FAILED(ds->CreateSoundBuffer(&desc, &buffer, nullptr))) {
        std::printf("CreateSoundBuffer failed\n");
        return 3;
    }
    void* p = nullptr;
    DWORD n = 0;
    if (FAILED(buffer->Lock(0, bytes, &p, &n, nullptr, nullptr, 0))) return 4;
    auto* s = static_cast<short*>(p);
    for (DWORD i = 0; i < n / 2; i++) s[i] = static_cast<short>(12000 * std::sin(i * 2 * 3.14159265 * 440 / rate));
    buffer->Unlock(p, n, nullptr, 0);
    buffer->Play(0, 0, 0);
    Sleep(400);
    buffer->Stop();
    buffer->Release();
    ds->Release();
    std::printf("played\n");
    return 0;
}
