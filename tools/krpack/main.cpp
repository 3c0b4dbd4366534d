// krpack - packs a folder into a KRA archive, and lists, tests and extracts archives.
//
//   krpack pack    [options] FOLDER ARCHIVE
//   krpack list    [options] ARCHIVE
//   krpack test    [options] ARCHIVE
//   krpack extract [options] ARCHIVE FOLDER
//
// The key string is read from a file (--key-file) or from the KRPACK_KEY environment
// variable, never from the command line, where other users could see it.
#include "KraFs.h"
#include "KraPack.h"
#include "KraProgress.h"

#include "KrArchive_.h"
#include "Korin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

using namespace Korin;

namespace {

// Run prints this text after an option error and by itself for an unknown command or a wrong
// operand count. The ranges and defaults in it are plain text, so they have to be kept in step
// with ParseOptions and KrPack::PackOptions by hand.
const char kUsage[] =
    "usage:\n"
    "  krpack pack    [options] FOLDER ARCHIVE   pack FOLDER into ARCHIVE (replaced if it exists)\n"
    "  krpack list    [options] ARCHIVE          list the entries\n"
    "  krpack test    [options] ARCHIVE          read every member in full\n"
    "  krpack extract [options] ARCHIVE FOLDER   write the members below FOLDER (nothing is replaced)\n"
    "options:\n"
    "  -v N, --version N   archive version 1 to 6 (pack; default 6)\n"
    "  --key-file FILE     key string: the first line of FILE (else $KRPACK_KEY; else none)\n"
    "  --fallback-key      scramble with the fallback key (pack)\n"
    "  --no-compress       store every member as it is (pack)\n"
    "  --codepage N        code page of the stored names (default 932; stored by versions 4-6)\n"
    "  --key-fill N        the fill byte of the key without key string (default 170)\n"
    "  --fallback-fill N   the byte of the fallback key (default 0)\n";

// The parsed command line. ParseOptions fills it once and the commands take it as const. Operands
// keep their order, so for extract operands[0] is the archive and operands[1] the target folder.
struct Options {
    std::string command;
    std::vector<std::string> operands;
    KrPack::PackOptions pack;
};

// Base 0 lets strtol take decimal, 0x hexadecimal and leading-zero octal, so "0x10" gives 16 and
// "010" gives 8. Trailing characters fail the *end test. Empty text has its own test because
// strtol stops at the terminator there too and would pass it off as 0. *out is written only on
// success.
bool ParseNumber(const std::string& text, long low, long high, long* out) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end || v < low || v > high) return false;
    *out = v;
    return true;
}

bool ReadKeyFile(const std::string& path, std::string* key) {
    std::string text;
    if (!KrPack::ReadWholeFile(path, &text)) return false;
    // Stops at the first CR or LF, so "abc\r\nxyz" gives "abc". With no line end, find_first_of
    // returns npos and substr takes the whole text.
    size_t end = text.find_first_of("\r\n");
    *key = text.substr(0, end);
    return true;
}

// Returns 1, the exit code for a command that was understood but failed. Run uses 2 for a command
// line it can't use.
int Fail(const std::string& message) {
    std::fprintf(stderr, "krpack: %s\n", message.c_str());
    return 1;
}

bool ParseOptions(const std::vector<std::string>& args, Options* o, std::string* error) {
    if (args.empty()) {
        *error = "no command";
        return false;
    }
    o->command = args[0];
    std::string keyFile;
    for (size_t i = 1; i < args.size(); i++) {
        const std::string& a = args[i];
        // Consumes the argument after the option by advancing the loop's i. The reference a was
        // bound before that, so the error still names the option and not its value.
        auto value = [&](long low, long high, long* out) {
            if (i + 1 >= args.size() || !ParseNumber(args[++i], low, high, out)) {
                *error = "bad value for " + a;
                return false;
            }
            return true;
        };
        long n;
        if (a == "-v" || a == "--version") {
            if (!value(1, 6, &n)) return false;
            o->pack.version = static_cast<int>(n);
        } else if (a == "--key-file") {
            if (i + 1 >= args.size()) {
                *error = "--key-file needs a file";
                return false;
            }
            // The path is only noted here and read after the loop, so of several --key-file
            // options the last one counts and a file named earlier is never opened.
            keyFile = args[++i];
        } else if (a == "--fallback-key") {
            o->pack.useFallbackKey = true;
        } else if (a == "--no-compress") {
            o->pack.compress = false;
        } else if (a == "--codepage") {
            if (!value(0, 0xFFFFFFFFL, &n)) return false;
            o->pack.codePage = static_cast<uint32_t>(n);
        } else if (a == "--key-fill") {
            if (!value(0, 255, &n)) return false;
            o->pack.noKeyFill = static_cast<unsigned char>(n);
        } else if (a == "--fallback-fill") {
            if (!value(0, 255, &n)) return false;
            o->pack.fallbackFill = static_cast<unsigned char>(n);
        } else if (a.size() > 1 && a[0] == '-') {
            *error = "unknown option " + a;
            return false;
        } else {
            o->operands.push_back(a);
        }
    }
    // A key file takes precedence over KRPACK_KEY, and the environment is looked at only when no
    // file was named. A named file that can't be read is an error and doesn't fall back to the
    // environment.
    if (!keyFile.empty()) {
        if (!ReadKeyFile(keyFile, &o->pack.key)) {
            *error = "cannot read the key file";
            return false;
        }
    } else if (const char* env = std::getenv("KRPACK_KEY")) {
        o->pack.key = env;
    }
    // An empty first line in the key file or an empty variable counts as having no key, and
    // WithArchive then passes null to the library in place of an empty string.
    o->pack.haveKey = !o->pack.key.empty();
    return true;
}

