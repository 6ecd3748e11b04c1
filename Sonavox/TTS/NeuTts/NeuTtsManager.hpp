#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <vector>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "Sonavox/TTS/NeuTts/NeuTtsConstants.hpp"
#include "platform/Concurrency/UptimeClock.hpp"

namespace sonavox {

struct NeuTtsModels;

// The NeuTTS engine: speaks a text in one of four stored voices ("emily", "paul", "sophie",
// "steven") with one of seven emotions, as 24 kHz mono samples, reproducibly for a seed. Loads the
// model set once (from the synthesis cache, downloading what is missing). Thread-safe: syntheses
// run side by side and share only the models; no lock is held across a load or a prediction.
class NeuTtsManager {
public:
    struct Audio {
        // In the codec's own scale.
        std::vector<float> samples;
        std::int64_t sampleRate = NeuTtsConstants::sampleRate;
    };

    // Loads nothing. `clock` times the synthesis stages in the log.
    explicit NeuTtsManager(const platform::concurrency::UptimeClock& clock = platform::concurrency::UptimeClock::system());
    ~NeuTtsManager();

    // Loads the model set unless it is loaded; errors pass unchanged and leave the manager unloaded.
    void initialize(const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});

    // Loads first when needed. Unknown speakers and emotions, over-long prompts and failed
    // predictions throw; a failed synthesis keeps the models. NeuTtsConstants offers the voice,
    // emotion, temperature and top-k of a caller without a preference.
    Audio synthesize(std::string_view text, std::string_view speaker, std::string_view emotion, float temperature, std::int64_t topK,
                     std::uint64_t seed);

    static const AppLogger& logger();

private:
    std::shared_ptr<const NeuTtsModels> loadedModels() const;

    const platform::concurrency::UptimeClock& clock_;
    mutable std::mutex mutex_;
    std::shared_ptr<const NeuTtsModels> models_;
};

}  // namespace sonavox
