#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "Sonavox/TTS/LuxTts/G2p/LuxTtsG2p.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsModelStore.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsSynthesisResult.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"

namespace sonavox {

class LuxTtsSynthesizer;

// Speaks English text in a voice cloned from a prompt recording and its transcript, as 48 kHz mono
// samples in [-1, 1]. A text that fits the models' fixed shapes is spoken in one pass; a longer
// one as balanced spans, each conditioned on the audio of the span before it and joined with short
// crossfades. A span whose audio pauses where the text does not is drawn again with other seeds
// (up to `maxRedraws` times) and the cleanest draw kept. Thread-safe; no lock is held across a
// download, a load or a draw. Cancellation through the stop token is checked before every draw.
class LuxTtsManager {
public:
    // `directory` is the cache root (nil: the synthesis cache + "Models"); `loader` loads the
    // compiled models (default `MLModel::load`). Loads nothing.
    LuxTtsManager(std::optional<std::filesystem::path> directory, std::string variant,
                  std::optional<platform::coreml::MLComputeUnits> computeUnitsOverride,
                  LuxTtsModelStore::ModelLoader loader = {});
    ~LuxTtsManager();

    // A manager with these values, initialised; its error passes on.
    static std::unique_ptr<LuxTtsManager> downloadAndCreate(
        std::optional<std::filesystem::path> cacheDirectory, std::string variant,
        std::optional<platform::coreml::MLComputeUnits> computeUnitsOverride);

    bool isAvailable() const;
    // Downloads what is missing and loads the models; the store's error leaves the manager as it
    // was. Does nothing once initialised.
    void initialize(DownloadProgressHandler progressHandler = {}, std::stop_token stop = {});

    // Text and transcript through the normaliser and the converter; the text's own pause marks
    // ("...", brackets, quotes) are allowed pauses.
    LuxTtsSynthesisResult synthesize(std::string_view text, const std::filesystem::path& promptAudio,
                                     std::string_view promptText, float speed, std::uint64_t seed, int maxRedraws,
                                     std::stop_token stop = {});
    // Phoneme strings in the converter's alphabet; `extraPauseAllowance` pauses spread evenly.
    LuxTtsSynthesisResult synthesizePhonemes(std::string_view phonemes, const std::filesystem::path& promptAudio,
                                             std::string_view promptPhonemes, float speed, std::uint64_t seed,
                                             int maxRedraws, int extraPauseAllowance, std::stop_token stop = {});
    // Token ids of the vocabulary, passed on unchanged.
    LuxTtsSynthesisResult synthesizeTokenIds(const std::vector<std::int64_t>& tokenIds,
                                             const std::filesystem::path& promptAudio,
                                             const std::vector<std::int64_t>& promptTokenIds, float speed,
                                             std::uint64_t seed, int maxRedraws, int extraPauseAllowance,
                                             std::stop_token stop = {});

    // The manager's converter, created on first use (its loading error passes on); needs no
    // `initialize` and stays after `cleanup`.
    LuxTtsG2p englishG2p();

    // Drops the models; `initialize` loads them again.
    void cleanup();

private:
    struct Loaded {
        std::shared_ptr<LuxTtsModelStore> store;
        std::shared_ptr<const LuxTtsSynthesizer> synthesizer;
    };
    Loaded loaded() const;
    LuxTtsSynthesisResult synthesizeSpans(const std::vector<std::int64_t>& tokenIds,
                                          const std::filesystem::path& promptAudio,
                                          const std::vector<std::int64_t>& promptTokenIds, float speed,
                                          std::uint64_t seed, int maxRedraws,
                                          const std::vector<double>& extraPausePositions, std::stop_token stop);

    AppLogger logger_{"LuxTtsManager"};
    const std::optional<std::filesystem::path> directory_;
    const std::string variant_;
    const std::optional<platform::coreml::MLComputeUnits> computeUnitsOverride_;
    const LuxTtsModelStore::ModelLoader loader_;

    mutable std::mutex mutex_;
    std::shared_ptr<LuxTtsModelStore> store_;
    std::shared_ptr<const LuxTtsSynthesizer> synthesizer_;
    std::optional<LuxTtsG2p> g2p_;
};

}  // namespace sonavox
