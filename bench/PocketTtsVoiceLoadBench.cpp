// Loading a 24-layer built-in voice of 125 positions (about 24 MB): the whole load, and reading the
// file alone, so that the loader's own work is the difference.
// Goal on one core: the loader's time beyond reading the file under 20 ms.
#include <benchmark/benchmark.h>

#include <vector>

#include "Sonavox/TTS/PocketTTS/PocketTtsConstantsLoader.hpp"
#include "bench/MachineLoad.hpp"
#include "platform/Foundation/FileData.hpp"
#include "tests/support/SafetensorsFile.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace {

namespace st = testsupport::safetensors;

const testsupport::TemporaryDirectory& pack() {
    static const testsupport::TemporaryDirectory folder;
    static const bool written = [] {
        st::writeConstantsFile(folder.path(), "alba.safetensors", st::file(st::voiceTensors(125, std::vector<std::int64_t>(24, 125))));
        return true;
    }();
    (void)written;
    return folder;
}

void loadVoice(benchmark::State& state) {
    MachineLoad load(state);
    const auto& root = pack().path();
    for (auto _ : state) {
        const auto voice = sonavox::PocketTtsConstantsLoader::loadVoice("alba", root);
        benchmark::DoNotOptimize(voice);
        if (!voice.cacheSnapshot || voice.cacheSnapshot->layers.size() != 24 || voice.cacheSnapshot->cacheSeqLen != 125) {
            state.SkipWithError("the voice is not 24 layers of 125 positions");
            break;
        }
    }
}

void readVoiceFile(benchmark::State& state) {
    MachineLoad load(state);
    const auto file = pack().path() / "constants_bin" / "alba.safetensors";
    const auto size = std::filesystem::file_size(file);
    for (auto _ : state) {
        const auto data = platform::foundation::readData(file);
        benchmark::DoNotOptimize(data);
        if (data.size() != size) {
            state.SkipWithError("the file was read short");
            break;
        }
    }
}

}  // namespace

BENCHMARK(loadVoice)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(readVoiceFile)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
