// TestSupport.h - helpers shared by the unit tests on the host and under Wine.
#pragma once

#include <string>
#include <vector>

namespace KorinTest {

// The Shift-JIS (code page 932) bytes of a UTF-8 text, converted independently of the
// library (iconv on the host, the Windows code-page tables under Wine).
std::string Sjis(const std::string& utf8);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

// A fresh folder under the temporary directory, removed (with its files) on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const;

private:
    std::string path_;
};

// Lines of a log file with their CR LF ends removed; a last line without an end is kept.
std::vector<std::string> SplitCrLfLines(const std::string& bytes);
// The text of a log line after its "<ms>:" prefix and tabs; the tab count goes to depth.
std::string LogLineText(const std::string& line, int* depth = nullptr, long* ms = nullptr);

// Folder of the running test program (fixtures are copied beside it).
std::string ProgramDir();
// Folder of the test fixtures: KORIN_FIXTURE_DIR, else tests/fixtures of the source tree
// the program was built from (so that a test program also runs by hand).
std::string FixtureDir();

// Sets an environment variable for this process and the programs it starts; a null or
// empty value removes it.
void SetEnv(const char* name, const char* value);

// The exit code of a program that FatalError ended (exit(-1)), as a death test sees it.
#ifdef _WIN32
constexpr int kFatalExitCode = -1;
#else
constexpr int kFatalExitCode = 255;
#endif

// A folder that a death test and its children share, so that the test can read the log
// a child wrote: made by the first call, whose variable the children inherit and find.
std::string DeathTestDir();

// For test programs without GoogleTest: prints "ok: what" or "FAILED: what" and counts
// the failures; the program's exit code is CheckExitCode() (0 when none failed, else 1).
void Check(bool ok, const char* what);
int CheckExitCode();

}  // namespace KorinTest
