// TestSupport.cpp - helpers shared by the unit tests.
#include "TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32
namespace {

// A test program that crashes prints where, with the frame-pointer chain, and ends at
// once with exit code 3 instead of waiting on a debugger. Addresses are given as
// module+offset so that addr2line (for our own programs) or objdump can place them.
void PrintAddress(const char* what, const void* address) {
    // A null module marks an address that lies in no loaded module: the name then stays "?" and
    // the printed offset is the whole address.
    HMODULE module = nullptr;
    char name[MAX_PATH] = "?";
    // FROM_ADDRESS makes the second argument an address inside the module instead of a name, and
    // UNCHANGED_REFCOUNT means that no FreeLibrary is owed for the handle.
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(address), &module) &&
        module) {
        GetModuleFileNameA(module, name, sizeof name);
    }
    const char* base = std::strrchr(name, '\\');
    std::fprintf(stderr, "  %s %p  %s+0x%lx\n", what, address, base ? base + 1 : name,
                 static_cast<unsigned long>(reinterpret_cast<const char*>(address) -
                                            reinterpret_cast<const char*>(module)));
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* r = info->ExceptionRecord;
    std::fprintf(stderr, "\n*** crash: exception 0x%08lx", static_cast<unsigned long>(r->ExceptionCode));
    if (r->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && r->NumberParameters >= 2)
        std::fprintf(stderr, " (%s 0x%08lx)", r->ExceptionInformation[0] ? "write to" : "read from",
                     static_cast<unsigned long>(r->ExceptionInformation[1]));
    std::fprintf(stderr, "\n");
    PrintAddress("at", r->ExceptionAddress);
#if defined(__i386__) || defined(_M_IX86)
    // The walk starts at the crashed code's own EBP. In each frame, frame[0] is the caller's saved
    // frame pointer and frame[1] the return address.
    const void* const* frame = reinterpret_cast<const void* const*>(info->ContextRecord->Ebp);
#else
    const void* const* frame = reinterpret_cast<const void* const*>(__builtin_frame_address(0));
#endif
    for (int i = 0; i < 40 && frame && !IsBadReadPtr(frame, 2 * sizeof(void*)); i++) {
        PrintAddress("from", frame[1]);
        const void* const* next = static_cast<const void* const*>(frame[0]);
        // The stack grows downwards, so a caller's frame lies at a higher address. A link that
        // does not rise is damaged or circular, and following it would repeat frames.
        if (next <= frame) break;
        frame = next;
    }
    std::fflush(stderr);
    // TerminateProcess runs no destructors and flushes no streams, so the report must be flushed
    // before it.
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

// The initialiser does the installing: it runs during static initialisation, so a program that
// links this code gets the handler without calling anything.
const LPTOP_LEVEL_EXCEPTION_FILTER g_previousFilter = SetUnhandledExceptionFilter(ReportCrash);

}  // namespace
#endif

namespace KorinTest {

std::string Sjis(const std::string& utf8) {
#ifdef _WIN32
    // The first call of each pair only measures. The lengths are passed explicitly, so no
    // terminator is counted or written, and an empty text gives an empty result.
    int wn = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(wn), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], wn);
    int n = WideCharToMultiByte(932, 0, w.data(), wn, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(932, 0, w.data(), wn, &out[0], n, nullptr, nullptr);
    return out;
#else
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv CP932 unavailable");
    // A UTF-8 character takes at least one byte and its CP932 form at most two, so twice the input
    // length always has room.
    std::string out(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* dst = &out[0];
    size_t outLeft = out.size();
    size_t r = iconv(cd, &in, &inLeft, &dst, &outLeft);
    // Closed before the result is tested, so that the throw below does not leak the descriptor.
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) throw std::runtime_error("text not representable in CP932: " + utf8);
    // outLeft is what iconv left unused. One three-byte character gives a buffer of 3 * 2 + 4 =
    // 10, two bytes are written, 8 are left, and the text is cut to 2.
    out.resize(out.size() - outLeft);
    return out;
#endif
}

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened gives an empty string, the same as an empty file, so callers
    // that need the content must check for that.
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    // Binary mode keeps a "\n" from becoming CR LF on Windows, so the file holds exactly the given
    // bytes.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return f.good();
}

