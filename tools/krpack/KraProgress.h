// KraProgress.h - the progress line that krpack shows while it packs, tests or extracts.
//
// Only on a terminal (standard error), and only once the work has taken more than a
// moment (half a second, or KRPACK_PROGRESS_AFTER_MS); then one line, redrawn in place
// at most ten times a second, with files and bytes done (of how many, when known), and
// erased when the work ends, so that what krpack prints afterwards stands alone. With
// standard error not a terminal nothing is written at all.
#pragma once

#include <cstdint>
#include <string>

namespace KrPack {

class Progress {
public:
    // verb: what is done ("packing"); totals 0 when not known.
    Progress(const char* verb, uint64_t totalFiles, uint64_t totalBytes);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // One more file of this many bytes is done.
    void Step(uint64_t bytes);
    // Erases the line, if one was shown.
    void Finish();

    // The line for the counts, without the redraw characters (for tests too).
    static std::string Text(const char* verb, uint64_t files, uint64_t totalFiles, uint64_t bytes, uint64_t totalBytes);

private:
    void Draw();

    std::string verb_;
    uint64_t totalFiles_, totalBytes_;
    uint64_t files_ = 0, bytes_ = 0;
    bool enabled_;
    int64_t startMs_, lastDrawMs_ = -1, afterMs_;
    size_t shownWidth_ = 0;
};

}  // namespace KrPack
