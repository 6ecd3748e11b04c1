#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/TTS/G2P/MultilingualG2PLanguage.hpp"

namespace platform::coreml {
class MLModel;
}

namespace sonavox {

// Words of nine languages to phoneme characters through a byte-level encoder and decoder run on
// the CPU with greedy decoding: the input is the UTF-8 of the language's prefix and the word, the
// output UTF-8 of phonemes, both as byte values + 3. Loads "MultilingualG2PEncoder.mlmodelc" and
// "MultilingualG2PDecoder.mlmodelc" lazily from its folder and never downloads. Loading and
// inference run one at a time.
class MultilingualG2PModel {
public:
    // The process-wide instance over the synthesis cache root + "Models/kokoro".
    static MultilingualG2PModel& shared();
    // An instance over its own folder (tests make fresh ones).
    explicit MultilingualG2PModel(std::filesystem::path folder);
    virtual ~MultilingualG2PModel() = default;

    // The phoneme characters of the word, one string per character, blanks dropped; nothing for
    // output that is empty or not UTF-8. A load failure returns nothing (after a warning) when the
    // environment defines "CI", else it is thrown (`MultilingualG2PError`, or the load's own).
    virtual std::optional<std::vector<std::string>> phonemize(const std::string& word, MultilingualG2PLanguage language);
    // Loads both models when not yet loaded; throws every load failure.
    virtual void ensureModelsAvailable();

private:
    MultilingualG2PModel() = default;
    void loadIfNeeded();

    AppLogger logger_{"com.sonavox.tts", "MultilingualG2PModel"};
    std::optional<std::filesystem::path> folder_;
    std::mutex operationMutex_;
    std::shared_ptr<platform::coreml::MLModel> encoder_;
    std::shared_ptr<platform::coreml::MLModel> decoder_;
};

}  // namespace sonavox
