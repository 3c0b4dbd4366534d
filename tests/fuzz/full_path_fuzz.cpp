// Converts arbitrary paths against arbitrary current directories, under each character
// set, into buffers of several sizes: the result always ends inside its buffer and
// nothing past the buffer is written.
#include "KrBase.h"
#include "KrFile.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t cut = text.find('\0');
    std::string path = text.substr(0, cut);
    std::string dir = cut == std::string::npos ? "C:\\X" : text.substr(cut + 1);
    dir = dir.substr(0, dir.find('\0')).substr(0, 259);
    Korin::CharSet = size ? data[0] % 5 : 0;
    for (int outSize : {1, 8, 260, 1024}) {
        std::vector<char> out(static_cast<size_t>(outSize) + 16, '#');
        Korin::MakeFullPathN(path.c_str(), out.data(), outSize, dir.c_str());
        if (std::memchr(out.data(), 0, static_cast<size_t>(outSize)) == nullptr) std::abort();
        for (size_t i = static_cast<size_t>(outSize); i < out.size(); i++)
            if (out[i] != '#') std::abort();
    }
    Korin::CharSet = 0;
    return 0;
}
