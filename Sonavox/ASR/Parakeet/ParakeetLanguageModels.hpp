#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <stop_token>
#include <vector>

#include "Sonavox/ASR/Parakeet/ParakeetVocabulary.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"
#include "Sonavox/Repo.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "Sonavox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "platform/CoreML/MLModel.hpp"

namespace sonavox {

// What a language's Parakeet TDT model set brings: its repository, file names and blank id, as
// static constants of a type the caller supplies.
template <typename Config>
concept ParakeetLanguageModelConfig = requires {
    { Config::blankId } -> std::convertible_to<std::int64_t>;
    { Config::repo } -> std::convertible_to<Repo>;
    { Config::languageName } -> std::convertible_to<std::string_view>;
    { Config::logCategory } -> std::convertible_to<std::string_view>;
    { Config::preprocessorFile } -> std::convertible_to<std::string_view>;
    // The int8 encoder when the set has encoder variants.
    { Config::encoderFile } -> std::convertible_to<std::string_view>;
    { Config::decoderFile } -> std::convertible_to<std::string_view>;
    { Config::vocabularyFile } -> std::convertible_to<std::string_view>;
    { Config::jointFile } -> std::convertible_to<std::optional<std::string_view>>;
    // The set offers an int8 and an fp32 encoder.
    { Config::hasEncoderVariants } -> std::convertible_to<bool>;
    { Config::fp32EncoderFile } -> std::convertible_to<std::optional<std::string_view>>;
};

namespace ParakeetLanguageModelSupport {

// Reads `file` in either JSON form. A missing file is `modelNotFound` naming it; a read error
// passes unchanged.
ParakeetVocabulary::Vocabulary loadVocabulary(const std::filesystem::path& file, std::string_view languageName,
                                              const AppLogger& logger);
bool itemExists(const std::filesystem::path& path);
// `folder` without its last component.
std::filesystem::path modelsFolder(const std::filesystem::path& folder);
// Removes whatever is at `path`, with everything in it; a failure is thrown.
void removeItem(const std::filesystem::path& path);

}  // namespace ParakeetLanguageModelSupport

// One language's loaded Parakeet TDT model set. Copies share the model objects.
template <ParakeetLanguageModelConfig Config>
struct ParakeetLanguageModels {
    using Model = std::shared_ptr<const platform::coreml::MLModel>;

    Model preprocessor;
    Model encoder;
    Model decoder;
    // Null when the configuration names no joint network.
    Model joint;
    platform::coreml::MLModelConfiguration configuration;
    ParakeetVocabulary::Vocabulary vocabulary;
    std::int64_t blankId;

    // Opens the set through the model hub, which looks for the models in the repository's folder
    // beside `folder` (downloading what is missing, recovering once from a damaged cache); the
    // vocabulary is read from `folder` itself. The two agree for the folders `download` and
    // `defaultCacheDirectory` give.
    static ParakeetLanguageModels load(const std::filesystem::path& folder, bool useInt8Encoder,
                                       const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                                       const DownloadProgressHandler& progressHandler = {},
                                       std::stop_token stop = {}) {
        logger().info("Loading " + std::string(Config::languageName) + " models from: " + folder.string());
        const auto config = configuration.value_or(defaultConfiguration());
        const auto encoder = encoderFile(useInt8Encoder);
        std::vector<std::string> names{std::string(Config::preprocessorFile), encoder, std::string(Config::decoderFile)};
        if (jointFile()) names.emplace_back(*jointFile());

        auto loaded = ModelHub::loadModels(Config::repo, names, ParakeetLanguageModelSupport::modelsFolder(folder),
                                           config.computeUnits, std::nullopt, DownloadConfig::default_,
                                           progressHandler, stop);
        const auto take = [&](const std::string& name) -> Model {
            const auto found = loaded.find(name);
            return found == loaded.end() ? nullptr : found->second;
        };
        auto preprocessor = take(names[0]);
        auto encoderModel = take(encoder);
        auto decoder = take(names[2]);
        if (!preprocessor || !encoderModel || !decoder) {
            throw AsrModelsError::loadingFailed("Failed to load " + std::string(Config::languageName) +
                                                " models (preprocessor, encoder, or decoder missing)");
        }
        Model joint;
        if (jointFile()) {
            joint = take(std::string(*jointFile()));
            if (!joint) throw AsrModelsError::loadingFailed("Failed to load " + std::string(Config::languageName) + " joint model");
        }
        logger().info("Loaded preprocessor, encoder (" + encoderLabel(useInt8Encoder) + "), decoder" +
                      (joint ? ", and joint" : ""));

        auto vocabulary = loadVocabulary(folder);
        logger().info("Successfully loaded " + std::string(Config::languageName) + " models with " +
                      std::to_string(vocabulary.size()) + " tokens");
        return {std::move(preprocessor), std::move(encoderModel), std::move(decoder), std::move(joint), config,
                std::move(vocabulary), Config::blankId};
    }

