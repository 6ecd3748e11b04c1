// Prints the speech segments of an audio file, found with the Silero voice activity model.
//
//   vad-file SILERO_MODEL AUDIO_FILE [THRESHOLD]
//
// SILERO_MODEL is the TorchScript Silero detector ("silero_vad.jit"), which is turned into the
// library's compiled model first, or a model compiled before
// ("silero-vad-unified-256ms-v6.2.1.mlmodelc"). THRESHOLD is the speech probability at which
// speech starts (default 0.85). Each line gives a segment's start and end in seconds.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include <unistd.h>

#include <Sonavox/Sonavox.hpp>

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s SILERO_MODEL AUDIO_FILE [THRESHOLD]\n", argv[0]);
        return 2;
    }
    namespace fs = std::filesystem;
    try {
        fs::path model = argv[1];
        std::optional<fs::path> converted;
        if (fs::is_regular_file(model)) {
            converted = fs::temp_directory_path() / ("vad-file-" + std::to_string(::getpid()));
            model = sonavox::SileroVadConverter::convertUnifiedModel(model, *converted);
        }
        sonavox::VadConfig config = sonavox::VadConfig::default_();
        if (argc == 4) config.defaultThreshold = std::strtof(argv[3], nullptr);
        sonavox::VadManager manager(config, platform::coreml::MLModel::load(model));
        if (converted) fs::remove_all(*converted);

        const auto samples = sonavox::AudioConverter().resampleAudioFile(argv[2]);
        for (const auto& segment : manager.segmentSpeech(samples, sonavox::VadSegmentationConfig::default_())) {
            std::printf("%8.3f %8.3f\n", segment.startTime, segment.endTime);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
