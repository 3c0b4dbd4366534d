// KrASyncLoadWin.h - COM object creation that also works on a loading thread.
//
// COM objects of the device, sound and media back ends are created on the main thread
// (the thread that started COM). On a loading thread the call is posted to the main
// thread (RunOnMainThread) and waits for it; elsewhere it is made directly.
#pragma once

#include <windows.h>
#include <objbase.h>

namespace Korin {

HRESULT LoaderCoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, void** object);

}  // namespace Korin
