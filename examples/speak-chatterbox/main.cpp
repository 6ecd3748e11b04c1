// Speaks a text into a 24 kHz WAV file with a Chatterbox engine: the multilingual one in one of its
// 18 languages, or Nano (English) with its standard or extended output capacity.
//
//   speak-chatterbox OUTPUT_WAV LANGUAGE TEXT [SEED]
//   speak-chatterbox --nano standard|extended OUTPUT_WAV TEXT [SEED]
//
// LANGUAGE is a code such as "en", "de" or "fr". The model set is read from the synthesis cache
// ("~/.cache/sonavox/Models/chatterbox-multilingual" or ".../chatterbox-nano", in the library's
// compiled-model format) and what is missing is fetched from the model hub. The published sampling
// settings are used.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include <Sonavox/Sonavox.hpp>

namespace {

void writeWav(const char* path, const std::vector<float>& samples, std::int64_t sampleRate) {
    const auto wav = sonavox::AudioWAV::data(samples, static_cast<double>(sampleRate), true);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
    std::printf("%.2f s of audio\n", static_cast<double>(samples.size()) / static_cast<double>(sampleRate));
}

}  // namespace

int main(int argc, char** argv) {
    const bool nano = argc > 1 && std::string(argv[1]) == "--nano";
    const auto capacity = nano && argc > 2 ? sonavox::fromRawValue<sonavox::ChatterboxNanoOutputCapacity>(std::string_view(argv[2]))
                                           : std::nullopt;
    const int first = nano ? 3 : 1;
    const int required = nano ? 2 : 3;
    if (argc - first < required || argc - first > required + 1 || (nano && !capacity)) {
        std::fprintf(stderr, "usage: %s OUTPUT_WAV LANGUAGE TEXT [SEED]\n       %s --nano standard|extended OUTPUT_WAV TEXT [SEED]\n",
                     argv[0], argv[0]);
        return 2;
    }
    try {
        const std::uint64_t seed = argc - first == required + 1 ? std::stoull(argv[argc - 1]) : 0;
        if (nano) {
            sonavox::ChatterboxNanoManager manager(*capacity);
            manager.initialize();
            namespace constants = sonavox::ChatterboxNanoConstants;
            const auto audio = manager.synthesize(argv[first + 1], constants::temperature, constants::topK, constants::topP,
                                                  constants::repetitionPenalty, seed);
            writeWav(argv[first], audio.samples, audio.sampleRate);
        } else {
            namespace constants = sonavox::ChatterboxConstants;
            sonavox::ChatterboxManager manager;
            manager.initialize();
            const auto audio = manager.synthesize(argv[3], argv[2], constants::cfgWeight, constants::temperature,
                                                  constants::repetitionPenalty, constants::minP, constants::topP, seed);
            writeWav(argv[1], audio.samples, audio.sampleRate);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
