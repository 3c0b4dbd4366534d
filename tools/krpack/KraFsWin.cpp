// KraFsWin.cpp - the packer's file system on Windows: UTF-16 calls, names converted
// between UTF-16 and the archive's code page.
#include "KraFs.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>

namespace KrPack {

namespace {

// An empty result means either empty text or text that is not valid in the code page; callers
// can't tell which.
std::wstring Widen(const std::string& text, UINT codePage) {
    if (text.empty()) return std::wstring();
    // This first call only measures. MB_ERR_INVALID_CHARS makes bad bytes an error instead of
    // letting a substitute character into the name.
    int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), &w[0], n);
    return w;
}

bool Narrow(const std::wstring& text, UINT codePage, std::string* out) {
    if (text.empty()) {
        out->clear();
        return true;
    }
    BOOL lossy = FALSE;
    // Windows reports in lossy that a default character had to stand in for one the code page
    // lacks. For UTF-8 the call fails unless this pointer is null.
    BOOL* lossyOut = codePage == CP_UTF8 ? nullptr : &lossy;
    int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, lossyOut);
    if (n <= 0 || lossy) return false;
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), &s[0], n, nullptr, nullptr);
    *out = s;
    return true;
}

// Host paths are UTF-8 in this program (its command line is taken as UTF-8 by main).
std::wstring HostWide(const std::string& path) { return Widen(path, CP_UTF8); }

