// KrArchive_Format.cpp - layouts, key, scrambling, names and block unpacking of the
// KRA archive format (see KrArchive_Format.h and docs/kra-format.md).
#include "KrArchive_Format.h"

#include "KrBase.h"

#include <cstring>

namespace Korin {

// ---- key and scrambling ---------------------------------------------------------------

namespace {

unsigned char Rotl(unsigned char b, int n) { return static_cast<unsigned char>((b << n) | (b >> (8 - n))); }
unsigned char SwapNibbles(unsigned char b) { return static_cast<unsigned char>((b << 4) | (b >> 4)); }
unsigned char Not(unsigned char b) { return static_cast<unsigned char>(~b); }

// The fixed transform of each key position (written down in docs/kra-format.md).
unsigned char TransformKeyByte(int position, unsigned char b) {
    switch (position) {
        case 0: return Not(b);
        case 1: return Rotl(b, 1);
        case 2: return SwapNibbles(b);
        case 3: return static_cast<unsigned char>(b ^ 0x5A);
        case 4: return Not(Rotl(b, 3));
        case 5: return static_cast<unsigned char>(SwapNibbles(b) ^ 0xC3);
        case 6: return Rotl(b, 2);
        case 7: return Not(static_cast<unsigned char>(b ^ 0x96));
        case 8: return Rotl(b, 5);
        case 9: return SwapNibbles(Not(b));
        case 10: return Rotl(static_cast<unsigned char>(b ^ 0xA5), 1);
        default: return static_cast<unsigned char>(Rotl(b, 7) ^ 0x3C);
    }
}

}  // namespace

void MakeArchiveKey(const char* keyString, unsigned char noKeyFill, unsigned char key[kArchiveKeyBytes]) {
    size_t n = keyString ? std::strlen(keyString) : 0;
    for (int i = 0; i < kArchiveKeyBytes; i++) {
        unsigned char b = n ? static_cast<unsigned char>(keyString[static_cast<size_t>(i) % n]) : noKeyFill;
        key[i] = TransformKeyByte(i, b);
    }
}

void MakeFallbackArchiveKey(unsigned char fill, unsigned char key[kArchiveKeyBytes]) {
    std::memset(key, fill, kArchiveKeyBytes);
}

void ScrambleArchiveBytes(void* bytes, size_t length, uint64_t phase, const unsigned char key[kArchiveKeyBytes]) {
    auto* p = static_cast<unsigned char*>(bytes);
    // The key laid out from this phase over 24 bytes (a whole number of keys and of
    // 8-byte words), so that the bulk goes a word at a time.
    unsigned char pattern[24];
    unsigned k = static_cast<unsigned>(phase % kArchiveKeyBytes);
    for (int i = 0; i < 24; i++) pattern[i] = key[(k + static_cast<unsigned>(i)) % kArchiveKeyBytes];
    uint64_t w[3];
    std::memcpy(w, pattern, sizeof w);
    size_t i = 0;
    for (; i + 24 <= length; i += 24) {
        uint64_t x[3];
        std::memcpy(x, p + i, sizeof x);
        x[0] ^= w[0];
        x[1] ^= w[1];
        x[2] ^= w[2];
        std::memcpy(p + i, x, sizeof x);
    }
    for (; i < length; i++) p[i] ^= pattern[i % 24];
}

uint64_t ArchiveTablePhase(int version, uint64_t tableBlockOffset) { return version <= 4 ? tableBlockOffset : 0; }

uint64_t ArchiveDataPhase(int version, uint64_t fileOffset, uint64_t unpackedSize) {
    return version <= 4 ? fileOffset : unpackedSize;
}

// ---- header ---------------------------------------------------------------------------

int ArchiveHeaderBytes(int version) {
    if (version >= 1 && version <= 3) return 24;
    if (version == 4 || version == 5) return 28;
    if (version == 6) return 48;
    return 0;
}

int ArchiveEntryBytes(int version) { return version == 1 ? 40 : version == 6 ? 64 : 44; }
int ArchiveFolderBytes(int version) { return version == 6 ? 32 : 16; }

int ParseArchiveHeader(const unsigned char* raw, size_t n, ArchiveHeader* out) {
    if (n < 4 || raw[0] != 'K' || raw[1] != 'R') return -1;
    int version = ReadLe16(raw + 2);
    int bytes = ArchiveHeaderBytes(version);
    if (bytes == 0 || n < static_cast<size_t>(bytes)) return -1;
    std::memset(out, 0, sizeof *out);
    out->Version = static_cast<uint16_t>(version);
    out->TableBlockSize = ReadLe32(raw + 4);
    if (version == 6) {
        out->DataAreaOffset = ReadLe64(raw + 8);
        out->TableBlockOffset = ReadLe64(raw + 16);
        out->EntryTableOffset = ReadLe64(raw + 24);
        out->FolderTableOffset = ReadLe64(raw + 32);
        out->CodePage = ReadLe64(raw + 40);
    } else {
        out->DataAreaOffset = ReadLe32(raw + 8);
        out->TableBlockOffset = ReadLe32(raw + 12);
        out->EntryTableOffset = ReadLe32(raw + 16);
        out->FolderTableOffset = ReadLe32(raw + 20);
        if (version >= 4) out->CodePage = ReadLe32(raw + 24);
    }
    return 0;
}

int WriteArchiveHeader(const ArchiveHeader& h, unsigned char* out) {
    int bytes = ArchiveHeaderBytes(h.Version);
    std::memset(out, 0, static_cast<size_t>(bytes));
    out[0] = 'K';
    out[1] = 'R';
    WriteLe16(out + 2, h.Version);
    WriteLe32(out + 4, h.TableBlockSize);
    if (h.Version == 6) {
        WriteLe64(out + 8, h.DataAreaOffset);
        WriteLe64(out + 16, h.TableBlockOffset);
        WriteLe64(out + 24, h.EntryTableOffset);
        WriteLe64(out + 32, h.FolderTableOffset);
        WriteLe64(out + 40, h.CodePage);
    } else {
        WriteLe32(out + 8, static_cast<uint32_t>(h.DataAreaOffset));
        WriteLe32(out + 12, static_cast<uint32_t>(h.TableBlockOffset));
        WriteLe32(out + 16, static_cast<uint32_t>(h.EntryTableOffset));
        WriteLe32(out + 20, static_cast<uint32_t>(h.FolderTableOffset));
        if (h.Version >= 4) WriteLe32(out + 24, static_cast<uint32_t>(h.CodePage));
    }
    return bytes;
}

int ArchiveCharSetFromCodePage(uint64_t codePage) {
    switch (codePage) {
        case 932: return CHARSET_SHIFTJIS;
        case 949: return CHARSET_HANGEUL;
        case 950: return CHARSET_BIG5;
        case 936: return CHARSET_GB2312;
        default: return CHARSET_DEFAULT;
    }
}

// ---- entries and folders --------------------------------------------------------------

void ReadArchiveEntry(const unsigned char* p, int version, ArchiveEntry* out) {
    if (version == 6) {
        uint64_t* f = &out->NameOffset;
        for (int i = 0; i < 8; i++) f[i] = ReadLe64(p + 8 * i);
        return;
    }
    out->NameOffset = ReadLe32(p);
    out->Attributes = ReadLe32(p + 4);
    out->CreationTime = ReadLe64(p + 8);
    out->LastAccessTime = ReadLe64(p + 16);
    out->LastWriteTime = ReadLe64(p + 24);
    out->DataOffset = ReadLe32(p + 32);
    out->UnpackedSize = ReadLe32(p + 36);
    uint32_t packed = version == 1 ? 0xFFFFFFFFu : ReadLe32(p + 40);
    out->PackedSize = packed == 0xFFFFFFFFu ? kArchiveNone : packed;
}

void WriteArchiveEntry(const ArchiveEntry& e, int version, unsigned char* out) {
    if (version == 6) {
        const uint64_t* f = &e.NameOffset;
        for (int i = 0; i < 8; i++) WriteLe64(out + 8 * i, f[i]);
        return;
    }
    WriteLe32(out, static_cast<uint32_t>(e.NameOffset));
    WriteLe32(out + 4, static_cast<uint32_t>(e.Attributes));
    WriteLe64(out + 8, e.CreationTime);
    WriteLe64(out + 16, e.LastAccessTime);
    WriteLe64(out + 24, e.LastWriteTime);
    WriteLe32(out + 32, static_cast<uint32_t>(e.DataOffset));
    WriteLe32(out + 36, static_cast<uint32_t>(e.UnpackedSize));
    if (version != 1) WriteLe32(out + 40, e.PackedSize == kArchiveNone ? 0xFFFFFFFFu : static_cast<uint32_t>(e.PackedSize));
}

void ReadArchiveFolder(const unsigned char* p, int version, ArchiveFolder* out) {
    uint64_t* f = &out->SelfOffset;
    for (int i = 0; i < 4; i++) {
        if (version == 6) {
            f[i] = ReadLe64(p + 8 * i);
        } else {
            uint32_t v = ReadLe32(p + 4 * i);
            f[i] = v == 0xFFFFFFFFu ? kArchiveNone : v;
        }
    }
}

void WriteArchiveFolder(const ArchiveFolder& folder, int version, unsigned char* out) {
    const uint64_t* f = &folder.SelfOffset;
    for (int i = 0; i < 4; i++) {
        if (version == 6)
            WriteLe64(out + 8 * i, f[i]);
        else
            WriteLe32(out + 4 * i, f[i] == kArchiveNone ? 0xFFFFFFFFu : static_cast<uint32_t>(f[i]));
    }
}

// ---- names ----------------------------------------------------------------------------

int BuildNameKey(const char* name, int charset, NameKey* out) {
    int n = 0;
    uint16_t sum = 0;
    while (name[n] && !IsSeparator(name[n])) {
        auto b = static_cast<unsigned char>(name[n]);
        if (IsLeadByte(b, charset) && name[n + 1]) {
            if (n + 2 >= kArchiveFoldedBytes) return -1;
            out->FoldedName[n] = b;
            out->FoldedName[n + 1] = static_cast<unsigned char>(name[n + 1]);
            sum = static_cast<uint16_t>(sum + b + static_cast<unsigned char>(name[n + 1]));
            n += 2;
            continue;
        }
        if (n + 1 >= kArchiveFoldedBytes) return -1;
        if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 'a' + 'A');
        out->FoldedName[n] = b;
        sum = static_cast<uint16_t>(sum + b);
        n += 1;
    }
    int units = n / 4 + 1;
    std::memset(out->FoldedName + n, 0, static_cast<size_t>(units * 4 - n));
    out->UnitCount = static_cast<uint16_t>(units);
    out->CharSum = sum;
    return n;
}

