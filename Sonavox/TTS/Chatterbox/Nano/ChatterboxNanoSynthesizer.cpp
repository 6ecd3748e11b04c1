/*
 * Speaks a text in three stages. The prefill model reads voice conditioning, text and start token
 * in one pass; its cache outputs seed a fresh decode state, and a loop then samples one speech
 * token at a time and feeds it back to the decode model. The collected tokens, with silence added,
 * go to the flow and vocoder models. State, buffers and random generator belong to one call, so
 * calls share just the loaded model set.
 */
#include "Sonavox/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "Sonavox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonavox/TTS/Chatterbox/ChatterboxNanoConstants.hpp"
#include "Sonavox/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"
#include "Sonavox/TTS/Chatterbox/Pipeline/ChatterboxFlowVocoder.hpp"
#include "Sonavox/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"
#include "Sonavox/TTS/Chatterbox/Pipeline/ChatterboxSampling.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/CoreML/MLState.hpp"

namespace sonavox {
namespace {

namespace constants = ChatterboxNanoConstants;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t hidden = constants::hiddenSize;
constexpr std::int64_t vocabulary = constants::outputVocabSize;
// Elements of one layer's key or value cache: 12 heads * 1536 positions * 64 = 1179648.
constexpr std::int64_t layerElements = constants::kvHeads * constants::maxContext * constants::headDim;
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

using ChatterboxMLSupport::int32Scalar;
using ChatterboxMLSupport::outputArray;

// The model's scores of the next speech token.
std::vector<float> speechLogits(const MLMultiArray& array, const char* name) {
    auto values = ChatterboxMLSupport::floatBuffer(array);
    if (values.size() < static_cast<std::size_t>(vocabulary)) {
        throw ChatterboxError::processingFailed(std::string(name) + " holds " + std::to_string(values.size()) +
                                                " values, fewer than " + std::to_string(vocabulary));
    }
    // Surplus values are dropped so that a sampled id stays below 6563, the row count the loader
    // guarantees for the speech embedding table.
    values.resize(static_cast<std::size_t>(vocabulary));
    return values;
}

// Weights e^(logit - max) in single precision for the logits above minus infinity (0 for the
// rest and for non-numbers), and their sum in index order.
float weights(std::span<const float> logits, std::vector<float>& p) {
    // Subtracting the largest logit keeps the exponents of finite logits at or below 0, so exp
    // cannot overflow. Logits 2, 1 and minus infinity give weights 1, 0.368 and 0 with sum 1.368.
    // A non-number never becomes the maximum, since comparisons with it are false.
    float largest = minusInfinity;
    for (const float logit : logits) largest = std::max(largest, logit);
    float sum = 0.0f;
    for (std::size_t i = 0; i < logits.size(); ++i) {
        p[i] = logits[i] > minusInfinity ? std::exp(logits[i] - largest) : 0.0f;
        sum += p[i];
    }
    return sum;
}

}  // namespace

// Lays out the rows as voice conditioning, text ids, start token. The copies do not check the
// space: the caller must first make sure that these rows fit into prefillLength, as synthesize
// does.
std::shared_ptr<MLMultiArray> ChatterboxNanoSynthesizer::buildPrefillEmbeds(std::span<const std::int64_t> textIds) const {
    const auto& tables = models_->tables;
    const auto& cond = models_->voice.condEmb;
    auto embeds = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, constants::prefillLength, hidden}, MLMultiArrayDataType::float32);
    float* target = std::copy(cond.values.begin(), cond.values.end(), embeds->data<float>());
    for (const std::int64_t id : textIds) target = std::copy_n(tables.textEmb.row(id), hidden, target);
    std::copy_n(tables.speechEmb.row(constants::startSpeechToken), hidden, target);
    return embeds;
}

