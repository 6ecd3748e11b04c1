/*
 * Builds a fixture model whose functions `prefill` and `generate` share key and value caches, and
 * loads each with its inputs recorded. `prefill` stores conditioning rows in every key cache from
 * the given position on; `generate` stores one row, then adds the position and part of the first
 * key cache to its latent output. A test can thus read from the latent what was written and where.
 */
#include "tests/support/CodedPocketState.hpp"

#include "tests/support/InterceptedModel.hpp"

namespace testsupport::codedpockettts {
namespace {

using platform::coreml::MLMultiArrayDataType;
constexpr auto f32 = MLMultiArrayDataType::float32;

// Begins with a comma so that it can follow another parameter: one layer gives ", k_cache0,
// v_cache0".
std::string states(int layers) {
    std::string text;
    for (int layer = 0; layer < layers; ++layer) text += ", k_cache" + std::to_string(layer) + ", v_cache" + std::to_string(layer);
    return text;
}

// Sets `row` (an expression of [n, 1024] or [1024]) into every layer's key buffer from p.
std::string writeKeys(int layers, const std::string& target, const std::string& row) {
    std::string text;
    for (int layer = 0; layer < layers; ++layer) {
        const auto keys = "keys" + std::to_string(layer);
        // 16 × 64 = 1024, so each cache position becomes one row. `view` shares the cache's
        // memory, so the assignment changes the state itself.
        text += "    " + keys + " = k_cache" + std::to_string(layer) + ".view(512, 1024)\n";
        text += "    " + keys + target + " = " + row + "\n";
    }
    return text;
}

std::string source(const StateOptions& options) {
    const auto all = states(options.layers);
    // Without a position output, substr(2) drops the leading comma and space from the returned
    // names.
    std::string text = "def prefill(self, conditioning, valid_len, position" + all + "):\n"
                       "    n = int(valid_len[0].item())\n"
                       "    p = int(position[0].item())\n" +
                       writeKeys(options.layers, "[p:p + n]", "conditioning[0, :n].half()") +
                       "    return (" + (options.reportsPosition ? "position + valid_len" : "") + all.substr(options.reportsPosition ? 0 : 2) +
                       ")\n";
    // The row is stored before the cache is read, so a step below position 31 shows its own first
    // value. With a zero `latent_init`, position 3 and a first sequence value of 0.5, latent entry
    // 0 is 3 and entry 4 is 0.5.
    text += "def generate(self, sequence, latent_init, position" + all + "):\n"
            "    p = int(position[0].item())\n" +
            writeKeys(options.layers, "[p, :32]", "sequence.reshape(32).half()") +
            "    shown = torch.zeros(1, 32)\n"
            "    shown[0, 0] = position[0]\n"
            "    shown[0, 1:] = keys0[:31, 0].float()\n"
            "    latent = latent_init + shown\n"
            "    return (latent" + std::string(options.halfPrecisionLatent ? ".half()" : "") + ", torch.tensor([-10.0])" + all + ")\n";
    return text;
}

}  // namespace

std::filesystem::path writeCodedStateBundle(const std::filesystem::path& folder, const StateOptions& options) {
    FixtureModel bundle("pocket_state");
    for (int layer = 0; layer < options.layers; ++layer) {
        bundle.state("k_cache" + std::to_string(layer), MLMultiArrayDataType::float16, {1, 512, 16, 64});
        bundle.state("v_cache" + std::to_string(layer), MLMultiArrayDataType::float16, {1, 512, 16, 64});
    }
    bundle.function("prefill").input("conditioning", f32, {1, 256, 1024}).input("valid_len", f32, {1}).input("position", f32, {1});
    // Belongs to the function named last, so it must come before function("generate").
    if (options.reportsPosition) bundle.output("new_position", f32, {1});
    bundle.function("generate").input("sequence", f32, {1, 1, 32}).input("latent_init", f32, {1, 32}).input("position", f32, {1});
    bundle.output("latent_final", options.halfPrecisionLatent ? MLMultiArrayDataType::float16 : f32, {1, 32}).output("is_eos", f32, {1});
    return bundle.source(source(options)).write(folder);
}

sonavox::PocketTtsStateModels loadStateModels(const std::filesystem::path& bundle, const std::shared_ptr<Calls>& calls) {
    const auto load = [&](const std::string& function) {
        return interceptedModel(platform::coreml::MLModel::load(bundle, {.functionName = function}),
                                [calls, function](const Features& inputs, const Prediction& predict) {
                                    // Recorded before predicting, so a call whose prediction
                                    // throws is still listed.
                                    calls->add(function, inputs);
                                    return predict(inputs);
                                });
    };
    return {load("prefill"), load("generate")};
}

}  // namespace testsupport::codedpockettts
