/*
 * Tests the CodedSpeakers test fixture itself, which renders a scripted conversation as audio
 * where each speaker is a pair of tones. Tests built on it rely on two things: the tones can be
 * told apart in mel features, and the reference segments match the audio. The first is checked by
 * running rendered audio through two spectrogram front ends, the second by comparing turns,
 * reference and samples. Turns that cannot be coded must be refused with an exception.
 */
#include "tests/support/CodedSpeakers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "Sonavox/Diarizer/DiarizationDER.hpp"
#include "Sonavox/Shared/AudioConverter.hpp"
#include "Sonavox/Shared/AudioMelSpectrogram.hpp"

namespace testsupport {
namespace {

using sonavox::AudioMelSpectrogram;

// The Sortformer engines' front end, and an 80-band one with another window, no pre-emphasis and a
// clamped floor.
struct FrontEnd {
    // Used only to tell the front ends apart in failure messages.
    const char* name;
    int nMels;
    AudioMelSpectrogram mel;
};

std::vector<FrontEnd> frontEnds() {
    std::vector<FrontEnd> frontEnds;
    frontEnds.push_back({"128 bands", 128, AudioMelSpectrogram(16000, 128, 512, 160, 400, 0.97f)});
    frontEnds.push_back({"80 bands", 80,
                         AudioMelSpectrogram(16000, 80, 512, 160, 400, 0, 1, 1e-10f,
                                             AudioMelSpectrogram::LogFloorMode::clamped, true)});
    return frontEnds;
}

TEST(CodedSpeakersFixture, EveryToneHasABandOfItsOwn) {
    for (auto& frontEnd : frontEnds()) {
        // A set drops duplicates, so two tones sharing a band would leave fewer than two bands per
        // speaker.
        std::set<int> bands;
        for (const auto& speaker : CodedSpeakers::melBands(frontEnd.nMels)) {
            bands.insert(speaker.begin(), speaker.end());
        }
        EXPECT_EQ(bands.size(), 2u * CodedSpeakers::speakerCount) << frontEnd.name;
    }
}

// Away from turn edges, a speaker's two bands are present exactly on the frames of its turns, by a
// wide margin (in natural-log units), after conversion from 44.1 kHz and with up to three speakers
// at once.
TEST(CodedSpeakersFixture, TonesLandInTheirBandsExactlyWhileTheSpeakerTalks) {
    CodedSpeakers conversation;
    // Speakers 0, 1 and 2 overlap from 1.2 to 1.5 s, which is the three-voice case.
    conversation.turn(0, 0.2, 1.5).turn(1, 1.0, 2.4).turn(2, 1.2, 2.0).turn(3, 2.6, 3.0);
    // The remaining speakers follow one by one, each for 0.4 s after a pause of 0.1 s; speaker 4
    // talks from 3.1 to 3.5 s.
    for (int speaker = 4; speaker < CodedSpeakers::speakerCount; ++speaker) conversation.then(speaker, 0.4, 0.1);
    conversation.length(conversation.duration() + 0.3);
    const auto audio = sonavox::AudioConverter().resample(conversation.samples(44100), 44100);
    ASSERT_EQ(audio.size(), static_cast<std::size_t>(std::llround(conversation.duration() * 16000)));

    for (auto& frontEnd : frontEnds()) {
        const auto bands = CodedSpeakers::melBands(frontEnd.nMels);
        const auto features = frontEnd.mel.computeFlatTransposed(audio);
        const int bandCount = frontEnd.nMels;
        const double hop = frontEnd.mel.hopLength() / 16000.0;
        // A frame sees half an FFT length of audio on either side of its centre. Closer than that
        // plus the fade to an edge, it mixes tone with silence or with a partly faded tone.
        const double reach = frontEnd.mel.nFFT() / 2.0 / 16000.0 + CodedSpeakers::fadeSeconds;
        for (int speaker = 0; speaker < CodedSpeakers::speakerCount; ++speaker) {
            // Opposite infinities let the first value on each side replace its starting point.
            float lowestPresent = INFINITY, highestAbsent = -INFINITY;
            for (int frame = 0; frame < features.melLength; ++frame) {
                const double centre = frame * hop;
                bool present = false, nearEdge = false;
                // Any turn's edge spreads its tones' energy over the whole spectrum for a frame or two.
                for (const auto& turn : conversation.turns()) {
                    nearEdge = nearEdge || std::abs(centre - turn.start) < reach || std::abs(centre - turn.end) < reach;
                    if (turn.speaker == speaker) present = present || (centre >= turn.start && centre < turn.end);
                }
                if (nearEdge) continue;
                for (const int band : bands[speaker]) {
                    // The features are stored frame by frame: with 80 bands, band 5 of frame 2 is
                    // at index 165.
                    const float value = features.mel[frame * bandCount + band];
                    (present ? lowestPresent : highestAbsent) = present ? std::min(lowestPresent, value)
                                                                        : std::max(highestAbsent, value);
                }
            }
            // The weakest present value is compared with the strongest absent one. A gap of 5 in
            // natural logs is a factor of about 148.
            EXPECT_GT(lowestPresent, highestAbsent + 5) << frontEnd.name << ", speaker " << speaker;
        }
    }
}

TEST(CodedSpeakersFixture, ReferenceAndAudioAgree) {
    CodedSpeakers conversation;
    // The third argument is the gap after the previous turn, and a negative gap overlaps it: the
    // second turn starts at 1.5 - 0.2 = 1.3 s.
    conversation.then(2, 1.0, 0.5).then(5, 0.5, -0.2).length(3);
    EXPECT_EQ(conversation.turns(), (std::vector<CodedSpeakers::Turn>{{2, 0.5, 1.5}, {5, 1.3, 1.8}}));
    EXPECT_EQ(conversation.reference(),
              (std::vector<sonavox::DERSpeakerSegment>{{"2", 0.5, 1.5}, {"5", 1.3, 1.8}}));
    EXPECT_EQ(sonavox::DiarizationDER::compute(conversation.reference(), conversation.reference(), 0.01, 0).der, 0);

    const auto samples = conversation.samples(16000);
    ASSERT_EQ(samples.size(), 48000u);
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const double time = n / 16000.0;
        // The turns overlap, so speech is continuous from 0.5 to 1.8 s, and samples outside it
        // must be exactly zero.
        if (time < 0.5 || time >= 1.8) {
            ASSERT_EQ(samples[n], 0.0f) << "sample " << n;
        }
    }
    // Samples 16000 to 20800 cover 1.0 to 1.3 s, where speaker 2 talks alone. One tone could not
    // exceed its own amplitude, so a peak above 1.5 times that shows both tones sounding together.
    EXPECT_GT(*std::max_element(samples.begin() + 16000, samples.begin() + 20800), 1.5 * CodedSpeakers::toneAmplitude);
}

TEST(CodedSpeakersFixture, RefusesTurnsThatCannotBeCoded) {
    CodedSpeakers conversation;
    conversation.turn(1, 1, 2);
    EXPECT_THROW(conversation.turn(8, 0, 1), std::invalid_argument);
    EXPECT_THROW(conversation.turn(-1, 0, 1), std::invalid_argument);
    EXPECT_THROW(conversation.turn(0, -0.1, 1), std::invalid_argument);
    EXPECT_THROW(conversation.turn(0, 1, 1), std::invalid_argument);
    // A speaker cannot overlap itself, and this turn would cut into the one from 1 to 2 s. The
    // turn below merely touches its end, which is allowed.
    EXPECT_THROW(conversation.turn(1, 1.5, 3), std::invalid_argument);
    EXPECT_NO_THROW(conversation.turn(1, 2, 3));
}

}  // namespace
}  // namespace testsupport
