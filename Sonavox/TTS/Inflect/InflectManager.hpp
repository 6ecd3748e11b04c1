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
#include "Sonavox/TTS/Inflect/Assets/InflectModelStore.hpp"
#include "Sonavox/TTS/Inflect/InflectVariant.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"

namespace sonavox {

class G2PModel;
class InflectSynthesizer;
class StyleTTS2Phonemizer;

// Speaks English text or an IPA phoneme string with the Inflect micro or nano models, as mono
// float samples at 24 kHz within [-1, 1]. Phoneme strings are cut into chunks of at most 240
// characters, joined with pauses after the previous chunk's punctuation. The English front end
// is StyleTTS2's phonemizer. Thread-safe; no lock is held across a download, a load or a
// prediction, and a `cleanup()` during a synthesis fails its next chunk with `notInitialized`.
class InflectManager {
public:
    static constexpr std::int64_t sampleRate = 24000;

    // `directory` is the cache root (nil: the synthesis cache + "Models").
    InflectManager(InflectVariant variant, std::optional<std::filesystem::path> directory,
                   platform::coreml::MLComputeUnits computeUnits, float noiseScale, float speed);
    // With the store's model loader and the G2P model given (tests).
    InflectManager(InflectVariant variant, std::optional<std::filesystem::path> directory,
                   platform::coreml::MLComputeUnits computeUnits, float noiseScale, float speed,
                   InflectModelStore::ModelLoader loader, G2PModel& g2p);
    ~InflectManager();

    // With the default noise scale and speed, initialised; its errors pass through.
    static std::unique_ptr<InflectManager> downloadAndCreate(InflectVariant variant,
                                                             std::optional<std::filesystem::path> directory,
                                                             platform::coreml::MLComputeUnits computeUnits);

    bool isAvailable() const;
    // Loads the models (their errors are thrown; nothing is kept) and prepares the English front
    // end, whose failure is only logged: phonemes still speak, and text tries the front end again.
    void initialize(std::stop_token stop = {});

    // English text; `phonemizationFailed` when the front end cannot be prepared or the text has
    // no word.
    std::vector<float> synthesize(std::string_view text, std::uint64_t noiseSeed);
    std::vector<float> synthesizeIpa(std::string_view ipa, std::uint64_t noiseSeed);

    // Zero samples after a chunk by its last character: "?" 6720, "!" 5760, "." 5280, ";" 3840,
    // ":" 3120, "," 2160, anything else 1920.
    static std::size_t pauseSamples(std::string_view chunk);

    void cleanup();

private:
    // The G2P assets, the lexicon and the G2P model; returns the phonemizer (empty lexicons after
    // a lexicon failure) or throws what failed.
    std::shared_ptr<const StyleTTS2Phonemizer> prepareFrontEnd(std::stop_token stop);
    std::shared_ptr<const InflectSynthesizer> synthesizer() const;

    AppLogger logger_{"InflectManager"};
    const InflectVariant variant_;
    const std::optional<std::filesystem::path> directory_;
    const platform::coreml::MLComputeUnits computeUnits_;
    const float noiseScale_;
    const float speed_;
    const InflectModelStore::ModelLoader loader_;
    G2PModel& g2p_;

    mutable std::mutex mutex_;
    std::shared_ptr<InflectModelStore> store_;
    std::shared_ptr<const InflectSynthesizer> synthesizer_;
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer_;
};

}  // namespace sonavox
