#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Sonavox/ASR/Canary/CanaryModels.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"

namespace platform::coreml {
class MLMultiArray;
}

namespace sonavox {

// The Canary recogniser: 16 kHz mono audio of any length to one text. Audio is cut into 15 s
// windows overlapping by 3 s; each window runs through preprocessor, encoder, and a decoder
// driven greedily from the prompt through the projection; the windows' token streams are joined
// where they overlap and turned into text at the end. A manager holds no mutable state, so its
// transcriptions may run from several threads at once.
class CanaryManager {
public:
    // The prompt is written at the start of every decoder sequence and must hold at least one
    // token (a precondition).
    CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt);

    // Downloads the set of `precision` when needed, loads it and prompts for English with
    // punctuation.
    static CanaryManager load(CanaryPrecision precision, const DownloadProgressHandler& progressHandler = {});

    // Converts the file to 16 kHz mono first; conversion errors pass unchanged.
    std::string transcribe(const std::filesystem::path& audioURL) const;
    // Any error of any window ends the call: no partial text. A model output that is missing or
    // smaller than the engine reads is `ASRError::processingFailed`.
    std::string transcribe(std::span<const float> audio) const;

private:
    struct EncoderOutput {
        std::shared_ptr<platform::coreml::MLMultiArray> encoder;
        std::int64_t length;
    };
    struct DecoderContext {
        std::shared_ptr<platform::coreml::MLMultiArray> embeddings;
        std::shared_ptr<platform::coreml::MLMultiArray> encoderMask;
    };

    std::vector<std::int32_t> transcribeWindow(std::span<const float> audio) const;
    std::pair<std::shared_ptr<platform::coreml::MLMultiArray>, std::shared_ptr<platform::coreml::MLMultiArray>>
    runPreprocessor(std::span<const float> audio) const;
    EncoderOutput runEncoder(const std::shared_ptr<platform::coreml::MLMultiArray>& mel,
                             const platform::coreml::MLMultiArray& melLength) const;
    static DecoderContext makeDecoderContext(const platform::coreml::MLMultiArray& encoder, std::int64_t encoderLength);
    std::vector<std::int32_t> greedyDecode(const DecoderContext& context) const;
    std::string detokenize(const std::vector<std::int32_t>& tokens) const;

    CanaryModels models_;
    std::vector<std::int32_t> prompt_;
    // The decoder's sequence length L.
    std::int64_t sequenceLength_;
};

}  // namespace sonavox
