// KraPack.h - builds KRA archives in memory: the folder tree, the tables, the
// compressed blocks and the scrambling, for every version from 1 to 6.
//
// The layout, the key and the scrambling come from the library's own format code
// (KrArchive_Format.h), so that what is written here is what the library reads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace KrPack {

struct InputFile {
    // Path inside the archive, components separated by `\`, in the bytes of the
    // archive's code page. A folder may be listed on its own (to keep an empty one).
    std::string path;
    bool isFolder = false;
    std::string data;
    // Windows file times (100 ns since 1601, UTC).
    uint64_t creationTime = 0;
    uint64_t lastAccessTime = 0;
    uint64_t lastWriteTime = 0;
};

struct PackOptions {
    int version = 6;
    bool haveKey = false;
    std::string key;              // the key string (haveKey)
    bool useFallbackKey = false;  // scramble with the fallback key instead
    unsigned char noKeyFill = 0xAA;
    unsigned char fallbackFill = 0x00;
    bool compress = true;     // compress members where that saves space (not version 1)
    uint32_t codePage = 932;  // stored by versions 4 to 6
    // Told the size of each file once it is in the data area (may be empty).
    std::function<void(uint64_t bytes)> onFile;
};

// The whole archive, or an empty string with the reason in error.
std::string PackArchive(const std::vector<InputFile>& files, const PackOptions& options, std::string* error);

// A compressed block of data (9-byte header, escape byte, literals and matches).
std::string CompressBlock(const std::string& data);

}  // namespace KrPack
