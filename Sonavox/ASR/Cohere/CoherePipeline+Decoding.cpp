// The cache-external decoding loop of the Cohere pipeline, its masks, logits post-processing and
// the text of the chosen tokens.
#include <algorithm>
#include <cstring>
#include <limits>
#include <set>

#include "Sonavox/ASR/Cohere/CohereAsrError.hpp"
#include "Sonavox/ASR/Cohere/CoherePipeline.hpp"
#include "platform/Accelerate/Float16.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using ArrayPointer = std::shared_ptr<MLMultiArray>;

// Stays within the range of a half float, whose largest magnitude is 65504, so the same value
// works for either float type of mask.
constexpr float maskedValue = -10000.0f;
// Far too large for a half float, but it is written only into logits already widened to single
// precision. Being finite, it still beats the minus infinity `argmax` starts from, so a choice
// exists even when every id is banned.
constexpr float bannedLogit = -1e9f;
// Three bytes in UTF-8, which is why `convertTokensToText` advances by the marker's size and not
// by one.
constexpr std::string_view wordBoundary = "\u2581";

// Takes the element type from the decoder's first key cache input, and half precision if that
// input or its array constraint is absent. The caches and both attention masks are created with
// this type.
MLMultiArrayDataType cacheType(const platform::coreml::MLModel& decoder) {
    const auto& inputs = decoder.modelDescription().inputDescriptionsByName();
    const auto found = inputs.find("k_cache_0");
    if (found == inputs.end() || !found->second.multiArrayConstraint) return MLMultiArrayDataType::float16;
    return found->second.multiArrayConstraint->dataType;
}

// Sets elements [from, count) of a fresh contiguous array to `value`, as block writes for half
// and single floats.
void fillFrom(MLMultiArray& array, std::int64_t from, float value) {
    const auto count = array.count();
    // Nothing lies past the boundary, as when every encoder frame is valid or the last position of
    // a static mask is reached.
    if (from >= count) return;
    switch (array.dataType()) {
        case MLMultiArrayDataType::float16:
            std::fill(array.data<platform::accelerate::Float16Bits>() + from,
                      array.data<platform::accelerate::Float16Bits>() + count,
                      platform::accelerate::float16FromFloat(value));
            break;
        case MLMultiArrayDataType::float32:
            std::fill(array.data<float>() + from, array.data<float>() + count, value);
            break;
        default:
            for (std::int64_t i = from; i < count; ++i) array.set(i, value);
    }
}

ArrayPointer scalarInput(std::int64_t value) {
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1}, MLMultiArrayDataType::int32);
    array->data<std::int32_t>()[0] = static_cast<std::int32_t>(value);
    return array;
}

// The strict comparison keeps the lowest id on a tie and lets a NaN never win. Empty logits, or
// logits that are all NaN, give 0.
std::int64_t argmax(const std::vector<float>& logits) {
    float best = -std::numeric_limits<float>::infinity();
    std::int64_t index = 0;
    for (std::size_t i = 0; i < logits.size(); ++i) {
        if (logits[i] > best) {
            best = logits[i];
            index = static_cast<std::int64_t>(i);
        }
    }
    return index;
}

}  // namespace

