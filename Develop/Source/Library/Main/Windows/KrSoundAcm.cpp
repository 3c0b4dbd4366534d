// KrSoundAcm.cpp - the Audio Compression Manager behind the converter's ACM decoders:
// "msacm32.dll" loaded by name with its eight entry points, format suggestion, streams
// and one-piece conversions. Owns the module; the converter owns the streams it opens.
#include "../KrSoundConvert.h"
#include "../KrSystem.h"

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include <cstring>

namespace Korin {

namespace {

struct AcmModule {
    HMODULE Module;
    MMRESULT(WINAPI* acmFormatSuggest)(HACMDRIVER, LPWAVEFORMATEX, LPWAVEFORMATEX, DWORD, DWORD);
    MMRESULT(WINAPI* acmStreamOpen)(LPHACMSTREAM, HACMDRIVER, LPWAVEFORMATEX, LPWAVEFORMATEX, LPWAVEFILTER, DWORD_PTR,
                                    DWORD_PTR, DWORD);
    MMRESULT(WINAPI* acmStreamClose)(HACMSTREAM, DWORD);
    MMRESULT(WINAPI* acmMetrics)(HACMOBJ, UINT, LPVOID);
    MMRESULT(WINAPI* acmStreamPrepareHeader)(HACMSTREAM, LPACMSTREAMHEADER, DWORD);
    MMRESULT(WINAPI* acmStreamConvert)(HACMSTREAM, LPACMSTREAMHEADER, DWORD);
    MMRESULT(WINAPI* acmStreamUnprepareHeader)(HACMSTREAM, LPACMSTREAMHEADER, DWORD);
    MMRESULT(WINAPI* acmStreamSize)(HACMSTREAM, DWORD, LPDWORD, DWORD);
};
AcmModule A;

// acmFormatSuggest asks every installed codec in turn, which costs tens of milliseconds
// per call; the answer for a given source format never changes, so the last few are kept.
struct SuggestEntry {
    unsigned char source[64];
    int sourceSize;
    K_WAVEFORMATEX pcm;
};
SuggestEntry gSuggested[8];
int gSuggestedCount = 0, gSuggestedNext = 0;
KrSysLock gSuggestLock;
bool gSuggestLockReady = false;


template <typename T>
bool Resolve(T& slot, const char* name) {
    slot = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(A.Module, name)));
    return slot != nullptr;
}

void Unload() {
    if (A.Module) FreeLibrary(A.Module);
    A = AcmModule{};
    gSuggestedCount = gSuggestedNext = 0;  // the codecs may differ after a reload
}

int Load() {
    if (!gSuggestLockReady) {
        KrSysLockInit(&gSuggestLock);
        gSuggestLockReady = true;
    }
    if (A.Module) return 0;
    A.Module = LoadLibraryA("msacm32.dll");
    if (!A.Module) return -1;
    if (!Resolve(A.acmFormatSuggest, "acmFormatSuggest") || !Resolve(A.acmStreamOpen, "acmStreamOpen") ||
        !Resolve(A.acmStreamClose, "acmStreamClose") || !Resolve(A.acmMetrics, "acmMetrics") ||
        !Resolve(A.acmStreamPrepareHeader, "acmStreamPrepareHeader") || !Resolve(A.acmStreamConvert, "acmStreamConvert") ||
        !Resolve(A.acmStreamUnprepareHeader, "acmStreamUnprepareHeader") || !Resolve(A.acmStreamSize, "acmStreamSize")) {
        Unload();
        return -1;
    }
    return 0;
}

int MaxFormatSize() {
    DWORD size = 0;
    if (A.acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &size) != 0) return -1;
    return int(size);
}

int FormatBytes(const void* source) {
    const auto* f = static_cast<const WAVEFORMATEX*>(source);
    return f->wFormatTag == WAVE_FORMAT_PCM ? 16 : 18 + f->cbSize;
}

