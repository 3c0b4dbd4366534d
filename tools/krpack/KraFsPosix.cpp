// KraFsPosix.cpp - the packer's file system on the host: UTF-8 names, POSIX calls.
#include "KraFs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KrPack {

namespace {

// Succeeds only when the whole text converts: iconv returns -1 at a sequence that is invalid, cut
// short or has no counterpart, and out is then left as it was.
bool Convert(const std::string& text, const char* from, const char* to, std::string* out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // Room for four bytes per input byte plus four, so a 3-byte name gets 16. If even that ran
    // out, iconv would fail and the name would be refused instead of cut.
    std::string result(text.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* dst = &result[0];
    size_t outLeft = result.size();
    size_t r = iconv(cd, &in, &inLeft, &dst, &outLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || inLeft != 0) return false;
    // outLeft is the unused tail: a 3-byte ASCII name leaves 13 of 16, so 3 bytes remain.
    result.resize(result.size() - outLeft);
    *out = result;
    return true;
}

std::string CodePageName(uint32_t codePage) { return "CP" + std::to_string(codePage); }

// Moves the origin from 1970 to 1601 and counts in 100 ns steps: second 0 with 250 ns becomes
// 116444736000000002. Seconds before 1970 also come out right, because the unsigned wrap of the
// cast is undone by the addition.
uint64_t ToFileTime(const timespec& t) {
    return (static_cast<uint64_t>(t.tv_sec) + 11644473600ull) * 10000000ull + static_cast<uint64_t>(t.tv_nsec) / 100;
}

bool Scan(const std::string& hostFolder, const std::string& archiveFolder, uint32_t codePage,
          std::vector<InputFile>* out, std::string* error, const std::function<void(uint64_t)>& onFile) {
    DIR* d = opendir(hostFolder.c_str());
    if (!d) {
        *error = "cannot read the folder " + hostFolder;
        return false;
    }
    // The names are gathered and the folder closed before any recursion, so a deep tree doesn't
    // hold one open handle per level. readdir promises no order, hence the sort.
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        std::string host = hostFolder + "/" + n;
        struct stat st;
        // lstat describes a link itself, not its target, so the type test below can leave links
        // out and a link to a parent folder can't make the scan loop.
        if (lstat(host.c_str(), &st) != 0) {
            *error = "cannot read " + host;
            return false;
        }
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;  // links and devices stay out
        std::string stored;
        if (!Convert(n, "UTF-8", CodePageName(codePage).c_str(), &stored)) {
            *error = "the name " + host + " has no form in code page " + std::to_string(codePage);
            return false;
        }
        InputFile f;
        f.path = archiveFolder.empty() ? stored : archiveFolder + "\\" + stored;
        f.isFolder = S_ISDIR(st.st_mode);
        // POSIX stat has no creation time, so the modification time serves for both.
        f.creationTime = ToFileTime(st.st_mtim);
        f.lastAccessTime = ToFileTime(st.st_atim);
        f.lastWriteTime = ToFileTime(st.st_mtim);
        if (!f.isFolder && !ReadWholeFile(host, &f.data)) {
            *error = "cannot read " + host;
            return false;
        }
        if (!f.isFolder && onFile) onFile(f.data.size());
        // A folder goes in before its contents, which keeps empty folders. After a failure deeper
        // down, out still holds what was gathered so far.
        out->push_back(f);
        if (f.isFolder && !Scan(host, f.path, codePage, out, error, onFile)) return false;
    }
    return true;
}

}  // namespace

bool ScanFolder(const std::string& root, uint32_t codePage, std::vector<InputFile>* out, std::string* error,
                const std::function<void(uint64_t bytes)>& onFile) {
    return Scan(root, "", codePage, out, error, onFile);
}

bool ReadWholeFile(const std::string& path, std::string* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::string data;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    // fread returns 0 both at the end and on an error; ferror tells them apart, so a partial read
    // is never handed out.
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (ok) *out = data;
    return ok;
}

bool StoredNameToHost(const std::string& name, uint32_t codePage, std::string* out) {
    std::string host;
    // The checks below look at the UTF-8 form. In code page 932 the second byte of a character can
    // be 0x5C, which would look like a backslash in the stored bytes.
    if (!Convert(name, CodePageName(codePage).c_str(), "UTF-8", &host)) return false;
    if (host.empty() || host == "." || host == "..") return false;
    for (unsigned char c : host)
        if (c < 0x20 || c == '/' || c == '\\' || c == ':' || c == 0x7F) return false;
    *out = host;
    return true;
}

std::string JoinHostPath(const std::string& folder, const std::string& name) { return folder + "/" + name; }

bool MakeHostFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0755) == 0) return true;
    struct stat st;
    // errno is tested before lstat can overwrite it. Because of lstat, a link to a folder doesn't
    // count as a folder.
    return errno == EEXIST && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string HostPathForLibrary(const std::string& path) { return path; }

bool WriteHostFile(const std::string& path, const std::string& data, bool replace) {
    // With replace, O_NOFOLLOW makes the open fail on a link as the last component, so the link's
    // target isn't overwritten. Without it, O_EXCL refuses whatever already exists.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL), 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < data.size()) {
        ssize_t w = write(fd, data.data() + done, data.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return false;
        }
        done += static_cast<size_t>(w);
    }
    // close can report a write error that was held back until now, so its result decides too.
    return close(fd) == 0;
}

}  // namespace KrPack
