#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/CoreML/MLModel.hpp"

namespace testsupport {

// Time spent inside the computations of timed models, and their number of predictions, summed
// over all timed models; benchmarks reset them as they need.
extern std::atomic<std::int64_t> modelNanoseconds;
extern std::atomic<std::int64_t> predictionCount;

// A compiled model whose every prediction is timed where the computation runs.
std::shared_ptr<platform::coreml::MLModel> timedModel(const std::filesystem::path& compiled);

}  // namespace testsupport
