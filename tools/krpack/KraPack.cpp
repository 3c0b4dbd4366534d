// KraPack.cpp - lays out a KRA archive: header, data area, then the table block (name
// table, entry table, folder table). Folders are numbered breadth first from the root,
// and each folder's entries are consecutive in the entry table in the order given.
#include "KraPack.h"

#include "KrArchive_Format.h"
#include "KrBase.h"

#include <cstring>
#include <map>
#include <memory>

namespace KrPack {

using namespace Korin;

namespace {

// A file or folder in the tree that PackArchive builds. Children are held by unique_ptr, so a node
// keeps its address while the vectors grow, and the folder list and both maps can hold plain
// pointers to it. file points into the caller's input.
struct Node {
    std::string name;
    bool isFolder = false;
    const InputFile* file = nullptr;  // the file, or the folder's own listing if any
    std::vector<std::unique_ptr<Node>> children;
    // Byte offset of this folder's record in the folder table, set once the breadth-first order is
    // known.
    uint64_t folderOffset = 0;
};

// Versions before 4 store no code page, so their names are handled in the default character set
// whatever the options say.
int CharSetOf(const PackOptions& o) {
    return o.version >= 4 ? ArchiveCharSetFromCodePage(o.codePage) : CHARSET_DEFAULT;
}

// Splits at `\` and `/`, keeping two-byte characters whole.
std::vector<std::string> SplitPath(const std::string& path, int charset) {
    std::vector<std::string> parts;
    std::string current;
    for (size_t i = 0; i < path.size(); i++) {
        auto b = static_cast<unsigned char>(path[i]);
        // The second byte of a two-byte character may equal a backslash, as in 0x95 0x5C of code
        // page 932, so both bytes are taken before the separator test. A lead byte with nothing
        // after it is treated as a single byte.
        if (IsLeadByte(b, charset) && i + 1 < path.size()) {
            current += path[i];
            current += path[++i];
            continue;
        }
        if (b == '\\' || b == '/') {
            // Empty components vanish: `\a\\b\` gives a and b, and a path of separators alone
            // gives no parts, which PackArchive refuses.
            if (!current.empty()) parts.push_back(current);
            current.clear();
            continue;
        }
        current += path[i];
    }
    if (!current.empty()) parts.push_back(current);
    return parts;
}

// Compares the folded forms, so names that differ only in letter case are equal. The two counts
// are compared first, which also keeps memcmp within the units both keys have. A name without a
// key equals nothing.
bool SameKey(const std::string& a, const std::string& b, int charset) {
    NameKey ka, kb;
    if (BuildNameKey(a.c_str(), charset, &ka) < 0 || BuildNameKey(b.c_str(), charset, &kb) < 0) return false;
    return ka.UnitCount == kb.UnitCount && ka.CharSum == kb.CharSum &&
           std::memcmp(ka.FoldedName, kb.FoldedName, 4u * ka.UnitCount) == 0;
}

Node* Child(Node* parent, const std::string& name, int charset) {
    for (auto& c : parent->children)
        if (SameKey(c->name, name, charset)) return c.get();
    return nullptr;
}

}  // namespace

std::string PackArchive(const std::vector<InputFile>& files, const PackOptions& o, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return std::string();
    };
    if (o.version < 1 || o.version > kArchiveMaxVersion) return fail("version must be 1 to 6");
    if (o.haveKey && o.key.empty()) return fail("the key string is empty");
    const int charset = CharSetOf(o);
    const int v = o.version;

    // ---- the tree ----
    Node root;
    root.isFolder = true;
    for (const InputFile& f : files) {
        std::vector<std::string> parts = SplitPath(f.path, charset);
        if (parts.empty()) return fail("empty path in the input");
        Node* at = &root;
        for (size_t k = 0; k < parts.size(); k++) {
            const std::string& part = parts[k];
            NameKey key;
            if (part == "." || part == ".." || part.find(':') != std::string::npos)
                return fail("name not allowed in an archive: " + f.path);
            // The key must account for every byte of the component; a smaller count or a negative
            // result refuses the input. The later table pass can therefore build the same key
            // again without checking.
            if (BuildNameKey(part.c_str(), charset, &key) != static_cast<int>(part.size()))
                return fail("name too long or not whole: " + f.path);
            bool last = k + 1 == parts.size();
            // Components before the last must be folders; only the last can be a file.
            bool wantFolder = !last || f.isFolder;
            Node* c = Child(at, part, charset);
            if (c) {
                // With a file `a` present, both `A` and `a\b` are refused. A folder may be listed
                // after its contents, or more than once; the last listing then supplies its times.
                if (c->isFolder != wantFolder || (last && !wantFolder))
                    return fail("two entries with the same name (letter case ignored): " + f.path);
                if (last) c->file = &f;
            } else {
                auto n = std::make_unique<Node>();
                n->name = part;
                n->isFolder = wantFolder;
                if (last) n->file = &f;
                c = n.get();
                at->children.push_back(std::move(n));
            }
            at = c;
        }
    }

