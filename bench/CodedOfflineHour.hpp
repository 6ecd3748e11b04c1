#pragma once

// One hour of three coded speakers for the offline diarization benchmarks: a minute of 4 s turns
// in rotation, half a second apart, repeated sixty times.
#include <vector>

#include "tests/support/CodedSpeakers.hpp"

inline std::vector<float> codedOfflineHour() {
    testsupport::CodedSpeakers speakers;
    for (double start = 0.5; start < 58; start += 4.5) speakers.turn(static_cast<int>(start / 4.5) % 3, start, start + 4.0);
    const auto minute = speakers.length(60).samples();
    std::vector<float> samples;
    samples.reserve(minute.size() * 60);
    for (int m = 0; m < 60; ++m) samples.insert(samples.end(), minute.begin(), minute.end());
    return samples;
}
