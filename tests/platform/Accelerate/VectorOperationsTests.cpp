#include "platform/Accelerate/VectorOperations.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace platform::accelerate {
namespace {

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
