#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.hpp"
#include "Sonavox/ASR/SenseVoice/SenseVoiceEncoderPrecision.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"

namespace platform::coreml {
class MLModel;
}

namespace sonavox {

// The loaded SenseVoice model set: the preprocessor ("SenseVoicePreprocessor"), the encoder of
// one precision and the vocabulary, kept in the models root's "sensevoice-small" folder. Any
// model may lie there uncompiled (".mlpackage"), which loading compiles and the existence check
// does not count.
struct SenseVoiceModels {
    std::shared_ptr<const platform::coreml::MLModel> preprocessor;
    std::shared_ptr<const platform::coreml::MLModel> encoder;
    CtcVocabulary vocabulary;

    // Downloads what is missing or incomplete and loads, purging and downloading once more after
    // a load that a fresh download can mend.
    static SenseVoiceModels downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                            const DownloadProgressHandler& progressHandler = {});
    // Brings the files of `precision` into the model cache unless they are there and complete,
    // and returns their folder. `force` deletes the folder first. Download errors pass unchanged.
    static std::filesystem::path download(SenseVoiceEncoderPrecision precision, bool force = false,
                                          const DownloadProgressHandler& progressHandler = {});
    static bool modelsExist(const std::filesystem::path& folder, SenseVoiceEncoderPrecision precision);
    // Throws `ASRError::processingFailed` for a model found in neither form and for a vocabulary
    // of another shape; load, compile and file errors pass unchanged.
    static SenseVoiceModels load(const std::filesystem::path& folder, SenseVoiceEncoderPrecision precision);
private:
    static CtcVocabulary loadVocabulary(const std::filesystem::path& folder);
    static std::filesystem::path modelsRootDirectory();
    static std::set<std::string> requiredFiles(SenseVoiceEncoderPrecision precision);
    static std::shared_ptr<const platform::coreml::MLModel> loadModel(
        const std::string& name, const std::filesystem::path& folder,
        const platform::coreml::MLModelConfiguration& configuration);
};

}  // namespace sonavox
