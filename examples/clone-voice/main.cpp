// Speaks English text (or a ready phoneme string) in the voice of a short reference recording
// into a 24 kHz WAV file with the StyleTTS2 engine.
//
//   clone-voice MODELS_FOLDER REFERENCE_AUDIO OUTPUT_WAV TEXT [SEED]
//   clone-voice --phonemes MODELS_FOLDER REFERENCE_AUDIO OUTPUT_WAV PHONEMES [SEED]
//
// MODELS_FOLDER holds "styletts2" with the eight stage models in the library's compiled-model
// format (missing files, and the token buckets of longer chunks, are fetched from the model hub).
// The English G2P model and lexicon are kept in the synthesis cache
// ("~/.cache/sonavox/Models/kokoro"), fetched when missing. REFERENCE_AUDIO is any readable audio
// file; a few seconds of clean speech serve best.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include <Sonavox/Sonavox.hpp>

int main(int argc, char** argv) {
    const bool phonemes = argc > 1 && std::string(argv[1]) == "--phonemes";
    const int first = phonemes ? 2 : 1;
    if (argc - first < 4 || argc - first > 5) {
        std::fprintf(stderr, "usage: %s [--phonemes] MODELS_FOLDER REFERENCE_AUDIO OUTPUT_WAV TEXT [SEED]\n", argv[0]);
        return 2;
    }
    try {
        const auto manager = sonavox::StyleTTS2Manager::downloadAndCreate(std::filesystem::path(argv[first]),
                                                                         platform::coreml::MLComputeUnits::all);
        const std::filesystem::path reference = argv[first + 1];
        const std::string input = argv[first + 3];
        const std::uint64_t seed = argc - first == 5 ? std::stoull(argv[first + 4]) : 0;
        const float alpha = sonavox::StyleTTS2Constants::defaultAlpha;
        const float beta = sonavox::StyleTTS2Constants::defaultBeta;
        const auto samples = phonemes ? manager->synthesizeIpa(input, reference, alpha, beta, seed)
                                      : manager->synthesize(input, reference, alpha, beta, seed);
        const auto wav = sonavox::AudioWAV::data(samples, sonavox::StyleTTS2Constants::sampleRate, false);
        std::ofstream(argv[first + 2], std::ios::binary)
            .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
        std::printf("%.2f s of audio\n",
                    static_cast<double>(samples.size()) / static_cast<double>(sonavox::StyleTTS2Constants::sampleRate));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
