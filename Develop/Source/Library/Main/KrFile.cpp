// KrFile.cpp - the stream table and its forwarding calls, the stream sources and memory
// streams, full paths, temporary files and the file handle type.
//
// The plain-file back end (direct and threaded files) is KrFilePlain's. Only the unique
// temporary name is platform code (KrFileWin/KrFilePosix).
#include "KrFile.h"

#include "KrArchive_.h"
#include "KrBase.h"
#include "KrLog.h"
#include "KrMemory.h"

#include <cstring>

namespace Korin {

// Routes stream calls through one replaceable function table and builds on it the other file
// services: sources for readers, absolute paths, temporary files and file handles. The forwarding
// calls, the file source and the handle release all go through the same g_current, so installing
// another table redirects streams that are already open as well as new ones. Memory sources bypass
// that table and read a caller's block through a small record cast to a stream handle. Path
// building asks the current table for the current directory when none is given. File handles can
// be added only after InitializeFileAccess has registered their type.
int ArchivesDisabled = 0;

// Records the setting as 0 or 1 but leaves g_current alone. The choice takes effect at the next
// SetStreamFunctions(nullptr), which is when DefaultStreamFunctions reads it.
int SetArchivesDisabled(int on) {
    ArchivesDisabled = on ? 1 : 0;
    return 0;
}

// ---- the current table and the forwarding calls ---------------------------------------

namespace {

const StreamFunctions* DefaultStreamFunctions() {
    return ArchivesDisabled ? GetPlainStreamFunctions() : GetArchiveStreamFunctions();
}

// Constant-initialised, so the default table serves even before start-up.
StreamFunctions g_current = {
    ArchiveStreamOpen,          ArchiveStreamClose,       ArchiveStreamTell,       ArchiveStreamSeek,
    ArchiveStreamRead,          ArchiveStreamEof,         ArchiveStreamIsIdle,     ArchiveStreamSetCurrentDir,
    ArchiveStreamGetCurrentDir, ArchiveStreamSearchFirst, ArchiveStreamSearchNext, ArchiveStreamSearchClose,
};

}  // namespace

// The table is copied, so the caller's struct need not outlive the call. The forwarding calls use
// the slots without a null test, so a custom table must supply every function. Streams opened
// through the previous table are not closed or converted here.
int SetStreamFunctions(const StreamFunctions* table) {
    g_current = table ? *table : *DefaultStreamFunctions();
    return 0;
}

// The address stays the same for the whole run, but what it points to changes with each
// SetStreamFunctions; copy the struct to restore it later.
const StreamFunctions* GetStreamFunctions() { return &g_current; }

StreamHandle StreamOpen(const char* path, int useCache, int blockRead, int asynchronous) {
    return g_current.Open(path, useCache, blockRead, asynchronous);
}
int StreamClose(StreamHandle stream) { return g_current.Close(stream); }
int64_t StreamTell(StreamHandle stream) { return g_current.Tell(stream); }
int StreamSeek(StreamHandle stream, int64_t offset, int origin) { return g_current.Seek(stream, offset, origin); }
size_t StreamRead(void* buffer, size_t blockSize, size_t count, StreamHandle stream) {
    return g_current.Read(buffer, blockSize, count, stream);
}
int StreamEof(StreamHandle stream) { return g_current.Eof(stream); }
int StreamIsIdle(StreamHandle stream) { return g_current.IsIdle(stream); }
int StreamSetCurrentDir(const char* path) { return g_current.SetCurrentDir(path); }
// No size is passed along: the plain table writes up to kMaxPathBytes, so the buffer must hold
// that many bytes.
int StreamGetCurrentDir(char* buffer) { return g_current.GetCurrentDir(buffer); }

// ---- stream sources -------------------------------------------------------------------

namespace {

// The file table looks the slot up at each call, so a table installed later serves the
// streams it opened.
int64_t FileSourceTell(StreamHandle s) { return g_current.Tell(s); }
int FileSourceSeek(StreamHandle s, int64_t offset, int origin) { return g_current.Seek(s, offset, origin); }
size_t FileSourceRead(void* buffer, size_t blockSize, size_t count, StreamHandle s) {
    return g_current.Read(buffer, blockSize, count, s);
}
int FileSourceEof(StreamHandle s) { return g_current.Eof(s); }
int FileSourceIsIdle(StreamHandle s) { return g_current.IsIdle(s); }
int FileSourceClose(StreamHandle s) { return g_current.Close(s); }

// Undoes the cast in MakeMemoryStreamSource. Nothing checks the handle, so these functions must
// only ever be paired with a MemoryBlockStream.
MemoryBlockStream* AsMemory(StreamHandle s) { return reinterpret_cast<MemoryBlockStream*>(s); }

int64_t MemorySourceTell(StreamHandle s) { return AsMemory(s)->position; }

// Seeks never fail: the target is clamped to 0..size and an unknown origin goes to the start. In a
// block of 100 bytes, origin 2 with offset -10 gives 90, and with offset 5 gives 100.
int MemorySourceSeek(StreamHandle s, int64_t offset, int origin) {
    MemoryBlockStream* m = AsMemory(s);
    int64_t target;
    switch (origin) {
        case 0: target = offset; break;
        case 1: target = static_cast<int64_t>(m->position) + offset; break;
        case 2: target = static_cast<int64_t>(m->size) + offset; break;
        default: target = 0; break;
    }
    if (target < 0) target = 0;
    if (target > static_cast<int64_t>(m->size)) target = m->size;
    m->position = static_cast<uint32_t>(target);
    // A seek clears eof even when it lands at the end; the next read there sets it again.
    m->eof = 0;
    return 0;
}

size_t MemorySourceRead(void* buffer, size_t blockSize, size_t count, StreamHandle s) {
    MemoryBlockStream* m = AsMemory(s);
    // Nothing asked for: leave the stream as it is (and never divide by a zero block).
    if (blockSize == 0 || count == 0) return 0;
    // Only a read that starts at the end sets eof. The read that takes the last bytes leaves it
    // clear, so a loop testing eof needs one more read to see it.
    if (m->position >= m->size) {
        m->eof = 1;
        return 0;
    }
    size_t remaining = m->size - m->position;
    const unsigned char* from = static_cast<const unsigned char*>(m->data) + m->position;
    // Dividing instead of multiplying keeps a huge count from overflowing. With 10 bytes left and
    // blocks of 4, a count of 5 becomes 2 and the position moves by 8; the next read copies the
    // last 2 bytes and returns 1.
    if (count > remaining / blockSize) count = remaining / blockSize;
    if (count != 0) {
        size_t bytes = blockSize * count;
        std::memcpy(buffer, from, bytes);
        m->position += static_cast<uint32_t>(bytes);
        m->eof = 0;
        return count;
    }
    // Fewer bytes left than one block: the final partial block counts as one.
    std::memcpy(buffer, from, remaining);
    m->position = m->size;
    m->eof = 0;
    return 1;
}

int MemorySourceEof(StreamHandle s) { return AsMemory(s)->eof; }
int MemorySourceIsIdle(StreamHandle) { return 1; }
int MemorySourceClose(StreamHandle s) { return CloseMemoryBlockStream(AsMemory(s)); }

const StreamSourceFunctions kFileSource = {FileSourceTell, FileSourceSeek,   FileSourceRead,
                                           FileSourceEof,  FileSourceIsIdle, FileSourceClose};
const StreamSourceFunctions kMemorySource = {MemorySourceTell, MemorySourceSeek,   MemorySourceRead,
                                             MemorySourceEof,  MemorySourceIsIdle, MemorySourceClose};

}  // namespace

const StreamSourceFunctions* GetFileStreamSourceFunctions() { return &kFileSource; }
const StreamSourceFunctions* GetMemoryStreamSourceFunctions() { return &kMemorySource; }

MemoryBlockStream* OpenMemoryBlockStream(const void* data, uint32_t size) {
    auto* m = static_cast<MemoryBlockStream*>(KR_ALLOC(sizeof(MemoryBlockStream)));
    if (!m) return nullptr;
    m->data = data;
    m->size = size;
    m->position = 0;
    m->eof = 0;
    return m;
}

int CloseMemoryBlockStream(MemoryBlockStream* stream) {
    if (stream) KR_FREE(stream);
    return 0;
}

// The table is copied into the source, but the stream is only borrowed: it must stay open while
// the source is used, and closing it once is enough.
void MakeFileStreamSource(StreamSource* source, StreamHandle stream) {
    source->functions = kFileSource;
    source->stream = stream;
}

void MakeMemoryStreamSource(StreamSource* source, MemoryBlockStream* stream) {
    source->functions = kMemorySource;
    source->stream = reinterpret_cast<StreamHandle>(stream);
}

// ---- full paths -----------------------------------------------------------------------

int MakeFullPathN(const char* path, char* out, int outSize, const char* currentDir) {
    char cwd[kMaxPathBytes];
    if (outSize <= 0) return -1;
    out[0] = 0;
    if (!currentDir) {
        // Starting empty and forcing a final terminator keeps the length scans below inside the
        // buffer whatever the installed table wrote. If the directory cannot be had, the path is
        // built on an empty one.
        cwd[0] = 0;
        if (StreamGetCurrentDir(cwd) <= 0) cwd[0] = 0;
        cwd[kMaxPathBytes - 1] = 0;
        currentDir = cwd;
    }
    if (!path) {
        // A null path yields the current directory exactly as given, without the separator and dot
        // handling below.
        if (StrLength(currentDir) >= outSize) return -1;
        StrCopy(out, currentDir);
        return 0;
    }

    int w = 0;
    auto put = [&](const char* from, int n) {
        // The test leaves room for the terminator: with outSize 8, seven characters fit and eight
        // are refused. A refused piece writes nothing.
        if (w + n >= outSize) return false;
        std::memcpy(out + w, from, static_cast<size_t>(n));
        w += n;
        out[w] = 0;
        return true;
    };
    const char* p = path;
    // A doubled separator starts a network path. One backslash is written here and the first
    // component brings the second, so \\host\dir comes out whole.
    if (IsSeparator(p[0]) && p[1] == p[0]) {
        if (!put("\\", 1)) return -1;
        p += 2;
    } else if (IsSeparator(p[0])) {
        // The drive of the current directory; a current directory without one (the
        // host's) contributes nothing.
        if (currentDir[0] && currentDir[1] == ':' && !put(currentDir, 2)) return -1;
        p += 1;
    } else if (p[0] && p[1] == ':') {
        if (!put(p, 2)) return -1;
        // The separator after the drive is skipped because each component is written with its own
        // leading backslash.
        p += IsSeparator(p[2]) ? 3 : 2;
    } else {
        int n = StrLength(currentDir);
        if (n > 0 && IsSeparator(currentDir[n - 1]) && CharKindAt(currentDir, n - 1, CharSet) != 2) n--;
        if (!put(currentDir, n)) {
            out[0] = 0;
            return -1;
        }
    }

    // Takes one component at a time and appends it to out. With C:\game\data as current directory,
    // ..\img\.\x.png first cuts out back to C:\game, then adds \img, skips the dot and adds
    // \x.png, giving C:\game\img\x.png.
    while (*p) {
        const char* start = p;
        while (*p && !IsSeparator(*p)) {
            // Steps over both bytes of a double-byte character so its second byte is not taken for
            // a separator; the p[1] test stops a lone lead byte from carrying p past the
            // terminator.
            if (IsLeadByte(static_cast<unsigned char>(*p), CharSet) && p[1])
                p += 2;
            else
                p += 1;
        }
        int len = static_cast<int>(p - start);
        bool atSeparator = *p != 0;
        if (atSeparator) p++;
        // Repeated separators give empty components, which collapse here.
        if (len == 0) continue;
        // The dot rules apply only to a component followed by a separator; a final . or .. is
        // appended like a name.
        if (atSeparator && len == 1 && start[0] == '.') continue;
        if (atSeparator && len == 2 && start[0] == '.' && start[1] == '.') {
            // Climb one component: back over whole characters to a separator or a drive.
            int i = w;
            while (i > 0) {
                if (CharKindAt(out, i - 1, CharSet) == 2) {
                    i -= 2;
                    continue;
                }
                char c = out[i - 1];
                // Stopping at the colon keeps the drive, so C:\..\a becomes C:\a.
                if (c == ':') break;
                if (IsSeparator(c)) {
                    i -= 1;
                    break;
                }
                i -= 1;
            }
            w = i;
            out[w] = 0;
            continue;
        }
        if (!put("\\", 1) || !put(start, len)) {
            out[0] = 0;
            return -1;
        }
    }
    // The current directory may have brought its own '/' separators along.
    for (int i = 0; out[i]; i++) {
        if (IsLeadByte(static_cast<unsigned char>(out[i]), CharSet) && out[i + 1])
            i++;
        else if (out[i] == '/')
            out[i] = '\\';
    }
    return 0;
}

int MakeFullPath(const char* path, char* out, const char* currentDir) {
    return MakeFullPathN(path, out, kMaxPathBytes, currentDir);
}

// ---- temporary files ------------------------------------------------------------------

KrSysFile OpenNewTempFile(char* outName) {
    char folder[256];
    int n = KrSysGetTempDir(folder, sizeof folder);
    if (n <= 0) return nullptr;
    if (!IsSeparator(folder[n - 1])) {
        // Needs room for the separator and the terminator: a length of 254 still fits, 255 does
        // not.
        if (n + 1 >= static_cast<int>(sizeof folder)) return nullptr;
        folder[n++] = '\\';
        folder[n] = 0;
    }
    char name[1024];
    if (KrFileCreateTempName(folder, "tmp", name, sizeof name) != 0) return nullptr;
    char full[kMaxPathBytes];
    if (MakeFullPathN(name, full, sizeof full, nullptr) != 0) {
        // The unique name already exists as an empty file, so it is removed before giving up.
        KrSysFileDelete(name);
        return nullptr;
    }
    // The name was made by creating the file; make it again, now without sharing.
    KrSysFileDelete(full);
    KrSysFile file = KrSysFileOpen(full, KR_FILE_CREATE_NEW);
    if (!file) return nullptr;
    if (outName) StrCopy(outName, full);
    return file;
}

// ---- file handles ---------------------------------------------------------------------

namespace {

// Releasing a handle closes its stream through the table current at that moment, or
// frees its block.
int ReleaseFileHandle(HandleRecordHeader* header) {
    // The cast relies on header being the first member of FileHandleRecord. The fields are cleared
    // after release so a second pass over the record finds nothing to free.
    auto* r = reinterpret_cast<FileHandleRecord*>(header);
    if (r->kind == FILE_HANDLE_STREAM && r->stream) {
        g_current.Close(r->stream);
        r->stream = 0;
    } else if (r->kind == FILE_HANDLE_MEMORY && r->memory) {
        KR_FREE(r->memory);
        r->memory = nullptr;
    }
    return 0;
}

}  // namespace

int AddFileStreamHandle(const char* path, int useCache, int asynchronous) {
    // Checked before opening, so a call made ahead of InitializeFileAccess touches no file.
    if (!IsHandleTypeRegistered(HandleType::File)) return -1;
    StreamHandle stream = StreamOpen(path, useCache, 1, asynchronous);
    if (!stream) return -1;
    int handle = AddHandle(HandleType::File, -1);
    FileHandleRecord* r = handle == -1 ? nullptr : GetFileHandleRecord(handle);
    if (!r) {
        // The record does not own the stream yet, so releasing the handle would not close it; it
        // must be closed here. Ownership passes when r->stream is set.
        StreamClose(stream);
        return -1;
    }
    r->kind = FILE_HANDLE_STREAM;
    r->stream = stream;
    return handle;
}

int AddFileMemoryHandle(const void* data, size_t size) {
    if (!IsHandleTypeRegistered(HandleType::File) || (size && !data) || size > 0x7FFFFFFFu) return -1;
    // An empty block still gets one byte, so a null result can only mean failure; memorySize keeps
    // the true 0.
    void* copy = KR_ALLOC(size ? size : 1);
    if (!copy) return -1;
    if (size) std::memcpy(copy, data, size);
    int handle = AddHandle(HandleType::File, -1);
    FileHandleRecord* r = handle == -1 ? nullptr : GetFileHandleRecord(handle);
    if (!r) {
        KR_FREE(copy);
        return -1;
    }
    r->kind = FILE_HANDLE_MEMORY;
    r->memory = copy;
    r->memorySize = size;
    return handle;
}

FileHandleRecord* GetFileHandleRecord(int handle) { return GetHandleRecordAs<FileHandleRecord>(handle, HandleType::File); }

// ---- lifecycle ------------------------------------------------------------------------

namespace {
int g_fileAccessInitialized = 0;
}  // namespace

int InitializeFileAccess() {
    if (g_fileAccessInitialized) return -1;
    // The stream-source tables are constant and serve from the start; only the handle
    // type needs setting up.
    if (RegisterHandleType(HandleType::File, sizeof(FileHandleRecord), kMaxFileHandles, nullptr, ReleaseFileHandle,
                           "ファイル") != 0)
        return -1;
    // Set only after registration succeeds, so a failed call can be tried again.
    g_fileAccessInitialized = 1;
    return 0;
}

int TerminateFileAccess() {
    if (!g_fileAccessInitialized) return -1;
    // Streams still held by handles are closed through g_current here, so the table that opened
    // them must still be installed.
    ReleaseHandleType(HandleType::File);
    g_fileAccessInitialized = 0;
    return 0;
}

int IsFileAccessInitialized() { return g_fileAccessInitialized; }

}  // namespace Korin