#ifdef _WIN32
static void RemoveTree(const std::string& dir) {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string name = fd.cFileName;
            // Following "." would recurse into the same folder for ever, and ".." would climb out
            // of it.
            if (name == "." || name == "..") continue;
            std::string full = dir + "\\" + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(full);
            else
                DeleteFileA(full.c_str());
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    // Only an empty folder can be removed, so its content and the search handle have to go first.
    RemoveDirectoryA(dir.c_str());
}

TempDir::TempDir() {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    static int counter = 0;
    for (;;) {
        char name[MAX_PATH + 64];
        // GetTempPathA ends its result with a backslash, so none is added here. The process id
        // keeps parallel programs apart, the counter the folders of one program.
        std::snprintf(name, sizeof name, "%skorin-test-%lu-%d", base, GetCurrentProcessId(), counter++);
        // Creation fails when the name is already taken, which moves the loop on to the next
        // counter value.
        if (CreateDirectoryA(name, nullptr)) {
            path_ = name;
            break;
        }
    }
}

TempDir::~TempDir() { RemoveTree(path_); }

std::string TempDir::file(const std::string& name) const { return path_ + "\\" + name; }

std::string ProgramDir() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p(path, n);
    return p.substr(0, p.find_last_of("\\/"));
}
#else
static void RemoveTree(const std::string& dir) {
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string full = dir + "/" + name;
            struct stat st;
            // lstat does not follow links, so a link to a folder is itself unlinked and nothing
            // outside the tree is deleted.
            if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                RemoveTree(full);
            else
                unlink(full.c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

TempDir::TempDir() {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/korin-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() { RemoveTree(path_); }

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

std::string ProgramDir() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink writes no terminator and returns -1 on failure, so the string is built from the
    // count, and a failure gives an empty path.
    std::string p(path, n > 0 ? static_cast<size_t>(n) : 0);
    return p.substr(0, p.find_last_of('/'));
}
#endif

std::string FixtureDir() {
    const char* d = std::getenv("KORIN_FIXTURE_DIR");
    return d && *d ? std::string(d) : std::string(KORIN_SOURCE_FIXTURE_DIR);
}

void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
    // An empty value makes _putenv_s remove the variable. With setenv it would stay defined but
    // empty, hence the unsetenv below.
    _putenv_s(name, value ? value : "");
#else
    if (value && *value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

std::string DeathTestDir() {
    static const std::string dir = [] {
        const char* e = std::getenv("KORIN_TEST_DEATH_DIR");
        if (e && *e) return std::string(e);
        // Static, so the folder lasts until the program exits. A child returns above without
        // constructing it, so its exit does not delete the folder the parent still reads.
        static TempDir shared;
        SetEnv("KORIN_TEST_DEATH_DIR", shared.path().c_str());
        return shared.path();
    }();
    return dir;
}

static int g_checkFailures = 0;

void Check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    // Flushed at once so that the line is not lost if a later step crashes.
    std::fflush(stdout);
    if (!ok) g_checkFailures++;
}

int CheckExitCode() { return g_checkFailures == 0 ? 0 : 1; }

std::vector<std::string> SplitCrLfLines(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t at = 0;
    // "a\r\nb" gives "a" and "b", while "a\r\n" gives just "a", with no empty line after it. A
    // lone "\n" stays inside its line.
    while (at < bytes.size()) {
        size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(bytes.substr(at));
            break;
        }
        lines.push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

std::string LogLineText(const std::string& line, int* depth, long* ms) {
    // "12:\t\tabc" gives ms 12, depth 2 and "abc". A line without a colon comes back whole, with
    // depth and ms left as they were.
    size_t colon = line.find(':');
    if (colon == std::string::npos) return line;
    if (ms) *ms = std::strtol(line.substr(0, colon).c_str(), nullptr, 10);
    size_t at = colon + 1;
    int tabs = 0;
    while (at < line.size() && line[at] == '\t') at++, tabs++;
    if (depth) *depth = tabs;
    return line.substr(at);
}

}  // namespace KorinTest
