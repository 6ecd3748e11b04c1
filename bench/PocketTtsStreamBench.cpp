// Whole-text streaming of a 60-word text in six sentences on the coded 6-layer pack, the models
// timed where they compute; the end of speech is signalled at each chunk's 60th step, so the text
// gives 6 x 63 frames (about 30 s). Reported per
// stream, wall time less the models' own time: "own_ms_per_audio_s" is the engine's work per
// second of audio, "first_frame_own_ms" its work before the first frame.
// Goal on one core: under 10 ms per second of audio, under 20 ms before the first frame.
#include <benchmark/benchmark.h>

#include <cmath>

#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsStreaming.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerContext.hpp"
#include "bench/MachineLoad.hpp"
#include "tests/support/CodedPocketTts.hpp"
#include "tests/support/InterceptedModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TimedModel.hpp"

namespace {

using namespace sonavox;
namespace fs = std::filesystem;

void stream(benchmark::State& state) {
    MachineLoad load(state);
    const testsupport::TemporaryDirectory directory;
    const auto root = directory / "Models/pocket-tts/v2.1/english";
    testsupport::codedpockettts::writeCodedPack(root, 6, false);
    auto store = std::make_shared<PocketTtsModelStore>(
        PocketTtsLanguage::english, directory.path(), PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu, PocketTtsComputeUnits{},
        [](const fs::path& url, const auto&) -> PocketTtsModelStore::Model {
            auto model = testsupport::timedModel(url);
            if (!url.filename().string().starts_with("flowlm_step")) return model;
            auto step = std::make_shared<int>(0);
            return testsupport::interceptedModel(model, [step](const auto& inputs, const auto& predict) {
                *step = std::isnan(inputs.at("sequence").multiArrayValue()->get(0)) ? 0 : *step + 1;
                auto outputs = predict(inputs);
                auto eos = std::make_shared<platform::coreml::MLMultiArray>(std::vector<std::int64_t>{1, 1, 1},
                                                                            platform::coreml::MLMultiArrayDataType::float32);
                eos->set(0, *step == 60 ? 0.0 : -10.0);
                outputs.insert_or_assign("is_eos", platform::coreml::MLFeatureValue(eos));
                return outputs;
            });
        });
    store->loadIfNeeded();
    std::string text;
    for (int sentence = 0; sentence < 6; ++sentence) text += "hi there hi there hi there hi there hi there. ";

    double ownSeconds = 0;
    double firstFrameSeconds = 0;
    double audioSeconds = 0;
    for (auto _ : state) {
        testsupport::modelNanoseconds = 0;
        const auto start = std::chrono::steady_clock::now();
        const auto frames = PocketTtsSynthesizer::withModelStore(
            store, [&] { return PocketTtsSynthesizer::synthesizeStreaming(text, "alba", 0.7F, 1, 20, PocketTtsLanguage::english); });
        std::int64_t count = 0;
        while (const auto frame = frames.next()) {
            if (count++ == 0) {
                firstFrameSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() -
                                     static_cast<double>(testsupport::modelNanoseconds.load()) * 1e-9;
            }
        }
        ownSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() -
                      static_cast<double>(testsupport::modelNanoseconds.load()) * 1e-9;
        audioSeconds += static_cast<double>(count) * 0.08;
        if (count != 6 * 63) {
            state.SkipWithError("wrong frame count");
            break;
        }
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["audio_s"] = audioSeconds / iterations;
    state.counters["own_ms_per_audio_s"] = ownSeconds * 1000 / audioSeconds;
    state.counters["first_frame_own_ms"] = firstFrameSeconds * 1000 / iterations;
}

}  // namespace

BENCHMARK(stream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
