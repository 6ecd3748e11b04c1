#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "Sonavox/ASR/Parakeet/ParakeetVocabulary.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"
#include "Sonavox/ParakeetEncoderPrecision.hpp"
#include "Sonavox/Repo.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "platform/CoreML/MLModel.hpp"

namespace sonavox {

// One loaded Parakeet TDT model set, and the ways to find, fetch, check and open one. Copies
// share the model objects, which are only read.
class AsrModels {
public:
    using Model = std::shared_ptr<const platform::coreml::MLModel>;
    using Vocabulary = ParakeetVocabulary::Vocabulary;

    struct ModelFileNames {
        std::string encoder;
        std::string decoder;
        std::string joint;
        std::string vocabulary;
    };

    // Whether the host offers the Core ML operations of macOS 15. The compiled-model runtime here
    // offers all of them.
    using PlatformProbe = std::function<bool()>;

    // `encoder` is null for a fused-encoder version, `ctcHead` when no head was loaded.
    AsrModels(Model encoder, Model preprocessor, Model decoder, Model joint, Model ctcHead,
              platform::coreml::MLModelConfiguration configuration, Vocabulary vocabulary, AsrModelVersion version);

    const Model& encoder() const { return encoder_; }
    const Model& preprocessor() const { return preprocessor_; }
    const Model& decoder() const { return decoder_; }
    const Model& joint() const { return joint_; }
    const Model& ctcHead() const { return ctcHead_; }
    const platform::coreml::MLModelConfiguration& configuration() const { return configuration_; }
    const Vocabulary& vocabulary() const { return vocabulary_; }
    AsrModelVersion version() const { return version_; }
    // The preprocessor and the encoder are separate models.
    bool usesSplitFrontend() const { return version_ != AsrModelVersion::tdtCtc110m; }

    // The v2 bundles.
    static const std::set<std::string>& requiredModelNames();

    // Version look-ups; a precision matters only for v3.
    static ModelFileNames getModelFileNames(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision);
    // The bundles a version's folder must hold, without the vocabulary.
    static std::set<std::string> getRequiredModels(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision);
    // Throws `AsrModelsError::loadingFailed` for a version whose encoder needs macOS 15 when the
    // probe says the host is older.
    static void checkPlatformSupport(AsrModelVersion version, const PlatformProbe& isMacOS15OrLater = [] { return true; });
    // The version's folder beside `from`: any folder inside the models folder leads there.
    static std::filesystem::path repoPath(const std::filesystem::path& from, AsrModelVersion version);

    // The version's folder in the library's models folder.
    static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);

    // CPU and Neural Engine, low-precision GPU accumulation allowed.
    static platform::coreml::MLModelConfiguration defaultConfiguration();
    // CPU only when the environment has "CI" (any value), else CPU and Neural Engine.
    static platform::coreml::MLModelConfiguration optimizedConfiguration(bool enableFP16);
    static platform::coreml::MLPredictionOptions optimizedPredictionOptions();

    // Opens the set in `from`, which must be the version's folder and complete, without any
    // network access. A "CtcHead.mlmodelc" found there is opened too, for any version. The
    // vocabulary must cover every id below the blank id; it is checked before any model opens.
    static AsrModels loadLocal(const std::filesystem::path& from, AsrModelVersion version,
                               const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                               ParakeetEncoderPrecision encoderPrecision,
                               std::optional<platform::coreml::MLComputeUnits> encoderComputeUnits);

    // Opens the set through the model hub, which downloads what is missing and, when a bundle
    // fails to open, deletes the version's folder and tries once more. `from` may be any folder
    // inside the models folder: the version's folder beside it is used. Only tdtCtc110m gets a
    // CTC head: from its folder, else from the CTC repository, else none. `stop` cancels.
    static AsrModels load(const std::filesystem::path& from,
                          const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                          AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                          std::optional<platform::coreml::MLComputeUnits> encoderComputeUnits,
                          const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});
    // `load` from the version's default folder, precision int8.
    static AsrModels loadFromCache(const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                                   AsrModelVersion version,
                                   std::optional<platform::coreml::MLComputeUnits> encoderComputeUnits,
                                   const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});
    // `load` of v3 with precision int8, from `from` or else the default folder.
    static AsrModels loadWithAutoRecovery(const std::optional<std::filesystem::path>& from,
                                          const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                                          std::optional<platform::coreml::MLComputeUnits> encoderComputeUnits,
                                          const DownloadProgressHandler& progressHandler = {},
                                          std::stop_token stop = {});

    // Brings the version's bundles into its folder beside `to` (default: the default folder),
    // opening each once, then the vocabulary; returns `to`. Unless forced, a complete folder is
    // left alone. `force` deletes the version's folder first, and nothing else.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& to, bool force,
                                          AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                          const DownloadProgressHandler& progressHandler = {},
                                          std::stop_token stop = {});
    // `download` without force, then `load`.
    static AsrModels downloadAndLoad(const std::optional<std::filesystem::path>& to,
                                     const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                                     AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                     std::optional<platform::coreml::MLComputeUnits> encoderComputeUnits,
                                     const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});

    // Whether the version's default folder is complete and every bundle opens on the CPU; every
    // failure is logged and answered with false.
    static bool isModelValid(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision);

    // Whether the version's folder resolved from `at` holds every required bundle and the vocabulary.
    static bool modelsExist(const std::filesystem::path& at, AsrModelVersion version,
                            ParakeetEncoderPrecision encoderPrecision);
    // The same for the version whose folder name `at` contains (letter case ignored), else v3;
    // precision int8.
    static bool modelsExist(const std::filesystem::path& at);

    // Reads a vocabulary file in either of its two JSON forms.
    static Vocabulary parseVocabulary(const std::filesystem::path& file);
    // Fetches the vocabulary file into the version's folder resolved from `targetDir` when it is
    // not there, from the revision the models come from.
    static void ensureVocabularyDownloaded(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                           const std::filesystem::path& targetDir, std::stop_token stop = {});

private:
    // Category "AsrModels".
    static const AppLogger& logger();
    static Repo repo(AsrModelVersion version);
    // `folder` without its last component: the models folder when `folder` is a version's folder.
    static std::filesystem::path modelsFolder(const std::filesystem::path& folder);
    // The hub variant of every request: the precision for v3, none for the other versions.
    static std::optional<std::string> variant(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision);

    Model encoder_;
    Model preprocessor_;
    Model decoder_;
    Model joint_;
    Model ctcHead_;
    platform::coreml::MLModelConfiguration configuration_;
    Vocabulary vocabulary_;
    AsrModelVersion version_;
};

}  // namespace sonavox
