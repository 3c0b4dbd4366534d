// Archives at run time: every version read back in every mode, the fixtures of the
// independent writer, archives standing in for folders in paths, member streams and
// their asynchronous reads, searches with wildcards and the pseudo entries, the limits
// and their log texts, memory archives and damaged archives.
#include "KrArchive_.h"
#include "KrBase.h"
#include "KrFile.h"
#include "KrLog.h"
#include "KrMemory.h"
#include "KraPack.h"
#include "LoggedTest.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

using namespace Korin;
using KorinTest::ReadFile;
using KorinTest::Sjis;
using KorinTest::WriteFile;

namespace {

// 0x5C is also the backslash, so code that splits paths byte by byte would cut this name in two.
// The tree carries it to show that lead and trail bytes are kept together.
const char kTableName[] = "\x95\x5c\x8e\xa6.txt";  // its first character ends in 0x5C
// A count of 100-nanosecond steps since 1601. It is a whole number of seconds (13200000000), so
// turning it into seconds for a comparison loses nothing.
const uint64_t kFileTime = 132000000000000000ull;

// Builds 400 lines of 31 bytes, 12400 bytes in all. The lines differ just in their number, so the
// text compresses well but is not one long run.
std::string Text() {
    std::string t;
    char line[64];
    for (int n = 0; n < 400; n++) {
        std::snprintf(line, sizeof line, "line %05d of the text member\r\n", n);
        t += line;
    }
    return t;
}

// The tree every test archive holds (the fixture writer's tree, too).
std::map<std::string, std::string> TreeFiles() {
    // Two letters and three runs of the 256 byte values give 770 bytes, zeros included. The
    // fixture test checks that size, so a change here must be made there too.
    std::string bmp = "BM";
    for (int k = 0; k < 3; k++)
        for (int i = 0; i < 256; i++) bmp += static_cast<char>(i);
    // The map sorts by byte value, whatever the order written here: CHAR\A.BMP, CHAR\b.txt,
    // Player.bmp, empty.txt, then kTableName with its lead byte 0x95. TreeInputs packs in that
    // order, and the search and damage tests rely on it.
    return {
        {"Player.bmp", bmp},
        {"CHAR\\A.BMP", std::string(5000, 'A') + "tail"},
        {"CHAR\\b.txt", Text()},
        {kTableName, "\x95\x5c\x8e\xa6 - a name whose first character ends in 0x5C\n"},
        {"empty.txt", ""},
    };
}

std::vector<KrPack::InputFile> TreeInputs() {
    std::vector<KrPack::InputFile> in;
    for (const auto& [path, data] : TreeFiles()) {
        KrPack::InputFile f;
        f.path = path;
        f.data = data;
        f.creationTime = kFileTime;
        // Two seconds after the creation time, so that a reader which swaps the two times is
        // caught. The fixture test adds the same 2 seconds.
        f.lastWriteTime = kFileTime + 20000000;
        in.push_back(f);
    }
    // A folder without files appears in no file's path, so it needs an input of its own. It goes
    // in last and is listed after the files of the tree.
    KrPack::InputFile empty;
    empty.path = "EMPTY";
    empty.isFolder = true;
    in.push_back(empty);
    return in;
}

// Packs a list of files, by default the tree, and returns the archive's bytes. A null key means no
// key at all, which haveKey tells apart from an empty one. A failed pack is reported with the
// packer's error text, but the test goes on with an empty string.
std::string Pack(int version, const char* key = nullptr, bool compress = true,
                 const std::vector<KrPack::InputFile>& files = TreeInputs(), bool fallback = false) {
    KrPack::PackOptions o;
    o.version = version;
    o.haveKey = key != nullptr;
    o.key = key ? key : "";
    o.compress = compress;
    o.useFallbackKey = fallback;
    std::string error;
    std::string a = KrPack::PackArchive(files, o, &error);
    EXPECT_FALSE(a.empty()) << error;
    return a;
}

// Sizes the buffer from the entry's unpacked size and reads the member in one call. It returns
// after the stream is idle, because the count may be known before the bytes have landed in the
// buffer.
std::string ReadMemberWhole(ArchiveMemberStream* m) {
    std::string out(static_cast<size_t>(m->entry.UnpackedSize), '\0');
    // An empty member is not read at all; its count of 0 then equals the buffer's size.
    uint64_t got = out.empty() ? 0 : ReadArchiveMember(m, &out[0], out.size());
    while (!IsArchiveMemberIdle(m)) KrSysSleep(1);
    EXPECT_EQ(got, out.size());
    return out;
}

// Reads every file of the tree from an open reader, asking for names in other case.
void ExpectTree(ArchiveReader* a, const std::string& what) {
    for (const auto& [path, data] : TreeFiles()) {
        std::string asked = path;
        // Changes just a to z, so CHAR\b.txt is asked for as CHAR\B.TXT. The four bytes of the
        // two-byte characters in kTableName lie outside that range and stay as they are.
        for (char& c : asked)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        ArchiveMemberStream m;
        // A failed ASSERT leaves this function but not the test that called it, so the caller
        // still goes on to close its reader.
        ASSERT_EQ(OpenArchiveMember(a, asked.c_str(), 0, &m), 0) << what << ": " << path;
        EXPECT_EQ(ReadMemberWhole(&m), data) << what << ": " << path;
        CloseArchiveMember(&m);
    }
    ArchiveMemberStream m;
    EXPECT_EQ(OpenArchiveMember(a, "CHAR", 0, &m), ARCHIVE_MEMBER_NOT_FOUND) << "a folder is no file";
    EXPECT_EQ(OpenArchiveMember(a, "missing.txt", 0, &m), ARCHIVE_MEMBER_NOT_FOUND);
    EXPECT_EQ(OpenArchiveMember(a, "NOPE\\A.BMP", 0, &m), ARCHIVE_MEMBER_NOT_FOUND);
}

// These settings are global and outlive a test. SetUp and TearDown both call this, so a test may
// change them freely and neither inherits nor leaves a changed one.
void ResetSettings() {
    SetArchiveExtension("KRA");
    SetArchiveKeyString(nullptr);
    SetPlainFilesFirst(0);
    SetArchiveLoadWhole(0);
    SetArchiveKeyDefaults(kArchiveDefaultNoKeyFill, kArchiveDefaultFallbackFill);
}

// Runs a test with the current directory inside its own folder, so that a short path such as
// DATA\Player.bmp finds the DATA.KRA that Put wrote there. Archives left open and changed settings
// are cleaned up afterwards.
class ArchiveTest : public KorinTest::LoggedTest {
protected:
    void SetUp() override {
        KorinTest::LoggedTest::SetUp();
        ResetSettings();
        SetStreamFunctions(nullptr);
        KrSysGetCurrentDir(savedDir_, sizeof savedDir_);
        ASSERT_NE(KrSysSetCurrentDir(dir_.path().c_str()), 0);
    }
    void TearDown() override {
        // Steps out of the test folder first, since Windows does not delete a directory that is a
        // process's current one. Readers stay open after their last member closes, so they are
        // released next, before the base class cleans up.
        KrSysSetCurrentDir(savedDir_);
        ReleaseUnusedArchives();
        ResetSettings();
        KorinTest::LoggedTest::TearDown();
    }
    std::string Put(const std::string& name, const std::string& bytes) {
        std::string path = dir_.file(name);
        WriteFile(path, bytes);
        return path;
    }
    void MakeFolder(const std::string& name) {
#ifdef _WIN32
        CreateDirectoryA(dir_.file(name).c_str(), nullptr);
#else
        mkdir(dir_.file(name).c_str(), 0755);
#endif
    }
    // Reads with a block size of 1, so the count is in bytes and a short last piece is kept. A
    // 12400-byte member comes as three reads of 4096, one of 112, and one of 0 that ends the loop.
    static std::string ReadAll(StreamHandle h) {
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = StreamRead(buf, 1, sizeof buf, h)) > 0) out.append(buf, n);
        return out;
    }
    // Opens, reads whole and closes a path through the default table; "<fail>" when
    // it does not open.
    static std::string Slurp(const char* path, int asynchronous = 0) {
        // A handle of 0 means the open failed. The text returned for it keeps a failure apart from
        // an empty member, which gives an empty string.
        StreamHandle h = StreamOpen(path, 0, 1, asynchronous);
        if (!h) return "<fail>";
        std::string data = ReadAll(h);
        EXPECT_EQ(StreamClose(h), 0);
        return data;
    }
    // The table key of an archive file in the test folder.
    std::string Resolved(const std::string& name) {
        char full[1024];
        MakeFullPathN(dir_.file(name).c_str(), full, sizeof full, "");
        std::string s = full;
        // The use counts are looked up by full path in capitals, so a folder called t1 has to be
        // asked for as T1. Bytes other than a to z are kept.
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        return s;
    }
    char savedDir_[1024] = {};
};

}  // namespace

