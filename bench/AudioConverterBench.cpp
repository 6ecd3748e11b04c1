// A minute of 48 kHz stereo 16-bit WAV converted to 16 kHz mono, in memory and into a disk-backed
// source; "realTimeFactor" is audio seconds per processing second. Beside them, `soxrDirect` reads
// the same file with libsndfile, averages the channels and runs libsoxr at the same quality in
// slices: the floor that the in-memory conversion is measured against (the goal: within 1.5 times
// its time).
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <soxr.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/AudioConverter.hpp"
#include "Sonavox/Shared/AudioSourceFactory.hpp"
#include "bench/MachineLoad.hpp"

namespace {

constexpr double seconds = 60;

// Emits the lowest byte first whatever the host's byte order, as WAV requires: 48000 (0xBB80) in 4
// bytes becomes 80 BB 00 00.
void putLE(std::ofstream& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Writes the file once per process and removes it at exit.
const std::filesystem::path& stereoFile() {
    // A function-local static is built on the first call, so later calls just return the path.
    static const struct File {
        std::filesystem::path path = std::filesystem::temp_directory_path() / "sonavox-bench-48k-stereo.wav";
        File() {
            const auto frames = static_cast<std::uint32_t>(seconds * 48000);
            // The stream is local to the constructor, so it is flushed and closed before a caller
            // gets the path to read.
            std::ofstream out(path, std::ios::binary);
            out.write("RIFF", 4);
            // The RIFF size leaves out its own first 8 bytes: 36 bytes of remaining header plus
            // 2,880,000 frames of 4 bytes make 11,520,036.
            putLE(out, 36 + frames * 4, 4);
            out.write("WAVEfmt ", 8);
            // A 16-byte format block follows: PCM, 2 channels, 48000 frames and 192000 bytes per
            // second, 4 bytes per frame, 16 bits per sample. These must agree with the samples
            // written below.
            putLE(out, 16, 4);
            putLE(out, 1, 2);
            putLE(out, 2, 2);
            putLE(out, 48000, 4);
            putLE(out, 48000 * 4, 4);
            putLE(out, 4, 2);
            putLE(out, 16, 2);
            out.write("data", 4);
            putLE(out, frames * 4, 4);
            for (std::uint32_t i = 0; i < frames; ++i) {
                const double t = i / 48000.0;
                // Going through int16_t keeps the two's complement bits of negative samples (-1 is
                // stored as FF FF); converting a negative double straight to an unsigned type
                // would be undefined.
                putLE(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 440 * t))), 2);
                putLE(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * 660 * t))), 2);
            }
        }
        ~File() { std::filesystem::remove(path); }
    } file;
    return file.path;
}

// A minute at 16 kHz, give or take the resamplers' last few samples.
bool oneMinuteAt16k(std::size_t samples) { return samples > 16000 * seconds - 16 && samples < 16000 * seconds + 16; }

void reportRealTime(benchmark::State& state) {
    // A rate counter is divided by the elapsed time, so 10 iterations in 2 s give 600 / 2 = 300.
    // It has to be set after the loop, when the iteration count is final.
    state.counters["realTimeFactor"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void resampleAudioFile(benchmark::State& state) {
    const MachineLoad load(state);
    const sonavox::AudioConverter converter;
    for (auto _ : state) {
        const auto samples = converter.resampleAudioFile(stereoFile());
        benchmark::DoNotOptimize(samples.data());
        // Sizes strictly between 959,984 and 960,016 pass. SkipWithError only marks the run as
        // failed, so the break is what leaves the loop.
        if (!oneMinuteAt16k(samples.size())) {
            state.SkipWithError("not a minute at 16 kHz");
            break;
        }
    }
    reportRealTime(state);
}
BENCHMARK(resampleAudioFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void soxrDirect(benchmark::State& state) {
    const MachineLoad load(state);
    for (auto _ : state) {
        // libsndfile wants the format field zeroed when opening for reading, and fills in the
        // rate, channels and frame count used below.
        SF_INFO info{};
        SNDFILE* file = sf_open(stereoFile().c_str(), SFM_READ, &info);
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
        // The resampler gets one channel because the slices are averaged to mono before they reach
        // it.
        soxr_t resampler = soxr_create(info.samplerate, 16000, 1, nullptr, &io, &quality, nullptr);
        constexpr std::size_t slice = 16384;
        std::vector<float> interleaved(slice * static_cast<std::size_t>(info.channels)), mono(slice), output;
        output.reserve(static_cast<std::size_t>(info.frames / 3 + 1));
        // A full slice yields about 16384 / 3 = 5461 samples; 256 more leave slack. If the room
        // still fills up, the inner loop calls again for the rest.
        std::vector<float> room(slice / 3 + 256);
        for (;;) {
            const auto frames = static_cast<std::size_t>(sf_readf_float(file, interleaved.data(), slice));
            for (std::size_t i = 0; i < frames; ++i) {
                float total = 0;
                for (int c = 0; c < info.channels; ++c) total += interleaved[i * info.channels + c];
                mono[i] = total / static_cast<float>(info.channels);
            }
            std::size_t done = 0;
            do {
                std::size_t taken = 0, made = 0;
                // Null input tells soxr that the audio has ended, so the samples still held in its
                // filter come out. Otherwise it may take fewer samples than offered, and done
                // marks where the next call resumes.
                soxr_process(resampler, frames ? mono.data() + done : nullptr, frames - done, &taken, room.data(),
                             room.size(), &made);
                output.insert(output.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(made));
                done += taken;
                // While flushing, done never moves, so an empty result is the only way out of the
                // inner loop.
                if (frames == 0 && made == 0) break;
            } while (done < frames || frames == 0);
            if (frames == 0) break;
        }
        soxr_delete(resampler);
        sf_close(file);
        benchmark::DoNotOptimize(output.data());
        if (!oneMinuteAt16k(output.size())) {
            state.SkipWithError("not a minute at 16 kHz");
            break;
        }
    }
    reportRealTime(state);
}
BENCHMARK(soxrDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

void makeDiskBackedSource(benchmark::State& state) {
    const MachineLoad load(state);
    sonavox::AppLogger::setMinimumLevel(sonavox::AppLogger::Level::warning);
    const sonavox::AudioSourceFactory factory;
    for (auto _ : state) {
        const auto made = factory.makeDiskBackedSource(stereoFile(), 16000);
        // The count is read before cleanup, which ends the use of the source; both fall inside the
        // timed loop.
        const auto samples = made.source.sampleCount();
        made.source.cleanup();
        if (!oneMinuteAt16k(static_cast<std::size_t>(samples))) {
            state.SkipWithError("not a minute at 16 kHz");
            break;
        }
    }
    reportRealTime(state);
}
BENCHMARK(makeDiskBackedSource)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
