// A model store loading a 24-layer coded pack already on disk, then one built-in voice. The models
// are loaded once before timing and handed out by the store's loader, so "store" is the store's
// own work per load: the downloader's answer from disk, key discovery, the constants and the voice.
// Goal on one core: under 50 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "bench/MachineLoad.hpp"
#include "tests/support/CodedPocketTts.hpp"
#include "tests/support/SafetensorsFile.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace {

using namespace sonavox;
namespace fs = std::filesystem;

void store(benchmark::State& state) {
    MachineLoad load(state);
    const testsupport::TemporaryDirectory directory;
    const auto language = PocketTtsLanguage::german24L;
    const auto root = directory / "Models/pocket-tts/v2.1/german_24l";
    testsupport::codedpockettts::writeCodedPack(root, 24, false);
    testsupport::safetensors::writeConstantsFile(root, "speaker_proj_weight.bin", std::string(131'072, '\0'));
    std::ofstream(directory / "Models/pocket-tts/encoder_recover_pinv.bin", std::ios::binary) << std::string(131'072, '\0');

    std::map<fs::path, PocketTtsModelStore::Model> models;
    for (const auto& file : {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc"}) {
        models[root / file] = platform::coreml::MLModel::load(root / file);
    }
    const auto loader = [&](const fs::path& url, const auto&) { return models.at(url); };
    PocketTtsVoiceData voice;
    for (auto _ : state) {
        PocketTtsModelStore store(language, directory.path(), PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu, {}, loader);
        store.loadIfNeeded();
        benchmark::DoNotOptimize(voice = store.voiceData("alba"));
    }
    // The coded pack's "alba": a cache of 2 positions in each of the 24 layers.
    if (!voice.cacheSnapshot || voice.cacheSnapshot->layers.size() != 24 ||
        std::ranges::any_of(voice.cacheSnapshot->layers, [](const auto& layer) { return layer.offset != 2 || layer.cache.size() != 2 * 2 * 1024; })) {
        state.SkipWithError("the voice is not the pack's");
    }
}

}  // namespace

BENCHMARK(store)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