// ---- every version, key and mode ------------------------------------------------------

struct RoundTrip {
    int version;
    // Null stands for an archive packed without a key.
    const char* key;
    bool compress;
};

class ArchiveRoundTrip : public ArchiveTest, public ::testing::WithParamInterface<RoundTrip> {};

static std::vector<RoundTrip> AllRoundTrips() {
    // Six versions, three keys and two compression settings make 36 cases. The null needs its cast
    // because the items of the braced list must share one type.
    std::vector<RoundTrip> r;
    for (int v = 1; v <= 6; v++)
        for (const char* key : {static_cast<const char*>(nullptr), "k3y", "a key string longer than twelve"})
            for (bool compress : {true, false}) r.push_back({v, key, compress});
    return r;
}

INSTANTIATE_TEST_SUITE_P(Versions, ArchiveRoundTrip, ::testing::ValuesIn(AllRoundTrips()),
                         [](const ::testing::TestParamInfo<RoundTrip>& i) {
                             // Test names must be unique and may hold just letters and digits, so
                             // the key is named by its kind: "k3y" has 3 characters and gives Key,
                             // the other has 31 and gives LongKey. Version 3 with the long key,
                             // compressed, becomes V3LongKeyPacked.
                             std::string key = !i.param.key ? "NoKey" : std::strlen(i.param.key) > 12 ? "LongKey" : "Key";
                             return "V" + std::to_string(i.param.version) + key + (i.param.compress ? "Packed" : "Stored");
                         });

TEST_P(ArchiveRoundTrip, EveryModeReadsEveryMember) {
    const RoundTrip& p = GetParam();
    const std::string bytes = Pack(p.version, p.key, p.compress);
    const std::string path = Put("DATA.KRA", bytes);
    // The same tree is packed again with the same version and key but stored, so compression is
    // the one difference. Version 1 is not held to this.
    if (p.version >= 2 && p.compress) {
        EXPECT_LT(bytes.size(), Pack(p.version, p.key, false).size()) << "compression saves space";
    }

    // One reader serves the modes in turn. It has to be closed before the next open, because an
    // open reader is refused with -1.
    ArchiveReader a{};
    ASSERT_EQ(OpenArchiveFile(&a, path.c_str(), p.key), 0);
    // Versions 1 to 5 share the old layout and 6 has the new one. The character set changes at
    // another point: it is Shift-JIS from version 4 on.
    EXPECT_EQ(a.oldLayout, p.version <= 5 ? 1 : 0);
    EXPECT_EQ(a.charset, p.version >= 4 ? CHARSET_SHIFTJIS : CHARSET_DEFAULT);
    ExpectTree(&a, "file mode");
    EXPECT_EQ(OpenArchiveFile(&a, path.c_str(), p.key), -1) << "an open reader is refused";
    CloseArchive(&a);

    // In the deferred round the members are asked for straight after the load call, with no wait
    // here, so opening a member has to cope with bytes that are still arriving.
    for (int deferred = 0; deferred <= 1; deferred++) {
        ASSERT_EQ(LoadArchiveFile(&a, path.c_str(), p.key, deferred), 0);
        ExpectTree(&a, deferred ? "whole file, deferred" : "whole file");
        CloseArchive(&a);
    }
    // Closed before anything completed the deferred load: the reading is waited for.
    ASSERT_EQ(LoadArchiveFile(&a, path.c_str(), p.key, 1), 0);
    // Still 1, so nothing has completed the load yet and the close below meets it unfinished.
    EXPECT_EQ(a.deferred, 1);
    CloseArchive(&a);

    struct MemoryMode {
        const char* name;
        int copy, untouched;
    } modes[] = {{"in place", 0, 0}, {"copied", 1, 0}, {"untouched", 0, 1}};
    for (const MemoryMode& mode : modes) {
        // A fresh block for each mode, because an in-place open works inside the caller's memory
        // and changes it until the archive is closed.
        std::string block = bytes;
        ASSERT_EQ(OpenArchiveFromMemory(&a, &block[0], block.size(), mode.copy, mode.untouched, p.key, nullptr), 0);
        // An in-place open is left out of this check, since its block may differ from the file
        // while the reader is open. After the close the three modes must agree again.
        if (mode.copy || mode.untouched) {
            EXPECT_EQ(block, bytes) << mode.name << " leaves the block alone";
        }
        ExpectTree(&a, mode.name);
        CloseArchive(&a);
        EXPECT_EQ(block, bytes) << mode.name << ": the block comes back byte for byte";
    }

    // Another key does not open it (the fallback key does not fit either).
    const char* other = p.key ? nullptr : "other";
    // A keyed archive is tried without a key, a keyless one with "other". The reader was closed at
    // the end of the loop, so -1 comes from the key and not from a reader still in use.
    EXPECT_EQ(OpenArchiveFile(&a, path.c_str(), other), -1);
}

