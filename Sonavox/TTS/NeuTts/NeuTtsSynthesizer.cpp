/*
 * Turns text into audio samples by running three models in turn: a prefill pass over the whole
 * prompt, a token-by-token decode loop and a codec. The prefill's last logits feed the first draw,
 * and its caches are copied into a fresh decode state, which each later prediction receives along
 * with one token and its position. That copy must come before the first decode prediction, and its
 * time counts in neither the prefill nor the decode figure. The sampler sees plain floats, because
 * the array helpers first flatten float16 or float32 storage into logical order. Absent or
 * mistyped model outputs end in exceptions, not in empty results.
 */
#include "Sonavox/TTS/NeuTts/NeuTtsSynthesizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Sonavox/TTS/NeuTts/NeuTtsConstants.hpp"
#include "Sonavox/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "Sonavox/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "platform/Accelerate/Float16.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/CoreML/MLState.hpp"
#include "platform/Foundation/FileData.hpp"

namespace sonavox {
namespace {

namespace constants = NeuTtsConstants;
using platform::accelerate::Float16Bits;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// Marks the sampler's empty slots and is its first threshold. As the comparison there is strict, a
// logit of minus infinity never takes a slot.
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// Gives null when the output is absent, so callers test the pointer before they use it.
std::shared_ptr<MLMultiArray> outputArray(const platform::coreml::MLFeatureProvider& outputs, const char* name) {
    const auto value = outputs.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

std::shared_ptr<MLMultiArray> int32Array(std::vector<std::int64_t> shape) {
    return std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::int32);
}

// A token id as the models' 32-bit input: ids come from the tokenizer file.
std::int32_t modelInput(std::int64_t id) {
    // Checked before the cast, because narrowing would silently turn an id such as 4294967297 into
    // 1 and feed the model a different token.
    if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max()) {
        throw NeuTtsBpeTokenizer::TokenizerError::malformedTokenizerJson("token id " + std::to_string(id) + " does not fit the models' 32-bit input");
    }
    return static_cast<std::int32_t>(id);
}

bool isFloat(MLMultiArrayDataType dataType) { return dataType == MLMultiArrayDataType::float16 || dataType == MLMultiArrayDataType::float32; }

// readFloats takes whatever is not float16 for float32, so an integer array has to be stopped here
// or its bits would be read as floats.
void requireFloat(const MLMultiArray& array) {
    if (!isFloat(array.dataType())) {
        throw NeuTtsSynthesizer::SynthesisError::missingOutput("unexpected dataType " + std::to_string(static_cast<std::int32_t>(array.dataType())));
    }
}

// Elements [start, start + output.size()) of a float16 or float32 array in logical order.
void readFloats(const MLMultiArray& array, std::int64_t start, std::span<float> output) {
    float* next = output.data();
    // Offset and length count elements, not bytes. `next` moves on by each run's length, so gaps
    // in the array's storage do not reach the output.
    array.forEachStorageRun(start, static_cast<std::int64_t>(output.size()), [&](std::int64_t offset, std::int64_t length) {
        const auto count = static_cast<std::size_t>(length);
        if (array.dataType() == MLMultiArrayDataType::float16) {
            platform::accelerate::convertFloat16ToFloat({static_cast<const Float16Bits*>(array.dataPointer()) + offset, count}, {next, count});
        } else {
            std::memcpy(next, static_cast<const float*>(array.dataPointer()) + offset, count * sizeof(float));
        }
        next += length;
    });
}

}  // namespace

NeuTtsSynthesizer::SynthesisError NeuTtsSynthesizer::SynthesisError::missingOutput(const std::string& name) {
    return {Case::missingOutput, "Model output '" + name + "' missing or has unexpected type"};
}

NeuTtsSynthesizer::SynthesisError NeuTtsSynthesizer::SynthesisError::noSpeechGenerated() {
    return {Case::noSpeechGenerated, "The language model produced no speech tokens"};
}

// The clock is held by reference and must outlive the synthesizer, while the models are kept alive
// by the shared pointer.
NeuTtsSynthesizer::NeuTtsSynthesizer(std::shared_ptr<const NeuTtsModels> models, const platform::concurrency::UptimeClock& clock)
    : models_(std::move(models)), clock_(clock) {}

