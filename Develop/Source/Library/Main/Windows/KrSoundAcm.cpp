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

// Converts compressed sound to PCM with the codecs installed in Windows, through entry points
// looked up at run time and kept in one shared structure. Load must succeed before the other
// functions are used, since they call through those pointers without testing them. A conversion
// then usually goes from SuggestPcm, which picks a PCM format, to Open, OutputSize, Convert and
// Close. Suggested formats are remembered in a small table guarded by a lock.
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
// A null Module means not loaded; Unload resets the whole structure to that state.
AcmModule g_acm;

// acmFormatSuggest asks every installed codec in turn, which costs tens of milliseconds
// per call; the answer for a given source format never changes, so the last few are kept.
struct SuggestEntry {
    // Holds the raw bytes of the source format, of which only the first sourceSize count.
    unsigned char source[64];
    int sourceSize;
    K_WAVEFORMATEX pcm;
};
SuggestEntry g_suggested[8];
// The count says how many entries are filled, and the other index is the slot to be written next.
int g_suggestedCount = 0, g_suggestedNext = 0;
KrSysLock g_suggestLock;
// The lock is set up by the first Load and kept through Unload, so a reload does not initialise it
// again.
bool g_suggestLockReady = false;


// Takes its function type from the slot it fills, so each pointer gets the signature declared in
// AcmModule. Returns false when the DLL lacks the name.
template <typename T>
bool Resolve(T& slot, const char* name) {
    slot = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(g_acm.Module, name)));
    return slot != nullptr;
}

// Streams must be closed before this, because the pointer that Close calls is cleared here.
void Unload() {
    if (g_acm.Module) FreeLibrary(g_acm.Module);
    g_acm = AcmModule{};
    g_suggestedCount = g_suggestedNext = 0;  // the codecs may differ after a reload
}

// Calls are not counted: a repeated Load returns 0 at once, and a single Unload undoes them all.
int Load() {
    if (!g_suggestLockReady) {
        KrSysLockInit(&g_suggestLock);
        g_suggestLockReady = true;
    }
    if (g_acm.Module) return 0;
    g_acm.Module = LoadLibraryA("msacm32.dll");
    if (!g_acm.Module) return -1;
    // All eight entry points are needed; the first one missing unloads the DLL, so a partly filled
    // table is never left behind.
    if (!Resolve(g_acm.acmFormatSuggest, "acmFormatSuggest") || !Resolve(g_acm.acmStreamOpen, "acmStreamOpen") ||
        !Resolve(g_acm.acmStreamClose, "acmStreamClose") || !Resolve(g_acm.acmMetrics, "acmMetrics") ||
        !Resolve(g_acm.acmStreamPrepareHeader, "acmStreamPrepareHeader") ||
        !Resolve(g_acm.acmStreamConvert, "acmStreamConvert") ||
        !Resolve(g_acm.acmStreamUnprepareHeader, "acmStreamUnprepareHeader") ||
        !Resolve(g_acm.acmStreamSize, "acmStreamSize")) {
        Unload();
        return -1;
    }
    return 0;
}

int MaxFormatSize() {
    DWORD size = 0;
    if (g_acm.acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &size) != 0) return -1;
    return int(size);
}

// Size in bytes of a format header with its extra data. PCM counts as 16 because its cbSize field
// may be absent and must not be read. An MP3 format with a cbSize of 12 gives 30.
int FormatBytes(const void* source) {
    const auto* f = static_cast<const WAVEFORMATEX*>(source);
    return f->wFormatTag == WAVE_FORMAT_PCM ? 16 : 18 + f->cbSize;
}

int SuggestUncached(const void* source, K_WAVEFORMATEX* pcm) {
    WAVEFORMATEX dest;
    ZeroMemory(&dest, sizeof dest);
    dest.wFormatTag = WAVE_FORMAT_PCM;
    auto* src = reinterpret_cast<LPWAVEFORMATEX>(const_cast<void*>(source));
    // The flag fixes only the format tag as PCM; the codec chooses the rate, channels and bits.
    if (g_acm.acmFormatSuggest(nullptr, src, &dest, sizeof(WAVEFORMATEX), ACM_FORMATSUGGESTF_WFORMATTAG) != 0)
        return -1;
    std::memcpy(pcm, &dest, sizeof *pcm);
    return 0;
}

