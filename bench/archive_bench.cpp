// Reading a file through an archive against reading the same bytes as a plain file:
// a member stored as is (the archive's own stream, unscrambled as it is read), a
// compressed member (unpacked whole at open) and a member of an archive loaded whole.
#include "BenchSupport.h"
#include "KrArchive_.h"
#include "KrFile.h"
#include "KrSystem.h"
#include "KraPack.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace Korin;

namespace {

std::string Data() {
    std::string s;
    char line[64];
    for (int i = 0; s.size() < (4u << 20); i++) {
        std::snprintf(line, sizeof line, "%08d %08x sample line of a data file\n", i, i * 2654435761u);
        s += line;
    }
    return s;
}

void Write(const std::string& path, const std::string& bytes) {
    KrSysFileDelete(path.c_str());
    KrSysFile f = KrSysFileOpen(path.c_str(), KR_FILE_CREATE_NEW);
    KrSysFileWrite(f, bytes.data(), static_cast<uint32_t>(bytes.size()));
    KrSysFileClose(f);
}

void ReadThrough(const char* path, std::vector<char>* buf) {
    StreamHandle h = StreamOpen(path, 0, 1, 0);
    while (StreamRead(buf->data(), 1, buf->size(), h) > 0) {
    }
    StreamClose(h);
}

}  // namespace

int main() {
    KrSysLoadLibraries();
    char tmp[256];
    KrSysGetTempDir(tmp, sizeof tmp);
    std::string dir = tmp;
    const std::string data = Data();
    Write(dir + "korin-bench-plain.txt", data);
    for (bool compress : {false, true}) {
        KrPack::InputFile f;
        f.path = "DATA.TXT";
        f.data = data;
        KrPack::PackOptions o;
        o.compress = compress;
        std::string error;
        Write(dir + (compress ? "korin-bench-packed.KRA" : "korin-bench-stored.KRA"), KrPack::PackArchive({f}, o, &error));
    }
    std::vector<char> buf(65536);
    const std::string plain = dir + "korin-bench-plain.txt";
    const std::string stored = dir + "korin-bench-stored\\DATA.TXT";
    const std::string packed = dir + "korin-bench-packed\\DATA.TXT";
    auto baseline = [&] { ReadThrough(plain.c_str(), &buf); };
    KorinBench::CompareSideBySide("4 MiB member stored as is vs plain file", baseline,
                                  [&] { ReadThrough(stored.c_str(), &buf); }, 5);
    KorinBench::CompareSideBySide("4 MiB compressed member vs plain file", baseline,
                                  [&] { ReadThrough(packed.c_str(), &buf); }, 5);
    ReleaseUnusedArchives();
    SetArchiveLoadWhole(1);
    KorinBench::CompareSideBySide("4 MiB member of a whole-loaded archive vs plain file", baseline,
                                  [&] { ReadThrough(stored.c_str(), &buf); }, 5);
    ReleaseUnusedArchives();
    for (const char* name : {"korin-bench-plain.txt", "korin-bench-stored.KRA", "korin-bench-packed.KRA"})
        KrSysFileDelete((dir + name).c_str());
    return 0;
}
