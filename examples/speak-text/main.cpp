// Speaks text (or a ready Kokoro phoneme string) into a 24 kHz WAV file with the Kokoro engine.
//
//   speak-text [--variant NAME] MODELS_FOLDER OUTPUT_WAV TEXT [VOICE]
//   speak-text [--variant NAME] --phonemes MODELS_FOLDER OUTPUT_WAV PHONEMES [VOICE]
//
// NAME is "english" (the default), "mandarin", "japanese", "spanish" or "french". MODELS_FOLDER
// holds the variant's repository ("kokoro-82m-coreml/ANE", ".../ANE-zh" or ".../ANE-ja") with the
// seven stage models in the library's compiled-model format, "vocab.json" and the voice packs;
// the Mandarin and Japanese front ends read their dictionaries from the same folder. Text also
// needs the shared assets of the synthesis cache ("~/.cache/sonavox/Models/kokoro": the English
// G2P model and lexicon, the French and Spanish lexicons, the multilingual G2P model). Missing
// files are fetched from the model hub. VOICE defaults to the variant's default voice.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include <Sonavox/Sonavox.hpp>

int main(int argc, char** argv) {
    int first = 1;
    auto variant = std::optional<sonavox::DozidiZuzVariant>(sonavox::DozidiZuzVariant::english);
    if (argc > 2 && std::string(argv[1]) == "--variant") {
        variant = sonavox::fromRawValue<sonavox::DozidiZuzVariant>(std::string_view(argv[2]));
        first = 3;
    }
    const bool phonemes = argc > first && std::string(argv[first]) == "--phonemes";
    if (phonemes) ++first;
    if (!variant || argc - first < 3 || argc - first > 4) {
        std::fprintf(stderr, "usage: %s [--variant NAME] [--phonemes] MODELS_FOLDER OUTPUT_WAV TEXT [VOICE]\n", argv[0]);
        return 2;
    }
    try {
        sonavox::DozidiZuzManager manager(*variant, std::nullopt, std::filesystem::path(argv[first]));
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