// Applies temperature, top-k, top-p and then the repetition penalty, and draws from what is left.
// The penalty comes after both cuts, so it shifts the odds among surviving tokens but does not
// change which ones survive. The logits are modified in place and cannot be reused by the caller.
std::int64_t ChatterboxNanoSynthesizer::sample(std::span<float> logits, std::span<const std::int64_t> generated, float temperature,
                                               std::int64_t topK, float topP, float repetitionPenalty, SplitMix64& rng) {
    const std::size_t count = logits.size();
    // A temperature of 0.8 multiplies the logits by 1.25 and sharpens the distribution; 0 or less
    // leaves them as they are.
    if (temperature > 0.0f && temperature != 1.0f) {
        const float scale = 1.0f / temperature;
        for (float& logit : logits) logit *= scale;
    }
    if (topK > 0 && static_cast<std::size_t>(topK) < count) {
        // The k-th largest by selection; a non-number counts as minus infinity.
        std::vector<float> ranked(logits.begin(), logits.end());
        for (float& value : ranked) {
            if (std::isnan(value)) value = minusInfinity;
        }
        // With topK 2 and logits 5, 3, 3, 1 the threshold is 3. Ties with it stay, so three tokens
        // survive.
        const auto kth = ranked.begin() + (topK - 1);
        std::nth_element(ranked.begin(), kth, ranked.end(), std::greater<>());
        const float threshold = *kth;
        for (float& logit : logits) {
            if (logit < threshold) logit = minusInfinity;
        }
    }
    std::vector<float> p(count);
    if (topP < 1.0f) {
        const float sum = weights(logits, p);
        // Only positive weights can come before the cut in the stable descending order; the rest
        // follow them, so they are removed whenever the total reaches topP.
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < count; ++i) {
            if (p[i] > 0.0f) order.push_back(i);
        }
        // Stable sorting puts the lower id first among equal weights, which makes the cut
        // reproducible.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return p[a] > p[b]; });
        float total = 0.0f;
        for (std::size_t k = 0; k < order.size(); ++k) {
            total += p[order[k]] / sum;
            // The token that reaches topP is itself kept, so at least one survives. Shares 0.5,
            // 0.3, 0.2 with topP 0.7 reach 0.8 at the second token, and the third is removed. If
            // rounding keeps the total below topP, nothing is cut.
            if (total >= topP) {
                std::vector<bool> kept(count, false);
                for (std::size_t j = 0; j <= k; ++j) kept[order[j]] = true;
                for (std::size_t i = 0; i < count; ++i) {
                    if (!kept[i]) logits[i] = minusInfinity;
                }
                break;
            }
        }
    }
    if (repetitionPenalty != 1.0f) {
        std::vector<bool> seen(count, false);
        for (const std::int64_t id : generated) {
            // A token that was generated several times is penalized once, and ids outside the
            // logits are ignored.
            if (id < 0 || static_cast<std::size_t>(id) >= count || seen[static_cast<std::size_t>(id)]) continue;
            seen[static_cast<std::size_t>(id)] = true;
            float& logit = logits[static_cast<std::size_t>(id)];
            if (!std::isfinite(logit)) continue;
            // Both branches lower the score when the penalty is above 1: with 1.2, a logit of 2.4
            // becomes 2.0 and -1.0 becomes -1.2. Dividing a negative logit would raise it instead.
            logit = logit < 0.0f ? logit * repetitionPenalty : logit / repetitionPenalty;
        }
    }

    // The weights are computed again because the cuts and the penalty changed the logits. Scaling
    // the random number by their sum saves normalizing them.
    const float sum = weights(logits, p);
    return ChatterboxSampling::pick(p, sum * static_cast<float>(rng.nextDouble()));
}

