/*
 * Runs one text through the whole synthesis: tokenize, prefill, decode token by token, then
 * render. The prefill's logits and attention feed the first sampling step, and its key and value
 * caches seed the decode state, so seeding must come before the first decode prediction. From then
 * on each sampled token is embedded and fed back to produce the logits and attention of the next
 * step. Both models take two streams, with and without the text embedding, whose logits are
 * blended before sampling. A single seeded generator serves the sampler and is then passed on to
 * the renderer.
 */
#include "Sonavox/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"

#include <algorithm>
#include <chrono>
#include <string>

#include "Sonavox/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "Sonavox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonavox/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.hpp"
#include "Sonavox/TTS/Chatterbox/Pipeline/ChatterboxFlowVocoder.hpp"
#include "Sonavox/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"
#include "Sonavox/TTS/Chatterbox/Pipeline/ChatterboxSampling.hpp"
#include "Sonavox/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/CoreML/MLState.hpp"
#include "platform/Foundation/CaseMapping.hpp"

namespace sonavox {
namespace {

namespace constants = ChatterboxConstants;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t hidden = constants::hiddenSize;
constexpr std::int64_t vocabulary = constants::outputVocabSize;
// The size of one layer's slice, the same for kv_k and kv_v.
constexpr std::int64_t layerElements = 2 * constants::kvHeads * constants::maxContext * constants::headDim;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

using ChatterboxMLSupport::int32Scalar;
using ChatterboxMLSupport::outputArray;

// Guards the fixed offsets used on model outputs: a short buffer throws with its name and both
// sizes, while a longer one passes and its extra values are ignored.
std::vector<float> requireAtLeast(std::vector<float> values, std::size_t count, const char* name) {
    if (values.size() < count) {
        throw ChatterboxError::processingFailed(std::string(name) + " holds " + std::to_string(values.size()) + " values, fewer than " +
                                                std::to_string(count));
    }
    return values;
}

}  // namespace

// Rows are laid out per stream as conditioning, text, then two start rows. With q = 3 and t = 5,
// these take rows 0 to 2, 3 to 7, and 8 and 9. The caller must have checked that q + t + 2 fits in
// prefillLength, because nothing here bounds the writes.
std::shared_ptr<MLMultiArray> ChatterboxSynthesizer::buildPrefillEmbeds(std::span<const std::int64_t> textIds) const {
    const auto& tables = models_->tables;
    const auto& cond = models_->voice.condEmb;
    const auto q = cond.rows;
    const auto t = static_cast<std::int64_t>(textIds.size());
    auto embeds = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2, constants::prefillLength, hidden}, MLMultiArrayDataType::float32);
    float* data = embeds->data<float>();
    std::vector<float> start(static_cast<std::size_t>(hidden));
    const float* speech = tables.speechEmb.row(constants::startSpeechToken);
    const float* position = tables.speechPos.row(0);
    for (std::int64_t k = 0; k < hidden; ++k) start[static_cast<std::size_t>(k)] = speech[k] + position[k];
    for (std::int64_t batch = 0; batch < 2; ++batch) {
        float* stream = data + batch * constants::prefillLength * hidden;
        std::copy(cond.values.begin(), cond.values.end(), stream);
        for (std::int64_t j = 0; j < t; ++j) {
            float* target = stream + (q + j) * hidden;
            const float* textPosition = tables.textPos.row(j);
            if (batch == 0) {
                const float* text = tables.textEmb.row(textIds[static_cast<std::size_t>(j)]);
                for (std::int64_t k = 0; k < hidden; ++k) target[k] = text[k] + textPosition[k];
            } else {
                // The second stream keeps only the text positions, so the difference between the
                // streams, which guidance scales, comes from the text embedding.
                std::copy(textPosition, textPosition + hidden, target);
            }
        }
        // Both start rows are identical and both use speech position 0.
        std::copy(start.begin(), start.end(), stream + (q + t) * hidden);
        std::copy(start.begin(), start.end(), stream + (q + t + 1) * hidden);
    }
    return embeds;
}