TEST_F(ArchiveTest, FallbackKeyOpensWhateverKeyIsGiven) {
    const std::string path = Put("F.KRA", Pack(5, nullptr, true, TreeInputs(), true));
    // The archive was packed without a key of its own. The opener falls back to the fallback fill
    // when the given key, or the lack of one, does not fit.
    for (const char* key : {static_cast<const char*>(nullptr), "anything"}) {
        ArchiveReader a{};
        ASSERT_EQ(OpenArchiveFile(&a, path.c_str(), key), 0);
        ExpectTree(&a, "fallback");
        CloseArchive(&a);
    }
    // The fallback byte is a setting: with another one the archive is not readable.
    SetArchiveKeyDefaults(kArchiveDefaultNoKeyFill, 0x11);
    ArchiveReader a{};
    EXPECT_EQ(OpenArchiveFile(&a, path.c_str(), nullptr), -1);
    // The fills are single bytes, so 256 is out of range and refused.
    EXPECT_EQ(SetArchiveKeyDefaults(256, 0), -1);
}

TEST_F(ArchiveTest, NoKeyFillIsASetting) {
    KrPack::PackOptions o;
    o.noKeyFill = 0x42;
    std::string error;
    const std::string path = Put("N.KRA", KrPack::PackArchive(TreeInputs(), o, &error));
    ArchiveReader a{};
    // A failed open leaves the reader closed, so the same one can be used again once the fill
    // matches the 0x42 the archive was packed with.
    EXPECT_EQ(OpenArchiveFile(&a, path.c_str(), nullptr), -1);
    SetArchiveKeyDefaults(0x42, kArchiveDefaultFallbackFill);
    ASSERT_EQ(OpenArchiveFile(&a, path.c_str(), nullptr), 0);
    ExpectTree(&a, "fill 0x42");
    CloseArchive(&a);
}

// ---- archives written from the format document alone ----------------------------------

TEST_F(ArchiveTest, IndependentlyWrittenFixturesRead) {
    // Each file comes with the key it was written with. The fallback archive opens with whatever
    // key is given, so "any" is just an example.
    struct Fixture {
        const char* name;
        const char* key;
    } fixtures[] = {{"v1.kra", nullptr},     {"v2.kra", nullptr},         {"v3.kra", nullptr},
                    {"v4.kra", nullptr},     {"v5.kra", nullptr},         {"v6.kra", nullptr},
                    {"v6-stored.kra", nullptr}, {"v5-fallback.kra", "any"},
                    {"v1-key.kra", "Korin-Test-Key-Longer-Than-12"}, {"v2-key.kra", "Korin-Test-Key-Longer-Than-12"},
                    {"v3-key.kra", "Korin-Test-Key-Longer-Than-12"}, {"v4-key.kra", "Korin-Test-Key-Longer-Than-12"},
                    {"v5-key.kra", "Korin-Test-Key-Longer-Than-12"}, {"v6-key.kra", "Korin-Test-Key-Longer-Than-12"}};
    for (const Fixture& f : fixtures) {
        std::string bytes = ReadFile(KorinTest::FixtureDir() + "/kra/" + f.name);
        // Stops at an empty read, before the address of an empty block's first byte would be
        // handed to the opener.
        ASSERT_FALSE(bytes.empty()) << f.name;
        ArchiveReader a{};
        std::string block = bytes;
        // Opened in place, so the comparison at the end of the round also shows that closing
        // restores a block this packer did not write.
        ASSERT_EQ(OpenArchiveFromMemory(&a, &block[0], block.size(), 0, 0, f.key, nullptr), 0) << f.name;
        ExpectTree(&a, f.name);

        ArchiveSearch s;
        ASSERT_EQ(StartArchiveSearch(&a, "*", &s), 0);
        std::vector<std::string> names;
        FindResult r;
        while (NextArchiveSearch(&s, &r) == 0) {
            names.push_back(r.Name);
            if (std::string(r.Name) == "Player.bmp") {
                DateTime created, written;
                // 11644473600 is the number of seconds from 1601 to 1970: 13200000000 less that is
                // 1555526400 in Unix time. Both sides go through the local time conversion, so the
                // result does not depend on the machine's time zone.
                KrSysTimeToLocal(static_cast<int64_t>(kFileTime / 10000000) - 11644473600ll, &created);
                KrSysTimeToLocal(static_cast<int64_t>(kFileTime / 10000000) - 11644473600ll + 2, &written);
                EXPECT_EQ(std::memcmp(&r.CreationTime, &created, sizeof created), 0) << f.name;
                EXPECT_EQ(std::memcmp(&r.LastWriteTime, &written, sizeof written), 0) << f.name;
                EXPECT_EQ(r.Size, 770u);
            }
        }
        // Entries come in the order they are stored, with the letter case they were packed with.
        // Here Player.bmp stands before CHAR, unlike in the archives Pack makes. The root lists
        // "." but no "..", as it has no parent.
        EXPECT_EQ(names, (std::vector<std::string>{".", "Player.bmp", "CHAR", kTableName, "empty.txt", "EMPTY"}))
            << f.name;
        CloseArchive(&a);
        EXPECT_EQ(block, bytes) << f.name;
    }
}

// ---- archives standing in for folders -------------------------------------------------

