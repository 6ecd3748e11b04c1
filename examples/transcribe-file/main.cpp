// Transcribes an audio file with a Parakeet model set in the library's compiled-model format and
// prints the text, then one line per word with its times.
//
//   transcribe-file MODEL_FOLDER AUDIO_FILE [VERSION]
//
// MODEL_FOLDER holds the set's compiled models ("Preprocessor.mlmodelc", "Encoder.mlmodelc",
// "Decoder.mlmodelc", "JointDecision.mlmodelc") and its vocabulary; VERSION names the set's
// version: v3 (the default), v2, redux, ultra, tessel2, tdtCtc110m or tdtJa.
#include <cstdio>
#include <exception>
#include <string>

#include <Sonavox/Sonavox.hpp>

namespace {

std::optional<sonavox::AsrModelVersion> versionNamed(const std::string& text) {
    for (const auto version : {sonavox::AsrModelVersion::v2, sonavox::AsrModelVersion::v3,
                               sonavox::AsrModelVersion::redux, sonavox::AsrModelVersion::ultra,
                               sonavox::AsrModelVersion::tessel2, sonavox::AsrModelVersion::tdtCtc110m,
                               sonavox::AsrModelVersion::tdtJa}) {
        if (sonavox::name(version) == text) return version;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s MODEL_FOLDER AUDIO_FILE [VERSION]\n", argv[0]);
        return 2;
    }
    const auto version = versionNamed(argc == 4 ? argv[3] : "v3");
    if (!version) {
        std::fprintf(stderr, "unknown model version %s\n", argv[3]);
        return 2;
    }
    try {
        const auto models = sonavox::AsrModels::loadLocal(argv[1], *version, std::nullopt,
                                                          sonavox::ParakeetEncoderPrecision::int8, std::nullopt);
        sonavox::AsrManager manager(sonavox::ASRConfig(), models);
        sonavox::TdtDecoderState state(sonavox::decoderLayers(*version));
        const auto result = manager.transcribe(std::filesystem::path(argv[2]), state, std::nullopt);

        std::printf("%s\n", result.text.c_str());
        if (result.tokenTimings) {
            for (const auto& word : sonavox::buildWordTimings(*result.tokenTimings)) {
                std::printf("%8.2f %8.2f  %s\n", word.startTime, word.endTime, word.word.c_str());
            }
        }
        std::fprintf(stderr, "%.1f s of audio in %.2f s\n", result.duration, result.processingTime);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