    // ---- folders breadth first, and their entries in the same order ----
    std::vector<Node*> folders{&root};
    const uint64_t folderBytes = static_cast<uint64_t>(ArchiveFolderBytes(v));
    const uint64_t entryBytes = static_cast<uint64_t>(ArchiveEntryBytes(v));
    // The vector grows while it is walked, so this uses an index: push_back may move the elements.
    // A root with a and b, where a holds c, gives root, a, b, c at 0, 1, 2 and 3 times
    // folderBytes. The data, entry and folder passes all rely on this order.
    for (size_t k = 0; k < folders.size(); k++) {
        folders[k]->folderOffset = k * folderBytes;
        for (auto& c : folders[k]->children)
            if (c->isFolder) folders.push_back(c.get());
    }

    const int headerBytes = ArchiveHeaderBytes(v);
    // Versions before 6 must keep the whole archive within 32-bit offsets.
    const uint64_t limit = v == 6 ? UINT64_MAX : 0xFFFFFFFFull;

    // ---- data area ----
    struct Stored {
        uint64_t offset, unpacked, packed;  // packed: kArchiveNone when stored as is
    };
    std::string dataArea;
    std::map<const Node*, Stored> stored;
    for (Node* folder : folders) {
        for (auto& c : folder->children) {
            if (c->isFolder) continue;
            const std::string& data = c->file->data;
            const uint64_t size = data.size();
            if (size > 0xFFFFFFFFull && v < 6) return fail("file too large for this version: " + c->file->path);
            Stored s{dataArea.size(), data.size(), kArchiveNone};
            std::string block;
            // Empty files are stored as they are, and so are files over 4 GiB in version 6.
            if (o.compress && v >= 2 && size > 0 && size <= 0xFFFFFFFFull) {
                block = CompressBlock(data);
                // The block is kept only if it is strictly smaller. 100 bytes that compress to 100
                // are stored raw, and packed stays kArchiveNone to tell the two forms apart.
                if (block.size() >= data.size()) block.clear();
            }
            if (!block.empty()) {
                s.packed = block.size();
                dataArea += block;
            } else {
                dataArea += data;
            }
            // The entry pass needs the offset and sizes, and the scrambling of versions 5 and 6
            // uses them again after the tables are done.
            stored[c.get()] = s;
            if (o.onFile) o.onFile(size);
        }
    }