// The cast comes before the shift because the high half is only 32 bits wide: high 1 and low 5
// give 4294967301.
uint64_t ToU64(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

bool Scan(const std::string& hostFolder, const std::string& archiveFolder, uint32_t codePage,
          std::vector<InputFile>* out, std::string* error, const std::function<void(uint64_t)>& onFile) {
    WIN32_FIND_DATAW fd;
    // The `\*` pattern lists what is inside the folder, not the folder itself. This call already
    // delivers the first item, so the loop below tests at its end.
    HANDLE h = FindFirstFileW((HostWide(hostFolder) + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) {
        *error = "cannot read the folder " + hostFolder;
        return false;
    }
    // Whole find records are kept, so attributes and times need no second query, and the search
    // handle is closed before the recursion starts.
    std::vector<WIN32_FIND_DATAW> items;
    do {
        if (std::wcscmp(fd.cFileName, L".") && std::wcscmp(fd.cFileName, L"..")) items.push_back(fd);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    std::sort(items.begin(), items.end(),
              [](const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) { return std::wcscmp(a.cFileName, b.cFileName) < 0; });
    for (const auto& item : items) {
        // Skipping these before the folder test also keeps a junction to a parent folder from
        // making the scan endless.
        if (item.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;  // links stay out
        std::string hostName, stored;
        Narrow(item.cFileName, CP_UTF8, &hostName);
        std::string host = hostFolder + "\\" + hostName;
        // The stored form must convert without loss, or the scan stops; a replaced character would
        // put a different name in the archive.
        if (!Narrow(item.cFileName, codePage, &stored)) {
            *error = "the name " + host + " has no form in code page " + std::to_string(codePage);
            return false;
        }
        InputFile f;
        f.path = archiveFolder.empty() ? stored : archiveFolder + "\\" + stored;
        f.isFolder = (item.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        f.creationTime = ToU64(item.ftCreationTime);
        f.lastAccessTime = ToU64(item.ftLastAccessTime);
        f.lastWriteTime = ToU64(item.ftLastWriteTime);
        if (!f.isFolder && !ReadWholeFile(host, &f.data)) {
            *error = "cannot read " + host;
            return false;
        }
        if (!f.isFolder && onFile) onFile(f.data.size());
        // As the folder precedes its contents, an empty one still gets its own entry. The
        // recursion below extends f.path with each name it finds.
        out->push_back(f);
        if (f.isFolder && !Scan(host, f.path, codePage, out, error, onFile)) return false;
    }
    return true;
}

// Windows takes a device name even with an extension or with letters in another case, so only the
// part before the first dot counts, without trailing spaces and in capitals: `nul .txt` is tested
// as NUL.
bool IsDeviceName(const std::wstring& name) {
    std::wstring base = name.substr(0, name.find(L'.'));
    while (!base.empty() && (base.back() == L' ')) base.pop_back();
    for (auto& c : base) c = static_cast<wchar_t>(towupper(c));
    static const wchar_t* kNames[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* n : kNames)
        if (base == n) return true;
    // Exactly four characters ending in a digit: `com3.log` matches, `COM10` does not.
    if (base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0) && base[3] >= L'0' &&
        base[3] <= L'9')
        return true;
    return false;
}

}  // namespace

bool ScanFolder(const std::string& root, uint32_t codePage, std::vector<InputFile>* out, std::string* error,
                const std::function<void(uint64_t bytes)>& onFile) {
    return Scan(root, "", codePage, out, error, onFile);
}

bool ReadWholeFile(const std::string& path, std::string* out) {
    // Other readers are allowed but writers are not, so a file that another program holds open for
    // writing can't be read here.
    HANDLE h = CreateFileW(HostWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    std::string data;
    char buf[65536];
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with got at 0, which ends the loop with ok still
    // true; a failed read ends it with ok false, and out is left alone.
    BOOL ok;
    while ((ok = ReadFile(h, buf, sizeof buf, &got, nullptr)) && got > 0) data.append(buf, got);
    CloseHandle(h);
    if (ok) *out = data;
    return ok != FALSE;
}

bool StoredNameToHost(const std::string& name, uint32_t codePage, std::string* out) {
    std::wstring w = Widen(name, codePage);
    // An empty w also covers a stored name whose bytes are invalid in the code page, since Widen
    // returns nothing for those.
    if (w.empty() || w == L"." || w == L".." || IsDeviceName(w)) return false;
    if (w.back() == L'.' || w.back() == L' ') return false;  // Windows would drop them
    for (wchar_t c : w)
        if (c < 0x20 || c == L'/' || c == L'\\' || c == L':' || c == L'*' || c == L'?' || c == L'"' || c == L'<' ||
            c == L'>' || c == L'|')
            return false;
    return Narrow(w, CP_UTF8, out);
}

std::string JoinHostPath(const std::string& folder, const std::string& name) { return folder + "\\" + name; }

bool MakeHostFolder(const std::string& path) {
    std::wstring w = HostWide(path);
    if (CreateDirectoryW(w.c_str(), nullptr)) return true;
    // CreateDirectoryW fails for an existing folder too, so the attributes decide: a real folder
    // is accepted, a file or a reparse point such as a junction is not.
    DWORD a = GetFileAttributesW(w.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::string HostPathForLibrary(const std::string& path) {
    std::string ansi;
    // Returns an empty string when a character of the path has no place in the ANSI code page, so
    // callers have to check for that before using it.
    return Narrow(HostWide(path), CP_ACP, &ansi) ? ansi : std::string();
}

bool WriteHostFile(const std::string& path, const std::string& data, bool replace) {
    // CREATE_NEW fails if the path exists, while CREATE_ALWAYS empties an existing file. Share
    // mode 0 keeps others from opening it during the write.
    HANDLE h = CreateFileW(HostWide(path).c_str(), GENERIC_WRITE, 0, nullptr, replace ? CREATE_ALWAYS : CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    size_t done = 0;
    bool ok = true;
    while (done < data.size()) {
        // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GiB: 2.5
        // GiB takes writes of 1, 1 and 0.5 if each is written in full.
        DWORD piece = data.size() - done > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size() - done);
        DWORD written = 0;
        // A successful write of nothing counts as a failure; otherwise done would stand still and
        // the loop would not end.
        if (!WriteFile(h, data.data() + done, piece, &written, nullptr) || written == 0) {
            ok = false;
            break;
        }
        done += written;
    }
    // CloseHandle stands first so that the handle is closed even when ok is already false.
    return CloseHandle(h) && ok;
}

}  // namespace KrPack