// Position 0 belongs to the start rows, so the token sampled at step 0 takes position 1. Both
// streams get the same row, as they differ only in the cached prefill.
void ChatterboxSynthesizer::fillStepEmbeds(MLMultiArray& embeds, std::int64_t token, std::int64_t step) const {
    const auto& tables = models_->tables;
    const float* speech = tables.speechEmb.row(token);
    const float* position = tables.speechPos.row(step + 1);
    float* data = embeds.data<float>();
    for (std::int64_t k = 0; k < hidden; ++k) data[k] = data[hidden + k] = speech[k] + position[k];
}

// The buffer is read as three maps of two rows with 1024 columns each, 6144 values in all. Row 1,
// column 5 averages the values at 1029, 3077 and 5125. Only the first contextLen columns are kept,
// and contextLen must not exceed 1024.
std::vector<std::vector<float>> ChatterboxSynthesizer::prefillAlignRows(const MLMultiArray& alignAttn, std::int64_t contextLen) {
    const auto v = requireAtLeast(ChatterboxMLSupport::floatBuffer(alignAttn), 6144, "prefill align_attn");
    std::vector<std::vector<float>> rows(2, std::vector<float>(static_cast<std::size_t>(contextLen)));
    for (std::int64_t r = 0; r < 2; ++r) {
        for (std::int64_t k = 0; k < contextLen; ++k) {
            const auto at = static_cast<std::size_t>(r * 1024 + k);
            rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(k)] = (v[at] + v[2048 + at] + v[4096 + at]) / 3.0f;
        }
    }
    return rows;
}

// The maps lie 1024 values apart whatever contextLen is. The span's length is not checked here, so
// the caller must pass at least 3072 values.
std::vector<float> ChatterboxSynthesizer::decodeAlignRow(std::span<const float> v, std::int64_t contextLen) {
    std::vector<float> row(static_cast<std::size_t>(contextLen));
    for (std::size_t k = 0; k < row.size(); ++k) row[k] = (v[k] + v[1024 + k] + v[2048 + k]) / 3.0f;
    return row;
}

