// KrGraphicsPost.h - device calls made from a loading thread.
//
// Only the main thread talks to the device. Code that may run on a loading thread
// (image loads, texture transfers) wraps each device step in RunDeviceCall: on the
// main thread the step runs at once; on a loading thread it is posted to the main
// thread (RunOnMainThread) and the loader sleeps until the main thread has run it in
// its pump. The step is a callable on the loader's stack, which stays alive because
// the loader waits for the answer.
#pragma once

#include "KrASyncLoad.h"
#include "KrSystem.h"
#include "KrWindow.h"

#include <cstdint>
#include <type_traits>
#include <utility>

namespace Korin {

template <typename F>
intptr_t RunDeviceCall(int onLoadingThread, F&& step) {
    using Step = std::remove_reference_t<F>;
    using Result = decltype(step());
    if (!onLoadingThread) {
        if constexpr (std::is_void_v<Result>) {
            step();
            return 0;
        } else {
            return static_cast<intptr_t>(step());
        }
    }
    MainThreadRequest request{};
    request.function = [](MainThreadRequest* r) -> intptr_t {
        Step& s = *reinterpret_cast<Step*>(r->args[0]);
        if constexpr (std::is_void_v<Result>) {
            s();
            return 0;
        } else {
            return static_cast<intptr_t>(s());
        }
    };
    request.args[0] = reinterpret_cast<intptr_t>(&step);
    return RunOnMainThread(&request);
}

// A staging entry from acquire(), which gives an index, -1 while every fitting entry is
// busy (loaders elsewhere hold them) or -2 when none can be made. acquire runs on the
// main thread (posted from a loading thread); while the entries are busy the main thread
// serves the loaders' requests, so that they can finish and give theirs back. The index,
// or -1 when none can be made or the program ends meanwhile.
template <typename F>
int WaitForStagingEntry(int onLoadingThread, F&& acquire) {
    for (;;) {
        const int index = static_cast<int>(RunDeviceCall(onLoadingThread, acquire));
        if (index >= 0) return index;
        if (index == -2 || WindowState.Ending) return -1;
        if (!onLoadingThread) ServiceMainThreadRequests();
        KrSysSleep(1);
    }
}

}  // namespace Korin
