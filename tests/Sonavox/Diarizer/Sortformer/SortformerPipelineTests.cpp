#include <gtest/gtest.h>

#include "Sonavox/Diarizer/Sortformer/SortformerFeatureLoader.hpp"
#include "Sonavox/Diarizer/Sortformer/SortformerModels.hpp"
#include "Sonavox/Diarizer/Sortformer/SortformerStateUpdater.hpp"
#include "tests/support/CodedSortformer.hpp"
#include "tests/support/CodedSpeakers.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

// A recording through the loader, the coded model and the state updater, chunk by chunk: the
// confirmed probabilities are the speakers' turns frame by frame, also after the speaker cache has
// filled and been compressed, and the last frames of the recording are confirmed too.
TEST(SortformerPipeline, ConfirmsEveryFrameOfACodedRecording) {
    testsupport::CodedSpeakers speakers;
    speakers.turn(0, 0.5, 6.0).turn(1, 6.5, 12.0).turn(2, 11.0, 18.0).turn(3, 18.5, 24.0).turn(0, 24.5, 31.5);
    speakers.length(32);
    const auto config = SortformerConfig::default_();
    const testsupport::TemporaryDirectory folder;
    const SortformerModels models(config, testsupport::codedSortformerModel(config).load(folder.path()), 0);
    const SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    SortformerFeatureLoader loader(config, speakers.samples());
    std::vector<float> confirmed;
    int compressions = 0;
    while (const auto chunk = loader.next()) {
        const auto output = models.runMainModel(chunk->chunkFeatures, chunk->chunkLength, state.spkcache,
                                                state.spkcacheLength, state.fifo, state.fifoLength, config);
        const bool full = state.spkcacheLength == config.spkcacheLen && state.spkcachePreds;
        // The valid output frames only; a partly filled frame counts as a frame.
        const std::span<const float> embeddings(output.chunkEmbeddings.data(),
                                                static_cast<std::size_t>(output.chunkLength * 512));
        const auto result = updater.streamingUpdate(state, embeddings, output.predictions, (chunk->leftOffset + 7) / 8,
                                                    (chunk->rightOffset + 7) / 8);
        compressions += full && state.fifoLength < config.fifoLen;
        confirmed.insert(confirmed.end(), result.confirmed.begin(), result.confirmed.end());
    }
    const auto frames = static_cast<std::int64_t>(confirmed.size()) / 4;
    EXPECT_EQ(frames, (loader.featLength + 7) / 8);
    EXPECT_GT(compressions, 0);
    EXPECT_EQ(state.spkcacheLength, config.spkcacheLen);
    int checked = 0;
    for (std::int64_t t = 0; t < frames; ++t) {
        const double start = 0.08 * static_cast<double>(t), end = start + 0.08;
        for (int k = 0; k < 4; ++k) {
            bool inside = false, near = false;
            for (const auto& turn : speakers.turns()) {
                if (turn.speaker != k) continue;
                inside |= turn.start <= start && end <= turn.end;
                near |= std::abs(turn.start - start) < 0.1 || std::abs(turn.end - end) < 0.1 ||
                        (turn.start > start && turn.start < end) || (turn.end > start && turn.end < end);
            }
            if (near) continue;
            ASSERT_EQ(confirmed[t * 4 + k], inside ? 0.95f : 0.05f) << "frame " << t << ", speaker " << k;
            ++checked;
        }
    }
    EXPECT_GT(checked, 1400);
}

}  // namespace
}  // namespace sonavox
