// A 1 GB model file from a local server: one file transfer against curl's command-line tool on the
// same server in the same run (goal: within 20 %), and the re-hashing of `installed` against
// sha256sum on the same file (goal: within 10 %). `install` (transfer and verification) for scale.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "ParlantoCore/ModelDownloads/FileTransfer.hpp"
#include "ParlantoCore/ModelDownloads/ModelDownloader.hpp"
#include "tests/support/LocalHub.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace {

namespace fs = std::filesystem;
using parlanto::core::FileTransfer;
using parlanto::core::ModelDownloader;
using parlanto::core::ModelFile;
using parlanto::core::ModelManifest;

// Compares the downloader with command-line tools on one generated file: FileTransfer against
// curl, and installed() against sha256sum. The benchmarks share one Fixture, which runs the local
// server and holds the file's description with its digest. BM_Install, BM_Installed and
// BM_Sha256sum also share the "models" folder inside it, so what one leaves on disk is what the
// next one finds. Throughput is reported from the same byte count in all five.
constexpr std::int64_t fileBytes = 1'000'000'000;

// The server, and the file it serves written once to disk with its digest.
struct Fixture {
    Fixture() {
        // The server is given a size, not a file; the loop below writes the same generatedByte
        // sequence to disk, so the digest of the reference also fits what is served.
        hub.serveFile("/model.bin", {.generatedSize = fileBytes});
        std::ofstream out(reference, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (std::int64_t offset = 0; offset < fileBytes; offset += static_cast<std::int64_t>(block.size())) {
            // The last block is shorter: 953 full blocks of 1 MiB cover 999,292,928 bytes, which
            // leaves 707,072.
            const auto length = std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), fileBytes - offset);
            for (std::int64_t i = 0; i < length; ++i) block[i] = testsupport::HubFile::generatedByte(offset + i);
            out.write(block.data(), length);
        }
        // Closing flushes the buffered tail; the digest on the next line reads the file from disk
        // and would otherwise miss it.
        out.close();
        file = {.path = "model.bin", .url = hub.url("/model.bin"), .sha256 = ModelDownloader::digest(reference),
                .size = fileBytes, .group = "parakeet"};
    }

    testsupport::LocalHub hub;
    testsupport::TemporaryDirectory folder;
    // Initialised from folder, so it has to stay declared after it.
    const fs::path reference = folder / "reference.bin";
    ModelFile file;
};

// Built on the first call and then reused. The benchmarks call it before their loops, so writing
// and hashing the gigabyte is not timed.
Fixture& fixture() {
    static Fixture shared;
    return shared;
}

std::optional<std::int64_t> unknownSpace(const fs::path&) { return std::nullopt; }

void BM_FileTransfer(benchmark::State& state) {
    auto& f = fixture();
    const auto destination = f.folder / "transferred.bin";
    for (auto _ : state) {
        fs::remove(destination);
        std::make_shared<FileTransfer>(f.file, destination, nullptr, std::nullopt)->run();
    }
    if (fs::file_size(destination) != fileBytes) state.SkipWithError("incomplete");
    state.SetBytesProcessed(state.iterations() * fileBytes);
}

void BM_CurlCommandLine(benchmark::State& state) {
    auto& f = fixture();
    const auto destination = f.folder / "curl.bin";
    for (auto _ : state) {
        // --fail turns an HTTP error into a non-zero exit code; without it curl would save the
        // error page and report success.
        const auto command = "curl -sS --fail -o " + destination.string() + " " + f.file.url;
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(state.iterations() * fileBytes);
}

void BM_Install(benchmark::State& state) {
    auto& f = fixture();
    const auto root = f.folder / "models";
    ModelDownloader downloader(root, ModelManifest{1, {f.file}}, std::nullopt, {.availableCapacity = unknownSpace});
    for (auto _ : state) {
        // Clears the file and its verification marker from the previous pass, so that a full
        // transfer is measured.
        fs::remove_all(root);
        downloader.install(true, {});
    }
    state.SetBytesProcessed(state.iterations() * fileBytes);
}

void BM_Installed(benchmark::State& state) {
    auto& f = fixture();
    const auto root = f.folder / "models";
    ModelDownloader downloader(root, ModelManifest{1, {f.file}}, std::nullopt, {.availableCapacity = unknownSpace});
    // Skipped when BM_Install has already left a verified copy; otherwise the install happens
    // here, outside the timing.
    if (!fs::exists(root / "model.bin.verified")) downloader.install(true, {});
    for (auto _ : state) {
        if (!downloader.installed(true)) state.SkipWithError("not installed");
    }
    state.SetBytesProcessed(state.iterations() * fileBytes);
}

void BM_Sha256sum(benchmark::State& state) {
    auto& f = fixture();
    // Reads the copy installed by BM_Install or BM_Installed, so one of them has to run first, as
    // the registration order below arranges.
    const auto command = "sha256sum " + (f.folder / "models/model.bin").string() + " > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
    }
    state.SetBytesProcessed(state.iterations() * fileBytes);
}

// Wall time is the fair measure here: curl and sha256sum work in child processes, whose CPU time
// does not count as this process's own.
BENCHMARK(BM_FileTransfer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Install)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Installed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
