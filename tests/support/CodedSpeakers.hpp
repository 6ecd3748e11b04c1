#pragma once

#include <array>
#include <string>
#include <vector>

#include "Sonavox/Diarizer/DERSpeakerSegment.hpp"

namespace testsupport {

// A conversation whose speakers are coded as tones, for fixture models that tell speakers apart
// exactly, and the reference turns it was built from.
//
// The code. Speaker k (0-7) is a steady chord of two sine tones of amplitude `toneAmplitude`: a low
// one at 300 + 200 k Hz and a high one at 2000 + 250 k Hz (`toneFrequencies`). The sixteen tones all
// lie below 3.8 kHz, so they survive conversion from 44.1 kHz to 16 kHz, and each falls in a band of
// its own in the library's 16 kHz mel front ends of 128 bands (the Sortformer engines) and of 80
// bands, whatever their window, pre-emphasis and log floor (`melBands`, read with `melBandOfTone` of
// ToneMelBands.hpp; the fixture tests prove the bands distinct and the presence reading exact). Every
// tone runs at phase 2 pi f t from the recording's start, so overlapping speakers simply add their
// chords; each turn fades in and out over 5 ms at its edges. Outside the turns the recording is
// digital silence.
//
// Rules for readers that must come back exactly:
// - A speaker is present in a mel frame when both its bands are well above the silence floor
//   (by more than 5 in natural-log units in every front end above). A frame whose window reaches
//   any turn's edge sees that turn's onset spread over the whole spectrum and may read either way,
//   so give turns and pauses at least a few frames and score with a collar of a frame or two.
// - One speaker's turns never overlap each other (`turn` refuses it).
class CodedSpeakers {
public:
    static constexpr int speakerCount = 8;
    static constexpr double toneAmplitude = 0.05;
    static constexpr double fadeSeconds = 0.005;

    struct Turn {
        int speaker;
        double start;  // seconds
        double end;    // seconds

        bool operator==(const Turn&) const = default;
    };

    static std::array<double, 2> toneFrequencies(int speaker);
    // The band of each speaker's two tones in a 16 kHz front end of `nMels` bands.
    static std::array<std::array<int, 2>, speakerCount> melBands(int nMels = 128);
    // The reference label of speaker k: "k".
    static std::string label(int speaker);

    // Adds a turn. Throws std::invalid_argument for a speaker outside 0-7, a start below 0, an end
    // not after the start, or an overlap with one of the speaker's own turns.
    CodedSpeakers& turn(int speaker, double start, double end);
    // Adds a turn of `seconds` that starts `gap` seconds after the latest end so far (a negative gap
    // overlaps the turns before it).
    CodedSpeakers& then(int speaker, double seconds, double gap = 0);
    // Makes the recording at least `seconds` long (silence after the last turn).
    CodedSpeakers& length(double seconds);

    double duration() const;
    const std::vector<Turn>& turns() const { return turns_; }
    // The turns as reference segments, labelled by `label`, in the order they were added.
    std::vector<sonavox::DERSpeakerSegment> reference() const;
    // duration() of audio at `sampleRate`.
    std::vector<float> samples(double sampleRate = 16000) const;

private:
    std::vector<Turn> turns_;
    double latestEnd_ = 0;
    double length_ = 0;
};

}  // namespace testsupport