TEST_F(ArchiveTest, PathThroughAnArchiveOpensItsMemberInAnyLetterCase) {
    Put("DATA.KRA", Pack(6));
    const auto files = TreeFiles();
    // No folder DATA exists; the opener finds DATA.KRA beside it and looks up the rest of the path
    // inside. Both separators, a full path and any letter case must lead to the same member.
    EXPECT_EQ(Slurp("DATA\\player.bmp"), files.at("Player.bmp"));
    EXPECT_EQ(Slurp("DATA/PLAYER.BMP"), files.at("Player.bmp"));
    EXPECT_EQ(Slurp((dir_.path() + "/DATA/Char/a.bmp").c_str()), files.at("CHAR\\A.BMP"));
    // The dots are resolved before the lookup: CHAR, back up, CHAR again and a dot come down to
    // CHAR\b.txt.
    EXPECT_EQ(Slurp("DATA\\CHAR\\..\\CHAR\\.\\b.txt"), files.at("CHAR\\b.txt"));
    EXPECT_EQ(Slurp((std::string("DATA\\") + kTableName).c_str()), files.at(kTableName));
    EXPECT_EQ(Slurp("DATA\\empty.txt"), "");
    EXPECT_EQ(Slurp("DATA\\CHAR"), "<fail>") << "a folder inside the archive is no file";
    EXPECT_EQ(Slurp("DATA"), "<fail>") << "the last component is never taken for an archive";
    EXPECT_EQ(GetArchiveUseCount(Resolved("DATA.KRA").c_str()), 0) << "closed members hold no use";
    EXPECT_EQ(GetOpenArchiveCount(), 1) << "the archive stays open for the next member";
    ReleaseUnusedArchives();
    EXPECT_EQ(GetOpenArchiveCount(), 0);
}

TEST_F(ArchiveTest, MissingMemberDoesNotFallBackToAPlainFile) {
    Put("DATA.KRA", Pack(6));
    // A real folder of the same name stands next to the archive, so that each path below has two
    // possible sources.
    MakeFolder("DATA");
    Put("DATA/missing.bmp", "plain");
    Put("DATA/Player.bmp", "plain player");
    EXPECT_EQ(Slurp("DATA\\missing.bmp"), "<fail>");
    // Compares the whole log, so the failed open must have written this one line and nothing else.
    EXPECT_EQ(LogLines(), std::vector<std::string>{Sjis("ＫＲＡファイルの中に指定のファイルは見つかりませんでした")});
    // The failed lookup had to take the archive to search it; this shows that it gave its use
    // back.
    EXPECT_EQ(GetArchiveUseCount(Resolved("DATA.KRA").c_str()), 0);
    // The archive wins over the real folder...
    EXPECT_EQ(Slurp("DATA\\Player.bmp"), TreeFiles().at("Player.bmp"));
    // ... unless plain files come first and the plain file is there.
    SetPlainFilesFirst(1);
    EXPECT_EQ(Slurp("DATA\\Player.bmp"), "plain player");
    EXPECT_EQ(Slurp("DATA\\empty.txt"), "") << "not a plain file: the archive serves it";
    EXPECT_EQ(Slurp("DATA\\nowhere.txt"), "<fail>");
}

// GAME\DATA\X.TXT can be read two ways: as DATA\X.TXT in GAME.KRA, or as X.TXT in GAME\DATA.KRA.
// The first wins because its archive path is shorter. The two members hold different texts, so the
// content tells which was used.
TEST_F(ArchiveTest, ShortestPrefixWinsAndCacheServesLaterPaths) {
    std::vector<KrPack::InputFile> outer(1), inner(1);
    outer[0].path = "DATA\\X.TXT";
    outer[0].data = "from the outer archive";
    inner[0].path = "X.TXT";
    inner[0].data = "from the inner archive";
    Put("GAME.KRA", Pack(3, nullptr, true, outer));
    MakeFolder("GAME");
    Put("GAME/DATA.KRA", Pack(3, nullptr, true, inner));
    Put("OTHER.KRA", Pack(4, nullptr, true, inner));
    EXPECT_EQ(Slurp("GAME\\DATA\\X.TXT"), "from the outer archive");
    // Another archive is used in between, so the third open has to find the first archive again
    // when it was not the last one used.
    EXPECT_EQ(Slurp("OTHER\\X.TXT"), "from the inner archive");
    EXPECT_EQ(Slurp("GAME\\DATA\\X.TXT"), "from the outer archive");
    ReleaseUnusedArchives();
    // The cached archive reopens when the table no longer holds it.
    EXPECT_EQ(Slurp("GAME\\DATA\\X.TXT"), "from the outer archive");
}

TEST_F(ArchiveTest, ExtensionKeyStringAndWholeLoadingAreSettings) {
    Put("PAKD.PAK", Pack(6));
    Put("KEYD.KRA", Pack(5, "secret"));
    EXPECT_EQ(Slurp("PAKD\\Player.bmp"), "<fail>");
    EXPECT_EQ(SetArchiveExtension("PAK"), 0);
    EXPECT_EQ(Slurp("PAKD\\Player.bmp"), TreeFiles().at("Player.bmp"));
    // Too long at 64 characters, and the empty extension is refused as well. A refusal returns -1.
    EXPECT_EQ(SetArchiveExtension(std::string(64, 'X').c_str()), -1);
    EXPECT_EQ(SetArchiveExtension(""), -1);
    SetArchiveExtension("KRA");
    // The failed try must not be remembered: the same archive opens as soon as its key string is
    // set.
    EXPECT_EQ(Slurp("KEYD\\Player.bmp"), "<fail>") << "without its key the archive is not there";
    SetArchiveKeyString("secret");
    EXPECT_EQ(Slurp("KEYD\\CHAR\\b.txt"), TreeFiles().at("CHAR\\b.txt"));
    // An open reader would go on serving the path the way it was first opened. Releasing it makes
    // the next open load the file whole.
    ReleaseUnusedArchives();
    SetArchiveLoadWhole(1);
    EXPECT_EQ(Slurp("KEYD\\CHAR\\b.txt"), TreeFiles().at("CHAR\\b.txt"));
}

TEST_F(ArchiveTest, DamagedArchiveCountsAsAbsent) {
    std::string bytes = Pack(6);
    bytes.resize(bytes.size() - 1);  // the folder table is cut short
    Put("DATA.KRA", bytes);
    MakeFolder("DATA");
    Put("DATA/Player.bmp", "plain");
    // Unlike a missing member, an archive that does not open leaves the path to the real folder,
    // so the plain file is served. No half-open reader may stay in the table.
    EXPECT_EQ(Slurp("DATA\\Player.bmp"), "plain");
    EXPECT_EQ(GetOpenArchiveCount(), 0);
}

