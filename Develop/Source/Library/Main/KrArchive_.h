// KrArchive_.h - archives that stand in for folders.
//
// An ArchiveReader is one open KRA archive, read in one of three ways: from a file
// (only the header and tables are kept; each member stream reads the file), whole
// (the file is read into memory once) or from a block of memory (in place, copied, or
// left untouched and unscrambled as it is read). Member streams read, seek and unpack
// one stored file; searches list a folder inside an archive with wildcards.
//
// The archive-aware StreamFunctions, the default table, keep a table of open archives
// and of open streams: a path such as C:\GAME\DATA\PLAYER.BMP is first looked for as
// the member PLAYER.BMP of C:\GAME\DATA.KRA, shortest prefix first, and otherwise
// opened as a plain file. One lock guards both tables while streams open and close.
//
// Every offset, size and count read from an archive is checked before use: a damaged
// archive does not open, a damaged member does not open, and nothing is read or
// written outside its buffer.
#pragma once

#include "KrArchive_Format.h"
#include "KrBase.h"
#include "KrFile.h"

#include <cstdint>

namespace Korin {

constexpr int kArchivePathBytes = 1024;
constexpr int kMaxOpenArchives = 4096;
constexpr int kMaxArchiveStreams = 32768;
constexpr StreamHandle kArchiveStreamTag = 0xF0000000u;

struct ArchiveReader {
    int open;
    int oldLayout;  // 1 for versions 1-5
    ArchiveHeader header;
    int charset;
    PlainFileStream* archiveFile;  // file mode: the archive, direct, open while it is
    unsigned char* image;          // memory and whole-file modes
    unsigned char* tableBlock;     // unscrambled: a private copy or a part of the image
    int tablePrivate;
    uint64_t tableBytes;
    uint64_t currentFolder;  // folder-table offset; the root is 0
    char path[kArchivePathBytes];
    unsigned char key[kArchiveKeyBytes];
    int inMemory;     // memory and whole-file modes
    int callerImage;  // memory mode: the image came from the caller
    uint64_t imageSize;
    int copied;     // memory mode: the image is the library's copy of callerBlock
    int untouched;  // memory mode: the image stays scrambled
    void* callerBlock;
    int deferred;                 // whole-file mode: the image is still being read
    PlainFileStream* loadingFile;  // whole-file mode: the stream reading the image
    int broken;                    // a deferred load that did not complete
    uint64_t archiveBytes;         // size of the archive (file or image)
    // In place, versions 5-6: two bits per folder for the walk over the stored files,
    // kept so that closing can scramble them back without having to allocate.
    unsigned char* walkBits;
};

// ---- opening and closing --------------------------------------------------------------

// The archive must be zeroed first. copy: work on a private copy of the block (then
// untouched is ignored); untouched: leave the block as it is; otherwise the block is
// unscrambled in place and scrambled back by CloseArchive. 0, or -1.
int OpenArchiveFromMemory(ArchiveReader* archive, void* image, uint64_t size, int copy, int untouched,
                          const char* keyString, const char* path);
// Reads only the header and tables; members read the file. 0, or -1.
int OpenArchiveFile(ArchiveReader* archive, const char* path, const char* keyString);
// Reads the whole file into memory; with deferred the reading runs on in the
// background and the first later operation completes it. 0, or -1.
int LoadArchiveFile(ArchiveReader* archive, const char* path, const char* keyString, int deferred);
int CloseArchive(ArchiveReader* archive);
// Completes a deferred whole-file load; 0, or -1 when it failed.
int CompleteArchiveLoad(ArchiveReader* archive);

// The image of an in-memory archive, else null.
void* GetArchiveImage(ArchiveReader* archive);
// Offset of the member's stored data from the start of the image and its unpacked size;
// -1 when there is no such file. Meant for members stored uncompressed.
int GetArchiveMemberLocation(ArchiveReader* archive, const char* path, uint64_t* offset, uint64_t* size);

// ---- the tables -----------------------------------------------------------------------

// Reads a folder-table entry; -1 when it or its run of entries lies outside the tables.
int GetArchiveFolder(const ArchiveReader* archive, uint64_t folderOffset, ArchiveFolder* out);
// Reads the index-th entry of a folder; -1 outside the folder.
int GetArchiveFolderEntry(const ArchiveReader* archive, const ArchiveFolder& folder, uint64_t index, ArchiveEntry* out);
int GetArchiveEntryName(const ArchiveReader* archive, const ArchiveEntry& entry, ArchiveNameView* out);
// The written name of an entry, cut to fit out (outSize bytes, zero-terminated).
void CopyArchiveWrittenName(const ArchiveNameView& name, char* out, size_t outSize);
// The file offset and stored length of a file's data; -1 when they lie outside the
// archive or across its table block.
int GetArchiveMemberRange(const ArchiveReader* archive, const ArchiveEntry& entry, uint64_t* offset, uint64_t* stored);

// Moves from folder start along path (components split at `\` and `/`, `.` and `..`,
// an empty component meaning the root) to the folder it names. The key of the last
// component tried goes to lastKey when given. 0, or -1 when a folder is missing.
int WalkArchiveFolder(const ArchiveReader* archive, uint64_t start, const char* path, uint64_t* folderOut,
                      NameKey* lastKey);
// Finds the file (not a folder) at path below the current folder; 0 or -1.
int FindArchiveMember(const ArchiveReader* archive, const char* path, ArchiveEntry* out);

// ---- member streams -------------------------------------------------------------------

struct ArchiveMemberStream {
    ArchiveReader* archive;
    ArchiveEntry entry;
    unsigned char* unpacked;  // a packed member, unpacked whole
    unsigned char* packed;    // packed bytes while they are being read
    PlainFileStream* file;    // file mode: this stream's own view of the archive file
    int eof;
    int64_t position;
    int deferred;  // opened asynchronous
    int pending;   // 0 nothing, 1 packed bytes being read, 2 member bytes being read
    uint64_t readPosition;  // file offset of the read in flight
    void* readDestination;
    uint64_t readLength;
    uint64_t dataOffset;  // file offset of the stored data
    uint64_t storedBytes;
    int broken;  // packed bytes that turned out damaged after an asynchronous open
};

enum : int {
    ARCHIVE_MEMBER_NOT_FOUND = -1,
    ARCHIVE_MEMBER_FAILED = -2,  // damaged, or memory or the file could not be had
};

// 0, ARCHIVE_MEMBER_NOT_FOUND or ARCHIVE_MEMBER_FAILED.
int OpenArchiveMember(ArchiveReader* archive, const char* path, int asynchronous, ArchiveMemberStream* out);
// Opens a file entry taken from the archive's own tables; 0 or ARCHIVE_MEMBER_FAILED.
int OpenArchiveMemberEntry(ArchiveReader* archive, const ArchiveEntry& entry, int asynchronous, ArchiveMemberStream* out);
int CloseArchiveMember(ArchiveMemberStream* m);
// Reads up to count bytes; the bytes read (an asynchronous read returns at once and
// lands before IsArchiveMemberIdle reports 1).
uint64_t ReadArchiveMember(ArchiveMemberStream* m, void* dest, uint64_t count);
int SeekArchiveMember(ArchiveMemberStream* m, int64_t offset, int origin);
int64_t TellArchiveMember(ArchiveMemberStream* m);
int EofArchiveMember(ArchiveMemberStream* m);  // -1 after a read at the end, else 0
int IsArchiveMemberIdle(ArchiveMemberStream* m);

// ---- searching ------------------------------------------------------------------------

// Byte by byte, without backtracking: `*` skips to the first occurrence of the byte that
// follows it, `?` takes one byte, a two-byte character must match whole.
int MatchWildcard(const char* name, const char* pattern, int charset = CHARSET_SHIFTJIS);

struct ArchiveSearch {
    ArchiveReader* archive;
    char pattern[256];  // upper case
    uint64_t folder;
    uint64_t next;  // 0 is ".", 1 is "..", 2 on the folder's entries
};

// Starts a search of the pattern below the current folder; 0, or -1 when its folder
// part names no folder.
int StartArchiveSearch(ArchiveReader* archive, const char* pattern, ArchiveSearch* out);
// Fills out (may be null) with the next match; 0, or -1 when nothing more matches.
int NextArchiveSearch(ArchiveSearch* search, FindResult* out);

// ---- the archive-aware stream functions and their tables ------------------------------

const StreamFunctions* GetArchiveStreamFunctions();

StreamHandle ArchiveStreamOpen(const char* path, int useCache, int blockRead, int asynchronous);
int ArchiveStreamClose(StreamHandle stream);
int64_t ArchiveStreamTell(StreamHandle stream);
int ArchiveStreamSeek(StreamHandle stream, int64_t offset, int origin);
size_t ArchiveStreamRead(void* buffer, size_t blockSize, size_t count, StreamHandle stream);
int ArchiveStreamEof(StreamHandle stream);
int ArchiveStreamIsIdle(StreamHandle stream);
int ArchiveStreamSetCurrentDir(const char* path);
int ArchiveStreamGetCurrentDir(char* buffer);
FindHandle ArchiveStreamSearchFirst(const char* pattern, FindResult* out);
int ArchiveStreamSearchNext(FindHandle find, FindResult* out);
int ArchiveStreamSearchClose(FindHandle find);

// Closes every archive in the table that nothing uses.
void ReleaseUnusedArchives();
// Archives in the table, and the use count of the archive whose resolved path (upper
// case, with extension) is given (-1 when it is not in the table); for diagnosis.
int GetOpenArchiveCount();
int GetArchiveUseCount(const char* resolvedPath);

int InitializeArchives();
int TerminateArchives();

// ---- settings -------------------------------------------------------------------------

extern char ArchiveExtension[64];
extern char ArchiveKeyString[256];  // empty: none
extern int PlainFilesFirst;
extern int ArchiveLoadWhole;
extern unsigned char ArchiveNoKeyFill;
extern unsigned char ArchiveFallbackKeyFill;

}  // namespace Korin
