// KrArchive_Reader.cpp - one open archive: its modes, its tables, folder walks,
// member streams and searches inside it.
//
// The reader never changes the archive's current folder while it walks: every walk
// starts from a folder it is given and hands back where it ended, so a lookup needs
// nothing restored and two searches of one archive do not disturb each other.
#include "KrArchive_.h"

#include "KrBase.h"
#include "KrMemory.h"

#include <cstring>

namespace Korin {

namespace {

// Memory images, table blocks, whole-file loads and unpacked members are checked against this
// limit before their memory is taken, so the later casts to size_t keep the value even where
// size_t has 32 bits.
constexpr uint64_t kMaxBuffer = 0x7FFFFFFFu;  // the largest block the reader allocates

// The index just behind the last byte for which isEnd holds, stepping over two-byte
// characters; 0 when there is none.
template <typename Pred>
size_t AfterLast(const char* text, int charset, Pred isEnd) {
    size_t after = 0;
    for (size_t i = 0; text[i];) {
        // A lead byte that is the last byte of the text counts as a single character, so the step
        // of two cannot jump over the terminator.
        if (IsLeadByte(static_cast<unsigned char>(text[i]), charset) && text[i + 1]) {
            i += 2;
            continue;
        }
        if (isEnd(text[i])) after = i + 1;
        i++;
    }
    return after;
}

// Folds only the ASCII letters a to z and copies two-byte characters unchanged, since their second
// byte may look like a letter. out needs room for n + 1 bytes, because the terminator is written
// behind the n copied ones.
void UpperInto(const char* text, size_t n, int charset, char* out) {
    for (size_t i = 0; i < n;) {
        if (IsLeadByte(static_cast<unsigned char>(text[i]), charset) && i + 1 < n) {
            out[i] = text[i];
            out[i + 1] = text[i + 1];
            i += 2;
            continue;
        }
        char c = text[i];
        out[i++] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    out[n] = 0;
}

// File times count 100-nanosecond ticks from 1601, Unix times count seconds from 1970, and the
// constant is the distance in seconds. 116444736000000000 / 10000000 - 11644473600 gives 0, the
// start of 1970. Fractions of a second are dropped, and times before 1970 come out negative.
void FileTimeToLocal(uint64_t fileTime, DateTime* out) {
    KrSysTimeToLocal(static_cast<int64_t>(fileTime / 10000000ull) - 11644473600ll, out);
}

}  // namespace

// ---- the tables -----------------------------------------------------------------------

int GetArchiveFolder(const ArchiveReader* a, uint64_t offset, ArchiveFolder* out) {
    const ArchiveHeader& h = a->header;
    uint64_t folderBytes = static_cast<uint64_t>(ArchiveFolderBytes(h.Version));
    // This cannot wrap, because SetUpHeader refuses a header whose folder or entry table starts
    // behind the end of the table block.
    uint64_t tableBytes = a->tableBytes - h.FolderTableOffset;
    // The offset must hit the start of a record and leave room for a whole one. With 16-byte
    // records in a 48-byte table, 0, 16 and 32 pass, 8 fails the first test and 48 fails the last,
    // as 0 bytes remain.
    if (offset % folderBytes != 0 || offset > tableBytes || tableBytes - offset < folderBytes) return -1;
    ReadArchiveFolder(a->tableBlock + h.FolderTableOffset + offset, h.Version, out);
    uint64_t entryBytes = static_cast<uint64_t>(ArchiveEntryBytes(h.Version));
    uint64_t entryTable = a->tableBytes - h.EntryTableOffset;
    if (out->FirstEntryOffset > entryTable) return -1;
    // Dividing the space that is left avoids multiplying EntryCount by the entry size, which could
    // overflow with a damaged count and slip past the check.
    if (out->EntryCount > (entryTable - out->FirstEntryOffset) / entryBytes) return -1;
    return 0;
}

// Checks the index alone and relies on GetArchiveFolder having checked the folder's entry range.
// Loops that stay below EntryCount can therefore ignore the result.
int GetArchiveFolderEntry(const ArchiveReader* a, const ArchiveFolder& folder, uint64_t index, ArchiveEntry* out) {
    if (index >= folder.EntryCount) return -1;
    uint64_t entryBytes = static_cast<uint64_t>(ArchiveEntryBytes(a->header.Version));
    ReadArchiveEntry(a->tableBlock + a->header.EntryTableOffset + folder.FirstEntryOffset + index * entryBytes,
                     a->header.Version, out);
    return 0;
}

int GetArchiveEntryName(const ArchiveReader* a, const ArchiveEntry& entry, ArchiveNameView* out) {
    return GetArchiveName(a->tableBlock, a->tableBytes, entry.NameOffset, out);
}

// Stops at the written length, at a zero byte or when out is full, whichever comes first, and cuts
// a longer name short. outSize must be at least 1, because the terminator is written in every
// case.
void CopyArchiveWrittenName(const ArchiveNameView& name, char* out, size_t outSize) {
    size_t n = 0;
    while (n + 1 < outSize && n < name.WrittenBytes && name.WrittenName[n]) {
        out[n] = name.WrittenName[n];
        n++;
    }
    out[n] = 0;
}

// Gives the place of a member's stored bytes from the start of the archive. The length is the
// packed size for a packed member and the unpacked size otherwise. An empty member succeeds with
// offset 0 and length 0, so callers must test the length before they use the offset.
int GetArchiveMemberRange(const ArchiveReader* a, const ArchiveEntry& e, uint64_t* offset, uint64_t* stored) {
    const ArchiveHeader& h = a->header;
    uint64_t n = IsArchiveEntryPacked(e) ? e.PackedSize : e.UnpackedSize;
    *stored = n;
    *offset = 0;
    if (n == 0) return 0;  // nothing stored, nothing to locate
    // Written as subtractions so that huge offsets cannot wrap around. In an archive of 100 bytes,
    // a DataOffset of 90 with a data area at 20 fails because 20 is more than the 10 bytes left.
    if (e.DataOffset > a->archiveBytes || h.DataAreaOffset > a->archiveBytes - e.DataOffset) return -1;
    uint64_t at = h.DataAreaOffset + e.DataOffset;
    // Once this holds, at + n is at most archiveBytes, so the overlap test below cannot overflow.
    if (n > a->archiveBytes - at) return -1;
    // Stored data never shares bytes with the tables.
    if (at < h.TableBlockOffset + a->tableBytes && h.TableBlockOffset < at + n) return -1;
    *offset = at;
    return 0;
}

namespace {

// Searches one folder from its first entry and takes the first match. Entries of the other kind
// are passed over, so a file and a folder of the same name do not hide each other. An entry whose
// name cannot be read is skipped and does not end the search.
int FindInFolder(const ArchiveReader* a, uint64_t folderOffset, const NameKey& key, bool wantFolder,
                 ArchiveEntry* out) {
    ArchiveFolder folder;
    if (GetArchiveFolder(a, folderOffset, &folder) != 0) return -1;
    for (uint64_t i = 0; i < folder.EntryCount; i++) {
        ArchiveEntry e;
        GetArchiveFolderEntry(a, folder, i, &e);
        if (IsArchiveFolderEntry(e) != wantFolder) continue;
        ArchiveNameView name;
        if (GetArchiveEntryName(a, e, &name) != 0 || !ArchiveNameMatches(name, key)) continue;
        *out = e;
        return 0;
    }
    return -1;
}

}  // namespace

// Follows a path one component at a time, starting from start, and writes folderOut only on
// success. An empty path ends where it began. lastKey is filled before the component is looked up,
// so after a failed lookup it holds the name that was not found.
int WalkArchiveFolder(const ArchiveReader* a, uint64_t start, const char* path, uint64_t* folderOut, NameKey* lastKey) {
    uint64_t current = start;
    const char* p = path;
    NameKey key;
    while (*p) {
        // A separator is met here only at the very start or directly behind another one, since the
        // step at the end of the loop takes the one that follows a component. Either way the walk
        // goes back to the root: with S as separator, "aSSb" looks for b in the root, not in a.
        if (IsSeparator(*p)) {
            current = 0;
            p++;
            continue;
        }
        int n = BuildNameKey(p, a->charset, &key);
        if (lastKey) *lastKey = key;
        if (n < 0) return -1;
        if (n == 1 && p[0] == '.') {
            // stays
        } else if (n == 2 && p[0] == '.' && p[1] == '.') {
            ArchiveFolder folder, parent;
            // The root has no parent, so ".." there fails and does not stay in place. The parent
            // record is read as well, because its offset becomes the current folder.
            if (GetArchiveFolder(a, current, &folder) != 0 || folder.ParentOffset == kArchiveNone ||
                GetArchiveFolder(a, folder.ParentOffset, &parent) != 0)
                return -1;
            current = folder.ParentOffset;
        } else {
            ArchiveEntry e;
            ArchiveFolder sub;
            // For a folder entry, DataOffset is the offset of its record in the folder table and
            // not a place in the data area. Reading the record here keeps a bad offset from
            // becoming the current folder.
            if (FindInFolder(a, current, key, true, &e) != 0 || GetArchiveFolder(a, e.DataOffset, &sub) != 0) return -1;
            current = e.DataOffset;
        }
        p += n;
        if (*p) p++;  // the separator behind the component; a final one ends the walk
    }
    *folderOut = current;
    return 0;
}

// Splits the path behind its last separator, walks the front part from the current folder and
// looks for the rest as a file. With S as separator, "dirSa.txt" splits at 4 into "dirS" and
// "a.txt". a->currentFolder itself is not changed.
int FindArchiveMember(const ArchiveReader* a, const char* path, ArchiveEntry* out) {
    size_t split = AfterLast(path, a->charset, IsSeparator);
    uint64_t folder = a->currentFolder;
    if (split > 0) {
        char part[kArchivePathBytes];
        if (split >= sizeof part) return -1;
        std::memcpy(part, path, split);
        part[split] = 0;
        // The start folder is passed by value, so the same variable can take the result.
        if (WalkArchiveFolder(a, folder, part, &folder, nullptr) != 0) return -1;
    }
    NameKey key;
    const char* name = path + split;
    if (BuildNameKey(name, a->charset, &key) < 0) return -1;
    return FindInFolder(a, folder, key, false, out);
}

// ---- opening --------------------------------------------------------------------------

namespace {

// Chooses the key under which the first bytes read "KR" and a known version, taking
// the fallback key when the derived one does not fit.
int ChooseKey(ArchiveReader* a, const unsigned char* first, const char* keyString) {
    // The key made from keyString is tried first and the fallback second. Each trial works on a
    // fresh copy of the first four bytes, so a wrong key leaves the input as it was.
    unsigned char keys[2][kArchiveKeyBytes];
    MakeArchiveKey(keyString && *keyString ? keyString : nullptr, ArchiveNoKeyFill, keys[0]);
    MakeFallbackArchiveKey(ArchiveFallbackKeyFill, keys[1]);
    for (auto& key : keys) {
        unsigned char b[4];
        std::memcpy(b, first, 4);
        ScrambleArchiveBytes(b, 4, 0, key);
        int version = ReadLe16(b + 2);
        if (b[0] == 'K' && b[1] == 'R' && version >= 1 && version <= kArchiveMaxVersion) {
            std::memcpy(a->key, key, kArchiveKeyBytes);
            std::memset(keys, 0, sizeof keys);
            return 0;
        }
    }
    std::memset(keys, 0, sizeof keys);
    return -1;
}

// Takes the header from the first n bytes of an archive of archiveBytes and checks
// that the tables it describes lie inside the archive.
int SetUpHeader(ArchiveReader* a, const unsigned char* first, size_t n, uint64_t archiveBytes,
                const char* keyString) {
    if (n < 4 || ChooseKey(a, first, keyString) != 0) return -1;
    unsigned char raw[kArchiveMaxHeaderBytes];
    size_t take = n < sizeof raw ? n : sizeof raw;
    std::memcpy(raw, first, take);
    // The phase is 0 because the header stands at the start of the archive.
    ScrambleArchiveBytes(raw, take, 0, a->key);
    ArchiveHeader& h = a->header;
    if (ParseArchiveHeader(raw, take, &h) != 0) return -1;
    uint64_t tableBytes = h.TableBlockSize;
    uint64_t folderBytes = static_cast<uint64_t>(ArchiveFolderBytes(h.Version));
    // These checks are what the table functions build on: the block lies inside the archive, and
    // both tables start inside the block.
    if (h.TableBlockOffset > archiveBytes || tableBytes > archiveBytes - h.TableBlockOffset) return -1;
    if (h.EntryTableOffset > tableBytes || h.FolderTableOffset > tableBytes) return -1;
    // The root is the record at folder offset 0, so there must be room for at least one folder.
    if (tableBytes - h.FolderTableOffset < folderBytes) return -1;
    if (h.DataAreaOffset > archiveBytes || tableBytes > kMaxBuffer) return -1;
    a->tableBytes = tableBytes;
    a->archiveBytes = archiveBytes;
    a->oldLayout = h.Version <= 5 ? 1 : 0;
    // The header's code page is used from version 4 on; earlier versions get the default character
    // set.
    a->charset = h.Version >= 4 ? ArchiveCharSetFromCodePage(h.CodePage) : CHARSET_DEFAULT;
    a->currentFolder = 0;
    return 0;
}

int CheckRoot(const ArchiveReader* a) {
    ArchiveFolder root;
    return GetArchiveFolder(a, 0, &root);
}

// The walk over every stored file reachable from the root, in any order (scrambling
// commutes). Two bits per folder: reachable and done; a folder is done at most once,
// so damaged tables that loop or share folders end the walk all the same.
unsigned char* AllocWalkBits(const ArchiveReader* a) {
    // Four folders share a byte, and the added byte covers the remainder. For 10 folders, 10 / 4 +
    // 1 gives 3 bytes, which hold the 20 bits needed.
    uint64_t folders = (a->tableBytes - a->header.FolderTableOffset) / ArchiveFolderBytes(a->header.Version);
    return static_cast<unsigned char*>(KR_ALLOC(static_cast<size_t>(folders / 4 + 1)));
}

// Running this twice over the same image brings the first bytes back, which is how CloseArchive
// restores a caller's block. The tables must be readable during the whole walk, and the image must
// be writable. The bits are cleared first, so one block serves both runs.
void ScrambleStoredFiles(ArchiveReader* a, unsigned char* bits) {
    uint64_t folderBytes = static_cast<uint64_t>(ArchiveFolderBytes(a->header.Version));
    uint64_t folders = (a->tableBytes - a->header.FolderTableOffset) / folderBytes;
    std::memset(bits, 0, static_cast<size_t>(folders / 4 + 1));
    // Folder 5 uses byte 1, where bit 2 means reachable and bit 3 means done.
    auto reach = [&](uint64_t i) { bits[i / 4] |= static_cast<unsigned char>(1u << (2 * (i % 4))); };
    auto reached = [&](uint64_t i) { return (bits[i / 4] >> (2 * (i % 4))) & 1u; };
    auto done = [&](uint64_t i) { return (bits[i / 4] >> (2 * (i % 4) + 1)) & 1u; };
    auto finish = [&](uint64_t i) { bits[i / 4] |= static_cast<unsigned char>(2u << (2 * (i % 4))); };
    reach(0);
    // Passes repeat until one finds no new folder. A subfolder with a lower index than its parent
    // is missed by the current pass and taken by the next one.
    for (bool more = true; more;) {
        more = false;
        for (uint64_t i = 0; i < folders; i++) {
            if (!reached(i) || done(i)) continue;
            finish(i);
            more = true;
            ArchiveFolder folder;
            if (GetArchiveFolder(a, i * folderBytes, &folder) != 0) continue;
            for (uint64_t k = 0; k < folder.EntryCount; k++) {
                ArchiveEntry e;
                GetArchiveFolderEntry(a, folder, k, &e);
                if (IsArchiveFolderEntry(e)) {
                    ArchiveFolder sub;
                    // Marking only folders whose record can be read keeps the index inside the bit
                    // block.
                    if (GetArchiveFolder(a, e.DataOffset, &sub) == 0) reach(e.DataOffset / folderBytes);
                    continue;
                }
                uint64_t at, stored;
                if (GetArchiveMemberRange(a, e, &at, &stored) != 0 || stored == 0) continue;
                ScrambleArchiveBytes(a->image + at, static_cast<size_t>(stored), ArchiveDataPhase(a->header.Version, at, e.UnpackedSize),
                                     a->key);
            }
        }
    }
}

// Unscrambles the stored data of an image whose tables are already readable.
int UnscrambleImageData(ArchiveReader* a, bool keepBits) {
    // Up to version 4 the whole archive is one scrambled run counted from its first byte. Later
    // versions have a run for each stored file, so the tables are needed to find them. The header
    // and tables inside the image then stay scrambled, while lookups use the separate table block
    // that LoadArchiveFile has read.
    if (a->header.Version <= 4) {
        ScrambleArchiveBytes(a->image, static_cast<size_t>(a->imageSize), 0, a->key);
        return 0;
    }
    unsigned char* bits = AllocWalkBits(a);
    if (!bits) return -1;
    ScrambleStoredFiles(a, bits);
    if (keepBits)
        a->walkBits = bits;
    else
        KR_FREE(bits);
    return 0;
}

void StorePath(ArchiveReader* a, const char* path) {
    if (path) StrCopyN(a->path, path, kArchivePathBytes - 1);
}

}  // namespace

// Opens in one of three ways: on a copy of the block that the reader owns, on the caller's block
// unscrambled in place, or, with untouched, on the caller's block left scrambled beside a readable
// copy of the tables. Without copy, the block must stay valid until CloseArchive, which also puts
// a block changed in place back.
int OpenArchiveFromMemory(ArchiveReader* a, void* image, uint64_t size, int copy, int untouched, const char* keyString,
                          const char* path) {
    if (a->open || !image || size < 4 || size > kMaxBuffer) return -1;
    if (path && StrLength(path) >= kArchivePathBytes) return -1;
    auto* work = static_cast<unsigned char*>(image);
    if (copy) {
        work = static_cast<unsigned char*>(KR_ALLOC(static_cast<size_t>(size)));
        if (!work) return -1;
        std::memcpy(work, image, static_cast<size_t>(size));
        // A private copy can be unscrambled freely, so copy overrides untouched.
        untouched = 0;
    }
    // Used at points where the image has not been changed yet. It frees the copy and clears the
    // reader so that it can be opened again, but table blocks must be freed before it is called.
    auto fail = [&]() {
        if (copy) KR_FREE(work);
        std::memset(a, 0, sizeof *a);
        return -1;
    };
    size_t first = size < kArchiveMaxHeaderBytes ? static_cast<size_t>(size) : kArchiveMaxHeaderBytes;
    if (SetUpHeader(a, work, first, size, keyString) != 0) return fail();
    a->image = work;
    a->imageSize = size;
    const ArchiveHeader& h = a->header;
    if (untouched) {
        a->tableBlock = static_cast<unsigned char*>(KR_ALLOC(static_cast<size_t>(a->tableBytes ? a->tableBytes : 1)));
        if (!a->tableBlock) return fail();
        a->tablePrivate = 1;
        std::memcpy(a->tableBlock, work + h.TableBlockOffset, static_cast<size_t>(a->tableBytes));
        ScrambleArchiveBytes(a->tableBlock, static_cast<size_t>(a->tableBytes), ArchiveTablePhase(h.Version, h.TableBlockOffset),
                             a->key);
        if (CheckRoot(a) != 0) {
            KR_FREE(a->tableBlock);
            return fail();
        }
    } else {
        // Check the tables on a copy first, so that a damaged archive leaves the block
        // as it was.
        unsigned char* probe = static_cast<unsigned char*>(KR_ALLOC(static_cast<size_t>(a->tableBytes ? a->tableBytes : 1)));
        if (!probe) return fail();
        std::memcpy(probe, work + h.TableBlockOffset, static_cast<size_t>(a->tableBytes));
        ScrambleArchiveBytes(probe, static_cast<size_t>(a->tableBytes), ArchiveTablePhase(h.Version, h.TableBlockOffset), a->key);
        a->tableBlock = probe;
        int ok = CheckRoot(a) == 0;
        // The walk bits are allocated before the image is changed. From here on nothing can fail
        // once unscrambling has begun, so the caller's block is never left half changed. The bits
        // stay null when the root check failed, so the failure below has nothing more to free.
        unsigned char* bits = ok && h.Version >= 5 ? AllocWalkBits(a) : nullptr;
        KR_FREE(probe);
        a->tableBlock = nullptr;
        if (!ok || (h.Version >= 5 && !bits)) return fail();
        if (h.Version <= 4) {
            ScrambleArchiveBytes(work, static_cast<size_t>(size), 0, a->key);
        } else {
            // The tables have to be unscrambled before ScrambleStoredFiles runs, because that walk
            // reads them to find the files.
            ScrambleArchiveBytes(work + h.TableBlockOffset, static_cast<size_t>(a->tableBytes), 0, a->key);
        }
        // The tables are now read inside the image itself. tablePrivate stays 0, and the table
        // block must not be freed by itself.
        a->tableBlock = work + h.TableBlockOffset;
        if (h.Version >= 5) {
            // Kept until CloseArchive, so that scrambling a caller's block again needs no memory
            // at that point.
            a->walkBits = bits;
            ScrambleStoredFiles(a, bits);
        }
    }
    a->inMemory = 1;
    a->callerImage = copy ? 0 : 1;
    a->copied = copy ? 1 : 0;
    a->untouched = untouched ? 1 : 0;
    a->callerBlock = copy ? image : nullptr;
    StorePath(a, path);
    a->open = 1;
    return 0;
}

namespace {

// Opens the file and takes its header and tables (file and whole-file modes).
int OpenFileTables(ArchiveReader* a, const char* path, const char* keyString) {
    if (a->open || !path || StrLength(path) >= kArchivePathBytes) return -1;
    PlainFileStream* f = PlainFileOpen(path, 0, 0);
    if (!f) return -1;
    unsigned char first[kArchiveMaxHeaderBytes];
    size_t n = PlainFileRead(f, first, 1, sizeof first);
    if (SetUpHeader(a, first, n, static_cast<uint64_t>(f->size), keyString) != 0) {
        PlainFileClose(f);
        std::memset(a, 0, sizeof *a);
        return -1;
    }
    const ArchiveHeader& h = a->header;
    a->tableBlock = static_cast<unsigned char*>(KR_ALLOC(static_cast<size_t>(a->tableBytes ? a->tableBytes : 1)));
    a->tablePrivate = 1;
    // The tables are read as one item of tableBytes bytes, so a short read counts as a failure. An
    // empty table block skips the read.
    if (!a->tableBlock || PlainFileSeek(f, static_cast<int64_t>(h.TableBlockOffset), 0) != 0 ||
        (a->tableBytes && PlainFileRead(f, a->tableBlock, static_cast<size_t>(a->tableBytes), 1) != 1)) {
        if (a->tableBlock) KR_FREE(a->tableBlock);
        PlainFileClose(f);
        std::memset(a, 0, sizeof *a);
        return -1;
    }
    ScrambleArchiveBytes(a->tableBlock, static_cast<size_t>(a->tableBytes), ArchiveTablePhase(h.Version, h.TableBlockOffset),
                         a->key);
    if (CheckRoot(a) != 0) {
        KR_FREE(a->tableBlock);
        PlainFileClose(f);
        std::memset(a, 0, sizeof *a);
        return -1;
    }
    a->archiveFile = f;
    StorePath(a, path);
    return 0;
}

}  // namespace

int OpenArchiveFile(ArchiveReader* a, const char* path, const char* keyString) {
    if (OpenFileTables(a, path, keyString) != 0) return -1;
    a->open = 1;
    return 0;
}

namespace {

// Undoes OpenFileTables. It clears the whole reader, so whatever else the reader points to must be
// freed before the call.
void DropFileTables(ArchiveReader* a) {
    if (a->archiveFile) PlainFileClose(a->archiveFile);
    if (a->tableBlock && a->tablePrivate) KR_FREE(a->tableBlock);
    std::memset(a, 0, sizeof *a);
}

}  // namespace

// Reads the tables first through OpenFileTables and then the whole file into memory. Lookups keep
// using the private table block, so they do not depend on the image. With deferred set, the call
// returns while the image is still being filled.
int LoadArchiveFile(ArchiveReader* a, const char* path, const char* keyString, int deferred) {
    if (OpenFileTables(a, path, keyString) != 0) return -1;
    if (a->archiveBytes > kMaxBuffer) {
        DropFileTables(a);
        return -1;
    }
    a->imageSize = a->archiveBytes;
    a->image = static_cast<unsigned char*>(KR_ALLOC(static_cast<size_t>(a->imageSize)));
    if (!a->image) {
        DropFileTables(a);
        return -1;
    }
    // The image goes first, because DropFileTables clears the pointer to it.
    auto fail = [&]() {
        KR_FREE(a->image);
        DropFileTables(a);
        return -1;
    };
    if (deferred) {
        // The reading goes on in the file's own thread; CompleteArchiveLoad waits for it.
        a->loadingFile = PlainFileOpen(path, 0, 1);
        if (!a->loadingFile) return fail();
        PlainFileRead(a->loadingFile, a->image, static_cast<size_t>(a->imageSize), 1);
        // While this is set the image may be incomplete and is still scrambled.
        // CompleteArchiveLoad clears it.
        a->deferred = 1;
    } else {
        if (PlainFileSeek(a->archiveFile, 0, 0) != 0 ||
            PlainFileRead(a->archiveFile, a->image, static_cast<size_t>(a->imageSize), 1) != 1)
            return fail();
        if (UnscrambleImageData(a, false) != 0) return fail();
    }
    // Members are served from the image from now on, so the file is no longer needed.
    PlainFileClose(a->archiveFile);
    a->archiveFile = nullptr;
    a->inMemory = 1;
    a->open = 1;
    return 0;
}

// Entry points that read member data or start a search call this first. It returns at once when
// nothing is outstanding; otherwise it blocks until the file thread has finished and then
// unscrambles the image. A failure to unscramble is remembered in broken, so later calls fail too
// and do not use a half-prepared image.
int CompleteArchiveLoad(ArchiveReader* a) {
    if (a->broken) return -1;
    if (!a->deferred) return 0;
    while (!PlainFileIsIdle(a->loadingFile)) KrSysSleep(1);
    PlainFileClose(a->loadingFile);
    a->loadingFile = nullptr;
    a->deferred = 0;
    if (UnscrambleImageData(a, false) != 0) {
        a->broken = 1;
        return -1;
    }
    return 0;
}

// What has to be released depends on how the archive was opened, and each branch undoes one mode.
// Member streams and searches keep a pointer to the reader, so they must be finished before this
// call. Closing a reader that is not open does nothing.
int CloseArchive(ArchiveReader* a) {
    if (!a->open) return 0;
    if (a->inMemory && a->callerImage) {
        if (a->untouched) {
            // In this mode the copy of the tables is the one block that belongs to the reader; the
            // caller's image was not written to.
            KR_FREE(a->tableBlock);
        } else if (a->header.Version <= 4) {
            ScrambleArchiveBytes(a->image, static_cast<size_t>(a->imageSize), 0, a->key);
        } else {
            // The same walk as at open, then the tables: the caller's block comes back
            // byte for byte.
            ScrambleStoredFiles(a, a->walkBits);
            ScrambleArchiveBytes(a->tableBlock, static_cast<size_t>(a->tableBytes), 0, a->key);
        }
    } else if (a->inMemory && a->copied) {
        // The table block points into this image, so it goes with it.
        KR_FREE(a->image);
    } else if (a->inMemory) {
        // A deferred load that nobody completed may still be writing into the image, so the thread
        // must be idle before the image is freed.
        if (a->loadingFile) {
            while (!PlainFileIsIdle(a->loadingFile)) KrSysSleep(1);
            PlainFileClose(a->loadingFile);
        }
        KR_FREE(a->tableBlock);
        KR_FREE(a->image);
    } else {
        PlainFileClose(a->archiveFile);
        KR_FREE(a->tableBlock);
    }
    if (a->walkBits) KR_FREE(a->walkBits);
    std::memset(a, 0, sizeof *a);
    return 0;
}

void* GetArchiveImage(ArchiveReader* a) { return a->open && a->inMemory ? a->image : nullptr; }

// The offset is where the stored bytes begin, but size is the unpacked size, so for a packed
// member it is not the number of bytes found there. Either output pointer may be null.
int GetArchiveMemberLocation(ArchiveReader* a, const char* path, uint64_t* offset, uint64_t* size) {
    if (!a->open || CompleteArchiveLoad(a) != 0) return -1;
    ArchiveEntry e;
    uint64_t at, stored;
    if (FindArchiveMember(a, path, &e) != 0 || GetArchiveMemberRange(a, e, &at, &stored) != 0) return -1;
    if (offset) *offset = at;
    if (size) *size = e.UnpackedSize;
    return 0;
}

// ---- member streams -------------------------------------------------------------------

namespace {

// Gives the scramble position for a byte of the archive. Up to version 4 it is the file offset.
// Later it starts at the unpacked size and counts from the member's first byte: with size 1000 and
// data at 5000, offset 5020 gives 1020. A read can therefore begin anywhere in a member without
// going through the bytes before it.
uint64_t MemberPhase(const ArchiveMemberStream* m, uint64_t fileOffset) {
    if (m->archive->header.Version <= 4) return fileOffset;
    return m->entry.UnpackedSize + (fileOffset - m->dataOffset);
}

// The block must give exactly the size named in the entry; a shorter result is an error, just like
// a negative one.
int UnpackMember(ArchiveMemberStream* m, const unsigned char* block) {
    int64_t r = UnpackArchiveBlock(block, static_cast<size_t>(m->storedBytes), m->unpacked,
                                   static_cast<size_t>(m->entry.UnpackedSize));
    return r >= 0 && static_cast<uint64_t>(r) == m->entry.UnpackedSize ? 0 : -1;
}

// Sets the pointers back to null, so calling it again finds nothing to free.
void FreeMemberBuffers(ArchiveMemberStream* m) {
    if (m->unpacked) KR_FREE(m->unpacked);
    if (m->packed) KR_FREE(m->packed);
    if (m->file) PlainFileClose(m->file);
    m->unpacked = m->packed = nullptr;
    m->file = nullptr;
}

}  // namespace

int OpenArchiveMember(ArchiveReader* a, const char* path, int asynchronous, ArchiveMemberStream* m) {
    std::memset(m, 0, sizeof *m);
    if (!a->open || CompleteArchiveLoad(a) != 0) return ARCHIVE_MEMBER_FAILED;
    ArchiveEntry e;
    if (FindArchiveMember(a, path, &e) != 0) return ARCHIVE_MEMBER_NOT_FOUND;
    return OpenArchiveMemberEntry(a, e, asynchronous, m);
}

int OpenArchiveMemberEntry(ArchiveReader* a, const ArchiveEntry& e, int asynchronous, ArchiveMemberStream* m) {
    std::memset(m, 0, sizeof *m);
    // Completing the load again after OpenArchiveMember has done so costs nothing, and it covers
    // callers that come here directly with an entry.
    if (!a->open || IsArchiveFolderEntry(e) || CompleteArchiveLoad(a) != 0) return ARCHIVE_MEMBER_FAILED;
    uint64_t at, stored;
    if (GetArchiveMemberRange(a, e, &at, &stored) != 0) return ARCHIVE_MEMBER_FAILED;
    bool packed = IsArchiveEntryPacked(e);
    // The stored size is compared with the block header first, since the subtraction behind it
    // would wrap for a shorter block. These limits apply before UnpackedSize is used to allocate
    // memory.
    if (packed) {
        // A block of PackedSize bytes can only stand for so much output.
        if (stored < static_cast<uint64_t>(kArchiveBlockHeaderBytes) || e.UnpackedSize > kMaxBuffer ||
            e.UnpackedSize > (stored - kArchiveBlockHeaderBytes) * kArchiveBlockMaxRatio)
            return ARCHIVE_MEMBER_FAILED;
    }
    m->archive = a;
    m->entry = e;
    m->dataOffset = at;
    m->storedBytes = stored;
    m->deferred = asynchronous ? 1 : 0;
    // Each member of an archive on disk has its own file, so several open members do not move each
    // other's read position.
    if (!a->inMemory) {
        // Asynchronous reads need a file with its own thread; others read it directly.
        m->file = PlainFileOpen(a->path, 0, m->deferred);
        if (!m->file) return ARCHIVE_MEMBER_FAILED;
    }
    if (packed) {
        // At least one byte is taken even for an empty member, because a non-null unpacked pointer
        // is how ReadArchiveMember recognises a packed member.
        m->unpacked = static_cast<unsigned char*>(KR_ALLOC(static_cast<size_t>(e.UnpackedSize ? e.UnpackedSize : 1)));
        if (!m->unpacked) {
            FreeMemberBuffers(m);
            return ARCHIVE_MEMBER_FAILED;
        }
        int r = 0;
        // Here the image has already been unscrambled, so the block can be unpacked straight from
        // it. Otherwise it needs a readable copy, which is freed after unpacking.
        if (a->inMemory && !a->untouched) {
            r = UnpackMember(m, a->image + at);
        } else {
            m->packed = static_cast<unsigned char*>(KR_ALLOC(static_cast<size_t>(stored)));
            if (!m->packed) {
                FreeMemberBuffers(m);
                return ARCHIVE_MEMBER_FAILED;
            }
            if (a->inMemory) {
                // Writes the readable bytes to the member's own buffer and leaves the caller's
                // image as it is.
                ScrambleArchiveBytesTo(m->packed, a->image + at, static_cast<size_t>(stored), MemberPhase(m, at),
                                       a->key);
            } else {
                if (PlainFileSeek(m->file, static_cast<int64_t>(at), 0) != 0 ||
                    PlainFileRead(m->file, m->packed, static_cast<size_t>(stored), 1) != 1) {
                    FreeMemberBuffers(m);
                    return ARCHIVE_MEMBER_FAILED;
                }
                if (m->deferred) {
                    // Unscrambled and unpacked by the idle check once the bytes are in.
                    m->pending = 1;
                    return 0;
                }
                ScrambleArchiveBytes(m->packed, static_cast<size_t>(stored), MemberPhase(m, at), a->key);
            }
            r = UnpackMember(m, m->packed);
            KR_FREE(m->packed);
            m->packed = nullptr;
        }
        if (r != 0) {
            FreeMemberBuffers(m);
            return ARCHIVE_MEMBER_FAILED;
        }
    }
    return 0;
}

// Does more than ask: the first call that finds the file idle also finishes the outstanding work
// in the calling thread. pending is 1 for a packed block being read at open and 2 for a read into
// the caller's buffer. Until this returns 1, that buffer may be incomplete or still scrambled.
int IsArchiveMemberIdle(ArchiveMemberStream* m) {
    if (!m->deferred) return 1;
    if (m->pending && m->file && !PlainFileIsIdle(m->file)) return 0;
    if (m->pending == 1) {
        ScrambleArchiveBytes(m->packed, static_cast<size_t>(m->storedBytes), MemberPhase(m, m->dataOffset), m->archive->key);
        // The open has already reported success by now, so the failure is kept in broken and shows
        // later as reads that return 0 bytes.
        if (UnpackMember(m, m->packed) != 0) m->broken = 1;
        KR_FREE(m->packed);
        m->packed = nullptr;
    } else if (m->pending == 2) {
        ScrambleArchiveBytes(m->readDestination, static_cast<size_t>(m->readLength), MemberPhase(m, m->readPosition),
                             m->archive->key);
    }
    // Must be cleared after the work, since a second pass over the same buffer would scramble it
    // again.
    m->pending = 0;
    return 1;
}

namespace {

void WaitMemberIdle(ArchiveMemberStream* m) {
    while (!IsArchiveMemberIdle(m)) KrSysSleep(1);
}

}  // namespace

// Returns the number of bytes and moves the position by it at once, even when a deferred read is
// still under way. In that case dest must stay valid until IsArchiveMemberIdle returns 1. A call
// made while another read is outstanding waits for that one first.
uint64_t ReadArchiveMember(ArchiveMemberStream* m, void* dest, uint64_t count) {
    WaitMemberIdle(m);
    uint64_t size = m->entry.UnpackedSize;
    // The end is noticed by a read that starts there, not by the one that reaches it. In a member
    // of 10 bytes, a read of 20 returns 10 and leaves eof at 0; the next read returns 0 and sets
    // it.
    if (m->broken || static_cast<uint64_t>(m->position) >= size) {
        m->eof = 1;
        return 0;
    }
    if (count == 0) return 0;
    uint64_t left = size - static_cast<uint64_t>(m->position);
    if (count > left) count = left;
    ArchiveReader* a = m->archive;
    uint64_t at = m->dataOffset + static_cast<uint64_t>(m->position);
    if (m->unpacked) {
        std::memcpy(dest, m->unpacked + m->position, static_cast<size_t>(count));
    } else if (a->inMemory) {
        // An untouched image is still scrambled, so the bytes are unscrambled on their way to
        // dest; any other image can be copied as it is.
        if (a->untouched)
            ScrambleArchiveBytesTo(dest, a->image + at, static_cast<size_t>(count), MemberPhase(m, at), a->key);
        else
            std::memcpy(dest, a->image + at, static_cast<size_t>(count));
    } else {
        // Reads that follow one another find the file already in place and need no seek.
        if (PlainFileTell(m->file) != static_cast<int64_t>(at) && PlainFileSeek(m->file, static_cast<int64_t>(at), 0) != 0)
            return 0;
        size_t got = PlainFileRead(m->file, dest, 1, static_cast<size_t>(count));
        // The bytes may not have arrived yet, so the place, buffer and length are noted for the
        // idle check, which unscrambles them later.
        if (m->deferred) {
            m->readPosition = at;
            m->readDestination = dest;
            m->readLength = got;
            m->pending = 2;
        } else {
            ScrambleArchiveBytes(dest, got, MemberPhase(m, at), a->key);
        }
        count = got;
    }
    m->position += static_cast<int64_t>(count);
    m->eof = 0;
    return count;
}

// Origin 1 counts from the current position, 2 from the end and anything else from the start. The
// target is held between 0 and the member's size: at position 90 of 100, a step of 20 ends at 100.
// The file is not moved here, because the next read seeks if it has to.
int SeekArchiveMember(ArchiveMemberStream* m, int64_t offset, int origin) {
    WaitMemberIdle(m);
    int64_t size = static_cast<int64_t>(m->entry.UnpackedSize);
    int64_t target = origin == 1 ? m->position + offset : origin == 2 ? size + offset : offset;
    if (target < 0) target = 0;
    if (target > size) target = size;
    m->position = target;
    m->eof = 0;
    return 0;
}

int64_t TellArchiveMember(ArchiveMemberStream* m) {
    WaitMemberIdle(m);
    return m->position;
}

// The end is reported as -1, so callers should test for nonzero and not for 1.
int EofArchiveMember(ArchiveMemberStream* m) {
    WaitMemberIdle(m);
    return m->eof ? -1 : 0;
}

// Waiting comes first because a running read may still write into the packed buffer that is freed
// here. The cleared stream has nothing pending, so a second close does nothing.
int CloseArchiveMember(ArchiveMemberStream* m) {
    WaitMemberIdle(m);
    FreeMemberBuffers(m);
    std::memset(m, 0, sizeof *m);
    return 0;
}

// ---- searching ------------------------------------------------------------------------

int MatchWildcard(const char* name, const char* pattern, int charset) {
    const auto* n = reinterpret_cast<const unsigned char*>(name);
    const auto* p = reinterpret_cast<const unsigned char*>(pattern);
    // The rest of the pattern matches an empty name only when it is all stars.
    auto onlyStars = [](const unsigned char* q) {
        while (*q == '*') q++;
        return *q == 0;
    };
    // With the empty cases settled here and again at the end of each round, every round starts
    // with at least one byte left on both sides.
    if (!*p) return *n == 0;
    if (!*n) return onlyStars(p);
    for (;;) {
        // A two-byte character is compared as a whole, so a second byte with the value of '*' or
        // '?' does not act as a wildcard.
        if (IsLeadByte(*p, charset) && p[1]) {
            if (n[0] != p[0] || n[1] != p[1]) return 0;
            p += 2;
            n += 2;
        } else if (*p == '*') {
            while (*p == '*') p++;
            if (!*p) return 1;
            const unsigned char* hit = reinterpret_cast<const unsigned char*>(std::strchr(reinterpret_cast<const char*>(n), *p));
            if (!hit) return 0;
            n = hit + 1;
            p++;
        } else if (*p == '?') {
            p++;
            n++;
        } else {
            if (*p != *n) return 0;
            p++;
            n++;
        }
        if (!*p) return *n == 0;
        if (!*n) return onlyStars(p);
    }
}

// Splits the pattern into a folder part and a name pattern, and walks to the folder once. With S
// as separator, "dirS*.txt" splits at 4: the folder is "dir" and the name pattern is stored as
// "*.TXT". Wildcards work in the last component alone, as the folder part is looked up by name.
int StartArchiveSearch(ArchiveReader* a, const char* pattern, ArchiveSearch* s) {
    std::memset(s, 0, sizeof *s);
    if (!a->open || CompleteArchiveLoad(a) != 0) return -1;
    size_t split = AfterLast(pattern, a->charset, [](char c) { return IsSeparator(c) || c == ':'; });
    const char* name = pattern + split;
    size_t nameLength = std::strlen(name);
    if (nameLength >= sizeof s->pattern) return -1;
    UpperInto(name, nameLength, a->charset, s->pattern);
    uint64_t folder = a->currentFolder;
    if (split > 1) {
        // The folder part, without the separator that ends it.
        char part[kArchivePathBytes];
        size_t n = split - 1;
        if (n >= sizeof part) return -1;
        std::memcpy(part, pattern, n);
        part[n] = 0;
        if (WalkArchiveFolder(a, folder, part, &folder, nullptr) != 0) return -1;
    }
    ArchiveFolder f;
    if (GetArchiveFolder(a, folder, &f) != 0) return -1;
    // Set only when everything has succeeded. After a failed start the pointer is null, and
    // NextArchiveSearch returns -1.
    s->archive = a;
    s->folder = folder;
    s->next = 0;
    return 0;
}

namespace {

void FillPseudo(FindResult* out, const char* name) {
    std::memset(out, 0, sizeof *out);
    StrCopy(out->Name, name);
    out->IsDirectory = 1;
}

}  // namespace

// next holds the whole state between calls: 0 stands for ".", 1 for ".." and anything higher for
// entry next - 2. In a folder of 3 entries the values 2 to 4 are entries; at 5 the search returns
// -1, and it does so again on later calls because next no longer moves. out may be null to step
// without taking the result.
int NextArchiveSearch(ArchiveSearch* s, FindResult* out) {
    ArchiveReader* a = s->archive;
    ArchiveFolder folder;
    if (!a || GetArchiveFolder(a, s->folder, &folder) != 0) return -1;
    for (;;) {
        uint64_t index = s->next;
        if (index == 0) {
            // next is moved on before the match is tested, so a name that does not fit is passed
            // over by the continue and not tested again.
            s->next = 1;
            if (!MatchWildcard(".", s->pattern, a->charset)) continue;
            if (out) FillPseudo(out, ".");
            return 0;
        }
        if (index == 1) {
            s->next = 2;
            // The root has no parent, so it lists no "..".
            if (folder.ParentOffset == kArchiveNone || !MatchWildcard("..", s->pattern, a->charset)) continue;
            if (out) FillPseudo(out, "..");
            return 0;
        }
        if (index - 2 >= folder.EntryCount) return -1;
        s->next = index + 1;
        ArchiveEntry e;
        ArchiveNameView name;
        GetArchiveFolderEntry(a, folder, index - 2, &e);
        if (GetArchiveEntryName(a, e, &name) != 0) continue;
        char folded[kArchiveFoldedBytes + 1];
        // The folded name takes four bytes per unit, so a UnitCount of 3 copies 12 bytes. It gets
        // its own terminator in the copy, because MatchWildcard reads up to a zero byte.
        size_t n = 4u * name.UnitCount;
        if (n > kArchiveFoldedBytes) n = kArchiveFoldedBytes;  // longer than any name a key can hold
        std::memcpy(folded, name.FoldedName, n);
        folded[n] = 0;
        if (!MatchWildcard(folded, s->pattern, a->charset)) continue;
        if (out) {
            std::memset(out, 0, sizeof *out);
            // The match is made on the folded name, but the caller gets the name as it was
            // written, cut to the size of Name if it is longer.
            CopyArchiveWrittenName(name, out->Name, sizeof out->Name);
            out->IsDirectory = IsArchiveFolderEntry(e) ? 1 : 0;
            out->Size = e.UnpackedSize;
            FileTimeToLocal(e.CreationTime, &out->CreationTime);
            FileTimeToLocal(e.LastWriteTime, &out->LastWriteTime);
        }
        return 0;
    }
}

}  // namespace Korin
