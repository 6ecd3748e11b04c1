#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "Sonavox/Shared/AppLogger.hpp"

namespace platform::coreml {
class MLModel;
}

namespace sonavox {

// English words without a lexicon entry to phoneme tokens, through a BART-style encoder and
// decoder run on the CPU with greedy decoding. Loads "g2p_vocab.json", "G2PEncoder.mlmodelc" and
// "G2PDecoder.mlmodelc" lazily from its folder and never downloads. Loading and inference run one
// at a time.
class G2PModel {
public:
    class G2PModelError : public std::runtime_error {
    public:
        enum class Kind { vocabLoadFailed, modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };
        static G2PModelError vocabLoadFailed(const std::string& message);
        static G2PModelError modelLoadFailed(const std::string& message);
        static G2PModelError encoderPredictionFailed();
        static G2PModelError decoderPredictionFailed();
        Kind kind() const { return kind_; }
        std::string errorDescription() const { return what(); }

    private:
        G2PModelError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
        Kind kind_;
    };

    // The process-wide instance over the synthesis cache root + "Models/kokoro".
    static G2PModel& shared();
    // An instance over its own folder (tests make fresh ones).
    explicit G2PModel(std::filesystem::path folder);

    // Loads vocabulary and models when not yet loaded; throws every load failure.
    void ensureModelsAvailable();
    // The greedy transcription of one word; nothing when no phoneme is left. A load failure
    // returns nothing (after a warning) when the environment defines "CI", else it is thrown.
    std::optional<std::vector<std::string>> phonemize(const std::string& word);

private:
    G2PModel() = default;
    std::filesystem::path modelFolder() const;
    void loadIfNeeded();

    AppLogger logger_{"com.sonavox.tts", "G2PModel"};
    std::optional<std::filesystem::path> folder_;
    std::mutex operationMutex_;
    std::optional<std::unordered_map<std::string, std::int32_t>> graphemeToId_;
    std::optional<std::unordered_map<std::int64_t, std::string>> idToPhoneme_;
    std::int32_t bosTokenId_ = 1;
    std::int32_t eosTokenId_ = 2;
    std::int32_t unkTokenId_ = 3;
    std::shared_ptr<platform::coreml::MLModel> encoder_;
    std::shared_ptr<platform::coreml::MLModel> decoder_;
};

}  // namespace sonavox
