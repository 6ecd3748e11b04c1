// Speaks English text into a 48 kHz WAV file with the LuxTTS engine, in the voice of a prompt
// recording whose words are given as its transcript.
//
//   speak-luxtts MODELS_FOLDER PROMPT_AUDIO PROMPT_TRANSCRIPT OUTPUT_WAV TEXT [SEED]
//
// MODELS_FOLDER holds "luxtts" with the text encoder and decoder of the variant ("gpu", or
// SONAVOX_LUXTTS_VARIANT), the two vocoders, "tokens.txt" and "config.json" in the library's
// compiled-model format (missing files are fetched from the model hub). Long texts are spoken as
// spans, each continuing the voice of the one before.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include <Sonavox/Sonavox.hpp>

int main(int argc, char** argv) {
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "usage: %s MODELS_FOLDER PROMPT_AUDIO PROMPT_TRANSCRIPT OUTPUT_WAV TEXT [SEED]\n", argv[0]);
        return 2;
    }
    try {
        const auto manager = sonavox::LuxTtsManager::downloadAndCreate(
            std::filesystem::path(argv[1]), sonavox::ModelNames::LuxTts::defaultVariant(), std::nullopt);
        const std::uint64_t seed = argc == 7 ? std::stoull(argv[6]) : sonavox::LuxTtsConstants::defaultSeed;
        const auto result = manager->synthesize(argv[5], std::filesystem::path(argv[2]), argv[3],
                                                sonavox::LuxTtsConstants::defaultSpeed, seed,
                                                sonavox::LuxTtsConstants::spuriousPauseRetries);
        const auto wav = sonavox::AudioWAV::data(result.samples, result.sampleRate, false);
        std::ofstream(argv[4], std::ios::binary)
            .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
        std::printf("%.2f s of audio, %d re-draws\n",
                    static_cast<double>(result.samples.size()) / static_cast<double>(result.sampleRate),
                    result.redraws);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
