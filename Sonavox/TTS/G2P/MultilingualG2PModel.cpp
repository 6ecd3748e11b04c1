/*
 * Transcribes a word in a given language with an encoder and decoder pair that works on bytes
 * instead of a vocabulary. The language tag and the word become byte ids, the encoder runs once
 * over them, and the decoder extends its own output one token at a time. The collected tokens are
 * turned back into bytes, checked as UTF-8 and split into characters. Loading happens on first
 * use, and one mutex held by the public methods keeps loading and inference from overlapping.
 */
#include "Sonavox/TTS/G2P/MultilingualG2PModel.hpp"

#include "Sonavox/TTS/G2P/G2PDecoding.hpp"
#include "Sonavox/TTS/G2P/MultilingualG2PError.hpp"
#include "Sonavox/TTS/Shared/TtsCacheDirectory.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/ProcessInfo.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;

constexpr std::int32_t padTokenId = 0;
constexpr std::int32_t eosTokenId = 1;
// Byte b is token b + 3, so bytes take ids 3 to 258 and the ids below 3 stay free for special
// tokens such as the two above.
constexpr std::int32_t byteOffset = 3;
// Counts tokens, which are bytes here, so a character of several bytes uses up several steps.
constexpr int maxDecodeSteps = 128;

// A character of blanks only: the tab and the space separators.
bool isBlank(std::string_view character) {
    // One scalar that is not whitespace is enough to keep the character; an empty one counts as
    // blank.
    for (const char32_t scalar : platform::foundation::unicodeScalars(character)) {
        if (!platform::foundation::isWhitespace(scalar)) return false;
    }
    return true;
}

}  // namespace

MultilingualG2PModel& MultilingualG2PModel::shared() {
    static MultilingualG2PModel instance;
    return instance;
}

MultilingualG2PModel::MultilingualG2PModel(fs::path folder) : folder_(std::move(folder)) {}

void MultilingualG2PModel::loadIfNeeded() {
    // Both are needed, so if the decoder fails to load after the encoder was stored, the next call
    // loads the pair again.
    if (encoder_ && decoder_) return;
    const auto folder = folder_ ? *folder_ : TtsCacheDirectory::ensure() / "Models" / "kokoro";
    std::error_code ignored;
    for (const char* bundle : {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"}) {
        if (!fs::exists(folder / bundle, ignored)) {
            throw MultilingualG2PError::modelLoadFailed(std::string(bundle) + " not found at " + (folder / bundle).string());
        }
    }
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::coreml::MLComputeUnits::cpuOnly;
    encoder_ = platform::coreml::MLModel::load(folder / "MultilingualG2PEncoder.mlmodelc", configuration);
    decoder_ = platform::coreml::MLModel::load(folder / "MultilingualG2PDecoder.mlmodelc", configuration);
    logger_.info("Loaded multilingual G2P CoreML models from " + folder.string());
}

void MultilingualG2PModel::ensureModelsAvailable() {
    const std::lock_guard operation(operationMutex_);
    loadIfNeeded();
}

std::optional<std::vector<std::string>> MultilingualG2PModel::phonemize(const std::string& word,
                                                                        MultilingualG2PLanguage language) {
    const std::lock_guard operation(operationMutex_);
    try {
        loadIfNeeded();
    } catch (...) {
        // A load failure is rethrown unless "CI" is defined, where it becomes a warning and no
        // result.
        if (!platform::foundation::ProcessInfo::isEnvironmentVariableDefined("CI")) throw;
        logger_.warning("Multilingual G2P unavailable in CI, returning nil for word: " + word);
        return std::nullopt;
    }
    if (!encoder_ || !decoder_) return std::nullopt;

    const auto text = prefix(language) + word;
    std::vector<std::int32_t> ids;
    ids.reserve(text.size());
    // The cast to unsigned char matters for bytes above 127: the first byte of "é" is 195 and
    // becomes 198, where a signed char would give a negative id. An ASCII "<" is 60 and becomes
    // 63.
    for (const char byte : text) ids.push_back(static_cast<std::int32_t>(static_cast<unsigned char>(byte)) + byteOffset);
    const auto length = static_cast<std::int64_t>(ids.size());
    const auto inputIds = G2PDecoding::int32Array({1, length}, ids);
    // There is no padding in a single word's input, so each position is marked as real.
    const std::vector<std::int32_t> ones(ids.size(), 1);
    const auto mask = G2PDecoding::int32Array({1, length}, ones);

    std::shared_ptr<platform::coreml::MLMultiArray> hidden;
    try {
        const auto outputs = encoder_->prediction(
            platform::coreml::MLDictionaryFeatureProvider({{"input_ids", inputIds}, {"attention_mask", mask}}));
        const auto value = outputs->featureValue("last_hidden_state");
        hidden = value ? value->multiArrayValue() : nullptr;
    } catch (const std::exception&) {
        throw MultilingualG2PError::encoderPredictionFailed();
    }
    if (!hidden) throw MultilingualG2PError::encoderPredictionFailed();

    std::vector<std::int32_t> decoded;
    // Decoding is started by the pad token. It stays in the decoder's input but is kept out of the
    // decoded list, so the output needs no start token removed.
    std::vector<std::int32_t> decoderInput{padTokenId};
    for (int step = 0; step < maxDecodeSteps; ++step) {
        std::optional<std::int32_t> pick;
        try {
            const auto outputs = decoder_->prediction(platform::coreml::MLDictionaryFeatureProvider({
                {"decoder_input_ids",
                 G2PDecoding::int32Array({1, static_cast<std::int64_t>(decoderInput.size())}, decoderInput)},
                {"encoder_hidden_states", hidden},
                {"encoder_attention_mask", mask},
            }));
            const auto value = outputs->featureValue("logits");
            const auto logits = value ? value->multiArrayValue() : nullptr;
            if (logits) pick = G2PDecoding::greedyPick(*logits);
        } catch (const std::exception&) {
            throw MultilingualG2PError::decoderPredictionFailed();
        }
        if (!pick) throw MultilingualG2PError::decoderPredictionFailed();
        // Running out of steps is no error: whatever was decoded goes on to the byte check.
        if (*pick == eosTokenId) break;
        decoded.push_back(*pick);
        decoderInput.push_back(*pick);
    }

    std::string bytes;
    for (const auto token : decoded) {
        // Undoes the input offset, so token 105 becomes byte 102, "f". Ids outside 3 to 258 stand
        // for no byte and are dropped.
        if (token >= byteOffset && token <= 255 + byteOffset) bytes.push_back(static_cast<char>(token - byteOffset));
    }
    // The tokens are free to form broken sequences, for instance when the step limit cuts a
    // character in half; the whole result is then given up, not just the damaged part.
    if (bytes.empty() || !platform::foundation::isValidUTF8(bytes)) return std::nullopt;
    std::vector<std::string> characters;
    for (auto& character : platform::foundation::graphemeClusters(bytes)) {
        // Splitting by grapheme cluster keeps a base letter and its combining marks in one entry.
        // Output made of blanks alone gives an empty list, not the absent result used above.
        if (!isBlank(character)) characters.push_back(std::move(character));
    }
    return characters;
}

}  // namespace sonavox
