/*
 * Locates and loads compiled models for the synthesis engines. The loader is a replaceable
 * function, and loadModel turns its failures into this module's own error types.
 */
#include "Sonavox/TTS/Shared/TtsModelFiles.hpp"

#include "Sonavox/TTS/Shared/TtsCacheDirectory.hpp"
#include "platform/CoreML/MLModel.hpp"

namespace sonavox::TtsModelFiles {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;

// An empty loader is replaced by one that calls Core ML directly.
ModelLoader orDefault(ModelLoader loader) {
    if (loader) return loader;
    return [](const fs::path& path, const platform::coreml::MLModelConfiguration& configuration) {
        return platform::coreml::MLModel::load(path, configuration);
    };
}

// A caller's CPU-only request overrides the model's preference; any other request yields to it.
MLComputeUnits effectiveUnits(MLComputeUnits caller, MLComputeUnits model) {
    return caller == MLComputeUnits::cpuOnly ? MLComputeUnits::cpuOnly : model;
}

std::string unitsName(MLComputeUnits units) {
    switch (units) {
        case MLComputeUnits::cpuOnly:
        case MLComputeUnits::cpuAndGPU:
        case MLComputeUnits::all:
        case MLComputeUnits::cpuAndNeuralEngine: return platform::coreml::name(units);
    }
    // Reached only by a value outside the four named ones.
    return "unknown";
}

fs::path defaultCacheRoot() {
    const auto root = TtsCacheDirectory::ensure() / "Models";
    // Does nothing if the folder exists and throws if it cannot be made.
    fs::create_directories(root);
    return root;
}

std::shared_ptr<platform::coreml::MLModel> loadModel(const ModelLoader& loader, const fs::path& compiledModel,
                                                     MLComputeUnits units) {
    std::error_code ignored;
    if (!fs::exists(compiledModel, ignored)) throw ModelFileMissing{};
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    std::shared_ptr<platform::coreml::MLModel> model;
    try {
        model = loader(compiledModel, configuration);
    } catch (const platform::concurrency::CancellationError&) {
        // Cancellation passes through unwrapped, so callers can tell it from a failed load.
        throw;
    } catch (const std::exception& error) {
        throw ModelLoadFailure(error.what());
    }
    // A loader may return null without throwing; callers of this function never receive null.
    if (!model) throw ModelLoadFailure("no model");
    return model;
}

}  // namespace sonavox::TtsModelFiles