    // ---- table block: names, entries, folders ----
    std::string names, entries, folderTable;
    for (Node* folder : folders) {
        for (auto& c : folder->children) {
            NameKey key;
            BuildNameKey(c->name.c_str(), charset, &key);
            ArchiveEntry e{};
            // Taken before the name is appended, so it is where this name starts within the name
            // table.
            e.NameOffset = names.size();
            std::string nameEntry(ArchiveNameEntryBytes(key, c->name.size()), '\0');
            WriteArchiveName(c->name.data(), c->name.size(), key, reinterpret_cast<unsigned char*>(&nameEntry[0]));
            names += nameEntry;
            e.Attributes = c->isFolder ? kArchiveFolderAttribute : 0x20;
            // A folder known only from the paths of its contents has no input record, and its
            // times stay 0.
            if (c->file) {
                e.CreationTime = c->file->creationTime;
                e.LastAccessTime = c->file->lastAccessTime;
                e.LastWriteTime = c->file->lastWriteTime;
            }
            e.PackedSize = kArchiveNone;
            // DataOffset has two meanings: for a folder it is the place of its record in the
            // folder table, for a file the place of its bytes in the data area.
            if (c->isFolder) {
                e.DataOffset = c->folderOffset;
            } else {
                const Stored& s = stored[c.get()];
                e.DataOffset = s.offset;
                e.UnpackedSize = s.unpacked;
                e.PackedSize = s.packed;
            }
            std::string raw(static_cast<size_t>(entryBytes), '\0');
            WriteArchiveEntry(e, v, reinterpret_cast<unsigned char*>(&raw[0]));
            entries += raw;
        }
    }
    // Sized in advance because each record is written at its own folderOffset, not appended.
    folderTable.resize(static_cast<size_t>(folders.size() * folderBytes));
    // Parents: every child folder points back at the folder that lists it.
    std::map<const Node*, uint64_t> parentOf;
    for (Node* folder : folders)
        for (auto& c : folder->children)
            if (c->isFolder) parentOf[c.get()] = folder->folderOffset;
    // Entries were written folder by folder in this same order, so a running sum finds each
    // folder's first one. If the root has 3 children, the next folder starts at 3 * entryBytes. An
    // empty folder gets the offset where the next folder's entries begin.
    uint64_t firstEntry = 0;
    for (Node* folder : folders) {
        ArchiveFolder f{};
        f.SelfOffset = folder->folderOffset;
        f.ParentOffset = folder == &root ? kArchiveNone : parentOf[folder];
        f.EntryCount = folder->children.size();
        f.FirstEntryOffset = firstEntry;
        firstEntry += folder->children.size() * entryBytes;
        WriteArchiveFolder(f, v, reinterpret_cast<unsigned char*>(&folderTable[static_cast<size_t>(folder->folderOffset)]));
    }
    while (names.size() % 4) names.push_back('\0');

    ArchiveHeader h{};
    h.Version = static_cast<uint16_t>(v);
    // The names must be padded before this point, since their size also becomes EntryTableOffset:
    // 10 bytes of names are padded to 12, and the entries start there.
    uint64_t tableSize = names.size() + entries.size() + folderTable.size();
    if (tableSize > 0xFFFFFFFFull) return fail("the tables are too large");
    h.TableBlockSize = static_cast<uint32_t>(tableSize);
    h.DataAreaOffset = static_cast<uint64_t>(headerBytes);
    // Counted from the start of the archive, while the entry and folder table offsets below are
    // counted from the start of the table block.
    h.TableBlockOffset = h.DataAreaOffset + dataArea.size();
    h.EntryTableOffset = names.size();
    h.FolderTableOffset = names.size() + entries.size();
    h.CodePage = v >= 4 ? o.codePage : 0;
    if (h.TableBlockOffset + tableSize > limit) return fail("the archive is too large for this version");

    std::string out(static_cast<size_t>(headerBytes), '\0');
    WriteArchiveHeader(h, reinterpret_cast<unsigned char*>(&out[0]));
    out += dataArea;
    out += names;
    out += entries;
    out += folderTable;

    // ---- scrambling ----
    unsigned char key[kArchiveKeyBytes];
    // The fallback key wins even if a key string is given as well. Without either, a null string
    // is passed together with noKeyFill.
    if (o.useFallbackKey)
        MakeFallbackArchiveKey(o.fallbackFill, key);
    else
        MakeArchiveKey(o.haveKey ? o.key.c_str() : nullptr, o.noKeyFill, key);
    auto* bytes = reinterpret_cast<unsigned char*>(&out[0]);
    // Scrambling comes last, as it changes the finished bytes in place. Up to version 4 the
    // archive is one run starting at 0; later versions treat the header, the table block and each
    // file separately.
    if (v <= 4) {
        ScrambleArchiveBytes(bytes, out.size(), 0, key);
    } else {
        ScrambleArchiveBytes(bytes, static_cast<size_t>(headerBytes), 0, key);
        ScrambleArchiveBytes(bytes + h.TableBlockOffset, static_cast<size_t>(tableSize), 0, key);
        for (const auto& [node, s] : stored) {
            // The length is what lies in the archive, but the start value passed below is the
            // unpacked size. A file of 1000 bytes packed to 600 has 600 bytes scrambled, starting
            // from 1000.
            uint64_t length = s.packed == kArchiveNone ? s.unpacked : s.packed;
            ScrambleArchiveBytes(bytes + h.DataAreaOffset + s.offset, static_cast<size_t>(length), s.unpacked, key);
        }
    }
    std::memset(key, 0, sizeof key);
    return out;
}

}  // namespace KrPack
