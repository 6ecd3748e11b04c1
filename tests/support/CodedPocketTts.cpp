/*
 * Builds five coded models that either run as C++ bodies or are written out as TorchScript and
 * loaded back, so each behaviour is coded twice and both forms must change together. codedModels
 * describes a model's features, then hands description, script and body to one lambda that picks
 * the route and wraps the result in a recorder. The conditioning models and the flow step share
 * their cache logic: advanced does it in C++, writeRows in script. Caches and counters arrive as
 * inputs and leave as new arrays, so the caller carries the state from step to step.
 * writeCodedPack adds the constants and takes the compiled route.
 */
#include "tests/support/CodedPocketTts.hpp"

#include "tests/support/InterceptedModel.hpp"
#include "tests/support/SafetensorsFile.hpp"
#include "tests/support/SentencePieceModel.hpp"

namespace testsupport::codedpockettts {
namespace {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Shape = std::vector<std::int64_t>;
constexpr auto f32 = MLMultiArrayDataType::float32;
// One cache row is 16 x 64 = 1024 values, so a conditioning row fills exactly one position; a
// cache holds 512 positions.
constexpr std::int64_t width = 1024, capacity = 512;

// Gives a new array of the same shape and element type, so that a body can write its result
// without altering the array the caller passed in.
std::shared_ptr<MLMultiArray> copyOf(const MLFeatureValue& value) {
    const auto source = value.multiArrayValue();
    auto copy = std::make_shared<MLMultiArray>(source->shape(), source->dataType());
    copy->copyElements(*source);
    return copy;
}

std::string index(int layer) { return std::to_string(layer); }

// The cache-carrying part of a model's description and its layer keys.
void describeCaches(FixtureModel& model, sonavox::PocketTtsLayerKeys& keys, const Options& options) {
    // The optional list has to exist before the loop pushes into it; in the combined layout it
    // stays unset. The features are declared per layer in the order that signature lists the
    // arguments and writeRows lists the results, so the three must stay in step.
    if (options.split) keys.vCacheKeys.emplace();
    for (int layer = 0; layer < options.layers; ++layer) {
        if (options.split) {
            model.input("k_cache" + index(layer), f32, {1, capacity, 16, 64}).input("v_cache" + index(layer), f32, {1, capacity, 16, 64});
            model.output("new_k_cache" + index(layer), f32, {1, capacity, 16, 64}).output("new_v_cache" + index(layer), f32, {1, capacity, 16, 64});
            keys.cacheKeys.push_back("new_k_cache" + index(layer));
            keys.vCacheKeys->push_back("new_v_cache" + index(layer));
        } else {
            // The combined output name has an underscore before the layer number ("new_cache_0"),
            // unlike the split ones ("new_k_cache0"). advanced builds the same names again, and
            // the flow body looks up layer 0 by them.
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
        // Rows past the last position are dropped, which in the combined layout also keeps them
        // out of the value plane that follows the keys. With position 510 and 4 rows, only rows
        // 510 and 511 are written, yet the counter below still becomes 514.
        for (std::int64_t row = 0; row < rows && position + row < capacity; ++row) {
            // The offset counts single values from the start of the array. Keys come first in both
            // layouts, so the same offset works for either: position 3 starts at value 3072.
            keys->writeFloats((position + row) * width, std::span<const float>(source + row * width, static_cast<std::size_t>(width)));
        }
        auto counter = std::make_shared<MLMultiArray>(Shape{1}, f32);
        counter->set(0, static_cast<double>(position + advance));
        if (options.split) {
            outputs.emplace("new_k_cache" + index(layer), keys);
            // The value cache passes through unchanged, but as a copy, so that no output shares
            // its array with an input.
            outputs.emplace("new_v_cache" + index(layer), copyOf(inputs.at("v_cache" + index(layer))));
        } else {
            outputs.emplace("new_cache_" + index(layer), keys);
        }
        outputs.emplace("new_position" + index(layer), counter);
    }
    return outputs;
}


// Builds the forward header with the model's own arguments first and the per-layer ones after. One
// combined layer with "conditioning" gives "def forward(self, conditioning, cache0, position0):".
std::string signature(const std::string& first, const Options& options, bool withBos = false) {
    std::string text = "def forward(self, " + first;
    if (withBos) text += ", bos_emb";
    for (int layer = 0; layer < options.layers; ++layer) {
        text += options.split ? ", k_cache" + index(layer) + ", v_cache" + index(layer) : ", cache" + index(layer);
        text += ", position" + index(layer);
    }
    return text + "):\n";
}

// TorchScript that writes `rows` (an expression of shape [n, 1024]) into every layer's key plane
// from its position and advances by `advance`, leaving the outputs' names in `results`.
std::string writeRows(const std::string& rows, const std::string& advance, const Options& options, std::string& results) {
    // Each name is appended to results with a leading ", ", which the callers cut off with
    // substr(2). At least one layer is therefore needed: with none, results is empty and substr
    // throws std::out_of_range. codedModels builds the scripts even when the models run in
    // process, so this holds for both routes.
    std::string text = "    rows = " + rows + "\n    n = rows.size(0)\n";
    for (int layer = 0; layer < options.layers; ++layer) {
        const auto i = index(layer);
        text += "    p" + i + " = int(position" + i + "[0].item())\n";
        if (options.split) {
            // The clone keeps the slice assignment below from writing into the input tensor.
            text += "    k" + i + " = k_cache" + i + ".clone()\n";
            text += "    k" + i + "[0, p" + i + ":p" + i + " + n] = rows.reshape(n, 16, 64)\n";
            results += ", k" + i + ", v_cache" + i + ".clone()";
        } else {
            text += "    k" + i + " = cache" + i + ".clone()\n";
            // The extra leading 0 picks the key plane of the [2, 1, 512, 16, 64] cache; the split
            // key cache has no such dimension.
            text += "    k" + i + "[0, 0, p" + i + ":p" + i + " + n] = rows.reshape(n, 16, 64)\n";
            results += ", k" + i;
        }
        // The new counter is computed from the position tensor, not from the integer p, so it
        // keeps its shape of [1].
        results += ", position" + i + " + " + advance;
    }
    return text;
}

std::string condStepSource(const Options& options) {
    std::string results;
    auto text = signature("conditioning", options) + writeRows("conditioning.reshape(1, 1024)", "1.0", options, results);
    return text + "    return (" + results.substr(2) + ")\n";
}

std::string condPrefillSource(const Options& options) {
    std::string results;
    // The conditioning input has a fixed 256 rows, of which only the first valid_len are real.
    // Slicing by count keeps the padding out of the cache, and the counters move by the same
    // amount.
    auto text = signature("conditioning, valid_len", options) + "    count = int(valid_len[0].item())\n" +
                writeRows("conditioning[0, :count]", "valid_len", options, results);
    return text + "    return (" + results.substr(2) + ")\n";
}

std::string flowStepSource(const Options& options) {
    std::string results;
    // The 32 sequence values are widened to a full row of 1024, with zeros after them. Only the
    // combined layout takes bos_emb, and the script never reads it.
    auto text = signature("sequence", options, !options.split) + "    row = torch.zeros(1, 1024)\n    row[0, :32] = sequence.reshape(32)\n" +
                writeRows("row", "1.0", options, results);
    // Value 0 of the cache's rows in storage order: the 512 key rows, then (combined) the value rows.
    const auto keys = options.split ? "out[0, 0, 1:513] = k0.reshape(512, 1024)[:, 0]" : "out[0, 0, 1:] = k0.reshape(1024, 1024)[:1023, 0]";
    // position0 is the counter before this step, while k0 already holds the new row. A step at
    // position 3 thus returns 3 in element 0 and its own first sequence value in element 4. In the
    // split layout the elements from 513 on stay zero.
    text += "    out = torch.zeros(1, 1, 1024)\n    out[0, 0, 0] = position0[0]\n    " + std::string(keys) + "\n";
    return text + "    return (" + results.substr(2) + ", out, torch.full((1, 1, 1), -10.0))\n";
}

}  // namespace

void Calls::add(const std::string& label, const Features& inputs) {
    // The lock lets predictions running on several threads share one recorder; of takes the same
    // lock while it copies.
    std::lock_guard lock(mutex);
    list.emplace_back(label, inputs);
}

// Returns copies in the order of recording, so the result stays valid while more calls are added.
// A label that was never recorded gives an empty list.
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
    // The recorders capture this shared pointer by value, so the list outlives this function and
    // is the same one that the returned Models exposes.
    const auto calls = models.calls;
    // Each model runs in process or from its compiled folder, and every prediction is recorded.
    const auto make = [&](FixtureModel& model, const std::string& label, const std::string& source, FixtureModel::Body body) {
        std::shared_ptr<platform::coreml::MLModel> made;
        if (options.folder.empty()) {
            made = model.scripted(std::move(body));
        } else {
            std::filesystem::create_directories(options.folder);
            // On this route the C++ body is not used; the script alone decides the outputs.
            made = platform::coreml::MLModel::load(model.source(source).write(options.folder));
        }
        return testsupport::interceptedModel(made, [calls, label](const auto& inputs, const auto& predict) {
            // Recording comes before the prediction, so a call whose prediction throws is still
            // listed.
            calls->add(label, inputs);
            return predict(inputs);
        });
    };

