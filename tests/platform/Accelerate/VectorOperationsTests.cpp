#include "platform/Accelerate/VectorOperations.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "platform/AVFAudio/AVAudioPCMBuffer.hpp"
#include "platform/Accelerate/DFT.hpp"
#include "platform/Accelerate/Float16.hpp"

namespace platform::accelerate {
namespace {

// Broken caller contracts stop the process in every build type, before any memory is touched.
TEST(Preconditions, UnequalLengthsAndMissingChannelsAreFatalInEveryBuild) {
    std::vector<float> three(3);
    std::vector<float> two(2);
    std::vector<Float16Bits> halves(2);
    EXPECT_DEATH(dotProduct(three, two), "precondition failed: buffers of unequal lengths");
    EXPECT_DEATH(add(three, three, two), "precondition failed");
    EXPECT_DEATH(convertFloatToFloat16(three, halves), "precondition failed");
    EXPECT_DEATH(
        {
            auto setup = DFTSetup::makeForward(8);
            setup->execute(three, three, three, three);
        },
        "precondition failed");
    const auto format = avfaudio::AVAudioFormat::make(avfaudio::AVAudioCommonFormat::pcmFormatFloat32, 16000, 2, false);
    const auto buffer = avfaudio::AVAudioPCMBuffer::make(*format, 4);
    EXPECT_DEATH(buffer->floatChannelData(2), "precondition failed: no such channel");
}

TEST(VectorOperations, CopyStridedWalksBothStrides) {
    const std::vector<float> source{0, 1, 2, 3, 4, 5, 6, 7};
    std::vector<float> destination(12, -1);
    copyStrided(4, source.data(), 2, destination.data(), 3);
    EXPECT_EQ(destination, (std::vector<float>{0, -1, -1, 2, -1, -1, 4, -1, -1, 6, -1, -1}));

    std::vector<float> contiguous(3, -1);
    copyStrided(3, source.data() + 5, 1, contiguous.data(), 1);
    EXPECT_EQ(contiguous, (std::vector<float>{5, 6, 7}));

    std::vector<float> backwards(3, -1);
    copyStrided(3, source.data() + 6, -3, backwards.data(), 1);
    EXPECT_EQ(backwards, (std::vector<float>{6, 3, 0}));

    copyStrided(0, source.data(), 1, backwards.data(), 1);
    copyStrided(-2, source.data(), 1, backwards.data(), 1);
    EXPECT_EQ(backwards, (std::vector<float>{6, 3, 0}));
}

}  // namespace
}  // namespace platform::accelerate