int Pack(const Options& o) {
    if (o.operands.size() != 2) return Fail("pack needs FOLDER and ARCHIVE");
    std::vector<KrPack::InputFile> files;
    std::string error;
    bool scanned;
    {
        // The totals are 0 because the number of files and bytes is known only once the scan is
        // over. The block ends this Progress before a failure message is printed or the packing
        // one starts.
        KrPack::Progress reading("reading", 0, 0);
        scanned = KrPack::ScanFolder(o.operands[0], o.pack.codePage, &files, &error,
                                     [&](uint64_t bytes) { reading.Step(bytes); });
    }
    if (!scanned) return Fail(error);
    size_t count = 0;
    uint64_t bytes = 0;
    for (const auto& f : files) {
        // Folders are in the list too but are left out of the count, which serves both as the
        // progress total and as the number in the closing line.
        count += f.isFolder ? 0 : 1;
        bytes += f.data.size();
    }
    std::string archive;
    {
        KrPack::Progress packing("packing", count, bytes);
        // A copy, because o is const and the progress callback has to be added to the options.
        KrPack::PackOptions options = o.pack;
        options.onFile = [&](uint64_t size) { packing.Step(size); };
        archive = KrPack::PackArchive(files, options, &error);
    }
    // PackArchive reports failure by an empty string, with the reason in error. The archive is
    // built in memory and written only after this check, so a failed pack leaves an existing
    // ARCHIVE as it was.
    if (archive.empty()) return Fail(error);
    if (!KrPack::WriteHostFile(o.operands[1], archive, true)) return Fail("cannot write " + o.operands[1]);
    std::printf("%zu files, %zu bytes, version %d\n", count, archive.size(), o.pack.version);
    return 0;
}

// Walks every folder once, depth first, handing each entry to visit with the names
// of the folders above it and its own name last.
template <typename Visit>
bool Walk(const ArchiveReader* a, uint64_t folderOffset, std::vector<std::string>* names, std::set<uint64_t>* seen,
          Visit&& visit) {
    ArchiveFolder folder;
    // The set of offsets stops loops: a folder entry that points back to a folder already walked
    // makes the nested call return false instead of recursing for ever. The limit on names bounds
    // the recursion depth as well.
    if (names->size() > 256 || !seen->insert(folderOffset).second || GetArchiveFolder(a, folderOffset, &folder) != 0)
        return false;
    bool ok = true;
    for (uint64_t i = 0; i < folder.EntryCount; i++) {
        ArchiveEntry e;
        ArchiveNameView view;
        char name[1024];
        GetArchiveFolderEntry(a, folder, i, &e);
        // An entry whose name can't be read marks the walk as failed, but its siblings are still
        // visited.
        if (GetArchiveEntryName(a, e, &view) != 0) {
            ok = false;
            continue;
        }
        CopyArchiveWrittenName(view, name, sizeof name);
        names->push_back(name);
        // The visitor runs before the descent, so a folder is seen before its contents, which
        // Extract relies on. Returning false marks the whole walk as failed without stopping it.
        // The visitor gets the live vector, which changes as the walk goes on, so it must copy any
        // path it wants to keep.
        if (!visit(e, *names)) ok = false;
        if (IsArchiveFolderEntry(e) && !Walk(a, e.DataOffset, names, seen, visit)) ok = false;
        names->pop_back();
    }
    return ok;
}

