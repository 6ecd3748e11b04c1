/*
 * Spells out a word as phoneme tokens with an encoder and decoder pair of CoreML models. A word is
 * split into graphemes, mapped to ids and encoded once; the decoder then runs step by step over
 * its own growing output until it picks the end token, and the resulting ids are mapped back to
 * phonemes. Vocabulary and models are loaded on first use and kept. One mutex, taken by the public
 * entry points, covers both loading and inference, so the private loader must be called with it
 * held.
 */
#include "Sonavox/TTS/G2P/G2PModel.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "Sonavox/TTS/G2P/G2PDecoding.hpp"
#include "Sonavox/TTS/Shared/TtsCacheDirectory.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/Foundation/FileData.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/JSONDecoding.hpp"
#include "platform/Foundation/Normalization.hpp"
#include "platform/Foundation/Numbers.hpp"
#include "platform/Foundation/ProcessInfo.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLMultiArray;
using DataType = platform::coreml::MLMultiArrayDataType;

// Bounds the decoder loop when no end token is picked; the phonemes found by then are still
// returned.
constexpr int maxDecodeSteps = 64;

}  // namespace

G2PModel::G2PModelError G2PModel::G2PModelError::vocabLoadFailed(const std::string& message) {
    return {Kind::vocabLoadFailed, "Failed to load G2P g2p_vocab.json: " + message};
}
G2PModel::G2PModelError G2PModel::G2PModelError::modelLoadFailed(const std::string& message) {
    return {Kind::modelLoadFailed, "Failed to load G2P CoreML model: " + message};
}
G2PModel::G2PModelError G2PModel::G2PModelError::encoderPredictionFailed() {
    return {Kind::encoderPredictionFailed, "G2P encoder prediction failed."};
}
G2PModel::G2PModelError G2PModel::G2PModelError::decoderPredictionFailed() {
    return {Kind::decoderPredictionFailed, "G2P decoder prediction failed."};
}

G2PModel& G2PModel::shared() {
    // Construction loads nothing, so the first use of the instance stays cheap until a word or an
    // explicit load asks for the models.
    static G2PModel instance;
    return instance;
}

G2PModel::G2PModel(fs::path folder) : folder_(std::move(folder)) {}

fs::path G2PModel::modelFolder() const { return folder_ ? *folder_ : TtsCacheDirectory::ensure() / "Models" / "kokoro"; }

void G2PModel::loadIfNeeded() {
    // All three must be present: a load that stored the vocabulary but failed on the models is
    // repeated in full by the next call.
    if (graphemeToId_ && encoder_ && decoder_) return;
    const auto folder = modelFolder();
    const auto vocabFile = folder / "g2p_vocab.json";
    std::error_code ignored;
    // With the error code overload a path that cannot be examined counts as missing instead of
    // throwing a filesystem error.
    if (!fs::exists(vocabFile, ignored)) {
        throw G2PModelError::vocabLoadFailed("g2p_vocab.json not found at " + vocabFile.string());
    }
    const auto document = nlohmann::json::parse(platform::foundation::readData(vocabFile));
    const auto invalid = [] { return G2PModelError::vocabLoadFailed("invalid JSON structure"); };
    if (!document.is_object()) throw invalid();
    const auto graphemes = document.find("grapheme_to_id");
    const auto phonemes = document.find("id_to_phoneme");
    if (graphemes == document.end() || !graphemes->is_object() || phonemes == document.end() || !phonemes->is_object()) {
        throw invalid();
    }
    std::unordered_map<std::string, std::int32_t> graphemeToId;
    for (const auto& [key, value] : graphemes->items()) {
        const auto id = platform::foundation::JSONDecoding::exactInteger(value);
        // Ids are narrowed to 32 bits for the model input, so one outside that range, or not an
        // integer, rejects the whole vocabulary. This also holds for keys skipped just below.
        if (!id || *id < std::numeric_limits<std::int32_t>::min() || *id > std::numeric_limits<std::int32_t>::max()) {
            throw invalid();
        }
        // Words are looked up one grapheme at a time, so a longer key could not match.
        if (key.empty() || platform::foundation::graphemeCount(key) != 1) continue;
        // The lookup in phonemize normalizes the same way, so a composed and a decomposed "é" meet
        // in one entry. Should two keys normalize alike, the later one visited wins.
        graphemeToId[platform::foundation::nfc(key)] = static_cast<std::int32_t>(*id);
    }
    std::unordered_map<std::int64_t, std::string> idToPhoneme;
    for (const auto& [key, value] : phonemes->items()) {
        if (!value.is_string()) throw invalid();
        // JSON keys are strings, so "17" becomes 17 here; a key that is no integer is passed over
        // without failing the load.
        if (const auto id = platform::foundation::parseInteger(key)) idToPhoneme[*id] = value.get<std::string>();
    }
    graphemeToId_ = std::move(graphemeToId);
    idToPhoneme_ = std::move(idToPhoneme);
    // The special tokens are optional: one that is absent, not an integer or out of range leaves
    // the field at its current value, initially 1, 2 and 3.
    for (const auto& [name, field] : {std::pair{"bos_token_id", &bosTokenId_}, std::pair{"eos_token_id", &eosTokenId_},
                                      std::pair{"unk_token_id", &unkTokenId_}}) {
        const auto member = document.find(name);
        if (member == document.end()) continue;
        const auto id = platform::foundation::JSONDecoding::exactInteger(*member);
        if (id && *id >= std::numeric_limits<std::int32_t>::min() && *id <= std::numeric_limits<std::int32_t>::max()) {
            *field = static_cast<std::int32_t>(*id);
        }
    }
    logger_.info("Loaded G2P vocab (" + std::to_string(graphemeToId_->size()) + " graphemes, " +
                 std::to_string(idToPhoneme_->size()) + " phonemes)");

    // Both bundles are looked for before either is loaded, so a missing decoder is reported
    // without first loading the encoder.
    for (const char* bundle : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"}) {
        if (!fs::exists(folder / bundle, ignored)) {
            throw G2PModelError::modelLoadFailed(std::string(bundle) + " not found at " + (folder / bundle).string());
        }
    }
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::coreml::MLComputeUnits::cpuOnly;
    auto encoder = platform::coreml::MLModel::load(folder / "G2PEncoder.mlmodelc", configuration);
    auto decoder = platform::coreml::MLModel::load(folder / "G2PDecoder.mlmodelc", configuration);
    // Stored only after both loads succeeded, so the two members are set together or not at all.
    encoder_ = std::move(encoder);
    decoder_ = std::move(decoder);
    logger_.info("Loaded G2P CoreML models");
}

