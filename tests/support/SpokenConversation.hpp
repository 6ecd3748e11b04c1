#pragma once

#include <array>
#include <string>
#include <vector>

#include "Sonavox/Diarizer/DERSpeakerSegment.hpp"

namespace testsupport {

// A conversation spoken by espeak-ng in up to four voices of well separated pitch, at 16 kHz, with
// its reference turns: real speech for diarizers whose fixture models tell voices apart by pitch.
//
// Each utterance is synthesised alone (espeak-ng -v VOICE -p PITCH), converted to 16 kHz and cut to
// its non-silent extent (the first to the last sample above 1 % of full scale); the reference turn is
// exactly where that extent lies in the conversation. Utterances follow each other with the gap
// given to `say`; a negative gap overlaps the one before, and overlapping voices add.
//
// The voices' fundamental frequencies lie in separate bands: voice v's voiced frames fall in band v
// of `pitchBandEdges` (below 120 Hz, 120-190 Hz, 190-300 Hz, above 300 Hz), as `pitchBandSource`
// reads them; the fixture tests check this for every sentence of `standard`.
class SpokenConversation {
public:
    struct Voice {
        std::string name;  // an espeak-ng voice with its variant
        int pitch;         // espeak-ng's base pitch, 0-99
    };

    static constexpr int voiceCount = 4;
    static const std::array<Voice, voiceCount>& voices();
    // The upper edges of pitch bands 0-2 in Hz; band 3 is everything above the last.
    static const std::array<double, voiceCount - 1>& pitchBandEdges();
    // The reference label of voice v: "v".
    static std::string label(int voice);

    // A fixed conversation of German and English sentences among the first `voices` voices (2-4),
    // pauses of 0.3 to 0.8 s between turns and, when `overlaps`, some turns starting 0.4 s before
    // the previous one ends.
    static SpokenConversation standard(int voices, bool overlaps = false);

    // Appends an utterance `gap` seconds after the end of the previous one (the first starts at
    // `gap`, at least 0). Throws std::invalid_argument for a voice outside 0-3.
    SpokenConversation& say(int voice, std::string text, double gap = 0.5);

    struct Rendered {
        std::vector<float> samples;                        // 16 kHz mono
        std::vector<sonavox::DERSpeakerSegment> reference;  // one turn per utterance, in order
    };
    // Synthesises the conversation; each distinct utterance is spoken once per process.
    // Throws std::runtime_error when espeak-ng fails.
    Rendered render() const;

private:
    struct Utterance {
        int voice;
        std::string text;
        double gap;
    };
    std::vector<Utterance> utterances_;
};

// TorchScript of a method `pitch_bands(self, audio)`: audio [1, N] at 16 kHz -> int64 [N / 160 + 1],
// per 10 ms frame the pitch band of its fundamental (YIN over the 25 ms from sample 160 t, lags of
// 2 to 16.7 ms, threshold 0.2), or -1 where the frame is quiet (RMS below 0.02) or unvoiced. Band b
// holds frequencies from edge b - 1 up to edge b of `upperEdges`.
std::string pitchBandSource(const std::vector<double>& upperEdges);

}  // namespace testsupport
