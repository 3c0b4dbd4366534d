// Matches arbitrary names against arbitrary patterns under every character set: a
// pattern without wildcards matches itself, "*" matches everything, and nothing reads
// past either text.
#include "KrArchive_.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t cut = text.find('\0');
    std::string name = text.substr(0, cut);
    std::string pattern = cut == std::string::npos ? name : text.substr(cut + 1);
    pattern = pattern.substr(0, pattern.find('\0'));
    for (int charset = 0; charset <= 4; charset++) {
        Korin::MatchWildcard(name.c_str(), pattern.c_str(), charset);
        if (name.find_first_of("*?") == std::string::npos && !Korin::MatchWildcard(name.c_str(), name.c_str(), charset))
            std::abort();
        if (!Korin::MatchWildcard(name.c_str(), "*", charset)) std::abort();
    }
    return 0;
}
