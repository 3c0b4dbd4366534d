// BenchSupport.cpp - alternating-round timing with medians.
#include "BenchSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace KorinBench {

static double TimeRound(const std::function<void()>& fn, int calls) {
    // steady_clock never steps back when the system time is set. The division below needs calls
    // above zero.
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; i++) fn();
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    return d.count() / calls;
}

// Takes a copy, so sorting leaves the caller's order alone. Nine values give index 4, four give
// index 2, the upper middle; an empty vector is not allowed, so rounds must be at least 1.
static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double MedianSeconds(const std::function<void()>& fn, int calls, int rounds) {
    std::vector<double> t;
    for (int r = 0; r < rounds; r++) t.push_back(TimeRound(fn, calls));
    return Median(t);
}

void MediansSideBySide(const std::function<void()>& baseline, const std::function<void()>& subject, int calls,
                       int rounds, double* baselineSeconds, double* subjectSeconds) {
    std::vector<double> a, b;
    TimeRound(baseline, calls);  // warm-up
    TimeRound(subject, calls);
    // Alternating within each round spreads slow drift, such as clock speed or other load, over
    // both sides.
    for (int r = 0; r < rounds; r++) {
        a.push_back(TimeRound(baseline, calls));
        b.push_back(TimeRound(subject, calls));
    }
    *baselineSeconds = Median(a);
    *subjectSeconds = Median(b);
}

double CompareSideBySide(const std::string& label, const std::function<void()>& baseline,
                         const std::function<void()>& subject, int calls, int rounds) {
    double ma = 0, mb = 0;
    MediansSideBySide(baseline, subject, calls, rounds, &ma, &mb);
    std::printf("%-40s baseline %10.3f us   korin %10.3f us   ratio %6.2f\n", label.c_str(), ma * 1e6, mb * 1e6,
                ma > 0 ? mb / ma : 0.0);
    // Above 1 the subject is slower: 2 us against 3 us gives 1.50. A zero baseline yields 0
    // instead of a division.
    return ma > 0 ? mb / ma : 0.0;
}

}  // namespace KorinBench
