// Prints the transcript of an audio file made by one of the offline recognisers, from a model
// set in a folder of the caller's choosing (the library's model format).
//
//   transcribe-offline ENGINE MODEL_FOLDER AUDIO_FILE
//
// ENGINE is canary-int4, canary-fp16, canary-int8 (English), sensevoice-fp16, sensevoice-int8,
// sensevoice-fp32 (the detected language and tags are printed first), paraformer-fp16,
// paraformer-int8 (Mandarin, one timed segment a line), or cohere-v1, cohere-v2 followed by a
// language code (cohere-v2:de; English by default). MODEL_FOLDER holds the engine's compiled models and
// "vocab.json".
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include <Sonavox/Sonavox.hpp>

namespace {

namespace fs = std::filesystem;

template <typename Precision>
Precision precisionOf(const std::string& engine, std::size_t prefix) {
    const auto precision = sonavox::fromRawValue<Precision>(engine.substr(prefix));
    if (!precision) throw std::invalid_argument("unknown precision in " + engine);
    return *precision;
}

void transcribe(const std::string& engine, const fs::path& folder, const fs::path& audio) {
    using namespace sonavox;
    if (engine.starts_with("canary-")) {
        const auto precision = precisionOf<CanaryPrecision>(engine, 7);
        const auto& prompt = CanaryConfig::promptEnTranscribePnc;
        const CanaryManager manager(CanaryModels::load(folder, precision), {prompt.begin(), prompt.end()});
        std::printf("%s\n", manager.transcribe(audio).c_str());
    } else if (engine.starts_with("sensevoice-")) {
        const SenseVoiceManager manager(SenseVoiceModels::load(folder, precisionOf<SenseVoiceEncoderPrecision>(engine, 11)));
        const auto result = manager.transcribeDetailed(AudioConverter().resampleAudioFile(audio));
        std::printf("language: %s\n", result.language.value_or("-").c_str());
        for (const auto& tag : result.tags) std::printf("tag: %s\n", tag.c_str());
        std::printf("%s\n", result.text.c_str());
    } else if (engine.starts_with("paraformer-")) {
        const ParaformerManager manager(ParaformerModels::load(folder, precisionOf<ParaformerPrecision>(engine, 11)));
        for (const auto& segment : manager.transcribeWithTimestamps(audio)) {
            std::printf("%8.2f %8.2f %s\n", segment.startTime, segment.endTime, segment.text.c_str());
        }
    } else if (engine.starts_with("cohere-")) {
        const auto colon = engine.find(':');
        const auto variant = engine.substr(7, colon == std::string::npos ? std::string::npos : colon - 7);
        if (variant != "v1" && variant != "v2") throw std::invalid_argument("unknown Cohere decoder " + variant);
        const auto language = colon == std::string::npos
                                  ? CohereAsrConfig::Language::english
                                  : fromRawValue<CohereAsrConfig::Language>(engine.substr(colon + 1))
                                        .value_or(CohereAsrConfig::Language::english);
        const auto models = CoherePipeline::loadModels(
            folder, folder, folder, variant == "v2" ? CoherePipeline::DecoderVariant::v2 : CoherePipeline::DecoderVariant::v1,
            platform::coreml::MLComputeUnits::cpuOnly);
        const CoherePipeline pipeline(std::make_shared<CohereMelSpectrogram>(CohereMelSpectrogram::Config{
            CohereAsrConfig::sampleRate, 400, CohereAsrConfig::MelSpec::hopLength, CohereAsrConfig::MelSpec::nMels,
            CohereAsrConfig::MelSpec::fMin, CohereAsrConfig::MelSpec::fMax, CohereAsrConfig::MelSpec::preemphasis, 2.0f,
            5.9604645e-08f, 1e-5f}));
        const auto result = pipeline.transcribeLong(AudioConverter().resampleAudioFile(audio), models, language, 98, 1.0f, 0);
        std::printf("%s\n", result.text.c_str());
    } else {
        throw std::invalid_argument("unknown engine " + engine);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ENGINE MODEL_FOLDER AUDIO_FILE\n", argv[0]);
        return 2;
    }
    try {
        transcribe(argv[1], argv[2], argv[3]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