NeuTtsSynthesizer::Result NeuTtsSynthesizer::synthesize(std::string_view text, std::string_view speaker, std::string_view emotion,
                                                        float temperature, std::int64_t topK, std::uint64_t seed) const {
    const auto& speakers = constants::speakers;
    // The name becomes part of a file path below, so just the listed spellings get that far.
    if (std::find(speakers.begin(), speakers.end(), speaker) == speakers.end()) {
        throw NeuTtsPrompt::PromptError::unknownSpeaker(std::string(speaker));
    }
    const auto& models = *models_;
    const auto& tokenizer = *models.tokenizer;
    const auto reference = NeuTtsPrompt::SpeakerReference::decode(
        platform::foundation::readData(models.repoDir / ("samples/" + std::string(speaker) + ".json")));
    const auto promptIds = NeuTtsPrompt::buildIds(tokenizer, text, reference, emotion);
    const std::int64_t endToken = NeuTtsPrompt::special(tokenizer, "<|SPEECH_GENERATION_END|>");
    Result result;

    const double prefillStart = clock_.now();
    auto inputIds = int32Array({1, constants::prefillLength});
    // The copy has no bound of its own and relies on the prompt holding at most prefillLength ids.
    // The array has a fixed size, so input_len tells the model how many of its slots belong to the
    // prompt.
    std::transform(promptIds.begin(), promptIds.end(), inputIds->data<std::int32_t>(), modelInput);
    auto inputLength = int32Array({1});
    inputLength->data<std::int32_t>()[0] = static_cast<std::int32_t>(promptIds.size());
    const auto prefilled = models.prefill->prediction(MLDictionaryFeatureProvider({{"input_ids", inputIds}, {"input_len", inputLength}}));
    const auto logitsLast = outputArray(*prefilled, "logits_last");
    const auto kvK = outputArray(*prefilled, "kv_k");
    const auto kvV = outputArray(*prefilled, "kv_v");
    if (!logitsLast || !kvK || !kvV) throw SynthesisError::missingOutput("logits_last/kv_k/kv_v");
    result.prefillSeconds = clock_.now() - prefillStart;

    const auto state = models.decode->makeState();
    // Without this the first decode step would start from a state that knows nothing of the
    // prompt.
    seedState(*models.decode, *state, *kvK, *kvV);
    const double decodeStart = clock_.now();
    std::vector<float> logits;
    floatBuffer(*logitsLast, logits);
    auto inputId = int32Array({1, 1});
    auto currentLength = int32Array({1});
    // Built once for the whole loop: each turn overwrites the two arrays in place, and the
    // provider refers to those same arrays.
    const MLDictionaryFeatureProvider decodeInputs({{"input_id", inputId}, {"cur_len", currentLength}});
    SplitMix64 rng(seed);
    std::vector<std::int64_t> generated;
    constexpr std::int64_t lastPosition = constants::maxContext - 1;
    // Positions continue where the prompt ends: after 100 prompt ids, the first drawn token is fed
    // in at position 100. The loop ends before maxContext - 1, so that prompt allows at most
    // maxContext - 101 draws, and a prompt already at the limit allows none.
    for (auto position = static_cast<std::int64_t>(promptIds.size()); position < lastPosition; ++position) {
        // The size is the number of tokens drawn so far, so the end token is barred from the first
        // minNewTokens draws and competes like the others afterwards.
        const auto excluding = generated.size() < static_cast<std::size_t>(constants::minNewTokens) ? std::optional(endToken) : std::nullopt;
        const auto token = sampleTopK(logits, topK, temperature, excluding, rng);
        // Recorded before the end check, so the end token is counted although the decode model
        // never receives it.
        generated.push_back(token);
        if (token == endToken) break;
        // A drawn token is an index into the logits, not an id from the tokenizer file, so it does
        // not go through modelInput.
        inputId->data<std::int32_t>()[0] = static_cast<std::int32_t>(token);
        currentLength->data<std::int32_t>()[0] = static_cast<std::int32_t>(position);
        const auto decoded = models.decode->prediction(decodeInputs, *state);
        const auto stepLogits = outputArray(*decoded, "logits");
        if (!stepLogits) throw SynthesisError::missingOutput("logits");
        floatBuffer(*stepLogits, logits);
    }
    result.decodeSeconds = clock_.now() - decodeStart;
    result.generatedTokenCount = static_cast<std::int64_t>(generated.size());

    const auto codes = NeuTtsPrompt::extractCodes(tokenizer, generated);
    // Tokens may have been drawn without one of them giving a code. Stopping here keeps a
    // zero-length input from the codec.
    if (codes.empty()) throw SynthesisError::noSpeechGenerated();
    result.codeCount = static_cast<std::int64_t>(codes.size());
    const double codecStart = clock_.now();
    result.samples = decodeCodes(codes);
    result.codecSeconds = clock_.now() - codecStart;
    return result;
}

