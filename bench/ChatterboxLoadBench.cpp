// Loading a complete cached multilingual model set (a 50 MB F16 tables file, stand-in models):
// the whole load, and the four model loads alone, so that the loader's own work is the difference.
// Goal on one core: the loader's own work under 0.2 s, and no request.
#include <benchmark/benchmark.h>

#include "Sonavox/ModelNames.hpp"
#include "Sonavox/TTS/Chatterbox/ChatterboxModels.hpp"
#include "bench/MachineLoad.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"
#include "tests/support/ChatterboxFiles.hpp"
#include "tests/support/SafetensorsFile.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace {

namespace cb = testsupport::chatterbox;
namespace names = sonavox::ModelNames::Chatterbox;

// Writes one model folder to disk per process and times two ways of loading from it. Both
// benchmarks reach the folder through this function: the first call fills it in a static
// initializer, later calls hand back the same directory. Google Benchmark may enter a benchmark
// function several times while it settles on an iteration count, so without the statics the large
// tables file would be rewritten each time. The folder has to be declared before the flag, whose
// initializer writes into it. One benchmark checks the loaded set against the sizes planted here,
// the other loads just four model files.
const testsupport::TemporaryDirectory& cache() {
    static const testsupport::TemporaryDirectory folder;
    static const bool written = [] {
        const auto repoDir = folder / "chatterbox-multilingual";
        for (const auto& model : names::requiredModels()) cb::writeModel(repoDir, model);
        // 21,000 speech rows bring the file to 50 MB.
        namespace st = testsupport::safetensors;
        // A row is 1,024 halves of two bytes, so the speech table takes 21,000 x 2,048 =
        // 43,008,000 bytes and the four tables together 50,655,232.
        const auto table = [](const char* name, std::int64_t rows) {
            return st::Tensor{name, "F16", {rows, 1024}, std::string(static_cast<std::size_t>(rows * 2048), '\x3c')};
        };
        st::writeFile(repoDir / names::tablesFile, st::file({table("text_emb", 2454), table("speech_emb", 21000), table("text_pos_emb", 256),
                                                             table("speech_pos_emb", 1024)}));
        st::writeFile(repoDir / names::defaultVoiceFile, cb::voice(1024, std::vector<std::int32_t>(150, 7)));
        st::writeFile(repoDir / names::tokenizerFile, cb::graphemeTokenizer());
        return true;
    }();
    (void)written;
    return folder;
}

void loadCachedSet(benchmark::State& state) {
    MachineLoad load(state);
    // Fetched ahead of the loop, so that writing the files never counts as load time.
    const auto root = cache().path();
    for (auto _ : state) {
        const auto models = sonavox::ChatterboxModels::load(root);
        if (!models.prefill || !models.decode || !models.flow || !models.vocoder || !models.tokenizer ||
            models.tables.speechEmb.rows != 21000 || models.voice.promptTokens.size() != 150) {
            state.SkipWithError("incomplete model set");
            break;
        }
    }
}

void loadModelsAlone(benchmark::State& state) {
    MachineLoad load(state);
    const auto repoDir = cache() / "chatterbox-multilingual";
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::coreml::MLComputeUnits::cpuAndGPU;
    for (auto _ : state) {
        for (const auto file : {names::prefillFile, names::decodeFile, names::flowFile, names::vocoderFile}) {
            // The loaded model is a temporary, dropped before the next file is loaded. On failure
            // a return is needed, since a break would leave just the inner loop.
            if (!platform::coreml::MLModel::load(repoDir / file, configuration)) {
                state.SkipWithError("a model did not load");
                return;
            }
        }
    }
}

}  // namespace

BENCHMARK(loadCachedSet)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(loadModelsAlone)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
