#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Sonavox/ASR/Parakeet/ParakeetVocabulary.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"
#include "Sonavox/Repo.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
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
