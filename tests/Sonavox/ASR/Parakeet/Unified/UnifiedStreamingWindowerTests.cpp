#include "Sonavox/ASR/Parakeet/Unified/UnifiedStreamingWindower.hpp"

#include <gtest/gtest.h>

namespace sonavox {
namespace {

using Plan = UnifiedStreamingWindower::WindowPlan;

UnifiedStreamingWindower windower2080() { return UnifiedStreamingWindower({70, 13, 13, 16000, 1280, 128, 2, 640, 1024, 10}); }

TEST(UnifiedStreamingWindower, WorkedExampleOfThe2080Preset) {
    auto windower = windower2080();
    EXPECT_EQ(windower.nextWindow(33279, false), std::nullopt);
    EXPECT_EQ(windower.consumedSamples, 0);
    EXPECT_EQ(windower.nextWindow(33280, false), (Plan{0, 33280, 0, 13}));
    EXPECT_EQ(windower.nextWindow(33280 + 16639, false), std::nullopt);
    for (const std::int64_t end : {49920, 66560, 83200, 99840, 116480}) {
        EXPECT_EQ(windower.nextWindow(140000, false), (Plan{0, end, 0, 13}));
    }
    EXPECT_EQ(windower.nextWindow(140000, false), (Plan{10240, 133120, 8, 13}));
    EXPECT_EQ(windower.nextWindow(140000, false), std::nullopt);
    // 140,000 - 122,880 = 17,120 rounds up to frame 14.
    EXPECT_EQ(windower.nextWindow(140000, true), (Plan{17920, 140000, 14, 0}));
    EXPECT_TRUE(windower.finalFlushEmitted);
    EXPECT_EQ(windower.nextWindow(140000, true), std::nullopt);
    EXPECT_EQ(windower.nextWindow(1000000, false), std::nullopt);
    // The manager owns `decodedFrames`.
    EXPECT_EQ(windower.decodedFrames, 0);
}

TEST(UnifiedStreamingWindower, EndsOfTheStream) {
    {
        // Nothing ever arrived.
        auto windower = windower2080();
        EXPECT_EQ(windower.nextWindow(0, true), std::nullopt);
        EXPECT_FALSE(windower.finalFlushEmitted);
    }
    {
        // Shorter than the first need.
        auto windower = windower2080();
        EXPECT_EQ(windower.nextWindow(5000, true), (Plan{0, 5000, 0, 0}));
        EXPECT_EQ(windower.nextWindow(5000, true), std::nullopt);
    }
    {
        // Exactly at the next target: that window is final, no flush follows.
        auto windower = windower2080();
        EXPECT_EQ(windower.nextWindow(33280, true), (Plan{0, 33280, 0, 0}));
        EXPECT_EQ(windower.nextWindow(33280, true), std::nullopt);
    }
    {
        // The stream ends where the last ordinary window ended: one flush window decodes its look-ahead.
        auto windower = windower2080();
        EXPECT_EQ(windower.nextWindow(49920, false), (Plan{0, 33280, 0, 13}));
        EXPECT_EQ(windower.nextWindow(33280, true), (Plan{0, 33280, 0, 0}));
        EXPECT_EQ(windower.nextWindow(33280, true), std::nullopt);
    }
    {
        // With more than a step left at the end, ordinary windows come first.
        auto windower = windower2080();
        EXPECT_EQ(windower.nextWindow(60000, true), (Plan{0, 33280, 0, 13}));
        EXPECT_EQ(windower.nextWindow(60000, true), (Plan{0, 49920, 0, 13}));
        EXPECT_EQ(windower.nextWindow(60000, true), (Plan{0, 60000, 0, 0}));
    }
}

}  // namespace
}  // namespace sonavox
