#pragma once

#include "tests/support/FixtureModel.hpp"

namespace testsupport {

// The CAM++ pair as TorchScript models: "CamPlusPreprocessor" takes a "waveform" [1, N] of any N
// from 4 on and gives its first four values as "features" [1, 4]; "CamPlusPlus" takes them as
// "feats" and gives "embedding" [1, 192]: the four values, then zeros.
FixtureModel codedCampPlusPreprocessor();
FixtureModel codedCampPlusNetwork();

}  // namespace testsupport