    FixtureModel step("cond_step");
    step.input("conditioning", f32, {1, 1, width});
    describeCaches(step, models.condKeys, options);
    // The bodies capture options by value because they run long after this function, and perhaps
    // the caller's Options, are gone.
    models.condStep = make(step, "cond_step", condStepSource(options), [options](const Features& inputs, platform::coreml::MLState*) {
        return advanced(inputs, options, inputs.at("conditioning").multiArrayValue()->data<float>(), 1, 1);
    });

    FixtureModel prefill(options.split ? "cond_prefill_ane" : "cond_prefill");
    prefill.input("conditioning", f32, {1, 256, width}).input("valid_len", f32, {1});
    describeCaches(prefill, models.prefillKeys, options);
    // The label stays "cond_prefill" in both layouts although the model's name gains "_ane", so
    // recorded calls are looked up the same way for either.
    models.condPrefill = make(prefill, "cond_prefill", condPrefillSource(options), [options](const Features& inputs, platform::coreml::MLState*) {
        const auto count = static_cast<std::int64_t>(inputs.at("valid_len").multiArrayValue()->get(0));
        return advanced(inputs, options, inputs.at("conditioning").multiArrayValue()->data<float>(), count, count);
    });

    FixtureModel flow(options.split ? "flowlm_step_ane" : "flowlm_step");
    flow.input("sequence", f32, {1, 1, 32});
    // The body ignores bos_emb as the script does; its value can be checked only through the
    // recorded inputs.
    if (!options.split) flow.input("bos_emb", f32, {32});
    describeCaches(flow, models.flowKeys, options);
    flow.output("transformer_out", f32, {1, 1, width}).output("is_eos", f32, {1, 1, 1});
    models.flowKeys.transformerOut = "transformer_out";
    models.flowKeys.eosLogit = "is_eos";
    models.flowlmStep = make(flow, "flowlm_step", flowStepSource(options), [options](const Features& inputs, platform::coreml::MLState*) {
        std::vector<float> row(width, 0);
        // Only the first 32 of the 1024 values come from the sequence; the rest keep the zeros the
        // row was made with.
        inputs.at("sequence").multiArrayValue()->readFloats(0, std::span<float>(row.data(), 32));
        auto outputs = advanced(inputs, options, row.data(), 1, 1);
        // Read from the inputs, since the counter in outputs has already moved on by 1.
        const auto position = inputs.at("position0").multiArrayValue()->get(0);
        const auto keys = outputs.at(options.split ? "new_k_cache0" : "new_cache_0").multiArrayValue();
        auto out = std::make_shared<MLMultiArray>(Shape{1, 1, width}, f32);
        out->set(0, position);
        // Stepping by 1024 takes the first value of each row. The split key cache ends the loop
        // after 512 rows; the combined cache has 1024, of which 1023 fit behind the position in
        // element 0.
        for (std::int64_t r = 0; r + 1 < width && r * width < keys->count(); ++r) out->set(r + 1, keys->get(r * width));
        auto eos = std::make_shared<MLMultiArray>(Shape{1, 1, 1}, f32);
        eos->set(0, -10);
        outputs.emplace("transformer_out", out);
        outputs.emplace("is_eos", eos);
        return outputs;
    });

