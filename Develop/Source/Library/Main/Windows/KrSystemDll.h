// KrSystemDll.h - the optional system DLLs, loaded by name at start-up.
//
// Every entry is looked up with GetProcAddress; a DLL or function that is missing
// leaves a null pointer, and each caller tests its pointer before use. Nothing here
// logs. The table is filled by LoadSystemLibraries and cleared by
// ReleaseSystemLibraries (dwmapi, User32, ws2_32, Imm32, winmm, ole32, comctl32).
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <objbase.h>

namespace Korin {

#define KR_WS2_FUNCTIONS(X)                                                                            \
    X(WSAGetLastError) X(WSAStartup) X(WSACleanup) X(WSAAsyncSelect) X(getaddrinfo) X(gethostbyaddr)     \
    X(gethostbyname) X(gethostname) X(ntohs) X(htons) X(connect) X(socket) X(send) X(sendto) X(recvfrom) \
    X(accept) X(closesocket) X(shutdown) X(listen) X(bind) X(inet_addr) X(recv)
#define KR_IMM_FUNCTIONS(X)                                                                             \
    X(ImmGetContext) X(ImmReleaseContext) X(ImmGetOpenStatus) X(ImmGetConversionStatus) X(ImmNotifyIME) \
    X(ImmSetOpenStatus) X(ImmGetCandidateListA) X(ImmGetCandidateListCountA) X(ImmGetCompositionStringA) \
    X(ImmSetCompositionStringA)
#define KR_OLE_FUNCTIONS(X) \
    X(CoCreateInstance) X(CoTaskMemAlloc) X(CoTaskMemFree) X(CoInitializeEx) X(CoFreeUnusedLibraries) X(CoUninitialize)

struct SystemDllTable {
    HMODULE ws2_32, imm32, winmm, ole32, comctl32, dwmapi, user32;

    // ws2_32 and Imm32 serve services that take their entry points as plain addresses.
#define KR_DECLARE_PROC(name) FARPROC name;
    struct { KR_WS2_FUNCTIONS(KR_DECLARE_PROC) } ws2;
    struct { KR_IMM_FUNCTIONS(KR_DECLARE_PROC) } imm;
#undef KR_DECLARE_PROC

    // winmm
    UINT(WINAPI* timeSetEvent)(UINT, UINT, LPTIMECALLBACK, DWORD_PTR, UINT);
    UINT(WINAPI* timeKillEvent)(UINT);
    UINT(WINAPI* timeBeginPeriod)(UINT);
    UINT(WINAPI* timeEndPeriod)(UINT);
    DWORD(WINAPI* timeGetTime)();
    UINT(WINAPI* timeGetDevCaps)(LPTIMECAPS, UINT);
    UINT(WINAPI* joyGetPosEx)(UINT, LPJOYINFOEX);
    UINT(WINAPI* joyGetDevCapsA)(UINT_PTR, LPJOYCAPSA, UINT);
    DWORD(WINAPI* mciSendCommandA)(UINT, UINT, DWORD_PTR, DWORD_PTR);

    // ole32
    HRESULT(WINAPI* CoCreateInstance)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
    LPVOID(WINAPI* CoTaskMemAlloc)(SIZE_T);
    void(WINAPI* CoTaskMemFree)(LPVOID);
    HRESULT(WINAPI* CoInitializeEx)(LPVOID, DWORD);
    void(WINAPI* CoFreeUnusedLibraries)();
    void(WINAPI* CoUninitialize)();

    // comctl32, dwmapi, User32
    void(WINAPI* InitCommonControls)();
    HRESULT(WINAPI* DwmEnableComposition)(UINT);
    BOOL(WINAPI* WINNLSEnableIME)(HWND, BOOL);
};

extern SystemDllTable SystemDll;

// Fills slot with the named entry point of module; null when either is missing.
template <typename T>
inline void Resolve(HMODULE module, T& slot, const char* name) {
    slot = module ? reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

void LoadSystemLibraries();
void ReleaseSystemLibraries();

}  // namespace Korin