int GetArchiveName(const unsigned char* table, uint64_t tableBytes, uint64_t nameOffset, ArchiveNameView* out) {
    if (tableBytes < 4 || nameOffset > tableBytes - 4) return -1;
    const unsigned char* p = table + nameOffset;
    out->UnitCount = ReadLe16(p);
    out->CharSum = ReadLe16(p + 2);
    uint64_t folded = 4ull * out->UnitCount;
    if (folded > tableBytes - 4 - nameOffset) return -1;
    out->FoldedName = p + 4;
    out->WrittenName = reinterpret_cast<const char*>(p + 4 + folded);
    out->WrittenBytes = static_cast<size_t>(tableBytes - 4 - nameOffset - folded);
    return 0;
}

bool ArchiveNameMatches(const ArchiveNameView& name, const NameKey& key) {
    return name.UnitCount == key.UnitCount && name.CharSum == key.CharSum &&
           std::memcmp(name.FoldedName, key.FoldedName, 4u * key.UnitCount) == 0;
}

size_t ArchiveNameEntryBytes(const NameKey& key, size_t nameLength) { return 4 + 4u * key.UnitCount + nameLength + 1; }

size_t WriteArchiveName(const char* name, size_t nameLength, const NameKey& key, unsigned char* out) {
    WriteLe16(out, key.UnitCount);
    WriteLe16(out + 2, key.CharSum);
    std::memcpy(out + 4, key.FoldedName, 4u * key.UnitCount);
    std::memcpy(out + 4 + 4u * key.UnitCount, name, nameLength);
    out[4 + 4u * key.UnitCount + nameLength] = 0;
    return ArchiveNameEntryBytes(key, nameLength);
}