TEST_F(ArchiveTest, MemberStreamReadSeekAndEof) {
    std::vector<KrPack::InputFile> files(2);
    files[0].path = "TEN";
    files[0].data = "0123456789";
    files[1].path = "BIG";
    files[1].data = std::string(100000, 'q');
    // Stored and compressed members must behave alike, so the same calls run over both.
    for (bool compress : {false, true}) {
        Put("M.KRA", Pack(6, nullptr, compress, files));
        // The table may still hold the reader of the round before under the same name. With that
        // gone, the next open reads the archive just written.
        ReleaseUnusedArchives();
        StreamHandle h = StreamOpen("M\\TEN", 0, 1, 0);
        ASSERT_NE(h, 0u);
        // The top four bits mark the handle of an archive member; the bits below hold its slot
        // number.
        EXPECT_EQ(h & 0xF0000000u, 0xF0000000u);
        char buf[16] = {};
        // Three blocks of 4 are asked for and 10 bytes are there: two whole blocks are read, and
        // the position stops at 8.
        EXPECT_EQ(StreamRead(buf, 4, 3, h), 2u);
        EXPECT_EQ(std::string(buf, 8), "01234567");
        // Two bytes are left, no whole block of four: nothing is read, as from a file.
        EXPECT_EQ(StreamRead(buf, 4, 1, h), 0u);
        // The failed block sets end of file, although the position stays at 8 and two bytes can
        // still be read one at a time.
        EXPECT_EQ(StreamEof(h), -1);
        EXPECT_EQ(StreamTell(h), 8);
        // Cleared because the next check takes the text up to its first zero byte; leftovers of
        // the first read would otherwise follow "89".
        std::memset(buf, 0, sizeof buf);
        EXPECT_EQ(StreamRead(buf, 1, 4, h), 2u);
        EXPECT_EQ(std::string(buf), "89");
        EXPECT_EQ(StreamEof(h), 0) << "a read that reaches the end leaves eof clear";
        EXPECT_EQ(StreamTell(h), 10);
        EXPECT_EQ(StreamRead(buf, 1, 1, h), 0u);
        EXPECT_EQ(StreamEof(h), -1);
        // Three back from the end of 10 is position 7. A seek also clears end of file, and the
        // next read, asked for 10 bytes, gives the last three.
        EXPECT_EQ(StreamSeek(h, -3, 2), 0);
        EXPECT_EQ(StreamEof(h), 0);
        EXPECT_EQ(StreamRead(buf, 1, 10, h), 3u);
        EXPECT_EQ(std::string(buf, 3), "789");
        EXPECT_EQ(StreamSeek(h, 100, 0), 0);
        EXPECT_EQ(StreamTell(h), 10) << "seeks stop at the end";
        // A seek before the start stops at 0, just as one past the end stopped at 10.
        EXPECT_EQ(StreamSeek(h, -100, 1), 0);
        EXPECT_EQ(StreamTell(h), 0);
        EXPECT_EQ(StreamSeek(h, 4, 9), 0);
        EXPECT_EQ(StreamTell(h), 4) << "an unknown origin counts from the start";
        // A block size of 0 reads nothing and leaves the position at 4, where the source below
        // picks up.
        EXPECT_EQ(StreamRead(buf, 0, 5, h), 0u);
        EXPECT_EQ(StreamIsIdle(h), 1);
        // A loader reads through a stream source over the same stream.
        StreamSource src;
        // The source shares the stream's position and does not start over, so it delivers the
        // bytes at 4 and 5.
        MakeFileStreamSource(&src, h);
        EXPECT_EQ(SourceRead(&src, buf, 2, 1), 1u);
        EXPECT_EQ(std::string(buf, 2), "45");
        EXPECT_EQ(StreamClose(h), 0);
        EXPECT_EQ(StreamClose(h), -1) << "a closed slot answers -1";
        EXPECT_EQ(StreamTell(h), -1);
        EXPECT_EQ(StreamRead(buf, 1, 1, h), 0u);
        // At 100000 bytes the member is far larger than the read buffer, so it takes 25 reads in a
        // row to bring it in.
        EXPECT_EQ(Slurp("M\\BIG"), files[1].data);
    }
}

TEST_F(ArchiveTest, AsynchronousMemberReadsLandBeforeIdle) {
    // The fixed seed gives the same bytes in each run. 3 MiB of random data hardly compress, while
    // the text beside it compresses well, so both kinds of member are read.
    std::mt19937 rng(4);
    std::vector<KrPack::InputFile> files(2);
    files[0].path = "RANDOM.BIN";
    files[0].data.resize(3 << 20);
    for (auto& c : files[0].data) c = static_cast<char>(rng());
    files[1].path = "TEXT.TXT";
    files[1].data = Text() + Text();
    for (int v : {4, 6}) {
        Put("A.KRA", Pack(v, "async key", true, files));
        SetArchiveKeyString("async key");
        ReleaseUnusedArchives();
        for (const auto& f : files) {
            StreamHandle h = StreamOpen(("A\\" + f.path).c_str(), 0, 1, 1);
            ASSERT_NE(h, 0u) << f.path;
            while (!StreamIsIdle(h)) KrSysSleep(1);
            std::string got(f.data.size(), '\0');
            size_t half = got.size() / 2;
            // The count comes back at once, but the bytes may land later. The buffer therefore has
            // to stay in place and is not compared until the stream is idle.
            EXPECT_EQ(StreamRead(&got[0], 1, half, h), half);
            // The second read waits for the first before it starts.
            EXPECT_EQ(StreamRead(&got[half], 1, got.size() - half, h), got.size() - half);
            while (!StreamIsIdle(h)) KrSysSleep(1);
            EXPECT_EQ(got, f.data) << f.path << " version " << v;
            EXPECT_EQ(StreamClose(h), 0);
        }
        // Closing while a read is in flight waits for it.
        StreamHandle h = StreamOpen("A\\RANDOM.BIN", 0, 1, 1);
        ASSERT_NE(h, 0u);
        // Declared before the read and still alive when StreamClose returns. Since the close waits
        // for the read, nothing writes to the buffer after it is gone.
        std::string got(files[0].data.size(), '\0');
        EXPECT_EQ(StreamRead(&got[0], got.size(), 1, h), 1u);
        EXPECT_EQ(StreamClose(h), 0);
    }
}

