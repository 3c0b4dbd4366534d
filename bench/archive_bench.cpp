// Reading a file through an archive against reading the same bytes as a plain file:
// a member stored as is (the archive's own stream, unscrambled as it is read), a
// compressed member (unpacked whole at open) and a member of an archive loaded whole.
//
// Then the compressed blocks against zlib and LZ4 on a corpus of the repository's own
// files (bitmaps, sounds, text), one block or stream per file as an archive holds them:
// the block decompressor against inflate and LZ4's decoder, and the packer's sizes and
// speed against deflate at level 6 in the gzip wrapper (what `gzip -6` writes, without
// its file name), with LZ4's and LZ4 HC's sizes beside them (a byte-aligned format
// without entropy coding, like the block format). Without LZ4 its columns are left
// out and the program says so.
#include "BenchSupport.h"
#include "KrArchive_.h"
#include "KrArchive_Format.h"
#include "KrFile.h"
#include "KrSystem.h"
#include "KraPack.h"

#include <zlib.h>

#ifdef KORIN_BENCH_LZ4
#include <lz4.h>
#include <lz4hc.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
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
    // Clears a leftover of an earlier run, so the create-new open below starts without a file.
    KrSysFileDelete(path.c_str());
    KrSysFile f = KrSysFileOpen(path.c_str(), KR_FILE_CREATE_NEW);
    KrSysFileWrite(f, bytes.data(), static_cast<uint32_t>(bytes.size()));
    KrSysFileClose(f);
}

void ReadThrough(const char* path, std::vector<char>* buf) {
    // Opening and closing are part of the timed work, so a compressed member's unpacking at open
    // counts too. The loop ends on 0 and on a negative result alike.
    StreamHandle h = StreamOpen(path, 0, 1, 0);
    while (StreamRead(buf->data(), 1, buf->size(), h) > 0) {
    }
    StreamClose(h);
}

// ---- the corpus --------------------------------------------------------------------

struct CorpusFile {
    std::string name;  // path below the source tree
    int kind;          // index into kKinds
    std::string data;
};

// The order is tied to the numbers KindOf returns; CompareWithZlib uses index 3, one past the end,
// for the total.
const char* const kKinds[] = {"bitmaps", "sounds", "text"};

// Extensions are compared with case, so ".BMP" gives -1, as any unlisted one does, and LoadCorpus
// leaves the file out.
int KindOf(const std::filesystem::path& p) {
    const std::string ext = p.extension().string();
    for (const char* e : {".bmp", ".tga", ".dds", ".rgba"})
        if (ext == e) return 0;
    if (ext == ".wav") return 1;
    for (const char* e : {".cpp", ".h", ".md", ".txt", ".py", ".sh"})
        if (ext == e) return 2;
    return -1;
}

// The uncompressed pictures and sounds of the test fixtures (the deliberately damaged
// ones left out), and the library's sources and documents as text.
std::vector<CorpusFile> LoadCorpus() {
    namespace fs = std::filesystem;
    const fs::path root = KORIN_SOURCE_DIR;
    std::vector<CorpusFile> out;
    for (const char* dir : {"tests/fixtures", "sample", "docs", "Develop/Source/Library/Main"}) {
        std::vector<fs::path> paths;
        for (const auto& e : fs::recursive_directory_iterator(root / dir))
            if (e.is_regular_file() && e.path().parent_path().filename() != "bad" && KindOf(e.path()) >= 0)
                paths.push_back(e.path());
        // Directory iteration has no fixed order; sorting makes the corpus and the archive built
        // from it come out alike on every run.
        std::sort(paths.begin(), paths.end());
        for (const auto& p : paths) {
            // Binary mode keeps line endings as they are on disk, so the sizes are the real ones.
            std::ifstream in(p, std::ios::binary);
            std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Empty files are skipped, so every corpus entry has at least one byte to pack and
            // compare.
            if (!data.empty()) out.push_back({fs::relative(p, root).generic_string(), KindOf(p), data});
        }
    }
    return out;
}

// Unlike assert, this is a plain function whose argument is evaluated in every build; callers rely
// on that, placing the deflate and inflate calls inside it. A failure ends the program with exit
// code 1.
void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "archive_bench: %s\n", what);
        std::exit(1);
    }
}

// ---- zlib's side -----------------------------------------------------------------------

