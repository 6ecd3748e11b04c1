#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/Concurrency/CancellationError.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"

namespace platform::coreml {
class MLModel;
}

// What the synthesis engines' model stores and downloaders do alike: the cache root, the compute
// units a model gets, loading a compiled model of a repository folder and turning failures into
// the engine's own errors.
namespace sonavox::TtsModelFiles {

using ModelLoader = std::function<std::shared_ptr<platform::coreml::MLModel>(
    const std::filesystem::path& compiledModel, const platform::coreml::MLModelConfiguration& configuration)>;

// `loader`, or `MLModel::load` when it is empty.
ModelLoader orDefault(ModelLoader loader);

// CPU only when the caller asked for CPU only, else the model's own units.
platform::coreml::MLComputeUnits effectiveUnits(platform::coreml::MLComputeUnits caller,
                                                platform::coreml::MLComputeUnits model);

// The units as the engines' logs name them; "unknown" for a value outside the four.
std::string unitsName(platform::coreml::MLComputeUnits units);

// `TtsCacheDirectory::ensure()` + "Models", created with its parents when missing.
std::filesystem::path defaultCacheRoot();

// Raised by `loadModel`; `load` turns them into the engine's errors.
struct ModelFileMissing {};
struct ModelLoadFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// `compiledModel` loaded with `units`: `ModelFileMissing` when nothing is there, `ModelLoadFailure`
// when the loader fails or gives nothing; a cancellation passes.
std::shared_ptr<platform::coreml::MLModel> loadModel(const ModelLoader& loader,
                                                     const std::filesystem::path& compiledModel,
                                                     platform::coreml::MLComputeUnits units);

// `repository` / `file` loaded with `units`; `Error::modelFileNotFound(file)` when missing,
// `Error::corruptedModel(file, description)` when it does not load.
template <typename Error>
std::shared_ptr<platform::coreml::MLModel> load(const ModelLoader& loader, const std::filesystem::path& repository,
                                                const std::string& file, platform::coreml::MLComputeUnits units) {
    try {
        return loadModel(loader, repository / file, units);
    } catch (const ModelFileMissing&) {
        throw Error::modelFileNotFound(file);
    } catch (const ModelLoadFailure& failure) {
        throw Error::corruptedModel(file, failure.what());
    }
}

// Runs `body`; any failure but a cancellation becomes `Error::downloadFailed(prefix + description)`.
template <typename Error, typename Body>
void asDownloadFailure(const std::string& prefix, Body&& body) {
    try {
        body();
    } catch (const platform::concurrency::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throw Error::downloadFailed(prefix + error.what());
    }
}

}  // namespace sonavox::TtsModelFiles
