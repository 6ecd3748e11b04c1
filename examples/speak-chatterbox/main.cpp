// Speaks a text in one of the multilingual Chatterbox engine's 18 languages into a 24 kHz WAV file.
//
//   speak-chatterbox OUTPUT_WAV LANGUAGE TEXT [SEED]
//
// LANGUAGE is a code such as "en", "de" or "fr". The model set is read from the synthesis cache
// ("~/.cache/sonavox/Models/chatterbox-multilingual", in the library's compiled-model format) and
// what is missing is fetched from the model hub. The published sampling settings are used.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include <Sonavox/Sonavox.hpp>

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: %s OUTPUT_WAV LANGUAGE TEXT [SEED]\n", argv[0]);
        return 2;
    }
    try {
        namespace constants = sonavox::ChatterboxConstants;
        sonavox::ChatterboxManager manager;
        manager.initialize();
        const auto seed = argc == 5 ? std::stoull(argv[4]) : 0;
        const auto audio = manager.synthesize(argv[3], argv[2], constants::cfgWeight, constants::temperature,
                                              constants::repetitionPenalty, constants::minP, constants::topP, seed);
        const auto wav = sonavox::AudioWAV::data(audio.samples, static_cast<double>(audio.sampleRate), true);
        std::ofstream(argv[1], std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
        std::printf("%.2f s of audio\n", static_cast<double>(audio.samples.size()) / static_cast<double>(audio.sampleRate));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
