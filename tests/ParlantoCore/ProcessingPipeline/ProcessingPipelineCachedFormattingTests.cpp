#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <numeric>

#include "ParlantoCore/ProcessingPipeline/ProcessingPipeline.hpp"
#include "tests/ParlantoCore/ProcessingPipeline/PipelineFakes.hpp"
#include "tests/ParlantoCore/ProcessingPipeline/ProcessingPipelineInspector.hpp"

namespace parlanto::core {
namespace {

using namespace pipelinefakes;

// What a revision may reuse for the samples before a position: the checkpoint's formatting when it
// ends there or earlier, then only the window pieces that end after it.
TEST(ProcessingPipelineCachedFormatting, APieceEndingWhereTheCheckpointEndsIsInTheCheckpoint) {
    std::mutex mutex;
    std::vector<std::size_t> checkpoints;
    ProcessingPipeline pipeline(std::make_shared<ReconcilingSampleWords>(), std::make_shared<CapitalisingFormatter>(),
                                224'000, 8'000, nullptr, 720'000, 240'000, [&](std::size_t end, bool success) {
                                    std::lock_guard lock(mutex);
                                    if (success) checkpoints.push_back(end);
                                });
    pipeline.start(UUID(), TextStyle::cleaned, {});
    // Thirty words of 1.5 s, each ending with the pause that closes its window: 720,000 samples.
    std::vector<int> words(30);
    std::iota(words.begin(), words.end(), 101);
    pipeline.append(spoken(words));
    pipeline.waitForIdle();
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(checkpoints, std::vector<std::size_t>{720'000});
    }
    // The last word's window is decoded once audio follows its pause.
    pipeline.append(std::vector<float>(24'000, 0.0f));
    pipeline.waitForIdle();

    const ProcessingPipelineInspector inspector(pipeline);
    const auto checkpoint = *inspector.checkpoint();
    const auto cache = inspector.formattingCache();
    ASSERT_TRUE(std::ranges::any_of(cache, [](const auto& entry) { return entry.sampleEnd == 720'000; }));
    EXPECT_EQ(inspector.cachedFormatting(744'000), std::vector<FormattingRevision::Cache>{checkpoint.cache});
    EXPECT_EQ(inspector.cachedFormatting(720'000), std::vector<FormattingRevision::Cache>{checkpoint.cache});
    // Before its end the checkpoint takes no part: the pieces up to there.
    std::vector<FormattingRevision::Cache> before;
    for (const auto& entry : cache) {
        if (entry.sampleEnd <= 719'999) before.push_back(entry.value);
    }
    EXPECT_EQ(inspector.cachedFormatting(719'999), before);
    pipeline.cancel();
}

}  // namespace
}  // namespace parlanto::core
