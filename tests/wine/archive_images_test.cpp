// The sample's two bitmaps read from an archive that stands in for their folder: the
// Windows krpack packs them into Data.kra, and LoadImageHandle("Data\\Player.bmp") with
// no folder Data finds them inside it. LibraryStartup in a window with the real device;
// each image must draw the same pixels as the plain file it was packed from. A name
// the archive lacks fails even when a real folder Data holds a file of that name.
//
// Environment: KORIN_KRPACK (the Windows krpack) and KORIN_SAMPLE_DIR (the folder with
// the sample's bitmaps), both as Unix paths of the build tree.
#include <windows.h>

#include "Korin.h"
#include "KrBaseImage.h"
#include "KrGraphics.h"
#include "KrHandle.h"
#include "KrLog.h"
#include "DrawTargetTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace Korin;

namespace {

KorinTest::TempDir* g_dir = nullptr;
std::string g_sampleDir;

// A path from the environment as a full Windows path (Wine puts the build tree on a
// drive of its own; the path must still hold once the current folder has moved).
std::string EnvPath(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::string();
    char full[MAX_PATH];
    DWORD n = GetFullPathNameA(v, MAX_PATH, full, nullptr);
    return n && n < MAX_PATH ? std::string(full, n) : std::string();
}

// Runs the command line and hands back its exit code (-1 when it did not start).
int RunProgram(const std::string& commandLine) {
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

struct SampleImage {
    const char* name;
    int size;  // width and height
};
const SampleImage kImages[] = {{"Player.bmp", 30}, {"Wall.bmp", 32}};

class ArchiveImages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string krpack = EnvPath("KORIN_KRPACK");
        g_sampleDir = EnvPath("KORIN_SAMPLE_DIR");
        ASSERT_FALSE(krpack.empty()) << "KORIN_KRPACK";
        ASSERT_FALSE(g_sampleDir.empty()) << "KORIN_SAMPLE_DIR";
        g_dir = new KorinTest::TempDir;
        // Only the two bitmaps go into the archive; the folder Data does not exist.
        const std::string source = g_dir->file("source");
        ASSERT_TRUE(CreateDirectoryA(source.c_str(), nullptr));
        size_t plainBytes = 0;
        for (const SampleImage& image : kImages) {
            const std::string bytes = KorinTest::ReadFile(g_sampleDir + "\\" + image.name);
            ASSERT_FALSE(bytes.empty()) << image.name;
            KorinTest::WriteFile(source + "\\" + image.name, bytes);
            plainBytes += bytes.size();
        }
        const std::string archive = g_dir->file("Data.kra");
        ASSERT_EQ(RunProgram("\"" + krpack + "\" pack -v 6 \"" + source + "\" \"" + archive + "\""), 0);
        // Smaller than the bitmaps alone: the members are compressed blocks, so loading
        // them goes through the unpacking at open.
        const size_t archiveBytes = KorinTest::ReadFile(archive).size();
        ASSERT_GT(archiveBytes, 0u);
        EXPECT_LT(archiveBytes, plainBytes);

        SetLogFolderPath(g_dir->path().c_str());
        ChangeWindowMode(TRUE);
        SetVSyncWait(0);
        ASSERT_EQ(LibraryStartup(), 0);
        ASSERT_TRUE(SetCurrentDirectoryA(g_dir->path().c_str()));
    }
    static void TearDownTestSuite() {
        LibraryShutdown();
        delete g_dir;
        g_dir = nullptr;
    }
    void SetUp() override { ASSERT_EQ(SetDrawTarget(SCREEN_BACK), 0); }
    void TearDown() override { DeleteAllHandles(HandleType::Image, nullptr); }
};

}  // namespace

TEST_F(ArchiveImages, MembersDrawLikeThePlainFiles) {
    for (const SampleImage& image : kImages) {
        SCOPED_TRACE(image.name);
        const int packed = LoadImageHandle((std::string("Data\\") + image.name).c_str());
        const int plain = LoadImageHandle((g_sampleDir + "\\" + image.name).c_str());
        ASSERT_GE(packed, 0);
        ASSERT_GE(plain, 0);
        int w = 0, h = 0;
        GetImageSize(packed, &w, &h);
        EXPECT_EQ(w, image.size);
        EXPECT_EQ(h, image.size);

        // Drawn as the sample draws them (black left out) over a colour of their own.
        SetBackgroundColor(10, 20, 30);
        ClearDrawTarget();
        ASSERT_EQ(DrawImage(0, 0, packed, TRUE), 0);
        ASSERT_EQ(DrawImage(100, 0, plain, TRUE), 0);
        const std::vector<uint32_t> fromArchive = KorinTest::ReadDrawTarget(0, 0, image.size, image.size);
        const std::vector<uint32_t> fromFile = KorinTest::ReadDrawTarget(100, 0, image.size, image.size);
        ASSERT_EQ(fromArchive.size(), static_cast<size_t>(image.size * image.size));
        EXPECT_EQ(fromArchive, fromFile);
        int drawn = 0;
        for (uint32_t p : fromFile) drawn += p != 0x0A141E;
        EXPECT_GT(drawn, image.size * image.size / 2);
    }
}

TEST_F(ArchiveImages, ANameTheArchiveLacksDoesNotFallBackToTheFolder) {
    // A real folder Data beside Data.kra, holding a valid bitmap under a name the archive
    // lacks and a different picture under a name it has.
    const std::string folder = g_dir->file("Data");
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    const std::string wall = KorinTest::ReadFile(g_sampleDir + "\\Wall.bmp");
    KorinTest::WriteFile(folder + "\\Missing.bmp", wall);
    KorinTest::WriteFile(folder + "\\Player.bmp", wall);

    EXPECT_EQ(LoadImageHandle("Data\\Missing.bmp"), -1);
    const std::string log = KorinTest::ReadFile(g_dir->file("Log.txt"));
    EXPECT_NE(log.find(KorinTest::Sjis("ＫＲＡファイルの中に指定のファイルは見つかりませんでした")), std::string::npos);
    // The archive's member wins over the folder's file of the same name.
    const int player = LoadImageHandle("Data\\Player.bmp");
    ASSERT_GE(player, 0);
    int w = 0, h = 0;
    GetImageSize(player, &w, &h);
    EXPECT_EQ(w, 30);
    EXPECT_EQ(h, 30);

    DeleteFileA((folder + "\\Missing.bmp").c_str());
    DeleteFileA((folder + "\\Player.bmp").c_str());
    RemoveDirectoryA(folder.c_str());
}
