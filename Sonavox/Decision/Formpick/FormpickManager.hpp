#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Sonavox/Decision/Formpick/FormpickResult.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/Network/URL.hpp"

namespace sonavox {

// Picks, for a context text, the best of 2 to 32 option texts with a byte-level classifier: the
// texts reach the model as UTF-8 bytes, one token per byte. It keeps no state between scores, so
// several threads may score at once.
class FormpickManager {
public:
    static constexpr int contextByteLimit = 224;
    static constexpr int optionByteLimit = 96;
    static constexpr int maximumOptions = 32;

    // Throws `FormpickError::invalidModel` unless the model has the classifier's interface.
    explicit FormpickManager(std::shared_ptr<platform::coreml::MLModel> model);

    // Throws `CancellationError` when `stop` was requested before the call, `FormpickError` for a
    // question or output it refuses, and the platform's prediction errors.
    FormpickResult score(const std::string& context, const std::vector<std::string>& options,
                         std::stop_token stop) const;

    // Loads the classifier through the model hub into `cacheDirectory` (the library's models
    // root when absent), downloading it when missing.
    static FormpickManager load(const std::optional<std::filesystem::path>& cacheDirectory,
                                platform::coreml::MLComputeUnits computeUnits, DownloadProgressHandler progressHandler);
    // Loads a local compiled model (".mlmodelc") or compiles a model package (".mlpackage").
    static FormpickManager load(const platform::network::URL& from, platform::coreml::MLComputeUnits computeUnits);

private:
    static void validateModel(const platform::coreml::MLModel& model);

    std::shared_ptr<platform::coreml::MLModel> model_;
};

}  // namespace sonavox