ChatterboxSynthesizer::Result ChatterboxSynthesizer::synthesize(std::string_view text, std::string_view language, float cfgWeight,
                                                                float temperature, float repetitionPenalty, float minP, float topP,
                                                                std::uint64_t seed) const {
    const auto& models = *models_;
    const auto code = platform::foundation::lowercased(language);
    if (!constants::supportedLanguages().contains(code)) throw ChatterboxError::unsupportedLanguage(code);

    std::vector<std::int64_t> textIds = {constants::startTextToken};
    const auto encoded = models.tokenizer->encode(ChatterboxTokenizer::puncNorm(text), code);
    textIds.insert(textIds.end(), encoded.begin(), encoded.end());
    textIds.push_back(constants::stopTextToken);
    const auto t = static_cast<std::int64_t>(textIds.size());
    const auto q = models.voice.condEmb.rows;
    // The 2 counts the two speech-start rows.
    const auto l = q + t + 2;
    // This check protects the unbounded writes in buildPrefillEmbeds. The reported limit includes
    // the start and stop ids: with 256 rows and q = 30, it is 224.
    if (l > constants::prefillLength) throw ChatterboxError::textTooLong(t, constants::prefillLength - 2 - q);

    Result result;
    const auto prefillStart = Clock::now();
    const MLDictionaryFeatureProvider prefillInputs({{"inputs_embeds", buildPrefillEmbeds(textIds)}, {"input_len", int32Scalar(l)}});
    const auto prefilled = models.prefill->prediction(prefillInputs);
    const auto logitsArray = outputArray(*prefilled, "logits");
    const auto alignArray = outputArray(*prefilled, "align_attn");
    const auto kvK = outputArray(*prefilled, "kv_k");
    const auto kvV = outputArray(*prefilled, "kv_v");
    if (!logitsArray || !alignArray || !kvK || !kvV) throw ChatterboxError::processingFailed("prefill outputs missing");
    result.prefillSeconds = secondsSince(prefillStart);

    // A fresh state for each call keeps one synthesis from seeing another's caches.
    const auto state = models.decode->makeState();
    ChatterboxMLSupport::seedState(*state, *kvK, *kvV, constants::layerCount, layerElements);
    const auto decodeStart = Clock::now();

    SplitMix64 rng(seed);
    ChatterboxAlignmentAnalyzer analyzer(q, q + t, constants::stopSpeechToken);
    auto logits = requireAtLeast(ChatterboxMLSupport::floatBuffer(*logitsArray), 2 * vocabulary, "prefill logits");
    auto rows = prefillAlignRows(*alignArray, l);
    // Starting with the start token gives the analyzer a previous token at the first step; the
    // repetition penalty sees that id too.
    std::vector<std::int64_t> generated = {constants::startSpeechToken};
    std::vector<std::int64_t> speech;
    // The provider is built once, so each step overwrites stepEmbeds and curLen in place before
    // predicting.
    auto stepEmbeds = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2, 1, hidden}, MLMultiArrayDataType::float32);
    auto curLen = int32Scalar(0);
    const MLDictionaryFeatureProvider decodeInputs({{"inputs_embeds", stepEmbeds}, {"cur_len", curLen}});
    // Keeps the decode positions inside the context. With maxContext = 1000 and l = 200, at most
    // 799 steps run and the last cur_len is 998.
    const auto maxSteps = std::min(constants::maxContext - l - 1, constants::maxNewTokens);
    std::vector<float> guided(static_cast<std::size_t>(vocabulary));
    for (std::int64_t s = 0;; ++s) {
        ChatterboxSampling::guide(logits, cfgWeight, guided);
        // Must run before sample, which overwrites guided. At this point guided and rows come from
        // the same prediction.
        analyzer.step(guided, rows, generated.back());
        const auto token = ChatterboxSampling::sample(guided, generated, temperature, repetitionPenalty, minP, topP, rng);
        generated.push_back(token);
        // The stop token counts as a step but is neither rendered nor fed back.
        if (token == constants::stopSpeechToken) {
            result.decodeSteps = s + 1;
            break;
        }
        // Ids from speechVocabSize upwards are left out of the rendered speech, yet they still go
        // back into the decode model and the penalty.
        if (token < constants::speechVocabSize) speech.push_back(token);
        fillStepEmbeds(*stepEmbeds, token, s);
        // The number of positions already cached: l at the first step, then one more each time.
        curLen->data<std::int32_t>()[0] = static_cast<std::int32_t>(l + s);
        const auto decoded = models.decode->prediction(decodeInputs, *state);
        const auto stepLogits = outputArray(*decoded, "logits");
        const auto stepAlign = outputArray(*decoded, "align_attn");
        if (!stepLogits || !stepAlign) throw ChatterboxError::processingFailed("decode outputs missing");
        logits = requireAtLeast(ChatterboxMLSupport::floatBuffer(*stepLogits), 2 * vocabulary, "decode logits");
        const auto align = requireAtLeast(ChatterboxMLSupport::floatBuffer(*stepAlign), 3072, "decode align_attn");
        // The row covers the position just decoded as well, hence the + 1. Later steps pass one
        // row, where the prefill passed two.
        rows = {decodeAlignRow(align, l + s + 1)};
        if (s + 1 == maxSteps) {
            result.decodeSteps = maxSteps;
            break;
        }
    }
    result.decodeSeconds = secondsSince(decodeStart);

    // Happens, for example, when the first sampled token is the stop token.
    if (speech.empty()) throw ChatterboxError::processingFailed("no speech tokens generated");
    const auto p = static_cast<std::int64_t>(models.voice.promptTokens.size());
    const auto n = static_cast<std::int64_t>(speech.size());
    // The voice's prompt tokens share the bucket with the generated ones: a bucket of 1000 and a
    // prompt of 250 leave room for 750.
    if (p + n > constants::flowTokenBucket) throw ChatterboxError::generationTooLong(n, constants::flowTokenBucket - p);

    ChatterboxFlowVocoder::render(*models.flow, *models.vocoder, models.voice, speech,
                                  {constants::flowTokenBucket, constants::melFrameBucket}, rng, result);
    return result;
}

}  // namespace sonavox