// One pass keeps the k best logits in unordered slots, then draws among them. With logits 1, 3, 2
// and k = 2, the slots first take 1 and 3, then 2 replaces 1, which leaves tokens 2 and 1 with
// values 2 and 3.
std::int64_t NeuTtsSynthesizer::sampleTopK(std::span<const float> logits, std::int64_t k, float temperature,
                                           std::optional<std::int64_t> excluding, SplitMix64& rng) {
    // Slots fill in order while any is empty (an empty slot is always the smallest), so the filled
    // ones are the first; at most one slot per logit.
    const auto slots = static_cast<std::size_t>(std::clamp<std::int64_t>(k, 1, std::max<std::int64_t>(1, static_cast<std::int64_t>(logits.size()))));
    std::vector<std::int64_t> tokens(slots, -1);
    std::vector<float> values(slots, minusInfinity);
    std::size_t smallest = 0;
    // Equals the smallest kept value, or minus infinity while a slot is empty, so a losing logit
    // costs one comparison and no scan of the slots. On a tie with the smallest kept value the
    // earlier token stays.
    float threshold = minusInfinity;
    const float* const data = logits.data();
    const auto consider = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const float logit = data[i];
            // Also false for a logit that is not a number.
            if (!(logit > threshold)) continue;
            tokens[smallest] = static_cast<std::int64_t>(i);
            values[smallest] = logit;
            smallest = 0;
            // Among equal values the lowest slot wins, which is what makes the empty slots fill
            // from left to right.
            for (std::size_t slot = 1; slot < slots; ++slot) {
                if (values[slot] < values[smallest]) smallest = slot;
            }
            threshold = values[smallest];
        }
    };
    // An excluded id outside the logits skips nothing, and the first call then covers the whole
    // range. With 5 logits and id 2 excluded, the two calls cover [0, 2) and [3, 5).
    const bool skips = excluding && *excluding >= 0 && static_cast<std::uint64_t>(*excluding) < logits.size();
    const std::size_t skipped = skips ? static_cast<std::size_t>(*excluding) : logits.size();
    consider(0, skipped);
    if (skips) consider(skipped + 1, logits.size());
    const auto filled = static_cast<std::size_t>(std::count_if(tokens.begin(), tokens.end(), [](std::int64_t token) { return token >= 0; }));
    // Happens when the logits are empty, or when all that may be drawn are minus infinity or not a
    // number.
    if (filled == 0) throw SynthesisError::missingOutput("logits");

    // A temperature of zero or below also ends here and makes the draw all but greedy: a logit
    // 0.001 below the largest gets exp(-1000), which is 0 in float.
    const float effective = temperature <= 1e-6F ? 1e-6F : temperature;
    const float reciprocal = 1.0F / effective;
    const float largest = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(filled));
    std::vector<float> weights(filled);
    float sum = 0.0F;
    for (std::size_t slot = 0; slot < filled; ++slot) {
        // Subtracting the largest value caps each weight at exp(0) = 1, so exp cannot overflow,
        // and the ratios stay the same. Values 2 and 3 at temperature 1 give 0.368 and 1, which
        // become 0.269 and 0.731 after the division by their sum.
        weights[slot] = std::exp((values[slot] - largest) * reciprocal);
        sum += weights[slot];
    }
    // The negated test also catches a sum that is not a number, which a NaN temperature or a logit
    // of plus infinity produces.
    if (!(sum > 0.0F)) return tokens[0];
    for (float& weight : weights) weight /= sum;
    auto u = static_cast<float>(rng.nextDouble());
    // Walks the cumulative weights: with 0.269 and 0.731 and a draw of 0.5, u falls to 0.231 and
    // then to -0.5, so the second slot is taken.
    for (std::size_t slot = 0; slot < filled; ++slot) {
        u -= weights[slot];
        if (u <= 0.0F) return tokens[slot];
    }
    // Rounding can leave u slightly above zero after the last weight, and the last filled slot
    // takes that remainder.
    return tokens[filled - 1];
}

