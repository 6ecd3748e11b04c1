// Diarizes an audio file with the segmentation-and-embedding diarizer and prints one line per
// speaker turn, "SPEAKER START END" in seconds, the form score-diarization reads.
//
//   diarize-file MODEL_FOLDER AUDIO_FILE [THRESHOLD]
//
// MODEL_FOLDER holds the compiled models "pyannote_segmentation.mlmodelc" and
// "wespeaker_v2.mlmodelc"; THRESHOLD is the clustering threshold (default 0.7). The audio is
// converted to 16 kHz mono first.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include <Sonavox/Sonavox.hpp>

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s MODEL_FOLDER AUDIO_FILE [THRESHOLD]\n", argv[0]);
        return 2;
    }
    try {
        const std::filesystem::path folder(argv[1]);
        sonavox::DiarizerConfig config;
        if (argc == 4) config.clusteringThreshold = std::strtof(argv[3], nullptr);
        sonavox::DiarizerManager manager(config);
        manager.initialize(sonavox::DiarizerModels::load(folder / "pyannote_segmentation.mlmodelc",
                                                         folder / "wespeaker_v2.mlmodelc"));
        const auto samples = sonavox::AudioConverter().resampleAudioFile(argv[2]);
        const auto result = manager.performCompleteDiarization(samples);
        for (const auto& segment : result.segments) {
            std::printf("%s %.3f %.3f\n", segment.speakerId().c_str(), segment.startTimeSeconds(),
                        segment.endTimeSeconds());
        }
        std::fprintf(stderr, "%zu speakers\n", static_cast<std::size_t>(manager.speakerManager().speakerCount()));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
