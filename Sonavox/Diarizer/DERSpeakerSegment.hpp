/*
 * Describes a labelled time interval as a plain value whose equality and hash cover the same three
 * fields, so it can key unordered containers.
 */
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace sonavox {

// One speaker's stretch of speech, as scored by `DiarizationDER`.
struct DERSpeakerSegment {
    std::string speaker;
    double start = 0;  // seconds
    double end = 0;    // seconds

    bool operator==(const DERSpeakerSegment&) const = default;
};

}  // namespace sonavox

template <>
struct std::hash<sonavox::DERSpeakerSegment> {
    std::size_t operator()(const sonavox::DERSpeakerSegment& segment) const noexcept {
        std::size_t seed = std::hash<std::string>{}(segment.speaker);
        for (const double value : {segment.start, segment.end}) {
            // The shifts make the order of mixing matter, so swapped start and end values normally
            // hash differently.
            seed ^= std::hash<double>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        }
        return seed;
    }
};
