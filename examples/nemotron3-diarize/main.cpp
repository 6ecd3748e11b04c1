// Diarizes an audio file with the Nemotron 3 diarizer as one whole recording and prints one line
// per speaker turn, "SPEAKER START END" in seconds, the form score-diarization reads. Speakers are
// the model's eight slots, 0-7; a turn is a run of 10 ms frames above probability 0.5.
//
//   nemotron3-diarize MODEL_FOLDER AUDIO_FILE [PRESET]
//
// MODEL_FOLDER holds the preset's compiled model (or its package) and "learnable_sil_emb.bin"
// (split-graph presets also "pre_encode_proj_t.bin"); PRESET defaults to "fast". The audio is
// converted to 16 kHz mono first.
#include <cstdio>
#include <exception>

#include <Sonavox/Sonavox.hpp>

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s MODEL_FOLDER AUDIO_FILE [PRESET]\n", argv[0]);
        return 2;
    }
    const auto config = sonavox::Nemotron3Config::preset(argc == 4 ? argv[3] : "fast");
    if (!config) {
        std::fprintf(stderr, "unknown preset %s\n", argv[3]);
        return 2;
    }
    try {
        sonavox::Nemotron3Diarizer diarizer(*config, sonavox::Nemotron3Models::load(*config, argv[1]));
        const auto samples = sonavox::AudioConverter().resampleAudioFile(argv[2]);
        const auto result = diarizer.processComplete(samples);
        for (const auto& segment : sonavox::Nemotron3Diarizer::segments(result.probabilities, result.frameCount,
                                                                        sonavox::Nemotron3Config::numSpeakers, 0.5f)) {
            std::printf("%lld %.3f %.3f\n", static_cast<long long>(segment.speakerIndex), segment.startSeconds,
                        segment.endSeconds);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