// One gzip stream: deflate at level 6 with the default window and memory level.
std::string Gzip(z_stream* z, const std::string& data) {
    // Room for the worst case, so one Z_FINISH call can complete the stream. z must already be set
    // up by deflateInit2.
    std::string out(deflateBound(z, data.size()) + 32, '\0');
    // Resetting reuses the memory the stream already holds, so timed rounds don't pay for setting
    // up the compressor again.
    deflateReset(z);
    z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z->avail_in = static_cast<uInt>(data.size());
    z->next_out = reinterpret_cast<Bytef*>(&out[0]);
    z->avail_out = static_cast<uInt>(out.size());
    Check(deflate(z, Z_FINISH) == Z_STREAM_END, "deflate did not finish");
    // avail_out is what was left unused; cutting it off leaves exactly the stream.
    out.resize(out.size() - z->avail_out);
    return out;
}

// size must be the exact unpacked length: the check demands both the end of the stream and a full
// buffer, so shorter and longer output fail.
void Gunzip(z_stream* z, const std::string& packed, char* dest, size_t size) {
    inflateReset(z);
    z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z->avail_in = static_cast<uInt>(packed.size());
    z->next_out = reinterpret_cast<Bytef*>(dest);
    z->avail_out = static_cast<uInt>(size);
    Check(inflate(z, Z_FINISH) == Z_STREAM_END && z->avail_out == 0, "inflate did not finish");
}

