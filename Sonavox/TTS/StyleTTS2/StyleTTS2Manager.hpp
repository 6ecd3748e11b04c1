#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"
#include "Sonavox/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"

namespace sonavox {

class G2PModel;
class StyleTTS2Phonemizer;
class StyleTTS2Synthesizer;

// Speaks English text, phonemes or token ids in the voice of a short reference recording, as
// mono float samples at 24 kHz. `initialize()` downloads what is missing (models into the cache
// root's "styletts2" folder, the G2P files and the lexicon into the default root's "kokoro") and
// loads it. Thread-safe: no lock is held across a download, a load or a prediction; a
// `cleanup()` while a long text is spoken fails its next chunk with `notInitialized`.
class StyleTTS2Manager {
public:
    // `directory` is the cache root (nil: the synthesis cache + "Models").
    StyleTTS2Manager(std::optional<std::filesystem::path> directory, platform::coreml::MLComputeUnits computeUnits);
    // With the store's model loader and the G2P model given (tests).
    StyleTTS2Manager(std::optional<std::filesystem::path> directory, platform::coreml::MLComputeUnits computeUnits,
                     StyleTTS2ModelStore::ModelLoader loader, G2PModel& g2p);
    ~StyleTTS2Manager();

    // A manager over `cacheDirectory`, initialised; its errors pass through.
    static std::unique_ptr<StyleTTS2Manager> downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory,
                                                               platform::coreml::MLComputeUnits computeUnits);

    bool isAvailable() const;
    // Does nothing once available. A failure leaves the manager unavailable; the next call starts over.
    void initialize(std::stop_token stop = {});

    // English text; phoneme strings longer than 255 characters are spoken in chunks joined end to
    // end, all with the same seed. `phonemizationFailed` when nothing speakable is left.
    std::vector<float> synthesize(std::string_view text, const std::filesystem::path& referenceAudioURL, float alpha,
                                  float beta, std::uint64_t noiseSeed);
    // A phoneme string in the text cleaner's symbols, in one piece.
    std::vector<float> synthesizeIpa(std::string_view ipa, const std::filesystem::path& referenceAudioURL, float alpha,
                                     float beta, std::uint64_t noiseSeed);
    // Token ids exactly as given (the caller puts the pad 0 where it wants one).
    std::vector<float> synthesize(std::span<const std::int32_t> tokenIds, const std::filesystem::path& referenceAudioURL,
                                  float alpha, float beta, std::uint64_t noiseSeed);
    // Token ids with a mel from `referenceMel(from:)`: 80 bands x `referenceMelFrames`, band-major.
    std::vector<float> synthesize(std::span<const std::int32_t> tokenIds, std::span<const float> referenceMel,
                                  std::int64_t referenceMelFrames, float alpha, float beta, std::uint64_t noiseSeed);

    // The recording converted to 24 kHz mono and its log-mel; for many texts in one voice.
    StyleTTS2MelExtractor::Result referenceMel(const std::filesystem::path& url);

    // Unloads the models and drops the working parts; the process-wide G2P model stays.
    void cleanup();

private:
    struct MelWorker;

    std::shared_ptr<StyleTTS2Synthesizer> synthesizer() const;
    std::shared_ptr<MelWorker> melWorker() const;
    StyleTTS2MelExtractor::Result computeMel(MelWorker& worker, const std::filesystem::path& url) const;
    // The mel with at least one frame, else `unsupportedReferenceAudio`.
    StyleTTS2MelExtractor::Result checkedMel(const std::filesystem::path& url) const;
    std::vector<float> speakOnce(std::span<const std::int32_t> ids, const std::filesystem::path& referenceAudioURL,
                                 float alpha, float beta, std::uint64_t noiseSeed);

    AppLogger logger_{"StyleTTS2Manager"};
    const std::optional<std::filesystem::path> directory_;
    const platform::coreml::MLComputeUnits computeUnits_;
    const StyleTTS2ModelStore::ModelLoader loader_;
    G2PModel& g2p_;

    mutable std::mutex mutex_;
    std::shared_ptr<StyleTTS2ModelStore> store_;
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer_;
    std::shared_ptr<MelWorker> melExtractor_;
    std::shared_ptr<StyleTTS2Synthesizer> synthesizer_;
};

}  // namespace sonavox
