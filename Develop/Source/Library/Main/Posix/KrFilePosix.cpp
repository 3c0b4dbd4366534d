// KrFilePosix.cpp - the host's part of the file module: unique temporary names.
#include "../KrFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace Korin {

int KrFileCreateTempName(const char* folder, const char* prefix, char* out, int outSize) {
    std::string t = std::string(folder) + prefix + "XXXXXX";
    for (char& c : t)
        if (c == '\\') c = '/';
    if (static_cast<int>(t.size()) >= outSize) return -1;
    std::strcpy(out, t.c_str());
    int fd = mkstemp(out);
    if (fd < 0) return -1;
    close(fd);
    return 0;
}

}  // namespace Korin