void G2PModel::ensureModelsAvailable() {
    const std::lock_guard operation(operationMutex_);
    loadIfNeeded();
}

std::optional<std::vector<std::string>> G2PModel::phonemize(const std::string& word) {
    const std::lock_guard operation(operationMutex_);
    try {
        loadIfNeeded();
    } catch (...) {
        // Covers load failures alone, whatever their type; prediction failures further down are
        // thrown even when "CI" is defined.
        if (!platform::foundation::ProcessInfo::isEnvironmentVariableDefined("CI")) throw;
        logger_.warning("G2P unavailable in CI, returning nil for word: " + word);
        return std::nullopt;
    }

    // The encoder sees the word between the begin and end tokens. With the default ids, a
    // two-letter word whose second letter is unknown becomes 1, id of the first letter, 3, 2.
    std::vector<std::int32_t> ids{bosTokenId_};
    for (const auto& character : platform::foundation::graphemeClusters(word)) {
        const auto found = graphemeToId_->find(platform::foundation::nfc(character));
        ids.push_back(found != graphemeToId_->end() ? found->second : unkTokenId_);
    }
    ids.push_back(eosTokenId_);

    std::shared_ptr<MLMultiArray> hidden;
    try {
        const auto inputIds = G2PDecoding::int32Array({1, static_cast<std::int64_t>(ids.size())}, ids);
        const auto outputs = encoder_->prediction(platform::coreml::MLDictionaryFeatureProvider({{"input_ids", inputIds}}));
        const auto value = outputs->featureValue("encoder_hidden_states");
        // An output that is absent or not an array leaves this null, which is reported after the
        // try block as the same encoder failure.
        hidden = value ? value->multiArrayValue() : nullptr;
    } catch (const std::exception&) {
        throw G2PModelError::encoderPredictionFailed();
    }
    if (!hidden) throw G2PModelError::encoderPredictionFailed();

    // The decoder starts from the begin token alone. No state is carried between steps, so each
    // one feeds the whole sequence so far, with positions and mask rebuilt to its new length.
    std::vector<std::int32_t> decoded{bosTokenId_};
    for (int step = 0; step < maxDecodeSteps; ++step) {
        const auto n = static_cast<std::int64_t>(decoded.size());
        std::vector<std::int32_t> positions(decoded.size());
        // Positions count from 2: a sequence of three tokens gets 2, 3, 4.
        for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<std::int32_t>(i + 2);
        std::vector<float> mask(static_cast<std::size_t>(n * n), 0.0F);
        for (std::int64_t row = 0; row < n; ++row) {
            // Blocks each position from those after it. For n = 3 the rows are 0 -10000 -10000,
            // then 0 0 -10000, then 0 0 0.
            for (std::int64_t column = row + 1; column < n; ++column) mask[row * n + column] = -10000.0F;
        }
        std::optional<std::int32_t> pick;
        try {
            const auto outputs = decoder_->prediction(platform::coreml::MLDictionaryFeatureProvider({
                {"decoder_input_ids", G2PDecoding::int32Array({1, n}, decoded)},
                {"encoder_hidden_states", hidden},
                {"position_ids", G2PDecoding::int32Array({1, n}, positions)},
                {"causal_mask", G2PDecoding::float32Array({1, n, n}, mask)},
            }));
            const auto value = outputs->featureValue("logits");
            const auto logits = value ? value->multiArrayValue() : nullptr;
            if (logits) pick = G2PDecoding::greedyPick(*logits);
        } catch (const std::exception&) {
            throw G2PModelError::decoderPredictionFailed();
        }
        // Reached without a pick when the logits are absent or have no dimensions.
        if (!pick) throw G2PModelError::decoderPredictionFailed();
        // Tested before the append, so the end token does not enter the sequence.
        if (*pick == eosTokenId_) break;
        decoded.push_back(*pick);
    }

    std::vector<std::string> phonemes;
    for (const auto id : decoded) {
        // The leading begin token is still in the sequence and is dropped here, along with id 0
        // and the other special tokens. An id without a vocabulary entry is left out silently.
        if (id == 0 || id == bosTokenId_ || id == eosTokenId_ || id == unkTokenId_) continue;
        if (const auto found = idToPhoneme_->find(id); found != idToPhoneme_->end()) phonemes.push_back(found->second);
    }
    if (phonemes.empty()) return std::nullopt;
    return phonemes;
}

}  // namespace sonavox
