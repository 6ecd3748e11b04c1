#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/CtcModelVariant.hpp"
#include "platform/CoreML/MLModel.hpp"

namespace sonavox {

// The CTC spotter's model pair (mel front end and encoder with its CTC head) with the token
// vocabulary. Copies share the model objects, which are only read.
struct CtcModels {
    using Model = std::shared_ptr<const platform::coreml::MLModel>;
    using Vocabulary = std::unordered_map<std::int64_t, std::string>;

    Model melSpectrogram;
    Model encoder;
    platform::coreml::MLModelConfiguration configuration;
    Vocabulary vocabulary;
    CtcModelVariant variant;

    // Application support/Sonavox/Models/<the variant's repository folder>.
    static std::filesystem::path defaultCacheDirectory(CtcModelVariant variant);
    // CPU and Neural Engine, low-precision GPU accumulation allowed.
    static platform::coreml::MLModelConfiguration defaultConfiguration();
    // Both bundles and "vocab.json" are there.
    static bool modelsExist(const std::filesystem::path& directory);

    // Makes sure the files are in `directory` (default: the variant's default folder), loading each
    // bundle once through the hub when it has to fetch. `force` first deletes that folder, which
    // must be the variant's own (named after its repository folder).
    static std::filesystem::path download(const std::optional<std::filesystem::path>& directory,
                                          CtcModelVariant variant, bool force, std::stop_token stop = {});
    // Loads through the hub, which downloads what is missing and recovers a damaged cache once.
    static CtcModels load(const std::filesystem::path& directory, CtcModelVariant variant, std::stop_token stop = {});
    static CtcModels downloadAndLoad(const std::optional<std::filesystem::path>& directory, CtcModelVariant variant,
                                     std::stop_token stop = {});
    // Loads straight from a folder: no hub, no download; a bundle that fails to load is compiled
    // afresh from it.
    static CtcModels loadDirect(const std::filesystem::path& directory, CtcModelVariant variant);

private:
    // "vocab.json": an object of token texts keyed by decimal ids. Throws
    // `AsrModelsError::loadingFailed` for another shape or no token at all.
    static Vocabulary loadVocabulary(const std::filesystem::path& directory);
};

}  // namespace sonavox
