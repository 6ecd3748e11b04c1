// Removes the echo of a playback recording from a microphone recording with LocalVQE and writes
// the enhanced 16 kHz mono audio as a WAV file.
//
//   enhance-file MODEL_FOLDER|hub MIC_AUDIO OUTPUT_WAV [REFERENCE_AUDIO]
//
// MODEL_FOLDER holds "localvqe-v1.3-4.8M-256ms.mlmodelc" in the library's compiled-model format;
// "hub" loads it from the model hub into the library's model cache. The recordings may have any
// format, rate and channel count; without a reference the model only enhances the microphone.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <Sonavox/Sonavox.hpp>

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: %s MODEL_FOLDER|hub MIC_AUDIO OUTPUT_WAV [REFERENCE_AUDIO]\n", argv[0]);
        return 2;
    }
    try {
        const auto config = sonavox::LocalVqeConfig::default_();
        const std::string model = argv[1];
        const auto manager = model == "hub" ? sonavox::LocalVqeManager(config, {}, {})
                                            : sonavox::LocalVqeManager(config, std::filesystem::path(model));
        const auto reference = argc == 5 ? std::optional<std::filesystem::path>(argv[4]) : std::nullopt;
        const auto enhanced = manager.process(std::filesystem::path(argv[2]), reference, {});
        const auto wav = sonavox::AudioWAV::data(enhanced, sonavox::LocalVqeManager::sampleRate, false);
        std::ofstream(argv[3], std::ios::binary)
            .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
        std::printf("%.2f s enhanced\n", static_cast<double>(enhanced.size()) / sonavox::LocalVqeManager::sampleRate);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
