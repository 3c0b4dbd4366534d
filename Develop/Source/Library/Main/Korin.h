// Korin.h - the public interface of the Korin game library.
//
// One flat set of calls: choose the window mode, call LibraryStartup, then run your own
// frame loop (PumpMessages, input, drawing, PresentScreen, GetTimeMs) and finally call
// LibraryShutdown. Everything the program creates is an int handle; calls return 0 (or
// a new handle) on success and -1 on failure, and write the reason to "Log.txt".
#pragma once

#include <cstdint>

namespace Korin {

// Local date and time, as filled by ReadLocalDateTime and used for file times.
struct DateTime {
    int Year;
    int Month;  // 1-12
    int Day;
    int Hour;
    int Minute;
    int Second;
};

// ---- library lifecycle and time -------------------------------------------------------

// Milliseconds from the multimedia timer, never negative (wraps after about 24.8 days);
// -1 before LibraryStartup.
int GetTimeMs();
// Microseconds from the performance counter (or the multimedia timer); -1 when neither
// is available.
int64_t GetTimeUs();
int ReadLocalDateTime(DateTime* out);

}  // namespace Korin