void NeuTtsSynthesizer::seedState(const platform::coreml::MLModel& decode, platform::coreml::MLState& state, const MLMultiArray& kvK,
                                  const MLMultiArray& kvV) {
    const auto states = decode.modelDescription().stateDescriptionsByName();
    const auto first = states.find("kv_k_0");
    if (first == states.end() || !first->second.multiArrayConstraint) throw SynthesisError::missingOutput("kv_k_0");
    const std::int64_t layerElements = platform::coreml::elementCount(first->second.multiArrayConstraint->shape);
    // Both caches are checked before a layer is written, so a cache that does not fit leaves the
    // state untouched. A state tensor that does not fit is found at its own turn, when earlier
    // ones are already filled.
    for (const auto& [cache, name] : {std::pair{&kvK, "kv_k"}, std::pair{&kvV, "kv_v"}}) {
        if (!isFloat(cache->dataType()) || cache->count() != constants::layerCount * layerElements) throw SynthesisError::missingOutput(name);
    }
    std::vector<float> block(static_cast<std::size_t>(layerElements));
    for (std::int64_t layer = 0; layer < constants::layerCount; ++layer) {
        for (const auto& [cache, prefix] : {std::pair{&kvK, "kv_k_"}, std::pair{&kvV, "kv_v_"}}) {
            const auto name = prefix + std::to_string(layer);
            // The lookup comes first so that the state is not asked for a tensor the model does
            // not declare.
            const auto tensor = states.count(name) ? state.tensor(name) : nullptr;
            if (!tensor || tensor->dataType() != MLMultiArrayDataType::float16 || tensor->count() != layerElements) {
                throw SynthesisError::missingOutput(name);
            }
            // A float32 cache is read in place when both arrays are contiguous; otherwise the
            // layer is first gathered into `block`. With 1000 elements per layer, layer 2 starts
            // at element 2000 either way.
            const bool direct = cache->dataType() == MLMultiArrayDataType::float32 && cache->isContiguous() && tensor->isContiguous();
            const float* source = direct ? static_cast<const float*>(cache->dataPointer()) + layer * layerElements : block.data();
            if (!direct) readFloats(*cache, layer * layerElements, block);
            const auto count = static_cast<std::size_t>(layerElements);
            // Writing straight to the data pointer is right only when storage order equals logical
            // order, so other layouts go through writeFloats.
            if (tensor->isContiguous()) {
                platform::accelerate::convertFloatToFloat16({source, count}, {static_cast<Float16Bits*>(tensor->dataPointer()), count});
            } else {
                tensor->writeFloats(0, {source, count});
            }
        }
    }
}

void NeuTtsSynthesizer::floatBuffer(const MLMultiArray& array, std::vector<float>& values) {
    // Comes before the resize, so a rejected array leaves `values` as it was.
    requireFloat(array);
    values.resize(static_cast<std::size_t>(array.count()));
    readFloats(array, 0, values);
}

std::vector<float> NeuTtsSynthesizer::decodeCodes(std::span<const std::int64_t> codes) const {
    // Codes past the cap are dropped from the end, so the audio may cover fewer codes than
    // codeCount reports. The input is exactly n long, unlike the fixed-size prefill input.
    const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(codes.size()), constants::maxCodecCodes);
    auto input = int32Array({1, n});
    std::transform(codes.begin(), codes.begin() + n, input->data<std::int32_t>(), [](std::int64_t code) { return static_cast<std::int32_t>(code); });
    const auto decoded = models_->codec->prediction(MLDictionaryFeatureProvider({{"codes", input}}));
    const auto audio = outputArray(*decoded, "audio");
    if (!audio) throw SynthesisError::missingOutput("audio");
    std::vector<float> samples;
    floatBuffer(*audio, samples);
    return samples;
}

}  // namespace sonavox
