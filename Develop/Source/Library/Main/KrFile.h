// KrFile.h - streams that every loader reads through, and the plain-file back end.
//
// Loaders read from a StreamSource: a small table of per-stream operations held by
// value beside an open stream, so one reader runs over a file, an archive member or a
// block of memory. The file table forwards to the current StreamFunctions (Korin.h);
// the memory table reads a MemoryBlockStream over a block the caller keeps alive.
//
// The plain back end (PlainFile*, KrFilePlain.cpp) opens files in one of two ways:
// direct, where every call goes straight to the system layer, or threaded, where a
// file-access thread of its own carries out one command at a time and, with the read
// cache, reads ahead 128 KiB while it waits for the next command. Asynchronous reads return at once and
// the caller polls PlainFileIsIdle before touching the destination.
//
// Also here: full-path conversion, temporary files and the file handle type.
// This module does not know about archives beyond installing their table as default.
#pragma once

#include "KrHandle.h"
#include "KrSystem.h"
#include "KrThread.h"
#include "Korin.h"

#include <cstddef>
#include <cstdint>

namespace Korin {

constexpr int kMaxPathBytes = 260;

// ---- stream sources -------------------------------------------------------------------

// StreamSourceFunctions and StreamSource are public (Korin.h).

// The file table (forwards to the StreamFunctions current at each call, so a stream
// must be used while the table that opened it is installed) and the memory table.
const StreamSourceFunctions* GetFileStreamSourceFunctions();
const StreamSourceFunctions* GetMemoryStreamSourceFunctions();

// A stream over a block that the caller owns and keeps alive; never copied or freed.
struct MemoryBlockStream {
    const void* data;
    uint32_t size;
    uint32_t position;
    int eof;  // 1 after a read found no bytes left
};

// Null when memory is short. Position 0, eof clear.
MemoryBlockStream* OpenMemoryBlockStream(const void* data, uint32_t size);
int CloseMemoryBlockStream(MemoryBlockStream* stream);  // frees the record, not the block

// Fills a source for an open file stream or for a memory stream.
void MakeFileStreamSource(StreamSource* source, StreamHandle stream);
void MakeMemoryStreamSource(StreamSource* source, MemoryBlockStream* stream);

inline size_t SourceRead(const StreamSource* s, void* buffer, size_t blockSize, size_t count) {
    return s->functions.Read(buffer, blockSize, count, s->stream);
}
inline int SourceSeek(const StreamSource* s, int64_t offset, int origin) {
    return s->functions.Seek(s->stream, offset, origin);
}
inline int64_t SourceTell(const StreamSource* s) { return s->functions.Tell(s->stream); }
inline int SourceEof(const StreamSource* s) { return s->functions.Eof(s->stream); }
inline int SourceIsIdle(const StreamSource* s) { return s->functions.IsIdle(s->stream); }

// ---- the plain-file back end ----------------------------------------------------------

enum : int {
    PLAIN_CMD_OPEN = 0,
    PLAIN_CMD_CLOSE = 1,
    PLAIN_CMD_READ = 2,
    PLAIN_CMD_SEEK = 3,
    PLAIN_CMD_END = 4,
};

constexpr uint32_t kPlainCacheBytes = 131072;

struct PlainFileStream {
    KrSysFile file;  // direct mode
    int threaded;    // served by its own file-access thread (cache or asynchronous)
    int useCache;
    int asynchronous;
    int eof;
    int64_t position;
    int64_t size;  // taken at open

    LibraryThread thread;
    KrSysFile threadFile;  // the file as the thread opened it
    KrSysEvent requestEvent;  // manual reset, set by the caller to hand over a command
    KrSysEvent doneEvent;     // manual reset, set by the thread when a command is done
    int command;
    int threadEnded;
    int openFailed;
    char name[kMaxPathBytes];

    void* readDestination;
    int64_t readPosition;
    int64_t readSize;  // the thread stores the bytes actually read from disk here
    int64_t readDelivered;  // bytes of the last read that reached the buffer (cache and disk)
    int64_t seekPosition;

    unsigned char* cache;  // kPlainCacheBytes, only with the cache
    int64_t cachePosition;  // file position of the first cached byte
    int64_t cacheValid;     // valid bytes at the start of the cache
};

PlainFileStream* PlainFileOpen(const char* path, int useCache, int asynchronous);
int PlainFileClose(PlainFileStream* f);
int64_t PlainFileTell(PlainFileStream* f);
int PlainFileSeek(PlainFileStream* f, int64_t offset, int origin);
size_t PlainFileRead(PlainFileStream* f, void* buffer, size_t blockSize, size_t count);
int PlainFileEof(PlainFileStream* f);  // -1 when eof is set, else 0
int PlainFileIsIdle(PlainFileStream* f);

// The plain back end as a StreamFunctions table (handles are PlainFileStream pointers).
const StreamFunctions* GetPlainStreamFunctions();

// Fills a FindResult from the system layer's search record.
void FillFindResult(FindResult* out, const KrSysFindData& data);

// ---- paths and temporary files --------------------------------------------------------

// MakeFullPath into a buffer of outSize bytes; -1 (out empty) when it does not fit.
int MakeFullPathN(const char* path, char* out, int outSize, const char* currentDir);

// A new empty file opened for writing without sharing, null on failure; outName (may be
// null, else at least 260 bytes) receives its full path.
KrSysFile OpenNewTempFile(char* outName);

// Platform part of OpenNewTempFile: creates a new empty file with a unique name that
// starts with prefix in folder (which ends with a separator) and stores its path. 0 or -1.
int KrFileCreateTempName(const char* folder, const char* prefix, char* out, int outSize);

// ---- file handles (HandleType::File) --------------------------------------------------

enum : int {
    FILE_HANDLE_STREAM = 0,  // a stream opened through the current StreamFunctions
    FILE_HANDLE_MEMORY = 1,  // a block of memory owned by the handle
};

struct FileHandleRecord {
    HandleRecordHeader header;
    int kind;
    StreamHandle stream;  // FILE_HANDLE_STREAM
    void* memory;         // FILE_HANDLE_MEMORY, freed with the handle
    size_t memorySize;
};

constexpr int kMaxFileHandles = 32768;

// A handle over a stream opened with StreamOpen; -1 when the type is not registered,
// the file does not open or the handle cannot be made.
int AddFileStreamHandle(const char* path, int useCache, int asynchronous);
// A handle owning a copy of the block; -1 on failure.
int AddFileMemoryHandle(const void* data, size_t size);
// The record of a file handle, null for any other handle.
FileHandleRecord* GetFileHandleRecord(int handle);

// ---- settings and lifecycle -----------------------------------------------------------

// The setting behind SetArchivesDisabled (off by default).
extern int ArchivesDisabled;

// Registers the file handle type; -1 when already initialised.
int InitializeFileAccess();
// Releases every file handle (closing their streams) and the type; -1 when not initialised.
int TerminateFileAccess();
int IsFileAccessInitialized();

}  // namespace Korin
