// Speaks a text into a 24 kHz WAV file with the PocketTTS engine, in one of the language pack's
// voices or in a voice cloned from a short recording.
//
//   speak-pockettts OUTPUT_WAV TEXT [LANGUAGE [VOICE]]
//   speak-pockettts --clone REFERENCE_AUDIO OUTPUT_WAV TEXT [LANGUAGE]
//
// LANGUAGE is a pack such as "english" (the default), "german" or "french_24l"; VOICE one of its
// voices ("alba" by default). The language pack is read from the synthesis cache
// ("~/.cache/sonavox/Models/pocket-tts", in the library's compiled-model format) and what is
// missing is fetched from the model hub, the Mimi encoder for cloning too. REFERENCE_AUDIO is any
// readable audio file of 1 to 10 seconds of clean speech.
#include <cstdio>
#include <exception>
#include <fstream>
#include <optional>
#include <string>

#include <Sonavox/Sonavox.hpp>

int main(int argc, char** argv) {
    const bool clone = argc > 1 && std::string(argv[1]) == "--clone";
    const int first = clone ? 2 : 1;
    const int required = clone ? 3 : 2;
    const int optional = clone ? 1 : 2;
    const auto language = argc - first > required ? sonavox::fromRawValue<sonavox::PocketTtsLanguage>(std::string_view(argv[first + required]))
                                                   : std::optional(sonavox::PocketTtsLanguage::english);
    if (argc - first < required || argc - first > required + optional || !language) {
        std::fprintf(stderr, "usage: %s OUTPUT_WAV TEXT [LANGUAGE [VOICE]]\n       %s --clone REFERENCE_AUDIO OUTPUT_WAV TEXT [LANGUAGE]\n",
                     argv[0], argv[0]);
        return 2;
    }
    try {
        const std::string voice = !clone && argc - first == required + 2 ? argv[first + 3] : "alba";
        sonavox::PocketTtsManager manager(voice, *language);
        manager.initialize();
        if (clone) {
            const auto cloned = manager.cloneVoice(std::filesystem::path(argv[first]));
            std::printf("cloned a voice of %lld frames\n", static_cast<long long>(cloned.promptLength));
            const auto wav = manager.synthesize(argv[first + 2], cloned);
            std::ofstream(argv[first + 1], std::ios::binary)
                .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
        } else {
            manager.synthesizeToFile(argv[first + 1], argv[first]);
        }
        std::printf("wrote %s\n", argv[clone ? first + 1 : first]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
