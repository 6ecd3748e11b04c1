/*
 * Obtains one LocalVQE model, from the model hub, a local folder or the caller, and runs whole
 * clips through it. The `process` overloads funnel into the one that takes two arrays: the file
 * version resamples and evens out the lengths first, and the version without a reference supplies
 * zeros. That one opens a new stream, feeds it the entire clip and then flushes it, so no
 * recurrent state passes from one clip to the next.
 */
#include "Sonavox/Enhancement/LocalVQE/LocalVqeManager.hpp"

#include <chrono>
#include <string>

#include "Sonavox/Enhancement/LocalVQE/LocalVqeError.hpp"
#include "Sonavox/Enhancement/LocalVQE/LocalVqeStream.hpp"
#include "Sonavox/ModelNames/EnhancementModelNames.hpp"
#include "Sonavox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {

LocalVqeManager::LocalVqeManager(LocalVqeConfig config, DownloadProgressHandler progressHandler, std::stop_token stop)
    : config_(config) {
    const auto start = std::chrono::steady_clock::now();
    const auto file = ModelNames::LocalVQE::modelFile(config_.variant, config_.chunk);
    auto models = ModelHub::loadModels(Repo::localVqe, {file}, MLModelConfigurationUtils::defaultModelsDirectory(),
                                       config_.computeUnits,
                                       ModelNames::LocalVQE::variantKey(config_.variant, config_.chunk),
                                       DownloadConfig::default_, std::move(progressHandler), std::move(stop));
    // The hub's result is looked up by file name. An absent entry and a null model are both
    // refused, so this constructor cannot finish with `model_` null.
    const auto found = models.find(file);
    if (found == models.end() || !found->second) {
        throw LocalVqeError::modelLoadingFailed(file + " missing after download");
    }
    model_ = found->second;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    logger_.info("LocalVQE " + std::string(rawValue(config_.variant)) + "/" + std::string(rawValue(config_.chunk)) +
                 " loaded in " + platform::foundation::formatFixed(elapsed.count(), 2) + "s");
}

LocalVqeManager::LocalVqeManager(LocalVqeConfig config, const std::filesystem::path& modelDirectory)
    : config_(config) {
    const auto url = modelDirectory / ModelNames::LocalVQE::modelFile(config_.variant, config_.chunk);
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = config_.computeUnits;
    // Load failures that derive from `std::exception` are turned into `modelLoadingFailed`, with
    // the path in front of the original text, so callers handle a single error type.
    try {
        model_ = platform::coreml::MLModel::load(url, configuration);
    } catch (const std::exception& error) {
        throw LocalVqeError::modelLoadingFailed(url.string() + ": " + error.what());
    }
}

LocalVqeManager::LocalVqeManager(LocalVqeConfig config, std::shared_ptr<platform::coreml::MLModel> model)
    : config_(config), model_(std::move(model)) {}

LocalVqeManager::~LocalVqeManager() = default;

std::vector<float> LocalVqeManager::process(std::span<const float> mic, std::span<const float> reference,
                                            std::stop_token stop) const {
    // `enhance` gives back only the output of whole model calls less the 256-sample delay; `flush`
    // adds the tail. At 4096 samples per call, a 5000-sample clip yields 4096 - 256 = 3840 samples
    // first and the other 1160 from the flush.
    auto stream = makeStream();
    auto enhanced = stream->enhance(mic, reference, stop);
    const auto rest = stream->flush(stop);
    enhanced.insert(enhanced.end(), rest.begin(), rest.end());
    return enhanced;
}

std::vector<float> LocalVqeManager::process(std::span<const float> mic, std::stop_token stop) const {
    const std::vector<float> silence(mic.size(), 0.0F);
    return process(mic, silence, std::move(stop));
}

std::vector<float> LocalVqeManager::process(const std::filesystem::path& micURL,
                                            const std::optional<std::filesystem::path>& referenceURL,
                                            std::stop_token stop) const {
    const auto mic = audioConverter_.resampleAudioFile(micURL);
    auto reference = referenceURL ? audioConverter_.resampleAudioFile(*referenceURL) : std::vector<float>();
    // Without this step, files of different lengths would end in `lengthMismatch` when the stream
    // compares the arrays.
    reference.resize(mic.size(), 0.0F);
    return process(mic, reference, std::move(stop));
}

std::unique_ptr<LocalVqeStream> LocalVqeManager::makeStream() const {
    // A null model handed to the third constructor is noticed here, at first use, and not at
    // construction.
    if (!model_) throw LocalVqeError::notInitialized();
    return std::make_unique<LocalVqeStream>(model_, samplesPerCall(config_.chunk));
}

}  // namespace sonavox
