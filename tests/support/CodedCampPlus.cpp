/*
 * Builds two TorchScript fixtures whose shapes chain, so a waveform's first four samples show up
 * at the head of the speaker embedding, padded by 188 zeros to reach 192.
 */
#include "tests/support/CodedCampPlus.hpp"

namespace testsupport {

using Type = FixtureModel::DataType;

// Multiplying by 1.0 returns a new tensor rather than a view into the input waveform.
FixtureModel codedCampPlusPreprocessor() {
    return FixtureModel("CamPlusPreprocessor")
        .rangedInput("waveform", Type::float32, {1, 16000}, {{1, 1}, {4, -1}})
        .output("features", Type::float32, {1, 4})
        .source("def forward(self, waveform):\n    return waveform[:, 0:4] * 1.0\n");
}

FixtureModel codedCampPlusNetwork() {
    return FixtureModel("CamPlusPlus")
        .input("feats", Type::float32, {1, 4})
        .output("embedding", Type::float32, {1, 192})
        .source("def forward(self, feats):\n    return torch.cat([feats, torch.zeros([1, 188])], 1)\n");
}

}  // namespace testsupport
