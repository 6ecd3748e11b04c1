/*
 * Collects speaker turns and renders them as summed two-tone chords, while the same list also
 * yields the reference segments to score against. Turns enter through turn(), which then() also
 * uses, so samples() and reference() can rely on its checks. Turns keep the order they were added,
 * and the latest end is tracked separately for then() and duration().
 */
#include "tests/support/CodedSpeakers.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "tests/support/ToneMelBands.hpp"

namespace testsupport {

std::array<double, 2> CodedSpeakers::toneFrequencies(int speaker) {
    if (speaker < 0 || speaker >= speakerCount) throw std::invalid_argument("no coded speaker " + std::to_string(speaker));
    return {300.0 + 200.0 * speaker, 2000.0 + 250.0 * speaker};
}

std::array<std::array<int, 2>, CodedSpeakers::speakerCount> CodedSpeakers::melBands(int nMels) {
    std::array<std::array<int, 2>, speakerCount> bands{};
    for (int speaker = 0; speaker < speakerCount; ++speaker) {
        const auto tones = toneFrequencies(speaker);
        bands[speaker] = {melBandOfTone(tones[0], nMels), melBandOfTone(tones[1], nMels)};
    }
    return bands;
}

std::string CodedSpeakers::label(int speaker) { return std::to_string(speaker); }

CodedSpeakers& CodedSpeakers::turn(int speaker, double start, double end) {
    // Called for its range check; the returned tones are dropped.
    toneFrequencies(speaker);
    // The negated comparisons also reject NaN, which would pass a plain start < 0 test.
    if (!(start >= 0) || !(end > start)) throw std::invalid_argument("a coded turn needs 0 <= start < end");
    for (const auto& other : turns_) {
        // Turns are half-open, so one ending at 1.0 and another starting at 1.0 are accepted.
        if (other.speaker == speaker && start < other.end && other.start < end) {
            throw std::invalid_argument("speaker " + label(speaker) + " already speaks then");
        }
    }
    turns_.push_back({speaker, start, end});
    latestEnd_ = std::max(latestEnd_, end);
    return *this;
}

CodedSpeakers& CodedSpeakers::then(int speaker, double seconds, double gap) {
    // Counts from the latest end of any turn, which need not belong to the turn added last.
    return turn(speaker, latestEnd_ + gap, latestEnd_ + gap + seconds);
}

CodedSpeakers& CodedSpeakers::length(double seconds) {
    length_ = std::max(length_, seconds);
    return *this;
}

double CodedSpeakers::duration() const { return std::max(length_, latestEnd_); }

std::vector<sonavox::DERSpeakerSegment> CodedSpeakers::reference() const {
    std::vector<sonavox::DERSpeakerSegment> segments;
    for (const auto& turn : turns_) segments.push_back({label(turn.speaker), turn.start, turn.end});
    return segments;
}

std::vector<float> CodedSpeakers::samples(double sampleRate) const {
    std::vector<float> samples(static_cast<std::size_t>(std::llround(duration() * sampleRate)), 0.0f);
    for (const auto& turn : turns_) {
        const auto tones = toneFrequencies(turn.speaker);
        const auto first = static_cast<std::size_t>(std::ceil(turn.start * sampleRate));
        // Rounding the length can drop a final partial sample that ceil keeps, so the end is
        // clamped to the buffer.
        const auto last = std::min(samples.size(), static_cast<std::size_t>(std::ceil(turn.end * sampleRate)));
        for (std::size_t n = first; n < last; ++n) {
            const double time = n / sampleRate;
            const double edge = std::min(time - turn.start, turn.end - time);
            // A raised cosine: 0 at the edge, 0.5 at 2.5 ms and 1 from 5 ms on.
            const double fade = edge >= fadeSeconds ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * edge / fadeSeconds);
            double value = 0;
            for (const double frequency : tones) value += std::sin(2 * std::numbers::pi * frequency * time);
            samples[n] += static_cast<float>(toneAmplitude * fade * value);
        }
    }
    return samples;
}

}  // namespace testsupport
