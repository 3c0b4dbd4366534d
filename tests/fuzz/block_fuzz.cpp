// Unpacks arbitrary bytes as a compressed block into a buffer of exactly the size the
// block claims, and packs the same bytes with krpack's encoder and unpacks them again.
#include "KrArchive_Format.h"
#include "KraPack.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int64_t n = Korin::UnpackArchiveBlock(data, size, nullptr, 0);
    if (n > 0 && n <= (1 << 22)) {
        // Exactly the claimed size, so that a write past the output is caught.
        std::unique_ptr<uint8_t[]> out(new uint8_t[static_cast<size_t>(n)]);
        int64_t r = Korin::UnpackArchiveBlock(data, size, out.get(), static_cast<size_t>(n));
        if (r != -1 && r != n) std::abort();
    }
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string block = KrPack::CompressBlock(input);
    std::vector<char> back(size + 1);
    if (Korin::UnpackArchiveBlock(block.data(), block.size(), back.data(), size) != static_cast<int64_t>(size)) std::abort();
    if (size && std::memcmp(back.data(), data, size) != 0) std::abort();
    return 0;
}
