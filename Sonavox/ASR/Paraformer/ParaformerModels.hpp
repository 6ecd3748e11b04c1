#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "Sonavox/ASR/Paraformer/ParaformerPrecision.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"

namespace platform::coreml {
class MLModel;
}

namespace sonavox {

// The loaded Paraformer model set: preprocessor, encoder and decoder of one precision, the
// integrate-and-fire weight predictor, and the vocabulary, kept in the models root's
// "paraformer-large-zh" folder. Any model may lie there uncompiled (".mlpackage"), which loading
// compiles and the completeness check does not count.
struct ParaformerModels {
    std::shared_ptr<const platform::coreml::MLModel> preprocessor;
    std::shared_ptr<const platform::coreml::MLModel> encoder;
    std::shared_ptr<const platform::coreml::MLModel> cifAlphas;
    std::shared_ptr<const platform::coreml::MLModel> decoder;
    CtcVocabulary vocabulary;

    // Downloads what is missing or incomplete and loads, purging and downloading once more after
    // a load that a fresh download can mend.
    static ParaformerModels downloadAndLoad(ParaformerPrecision precision,
                                            const DownloadProgressHandler& progressHandler = {});
    // Brings the repository (both precisions) into the model cache unless the files of
    // `precision` are there and complete, and returns its folder. `force` deletes the folder first.
    static std::filesystem::path download(ParaformerPrecision precision, bool force = false,
                                          const DownloadProgressHandler& progressHandler = {});
    // Throws `ASRError::processingFailed` for a model found in neither form and for a vocabulary
    // of another shape; load, compile and file errors pass unchanged.
    static ParaformerModels load(const std::filesystem::path& folder, ParaformerPrecision precision);
    static bool modelsExist(const std::filesystem::path& folder, ParaformerPrecision precision);

private:
    static std::filesystem::path modelsRootDirectory();
    static std::set<std::string> requiredFiles(ParaformerPrecision precision);
    static std::shared_ptr<const platform::coreml::MLModel> loadModel(
        const std::string& name, const std::filesystem::path& folder,
        const platform::coreml::MLModelConfiguration& configuration);
    static CtcVocabulary loadVocabulary(const std::filesystem::path& folder);
};

}  // namespace sonavox