void CompareWithZlib() {
    const std::vector<CorpusFile> corpus = LoadCorpus();
    size_t total = 0, largest = 0;
    for (const auto& f : corpus) {
        total += f.data.size();
        largest = std::max(largest, f.data.size());
    }
    Check(total > 0, "no corpus files found");
    z_stream def{}, inf{};
    // 15 asks for the 32 KiB window, and adding 16 selects the gzip wrapper instead of zlib's own;
    // the inflate side must use the same sum to accept these streams.
    Check(deflateInit2(&def, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK, "deflateInit2");
    Check(inflateInit2(&inf, 15 + 16) == Z_OK, "inflateInit2");

    // Both run parallel to corpus: blocks[i] and gzips[i] come from corpus[i], and the loops below
    // rely on that index.
    std::vector<std::string> blocks, gzips;
    for (const auto& f : corpus) {
        blocks.push_back(KrPack::CompressBlock(f.data));
        gzips.push_back(Gzip(&def, f.data));
    }
    // Both sides give every file back whole before either is timed.
    std::vector<char> out(largest);
    for (size_t i = 0; i < corpus.size(); i++) {
        // out is sized for the largest file and shared, so only the first n bytes belong to this
        // one; the rest may be left from an earlier file.
        const size_t n = corpus[i].data.size();
        Check(Korin::UnpackArchiveBlock(blocks[i].data(), blocks[i].size(), out.data(), n) == static_cast<int64_t>(n) &&
                  std::equal(out.begin(), out.begin() + n, corpus[i].data.begin()),
              "a block does not unpack to its file");
        Gunzip(&inf, gzips[i], out.data(), n);
        Check(std::equal(out.begin(), out.begin() + n, corpus[i].data.begin()), "a gzip stream does not inflate to its file");
    }

    const double mb = total / 1e6;
    std::printf("\ncorpus: %zu files, %.2f MB (fixture bitmaps and sounds, the library's sources and documents);\n"
                "zlib %s, deflate level 6 in the gzip wrapper, in process; one block / stream per file\n",
                corpus.size(), mb, zlibVersion());

    std::printf("%-12s %6s %10s %10s %7s %10s %7s %12s\n", "sizes", "files", "input", "korin", "%", "gzip -6", "%",
                "korin/gzip");
    // Slots 0 to 2 are the kinds and slot 3 is the whole corpus; each file is added to its own
    // kind and to 3.
    size_t sumIn[4] = {}, sumKr[4] = {}, sumGz[4] = {}, count[4] = {};
    for (size_t i = 0; i < corpus.size(); i++)
        for (int k : {corpus[i].kind, 3}) {
            count[k]++;
            sumIn[k] += corpus[i].data.size();
            sumKr[k] += blocks[i].size();
            sumGz[k] += gzips[i].size();
        }
    for (int k = 0; k < 4; k++) {
        // A kind without files is skipped, which also keeps the percentages from dividing by zero.
        if (!count[k]) continue;
        std::printf("%-12s %6zu %10zu %10zu %6.1f%% %10zu %6.1f%% %12.2f\n", k < 3 ? kKinds[k] : "all", count[k],
                    sumIn[k], sumKr[k], 100.0 * sumKr[k] / sumIn[k], sumGz[k], 100.0 * sumGz[k] / sumIn[k],
                    static_cast<double>(sumKr[k]) / sumGz[k]);
    }

    // Every file packed into one version 6 archive (stored where the block would not
    // be smaller) against gzip -6 of every file.
    std::vector<KrPack::InputFile> inputs;
    for (const auto& f : corpus) {
        KrPack::InputFile in;
        in.path = f.name;
        // Names were collected with forward slashes, while archive members are addressed with
        // backslashes.
        std::replace(in.path.begin(), in.path.end(), '/', '\\');
        in.data = f.data;
        inputs.push_back(in);
    }
    std::string error, archive;
    KrPack::PackOptions options;
    double tGzip = 0, tPack = 0;
    // One call is a pass over the whole corpus, so the medians are seconds per pass: 20 MB in 0.5
    // s prints as 40 MB/s. Each pack replaces archive, and the last one supplies the size.
    KorinBench::MediansSideBySide([&] {
        for (const auto& f : corpus) Gzip(&def, f.data);
    },
             [&] { archive = KrPack::PackArchive(inputs, options, &error); }, 1, 9, &tGzip, &tPack);
    Check(!archive.empty(), "the archive was not packed");
    std::printf("%-44s gzip -6 %8.2f MB/s %9zu bytes   korin %8.2f MB/s %9zu bytes   time ratio %6.2f   size ratio %5.2f\n",
                "packing the corpus (v6 archive, tables in)", mb / tGzip, sumGz[3], mb / tPack, archive.size(),
                tPack / tGzip, static_cast<double>(archive.size()) / sumGz[3]);

    double tInflate = 0, tUnpack = 0;
    // The block unpacker's result is not tested in the timed loop, since the round trip was
    // verified above; Gunzip still makes its own checks.
    KorinBench::MediansSideBySide([&] {
        for (size_t i = 0; i < corpus.size(); i++) Gunzip(&inf, gzips[i], out.data(), corpus[i].data.size());
    },
             [&] {
                 for (size_t i = 0; i < corpus.size(); i++)
                     Korin::UnpackArchiveBlock(blocks[i].data(), blocks[i].size(), out.data(), corpus[i].data.size());
             },
             20, 9, &tInflate, &tUnpack);
    std::printf("%-44s inflate %8.1f MB/s   korin %8.1f MB/s   time ratio %6.2f\n",
                "unpacking the corpus (MB of output)", mb / tInflate, mb / tUnpack, tUnpack / tInflate);
#ifdef KORIN_BENCH_LZ4
    std::vector<std::string> lz4s, lz4hcs;
    size_t sumLz4 = 0, sumLz4hc = 0;
    for (const auto& f : corpus) {
        std::string a(static_cast<size_t>(LZ4_compressBound(static_cast<int>(f.data.size()))), '\0');
        // Copied before a is cut to its packed length, so the HC compressor gets the same
        // worst-case room.
        std::string b = a;
        a.resize(static_cast<size_t>(LZ4_compress_default(f.data.data(), &a[0], static_cast<int>(f.data.size()),
                                                          static_cast<int>(a.size()))));
        b.resize(static_cast<size_t>(LZ4_compress_HC(f.data.data(), &b[0], static_cast<int>(f.data.size()),
                                                     static_cast<int>(b.size()), LZ4HC_CLEVEL_MAX)));
        sumLz4 += a.size();
        sumLz4hc += b.size();
        lz4s.push_back(a);
        lz4hcs.push_back(b);
    }
    for (size_t i = 0; i < corpus.size(); i++) {
        const int n = static_cast<int>(corpus[i].data.size());
        // Only the default-level blocks are decoded here and timed below; the HC ones count by
        // size alone. A failed compression leaves an empty block, which is caught here.
        Check(LZ4_decompress_safe(lz4s[i].data(), out.data(), static_cast<int>(lz4s[i].size()), n) == n &&
                  std::equal(out.begin(), out.begin() + n, corpus[i].data.begin()),
              "an LZ4 block does not decode to its file");
    }
    double tLz4 = 0, tUnpack2 = 0;
    // The block unpacker is timed again, so both halves of this ratio come from the same
    // alternating rounds.
    KorinBench::MediansSideBySide([&] {
        for (size_t i = 0; i < corpus.size(); i++)
            LZ4_decompress_safe(lz4s[i].data(), out.data(), static_cast<int>(lz4s[i].size()),
                                static_cast<int>(corpus[i].data.size()));
    },
             [&] {
                 for (size_t i = 0; i < corpus.size(); i++)
                     Korin::UnpackArchiveBlock(blocks[i].data(), blocks[i].size(), out.data(), corpus[i].data.size());
             },
             20, 9, &tLz4, &tUnpack2);
    std::printf("%-44s LZ4 %12.1f MB/s   korin %8.1f MB/s   time ratio %6.2f   (LZ4 %s, default level)\n",
                "unpacking the corpus (MB of output)", mb / tLz4, mb / tUnpack2, tUnpack2 / tLz4, LZ4_versionString());
    std::printf("%-44s korin %9zu bytes   gzip -6 %9zu   LZ4 %9zu   LZ4 HC %d %9zu   korin/gzip %5.2f   korin/LZ4 HC %5.2f\n",
                "block sizes of the corpus", sumKr[3], sumGz[3], sumLz4, LZ4HC_CLEVEL_MAX, sumLz4hc,
                static_cast<double>(sumKr[3]) / sumGz[3], static_cast<double>(sumKr[3]) / sumLz4hc);
#else
    std::printf("LZ4: peer missing (tools/build-bench-peers.sh, or liblz4-dev on the host)\n");
#endif
    deflateEnd(&def);
    inflateEnd(&inf);
}

}  // namespace