// Each pass feeds one token with its position, masks and the current caches, then picks the next
// token from the adjusted logits and replaces the caches with the ones returned. The prompt goes
// through the same loop as the generated tokens, so it fills the cache one position at a time.
std::vector<std::int64_t> CoherePipeline::decodeCacheExternal(const ArrayPointer& encoderHidden, int encoderValidFrames,
                                                              CohereAsrConfig::Language language, int maxNewTokens,
                                                              float repetitionPenalty, int noRepeatNgram,
                                                              const platform::coreml::MLModel& decoder,
                                                              bool useStaticSelfMask) {
    using namespace CohereAsrConfig;
    const auto dtype = cacheType(decoder);
    const std::vector<std::int64_t> cacheShape{1, numDecoderHeads, maxSeqLen, headDim};
    std::vector<ArrayPointer> keys;
    std::vector<ArrayPointer> values;
    for (int layer = 0; layer < numDecoderLayers; ++layer) {
        keys.push_back(std::make_shared<MLMultiArray>(cacheShape, dtype));
        values.push_back(std::make_shared<MLMultiArray>(cacheShape, dtype));
        // The first prediction reads these arrays before any decoder output exists to replace
        // them.
        zeroFill(*keys.back());
        zeroFill(*values.back());
    }
    // The sequence length is on axis 1 of the encoder output; an array of fewer than two axes
    // counts as having no frames.
    const auto encoderSeqLen = encoderHidden->shape().size() > 1 ? encoderHidden->shape()[1] : 0;
    // Built once, since the valid encoder frames are the same for every position.
    const auto crossMask = buildCrossAttentionMask(static_cast<int>(encoderSeqLen), encoderValidFrames, dtype);

    const auto prompt = promptSequence(language);
    const int promptLength = static_cast<int>(prompt.size());
    std::vector<std::int64_t> generated;
    // The loop below has no entry condition and would run at least one prediction, so a total of
    // zero or fewer positions has to leave here.
    if (promptLength + maxNewTokens <= 0) return generated;
    // The cache has room for `maxSeqLen` positions, prompt included. With a prompt of 10 and 200
    // new tokens the limit is 108, so tokens are kept from positions 9 to 107, at most 99 of them.
    const int limit = std::min(promptLength + maxNewTokens, maxSeqLen);

    std::vector<std::int64_t> history;
    std::int64_t next = 0;
    for (int position = 0;; ++position) {
        // While the prompt lasts, the choice made in the previous pass is ignored in favour of the
        // given token.
        const std::int64_t token = position < promptLength ? prompt[static_cast<std::size_t>(position)] : next;
        std::map<std::string, MLFeatureValue> inputs{
            {"input_ids", scalarInput(token)},
            {"position_ids", scalarInput(position)},
            {"attention_mask", buildSelfAttentionMask(position, useStaticSelfMask, dtype)},
            {"encoder_hidden_states", encoderHidden},
            {"cross_attention_mask", crossMask},
        };
        for (int layer = 0; layer < numDecoderLayers; ++layer) {
            inputs.emplace("k_cache_" + std::to_string(layer), keys[static_cast<std::size_t>(layer)]);
            inputs.emplace("v_cache_" + std::to_string(layer), values[static_cast<std::size_t>(layer)]);
        }
        const auto outputs = decoder.prediction(MLDictionaryFeatureProvider(std::move(inputs)));
        const auto logitsArray = outputs->multiArray("logits");
        if (!logitsArray) throw CohereAsrError::decodingFailed("Decoder output missing 'logits'");
        auto logits = copyLogitsFloat32(*logitsArray);
        // The penalties see the sequence the chosen token will follow, the fed token included.
        history.push_back(token);
        // The history holds the prompt as well, so its ids are penalised and its n-grams counted
        // like generated ones. Bans come second, so a banned id ends at exactly the banned value.
        applyRepetitionPenalty(logits, history, repetitionPenalty);
        applyNoRepeatNgram(logits, history, noRepeatNgram);
        next = argmax(logits);

        // The prediction made from the last prompt token already yields the first new one, hence
        // the - 1. Earlier predictions serve only to fill the cache. The end token stops decoding
        // without being stored.
        if (position >= promptLength - 1) {
            if (next == SpecialTokens::eosToken) return generated;
            generated.push_back(next);
        }
        for (int layer = 0; layer < numDecoderLayers; ++layer) {
            auto key = outputs->multiArray("k_cache_" + std::to_string(layer) + "_out");
            auto value = outputs->multiArray("v_cache_" + std::to_string(layer) + "_out");
            if (!key || !value) throw CohereAsrError::decodingFailed("Missing updated cache for layer " + std::to_string(layer));
            // The returned caches become the next pass's inputs. Both are checked before either is
            // moved, and a missing one ends decoding with an error, since going on would pair the
            // next position with a stale cache.
            keys[static_cast<std::size_t>(layer)] = std::move(key);
            values[static_cast<std::size_t>(layer)] = std::move(value);
        }
        // Tested after the choice is stored, so the token chosen at the last position is returned
        // although it is never fed back. This is how a limit of prompt + 20 can yield 21 tokens.
        if (position + 1 == limit) return generated;
    }
}

ArrayPointer CoherePipeline::buildCrossAttentionMask(int encoderSeqLen, int encoderValid, MLMultiArrayDataType dtype) {
    auto mask = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 1, encoderSeqLen}, dtype);
    zeroFill(*mask);
    // The valid count is clamped to the array: zero or less masks every frame, and a count past
    // the end masks none. With 438 frames and 100 valid, elements 100 to 437 are masked.
    fillFrom(*mask, std::max(0, std::min(encoderSeqLen, encoderValid)), maskedValue);
    return mask;
}

// The static form keeps one shape for all positions and hides the cache slots not yet filled: step
// 2 leaves elements 0 to 2 open and masks the rest. The dynamic form grows by one element per
// step, so it has nothing to hide.
ArrayPointer CoherePipeline::buildSelfAttentionMask(int step, bool useStatic, MLMultiArrayDataType dtype) {
    if (!useStatic) {
        auto mask = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 1, step + 1}, dtype);
        zeroFill(*mask);
        return mask;
    }
    auto mask = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 1, CohereAsrConfig::maxSeqLen}, dtype);
    zeroFill(*mask);
    fillFrom(*mask, std::max(step + 1, 0), maskedValue);
    return mask;
}

void CoherePipeline::zeroFill(MLMultiArray& array) {
    switch (array.dataType()) {
        case MLMultiArrayDataType::float16:
        case MLMultiArrayDataType::float32:
        case MLMultiArrayDataType::int32:
            // All-zero bytes mean 0 in these three types, so one block write will do. It also
            // needs the elements to lie side by side; other layouts and types are set one by one
            // below.
            if (array.isContiguous()) {
                std::memset(array.dataPointer(), 0,
                            static_cast<std::size_t>(array.count()) * platform::coreml::elementSize(array.dataType()));
                return;
            }
            break;
        default: break;
    }
    for (std::int64_t i = 0; i < array.count(); ++i) array.set(i, 0);
}

