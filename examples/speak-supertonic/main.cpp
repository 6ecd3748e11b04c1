// Speaks text in one of 32 languages into a WAV file with the Supertonic-3 engine.
//
//   speak-supertonic MODELS_FOLDER OUTPUT_WAV LANGUAGE TEXT [VOICE] [STEPS]
//
// MODELS_FOLDER holds "supertonic-3" with the text encoder, duration predictor, vocoder and the
// fixed-length vector estimators in the library's compiled-model format, "tts.json" and
// "unicode_indexer.json"; missing files and the voice style (F1 ... F5, M1 ... M5; default M1) are
// fetched from the model hub. LANGUAGE is a code such as en, de, ko or ja.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include <Sonavox/Sonavox.hpp>

int main(int argc, char** argv) {
    const auto voice = argc > 5 ? sonavox::supertonic3VoiceFromName(argv[5]) : sonavox::defaultSupertonic3Voice;
    if (argc < 5 || argc > 7 || !voice) {
        std::fprintf(stderr, "usage: %s MODELS_FOLDER OUTPUT_WAV LANGUAGE TEXT [F1..F5|M1..M5] [STEPS]\n", argv[0]);
        return 2;
    }
    try {
        const std::filesystem::path models(argv[1]);
        const auto manager = sonavox::Supertonic3Manager::downloadAndCreate(models, platform::coreml::MLComputeUnits::all);
        const auto style = sonavox::Supertonic3ResourceDownloader::loadVoiceStyle(*voice, models);
        const std::int64_t steps = argc == 7 ? std::stoll(argv[6]) : sonavox::Supertonic3Constants::defaultTotalSteps;
        const auto result = manager->synthesize(argv[4], argv[3], style, steps);
        const auto wav = sonavox::AudioWAV::data(result.samples, static_cast<double>(manager->sampleRate()), false);
        std::ofstream(argv[2], std::ios::binary)
            .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
        std::printf("%.2f s of audio\n", static_cast<double>(result.duration));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
