// Opens arbitrary bytes as an archive in each memory mode, walks every folder, opens
// and reads every member by its entry and by its path, runs searches, and checks that
// an image opened in place comes back byte for byte.
#include "KrArchive_.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace Korin;

namespace {

// Drains the member in 512-byte pieces until a read returns zero or less. The guard stops after
// 65536 reads, because the size the member claims comes from the input. The seek's result is
// ignored, so the short read after it also runs when the seek was refused.
void ReadAll(ArchiveMemberStream* m) {
    char buf[512];
    for (int guard = 0; guard < 1 << 16 && ReadArchiveMember(m, buf, sizeof buf) > 0; guard++) {
    }
    SeekArchiveMember(m, -7, 2);
    ReadArchiveMember(m, buf, 3);
}

// Folder offsets come from the input and may point back at a parent, so seen records each one
// before the folder is read and a repeat ends that branch. The set also bounds the recursion: once
// it holds 65 offsets, no further folder is entered.
void Walk(ArchiveReader* a, uint64_t folderOffset, const std::string& prefix, std::set<uint64_t>* seen) {
    ArchiveFolder folder;
    if (seen->size() > 64 || !seen->insert(folderOffset).second || GetArchiveFolder(a, folderOffset, &folder) != 0) return;
    for (uint64_t i = 0; i < folder.EntryCount && i < 256; i++) {
        ArchiveEntry e;
        ArchiveNameView name;
        GetArchiveFolderEntry(a, folder, i, &e);
        if (GetArchiveEntryName(a, e, &name) != 0) continue;
        char written[300];
        CopyArchiveWrittenName(name, written, sizeof written);
        std::string path = prefix + written;
        if (IsArchiveFolderEntry(e)) {
            Walk(a, e.DataOffset, path + "\\", seen);
            continue;
        }
        ArchiveMemberStream m;
        if (OpenArchiveMemberEntry(a, e, 0, &m) == 0) {
            ReadAll(&m);
            CloseArchiveMember(&m);
        }
        // The same member again, now found through the path built up from the folder names. The
        // outcome is not compared with the open by entry.
        if (OpenArchiveMember(a, path.c_str(), 0, &m) == 0) {
            ReadAll(&m);
            CloseArchiveMember(&m);
        }
        // Only the lookup itself is exercised; the outputs stay unread because the call may fail.
        uint64_t offset, size;
        GetArchiveMemberLocation(a, path.c_str(), &offset, &size);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (int mode = 0; mode < 3; mode++) {
        // A fresh copy for each mode, since opening in place may change the block; data stays as
        // the reference for the comparisons below.
        std::vector<uint8_t> block(data, data + size);
        ArchiveReader a{};
        if (OpenArchiveFromMemory(&a, block.empty() ? nullptr : block.data(), block.size(), mode == 1, mode == 2,
                                  nullptr, nullptr) != 0) {
            // A refused open must leave the caller's bytes as they were too.
            if (!block.empty() && std::memcmp(block.data(), data, size) != 0) std::abort();
            continue;
        }
        std::set<uint64_t> seen;
        Walk(&a, 0, "", &seen);
        for (const char* pattern : {"*", "?*\\*", "..\\*", "*\\..\\*.*"}) {
            ArchiveSearch s;
            if (StartArchiveSearch(&a, pattern, &s) != 0) continue;
            FindResult r;
            for (int guard = 0; guard < 1024 && NextArchiveSearch(&s, &r) == 0; guard++) {
            }
        }
        CloseArchive(&a);
        // Compared only after CloseArchive, when the block must again equal the input.
        if (!block.empty() && std::memcmp(block.data(), data, size) != 0) std::abort();
    }
    return 0;
}
