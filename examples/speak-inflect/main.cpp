// Speaks English text (or an IPA phoneme string) into a 24 kHz WAV file with the Inflect engine.
//
//   speak-inflect micro|nano MODELS_FOLDER OUTPUT_WAV TEXT [SEED]
//   speak-inflect --ipa micro|nano MODELS_FOLDER OUTPUT_WAV PHONEMES [SEED]
//
// MODELS_FOLDER holds "inflect-v2-coreml/micro" or ".../nano" with the encoder and the eight
// synthesizer models in the library's compiled-model format (missing files are fetched from the
// model hub). Text also needs the English G2P model and lexicon in the synthesis cache
// ("~/.cache/sonavox/Models/kokoro"), fetched when missing.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include <Sonavox/Sonavox.hpp>

int main(int argc, char** argv) {
    const bool ipa = argc > 1 && std::string(argv[1]) == "--ipa";
    const int first = ipa ? 2 : 1;
    const auto variant = argc > first ? sonavox::fromRawValue<sonavox::InflectVariant>(std::string_view(argv[first]))
                                      : std::nullopt;
    if (argc - first < 4 || argc - first > 5 || !variant) {
        std::fprintf(stderr, "usage: %s [--ipa] micro|nano MODELS_FOLDER OUTPUT_WAV TEXT [SEED]\n", argv[0]);
        return 2;
    }
    try {
        const auto manager = sonavox::InflectManager::downloadAndCreate(*variant, std::filesystem::path(argv[first + 1]),
                                                                        platform::coreml::MLComputeUnits::all);
        const std::string input = argv[first + 3];
        const std::uint64_t seed = argc - first == 5 ? std::stoull(argv[first + 4]) : 0;
        const auto samples = ipa ? manager->synthesizeIpa(input, seed) : manager->synthesize(input, seed);
        const auto wav = sonavox::AudioWAV::data(samples, sonavox::InflectManager::sampleRate, false);
        std::ofstream(argv[first + 2], std::ios::binary)
            .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
        std::printf("%.2f s of audio\n",
                    static_cast<double>(samples.size()) / static_cast<double>(sonavox::InflectManager::sampleRate));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