    // Brings the set's models into the repository's folder beside `folder` (default: the default
    // folder), opening each once, and returns `folder`. Unless forced, a complete folder is left
    // alone. `force` deletes the repository's folder first, and nothing else.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& folder, bool useInt8Encoder,
                                          bool downloadBothEncoders, bool force,
                                          const DownloadProgressHandler& progressHandler = {},
                                          std::stop_token stop = {}) {
        const auto target = folder.value_or(defaultCacheDirectory());
        logger().info("Preparing " + std::string(Config::languageName) + " models at: " + target.string());
        const auto models = ParakeetLanguageModelSupport::modelsFolder(target);
        if (force) {
            ParakeetLanguageModelSupport::removeItem(models / std::string(folderName(Config::repo)));
        } else if (modelsExist(target)) {
            logger().info(std::string(Config::languageName) + " models already present at: " + target.string());
            return target;
        }

        std::vector<std::string> names{std::string(Config::preprocessorFile), std::string(Config::decoderFile),
                                       encoderFile(useInt8Encoder)};
        if (Config::hasEncoderVariants && downloadBothEncoders && fp32EncoderFile()) {
            names.push_back(useInt8Encoder ? std::string(*fp32EncoderFile()) : std::string(Config::encoderFile));
        }
        if (jointFile()) names.emplace_back(*jointFile());
        ModelHub::loadModels(Config::repo, names, models, platform::coreml::MLComputeUnits::cpuAndNeuralEngine,
                             std::nullopt, DownloadConfig::default_, progressHandler, stop);
        logger().info("Successfully downloaded " + std::string(Config::languageName) + " models");
        return target;
    }

    // `download` (never forced, one encoder), then `load` of the folder it returns.
    static ParakeetLanguageModels downloadAndLoad(
        const std::optional<std::filesystem::path>& folder, bool useInt8Encoder,
        const std::optional<platform::coreml::MLModelConfiguration>& configuration,
        const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {}) {
        const auto target = download(folder, useInt8Encoder, false, false, progressHandler, stop);
        return load(target, useInt8Encoder, configuration, progressHandler, stop);
    }

    // The repository's folder in the library's models folder.
    static std::filesystem::path defaultCacheDirectory() {
        return MLModelConfigurationUtils::defaultModelsDirectory(Config::repo);
    }

    // CPU and Neural Engine, low-precision GPU accumulation allowed.
    static platform::coreml::MLModelConfiguration defaultConfiguration() {
        return {.computeUnits = platform::coreml::MLComputeUnits::cpuAndNeuralEngine,
                .allowLowPrecisionAccumulationOnGPU = true};
    }

    // Whether `folder` holds the preprocessor, the decoder, an encoder (either one when the set
    // has both), the joint when there is one, and the vocabulary.
    static bool modelsExist(const std::filesystem::path& folder) {
        const auto has = [&](std::string_view name) {
            return ParakeetLanguageModelSupport::itemExists(folder / std::string(name));
        };
        const bool hasEncoder = has(Config::encoderFile) ||
                                (Config::hasEncoderVariants && fp32EncoderFile() && has(*fp32EncoderFile()));
        return has(Config::preprocessorFile) && has(Config::decoderFile) && hasEncoder &&
               (!jointFile() || has(*jointFile())) && has(Config::vocabularyFile);
    }

private:
    static std::optional<std::string_view> jointFile() { return Config::jointFile; }
    static std::optional<std::string_view> fp32EncoderFile() { return Config::fp32EncoderFile; }

    static std::string encoderFile(bool useInt8Encoder) {
        if (Config::hasEncoderVariants && !useInt8Encoder && fp32EncoderFile()) return std::string(*fp32EncoderFile());
        return std::string(Config::encoderFile);
    }

    static std::string encoderLabel(bool useInt8Encoder) {
        if (!Config::hasEncoderVariants) return "default";
        return useInt8Encoder ? "int8" : "fp32";
    }

    static const AppLogger& logger() {
        static const AppLogger logger{std::string(Config::logCategory)};
        return logger;
    }

    static ParakeetVocabulary::Vocabulary loadVocabulary(const std::filesystem::path& folder) {
        return ParakeetLanguageModelSupport::loadVocabulary(folder / std::string(Config::vocabularyFile),
                                                            Config::languageName, logger());
    }
};

}  // namespace sonavox
