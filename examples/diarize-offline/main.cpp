// Diarizes a whole audio file with the offline clustering pipeline and prints one line per
// speaker turn, "SPEAKER START END" in seconds, the form score-diarization reads.
//
//   diarize-offline AUDIO_FILE [SPEAKERS] [MODELS_ROOT]
//
// SPEAKERS fixes the number of speakers (default: found by the clustering); MODELS_ROOT is the
// folder below which the model repository is kept, downloaded on first use (default: the shared
// models root). The audio is converted to 16 kHz mono first.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>

#include <Sonavox/Sonavox.hpp>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s AUDIO_FILE [SPEAKERS] [MODELS_ROOT]\n", argv[0]);
        return 2;
    }
    try {
        auto config = sonavox::OfflineDiarizerConfig::default_();
        if (argc >= 3) config = config.withSpeakersExactly(std::strtoll(argv[2], nullptr, 10));
        sonavox::OfflineDiarizerManager manager(config);
        std::optional<std::filesystem::path> root;
        if (argc == 4) root = argv[3];
        manager.prepareModels(root);
        const auto result = manager.process(std::filesystem::path(argv[1]), [](std::int64_t done, std::int64_t all) {
            std::fprintf(stderr, "\rwindow %lld of %lld", static_cast<long long>(done), static_cast<long long>(all));
        });
        std::fprintf(stderr, "\n");
        for (const auto& segment : result.segments) {
            std::printf("%s %.3f %.3f\n", segment.speakerId().c_str(), segment.startTimeSeconds(),
                        segment.endTimeSeconds());
        }
        std::fprintf(stderr, "%zu speakers\n", result.speakerDatabase ? result.speakerDatabase->size() : 0);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
