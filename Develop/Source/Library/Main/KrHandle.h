// KrHandle.h - the handle manager: typed int handles for every object a program creates.
//
// A handle number packs the HandleType (bits 26-30), a 10-bit check value (bits 16-25)
// and the index of the record's slot in its type's table (bits 0-15); -1 is "no handle".
// Each subsystem registers its type once at start-up with the size of its record (which
// begins with HandleRecordHeader) and its maximum count, and releases it at shutdown.
// A stale or forged number fails validation and gets null / -1, never a record.
//
// Owns: the 32 HandleTables and the records it allocates. It does not own what the
// records point to: a type's delete function frees that. It cooperates with the loading
// queue (KrASyncLoad) so that a record is never freed while its load is running.
#pragma once

#include "KrThread.h"

namespace Korin {

enum class HandleType : int {
    Image = 1,
    SoftImage = 2,
    Sound = 3,
    SoftSound = 4,
    Music = 5,
    Movie = 6,
    Mask = 7,
    Font = 8,
    Shader = 12,
    ModelBase = 13,
    Model = 14,
    VertexBuffer = 15,
    IndexBuffer = 16,
    File = 17,
    ShadowMap = 18,
};

constexpr int HANDLE_TYPE_COUNT = 32;
constexpr int HANDLE_TYPE_MASK = 0x7c000000;
constexpr int HANDLE_CHECK_MASK = 0x3ff0000;
constexpr int HANDLE_INDEX_MASK = 0xffff;
constexpr int HANDLE_TYPE_SHIFT = 26;
constexpr int HANDLE_CHECK_SHIFT = 16;

struct HandleListNode {
    int handle;  // -1 for the two sentinels
    void* record;
    HandleListNode* prev;
    HandleListNode* next;
};

// The first part of every handle record; the type's own fields follow it.
struct HandleRecordHeader {
    int checkValue;      // the 10-bit check value of the handle
    int handle;          // the handle number
    int recordSize;      // bytes allocated for the whole record
    int* clearOnDelete;  // set to -1 when the handle is deleted (owned by the caller)
    int loadingCount;    // asynchronous operations still pending for this handle
    int ownerValue;      // kept for the record's owner, never touched here
    int loadRequest;     // queue index of the load request serving this handle
    HandleListNode node;
};

using HandleInitFunction = void (*)(HandleRecordHeader* record);
// Called before a record is freed; returning 1 keeps the record (and the handle) alive.
using HandleDeleteFunction = int (*)(HandleRecordHeader* record);
// DeleteAllHandles filter: 0 means "delete this one".
using HandleFilterFunction = int (*)(HandleRecordHeader* record);

struct HandleTable {
    int registered;
    HandleRecordHeader** records;  // maximumCount slots, null = free
    HandleListNode listHead, listTail;
    int typeBits;
    int recordSize;
    int maximumCount;
    int liveCount;
    int lowestIndex, highestIndex;
    int checkCounter;  // survives release and re-registration
    TrackedCriticalSection lock;
    HandleInitFunction initFunction;
    HandleDeleteFunction deleteFunction;
    char displayName[64];
};

// 0, or -1 when the type is already registered, the arguments are impossible (record
// smaller than the header, count outside 1..65536) or the slots cannot be allocated.
int RegisterHandleType(HandleType type, int recordSize, int maximumCount, HandleInitFunction init,
                       HandleDeleteFunction del, const char* displayName);
int ReleaseHandleType(HandleType type);
int IsHandleTypeRegistered(HandleType type);
// wantedHandle -1 issues a fresh number; a number this type issued before is re-issued.
int AddHandle(HandleType type, int wantedHandle);
int DeleteHandle(int handle);
int DeleteAllHandles(HandleType type, HandleFilterFunction filter);
// The record, or null for an invalid handle. The second form also refuses a valid
// handle of another type; subsystems use it so that a foreign handle never reaches them.
HandleRecordHeader* GetHandleRecord(int handle);
HandleRecordHeader* GetHandleRecord(int handle, HandleType type);
template <typename T>
T* GetHandleRecordAs(int handle, HandleType type) {
    return reinterpret_cast<T*>(GetHandleRecord(handle, type));
}
int ResizeHandleRecord(int handle, int newSize);
// The loading count and the clear-on-delete variable are read and written under the
// table's lock, since a loading thread may move the record meanwhile.
int IsHandleLoading(int handle);
int MarkHandleLoading(int handle, int loadRequest);
int UnmarkHandleLoading(int handle);
int SetHandleClearOnDelete(int handle, int* variable);
// The lock of the table a handle number names (null when its type is not registered).
// Taken before the loading queue's lock wherever both are held, as DeleteHandle does.
TrackedCriticalSection* HandleTableLock(int handle);
// Live handles of a type (0 when not registered).
int GetHandleCount(HandleType type);
const HandleTable* GetHandleTable(HandleType type);

// The two-sentinel doubly linked list, also offered to subsystems for their own lists.
void LinkListInit(HandleListNode* head, HandleListNode* tail);
void LinkListInsert(HandleListNode* head, HandleListNode* node, int handle, void* record);
void LinkListRemove(HandleListNode* node);

}  // namespace Korin
