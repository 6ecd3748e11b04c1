#include "tests/support/CodedPocketTts.hpp"

namespace testsupport::codedpockettts {
namespace {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Shape = std::vector<std::int64_t>;
constexpr auto f32 = MLMultiArrayDataType::float32;
constexpr std::int64_t width = 1024, capacity = 512;

std::shared_ptr<MLMultiArray> copyOf(const MLFeatureValue& value) {
    const auto source = value.multiArrayValue();
    auto copy = std::make_shared<MLMultiArray>(source->shape(), source->dataType());
    copy->copyElements(*source);
    return copy;
}

std::string index(int layer) { return std::to_string(layer); }

// The cache-carrying part of a model's description and its layer keys.
void describeCaches(FixtureModel& model, sonavox::PocketTtsLayerKeys& keys, const Options& options) {
    if (options.split) keys.vCacheKeys.emplace();
    for (int layer = 0; layer < options.layers; ++layer) {
        if (options.split) {
            model.input("k_cache" + index(layer), f32, {1, capacity, 16, 64}).input("v_cache" + index(layer), f32, {1, capacity, 16, 64});
            model.output("new_k_cache" + index(layer), f32, {1, capacity, 16, 64}).output("new_v_cache" + index(layer), f32, {1, capacity, 16, 64});
            keys.cacheKeys.push_back("new_k_cache" + index(layer));
            keys.vCacheKeys->push_back("new_v_cache" + index(layer));
        } else {
            model.input("cache" + index(layer), f32, {2, 1, capacity, 16, 64}).output("new_cache_" + index(layer), f32, {2, 1, capacity, 16, 64});
            keys.cacheKeys.push_back("new_cache_" + index(layer));
        }
        model.input("position" + index(layer), f32, {1}).output("new_position" + index(layer), f32, {1});
        keys.positionKeys.push_back("new_position" + index(layer));
    }
}

// Writes `rows` rows of 1024 values from `source` into every layer's key plane from its position,
// and advances the counters by `advance`.
Features advanced(const Features& inputs, const Options& options, const float* source, std::int64_t rows, std::int64_t advance) {
    Features outputs;
    for (int layer = 0; layer < options.layers; ++layer) {
        const auto keys = copyOf(inputs.at((options.split ? "k_cache" : "cache") + index(layer)));
        const auto position = static_cast<std::int64_t>(inputs.at("position" + index(layer)).multiArrayValue()->get(0));
        for (std::int64_t row = 0; row < rows && position + row < capacity; ++row) {
            keys->writeFloats((position + row) * width, std::span<const float>(source + row * width, static_cast<std::size_t>(width)));
        }
        auto counter = std::make_shared<MLMultiArray>(Shape{1}, f32);
        counter->set(0, static_cast<double>(position + advance));
        if (options.split) {
            outputs.emplace("new_k_cache" + index(layer), keys);
            outputs.emplace("new_v_cache" + index(layer), copyOf(inputs.at("v_cache" + index(layer))));
        } else {
            outputs.emplace("new_cache_" + index(layer), keys);
        }
        outputs.emplace("new_position" + index(layer), counter);
    }
    return outputs;
}

}  // namespace

void Calls::add(const std::string& label, const Features& inputs) {
    std::lock_guard lock(mutex);
    list.emplace_back(label, inputs);
}

std::vector<std::pair<std::string, Features>> Calls::of(const std::string& label) {
    std::lock_guard lock(mutex);
    std::vector<std::pair<std::string, Features>> found;
    for (const auto& call : list) {
        if (call.first == label) found.push_back(call);
    }
    return found;
}

Models codedModels(const Options& options) {
    Models models;
    const auto calls = models.calls;

    FixtureModel step("cond_step");
    step.input("conditioning", f32, {1, 1, width});
    describeCaches(step, models.condKeys, options);
    models.condStep = step.scripted([options, calls](const Features& inputs, platform::coreml::MLState*) {
        calls->add("cond_step", inputs);
        return advanced(inputs, options, inputs.at("conditioning").multiArrayValue()->data<float>(), 1, 1);
    });

    FixtureModel prefill("cond_prefill");
    prefill.input("conditioning", f32, {1, 256, width}).input("valid_len", f32, {1});
    describeCaches(prefill, models.prefillKeys, options);
    models.condPrefill = prefill.scripted([options, calls](const Features& inputs, platform::coreml::MLState*) {
        calls->add("cond_prefill", inputs);
        const auto count = static_cast<std::int64_t>(inputs.at("valid_len").multiArrayValue()->get(0));
        return advanced(inputs, options, inputs.at("conditioning").multiArrayValue()->data<float>(), count, count);
    });

    FixtureModel flow("flowlm_step");
    flow.input("sequence", f32, {1, 1, 32});
    if (!options.split) flow.input("bos_emb", f32, {32});
    describeCaches(flow, models.flowKeys, options);
    flow.output("transformer_out", f32, {1, 1, width}).output("is_eos", f32, {1});
    models.flowKeys.transformerOut = "transformer_out";
    models.flowKeys.eosLogit = "is_eos";
    models.flowlmStep = flow.scripted([options, calls](const Features& inputs, platform::coreml::MLState*) {
        calls->add("flowlm_step", inputs);
        std::vector<float> row(width, 0);
        inputs.at("sequence").multiArrayValue()->readFloats(0, std::span<float>(row.data(), 32));
        auto outputs = advanced(inputs, options, row.data(), 1, 1);
        const auto position = inputs.at("position0").multiArrayValue()->get(0);
        const auto keys = outputs.at(options.split ? "new_k_cache0" : "new_cache_0").multiArrayValue();
        auto out = std::make_shared<MLMultiArray>(Shape{1, 1, width}, f32);
        out->set(0, position);
        for (std::int64_t r = 0; r + 1 < width; ++r) out->set(r + 1, keys->get(r * width));
        auto eos = std::make_shared<MLMultiArray>(Shape{1}, f32);
        eos->set(0, -10);
        outputs.emplace("transformer_out", out);
        outputs.emplace("is_eos", eos);
        return outputs;
    });

    FixtureModel decoder("flow_decoder_fused");
    decoder.input("transformer_out", f32, {1, width}).input("latent_init", f32, {1, 32}).output(options.decoderOutput, f32, {1, 32});
    models.flowDecoder = decoder.scripted([options, calls](const Features& inputs, platform::coreml::MLState*) {
        calls->add("flow_decoder", inputs);
        auto latent = copyOf(inputs.at("latent_init"));
        const auto out = inputs.at("transformer_out").multiArrayValue();
        for (std::int64_t i = 0; i < 32; ++i) latent->set(i, latent->get(i) + out->get(i));
        return Features{{options.decoderOutput, latent}};
    });

    const auto audioType = options.halfPrecisionAudio ? MLMultiArrayDataType::float16 : f32;
    FixtureModel mimi("mimi_decoder");
    mimi.input("latent", f32, {1, 32}).input("counter", f32, {1}).input("carry", f32, {2, 3}).input("empty", f32, {0, 4});
    mimi.output("audio", audioType, {1, 1, 1920}).output("counter_next", f32, {1}).output("carry_next", f32, {2, 3}).output("empty_next", f32, {0, 4});
    models.mimiKeys = {"audio", {{"counter", "counter_next"}, {"carry", "carry_next"}, {"empty", "empty_next"}}, {{"counter", {1}}, {"carry", {2, 3}}, {"empty", {0, 4}}}};
    models.mimiDecoder = mimi.scripted([options, calls, audioType](const Features& inputs, platform::coreml::MLState*) {
        calls->add("mimi_decoder", inputs);
        auto audio = std::make_shared<MLMultiArray>(Shape{1, 1, 1920}, audioType);
        const auto latent = inputs.at("latent").multiArrayValue();
        for (std::int64_t i = 0; i < 32; ++i) audio->set(i, latent->get(i));
        const auto counter = inputs.at("counter").multiArrayValue()->get(0);
        audio->set(32, counter);
        auto next = std::make_shared<MLMultiArray>(Shape{1}, f32);
        next->set(0, counter + 1);
        Features outputs{{"audio", audio}, {"counter_next", next}, {"carry_next", copyOf(inputs.at("carry"))}};
        if (!options.mimiDropsThirdState) outputs.emplace("empty_next", copyOf(inputs.at("empty")));
        return outputs;
    });
    return models;
}

}  // namespace testsupport::codedpockettts
