// KrArchive_Format.h - the KRA archive format: header and table layouts, the
// scrambling key and its phases, stored names and their search keys, and the
// compressed block.
//
// Shared by the library's reader (KrArchive_) and the packer (tools/krpack), so that
// both sides agree byte for byte; docs/kra-format.md describes the same layout. Nothing
// here allocates, logs or touches files: every routine works on caller buffers and
// checks each offset and length it reads against the bytes it was given.
#pragma once

#include "KrBase.h"

#include <cstddef>
#include <cstdint>

namespace Korin {

constexpr int kArchiveKeyBytes = 12;
constexpr int kArchiveMaxVersion = 6;
// PackedSize of a file stored uncompressed, ParentOffset of the root folder (all bits
// set in the stored width; widened to 64 bits when read).
constexpr uint64_t kArchiveNone = ~0ull;
constexpr uint32_t kArchiveFolderAttribute = 0x10;

// Default values of the two built-in key bytes; the runtime keeps them as settings.
constexpr unsigned char kArchiveDefaultNoKeyFill = 0xAA;
constexpr unsigned char kArchiveDefaultFallbackFill = 0x00;

// ---- key and scrambling ---------------------------------------------------------------

// The 12-byte key of a key string (null or "" for none): the string repeated to 12
// bytes (or its first 12), or 12 bytes of noKeyFill, each position then put through
// its own fixed byte transform.
void MakeArchiveKey(const char* keyString, unsigned char noKeyFill, unsigned char key[kArchiveKeyBytes]);
// The fallback key: 12 bytes of fill, not transformed.
void MakeFallbackArchiveKey(unsigned char fill, unsigned char key[kArchiveKeyBytes]);
// XORs each byte with key[phase mod 12], one phase per byte; applying it twice restores
// the bytes.
void ScrambleArchiveBytes(void* bytes, size_t length, uint64_t phase, const unsigned char key[kArchiveKeyBytes]);
// The same into another buffer in one pass: dest receives the bytes of source,
// scrambled or unscrambled. dest may be source; otherwise they must not overlap.
void ScrambleArchiveBytesTo(void* dest, const void* source, size_t length, uint64_t phase,
                            const unsigned char key[kArchiveKeyBytes]);

// The phase of the first byte of the table block and of a file's stored data.
uint64_t ArchiveTablePhase(int version, uint64_t tableBlockOffset);
uint64_t ArchiveDataPhase(int version, uint64_t fileOffset, uint64_t unpackedSize);

// ---- header ---------------------------------------------------------------------------

struct ArchiveHeader {
    uint16_t Version;
    uint32_t TableBlockSize;
    uint64_t DataAreaOffset;
    uint64_t TableBlockOffset;
    uint64_t EntryTableOffset;
    uint64_t FolderTableOffset;
    uint64_t CodePage;  // 0 for versions 1-3
};

constexpr int kArchiveMaxHeaderBytes = 48;
// 24 (versions 1-3), 28 (4-5) or 48 (6); 0 for a version the format does not have.
int ArchiveHeaderBytes(int version);
int ArchiveEntryBytes(int version);   // 40, 44 or 64
int ArchiveFolderBytes(int version);  // 16 or 32

// Parses an unscrambled header of n bytes; -1 when the signature, the version or the
// length is wrong.
int ParseArchiveHeader(const unsigned char* raw, size_t n, ArchiveHeader* out);
// Writes the header in its version's layout; returns its length.
int WriteArchiveHeader(const ArchiveHeader& header, unsigned char* out);

// The library's character-set code for a stored code page (versions 4-6).
int ArchiveCharSetFromCodePage(uint64_t codePage);

// ---- entries and folders --------------------------------------------------------------

struct ArchiveEntry {
    uint64_t NameOffset;
    uint64_t Attributes;
    uint64_t CreationTime;  // Windows file times: 100 ns since 1601, UTC
    uint64_t LastAccessTime;
    uint64_t LastWriteTime;
    uint64_t DataOffset;  // a file: from DataAreaOffset; a folder: its folder-table offset
    uint64_t UnpackedSize;
    uint64_t PackedSize;  // kArchiveNone when stored uncompressed (always in version 1)
};

struct ArchiveFolder {
    uint64_t SelfOffset;
    uint64_t ParentOffset;  // kArchiveNone for the root
    uint64_t EntryCount;
    uint64_t FirstEntryOffset;
};

void ReadArchiveEntry(const unsigned char* p, int version, ArchiveEntry* out);
void WriteArchiveEntry(const ArchiveEntry& entry, int version, unsigned char* out);
void ReadArchiveFolder(const unsigned char* p, int version, ArchiveFolder* out);
void WriteArchiveFolder(const ArchiveFolder& folder, int version, unsigned char* out);

inline bool IsArchiveFolderEntry(const ArchiveEntry& e) { return (e.Attributes & kArchiveFolderAttribute) != 0; }
inline bool IsArchiveEntryPacked(const ArchiveEntry& e) { return e.PackedSize != kArchiveNone; }

// ---- names ----------------------------------------------------------------------------

constexpr int kArchiveFoldedBytes = 1024;

// A name's search key: its upper-case form padded with zeros to whole 4-byte units,
// the 16-bit sum of those bytes and the number of units.
struct NameKey {
    unsigned char FoldedName[kArchiveFoldedBytes];
    uint16_t CharSum;
    uint16_t UnitCount;
};

// Builds the key of a name that ends at a zero byte, `\` or `/` (a two-byte character
// is taken whole, so its second byte never ends the name). Returns the name bytes
// consumed, or -1 when the name is too long for a key.
int BuildNameKey(const char* name, int charset, NameKey* out);

// A stored name entry inside the table block.
struct ArchiveNameView {
    uint16_t UnitCount;
    uint16_t CharSum;
    const unsigned char* FoldedName;  // 4 * UnitCount bytes
    const char* WrittenName;          // up to WrittenBytes bytes, zero-terminated when whole
    size_t WrittenBytes;
};

// Finds the name entry at nameOffset in a table block of tableBytes; -1 when it does
// not lie wholly inside the block.
int GetArchiveName(const unsigned char* table, uint64_t tableBytes, uint64_t nameOffset, ArchiveNameView* out);
bool ArchiveNameMatches(const ArchiveNameView& name, const NameKey& key);
// The bytes a name entry for the name takes (header, folded form, written name and
// its zero byte).
size_t ArchiveNameEntryBytes(const NameKey& key, size_t nameLength);
// Writes a name entry; returns its length.
size_t WriteArchiveName(const char* name, size_t nameLength, const NameKey& key, unsigned char* out);

// ---- compressed blocks ----------------------------------------------------------------

constexpr int kArchiveBlockHeaderBytes = 9;
// The most bytes one code byte can stand for (a 3-byte match of 8195 bytes).
constexpr uint64_t kArchiveBlockMaxRatio = 2732;

// Unpacks a block of at most blockBytes bytes into dest (destBytes long). With a null
// dest it only checks the block's header and returns UnpackedLength. Returns
// UnpackedLength, or -1 for a damaged block: lengths that do not fit, a match reaching
// before the start of the output or past its end, codes that run past BlockLength, or
// output that falls short of UnpackedLength.
int64_t UnpackArchiveBlock(const void* block, size_t blockBytes, void* dest, size_t destBytes);

}  // namespace Korin
