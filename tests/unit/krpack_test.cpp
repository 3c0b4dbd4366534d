// The packer's core: the block encoder against the library's unpacker, and the inputs
// the packer refuses.
#include "KrArchive_.h"
#include "KrArchive_Format.h"
#include "KraPack.h"
#include "KraProgress.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace Korin;

namespace {

// Calls the unpacker twice: with a null buffer for the size, then into a buffer of that size. A
// negative size or a second result that differs gives "<damaged>", so a bad block shows up as a
// failed comparison.
std::string Unpacked(const std::string& block) {
    int64_t n = UnpackArchiveBlock(block.data(), block.size(), nullptr, 0);
    if (n < 0) return "<damaged>";
    std::string out(static_cast<size_t>(n), '\0');
    char none;
    // For an empty result the address of a spare byte is passed with size 0, because null is how
    // the first call asks for the size.
    if (UnpackArchiveBlock(block.data(), block.size(), n ? &out[0] : &none, out.size()) != n) return "<damaged>";
    return out;
}

// The same seed gives the same bytes, which lets a test build a repeat by calling this twice.
// Values run from 0 to range - 1.
std::string Random(size_t n, unsigned seed, int range = 256) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() % static_cast<unsigned>(range));
    return s;
}

}  // namespace

TEST(KrPackEncoder, BlocksUnpackToTheirInput) {
    std::string allValues;
    // Each of the 256 values occurs 40 times, so whichever byte the encoder picks as escape is
    // also present as data.
    for (int k = 0; k < 40; k++)
        for (int b = 0; b < 256; b++) allValues += static_cast<char>(b);
    std::string farRepeat = Random(70000, 1) + Random(70000, 1);  // distance needs 3 bytes
    std::string longRun(100000, '\xFE');
    std::string text;
    for (int i = 0; i < 3000; i++) text += "word" + std::to_string(i % 97) + (i % 13 ? " " : "\r\n");
    struct Case {
        const char* what;
        std::string data;
    } cases[] = {
        {"one byte", "x"},
        {"short", "abcabcabc"},
        {"every byte value, so the escape byte occurs", allValues},
        {"random", Random(50000, 2)},
        {"few values", Random(50000, 3, 3)},
        {"repeat 70000 bytes back", farRepeat},
        {"longest matches", longRun},
        {"text", text},
    };
    for (const Case& c : cases) {
        std::string block = KrPack::CompressBlock(c.data);
        EXPECT_EQ(Unpacked(block), c.data) << c.what;
        // The little-endian 32-bit value at offset 4 counts the whole block, header included.
        EXPECT_EQ(ReadLe32(reinterpret_cast<const unsigned char*>(block.data()) + 4), block.size()) << c.what;
    }
    EXPECT_LT(KrPack::CompressBlock(longRun).size(), longRun.size() / 500);
    // Random bytes hardly shrink, so the first 70000 stay about that size. The limit of 84000
    // leaves 14000 for the second half, which holds only if the distant repeat is found.
    EXPECT_LT(KrPack::CompressBlock(farRepeat).size(), farRepeat.size() * 6 / 10);
    EXPECT_LT(KrPack::CompressBlock(text).size(), text.size() / 3);
}

namespace {

struct CodeCounts {
    int repeats = 0;       // matches that reuse the previous distance
    int longRepeats = 0;   // ... with a second length byte
    int nearMatches = 0;   // matches with a one-byte distance
};

// Walks a block's codes (a sound block is assumed).
CodeCounts CountCodes(const std::string& block) {
    const auto* b = reinterpret_cast<const unsigned char*>(block.data());
    // Byte 8 names the escape byte and the codes start at byte 9. Any other byte there is a
    // literal, and a doubled escape is one literal escape byte.
    const unsigned char escape = b[8];
    CodeCounts n;
    for (size_t i = 9; i < block.size();) {
        if (b[i++] != escape) continue;
        unsigned char m = b[i++];
        if (m == escape) continue;
        // Code bytes from the escape value upwards are stored one higher, so that a code is never
        // taken for a doubled escape. With escape 0x42, code 0x42 is stored as 0x43 and lowered
        // again here.
        if (m > escape) m--;
        if (m & 4) i++;
        // The low two bits give the distance form: 0, 1 and 2 mean one, two and three distance
        // bytes, 3 means the previous distance and no bytes. Bit 4 adds one length byte, skipped
        // above for both forms.
        if ((m & 3) == 3) {
            n.repeats++;
            if (m & 4) n.longRepeats++;
        } else {
            if ((m & 3) == 0) n.nearMatches++;
            i += (m & 3) + 1u;
        }
    }
    return n;
}

}  // namespace

// A period broken by one changed byte every so often: after each change the match
// resumes at the same distance, which the repeat code says in two bytes. Runs of 67
// bytes would need code 0xFF in the repeat form, which has no written form.
TEST(KrPackEncoder, RepeatedDistancesUseTheShortCode) {
    // A gap leaves gap - 1 unchanged bytes between two changes, so 68 gives the runs of 67 and the
    // neighbouring gaps test both sides of it.
    for (size_t gap : {20u, 67u, 68u, 99u, 100u}) {
        std::string data = Random(300, 9, 200);
        while (data.size() < 40000) data += data.substr(data.size() - 300, 1);
        const std::string changes = Random(data.size() / gap + 1, 10);
        for (size_t at = 600, k = 0; at < data.size(); at += gap, k++) data[at] = changes[k];
        const std::string block = KrPack::CompressBlock(data);
        ASSERT_EQ(Unpacked(block), data) << "gap " << gap;
        const CodeCounts n = CountCodes(block);
        // At gap 20 a block of 40000 bytes has about 2000 changes, so more than 1000 repeat codes
        // are required.
        EXPECT_GT(n.repeats, static_cast<int>(data.size() / gap) / 2) << "gap " << gap;
        if (gap >= 68) EXPECT_GT(n.longRepeats, 0) << "gap " << gap;
    }
}

