// KrPlaceholders.h - stand-ins for runtime pieces that other modules will own.
//
// The sound code needs the handle manager, the stream interface and a few lifecycle
// entry points. Until their own modules exist these minimal versions keep the same
// names and results, so that callers need no change when the real ones replace them.
// Delete each stand-in when its module arrives.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korin {

// ---- stream interface -----------------------------------------------------------------
// Six operations on one opened stream; the handle is opaque.
struct StreamSourceFunctions {
    int64_t (*Tell)(void* handle);
    int (*Seek)(void* handle, int64_t offset, int origin);
    size_t (*Read)(void* buffer, size_t blockSize, size_t blockCount, void* handle);
    int (*Eof)(void* handle);
    int (*IsIdle)(void* handle);
    int (*Close)(void* handle);
};

// What a reader reads from. It does not own the stream.
struct StreamSource {
    StreamSourceFunctions Functions;
    void* Handle;
};

struct MemoryBlockStream {
    const unsigned char* data;
    uint32_t size;
    uint32_t position;
    int eof;
};

MemoryBlockStream* OpenMemoryBlockStream(const void* data, uint32_t size);
int CloseMemoryBlockStream(MemoryBlockStream* stream);
const StreamSourceFunctions* GetMemoryStreamSourceFunctions();
const StreamSourceFunctions* GetFileStreamSourceFunctions();
// Opens a plain file for reading; 0 on failure.
void* StreamOpen(const char* path, int useCache, int blockRead, int asynchronous);
int StreamClose(void* handle);
// Copies the path (already absolute paths stay; others are left as given).
int MakeFullPath(const char* path, char* out, const char* currentDir);

// ---- handle manager -------------------------------------------------------------------
enum class HandleType : int { Sound = 3, SoftSound = 4, Music = 5 };

struct HandleRecordHeader {
    int CheckValue;
    int Handle;
    int RecordSize;
    int* ClearOnDelete;
    int LoadingCount;
    int OwnerValue;
    int LoadRequest;
    void* ListNode[4];
};

using HandleInitFunction = void (*)(HandleRecordHeader* record);
using HandleDeleteFunction = int (*)(HandleRecordHeader* record);

int RegisterHandleType(HandleType type, int recordSize, int maximumCount, HandleInitFunction init,
                       HandleDeleteFunction del, const char* displayName);
int ReleaseHandleType(HandleType type);
int AddHandle(HandleType type, int wantedHandle);
int DeleteHandle(int handle);
int DeleteAllHandles(HandleType type, int (*filter)(HandleRecordHeader*));
HandleRecordHeader* GetHandleRecord(int handle);
int IsHandleLoading(int handle);
// Calls fn for every live record of the type (lowest index first).
void ForEachHandleRecord(HandleType type, void (*fn)(HandleRecordHeader*, void*), void* context);

// ---- lifecycle ------------------------------------------------------------------------
// Processes window messages; -1 once the program must end.
int PumpMessages();
// Waits while the application is inactive.
void WaitWhileInactive();
int GetLogicalProcessorCount();
// 1 on the asynchronous loading thread.
int IsLoadingThread();

}  // namespace Korin
