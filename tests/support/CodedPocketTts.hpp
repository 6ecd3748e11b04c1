#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Sonavox/TTS/PocketTTS/PocketTtsLayerKeys.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsMimiKeys.hpp"
#include "tests/support/FixtureModel.hpp"

// Coded PocketTTS models (in-process, with the real feature names and shapes) whose outputs show
// what the engine fed them:
// - the conditioning models write each 1024-value row into the key plane at its cache position
//   and advance the counters by "valid_len" (or 1);
// - the flow-LM step writes its 32-value sequence into the key row at its position, advances by
//   1 and returns transformer_out = [position, value 0 of layer 0's cache rows in storage order
//   (512 key rows, then the combined layout's value rows)] and an EOS logit of -10;
// - the flow decoder returns latent_init + transformer_out[0:32];
// - the Mimi decoder returns 1920 samples: the latent, then its call counter, which it keeps in
//   the state input "upsample_partial" ("counter_next" out); "attn0_cache" [2, 3] passes through,
//   "attn0_offset" has a zero dimension.
// So at temperature 0 a frame's samples read: position, then value 0 of cache rows 0..30.
// The same models are written as compiled TorchScript folders when `Options::folder` is given.
namespace testsupport::codedpockettts {

using Features = FixtureModel::Features;

// The inputs of every prediction, in order, with the model's label.
struct Calls {
    std::mutex mutex;
    std::vector<std::pair<std::string, Features>> list;

    void add(const std::string& label, const Features& inputs);
    std::vector<std::pair<std::string, Features>> of(const std::string& label);
};

struct Models {
    std::shared_ptr<platform::coreml::MLModel> condStep, condPrefill, flowlmStep, flowDecoder, mimiDecoder;
    sonavox::PocketTtsLayerKeys condKeys, prefillKeys, flowKeys;
    sonavox::PocketTtsMimiKeys mimiKeys;
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
};

struct Options {
    int layers = 2;
    bool split = false;
    // The flow decoder's only output is called this.
    std::string decoderOutput = "latent_final";
    bool halfPrecisionAudio = false;
    // The Mimi decoder leaves out the next value of its third state input.
    bool mimiDropsThirdState = false;
    // Where to write compiled models ("cond_step.mlmodelc", ...) that are then loaded; empty: the
    // models run in process.
    std::filesystem::path folder;
};

Models codedModels(const Options& options = {});

// A whole coded language pack under `languageRoot`: the compiled models under their file names
// ("cond_prefill.mlmodelc", "flowlm_step.mlmodelc", or the "_ane" names of the split layout,
// "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc", "cond_step.mlmodelc") and
// "constants_bin": a BOS embedding of 0.5, text embedding rows holding id + 1000, a
// bos_before_voice of -1, "tokenizer.model" (the meta symbol, the letters, and "▁hi", "▁there"),
// the voice "alba" (2 positions, coded as `safetensors::voiceTensors`) and a Mimi counter
// starting at `mimiCounterStart` (frames show which pack spoke them). Returns the loaded models.
Models writeCodedPack(const std::filesystem::path& languageRoot, int layers, bool split, float mimiCounterStart = 100);

}  // namespace testsupport::codedpockettts
