// KrSystemDll.cpp - loads and releases the optional system DLLs by name.
#include "KrSystemDll.h"

#include <mmsystem.h>

#include <cstring>

namespace Korin {

// Fills one global table with entry points of system DLLs, so that other code can call them
// without linking to them. LoadSystemLibraries must run before the table is used; until then,
// being static, it holds only nulls. Each module handle guards its group of pointers: a set handle
// means the group has been looked up, and ReleaseSystemLibraries clears both together.
SystemDllTable SystemDll;

namespace {

void Load(HMODULE& module, const char* name) {
    if (!module) module = LoadLibraryA(name);
}

void Free(HMODULE& module) {
    if (module) FreeLibrary(module);
    module = nullptr;
}

}  // namespace

void LoadSystemLibraries() {
    SystemDllTable& t = SystemDll;
    // A loaded DLL is skipped, so a repeated call changes nothing, while one that failed before
    // gets another try. Calls are not counted: a single release undoes them all.
    if (!t.ws2_32) {
        Load(t.ws2_32, "ws2_32.dll");
// One list yields both the field and the export name: send becomes Resolve(t.ws2_32, t.ws2.send,
// "send").
#define KR_RESOLVE(name) Resolve(t.ws2_32, t.ws2.name, #name);
        KR_WS2_FUNCTIONS(KR_RESOLVE)
#undef KR_RESOLVE
    }
    if (!t.imm32) {
        Load(t.imm32, "Imm32.dll");
#define KR_RESOLVE(name) Resolve(t.imm32, t.imm.name, #name);
        KR_IMM_FUNCTIONS(KR_RESOLVE)
#undef KR_RESOLVE
    }
    if (!t.winmm) {
        Load(t.winmm, "winmm.dll");
        Resolve(t.winmm, t.timeSetEvent, "timeSetEvent");
        Resolve(t.winmm, t.timeKillEvent, "timeKillEvent");
        Resolve(t.winmm, t.timeBeginPeriod, "timeBeginPeriod");
        Resolve(t.winmm, t.timeEndPeriod, "timeEndPeriod");
        Resolve(t.winmm, t.timeGetTime, "timeGetTime");
        Resolve(t.winmm, t.timeGetDevCaps, "timeGetDevCaps");
        Resolve(t.winmm, t.joyGetPosEx, "joyGetPosEx");
        Resolve(t.winmm, t.joyGetDevCapsA, "joyGetDevCapsA");
        Resolve(t.winmm, t.mciSendCommandA, "mciSendCommandA");
    }
    if (!t.ole32) {
        Load(t.ole32, "ole32.dll");
// These fields sit directly in the table, with their real signatures, rather than in a nested
// struct.
#define KR_RESOLVE(name) Resolve(t.ole32, t.name, #name);
        KR_OLE_FUNCTIONS(KR_RESOLVE)
#undef KR_RESOLVE
    }
    if (!t.comctl32) {
        Load(t.comctl32, "comctl32.dll");
        Resolve(t.comctl32, t.InitCommonControls, "InitCommonControls");
    }
    if (!t.dwmapi) {
        Load(t.dwmapi, "dwmapi.dll");
        Resolve(t.dwmapi, t.DwmEnableComposition, "DwmEnableComposition");
    }
    if (!t.user32) {
        Load(t.user32, "User32.dll");
        Resolve(t.user32, t.WINNLSEnableIME, "WINNLSEnableIME");
    }
}

// The pointers must go with their module, since they would otherwise lead into unloaded code and
// still pass a null test.
void ReleaseSystemLibraries() {
    SystemDllTable& t = SystemDll;
    Free(t.dwmapi);
    t.DwmEnableComposition = nullptr;
    Free(t.user32);
    t.WINNLSEnableIME = nullptr;
    Free(t.ws2_32);
    std::memset(&t.ws2, 0, sizeof t.ws2);
    Free(t.imm32);
    std::memset(&t.imm, 0, sizeof t.imm);
    Free(t.winmm);
    t.timeSetEvent = nullptr;
    t.timeKillEvent = nullptr;
    t.timeBeginPeriod = nullptr;
    t.timeEndPeriod = nullptr;
    t.timeGetTime = nullptr;
    t.timeGetDevCaps = nullptr;
    t.joyGetPosEx = nullptr;
    t.joyGetDevCapsA = nullptr;
    t.mciSendCommandA = nullptr;
    Free(t.ole32);
#define KR_CLEAR(name) t.name = nullptr;
    KR_OLE_FUNCTIONS(KR_CLEAR)
#undef KR_CLEAR
    Free(t.comctl32);
    t.InitCommonControls = nullptr;
}

}  // namespace Korin
