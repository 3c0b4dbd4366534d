// KraProgress.cpp - krpack's progress line (see KraProgress.h).
#include "KraProgress.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#define KRPACK_ISATTY _isatty
#define KRPACK_FILENO _fileno
#else
#include <unistd.h>
#define KRPACK_ISATTY isatty
#define KRPACK_FILENO fileno
#endif

namespace KrPack {

namespace {

// The steady clock doesn't jump when the system time is changed, so the delays in Step stay right.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Bytes in the unit that suits them: "850 B", "12.3 KB", "4.5 MB", "1.2 GB".
std::string Size(uint64_t bytes) {
    char text[32];
    if (bytes < 1024) {
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    } else {
        const char* units[] = {"KB", "MB", "GB", "TB"};
        // 1536 bytes give 1.5 KB. The division stops at TB, the last unit, however large the
        // number gets.
        double v = static_cast<double>(bytes) / 1024;
        int u = 0;
        while (v >= 1024 && u < 3) v /= 1024, u++;
        std::snprintf(text, sizeof text, "%.1f %s", v, units[u]);
    }
    return text;
}

}  // namespace

Progress::Progress(const char* verb, uint64_t totalFiles, uint64_t totalBytes)
    : verb_(verb), totalFiles_(totalFiles), totalBytes_(totalBytes),
      enabled_(KRPACK_ISATTY(KRPACK_FILENO(stderr)) != 0), startMs_(NowMs()), afterMs_(500) {
    // atoi gives 0 for text that is not a number, and the line then appears at the first step.
    if (const char* after = std::getenv("KRPACK_PROGRESS_AFTER_MS")) afterMs_ = std::atoi(after);
}

// Erases the line also when the owner leaves early, for instance on an error.
Progress::~Progress() { Finish(); }

std::string Progress::Text(const char* verb, uint64_t files, uint64_t totalFiles, uint64_t bytes,
                           uint64_t totalBytes) {
    char text[160];
    if (totalFiles > 0) {
        // With no bytes to count, as when all files are empty, this shows 100 and avoids dividing
        // by zero.
        const int percent = totalBytes > 0 ? static_cast<int>(bytes * 100 / totalBytes) : 100;
        std::snprintf(text, sizeof text, "%s: %llu/%llu files, %s of %s (%d%%)", verb,
                      static_cast<unsigned long long>(files), static_cast<unsigned long long>(totalFiles),
                      Size(bytes).c_str(), Size(totalBytes).c_str(), percent);
    } else {
        std::snprintf(text, sizeof text, "%s: %llu %s, %s", verb, static_cast<unsigned long long>(files),
                      files == 1 ? "file" : "files", Size(bytes).c_str());
    }
    return text;
}

void Progress::Step(uint64_t bytes) {
    files_++;
    bytes_ += bytes;
    // The counts above are kept even when nothing is drawn.
    if (!enabled_) return;
    const int64_t now = NowMs();
    if (now - startMs_ < afterMs_) return;
    // lastDrawMs_ is -1 until the first draw, which therefore isn't held back. The last file skips
    // the 100 ms limit so that the full count is shown.
    if (lastDrawMs_ >= 0 && now - lastDrawMs_ < 100 && files_ != totalFiles_) return;
    lastDrawMs_ = now;
    Draw();
}

void Progress::Draw() {
    std::string line = Text(verb_.c_str(), files_, totalFiles_, bytes_, totalBytes_);
    // Spaces over what is left of a longer line before it.
    const size_t width = line.size();
    // A line of 40 characters after one of 45 gets 5 spaces, which wipe the old tail.
    if (width < shownWidth_) line.append(shownWidth_ - width, ' ');
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    // Keeps the widest line so far, so Finish blanks enough columns.
    shownWidth_ = width > shownWidth_ ? width : shownWidth_;
}

void Progress::Finish() {
    // Zero means that nothing is on screen. This makes a second call harmless, such as the
    // destructor's after an explicit Finish.
    if (shownWidth_ == 0) return;
    std::fprintf(stderr, "\r%s\r", std::string(shownWidth_, ' ').c_str());
    std::fflush(stderr);
    shownWidth_ = 0;
}

}  // namespace KrPack