int SuggestPcm(const void* source, K_WAVEFORMATEX* pcm) {
    int bytes = FormatBytes(source);
    // A header that does not fit an entry skips the table: a cbSize of 46 makes exactly 64 bytes
    // and fits, 47 does not.
    if (bytes > int(sizeof g_suggested[0].source)) return SuggestUncached(source, pcm);
    KrSysLockEnter(&g_suggestLock);
    for (int i = 0; i < g_suggestedCount; i++) {
        if (g_suggested[i].sourceSize == bytes && std::memcmp(g_suggested[i].source, source, size_t(bytes)) == 0) {
            *pcm = g_suggested[i].pcm;
            KrSysLockLeave(&g_suggestLock);
            return 0;
        }
    }
    // The lock is not held during the slow query. Two threads may then both ask about the same
    // format and store it twice, which costs a slot but gives the same answer.
    KrSysLockLeave(&g_suggestLock);
    if (SuggestUncached(source, pcm) != 0) return -1;
    KrSysLockEnter(&g_suggestLock);
    SuggestEntry& e = g_suggested[g_suggestedNext];
    std::memcpy(e.source, source, size_t(bytes));
    e.sourceSize = bytes;
    e.pcm = *pcm;
    // The slots are reused in a circle: a ninth format overwrites the first entry while the count
    // stays at 8. Failed queries are not stored.
    g_suggestedNext = (g_suggestedNext + 1) % 8;
    if (g_suggestedCount < 8) g_suggestedCount++;
    KrSysLockLeave(&g_suggestLock);
    return 0;
}

void* Open(const void* source, const K_WAVEFORMATEX* pcm) {
    HACMSTREAM stream = nullptr;
    WAVEFORMATEX dest;
    std::memcpy(&dest, pcm, sizeof dest);
    auto* src = reinterpret_cast<LPWAVEFORMATEX>(const_cast<void*>(source));
    // The non-realtime flag also admits codecs that cannot keep up with playback. The null driver
    // lets the system find a suitable one.
    if (g_acm.acmStreamOpen(&stream, nullptr, src, &dest, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) != 0)
        return nullptr;
    return stream;
}

void Close(void* stream) {
    if (stream) g_acm.acmStreamClose(static_cast<HACMSTREAM>(stream), 0);
}

// Converts one piece and reports how much was read and written. Only a failed preparation returns
// -1; a failed conversion returns 0 with both counts at 0, so callers must look at the counts.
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
    if (g_acm.acmStreamPrepareHeader(s, &h, 0) != 0) return -1;
    // Only whole blocks are converted, so sourceUsed can be less than sourceBytes, and the caller
    // has to present the remainder again.
    MMRESULT r = g_acm.acmStreamConvert(s, &h, ACM_STREAMCONVERTF_BLOCKALIGN);
    // Done whatever the conversion returned, because a prepared header must be unprepared before
    // its buffers are freed, and this one lives on the stack.
    g_acm.acmStreamUnprepareHeader(s, &h, 0);
    *sourceUsed = r == 0 ? int(h.cbSrcLengthUsed) : 0;
    *destUsed = r == 0 ? int(h.cbDstLengthUsed) : 0;
    return 0;
}

// Asks the codec how large a destination buffer the given number of source bytes needs. Returns -1
// for a null stream or a refused query.
int OutputSize(void* stream, int sourceBytes) {
    DWORD out = 0;
    if (!stream ||
        g_acm.acmStreamSize(static_cast<HACMSTREAM>(stream), DWORD(sourceBytes), &out, ACM_STREAMSIZEF_SOURCE) != 0)
        return -1;
    return int(out);
}

// The order must match the members of SoundAcmApi.
const SoundAcmApi kApi = {Load, Unload, MaxFormatSize, SuggestPcm, Open, Close, Convert, OutputSize};

}  // namespace

const SoundAcmApi* PlatformSoundAcm() { return &kApi; }

}  // namespace Korin
