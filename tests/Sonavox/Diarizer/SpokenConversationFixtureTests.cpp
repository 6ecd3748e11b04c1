/*
 * Checks the spoken conversation fixture itself, so that diarizer tests can rely on its reference
 * turns. The first test compares the turns with the rendered samples: sound where a turn begins,
 * exact zeros outside the turns. The second runs the rendered audio through a small model built
 * around pitchBandSource and counts how many voiced frames fall into the band numbered like the
 * speaking voice.
 */
#include "tests/support/SpokenConversation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Sonavox/Diarizer/DiarizationDER.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"
#include "tests/support/FixtureModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace testsupport {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

TEST(SpokenConversationFixture, TurnsLieExactlyWhereTheAudioHasEnergy) {
    const auto rendered = SpokenConversation::standard(4, true).render();
    ASSERT_EQ(rendered.reference.size(), 8u);
    EXPECT_EQ(sonavox::DiarizationDER::compute(rendered.reference, rendered.reference, 0.01, 0).der, 0);

    std::vector<bool> inside(rendered.samples.size(), false);
    int overlaps = 0;
    for (std::size_t i = 0; i < rendered.reference.size(); ++i) {
        const auto& turn = rendered.reference[i];
        // Seconds become sample positions by rounding, because a time stored a hair below its
        // sample would be truncated to the sample before.
        const auto first = static_cast<std::size_t>(std::llround(turn.start * 16000));
        const auto last = static_cast<std::size_t>(std::llround(turn.end * 16000));
        ASSERT_LT(first, last);
        ASSERT_LE(last, rendered.samples.size());
        // The turns are merged into one mask, so samples shared by overlapping turns are simply
        // marked twice.
        std::fill(inside.begin() + first, inside.begin() + last, true);
        // Each turn is compared with its direct predecessor alone, which relies on the reference
        // being listed in start order.
        if (i > 0 && turn.start < rendered.reference[i - 1].end) ++overlaps;
        // Each turn starts with speech (unless another voice overlaps it there).
        if (i == 0 || turn.start >= rendered.reference[i - 1].end) {
            // The very first sample of the turn has to be this loud, so a voice that fades in from
            // zero would fail.
            EXPECT_GT(std::abs(rendered.samples[first]), 0.01f);
        }
    }
    EXPECT_GT(overlaps, 0);
    for (std::size_t n = 0; n < inside.size(); ++n) {
        if (!inside[n]) {
            ASSERT_EQ(rendered.samples[n], 0.0f) << "sample " << n;
        }
    }
    // At least 4,800 samples, 0.3 s at 16 kHz, must follow the end of the last listed turn.
    EXPECT_GE(rendered.samples.size(), static_cast<std::size_t>(rendered.reference.back().end * 16000) + 4800);
}

// The pitch reader puts nearly every voiced frame of a voice into that voice's band.
TEST(SpokenConversationFixture, EachVoiceSpeaksInItsOwnPitchBand) {
    const auto rendered = SpokenConversation::standard(4).render();
    const std::vector<double> edges(SpokenConversation::pitchBandEdges().begin(),
                                    SpokenConversation::pitchBandEdges().end());
    const auto samples = static_cast<std::int64_t>(rendered.samples.size());
    // One frame for every 160 samples makes 100 frames a second, which is why turn times are
    // multiplied by 100 below.
    const auto frames = samples / 160 + 1;
    const TemporaryDirectory folder;
    const auto model = FixtureModel("PitchBands")
                           .input("audio", MLMultiArrayDataType::float32, {1, samples})
                           .output("bands", MLMultiArrayDataType::int32, {1, frames})
                           .source(pitchBandSource(edges) +
                                   "\ndef forward(self, audio):\n"
                                   "    return self.pitch_bands(audio).int().reshape(1, -1)\n")
                           .load(folder.path());
    auto audio = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, samples}, MLMultiArrayDataType::float32);
    audio->writeFloats(0, rendered.samples);
    const auto output = model->prediction(platform::coreml::MLDictionaryFeatureProvider({{"audio", audio}}));
    const auto bands = output->featureValue("bands")->multiArrayValue()->floats();
    ASSERT_EQ(static_cast<std::int64_t>(bands.size()), frames);

    std::vector<int> voiced(SpokenConversation::voiceCount, 0), inBand(SpokenConversation::voiceCount, 0);
    for (const auto& turn : rendered.reference) {
        const int voice = std::stoi(turn.speaker);
        // The last three frames of a turn are left out: a turn from 1.0 s to 2.0 s is read from
        // frame 100 to frame 196.
        for (auto frame = static_cast<std::int64_t>(turn.start * 100); frame < turn.end * 100 - 3; ++frame) {
            // A negative band marks an unvoiced frame, which counts neither for nor against the
            // voice.
            if (bands[frame] < 0) continue;
            ++voiced[voice];
            inBand[voice] += bands[frame] == voice;
        }
    }
    for (int voice = 0; voice < SpokenConversation::voiceCount; ++voice) {
        // Without this minimum, a voice with no voiced frames would pass the next check as 0 >= 0.
        ASSERT_GT(voiced[voice], 50) << "voice " << voice;
        EXPECT_GE(inBand[voice], 0.9 * voiced[voice]) << "voice " << voice << ": " << inBand[voice] << " of "
                                                      << voiced[voice];
    }
    // Outside the turns nothing is voiced.
    for (std::int64_t frame = 0; frame < static_cast<std::int64_t>(rendered.reference.front().start * 100) - 3; ++frame) {
        // This looks at the lead-in before the first turn, again stopping three frames short of
        // the speech.
        EXPECT_EQ(bands[frame], -1) << "frame " << frame;
    }
}

}  // namespace
}  // namespace testsupport
