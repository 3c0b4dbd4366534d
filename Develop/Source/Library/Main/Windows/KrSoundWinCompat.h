// KrSoundWinCompat.h - the library's own declarations of the XAudio2 and X3DAudio
// interfaces it uses, for both interface generations (2.7 through COM, 2.8 from
// "XAudio2_8.dll"), and the shared pieces of the Windows sound back ends.
//
// XAudio2 2.7 and 2.8 differ in their vtables (2.7's engine has GetDeviceCount,
// GetDeviceDetails and Initialize before the rest; only 2.8's mastering voice has
// GetChannelMask), so the engine is called through vtable slots chosen by the version;
// the voices' slots happen to agree. The voice callback, whose layout is the same in
// both, is a class of ours.
#pragma once

#include <windows.h>
#include <mmreg.h>

#include <cstdint>

namespace Korin {

struct SoundBuffer;
struct SoundPulledDevice;
struct SoundPushedDevice;

#pragma pack(push, 1)
struct K_XAUDIO2_BUFFER {
    UINT32 Flags;
    UINT32 AudioBytes;
    const BYTE* pAudioData;
    UINT32 PlayBegin;
    UINT32 PlayLength;
    UINT32 LoopBegin;
    UINT32 LoopLength;
    UINT32 LoopCount;
    void* pContext;
};

struct K_WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    WORD wValidBitsPerSample;
    DWORD dwChannelMask;
    GUID SubFormat;
};

// XAudio2 2.7's device description.
struct K_XAUDIO2_DEVICE_DETAILS {
    WCHAR DeviceID[256];
    WCHAR DisplayName[256];
    UINT32 Role;
    K_WAVEFORMATEXTENSIBLE OutputFormat;
};
#pragma pack(pop)

// The voice callback interface: no IUnknown, the same slots in 2.7 and 2.8.
class K_IXAudio2VoiceCallback {
public:
    virtual void STDMETHODCALLTYPE OnVoiceProcessingPassStart(UINT32 bytesRequired) = 0;
    virtual void STDMETHODCALLTYPE OnVoiceProcessingPassEnd() = 0;
    virtual void STDMETHODCALLTYPE OnStreamEnd() = 0;
    virtual void STDMETHODCALLTYPE OnBufferStart(void* context) = 0;
    virtual void STDMETHODCALLTYPE OnBufferEnd(void* context) = 0;
    virtual void STDMETHODCALLTYPE OnLoopEnd(void* context) = 0;
    virtual void STDMETHODCALLTYPE OnVoiceError(void* context, HRESULT error) = 0;
};

// Calls slot index of a COM-style object's vtable (stdcall, the object first).
template <typename R, typename... A>
R VtableCall(void* object, int index, A... args) {
    using Fn = R(STDMETHODCALLTYPE*)(void*, A...);
    void** vtable = *static_cast<void***>(object);
    return reinterpret_cast<Fn>(vtable[index])(object, args...);
}

// 1: skip "XAudio2_8.dll" and take the COM path (2.7/2.6), so that tests reach it on
// systems that have both.
void SetXAudio2ComOnlyForTest(int on);

// The halves of the back-end table each file fills (Windows/KrSoundWin.cpp).
void FillXAudio2Backend(SoundPulledDevice* half);
void FillDirectSoundBackend(SoundPushedDevice* half);

}  // namespace Korin
