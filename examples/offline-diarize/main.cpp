// Diarizes an audio file with the offline Sortformer diarizer (overlapping 30.72 s windows whose
// speakers are stitched together) and prints one line per speaker turn, "SPEAKER START END" in
// seconds, the form score-diarization reads. Speakers are the model's four slots, 0-3.
//
//   offline-diarize MODEL AUDIO_FILE
//
// MODEL is the offline Sortformer model, a compiled ".mlmodelc" folder or a package (compiled
// before loading). The file is converted to 16 kHz mono first.
#include <cstdio>
#include <exception>

#include <Sonavox/Sonavox.hpp>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MODEL AUDIO_FILE\n", argv[0]);
        return 2;
    }
    try {
        sonavox::OfflineSortformerDiarizer diarizer(sonavox::OfflineSortformerConfig::offlineV2_1());
        diarizer.initialize(argv[1]);
        const auto timeline = diarizer.processComplete(std::filesystem::path(argv[2]));
        for (const auto& [slot, speaker] : timeline->speakers()) {
            for (const auto& segment : speaker->finalizedSegments()) {
                std::printf("%lld %.3f %.3f\n", static_cast<long long>(slot), segment.startTime(), segment.endTime());
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