int SuggestUncached(const void* source, K_WAVEFORMATEX* pcm) {
    WAVEFORMATEX dest;
    ZeroMemory(&dest, sizeof dest);
    dest.wFormatTag = WAVE_FORMAT_PCM;
    auto* src = reinterpret_cast<LPWAVEFORMATEX>(const_cast<void*>(source));
    if (A.acmFormatSuggest(nullptr, src, &dest, sizeof(WAVEFORMATEX), ACM_FORMATSUGGESTF_WFORMATTAG) != 0) return -1;
    std::memcpy(pcm, &dest, sizeof *pcm);
    return 0;
}

int SuggestPcm(const void* source, K_WAVEFORMATEX* pcm) {
    int bytes = FormatBytes(source);
    if (bytes > int(sizeof gSuggested[0].source)) return SuggestUncached(source, pcm);
    KrSysLockEnter(&gSuggestLock);
    for (int i = 0; i < gSuggestedCount; i++) {
        if (gSuggested[i].sourceSize == bytes && std::memcmp(gSuggested[i].source, source, size_t(bytes)) == 0) {
            *pcm = gSuggested[i].pcm;
            KrSysLockLeave(&gSuggestLock);
            return 0;
        }
    }
    KrSysLockLeave(&gSuggestLock);
    if (SuggestUncached(source, pcm) != 0) return -1;
    KrSysLockEnter(&gSuggestLock);
    SuggestEntry& e = gSuggested[gSuggestedNext];
    std::memcpy(e.source, source, size_t(bytes));
    e.sourceSize = bytes;
    e.pcm = *pcm;
    gSuggestedNext = (gSuggestedNext + 1) % 8;
    if (gSuggestedCount < 8) gSuggestedCount++;
    KrSysLockLeave(&gSuggestLock);
    return 0;
}

void* Open(const void* source, const K_WAVEFORMATEX* pcm) {
    HACMSTREAM stream = nullptr;
    WAVEFORMATEX dest;
    std::memcpy(&dest, pcm, sizeof dest);
    auto* src = reinterpret_cast<LPWAVEFORMATEX>(const_cast<void*>(source));
    if (A.acmStreamOpen(&stream, nullptr, src, &dest, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) != 0) return nullptr;
    return stream;
}

void Close(void* stream) {
    if (stream) A.acmStreamClose(static_cast<HACMSTREAM>(stream), 0);
}

int Convert(void* stream, const void* source, int sourceBytes, void* dest, int destBytes, int* sourceUsed,
            int* destUsed) {
    ACMSTREAMHEADER h;
    ZeroMemory(&h, sizeof h);
    h.cbStruct = sizeof h;
    h.pbSrc = static_cast<LPBYTE>(const_cast<void*>(source));
    h.cbSrcLength = DWORD(sourceBytes);
    h.pbDst = static_cast<LPBYTE>(dest);
    h.cbDstLength = DWORD(destBytes);
    auto s = static_cast<HACMSTREAM>(stream);
    if (A.acmStreamPrepareHeader(s, &h, 0) != 0) return -1;
    MMRESULT r = A.acmStreamConvert(s, &h, ACM_STREAMCONVERTF_BLOCKALIGN);
    A.acmStreamUnprepareHeader(s, &h, 0);
    *sourceUsed = r == 0 ? int(h.cbSrcLengthUsed) : 0;
    *destUsed = r == 0 ? int(h.cbDstLengthUsed) : 0;
    return 0;
}

int OutputSize(void* stream, int sourceBytes) {
    DWORD out = 0;
    if (!stream || A.acmStreamSize(static_cast<HACMSTREAM>(stream), DWORD(sourceBytes), &out, ACM_STREAMSIZEF_SOURCE) != 0)
        return -1;
    return int(out);
}

const SoundAcmApi kApi = {Load, Unload, MaxFormatSize, SuggestPcm, Open, Close, Convert, OutputSize};

}  // namespace

const SoundAcmApi* PlatformSoundAcm() { return &kApi; }

}  // namespace Korin
