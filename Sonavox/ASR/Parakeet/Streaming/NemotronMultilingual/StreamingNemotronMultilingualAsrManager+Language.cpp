// Steering a stream to a language: the encoder prompt fed with every chunk, and the forced prefix,
// a decoder state seeded as if the model had already emitted the language's tag.
#include <limits>

#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// Sets element 0 only, enough for the one-element token and length inputs built here.
std::shared_ptr<MLMultiArray> int32Array(std::vector<std::int64_t> shape, std::int32_t value) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::int32);
    array->set(0, value);
    return array;
}

}  // namespace

// Runs on the serializer, but holds mutex_ only while the fields change. The seeding locks for
// itself, so it has to come after the block.
void StreamingNemotronMultilingualAsrManager::setLanguage(const std::optional<std::string>& language) {
    serializer_.run([&] {
        std::int32_t prompt = 0;
        {
            std::lock_guard lock(mutex_);
            auto id = config_.promptId(language);
            // A table entry beyond 32 bits cannot be fed to the encoder: the default prompt instead.
            if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max()) {
                id = config_.defaultPromptId;
            }
            // The cast keeps the value: the check above covers table entries, and loadModels has
            // put the default id through fitting32Bits.
            prompt = currentPromptId_ = static_cast<std::int32_t>(id);
            currentLanguageCode_ = language;
        }
        logger_.info("Prompt id set to " + std::to_string(prompt) + " for language " + language.value_or("auto"));
        if (forcedPrefixEnabled()) seedForcedPrefixLogged();
    });
}

// Changes the prompt alone. The language code stays, so a later forced prefix still follows the
// last setLanguage call.
void StreamingNemotronMultilingualAsrManager::setPromptId(std::int32_t promptId) {
    std::lock_guard lock(mutex_);
    currentPromptId_ = promptId;
}

// Enabling seeds at once with the current language. Disabling only stops later seeding; a decoder
// state already seeded stays as it is.
void StreamingNemotronMultilingualAsrManager::setForcedPrefix(bool enabled) {
    serializer_.run([&] {
        {
            std::lock_guard lock(mutex_);
            useForcedPrefix_ = enabled;
        }
        logger_.info(std::string("Forced prefix ") + (enabled ? "enabled" : "disabled"));
        if (enabled) seedForcedPrefixLogged();
    });
}

bool StreamingNemotronMultilingualAsrManager::forcedPrefixEnabled() const {
    std::lock_guard lock(mutex_);
    return useForcedPrefix_;
}

// A failed seed is logged and not passed on, so the language or prefix setting itself still holds.
// The decoder state is untouched then, as it is written only after a complete prediction.
void StreamingNemotronMultilingualAsrManager::seedForcedPrefixLogged() {
    try {
        applyForcedPrefixIfNeeded();
    } catch (const std::exception& error) {
        logger_.error(std::string("Forced prefix seeding failed: ") + error.what());
    }
}

// Runs the bare decoder once on the language's tag and stores the resulting state. It returns
// quietly if the prefix is off, no language is set or the decoder is missing. The tag is not added
// to the accumulated tokens.
void StreamingNemotronMultilingualAsrManager::applyForcedPrefixIfNeeded() {
    std::string code;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    Model decoder;
    Array h, c;
    {
        std::lock_guard lock(mutex_);
        if (!useForcedPrefix_ || !currentLanguageCode_ || !tokenizer_ || !decoder_ || !hState_ || !cState_) return;
        code = *currentLanguageCode_, tokenizer = tokenizer_, decoder = decoder_, h = hState_, c = cState_;
    }
    const auto tag = tokenizer->langTagTokenId(code);
    if (!tag) {
        logger_.info("Forced prefix: no lang-tag token for " + code + "; skipping seed");
        return;
    }
    const auto output = decoder->prediction(platform::coreml::MLDictionaryFeatureProvider(
        {{"token", int32Array({1, 1}, static_cast<std::int32_t>(*tag))},
         {"token_length", int32Array({1}, 1)},
         {"h_in", h},
         {"c_in", c}}));
    auto hidden = output->multiArray("h_out"), cell = output->multiArray("c_out");
    if (!hidden || !cell) {
        logger_.warning("Forced prefix: decoder did not return h_out/c_out; skipping");
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // State and last token change under one lock, so a chunk's snapshot cannot take one
        // without the other.
        hState_ = std::move(hidden), cState_ = std::move(cell);
        lastToken_ = static_cast<std::int32_t>(*tag);
        // A language already found in the stream is kept.
        if (!firstDetectedLanguage_) firstDetectedLanguage_ = code;
    }
    logger_.info("Forced prefix: seeded decoder with lang-tag token id " + std::to_string(*tag) + " for " + code);
}

}  // namespace sonavox