    FixtureModel decoder("flow_decoder_fused");
    // This input has two dimensions while the flow step's output has three, [1, 1, 1024]; the
    // values and their order are the same.
    decoder.input("transformer_out", f32, {1, width}).input("latent_init", f32, {1, 32}).output(options.decoderOutput, f32, {1, 32});
    const auto decoderSource = "def forward(self, transformer_out, latent_init):\n    return latent_init + transformer_out[:, :32]\n";
    models.flowDecoder = make(decoder, "flow_decoder", decoderSource, [options](const Features& inputs, platform::coreml::MLState*) {
        auto latent = copyOf(inputs.at("latent_init"));
        const auto out = inputs.at("transformer_out").multiArrayValue();
        // Element 0 gains the position and elements 1 to 31 gain the first values of cache rows 0
        // to 30, so a zero latent_init lets them be read off directly.
        for (std::int64_t i = 0; i < 32; ++i) latent->set(i, latent->get(i) + out->get(i));
        return Features{{options.decoderOutput, latent}};
    });

    const auto audioType = options.halfPrecisionAudio ? MLMultiArrayDataType::float16 : f32;
    FixtureModel mimi("mimi_decoder");
    mimi.input("latent", f32, {1, 32}).input("upsample_partial", f32, {1}).input("attn0_cache", f32, {2, 3}).input("attn0_offset", f32, {0, 4});
    mimi.output("audio", audioType, {1, 1, 1920}).output("counter_next", f32, {1}).output("carry_next", f32, {2, 3});
    if (!options.mimiDropsThirdState) mimi.output("empty_next", f32, {0, 4});
    // Holds the audio output's name, the pairs of state input and next-state output, and the shape
    // of each state input. "empty_next" stays listed even when mimiDropsThirdState removes that
    // output, so the keys then name a feature the model does not return.
    models.mimiKeys = {"audio", {{"upsample_partial", "counter_next"}, {"attn0_cache", "carry_next"}, {"attn0_offset", "empty_next"}}, {{"upsample_partial", {1}}, {"attn0_cache", {2, 3}}, {"attn0_offset", {0, 4}}}};
    std::string mimiSource =
        "def forward(self, latent, upsample_partial, attn0_cache, attn0_offset):\n"
        "    audio = torch.zeros(1, 1, 1920)\n"
        "    audio[0, 0, :32] = latent[0]\n"
        "    audio[0, 0, 32] = upsample_partial[0]\n";
    // Only the audio is converted to half precision, matching audioType; the states stay float32.
    mimiSource += std::string("    return (audio") + (options.halfPrecisionAudio ? ".half()" : "") + ", upsample_partial + 1.0, attn0_cache.clone()" +
                  (options.mimiDropsThirdState ? ")\n" : ", attn0_offset.clone())\n");
    models.mimiDecoder = make(mimi, "mimi_decoder", mimiSource, [options, audioType](const Features& inputs, platform::coreml::MLState*) {
        auto audio = std::make_shared<MLMultiArray>(Shape{1, 1, 1920}, audioType);
        const auto latent = inputs.at("latent").multiArrayValue();
        for (std::int64_t i = 0; i < 32; ++i) audio->set(i, latent->get(i));
        const auto counter = inputs.at("upsample_partial").multiArrayValue()->get(0);
        // Sample 32 shows the counter as it came in. Starting from 100, the first frame carries
        // 100 and returns 101, which the next frame carries if the caller feeds it back.
        audio->set(32, counter);
        auto next = std::make_shared<MLMultiArray>(Shape{1}, f32);
        next->set(0, counter + 1);
        Features outputs{{"audio", audio}, {"counter_next", next}, {"carry_next", copyOf(inputs.at("attn0_cache"))}};
        if (!options.mimiDropsThirdState) outputs.emplace("empty_next", copyOf(inputs.at("attn0_offset")));
        return outputs;
    });
    return models;
}

Models writeCodedPack(const std::filesystem::path& languageRoot, int layers, bool split, float mimiCounterStart) {
    namespace st = testsupport::safetensors;
    // Whole words score above letters. By summed scores "▁hi" gets -1, while "▁", "h", "i" get -1
    // - 2 - 2 = -5, so a tokenizer that takes the best total picks the word.
    std::vector<std::pair<std::string, float>> pieces = {{"\u2581", -1}, {"\u2581hi", -1}, {"\u2581there", -1}, {".", -1}};
    for (char letter = 'a'; letter <= 'z'; ++letter) pieces.emplace_back(std::string(1, letter), -2);
    std::vector<float> table;
    // Each row repeats one number 1024 times, and its index is the piece's place in the list
    // above: "▁hi" is entry 1, so its row holds 1001. Adding pieces in front shifts the rows of
    // those after them.
    for (std::size_t id = 0; id < pieces.size(); ++id) table.insert(table.end(), width, static_cast<float>(id + 1000));
    st::writeConstantsFile(languageRoot, "tokenizer.model", testsupport::sentencepiece::model(pieces));
    st::writeConstantsFile(languageRoot, "text_embed_table.bin", st::floatBytes(table));
    st::writeConstantsFile(languageRoot, "bos_emb.bin", st::floatBytes(std::vector<float>(32, 0.5F)));
    st::writeConstantsFile(languageRoot, "bos_before_voice.bin", st::floatBytes(std::vector<float>(width, -1.0F)));
    // The vector has one entry of 2 per layer, so the voice matches the number of caches the
    // models declare.
    st::writeConstantsFile(languageRoot, "alba.safetensors", st::file(st::voiceTensors(2, std::vector<std::int64_t>(static_cast<std::size_t>(layers), 2))));
    st::writeConstantsFile(languageRoot, "mimi_init_state/upsample_partial.bin", st::floatBytes({mimiCounterStart}));
    Options options;
    options.layers = layers;
    options.split = split;
    // A folder that is not empty selects the compiled route, which puts the models in the language
    // root itself. The options not set here keep their defaults.
    options.folder = languageRoot;
    return codedModels(options);
}

}  // namespace testsupport::codedpockettts