// ---- compressed blocks ----------------------------------------------------------------

int64_t UnpackArchiveBlock(const void* block, size_t blockBytes, void* dest, size_t destBytes) {
    const auto* b = static_cast<const unsigned char*>(block);
    if (!b || blockBytes < static_cast<size_t>(kArchiveBlockHeaderBytes)) return -1;
    uint32_t unpacked = ReadLe32(b);
    uint32_t length = ReadLe32(b + 4);
    unsigned char escape = b[8];
    if (length < static_cast<uint32_t>(kArchiveBlockHeaderBytes) || length > blockBytes) return -1;
    const unsigned char* code = b + kArchiveBlockHeaderBytes;
    size_t codes = length - kArchiveBlockHeaderBytes;
    // More output than the codes can stand for means a damaged length.
    if (unpacked > static_cast<uint64_t>(codes) * kArchiveBlockMaxRatio) return -1;
    if (!dest) return unpacked;
    if (destBytes < unpacked) return -1;

    auto* out = static_cast<unsigned char*>(dest);
    size_t w = 0, i = 0;
    size_t lastDistance = 0;
    while (i < codes) {
        unsigned char c = code[i++];
        if (c != escape) {
            if (w >= unpacked) return -1;
            out[w++] = c;
            continue;
        }
        if (i >= codes) return -1;
        unsigned char m = code[i++];
        if (m == escape) {
            if (w >= unpacked) return -1;
            out[w++] = escape;
            continue;
        }
        if (m > escape) m--;
        size_t len = (m >> 3) & 0x1F;
        if (m & 4) {
            if (i >= codes) return -1;
            len |= static_cast<size_t>(code[i++]) << 5;
        }
        len += 4;
        size_t distance;
        int kind = m & 3;
        if (kind == 3) {
            if (lastDistance == 0) return -1;
            distance = lastDistance;
        } else {
            if (codes - i < static_cast<size_t>(kind + 1)) return -1;
            distance = code[i];
            if (kind >= 1) distance |= static_cast<size_t>(code[i + 1]) << 8;
            if (kind == 2) distance |= static_cast<size_t>(code[i + 2]) << 16;
            i += static_cast<size_t>(kind + 1);
            distance += 1;
            lastDistance = distance;
        }
        if (distance > w || len > unpacked - w) return -1;
        // Byte by byte: a match longer than its distance repeats what it just wrote.
        unsigned char* to = out + w;
        const unsigned char* from = to - distance;
        if (distance >= len) {
            std::memcpy(to, from, len);
        } else {
            for (size_t k = 0; k < len; k++) to[k] = from[k];
        }
        w += len;
    }
    return w == unpacked ? static_cast<int64_t>(unpacked) : -1;
}

}  // namespace Korin
