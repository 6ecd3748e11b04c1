/*
 * Pins down the chunk sizes of the Nemotron engine and the layout of the mel features computed for
 * them. Audio becomes a float array of shape 1 × bands × frames, checked by shape and then value
 * by value against the shared spectrogram code, which stores frames first.
 */
#include "Sonavox/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"

#include <gtest/gtest.h>

#include "Sonavox/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "Sonavox/Shared/AudioMelSpectrogram.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/CaseIterableTesting.hpp"

namespace sonavox {
namespace {

TEST(NemotronChunkSize, CasesRepositoriesAndSubdirectories) {
    testsupport::expectCasesWithRawValues<NemotronChunkSize, std::int64_t>(
        {{NemotronChunkSize::ms2240, 2240}, {NemotronChunkSize::ms1120, 1120}, {NemotronChunkSize::ms560, 560}});
    // A number that is no listed size gives no value; it is not rounded to the nearest case.
    EXPECT_EQ(fromRawValue<NemotronChunkSize>(std::int64_t{1000}), std::nullopt);
    for (const auto size : allCases<NemotronChunkSize>()) {
        // The folder name is kept in two places, and this holds them together. Comparing optionals
        // also makes a repository without a sub-path fail.
        EXPECT_EQ(std::optional<std::string_view>(subdirectory(size)), subPath(repo(size)));
    }
    EXPECT_EQ(repo(NemotronChunkSize::ms560), Repo::nemotronStreaming560);
    EXPECT_EQ(subdirectory(NemotronChunkSize::ms560), "nemotron_coreml_560ms");
}

TEST(NemotronMelExtractor, ShapesOfEachChunkLengthAndOfNoInput) {
    const NemotronMelExtractor extractor(128);
    EXPECT_EQ(extractor.hopLength, 160);
    // Frames are samples / 160 rounded down, plus one: 8960 / 160 + 1 = 57, and a single sample
    // still gives 1.
    for (const auto& [samples, frames] : {std::pair{35840, 225}, {17920, 113}, {8960, 57}, {1, 1}}) {
        const auto mel = extractor.melSpectrogram(testsupport::sineWave(440, 16000, samples));
        EXPECT_EQ(mel->shape(), (std::vector<std::int64_t>{1, 128, frames})) << samples;
        EXPECT_EQ(mel->dataType(), platform::coreml::MLMultiArrayDataType::float32);
    }
    const auto empty = extractor.melSpectrogram({});
    // No input gives one silent frame, not a zero-length axis.
    EXPECT_EQ(empty->shape(), (std::vector<std::int64_t>{1, 128, 1}));
    for (const float value : empty->floats()) EXPECT_EQ(value, 0.0f);
}

TEST(NemotronMelExtractor, IsTheFrontEndsFrameMajorMatrixTransposed) {
    const NemotronMelExtractor extractor(80);
    const auto tone = testsupport::sineWave(1000, 16000, 3200);
    // These settings have to match the extractor's own, as the values are compared exactly below.
    AudioMelSpectrogram reference(16000, 80, 512, 160, 400, 0.97f, 1, 5.9604645e-8f,
                                  AudioMelSpectrogram::LogFloorMode::additive, false);
    const auto flat = reference.computeFlatTransposed(tone);
    const auto mel = extractor.melSpectrogram(tone);
    ASSERT_EQ(mel->shape()[2], flat.numFrames);
    for (std::int64_t t = 0; t < flat.numFrames; ++t) {
        // Band 2 of frame 3 is at 3 * 80 + 2 = 242 in the flat matrix and at {0, 2, 3} in the
        // array.
        for (std::int64_t m = 0; m < 80; ++m) ASSERT_EQ(mel->get({0, m, t}), flat.mel[t * 80 + m]) << t << " " << m;
    }
    // A steady tone peaks in the same band in every inner frame.
    std::int64_t peakBand = -1;
    // Three frames at both ends are skipped, where the analysis window can reach beyond the tone.
    // Of 21 frames, 3 to 17 are checked.
    for (std::int64_t t = 3; t + 3 < flat.numFrames; ++t) {
        std::int64_t best = 0;
        for (std::int64_t m = 1; m < 80; ++m)
            if (mel->get({0, m, t}) > mel->get({0, best, t})) best = m;
        if (peakBand < 0) peakBand = best;
        EXPECT_EQ(best, peakBand) << t;
    }
}

}  // namespace
}  // namespace sonavox