// A near copy beats a slightly longer far one: the far one would take more bytes.
TEST(KrPackEncoder, MatchesAreChosenByTheBytesTheySave) {
    const std::string far = Random(70000, 11);
    const std::string near = "0123456789ABCDEFGHIJ";
    // At the end: "near" is 20 bytes 30 back; "near" plus one byte is in far 70000 back.
    std::string data = far.substr(0, 100) + near + "K" + far.substr(100) + near + Random(10, 12) + near + "K";
    const std::string block = KrPack::CompressBlock(data);
    ASSERT_EQ(Unpacked(block), data);
    // The far copy lies more than 65535 bytes back and needs three distance bytes, the near one
    // needs one. Two more bytes to cover one more character is a loss, so the near match has to
    // appear.
    EXPECT_GT(CountCodes(block).nearMatches, 0);
}

TEST(KrPackEncoder, EscapeIsTheRarestByte) {
    // Each value occurs about 78 times in 20000 random bytes. Turning every 0x42 into 0x43 leaves
    // 0x42 with a count of zero, the lowest possible.
    std::string data = Random(20000, 5);
    for (auto& c : data)
        if (c == '\x42') c = '\x43';
    EXPECT_EQ(static_cast<unsigned char>(KrPack::CompressBlock(data)[8]), 0x42);
}

TEST(KrPackArchive, RefusesWhatNoReaderCouldFind) {
    auto file = [](const char* path, bool folder = false) {
        KrPack::InputFile f;
        f.path = path;
        f.isFolder = folder;
        f.data = "x";
        return f;
    };
    struct Case {
        const char* what;
        std::vector<KrPack::InputFile> files;
        int version;
        bool emptyKey;
    } cases[] = {
        {"names equal but for letter case", {file("A\\b.txt"), file("a\\B.TXT")}, 6, false},
        {"a file and a folder of one name", {file("X"), file("X\\Y")}, 6, false},
        {"a parent reference", {file("..\\x")}, 6, false},
        {"a drive", {file("C:x")}, 6, false},
        {"an empty path", {file("\\")}, 6, false},
        {"version 0", {file("x")}, 0, false},
        {"version 7", {file("x")}, 7, false},
        {"an empty key string", {file("x")}, 6, true},
    };
    for (const Case& c : cases) {
        KrPack::PackOptions o;
        o.version = c.version;
        // Sets the flag without filling in a key, which is the case of a key that is present but
        // empty.
        o.haveKey = c.emptyKey;
        std::string error;
        // A refusal has two signs, an empty archive string and a reason in error, and both are
        // checked.
        EXPECT_EQ(KrPack::PackArchive(c.files, o, &error), "") << c.what;
        EXPECT_NE(error, "") << c.what;
    }
}

TEST(KrPackArchive, EmptyFoldersAndAnEmptyArchiveRead) {
    for (int v = 1; v <= 6; v++) {
        KrPack::PackOptions o;
        o.version = v;
        std::string error;
        std::vector<KrPack::InputFile> none;
        std::string empty = KrPack::PackArchive(none, o, &error);
        ASSERT_NE(empty, "") << error;
        ArchiveReader a{};
        ASSERT_EQ(OpenArchiveFromMemory(&a, &empty[0], empty.size(), 1, 0, nullptr, nullptr), 0) << v;
        ArchiveSearch s;
        FindResult r;
        ASSERT_EQ(StartArchiveSearch(&a, "*", &s), 0);
        // Even an archive without files yields one entry, ".", before the search reports its end
        // with -1.
        EXPECT_EQ(NextArchiveSearch(&s, &r), 0);
        EXPECT_STREQ(r.Name, ".");
        EXPECT_EQ(NextArchiveSearch(&s, &r), -1);
        CloseArchive(&a);
    }
}

TEST(KrPackProgress, TheLineCountsFilesAndBytesInReadableUnits) {
    struct Row {
        uint64_t files, totalFiles, bytes, totalBytes;
        const char* text;
    };
    // A total of 0 files drops the totals and the percentage. Units change at 1024, so 1023 stays
    // in bytes and 1536 reads 1.5 KB. TB is the largest unit, hence 5120.0 TB, and known files
    // with 0 bytes in total count as 100%.
    const Row rows[] = {
        {0, 0, 0, 0, "reading: 0 files, 0 B"},
        {1, 0, 1023, 0, "reading: 1 file, 1023 B"},
        {12, 0, 1024, 0, "reading: 12 files, 1.0 KB"},
        {3, 10, 1536, 10 * 1024 * 1024, "reading: 3/10 files, 1.5 KB of 10.0 MB (0%)"},
        {5, 10, 5 * 1024 * 1024, 10 * 1024 * 1024, "reading: 5/10 files, 5.0 MB of 10.0 MB (50%)"},
        {2, 2, 0, 0, "reading: 2/2 files, 0 B of 0 B (100%)"},  // empty files
        {1, 1, 3ull << 40, 3ull << 40, "reading: 1/1 files, 3.0 TB of 3.0 TB (100%)"},
        {1, 1, 5ull << 50, 5ull << 50, "reading: 1/1 files, 5120.0 TB of 5120.0 TB (100%)"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(KrPack::Progress::Text("reading", r.files, r.totalFiles, r.bytes, r.totalBytes), r.text);
}