// A path for messages: each name in the host's form where it converts.
std::string Shown(const std::vector<std::string>& names, uint32_t codePage) {
    std::string out;
    for (const std::string& n : names) {
        std::string host;
        // A name that doesn't convert from the code page is shown with its stored bytes, so a
        // message can always be given.
        out += (out.empty() ? "" : "/") + (KrPack::StoredNameToHost(n, codePage, &host) ? host : n);
    }
    return out;
}

bool ReadMember(ArchiveReader* a, const ArchiveEntry& e, std::string* out) {
    ArchiveMemberStream m;
    if (OpenArchiveMemberEntry(a, e, 0, &m) != 0) return false;
    out->assign(static_cast<size_t>(e.UnpackedSize), '\0');
    // An empty member skips the read and counts as complete with got = 0. Otherwise a short read,
    // say 90 of 100 bytes, makes the result false. The stream is closed in both cases before the
    // comparison.
    uint64_t got = e.UnpackedSize ? ReadArchiveMember(&m, &(*out)[0], e.UnpackedSize) : 0;
    CloseArchiveMember(&m);
    return got == e.UnpackedSize;
}

// Opens the archive, runs one command on it and closes it again, so a body must not close the
// reader itself. The body's result becomes the exit code.
int WithArchive(const Options& o, const std::string& path, int (*body)(const Options&, ArchiveReader*)) {
    // These defaults are set without naming a reader, so they have to be in place before the
    // archive is opened.
    SetArchiveKeyDefaults(o.pack.noKeyFill, o.pack.fallbackFill);
    // There is one static reader, cleared on each call. A body must therefore not call WithArchive
    // again, as that would wipe the reader it is using.
    static ArchiveReader reader;
    std::memset(&reader, 0, sizeof reader);
    std::string libraryPath = KrPack::HostPathForLibrary(path);
    if (libraryPath.empty() || OpenArchiveFile(&reader, libraryPath.c_str(), o.pack.haveKey ? o.pack.key.c_str() : nullptr) != 0)
        return Fail("not a readable KRA archive (or another key): " + path);
    int r = body(o, &reader);
    CloseArchive(&reader);
    return r;
}

// Versions 4 to 6 store the code page, and the stored one then overrides --codepage. Older
// versions, or a stored value that doesn't fit 32 bits, use the option.
uint32_t StoredCodePage(const ArchiveReader* a, const Options& o) {
    return a->header.Version >= 4 && a->header.CodePage <= 0xFFFFFFFFull ? static_cast<uint32_t>(a->header.CodePage)
                                                                         : o.pack.codePage;
}

int List(const Options& o, ArchiveReader* a) {
    std::printf("version %d, code page %llu\n", a->header.Version, static_cast<unsigned long long>(a->header.CodePage));
    std::set<uint64_t> seen;
    std::vector<std::string> names;
    uint32_t cp = StoredCodePage(a, o);
    // Entries are printed as they are reached, so with damaged tables the readable part is still
    // listed before the failure message.
    bool ok = Walk(a, 0, &names, &seen, [&](const ArchiveEntry& e, const std::vector<std::string>& path) {
        std::string shown = Shown(path, cp);
        if (IsArchiveFolderEntry(e))
            std::printf("D %12s %12s  %s/\n", "-", "-", shown.c_str());
        else
            std::printf("F %12llu %12s  %s\n", static_cast<unsigned long long>(e.UnpackedSize),
                        IsArchiveEntryPacked(e) ? std::to_string(e.PackedSize).c_str() : "stored", shown.c_str());
        return true;
    });
    return ok ? 0 : Fail("the tables are damaged");
}

// The files of the archive and their unpacked bytes, for the progress line.
void CountFiles(const ArchiveReader* a, uint64_t* files, uint64_t* bytes) {
    // The walk needs a set of its own: sharing one with the caller's later walk would make that
    // walk refuse the root folder at once.
    std::set<uint64_t> seen;
    std::vector<std::string> names;
    *files = *bytes = 0;
    // The walk's result is ignored, since the totals only feed the progress line and the caller's
    // own walk reports damage.
    Walk(a, 0, &names, &seen, [&](const ArchiveEntry& e, const std::vector<std::string>&) {
        if (!IsArchiveFolderEntry(e)) ++*files, *bytes += e.UnpackedSize;
        return true;
    });
}