int main() {
    KrSysLoadLibraries();
    char tmp[256];
    KrSysGetTempDir(tmp, sizeof tmp);
    // File names are appended directly, so the path must already end in a separator.
    std::string dir = tmp;
    const std::string data = Data();
    Write(dir + "korin-bench-plain.txt", data);
    // The two archives hold the same member and differ only in the compress option, so their
    // timings can be compared.
    for (bool compress : {false, true}) {
        KrPack::InputFile f;
        f.path = "DATA.TXT";
        f.data = data;
        KrPack::PackOptions o;
        o.compress = compress;
        std::string error;
        Write(dir + (compress ? "korin-bench-packed.KRA" : "korin-bench-stored.KRA"), KrPack::PackArchive({f}, o, &error));
    }
    // Shared by every read. At 64 KiB a piece, the sample file takes 64 full reads and one of 11
    // bytes.
    std::vector<char> buf(65536);
    const std::string plain = dir + "korin-bench-plain.txt";
    // The archive is addressed like a directory, its name without the .KRA extension, followed by
    // the member's name.
    const std::string stored = dir + "korin-bench-stored\\DATA.TXT";
    const std::string packed = dir + "korin-bench-packed\\DATA.TXT";
    auto baseline = [&] { ReadThrough(plain.c_str(), &buf); };
    // Five reads per round and the default nine rounds, plus the warm-up, make 50 reads for each
    // side.
    KorinBench::CompareSideBySide("4 MiB member stored as is vs plain file", baseline,
                                  [&] { ReadThrough(stored.c_str(), &buf); }, 5);
    KorinBench::CompareSideBySide("4 MiB compressed member vs plain file", baseline,
                                  [&] { ReadThrough(packed.c_str(), &buf); }, 5);
    // Drops archives still held from the earlier reads, so the stored one is opened afresh under
    // the whole-load setting.
    ReleaseUnusedArchives();
    SetArchiveLoadWhole(1);
    KorinBench::CompareSideBySide("4 MiB member of a whole-loaded archive vs plain file", baseline,
                                  [&] { ReadThrough(stored.c_str(), &buf); }, 5);
    // Released before the deletion, since Windows may refuse to delete a file that is still open.
    ReleaseUnusedArchives();
    for (const char* name : {"korin-bench-plain.txt", "korin-bench-stored.KRA", "korin-bench-packed.KRA"})
        KrSysFileDelete((dir + name).c_str());
    // Runs after the temporary files are gone, because a failed Check in it leaves the program at
    // once.
    CompareWithZlib();
    return 0;
}
