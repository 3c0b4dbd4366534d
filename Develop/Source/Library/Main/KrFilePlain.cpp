// KrFilePlain.cpp - the plain-file back end: direct files, and threaded files served by
// a file-access thread of their own with an optional 128 KiB read-ahead cache; and the
// StreamFunctions table over them.
//
// Written once over the system layer: KrSysFile for the file, two manual-reset
// KrSysEvents for the command hand-over and a LibraryThread per threaded file. The
// caller and the thread meet only through the events: the caller never changes a
// command's fields while the previous command runs, and the thread reads ahead only
// between commands.
#include "KrFile.h"

#include "KrBase.h"
#include "KrLog.h"
#include "KrMemory.h"

#include <cstring>

namespace Korin {

// ---- plain files: the file-access thread ----------------------------------------------

namespace {

// Reads up to bytes into buffer in pieces the system layer takes; the count read.
int64_t ReadFully(KrSysFile file, void* buffer, int64_t bytes, int* failed) {
    int64_t done = 0;
    *failed = 0;
    while (done < bytes) {
        int64_t left = bytes - done;
        uint32_t piece = left > 0x40000000 ? 0x40000000u : static_cast<uint32_t>(left);
        uint32_t got = 0;
        if (KrSysFileRead(file, static_cast<unsigned char*>(buffer) + done, piece, &got) != 0) {
            *failed = 1;
            done += got;
            break;
        }
        done += got;
        if (got < piece) break;
    }
    return done;
}

void ReadAhead(PlainFileStream* f) {
    int64_t at = f->cachePosition + f->cacheValid;
    if (KrSysFileSeek(f->threadFile, at, 0) != 0) return;
    int failed;
    int64_t got = ReadFully(f->threadFile, f->cache + f->cacheValid, kPlainCacheBytes - f->cacheValid, &failed);
    f->cacheValid += got;
}

void ThreadRead(PlainFileStream* f) {
    auto* dest = static_cast<unsigned char*>(f->readDestination);
    int64_t position = f->readPosition;
    int64_t size = f->readSize;
    int64_t delivered = 0;
    if (f->cache && position == f->cachePosition && f->cacheValid > 0) {
        int64_t n = size < f->cacheValid ? size : f->cacheValid;
        std::memcpy(dest, f->cache, static_cast<size_t>(n));
        dest += n;
        position += n;
        size -= n;
        delivered = n;
        f->cachePosition += n;
        f->cacheValid -= n;
        std::memmove(f->cache, f->cache + n, static_cast<size_t>(f->cacheValid));
    }
    f->readSize = size;
    if (size > 0) {
        int64_t got = 0;
        if (f->threadFile && KrSysFileSeek(f->threadFile, position, 0) == 0) {
            int failed;
            got = ReadFully(f->threadFile, dest, size, &failed);
        }
        f->readSize = got;
        delivered += got;
        if (f->cache) {
            f->cachePosition = position + got;
            f->cacheValid = 0;
        }
    }
    f->readDelivered = delivered;
}

void EndFileThread(PlainFileStream* f) {
    KrSysEventSet(f->doneEvent);
    f->threadEnded = 1;
}

void FileThreadMain(LibraryThread*, void* userData) {
    auto* f = static_cast<PlainFileStream*>(userData);
    for (;;) {
        if (KrSysEventWait(f->requestEvent, f->cache ? 100 : -1) != 0) {
            // Idle for a while: fill the cache behind its valid bytes.
            if (f->threadFile && f->cacheValid < static_cast<int64_t>(kPlainCacheBytes)) ReadAhead(f);
            continue;
        }
        KrSysEventReset(f->requestEvent);
        KrSysEventReset(f->doneEvent);
        switch (f->command) {
            case PLAIN_CMD_OPEN:
                f->threadFile = KrSysFileOpen(f->name, KR_FILE_READ);
                if (!f->threadFile) {
                    f->openFailed = 1;
                    EndFileThread(f);
                    return;
                }
                break;
            case PLAIN_CMD_CLOSE:
                if (f->threadFile) KrSysFileClose(f->threadFile);
                f->threadFile = nullptr;
                break;
            case PLAIN_CMD_READ: ThreadRead(f); break;
            case PLAIN_CMD_SEEK:
                if (f->threadFile) KrSysFileSeek(f->threadFile, f->seekPosition, 0);
                if (f->cache) {
                    f->cachePosition = f->seekPosition;
                    f->cacheValid = 0;
                }
                break;
            case PLAIN_CMD_END:
                if (f->threadFile) KrSysFileClose(f->threadFile);
                f->threadFile = nullptr;
                EndFileThread(f);
                return;
            default: break;
        }
        KrSysEventSet(f->doneEvent);
    }
}

// A command is handed over only once the previous one is done; its fields are stored
// between these two calls.
void WaitForCommandSlot(PlainFileStream* f) { KrSysEventWait(f->doneEvent, -1); }

void IssueCommand(PlainFileStream* f, int command) {
    f->command = command;
    KrSysEventReset(f->doneEvent);
    KrSysEventSet(f->requestEvent);
}

void WaitForThreadEnd(PlainFileStream* f, int pollMs) {
    while (IsLibraryThreadRunning(&f->thread)) KrSysSleep(pollMs);
    CloseLibraryThread(&f->thread);
}

void FreeThreadedParts(PlainFileStream* f) {
    if (f->cache) KR_FREE(f->cache);
    f->cache = nullptr;
    if (f->requestEvent) KrSysEventClose(f->requestEvent);
    if (f->doneEvent) KrSysEventClose(f->doneEvent);
    f->requestEvent = f->doneEvent = nullptr;
}

}  // namespace

// ---- plain files: the caller's side ---------------------------------------------------

PlainFileStream* PlainFileOpen(const char* path, int useCache, int asynchronous) {
    if (!path) return nullptr;
    auto* f = static_cast<PlainFileStream*>(KR_CALLOC(sizeof(PlainFileStream)));
    if (!f) return nullptr;
    f->useCache = useCache ? 1 : 0;
    f->asynchronous = asynchronous ? 1 : 0;
    f->threaded = f->useCache || f->asynchronous;

    if (!f->threaded) {
        f->file = KrSysFileOpen(path, KR_FILE_READ);
        if (!f->file) {
            KR_FREE(f);
            return nullptr;
        }
        f->size = KrSysFileSize(f->file);
        if (f->size < 0) {
            KrSysFileClose(f->file);
            KR_FREE(f);
            return nullptr;
        }
        return f;
    }

    // The thread opens the file by name; a name that does not fit is not cut short.
    KrSysFile probe = StrLength(path) < kMaxPathBytes ? KrSysFileOpen(path, KR_FILE_READ) : nullptr;
    if (!probe) {
        KR_FREE(f);
        return nullptr;
    }
    f->size = KrSysFileSize(probe);
    KrSysFileClose(probe);
    if (f->size < 0) {
        KR_FREE(f);
        return nullptr;
    }

    if (f->useCache) {
        f->cache = static_cast<unsigned char*>(KR_ALLOC(kPlainCacheBytes));
        if (!f->cache) {
            KR_FREE(f);
            LogWrite("ファイル読み込みキャッシュ用メモリの確保に失敗しました\n");
            return nullptr;
        }
    }

    f->requestEvent = KrSysEventCreate(1, 0);
    f->doneEvent = KrSysEventCreate(1, 1);
    if (!f->requestEvent || !f->doneEvent || CreateLibraryThread(&f->thread, FileThreadMain, f) != 0) {
        FreeThreadedParts(f);
        KR_FREE(f);
        LogWrite("ファイルアクセス専用スレッドの作成に失敗しました\n");
        return nullptr;
    }
    SetLibraryThreadPriority(&f->thread, 0);
    ResumeLibraryThread(&f->thread);

    WaitForCommandSlot(f);
    StrCopy(f->name, path);
    IssueCommand(f, PLAIN_CMD_OPEN);
    KrSysEventWait(f->doneEvent, -1);

    if (f->openFailed) {
        // The thread has ended itself; reap it before its events go.
        WaitForThreadEnd(f, 0);
        FreeThreadedParts(f);
        KR_FREE(f);
        LogWrite("ファイルのオープンに失敗しました\n");
        return nullptr;
    }
    return f;
}

int PlainFileClose(PlainFileStream* f) {
    if (!f) return -1;
    if (!f->threaded) {
        int r = KrSysFileClose(f->file);
        KR_FREE(f);
        return r == 0 ? 0 : -1;
    }
    // Waits for a read still in flight before the thread is told to end.
    WaitForCommandSlot(f);
    IssueCommand(f, PLAIN_CMD_END);
    KrSysEventWait(f->doneEvent, -1);
    WaitForThreadEnd(f, 1);
    FreeThreadedParts(f);
    KR_FREE(f);
    return 0;
}

int64_t PlainFileTell(PlainFileStream* f) { return f->position; }

int PlainFileSeek(PlainFileStream* f, int64_t offset, int origin) {
    int64_t target;
    switch (origin) {
        case 0: target = offset < 0 ? 0 : offset; break;
        case 1: target = f->position + offset; break;
        case 2: target = f->size + offset; break;
        default: target = 0; break;
    }
    if (f->threaded) {
        // A position before the start fails as it does for a direct file.
        if (target < 0) return -1;
        WaitForCommandSlot(f);
        f->seekPosition = target;
        IssueCommand(f, PLAIN_CMD_SEEK);
    } else if (KrSysFileSeek(f->file, target, 0) != 0) {
        return -1;
    }
    f->position = target;
    f->eof = 0;
    return 0;
}

size_t PlainFileRead(PlainFileStream* f, void* buffer, size_t blockSize, size_t count) {
    if (blockSize == 0) return 0;
    if (f->position >= f->size) {
        f->eof = 1;
        return 0;
    }
    uint64_t remaining = static_cast<uint64_t>(f->size - f->position);
    if (count > remaining / blockSize) count = static_cast<size_t>(remaining / blockSize);
    if (count == 0) {
        f->eof = 1;
        return 0;
    }
    int64_t bytes = static_cast<int64_t>(blockSize) * static_cast<int64_t>(count);
    if (f->threaded) {
        WaitForCommandSlot(f);
        f->readDestination = buffer;
        f->readPosition = f->position;
        f->readSize = bytes;
        IssueCommand(f, PLAIN_CMD_READ);
        f->position += bytes;
        if (f->asynchronous) return count;  // counted in full: the data lands later
        // A file that shrank since it was opened gives fewer bytes; the count says so,
        // as it does for a direct file.
        KrSysEventWait(f->doneEvent, -1);
        return static_cast<size_t>(f->readDelivered / static_cast<int64_t>(blockSize));
    }
    int failed;
    int64_t got = ReadFully(f->file, buffer, bytes, &failed);
    f->position += bytes;
    if (failed) {
        f->eof = 1;
        return 0;
    }
    return static_cast<size_t>(got / static_cast<int64_t>(blockSize));
}

int PlainFileEof(PlainFileStream* f) { return f->eof ? -1 : 0; }

int PlainFileIsIdle(PlainFileStream* f) {
    if (!f->threaded) return 1;
    return KrSysEventIsSet(f->doneEvent) ? 1 : 0;
}

// ---- plain files: the StreamFunctions table -------------------------------------------

namespace {

PlainFileStream* AsPlain(StreamHandle s) { return reinterpret_cast<PlainFileStream*>(s); }

StreamHandle PlainOpen(const char* path, int useCache, int, int asynchronous) {
    return reinterpret_cast<StreamHandle>(PlainFileOpen(path, useCache, asynchronous));
}
int PlainClose(StreamHandle s) { return PlainFileClose(AsPlain(s)); }
int64_t PlainTell(StreamHandle s) { return PlainFileTell(AsPlain(s)); }
int PlainSeek(StreamHandle s, int64_t offset, int origin) { return PlainFileSeek(AsPlain(s), offset, origin); }
size_t PlainRead(void* buffer, size_t blockSize, size_t count, StreamHandle s) {
    return PlainFileRead(AsPlain(s), buffer, blockSize, count);
}
int PlainEof(StreamHandle s) { return PlainFileEof(AsPlain(s)); }
int PlainIsIdle(StreamHandle s) { return PlainFileIsIdle(AsPlain(s)); }
int PlainSetCurrentDir(const char* path) { return KrSysSetCurrentDir(path); }
int PlainGetCurrentDir(char* buffer) { return KrSysGetCurrentDir(buffer, kMaxPathBytes); }

}  // namespace

void FillFindResult(FindResult* out, const KrSysFindData& data) {
    StrCopyN(out->Name, data.name, kMaxPathBytes - 1);
    out->IsDirectory = data.isDirectory ? 1 : 0;
    out->Size = data.size;
    KrSysTimeToLocal(data.creationTime, &out->CreationTime);
    KrSysTimeToLocal(data.lastWriteTime, &out->LastWriteTime);
}

namespace {

FindHandle PlainSearchFirst(const char* pattern, FindResult* out) {
    KrSysFindData data;
    KrSysFind find = KrSysFindFirst(pattern, &data);
    if (!find) return -1;
    if (out) FillFindResult(out, data);
    return reinterpret_cast<FindHandle>(find);
}

int PlainSearchNext(FindHandle find, FindResult* out) {
    KrSysFindData data;
    if (KrSysFindNext(reinterpret_cast<KrSysFind>(find), &data) != 0) return -1;
    if (out) FillFindResult(out, data);
    return 0;
}

int PlainSearchClose(FindHandle find) { return KrSysFindClose(reinterpret_cast<KrSysFind>(find)) == 0 ? 0 : -1; }

const StreamFunctions kPlainFunctions = {
    PlainOpen,   PlainClose,         PlainTell,          PlainSeek,        PlainRead,       PlainEof,
    PlainIsIdle, PlainSetCurrentDir, PlainGetCurrentDir, PlainSearchFirst, PlainSearchNext, PlainSearchClose,
};

}  // namespace

const StreamFunctions* GetPlainStreamFunctions() { return &kPlainFunctions; }

}  // namespace Korin
