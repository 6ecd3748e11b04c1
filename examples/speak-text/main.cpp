// Speaks English text (or a ready Kokoro phoneme string) into a 24 kHz WAV file with the Kokoro
// engine.
//
//   speak-text MODELS_FOLDER OUTPUT_WAV TEXT [VOICE]
//   speak-text --phonemes MODELS_FOLDER OUTPUT_WAV PHONEMES [VOICE]
//
// MODELS_FOLDER holds "kokoro-82m-coreml/ANE" with the seven stage models in the library's
// compiled-model format, "vocab.json" and the voice packs (missing files are fetched from the
// model hub). Text also needs the English G2P model and lexicon in the synthesis cache
// ("~/.cache/sonavox/Models/kokoro"), fetched when missing. VOICE defaults to "af_heart".
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include <Sonavox/Sonavox.hpp>

int main(int argc, char** argv) {
    const bool phonemes = argc > 1 && std::string(argv[1]) == "--phonemes";
    const int first = phonemes ? 2 : 1;
    if (argc - first < 3 || argc - first > 4) {
        std::fprintf(stderr, "usage: %s [--phonemes] MODELS_FOLDER OUTPUT_WAV TEXT [VOICE]\n", argv[0]);
        return 2;
    }
    try {
        sonavox::DozidiZuzManager manager(sonavox::DozidiZuzVariant::english, std::nullopt,
                                          std::filesystem::path(argv[first]));
        const std::string input = argv[first + 2];
        const auto voice = argc - first == 4 ? std::optional<std::string>(argv[first + 3]) : std::nullopt;
        const auto result = phonemes ? manager.synthesizeFromPhonemesDetailed(input, voice)
                                     : manager.synthesizeDetailed(input, voice);
        const auto wav = sonavox::AudioWAV::data(result.samples, result.sampleRate, false);
        std::ofstream(argv[first + 1], std::ios::binary)
            .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
        std::printf("%s\n%.2f s of audio, %d tokens, %d frames, %.1f ms in the stages\n", result.phonemes.c_str(),
                    result.durationSeconds(), result.encoderTokens, result.acousticFrames, result.timings.totalMs());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
