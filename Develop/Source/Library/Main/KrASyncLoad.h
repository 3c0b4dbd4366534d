// KrASyncLoad.h - asynchronous loading: the load queue, the loading threads and the
// requests they post to the main thread.
//
// A loader packs its arguments into an AsyncLoadRequest, marks its target handle as
// loading and queues the request; one of up to 32 loading threads (of which processors
// - 1, at least one, run at once) takes the oldest request and runs its job. Work that
// must happen on the main thread (every device call) is posted back with RunOnMainThread;
// the loading thread sleeps until the main thread, inside PumpMessages or a wait of the
// library, has run it (ServiceMainThreadRequests).
//
// Owns: the queue, the 32 thread slots, the pending main-thread requests and its lock.
// Does not own the handles: the handle manager withdraws or waits for a handle's load.
//
// Loader order: sizing pass with a null request, AllocAsyncLoadRequest, writing pass,
// set job, QueueAsyncLoadForHandle (marks the handle and queues in one step, so the job
// cannot run before the mark). The job reads its parameters back in the same order,
// loads (posting device work through RunOnMainThread) and ends with UnmarkHandleLoading.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korin {

constexpr int ASYNC_LOAD_THREAD_COUNT = 32;
constexpr int ASYNC_LOAD_QUEUE_SIZE = 32768;
constexpr int ASYNC_MAIN_REQUEST_SIZE = 32768;

struct AsyncLoadRequest;
using AsyncLoadJob = void (*)(AsyncLoadRequest* request);

// The header of a request; the packed parameters follow it in the same block (20 bytes
// on the 32-bit build).
struct AsyncLoadRequest {
    int queueIndex;
    int running;
    int queuedTime;
    AsyncLoadJob job;
    intptr_t targetHandle;  // the handle the request serves, -1 when none
};

// Work posted from a loading thread to the main thread: function, requesting slot,
// result and the packed arguments of the call.
struct MainThreadRequest {
    intptr_t (*function)(MainThreadRequest* request);
    int slot;
    intptr_t result;
    intptr_t args[8];
};

// ---- requests and their parameters ----------------------------------------------------
// Null (and the log line) when memory is short.
AsyncLoadRequest* AllocAsyncLoadRequest(int parameterSize);
void FreeAsyncLoadRequest(AsyncLoadRequest* request);
unsigned char* AsyncLoadParams(AsyncLoadRequest* request);
// Write at *offset and advance it; with a null request only the offset advances (the
// sizing pass). Blocks and texts carry a 16-bit length, so a block longer than 65533
// bytes or a text longer than 65532 bytes is refused (-1, nothing written or advanced).
int PackParamBlock(AsyncLoadRequest* request, int* offset, const void* data, int size);
int PackParamInt(AsyncLoadRequest* request, int* offset, int value);
int PackParamText(AsyncLoadRequest* request, int* offset, const char* text);
const void* ReadParamBlock(AsyncLoadRequest* request, int* offset, int* size = nullptr);
int ReadParamInt(AsyncLoadRequest* request, int* offset);
// Null for a text packed as missing, "" for an empty text.
const char* ReadParamText(AsyncLoadRequest* request, int* offset);

// ---- the queue ------------------------------------------------------------------------
// Queues the request (FatalError when 32768 are queued); returns its queue index, or -1
// when the loading threads are not started (the caller keeps the request).
int QueueAsyncLoad(AsyncLoadRequest* request);
// MarkHandleLoading(handle, index) and QueueAsyncLoad under the queue's lock. -1 (the
// caller keeps the request) when the threads are not started or the handle is invalid.
int QueueAsyncLoadForHandle(AsyncLoadRequest* request, int handle);
// 0 withdrawn (and freed), -1 not queued, -2 running and onlyIfIdle was set.
int WithdrawAsyncLoad(int queueIndex, int onlyIfIdle);
// As WithdrawAsyncLoad, but only when the request in that slot serves the handle.
int WithdrawAsyncLoadForHandle(int queueIndex, int handle, int onlyIfIdle);
int GetAsyncLoadCount();
// 1 when the request in that slot is running on the calling thread.
int IsAsyncLoadRunningOnThisThread(int queueIndex);

// ---- threads --------------------------------------------------------------------------
// Records the calling thread as the main thread and starts the 32 threads (suspended).
int StartLoadingThreads(int processorCount);
void StopLoadingThreads();
int AreLoadingThreadsStarted();
void WakeLoadingThreads(int extra);
// Loading threads only: runs the request on the main thread and returns its result.
intptr_t RunOnMainThread(MainThreadRequest* request);
// Main thread only (-1 elsewhere): answers pending requests for about 2 ms and wakes
// loading threads for queued work.
int ServiceMainThreadRequests();
int IsMainThread();
int IsLoadingThread();
// Loading threads allowed to run at once (processors - 1, at least 1).
int GetAllowedLoadingThreads();
int GetRunningLoadingThreads();

// The library's asynchronous-load setting, off by default. Loaders queue only when it is
// on, the threads are started and they do not already run on a loading thread.
int GetUseAsyncLoad();
int ShouldQueueAsyncLoad();

}  // namespace Korin