TEST_F(ArchiveTest, OpenStreamLimitAndTheLowestFreeSlot) {
    std::vector<KrPack::InputFile> files(1);
    files[0].path = "ONE";
    files[0].data = "1";
    Put("L.KRA", Pack(6, nullptr, false, files));
    SetArchiveLoadWhole(1);  // members of a whole archive hold no file of their own
    std::vector<StreamHandle> open;
    for (int i = 0; i < kMaxArchiveStreams; i++) {
        StreamHandle h = StreamOpen("L\\ONE", 0, 1, 0);
        ASSERT_NE(h, 0u) << i;
        // A new stream takes the lowest free slot, so with none open before, the i-th open gets
        // slot i.
        ASSERT_EQ(h, static_cast<StreamHandle>(i) | 0xF0000000u);
        open.push_back(h);
    }
    EXPECT_EQ(StreamOpen("L\\ONE", 0, 1, 0), 0u);
    // Only the one open past the limit is logged. The use count below equals the limit, so that
    // failed open kept no use of the archive.
    EXPECT_EQ(LogLines(), std::vector<std::string>{Sjis("同時に開けるファイルの数が限界を超えました")});
    EXPECT_EQ(GetArchiveUseCount(Resolved("L.KRA").c_str()), kMaxArchiveStreams);
    // Slots 100 and 7 are now both free. The next open must take 7, the lower, though 100 was
    // freed first.
    EXPECT_EQ(StreamClose(open[100]), 0);
    EXPECT_EQ(StreamClose(open[7]), 0);
    EXPECT_EQ(StreamOpen("L\\ONE", 0, 1, 0), open[7]);
    // Slot 100 was closed and not opened again, so its handle leaves the list; a second close
    // would answer -1. The handle of slot 7 is in use again and stays.
    open.erase(open.begin() + 100);
    for (StreamHandle h : open) ASSERT_EQ(StreamClose(h), 0);
    EXPECT_EQ(GetArchiveUseCount(Resolved("L.KRA").c_str()), 0);
}

// ---- searching ------------------------------------------------------------------------

namespace {
// Collects the names a search gives, in order. SearchFirst already fills in the first result, so
// the loop stores before it asks for the next. With a handle of -1 there is nothing to close.
std::vector<std::string> SearchAll(const char* pattern, std::vector<FindResult>* results = nullptr) {
    const StreamFunctions* t = GetStreamFunctions();
    std::vector<std::string> names;
    FindResult r;
    FindHandle h = t->SearchFirst(pattern, &r);
    if (h == -1) return {"<fail>"};
    do {
        names.push_back(r.Name);
        if (results) results->push_back(r);
    } while (t->SearchNext(h, &r) == 0);
    EXPECT_EQ(t->SearchClose(h), 0);
    return names;
}
}  // namespace

TEST_F(ArchiveTest, SearchesListArchiveFoldersWithPseudoEntries) {
    std::vector<KrPack::InputFile> files = TreeInputs();
    KrPack::InputFile extra;
    // The second dot is the point of this name: "*.BMP" does not match it. Added last, it is also
    // listed last.
    extra.path = "A.B.BMP";
    extra.data = "x";
    files.push_back(extra);
    Put("DATA.KRA", Pack(6, nullptr, true, files));
    using V = std::vector<std::string>;
    EXPECT_EQ(SearchAll("DATA\\*.BMP"), (V{"Player.bmp"})) << "A.B.BMP stops at its first dot";
    // The order is that of packing: CHAR comes first because its files sort before Player.bmp, and
    // the added folder and file come at the end.
    EXPECT_EQ(SearchAll("DATA\\*"), (V{".", "CHAR", "Player.bmp", "empty.txt", kTableName, "EMPTY", "A.B.BMP"}));
    std::vector<FindResult> results;
    // A subfolder has a parent and therefore lists ".." too, which carries no size and no time.
    EXPECT_EQ(SearchAll("data\\char\\*", &results), (V{".", "..", "A.BMP", "b.txt"}));
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].IsDirectory, 1);
    EXPECT_EQ(results[1].IsDirectory, 1);
    EXPECT_EQ(results[1].Size, 0u);
    EXPECT_EQ(results[1].LastWriteTime.Year, 0);
    EXPECT_EQ(results[2].IsDirectory, 0);
    // A.BMP holds 5000 letters and "tail"; the size reported is the unpacked one.
    EXPECT_EQ(results[2].Size, 5004u);
    EXPECT_EQ(SearchAll("DATA\\?MPTY"), (V{"EMPTY"}));
    // An empty folder still lists its two pseudo entries, so the search succeeds. A pattern that
    // matches nothing, or a folder that is not there, fails at SearchFirst.
    EXPECT_EQ(SearchAll("DATA\\EMPTY\\*"), (V{".", ".."}));
    EXPECT_EQ(SearchAll("DATA\\*.NONE"), (V{"<fail>"}));
    EXPECT_EQ(SearchAll("DATA\\NOFOLDER\\*"), (V{"<fail>"}));
    EXPECT_EQ(GetArchiveUseCount(Resolved("DATA.KRA").c_str()), 0) << "searches give their use back";
    // Without an archive the search is the platform's.
    Put("plain.txt", "p");
    EXPECT_EQ(SearchAll((dir_.path() + "/plain.*").c_str()), (V{"plain.txt"}));
}

