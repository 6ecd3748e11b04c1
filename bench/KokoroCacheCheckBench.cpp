// A warm-cache Kokoro model check: seven stage bundles whose 5 MB "model.mil" ends with the
// flexible-shape marker, the vocabulary and the default voice all present. Goal: under 10 ms on
// one core, and no request (the registry points at a closed port).
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "Sonavox/ModelNames.hpp"
#include "Sonavox/TTS/DozidiZuz/Assets/DozidiZuzResourceDownloader.hpp"
#include "bench/MachineLoad.hpp"
#include "bench/QuietLog.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace {

void write(const std::filesystem::path& file, const std::string& content) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

void warmModelCheck(benchmark::State& state) {
    MachineLoad load(state);
    const QuietLog quiet;
    testsupport::ScopedEnvironment environment;
    environment.set("REGISTRY_URL", "http://127.0.0.1:1");
    const testsupport::TemporaryDirectory models;
    const auto repository = models / "kokoro-82m-coreml" / "ANE";
    const auto program = std::string(5 * 1024 * 1024, 'p') + "[FlexibleShapeInformation = {}]";
    for (const auto& bundle : sonavox::ModelNames::DozidiZuz::requiredCoreMLModels()) {
        write(repository / bundle / "coremldata.bin", "description");
        write(repository / bundle / "model.mil", program);
    }
    write(repository / "vocab.json", "{}");
    write(repository / "af_heart.bin", std::string(522240, '\0'));
    for (auto _ : state) {
        if (sonavox::DozidiZuzResourceDownloader::ensureModels(sonavox::DozidiZuzVariant::english, models.path()) !=
            repository) {
            state.SkipWithError("unexpected repository folder");
            break;
        }
    }
}

}  // namespace

BENCHMARK(warmModelCheck)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
