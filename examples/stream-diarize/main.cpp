// Streams an audio file through the Sortformer diarizer in 100 ms pieces, as live audio would
// arrive, and prints one line per speaker turn, "SPEAKER START END" in seconds, the form
// score-diarization reads. Speakers are the model's four slots, 0-3.
//
//   stream-diarize MODEL_PACKAGE AUDIO_FILE
//
// MODEL_PACKAGE is a Sortformer model package for the default configuration; it is compiled
// before loading. The audio is converted to 16 kHz mono first.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <span>

#include <Sonavox/Sonavox.hpp>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MODEL_PACKAGE AUDIO_FILE\n", argv[0]);
        return 2;
    }
    try {
        sonavox::SortformerDiarizer diarizer(sonavox::SortformerConfig::default_(),
                                             sonavox::DiarizerTimelineConfig::sortformerDefault());
        diarizer.initialize(argv[1]);
        const auto samples = sonavox::AudioConverter().resampleAudioFile(argv[2]);
        const std::span<const float> audio(samples);
        for (std::size_t at = 0; at < audio.size(); at += 1600) {
            diarizer.process(audio.subspan(at, std::min<std::size_t>(1600, audio.size() - at)), std::nullopt);
        }
        diarizer.finalizeSession();
        for (const auto& [slot, speaker] : diarizer.timeline()->speakers()) {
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