ChatterboxNanoSynthesizer::Result ChatterboxNanoSynthesizer::synthesize(std::string_view text, float temperature, std::int64_t topK,
                                                                        float topP, float repetitionPenalty, std::uint64_t seed) const {
    const auto& models = *models_;
    const auto textIds = models.tokenizer->encode(ChatterboxNanoTokenizer::puncNorm(text));
    const auto t = static_cast<std::int64_t>(textIds.size());
    const auto h = models.voice.condEmb.rows;
    // Rows used in the prefill input: conditioning, text and one start token. With 100
    // conditioning rows, for example, at most 512 - 1 - 100 = 411 text ids fit.
    const auto l = h + t + 1;
    if (l > constants::prefillLength) throw ChatterboxError::textTooLong(t, constants::prefillLength - 1 - h);

    Result result;
    const auto prefillStart = Clock::now();
    const MLDictionaryFeatureProvider prefillInputs({{"inputs_embeds", buildPrefillEmbeds(textIds)}, {"input_len", int32Scalar(l)}});
    const auto prefilled = models.prefill->prediction(prefillInputs);
    const auto logitsArray = outputArray(*prefilled, "logits");
    const auto kvK = outputArray(*prefilled, "kv_k");
    const auto kvV = outputArray(*prefilled, "kv_v");
    if (!logitsArray || !kvK || !kvV) throw ChatterboxError::processingFailed("prefill outputs missing");
    result.prefillSeconds = secondsSince(prefillStart);

    const auto state = models.decode->makeState();
    // Must come before the first decode step, which continues from the prefill's cache. The state
    // is new for this call, so parallel syntheses do not mix.
    ChatterboxMLSupport::seedState(*state, *kvK, *kvV, constants::layerCount, layerElements);
    const auto decodeStart = Clock::now();

    auto logits = speechLogits(*logitsArray, "prefill logits");
    auto stepEmbeds = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, hidden}, MLMultiArrayDataType::float32);
    auto curLen = int32Scalar(0);
    // Built once around the two arrays; the loop overwrites their contents before each prediction
    // instead of creating new inputs.
    const MLDictionaryFeatureProvider decodeInputs({{"inputs_embeds", stepEmbeds}, {"cur_len", curLen}});
    // Keeps decode positions inside the context. As l is at most 512, the context leaves at least
    // 1023 steps, so with these constants maxNewTokens (1000) is the limit that applies.
    const auto maxSteps = std::min(constants::maxContext - l - 1, constants::maxNewTokens);
    const auto p = static_cast<std::int64_t>(models.voice.promptTokens.size());
    // For standard capacity and 150 prompt tokens the budget is 500 - 150 - 3 = 347 speech tokens.
    const auto budget = generationBudget(models.capacity, p);
    SplitMix64 rng(seed);
    std::vector<std::int64_t> sampled;
    std::vector<std::int64_t> speech;
    const std::int64_t start[] = {constants::startSpeechToken};
    for (std::int64_t k = 1;; ++k) {
        // Before anything has been sampled the start token serves as the history, so the
        // repetition penalty has something to act on in the first step.
        const auto token = sample(logits, sampled.empty() ? std::span<const std::int64_t>(start) : std::span<const std::int64_t>(sampled),
                                  temperature, topK, topP, repetitionPenalty, rng);
        sampled.push_back(token);
        if (token == constants::stopSpeechToken) {
            result.decodeSteps = k;
            break;
        }
        // A sampled start token (6561) is not rendered, yet it stays in the history and is fed
        // back to the decode model.
        if (token < constants::speechVocabSize) speech.push_back(token);
        const auto generatedCount = static_cast<std::int64_t>(speech.size());
        // Exceeding the budget fails the synthesis rather than cutting the speech short; with a
        // budget of 347, the 348th speech token throws.
        if (generatedCount > budget) throw ChatterboxError::generationTooLong(generatedCount, budget);
        std::copy_n(models.tables.speechEmb.row(token), hidden, stepEmbeds->data<float>());
        // Position of the token being fed: the prefill filled 0 to l - 1, so step k = 1 writes at
        // l.
        curLen->data<std::int32_t>()[0] = static_cast<std::int32_t>(l + k - 1);
        const auto decoded = models.decode->prediction(decodeInputs, *state);
        const auto stepLogits = outputArray(*decoded, "logits");
        if (!stepLogits) throw ChatterboxError::processingFailed("decode outputs missing");
        logits = speechLogits(*stepLogits, "decode logits");
        if (k == maxSteps) {
            result.decodeSteps = maxSteps;
            break;
        }
    }
    result.decodeSeconds = secondsSince(decodeStart);

    if (speech.empty()) throw ChatterboxError::processingFailed("no speech tokens generated");
    // Added after the budget check, which already reserved room for these three tokens, so prompt,
    // speech and silence together still fit the flow bucket.
    speech.insert(speech.end(), constants::silenceTokenCount, constants::silenceToken);
    // The generator continues from where sampling left it, so what it yields for rendering depends
    // on the seed and on the number of tokens drawn before.
    ChatterboxFlowVocoder::render(*models.flow, *models.vocoder, models.voice, speech,
                                  {flowTokenBucket(models.capacity), melFrameBucket(models.capacity)}, rng, result);
    return result;
}

}  // namespace sonavox
