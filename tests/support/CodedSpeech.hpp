#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <vector>

namespace testsupport {

// Audio that carries a planted token sequence for the coded Parakeet fixture (CodedParakeet.hpp),
// whose models turn it back into exactly that sequence.
//
// The code. The recording is cut into encoder frames of 80 ms (1280 samples at 16 kHz), frame f
// starting at 0.08 f s. A frame is quiet (digital silence: the joint says blank, advance 1) or
// carries one token: a chord of sine tones, each of amplitude `toneAmplitude`, at whole multiples
// of 100 Hz: the pilot at 400 Hz, then one tone per set bit at 600 + 200 i Hz for
//   bits 0-12   the token id (ids 0 to 8191),
//   bits 13-15  the duration in frames (1 to 4; the duration bin under the default TDT bins),
//   bit 16      even parity over bits 0-15.
// Every tone starts at phase 0 with the frame and fades in and out over 5 ms at its edges; a
// token of duration d is followed by d - 1 quiet frames, which the decoder jumps over. The
// chord sits below 4 kHz and is stationary in the frame's middle, so resampling (libsoxr from
// 44.1 kHz, say), 16-bit quantisation and any length leave it intact.
//
// The models. The preprocessor's "mel" channel c (c <= 80; the others are 0) is the amplitude
// of the c × 100 Hz component over the 160 samples centred on each 10 ms mel frame (frame m
// centred on sample 160 m, zero beyond the signal, zero from "mel_length" =
// audio_length / 160 + 1 on). The
// encoder reads encoder frame w from the minimum over its central mel frames 8w + 2 … 8w + 6
// (samples 240 to 1040 of the frame): pilot at least half `toneAmplitude`, bit i set when its
// tone has at least half the pilot's amplitude, parity even, duration 1-4, id below the blank
// id, and w below "encoder_length" = (mel_length - 1) / 8 + 1; otherwise the frame is blank.
// Windows may start at any whole frame of the recording (150 samples off one still reads
// exactly); a token comes back at the window frame that carries it.
//
// Rules for plans that must come back exactly:
// - Decoders emit no token whose advance reaches the end of the window and the last window's
//   flush re-reads its last two frames, so end every recording (and every window decoded
//   alone) with at least two quiet frames.
// - A model window (240,000 samples, 187 whole frames) emits at most 150 tokens: keep plans
//   below that density, for example one token in every second frame.
// - Silence-aligned chunk boundaries need two quiet frames in a row (the boundary energy
//   spans a frame on each side).
//
// The ordinal form, for transducers that call the joint again at the same frame after each token
// (the streaming engines' RNNT decoders, which use no durations): `ordinalToken` puts the token's
// ordinal mod 8 (its index among the ordinal tokens since the start) into bits 13-15 and takes
// one frame. Their coded models count emissions in the decoder state and emit a frame's token
// only while the count matches its ordinal, so a token comes back exactly once, equal neighbours
// included. `marker` plants an id that such a model does not count (the end-of-utterance token),
// and `calibration` two frames that carry every tone and no token (ids 8191 and 8190), which
// readers of per-bin standardised features need in every window (StreamingCodedModels.hpp). The
// Parakeet reading above sees ordinals 1-4 as durations: keep the forms apart.
class CodedSpeech {
public:
    static constexpr double toneAmplitude = 0.04;
    static constexpr int idBits = 13;
    static constexpr int maxDuration = 4;

    struct PlantedToken {
        int id;
        int frame;     // the encoder frame that carries it, counted from the recording's start
        int duration;  // in frames
        // Set for the ordinal form: the code's bits 13-15, which then hold no duration.
        std::optional<int> ordinal{};
        bool sustained = false;  // the chord lasts all `duration` frames

        bool operator==(const PlantedToken&) const = default;
    };

    // Appends a frame carrying `id` and duration - 1 quiet frames. Throws std::invalid_argument
    // for an id outside 0-8191 or a duration outside 1-4.
    CodedSpeech& token(int id, int duration = 1);
    // Appends a chord carrying `id` with duration `frames` (2-4) that sounds through all its frames,
    // fading only at its outer edges, then a quiet frame. Audio that reaches a recording at any
    // sample offset (played through a sound server, say) still reads each such token exactly once:
    // some encoder frame's central stretch lies inside the chord, and the duration makes the
    // decoder jump past the chord's other frame.
    CodedSpeech& sustained(int id, int frames = 2);
    // Appends each id with duration 1, back to back.
    CodedSpeech& tokens(std::initializer_list<int> ids);
    CodedSpeech& quiet(int frames);
    // One frame carrying `id` (0-8191) and the next ordinal mod 8.
    CodedSpeech& ordinalToken(int id);
    CodedSpeech& ordinalTokens(std::initializer_list<int> ids);
    // One frame carrying `id` with ordinal bits 0, not counted and not among `planted()`.
    CodedSpeech& marker(int id);
    // Two frames carrying every tone between them, no token and no ordinal.
    CodedSpeech& calibration();

    int frameCount() const { return frameCount_; }
    const std::vector<PlantedToken>& planted() const { return planted_; }
    std::vector<int> ids() const;

    // frameCount() × 0.08 s of audio at `sampleRate`, which must give whole samples per frame
    // (8, 11.025, 16, 22.05, 32, 44.1, 48 kHz ...; std::invalid_argument otherwise).
    std::vector<float> samples(double sampleRate = 16000) const;

private:
    struct Frame {
        int frame;
        unsigned tones;
    };

    std::vector<PlantedToken> planted_;
    // Markers and calibration frames: sounding, but not planted tokens.
    std::vector<Frame> extraFrames_;
    int frameCount_ = 0;
    int nextOrdinal_ = 0;
};

}  // namespace testsupport
