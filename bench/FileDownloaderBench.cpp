// A 200 MB model file from a local hub: the file downloader against curl's command-line
// tool on the same hub in the same run. Both should stream to disk at about the same rate,
// and the downloader's peak memory should not grow with the file.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>

#include "Sonavox/Shared/Download/FileDownloader.hpp"
#include "tests/support/LocalHub.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace {

namespace fs = std::filesystem;
using namespace sonavox;

constexpr std::int64_t fileBytes = 200'000'000;
const std::string filePath = "/org/repo/resolve/main/model.bin";

struct Hub {
    Hub() {
        hub.serveFile(filePath, {.generatedSize = fileBytes});
        setenv("REGISTRY_URL", hub.baseURL().c_str(), 1);
    }
    testsupport::LocalHub hub;
    testsupport::TemporaryDirectory folder;
};

double peakMegabytes(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_FileDownloaderEnsure(benchmark::State& state) {
    Hub hub;
    const auto destination = hub.folder / "model.bin";
    const double peakBefore = peakMegabytes(RUSAGE_SELF);
    for (auto _ : state) {
        fs::remove(destination);
        const auto outcome = FileDownloader::ensure({"model.bin", fileBytes}, "org/repo", destination, "main", std::nullopt,
                                                    DownloadConfig::default_, std::nullopt, {});
        if (outcome != FileDownloader::Outcome::downloaded || fs::file_size(destination) != fileBytes) {
            state.SkipWithError("download failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * fileBytes);
    state.counters["peak_MB_growth"] = peakMegabytes(RUSAGE_SELF) - peakBefore;
}

// Runs /usr/bin/time around curl and reports curl's own wall time and peak memory.
void BM_CurlCommandLine(benchmark::State& state) {
    Hub hub;
    const auto destination = hub.folder / "model.bin";
    const auto timing = hub.folder / "time.txt";
    double curlSeconds = 0;
    double curlPeakKilobytes = 0;
    for (auto _ : state) {
        const auto command = "/usr/bin/time -f '%e %M' -o " + timing.string() + " curl -sS --fail -o " +
                             destination.string() + " " + hub.hub.url(filePath);
        if (std::system(command.c_str()) != 0 || fs::file_size(destination) != fileBytes) {
            state.SkipWithError("curl failed");
        }
        std::ifstream(timing) >> curlSeconds >> curlPeakKilobytes;
    }
    state.SetBytesProcessed(state.iterations() * fileBytes);
    state.counters["curl_seconds"] = curlSeconds;
    state.counters["curl_peak_MB"] = curlPeakKilobytes / 1024.0;
}

BENCHMARK(BM_FileDownloaderEnsure)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
