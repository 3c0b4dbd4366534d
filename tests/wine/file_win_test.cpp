// The file back end against Win32 itself: sharing of plain and temporary files, the
// full path against the real current drive, and search results whose times are local
// time as Windows converts them.
#include "KrFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

using namespace Korin;

namespace {

// Each test lets the library open, resolve or search for a file and takes the expected outcome
// from direct Win32 calls. OpenWith stands in for another program: it opens only files that
// already exist, with the access and sharing its caller names, and a refusal comes back as
// INVALID_HANDLE_VALUE. Tests that need a file make their own, so none depends on another having
// run.
HANDLE OpenWith(const char* path, DWORD access, DWORD share) {
    return CreateFileA(path, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

TEST(FileWin, NewTempFileLiesInTheTempFolderAndIsSharedWithNobody) {
    char name[260];
    KrSysFile f = OpenNewTempFile(name);
    ASSERT_NE(f, nullptr);
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    char tempFull[MAX_PATH];
    // The normalized folder path keeps its closing backslash, so its length is also the offset of
    // the bare file name: after "C:\Temp\" the name starts at index 8.
    GetFullPathNameA(temp, MAX_PATH, tempFull, nullptr);
    EXPECT_EQ(_strnicmp(name, tempFull, std::strlen(tempFull)), 0) << name << " not in " << tempFull;
    EXPECT_EQ(_strnicmp(name + std::strlen(tempFull), "tmp", 3), 0) << name;
    // Sharing both reading and writing leaves the library's own share mode as the reason for a
    // refusal.
    HANDLE other = OpenWith(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE) << "opened while the library holds it";
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(KrSysFileClose(f), 0);
    // Success here shows that closing released the file and did not delete it.
    EXPECT_NE(DeleteFileA(name), 0);
}

TEST(FileWin, PlainFilesShareReadingOnly) {
    KorinTest::TempDir dir;
    std::string path = dir.file("shared.bin");
    KorinTest::WriteFile(path, "0123456789");
    for (int threaded = 0; threaded <= 1; threaded++) {
        PlainFileStream* f = PlainFileOpen(path.c_str(), threaded, 0);
        ASSERT_NE(f, nullptr);
        // Sharing only reading, this open would also fail if the library's handle had write
        // access.
        HANDLE reader = OpenWith(path.c_str(), GENERIC_READ, FILE_SHARE_READ);
        EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "another reader is let in";
        if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
        HANDLE writer = OpenWith(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "a writer is kept out";
        if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
        // The zeroed fourth byte ends the string after three bytes are read.
        char buf[4] = {};
        EXPECT_EQ(PlainFileRead(f, buf, 1, 3), 3u);
        EXPECT_STREQ(buf, "012");
        PlainFileClose(f);
    }
    // A file someone else writes to without read sharing cannot be opened.
    HANDLE locked = OpenWith(path.c_str(), GENERIC_WRITE, 0);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    EXPECT_EQ(PlainFileOpen(path.c_str(), 0, 0), nullptr);
    EXPECT_EQ(PlainFileOpen(path.c_str(), 1, 1), nullptr);
    CloseHandle(locked);
}

TEST(FileWin, FullPathUsesTheCurrentDrive) {
    char cwd[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, cwd), 0u);
    char out[260], expected[MAX_PATH];
    ASSERT_EQ(MakeFullPath("\\A\\B", out, nullptr), 0);
    // The first two characters of the current directory are its drive, as in "C:".
    EXPECT_EQ(std::string(out), std::string(cwd, 2) + "\\A\\B");
    ASSERT_EQ(MakeFullPath("x\\..\\y.txt", out, nullptr), 0);
    GetFullPathNameA("y.txt", MAX_PATH, expected, nullptr);
    EXPECT_STREQ(out, expected);
}

TEST(FileWin, SearchTimesAreWindowsLocalTime) {
    KorinTest::TempDir dir;
    std::string path = dir.file("t.bin");
    KorinTest::WriteFile(path, "x");
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The third field, the day of the week, is ignored: this is 14 July 2003, 05:06:07.
    SYSTEMTIME st{2003, 7, 0, 14, 5, 6, 7, 0};  // UTC
    FILETIME ft;
    SystemTimeToFileTime(&st, &ft);
    ASSERT_NE(SetFileTime(h, &ft, nullptr, &ft), 0);
    CloseHandle(h);
    FILETIME localFt;
    SYSTEMTIME local;
    // This conversion uses the time zone offset in force now, not the one of July 2003, so the
    // library has to do the same.
    FileTimeToLocalFileTime(&ft, &localFt);
    FileTimeToSystemTime(&localFt, &local);

    FindResult r;
    FindHandle find = GetPlainStreamFunctions()->SearchFirst(path.c_str(), &r);
    ASSERT_NE(find, -1);
    // SetFileTime stored one value as both creation and write time, so both must match.
    for (const DateTime* t : {&r.CreationTime, &r.LastWriteTime}) {
        EXPECT_EQ(t->Year, local.wYear);
        EXPECT_EQ(t->Month, local.wMonth);
        EXPECT_EQ(t->Day, local.wDay);
        EXPECT_EQ(t->Hour, local.wHour);
        EXPECT_EQ(t->Minute, local.wMinute);
        EXPECT_EQ(t->Second, local.wSecond);
    }
    GetPlainStreamFunctions()->SearchClose(find);
    // A folder is reported as one.
    find = GetPlainStreamFunctions()->SearchFirst(dir.path().c_str(), &r);
    ASSERT_NE(find, -1);
    EXPECT_EQ(r.IsDirectory, 1);
    GetPlainStreamFunctions()->SearchClose(find);
}
