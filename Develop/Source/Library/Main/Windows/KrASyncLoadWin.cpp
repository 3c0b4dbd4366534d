// KrASyncLoadWin.cpp - CoCreateInstance on behalf of a loading thread.
#include "KrASyncLoadWin.h"

#include "../KrASyncLoad.h"
#include "KrSystemDll.h"

namespace Korin {

namespace {

// Creates COM objects through the CoCreateInstance pointer of the SystemDll table. A call from a
// loading thread is packed into the integer arguments of a MainThreadRequest, unpacked by
// CreateOnMainThread, and its HRESULT travels back as an integer; other threads go straight to
// CreateDirect. Without that pointer the result is REGDB_E_CLASSNOTREG and a null object.
HRESULT CreateDirect(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, void** object) {
    if (!SystemDll.CoCreateInstance) {
        if (object) *object = nullptr;
        return REGDB_E_CLASSNOTREG;
    }
    return SystemDll.CoCreateInstance(clsid, outer, context, iid, object);
}

intptr_t CreateOnMainThread(MainThreadRequest* r) {
    return static_cast<intptr_t>(CreateDirect(*reinterpret_cast<const CLSID*>(r->args[0]),
                                              reinterpret_cast<LPUNKNOWN>(r->args[1]), static_cast<DWORD>(r->args[2]),
                                              *reinterpret_cast<const IID*>(r->args[3]),
                                              reinterpret_cast<void**>(r->args[4])));
}

}  // namespace

HRESULT LoaderCoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, void** object) {
    if (!IsLoadingThread()) return CreateDirect(clsid, outer, context, iid, object);
    // The request, and the two references whose addresses it carries, live only as long as this
    // call, so RunOnMainThread has to finish before it returns.
    MainThreadRequest r{};
    r.function = CreateOnMainThread;
    r.args[0] = reinterpret_cast<intptr_t>(&clsid);
    r.args[1] = reinterpret_cast<intptr_t>(outer);
    r.args[2] = static_cast<intptr_t>(context);
    r.args[3] = reinterpret_cast<intptr_t>(&iid);
    r.args[4] = reinterpret_cast<intptr_t>(object);
    return static_cast<HRESULT>(RunOnMainThread(&r));
}

}  // namespace Korin
