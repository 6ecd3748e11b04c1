#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "Sonavox/ASR/SenseVoice/SenseVoiceConfig.hpp"
#include "Sonavox/ASR/SenseVoice/SenseVoiceModels.hpp"
#include "Sonavox/ASR/SenseVoice/SenseVoiceTranscription.hpp"

namespace platform::coreml {
class MLMultiArray;
}

namespace sonavox {

// The SenseVoice Small recogniser: one buffer of 16 kHz mono audio (or a file) through the
// preprocessor and the encoder (padded to a frame bucket, led by four query frames), greedy CTC
// decoding, then the tags ("<|en|>", ...) taken out of the text. A manager holds no mutable
// state; its transcriptions may run from several threads at once.
class SenseVoiceManager {
public:
    // The query ids are passed to the encoder unchecked.
    explicit SenseVoiceManager(SenseVoiceModels models, std::int32_t language = SenseVoiceConfig::defaultLanguage,
                               std::int32_t textNorm = SenseVoiceConfig::defaultTextNorm);

    static SenseVoiceManager load(SenseVoiceEncoderPrecision precision,
                                  const DownloadProgressHandler& progressHandler = {});

    // The text of `transcribeDetailed` of the file's samples; conversion errors pass unchanged.
    std::string transcribe(const std::filesystem::path& audioURL) const;
    std::string transcribe(std::span<const float> audio) const;
    // Model outputs that are missing or of another shape or type than the engine reads are
    // `ASRError::processingFailed`.
    SenseVoiceTranscription transcribeDetailed(std::span<const float> audio) const;

private:
    std::shared_ptr<platform::coreml::MLMultiArray> runPreprocessor(std::span<const float> audio) const;
    std::pair<std::shared_ptr<platform::coreml::MLMultiArray>, std::int64_t> runEncoder(
        const platform::coreml::MLMultiArray& features) const;
    std::string decodeRaw(const platform::coreml::MLMultiArray& logits, std::int64_t validFrames) const;

    SenseVoiceModels models_;
    std::int32_t language_;
    std::int32_t textNorm_;
};

}  // namespace sonavox
