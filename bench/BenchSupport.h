// BenchSupport.h - side-by-side timing: a baseline and a subject run in alternating
// rounds within one process, and the ratio of their medians is printed.
#pragma once

#include <functional>
#include <string>

namespace KorinBench {

// Seconds per call of fn, the median of `rounds` timed rounds of `calls` calls each.
double MedianSeconds(const std::function<void()>& fn, int calls, int rounds);

// Times baseline and subject in alternating rounds (after one warm-up round each) and
// hands back the median seconds per call of each.
void MediansSideBySide(const std::function<void()>& baseline, const std::function<void()>& subject, int calls,
                       int rounds, double* baselineSeconds, double* subjectSeconds);

// The same, printed as one line:
//   <label>: baseline <x> us, korin <y> us, ratio <y/x>
double CompareSideBySide(const std::string& label, const std::function<void()>& baseline,
                         const std::function<void()>& subject, int calls, int rounds = 9);

}  // namespace KorinBench
