/*
 * Provides an audio encoder whose output shows which samples went into which frame, once as a
 * bundle on disk and once in process. Both share one interface and the same formula, but differ in
 * number type and memory layout, so a reader can be tested against packed and padded rows.
 */
#include "tests/support/CodedMimiEncoder.hpp"

#include "tests/support/FixtureModel.hpp"

namespace testsupport::codedpockettts {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

FixtureModel encoder(MLMultiArrayDataType type, int width) {
    return std::move(FixtureModel("mimi_encoderv2")
                         .input("audio", MLMultiArrayDataType::float32, {1, 1, 240000})
                         .output("conditioning", type, {1, 125, width}));
}

}  // namespace

// The frame means [1, 125, 1] and the offsets [1, 1, width] broadcast to the full output. The step
// stays 1/1024 for any width: a constant input of 0.5 gives 1.0 at d = 512.
std::filesystem::path writeCodedMimiEncoder(const std::filesystem::path& folder, int width) {
    return encoder(MLMultiArrayDataType::float32, width)
        .source("def forward(self, audio):\n"
                "    means = audio.reshape(125, 1920).mean(dim=1).reshape(1, 125, 1)\n"
                "    return means + torch.arange(" + std::to_string(width) + ").float().reshape(1, 1, " + std::to_string(width) + ") / 1024.0\n")
        .write(folder);
}

std::shared_ptr<platform::coreml::MLModel> stridedHalfPrecisionMimiEncoder() {
    return encoder(MLMultiArrayDataType::float16, 1024).scripted([](const FixtureModel::Features& inputs, platform::coreml::MLState*) {
        const auto audio = inputs.at("audio").multiArrayValue()->floats();
        // Each row has 1040 elements for 1024 values, so frame 1 starts at element 1040; a reader
        // that assumes packed rows would look for it at 1024, in the padding.
        auto storage = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{125 * 1040}, MLMultiArrayDataType::float16);
        auto conditioning = MLMultiArray::view(storage, 0, {1, 125, 1024}, {125 * 1040, 1040, 1});
        for (std::int64_t frame = 0; frame < 125; ++frame) {
            double sum = 0;
            for (std::int64_t i = 0; i < 1920; ++i) sum += audio[static_cast<std::size_t>(frame * 1920 + i)];
            // Half precision has a spacing of 1/1024 between 1 and 2, so neighbouring values stay
            // distinct below 2 but can merge above it.
            for (std::int64_t d = 0; d < 1024; ++d) conditioning->set({0, frame, d}, sum / 1920 + static_cast<double>(d) / 1024);
        }
        return FixtureModel::Features{{"conditioning", conditioning}};
    });
}

}  // namespace testsupport::codedpockettts