TEST(Wildcard, MatchesByteByByteWithoutBacktracking) {
    // A star takes bytes up to the first one equal to the pattern byte behind it and does not try
    // a later place. "A.B.BMP" against "*.BMP" stops at the first dot, matches B, then meets a dot
    // where M is wanted: 0. "XAYAZ" against "*A*Z" stops at the first A, then at Z: 1. A star may
    // take nothing, a question mark needs one byte.
    struct Case {
        const char* name;
        const char* pattern;
        int match;
    } cases[] = {
        {"A.B.BMP", "*.BMP", 0}, {"A.BMP", "*.BMP", 1}, {"A", "A*", 1},      {"AB", "A*", 1},
        {"", "?", 0},            {"A", "?", 1},         {"AB", "?", 0},      {"ABC", "A?C", 1},
        {".", "*", 1},           {"..", "*", 1},        {".", "*.BMP", 0},   {"", "", 1},
        {"A", "", 0},            {"", "*", 1},          {"", "**", 1},       {"ABC", "A**C", 1},
        {"ABC", "ABCD", 0},      {"ABCD", "ABC", 0},    {"XAYAZ", "*A*Z", 1}, {"README", "*.*", 0},
        // A two-byte character matches whole; '?' takes only one byte of it.
        {"\x95\x5c.TXT", "\x95\x5c.*", 1}, {"\x95\x41.TXT", "\x95\x5c.*", 0}, {"\x95\x5c", "??", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchWildcard(c.name, c.pattern), c.match) << '"' << c.name << "\" against \"" << c.pattern << '"';
}

// ---- memory archives ------------------------------------------------------------------

TEST_F(ArchiveTest, MemoryArchiveImageAndMemberLocation) {
    std::vector<KrPack::InputFile> files(2);
    files[0].path = "SHADER\\PS.BIN";
    files[0].data = "pixel shader bytes";
    files[1].path = "SHADER\\PACKED.BIN";
    files[1].data = std::string(4000, 'z');
    const std::string bytes = Pack(5, nullptr, true, files);
    std::string block = bytes;
    ArchiveReader a{};
    // The last argument names the archive and comes back as the reader's path. An in-place image
    // is the caller's own block, not a copy.
    ASSERT_EQ(OpenArchiveFromMemory(&a, &block[0], block.size(), 0, 0, nullptr, "SHADERS"), 0);
    EXPECT_EQ(GetArchiveImage(&a), &block[0]);
    EXPECT_STREQ(a.path, "SHADERS");
    uint64_t offset = 0, size = 0;
    ASSERT_EQ(GetArchiveMemberLocation(&a, "shader\\ps.bin", &offset, &size), 0);
    // Compression was asked for, yet this 18-byte member is kept as it is: its stored size equals
    // its plain size, so its bytes can be used straight from the image.
    EXPECT_EQ(size, files[0].data.size());
    EXPECT_EQ(block.substr(static_cast<size_t>(offset), static_cast<size_t>(size)), files[0].data)
        << "read straight from the unscrambled image";
    EXPECT_EQ(GetArchiveMemberLocation(&a, "shader\\none.bin", &offset, &size), -1);
    // Refused because the reader is still open. The block must still come back right when the
    // first open is closed.
    EXPECT_EQ(OpenArchiveFromMemory(&a, &block[0], block.size(), 0, 0, nullptr, nullptr), -1);
    CloseArchive(&a);
    EXPECT_EQ(block, bytes);
    EXPECT_EQ(GetArchiveImage(&a), nullptr);
    EXPECT_EQ(CloseArchive(&a), 0) << "closing a closed reader does nothing";

    ASSERT_EQ(OpenArchiveFromMemory(&a, &block[0], block.size(), 1, 0, nullptr, nullptr), 0);
    EXPECT_NE(GetArchiveImage(&a), &block[0]) << "a copied archive works on its own copy";
    CloseArchive(&a);
}

// ---- damaged archives -----------------------------------------------------------------

namespace {

// Opens a damaged image in every memory mode and reads whatever opens; the point is
// that nothing reads or writes outside a buffer (the sanitizers watch) and that an
// in-place image comes back unchanged.
void ProbeEveryMode(const std::string& bytes, const std::string& what, int* opened = nullptr) {
    // Mode 0 works in place, 1 on a copy and 2 leaves the block untouched. The caller can count
    // the modes that opened, which is 0 or 3 for each damage it lists.
    for (int mode = 0; mode < 3; mode++) {
        std::string block = bytes;
        ArchiveReader a{};
        if (OpenArchiveFromMemory(&a, block.empty() ? nullptr : &block[0], block.size(), mode == 1, mode == 2, nullptr,
                                  nullptr) != 0) {
            EXPECT_EQ(block, bytes) << what << ": a refused image is left alone";
            continue;
        }
        if (opened) ++*opened;
        // The third pattern goes down into CHAR and up again, so it follows the folder's parent
        // field, which one of the damages changes.
        for (const char* pattern : {"*", "CHAR\\*", "CHAR\\..\\*"}) {
            ArchiveSearch s;
            if (StartArchiveSearch(&a, pattern, &s) != 0) continue;
            FindResult r;
            // The guard ends a search that damaged tables might keep going without end.
            for (int guard = 0; guard < 1000 && NextArchiveSearch(&s, &r) == 0; guard++) {
                if (std::strcmp(r.Name, ".") == 0 || std::strcmp(r.Name, "..") == 0) continue;
                ArchiveMemberStream m;
                // Drops the star and adds the name: "CHAR\*" and A.BMP give CHAR\A.BMP.
                std::string path = std::string(pattern).substr(0, std::strlen(pattern) - 1) + r.Name;
                if (OpenArchiveMember(&a, path.c_str(), 0, &m) == 0) {
                    // A small buffer on the heap, so that a write past its 64 bytes is seen by the
                    // address sanitizer. What the damaged member holds is not checked.
                    std::vector<char> buf(64);
                    while (ReadArchiveMember(&m, buf.data(), buf.size()) > 0) {
                    }
                    CloseArchiveMember(&m);
                }
            }
        }
        CloseArchive(&a);
        if (mode == 0) {
            EXPECT_EQ(block, bytes) << what << ": the image comes back after an in-place open";
        }
    }
}

}  // namespace

TEST_F(ArchiveTest, DamagedTablesNeverReachOutsideTheirBuffers) {
    // Packed with the fallback key 0, the archive's bytes are plain, so the tests can
    // damage its fields directly.
    for (int v : {4, 6}) {
        const std::string good = Pack(v, nullptr, true, TreeInputs(), true);
        ArchiveHeader h;
        ASSERT_EQ(ParseArchiveHeader(reinterpret_cast<const unsigned char*>(good.data()), good.size(), &h), 0);
        // The offsets of the entry and folder tables count from the start of the table block, not
        // of the file, so the block's own offset is added to both.
        const size_t table = static_cast<size_t>(h.TableBlockOffset);
        const size_t entries = table + static_cast<size_t>(h.EntryTableOffset);
        const size_t folders = table + static_cast<size_t>(h.FolderTableOffset);
        const size_t w = v == 6 ? 8 : 4;  // field width of the tables
        const size_t entryBytes = static_cast<size_t>(ArchiveEntryBytes(v));
        // Takes the archive by value, so good stays intact for the next case. The value is written
        // lowest byte first: put(good, 2, 7, 2) sets bytes 2 and 3 to 07 and 00.
        auto put = [&](std::string s, size_t at, uint64_t value, size_t width) {
            for (size_t i = 0; i < width; i++) s[at + i] = static_cast<char>(value >> (8 * i));
            return s;
        };
        struct Damage {
            const char* what;
            std::string bytes;
            // Damage to the header or to the root folder's range is found at the open and refused.
            // Damage to a single name, entry or subfolder lets the archive open and has to be
            // caught when that item is used.
            bool opens;
        } cases[] = {
            {"table block past the end", put(good, 4, 0x7FFFFFF0, 4), false},
            {"table block offset past the end", put(good, v == 6 ? 16 : 12, good.size() + 1, v == 6 ? 8 : 4), false},
            {"folder table past the block", put(good, v == 6 ? 32 : 20, h.TableBlockSize, v == 6 ? 8 : 4), false},
            {"entry table past the block", put(good, v == 6 ? 24 : 16, h.TableBlockSize + 1ull, v == 6 ? 8 : 4), false},
            {"version 7", put(good, 2, 7, 2), false},
            {"root entry count too large", put(good, folders + 2 * w, 0x10000000, w), false},
            {"root entries start outside", put(good, folders + 3 * w, 0xFFFFFF, w), false},
            {"a name offset outside", put(good, entries + entryBytes, 0xFFFFFF, w), true},
            {"a name with a huge unit count", put(good, table, 0xFFFF, 2), true},
            // The root's entry 0 is the folder CHAR, entry 1 the packed file Player.bmp.
            {"a data offset outside", put(good, entries + entryBytes + (v == 6 ? 40 : 32), 0xFFFFFF, w), true},
            {"an unpacked size too large", put(good, entries + entryBytes + (v == 6 ? 48 : 36), 0x7FFFFFF0, w), true},
            {"a packed size too large", put(good, entries + entryBytes + (v == 6 ? 56 : 40), 0x7FFFFFF0, w), true},
            {"a packed size too small", put(good, entries + entryBytes + (v == 6 ? 56 : 40), 3, w), true},
            {"a subfolder that is the root", put(good, entries + (v == 6 ? 40 : 32), 0, w), true},
            {"a subfolder outside the table", put(good, entries + (v == 6 ? 40 : 32), 0x999999, w), true},
            {"a subfolder between entries", put(good, entries + (v == 6 ? 40 : 32), 3, w), true},
            {"a parent that loops", put(good, folders + static_cast<size_t>(ArchiveFolderBytes(v)) + w, 
                                        static_cast<uint64_t>(ArchiveFolderBytes(v)), w), true},
        };
        for (const Damage& d : cases) {
            int opened = 0;
            ProbeEveryMode(d.bytes, d.what, &opened);
            EXPECT_EQ(opened, d.opens ? 3 : 0) << "version " << v << ": " << d.what;
        }
        // Every truncation of the archive.
        for (size_t n = 0; n < good.size(); n += (n < 64 || n + 64 > good.size()) ? 1 : 37)
            ProbeEveryMode(good.substr(0, n), "cut to " + std::to_string(n));
        // A member whose compressed bytes are damaged fails its open; the others read.
        std::string bad = good;
        ArchiveReader a{};
        std::string copy = good;
        // Opened just to learn where the member's bytes lie. The copy is left untouched, and with
        // a key of zeros the offset points at the same plain bytes in the damaged archive.
        ASSERT_EQ(OpenArchiveFromMemory(&a, &copy[0], copy.size(), 0, 1, nullptr, nullptr), 0);
        uint64_t offset, size;
        ASSERT_EQ(GetArchiveMemberLocation(&a, "CHAR\\b.txt", &offset, &size), 0);
        CloseArchive(&a);
        bad[static_cast<size_t>(offset) + 4] ^= 0x40;  // its BlockLength
        ASSERT_EQ(OpenArchiveFromMemory(&a, &bad[0], bad.size(), 0, 1, nullptr, nullptr), 0);
        ArchiveMemberStream m;
        // The entry itself is intact, so the answer is a failure and not "not found". The next
        // lines show that the reader still serves its other members.
        EXPECT_EQ(OpenArchiveMember(&a, "CHAR\\b.txt", 0, &m), ARCHIVE_MEMBER_FAILED);
        ASSERT_EQ(OpenArchiveMember(&a, "CHAR\\A.BMP", 0, &m), 0);
        EXPECT_EQ(ReadMemberWhole(&m), TreeFiles().at("CHAR\\A.BMP"));
        CloseArchiveMember(&m);
        CloseArchive(&a);
    }
}

TEST_F(ArchiveTest, DamagedMemberOpenedAsynchronouslyReadsNothing) {
    std::vector<KrPack::InputFile> files(1);
    files[0].path = "T.TXT";
    files[0].data = Text();
    std::string bytes = Pack(6, nullptr, true, files, true);
    // The one member's block starts right behind the 48-byte header: make its
    // UnpackedLength disagree with what its codes give.
    bytes[48] ^= 1;
    Put("D.KRA", bytes);
    // The same damage is first tried with an ordinary open, which unpacks before it returns and so
    // must fail. That proves the changed byte matters before the asynchronous case is judged.
    StreamHandle h = StreamOpen("D\\T.TXT", 0, 1, 0);
    if (h) {
        ADD_FAILURE() << "the damage did not show; the test needs another byte";
        StreamClose(h);
        return;
    }
    h = StreamOpen("D\\T.TXT", 0, 1, 1);
    ASSERT_NE(h, 0u) << "an asynchronous open finds the damage only once the bytes are in";
    while (!StreamIsIdle(h)) KrSysSleep(1);
    char buf[8];
    // The failure can no longer be told through the handle, so it shows as an empty read with end
    // of file set.
    EXPECT_EQ(StreamRead(buf, 1, sizeof buf, h), 0u);
    EXPECT_EQ(StreamEof(h), -1);
    StreamClose(h);
}

TEST_F(ArchiveTest, LayerStartsOnceAndStopsOnce) {
    Put("S.KRA", Pack(6));
    Put("plain.txt", "p");
    // The default table starts the layer on first use (in earlier tests, or now).
    StreamHandle member = StreamOpen("S\\Player.bmp", 0, 1, 0);
    StreamHandle plain = StreamOpen("plain.txt", 0, 1, 0);
    ASSERT_NE(member, 0u);
    ASSERT_NE(plain, 0u);
    // The layer is already running, so a second start is refused with -1; the second stop below is
    // refused the same way.
    EXPECT_EQ(InitializeArchives(), -1);
    EXPECT_EQ(TerminateArchives(), 0);
    EXPECT_EQ(TerminateArchives(), -1);
    // Streams left open when the layer stopped still close.
    EXPECT_EQ(StreamClose(member), 0);
    EXPECT_EQ(StreamClose(plain), 0);
    // With the member closed its slot is free, so a member handle is refused with -1 while the
    // layer is stopped as well.
    EXPECT_EQ(StreamClose(0xF0000000u), -1);
    // Started again, so that later tests in the same process find the layer running.
    EXPECT_EQ(InitializeArchives(), 0);
}
