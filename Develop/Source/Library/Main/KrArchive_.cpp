// KrArchive_.cpp - the archive-aware stream functions: the table of open archives, the
// resolution of paths through archives that stand in for folders, the table of open
// streams, searches through archives, and the archive settings.
//
// Archives opened by path stay in the table after their last member closes, so the
// next member skips reading the tables again; the resolution cache remembers the last
// archive found so that paths inside it skip the folder-by-folder search. One lock
// guards both tables; reads, seeks and idle checks of one stream take none.
#include "KrArchive_.h"

#include "KrBase.h"
#include "KrLog.h"
#include "KrMemory.h"
#include "KrThread.h"

#include <cstring>

namespace Korin {

// ---- settings -------------------------------------------------------------------------

char ArchiveExtension[64] = "KRA";
char ArchiveKeyString[256] = "";
int PlainFilesFirst = 0;
int ArchiveLoadWhole = 0;
unsigned char ArchiveNoKeyFill = kArchiveDefaultNoKeyFill;
unsigned char ArchiveFallbackKeyFill = kArchiveDefaultFallbackFill;

int SetArchiveExtension(const char* extension) {
    if (!extension || !*extension || StrLength(extension) >= static_cast<int>(sizeof ArchiveExtension))
        return LogRefusedPointer("SetArchiveExtension");
    StrCopy(ArchiveExtension, extension);
    return 0;
}

int SetArchiveKeyString(const char* keyString) {
    // Only the first 12 bytes make the key; the rest need not be kept.
    std::memset(ArchiveKeyString, 0, sizeof ArchiveKeyString);
    if (keyString) StrCopyN(ArchiveKeyString, keyString, kArchiveKeyBytes);
    return 0;
}

int SetPlainFilesFirst(int on) {
    PlainFilesFirst = on ? 1 : 0;
    return 0;
}

int SetArchiveLoadWhole(int on) {
    ArchiveLoadWhole = on ? 1 : 0;
    return 0;
}

int SetArchiveKeyDefaults(int noKeyFill, int fallbackFill) {
    if (noKeyFill < 0 || noKeyFill > 255) return LogRefusedValue("SetArchiveKeyDefaults", noKeyFill);
    if (fallbackFill < 0 || fallbackFill > 255) return LogRefusedValue("SetArchiveKeyDefaults", fallbackFill);
    ArchiveNoKeyFill = static_cast<unsigned char>(noKeyFill);
    ArchiveFallbackKeyFill = static_cast<unsigned char>(fallbackFill);
    return 0;
}

// ---- state ----------------------------------------------------------------------------

namespace {

struct ArchiveCacheEntry {
    int useCount;
    ArchiveReader archive;
    char path[kArchivePathBytes];  // upper case, full, with extension: the table's key
};

struct ArchiveStreamSlot {
    int inArchive;
    PlainFileStream* plain;
    int archiveIndex;
    ArchiveMemberStream member;
};

struct ResolutionCache {
    int valid;
    char key[kArchivePathBytes];       // upper case archive path with extension
    char openPath[kArchivePathBytes];  // the same as it was opened (its letter case kept)
    int folderLength;                  // of the key without "." and the extension
    int index;
};

struct ArchiveSearchRecord {
    int inArchive;
    int archiveIndex;
    KrSysFind find;
    ArchiveSearch search;
};

int g_initialized = 0;
TrackedCriticalSection g_lock;
ArchiveCacheEntry* g_archives[kMaxOpenArchives];
int g_archiveCount = 0;
ArchiveStreamSlot* g_streams[kMaxArchiveStreams];
int g_streamCount = 0;
ResolutionCache g_cache;

void TakeUse(int index) {
    if (index >= 0 && index < kMaxOpenArchives && g_archives[index] && g_archives[index]->useCount > 0)
        g_archives[index]->useCount--;
}

void ReleaseUnusedLocked() {
    for (int i = 0; i < kMaxOpenArchives; i++) {
        ArchiveCacheEntry* e = g_archives[i];
        if (!e || e->useCount > 0) continue;
        CloseArchive(&e->archive);
        KR_FREE(e);
        g_archives[i] = nullptr;
        g_archiveCount--;
    }
}

// Finds or opens the archive whose table key is key; -1 when it cannot be opened.
int AcquireArchive(int hint, const char* key, const char* openPath) {
    if (hint >= 0 && hint < kMaxOpenArchives && g_archives[hint] && StrCompare(g_archives[hint]->path, key) == 0) {
        g_archives[hint]->useCount++;
        return hint;
    }
    for (int i = 0; i < kMaxOpenArchives; i++) {
        if (g_archives[i] && StrCompare(g_archives[i]->path, key) == 0) {
            g_archives[i]->useCount++;
            return i;
        }
    }
    if (g_archiveCount >= kMaxOpenArchives) ReleaseUnusedLocked();
    if (g_archiveCount >= kMaxOpenArchives) return -1;
    auto* e = static_cast<ArchiveCacheEntry*>(KR_CALLOC(sizeof(ArchiveCacheEntry)));
    if (!e) return -1;
    const char* keyString = ArchiveKeyString[0] ? ArchiveKeyString : nullptr;
    int r = ArchiveLoadWhole ? LoadArchiveFile(&e->archive, openPath, keyString, 0)
                             : OpenArchiveFile(&e->archive, openPath, keyString);
    if (r != 0) {
        KR_FREE(e);
        return -1;
    }
    StrCopy(e->path, key);
    e->useCount = 1;
    for (int i = 0; i < kMaxOpenArchives; i++) {
        if (!g_archives[i]) {
            g_archives[i] = e;
            g_archiveCount++;
            return i;
        }
    }
    CloseArchive(&e->archive);
    KR_FREE(e);
    return -1;
}

void UpperSingleBytes(char* text) {
    for (int i = 0; text[i];) {
        if (IsLeadByte(static_cast<unsigned char>(text[i]), CharSet) && text[i + 1]) {
            i += 2;
            continue;
        }
        if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
        i++;
    }
}

// Finds the archive a path runs through. 0 with the table index and the path inside
// the archive; -1 when no archive stands in for any folder of the path.
int ResolveArchivePath(const char* path, int* indexOut, char* inner, int innerSize) {
    char cwd[kMaxPathBytes];
    if (KrSysGetCurrentDir(cwd, sizeof cwd) <= 0 || StrLength(cwd) >= kMaxPathBytes) cwd[0] = 0;
    char full[kArchivePathBytes];
    if (MakeFullPathN(path, full, sizeof full, cwd) != 0) return -1;
    char upper[kArchivePathBytes];
    StrCopy(upper, full);
    UpperSingleBytes(upper);
    int length = StrLength(upper);
    int extLength = StrLength(ArchiveExtension);

    auto innerFrom = [&](int at) {
        if (StrLength(full + at) >= innerSize) return false;
        StrCopy(inner, full + at);
        return true;
    };

    if (g_cache.valid && g_cache.folderLength < length && StrCompareN(upper, g_cache.key, g_cache.folderLength) == 0 &&
        IsSeparator(upper[g_cache.folderLength])) {
        int index = AcquireArchive(g_cache.index, g_cache.key, g_cache.openPath);
        if (index < 0) return -1;
        if (!innerFrom(g_cache.folderLength + 1)) {
            TakeUse(index);
            return -1;
        }
        g_cache.index = index;
        *indexOut = index;
        return 0;
    }

    // Shortest prefix first. A leading separator (the host's root, or the two of a
    // network path) stays part of the first component.
    int i = 0;
    while (i < 2 && IsSeparator(upper[i])) i++;
    for (;;) {
        int start = i;
        while (upper[i] && !IsSeparator(upper[i])) {
            if (IsLeadByte(static_cast<unsigned char>(upper[i]), CharSet) && upper[i + 1])
                i += 2;
            else
                i += 1;
        }
        if (!upper[i] || i == start) return -1;
        if (i + 1 + extLength < kArchivePathBytes) {
            char key[kArchivePathBytes], openPath[kArchivePathBytes];
            std::memcpy(key, upper, static_cast<size_t>(i));
            std::memcpy(openPath, full, static_cast<size_t>(i));
            key[i] = openPath[i] = '.';
            StrCopy(key + i + 1, ArchiveExtension);
            StrCopy(openPath + i + 1, ArchiveExtension);
            UpperSingleBytes(key + i + 1);
            int index = AcquireArchive(-1, key, openPath);
            if (index >= 0) {
                if (!innerFrom(i + 1)) {
                    TakeUse(index);
                    return -1;
                }
                g_cache.valid = 1;
                StrCopy(g_cache.key, key);
                StrCopy(g_cache.openPath, openPath);
                g_cache.folderLength = i;
                g_cache.index = index;
                *indexOut = index;
                return 0;
            }
        }
        i++;  // past the separator, on to the next component
    }
}

ArchiveStreamSlot* SlotOf(StreamHandle stream) {
    if ((stream & ~static_cast<StreamHandle>(0x0FFFFFFFu)) != kArchiveStreamTag) return nullptr;
    StreamHandle slot = stream & 0x0FFFFFFFu;
    return slot < static_cast<StreamHandle>(kMaxArchiveStreams) ? g_streams[slot] : nullptr;
}

}  // namespace

// ---- opening and closing streams ------------------------------------------------------

StreamHandle ArchiveStreamOpen(const char* path, int useCache, int, int asynchronous) {
    if (!path) return 0;
    if (!g_initialized) InitializeArchives();
    KR_LOCK(&g_lock);
    if (g_streamCount >= kMaxArchiveStreams) {
        KR_UNLOCK(&g_lock);
        LogWrite("同時に開けるファイルの数が限界を超えました\n");
        return 0;
    }
    int s = 0;
    while (g_streams[s]) s++;
    auto* slot = static_cast<ArchiveStreamSlot*>(KR_CALLOC(sizeof(ArchiveStreamSlot)));
    if (!slot) {
        KR_UNLOCK(&g_lock);
        LogWrite("ファイルの情報を格納するメモリの確保に失敗しました\n");
        return 0;
    }
    bool ok = false;
    if (PlainFilesFirst) slot->plain = PlainFileOpen(path, useCache, asynchronous);
    if (slot->plain) {
        ok = true;
    } else {
        char inner[kArchivePathBytes];
        int index;
        if (ResolveArchivePath(path, &index, inner, sizeof inner) != 0) {
            if (!PlainFilesFirst) slot->plain = PlainFileOpen(path, useCache, asynchronous);
            ok = slot->plain != nullptr;
        } else {
            int r = OpenArchiveMember(&g_archives[index]->archive, inner, asynchronous, &slot->member);
            if (r == 0) {
                slot->inArchive = 1;
                slot->archiveIndex = index;
                ok = true;
            } else {
                TakeUse(index);
                if (r == ARCHIVE_MEMBER_NOT_FOUND) LogWrite("ＫＲＡファイルの中に指定のファイルは見つかりませんでした\n");
            }
        }
    }
    if (!ok) {
        KR_FREE(slot);
        KR_UNLOCK(&g_lock);
        return 0;
    }
    g_streams[s] = slot;
    g_streamCount++;
    KR_UNLOCK(&g_lock);
    return static_cast<StreamHandle>(s) | kArchiveStreamTag;
}

int ArchiveStreamClose(StreamHandle stream) {
    // A stream still open when the layer stopped can still be closed (without a lock,
    // which went with the layer).
    const bool locked = g_initialized != 0;
    if (locked) KR_LOCK(&g_lock);
    ArchiveStreamSlot* slot = SlotOf(stream);
    if (!slot) {
        if (locked) KR_UNLOCK(&g_lock);
        return -1;
    }
    if (slot->inArchive) {
        TakeUse(slot->archiveIndex);
        CloseArchiveMember(&slot->member);
    } else {
        PlainFileClose(slot->plain);
    }
    KR_FREE(slot);
    g_streams[stream & 0x0FFFFFFFu] = nullptr;
    g_streamCount--;
    if (locked) KR_UNLOCK(&g_lock);
    return 0;
}

// ---- the per-stream operations --------------------------------------------------------

int64_t ArchiveStreamTell(StreamHandle stream) {
    ArchiveStreamSlot* slot = SlotOf(stream);
    if (!slot) return -1;
    return slot->inArchive ? TellArchiveMember(&slot->member) : PlainFileTell(slot->plain);
}

int ArchiveStreamSeek(StreamHandle stream, int64_t offset, int origin) {
    ArchiveStreamSlot* slot = SlotOf(stream);
    if (!slot) return -1;
    return slot->inArchive ? SeekArchiveMember(&slot->member, offset, origin) : PlainFileSeek(slot->plain, offset, origin);
}

size_t ArchiveStreamRead(void* buffer, size_t blockSize, size_t count, StreamHandle stream) {
    ArchiveStreamSlot* slot = SlotOf(stream);
    if (!slot) return 0;
    if (!slot->inArchive) return PlainFileRead(slot->plain, buffer, blockSize, count);
    if (blockSize == 0) return 0;
    // Whole blocks only, as from a plain file: a partial block at the end stays unread
    // rather than being consumed without being counted.
    ArchiveMemberStream* m = &slot->member;
    uint64_t left = m->entry.UnpackedSize - static_cast<uint64_t>(TellArchiveMember(m));
    if (count > left / blockSize) count = static_cast<size_t>(left / blockSize);
    if (count == 0) {
        m->eof = 1;
        return 0;
    }
    return static_cast<size_t>(ReadArchiveMember(m, buffer, static_cast<uint64_t>(blockSize) * count) / blockSize);
}

int ArchiveStreamEof(StreamHandle stream) {
    ArchiveStreamSlot* slot = SlotOf(stream);
    if (!slot) return -1;
    return slot->inArchive ? EofArchiveMember(&slot->member) : PlainFileEof(slot->plain);
}

int ArchiveStreamIsIdle(StreamHandle stream) {
    ArchiveStreamSlot* slot = SlotOf(stream);
    if (!slot) return -1;
    return slot->inArchive ? IsArchiveMemberIdle(&slot->member) : PlainFileIsIdle(slot->plain);
}

// Folders inside archives cannot become current. Both answer as the plain functions
// do (non-zero on success), so that callers can tell a failure.
int ArchiveStreamSetCurrentDir(const char* path) { return KrSysSetCurrentDir(path); }

int ArchiveStreamGetCurrentDir(char* buffer) {
    int n = KrSysGetCurrentDir(buffer, 256);
    if (n <= 0 || n >= 256) {
        buffer[0] = 0;  // too long for the buffer: nothing was written
        return 0;
    }
    return n;
}

// ---- searching ------------------------------------------------------------------------

FindHandle ArchiveStreamSearchFirst(const char* pattern, FindResult* out) {
    if (!pattern) return -1;
    if (!g_initialized) InitializeArchives();
    auto* record = static_cast<ArchiveSearchRecord*>(KR_CALLOC(sizeof(ArchiveSearchRecord)));
    if (!record) return -1;
    KR_LOCK(&g_lock);
    char inner[kArchivePathBytes];
    int index;
    if (ResolveArchivePath(pattern, &index, inner, sizeof inner) != 0) {
        KR_UNLOCK(&g_lock);
        KrSysFindData data;
        record->find = KrSysFindFirst(pattern, &data);
        if (!record->find) {
            KR_FREE(record);
            return -1;
        }
        if (out) FillFindResult(out, data);
        return reinterpret_cast<FindHandle>(record);
    }
    record->inArchive = 1;
    record->archiveIndex = index;
    // Like a platform search, the first call hands back the first match.
    if (StartArchiveSearch(&g_archives[index]->archive, inner, &record->search) != 0 ||
        NextArchiveSearch(&record->search, out) != 0) {
        TakeUse(index);
        KR_UNLOCK(&g_lock);
        KR_FREE(record);
        return -1;
    }
    KR_UNLOCK(&g_lock);
    return reinterpret_cast<FindHandle>(record);
}

int ArchiveStreamSearchNext(FindHandle find, FindResult* out) {
    if (find == -1 || find == 0) return -1;
    auto* record = reinterpret_cast<ArchiveSearchRecord*>(find);
    if (record->inArchive) return NextArchiveSearch(&record->search, out);
    KrSysFindData data;
    if (KrSysFindNext(record->find, &data) != 0) return -1;
    if (out) FillFindResult(out, data);
    return 0;
}

int ArchiveStreamSearchClose(FindHandle find) {
    if (find == -1 || find == 0) return -1;
    auto* record = reinterpret_cast<ArchiveSearchRecord*>(find);
    if (record->inArchive) {
        const bool locked = g_initialized != 0;
        if (locked) KR_LOCK(&g_lock);
        TakeUse(record->archiveIndex);
        if (locked) KR_UNLOCK(&g_lock);
    } else {
        KrSysFindClose(record->find);
    }
    KR_FREE(record);
    return 0;
}

// ---- the table and the lifecycle ------------------------------------------------------

namespace {

const StreamFunctions kArchiveFunctions = {
    ArchiveStreamOpen,          ArchiveStreamClose,         ArchiveStreamTell,         ArchiveStreamSeek,
    ArchiveStreamRead,          ArchiveStreamEof,           ArchiveStreamIsIdle,       ArchiveStreamSetCurrentDir,
    ArchiveStreamGetCurrentDir, ArchiveStreamSearchFirst,   ArchiveStreamSearchNext,   ArchiveStreamSearchClose,
};

}  // namespace

const StreamFunctions* GetArchiveStreamFunctions() { return &kArchiveFunctions; }

void ReleaseUnusedArchives() {
    if (!g_initialized) return;
    KR_LOCK(&g_lock);
    ReleaseUnusedLocked();
    KR_UNLOCK(&g_lock);
}

int GetOpenArchiveCount() { return g_archiveCount; }

int GetArchiveUseCount(const char* resolvedPath) {
    for (int i = 0; i < kMaxOpenArchives; i++)
        if (g_archives[i] && StrCompare(g_archives[i]->path, resolvedPath) == 0) return g_archives[i]->useCount;
    return -1;
}

int InitializeArchives() {
    if (g_initialized) return -1;
    InitTrackedCriticalSection(&g_lock);
    ReleaseUnusedLocked();
    g_initialized = 1;
    return 0;
}

int TerminateArchives() {
    if (!g_initialized) return -1;
    KR_LOCK(&g_lock);
    ReleaseUnusedLocked();
    std::memset(&g_cache, 0, sizeof g_cache);
    KR_UNLOCK(&g_lock);
    DeleteTrackedCriticalSection(&g_lock);
    g_initialized = 0;
    return 0;
}

}  // namespace Korin