int Test(const Options& o, ArchiveReader* a) {
    std::set<uint64_t> seen;
    std::vector<std::string> names;
    size_t files = 0, bad = 0;
    uint64_t totalFiles, totalBytes;
    CountFiles(a, &totalFiles, &totalBytes);
    KrPack::Progress progress("testing", totalFiles, totalBytes);
    // The visitor returns true even for a damaged member, so ok speaks only of the tables while
    // bad counts members. Either one gives exit code 1.
    bool ok = Walk(a, 0, &names, &seen, [&](const ArchiveEntry& e, const std::vector<std::string>& path) {
        if (IsArchiveFolderEntry(e)) return true;
        files++;
        std::string data;
        if (!ReadMember(a, e, &data)) {
            bad++;
            // Ends the progress line first so that the message doesn't run into it.
            progress.Finish();
            std::fprintf(stderr, "damaged: %s\n", Shown(path, StoredCodePage(a, o)).c_str());
        }
        // Damaged members are stepped as well, as CountFiles included them in the total.
        progress.Step(e.UnpackedSize);
        return true;
    });
    progress.Finish();
    std::printf("%zu files, %zu damaged%s\n", files, bad, ok ? "" : ", tables damaged");
    return bad || !ok ? 1 : 0;
}

int Extract(const Options& o, ArchiveReader* a) {
    const std::string& root = o.operands[1];
    if (!KrPack::MakeHostFolder(root)) return Fail("cannot make the folder " + root);
    uint32_t cp = StoredCodePage(a, o);
    // The host folder made for each archive folder, by the folder's names.
    std::map<std::vector<std::string>, std::string> made{{{}, root}};
    std::set<uint64_t> seen;
    std::vector<std::string> names;
    size_t bad = 0;
    uint64_t totalFiles, totalBytes;
    CountFiles(a, &totalFiles, &totalBytes);
    KrPack::Progress progress("extracting", totalFiles, totalBytes);
    // Messages about single members go on lines of their own.
    auto report = [&](const char* format, const std::string& what) {
        progress.Finish();
        std::fprintf(stderr, format, what.c_str());
        bad++;
    };
    bool ok = Walk(a, 0, &names, &seen, [&](const ArchiveEntry& e, const std::vector<std::string>& path) {
        std::vector<std::string> parent(path.begin(), path.end() - 1);
        auto folder = made.find(parent);
        std::string host;
        // A folder that was skipped or couldn't be made has no entry in made, so everything below
        // it ends up here as well and nothing is written outside the recorded folders.
        if (folder == made.end() || !KrPack::StoredNameToHost(path.back(), cp, &host)) {
            report("skipped (name not safe to write): %s\n", Shown(path, cp));
            if (!IsArchiveFolderEntry(e)) progress.Step(e.UnpackedSize);
            return true;
        }
        std::string target = KrPack::JoinHostPath(folder->second, host);
        if (IsArchiveFolderEntry(e)) {
            if (!KrPack::MakeHostFolder(target)) {
                report("cannot make %s\n", target);
            } else {
                // Recorded only once the host folder exists. Walk descends right after this
                // visitor returns, so the children find their parent here.
                made[path] = target;
            }
            return true;
        }
        std::string data;
        if (!ReadMember(a, e, &data)) {
            report("damaged: %s\n", Shown(path, cp));
        } else if (!KrPack::WriteHostFile(target, data, false)) {
            report("cannot write %s (it may exist already)\n", target);
        }
        progress.Step(e.UnpackedSize);
        return true;
    });
    progress.Finish();
    // Damaged tables decide the result even if every member reached was written. Files already
    // extracted stay in place.
    if (!ok) return Fail("the tables are damaged");
    return bad ? 1 : 0;
}

int Run(const std::vector<std::string>& args) {
    Options o;
    std::string error;
    if (!ParseOptions(args, &o, &error)) {
        std::fprintf(stderr, "krpack: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    // Pack checks its operand count itself and gives a message of its own. The other commands are
    // matched together with their count, which is what makes operands[1] valid in Extract.
    if (o.command == "pack") return Pack(o);
    if (o.command == "list" && o.operands.size() == 1) return WithArchive(o, o.operands[0], List);
    if (o.command == "test" && o.operands.size() == 1) return WithArchive(o, o.operands[0], Test);
    if (o.command == "extract" && o.operands.size() == 2) return WithArchive(o, o.operands[0], Extract);
    std::fprintf(stderr, "%s", kUsage);
    return 2;
}

}  // namespace

#ifdef _WIN32
// Takes the arguments as UTF-16 and converts them to UTF-8, so Run and all below it get the same
// kind of strings whatever the system's ANSI code page is.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; i++) {
        // With length -1 the count includes the terminator: "ab" gives n = 3 and a string of 2
        // characters. An empty argument gives n = 1 and needs no second call.
        int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string s(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
        if (n > 1) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, &s[0], n, nullptr, nullptr);
        args.push_back(s);
    }
    return Run(args);
}
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