std::vector<float> CoherePipeline::copyLogitsFloat32(const MLMultiArray& logits) {
    const auto count = static_cast<std::size_t>(logits.count());
    // The block copies below read `count` adjacent elements from the data pointer, so an array
    // with gaps takes the general conversion instead.
    if (!logits.isContiguous()) return logits.floats();
    std::vector<float> values(count);
    switch (logits.dataType()) {
        case MLMultiArrayDataType::float16:
            platform::accelerate::convertFloat16ToFloat(
                std::span(static_cast<const platform::accelerate::Float16Bits*>(logits.dataPointer()), count), values);
            return values;
        case MLMultiArrayDataType::float32:
            std::memcpy(values.data(), logits.dataPointer(), count * sizeof(float));
            return values;
        default: return logits.floats();
    }
}

void CoherePipeline::applyRepetitionPenalty(std::vector<float>& logits, std::span<const std::int64_t> history,
                                            float penalty) {
    if (penalty == 1.0f || history.empty()) return;
    // The set makes an id that occurs five times count once, so the penalty does not compound with
    // repetition.
    const std::set<std::int64_t> distinct(history.begin(), history.end());
    for (const auto id : distinct) {
        if (id < 0 || id >= static_cast<std::int64_t>(logits.size())) continue;
        auto& value = logits[static_cast<std::size_t>(id)];
        // Both branches lower the logit when the penalty is above 1: with 2, a logit of 3 becomes
        // 1.5 and -3 becomes -6. Dividing the negative one would raise it to -1.5 and favour the
        // repeat.
        value = value >= 0 ? value / penalty : value * penalty;
    }
}

// Looks for earlier places where the last n - 1 ids already occurred and bans the id that followed
// each. For n = 3 and a history of 5, 7, 9, 5, 7, the prefix 5, 7 matches at the start, so 9 is
// banned.
void CoherePipeline::applyNoRepeatNgram(std::vector<float>& logits, std::span<const std::int64_t> history, int n) {
    if (n < 1 || history.size() < static_cast<std::size_t>(n - 1)) return;
    const auto ban = [&](std::int64_t id) {
        if (id >= 0 && id < static_cast<std::int64_t>(logits.size())) logits[static_cast<std::size_t>(id)] = bannedLogit;
    };
    // With single ids there is no prefix to match: any id already seen would be a repeat.
    if (n == 1) {
        for (const auto id : history) ban(id);
        return;
    }
    const auto width = static_cast<std::size_t>(n - 1);
    const auto prefix = history.last(width);
    // The bound requires an id after the compared stretch, which also keeps the prefix from
    // matching itself at the end of the history.
    for (std::size_t start = 0; start + width < history.size(); ++start) {
        if (std::equal(prefix.begin(), prefix.end(), history.begin() + static_cast<std::ptrdiff_t>(start))) {
            ban(history[start + width]);
        }
    }
}

std::optional<std::uint8_t> CoherePipeline::parseByteFallback(std::string_view piece) {
    // The exact length of six fixes the two hex digits at indices 3 and 4. A piece such as
    // "<0x41>" gives 4 * 16 + 1 = 65, the letter A.
    if (piece.size() != 6 || !piece.starts_with("<0x") || !piece.ends_with(">")) return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    const int high = digit(piece[3]);
    const int low = digit(piece[4]);
    if (high < 0 || low < 0) return std::nullopt;
    return static_cast<std::uint8_t>(high * 16 + low);
}

// Byte pieces gather in `pending` because one character may span several tokens: C3 and A9 form a
// single é only when decoded together. An ordinary piece flushes them first to keep the order, and
// a last flush catches bytes at the end. Skipped tokens do not flush, so bytes on either side of
// one still join.
std::string CoherePipeline::convertTokensToText(std::span<const std::int64_t> tokens,
                                                const std::map<std::int64_t, std::string>& vocabulary) {
    std::string text;
    std::string pending;
    const auto flush = [&] {
        text += platform::foundation::repairedUTF8(pending);
        pending.clear();
    };
    for (const auto id : tokens) {
        if (id <= CohereAsrConfig::SpecialTokens::startToken) continue;
        const auto found = vocabulary.find(id);
        if (found == vocabulary.end() || found->second.empty() || found->second.starts_with("<|")) continue;
        if (const auto byte = parseByteFallback(found->second)) {
            pending.push_back(static_cast<char>(*byte));
            continue;
        }
        flush();
        text += found->second;
    }
    flush();
    std::string spaced;
    // Replacement waits until all pieces are joined. Pieces "▁Good" and "▁day" become " Good day",
    // and the trim below removes the leading space.
    for (std::size_t at = 0; at < text.size();) {
        if (text.compare(at, wordBoundary.size(), wordBoundary) == 0) {
            spaced += ' ';
            at += wordBoundary.size();
        } else {
            spaced += text[at++];
        }
    }
    return platform::foundation::trimmingWhitespace(spaced);
}

}  // namespace sonavox
