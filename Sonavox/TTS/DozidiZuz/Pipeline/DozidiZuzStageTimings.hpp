#pragma once

namespace sonavox {

// The prediction time of each stage of one synthesis run, in milliseconds.
struct DozidiZuzStageTimings {
    double albert = 0;
    double postAlbert = 0;
    double alignment = 0;
    double prosody = 0;
    double noise = 0;
    double vocoder = 0;
    double tail = 0;

    // The seven fields added in field order.
    double totalMs() const { return albert + postAlbert + alignment + prosody + noise + vocoder + tail; }

    friend bool operator==(const DozidiZuzStageTimings&, const DozidiZuzStageTimings&) = default;
};

}  // namespace sonavox
