#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "Sonavox/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "Sonavox/TTS/Chatterbox/ChatterboxModelSlot.hpp"

namespace sonavox {

struct ChatterboxModels;

// The multilingual Chatterbox engine: load the model set once, then speak texts in any of its 18
// languages as 24 kHz mono samples. Loads run one at a time; syntheses run side by side, each with
// its own decode state and generator, without holding the manager's lock across predictions.
class ChatterboxManager {
public:
    struct Audio {
        std::vector<float> samples;
        std::int64_t sampleRate = ChatterboxConstants::sampleRate;
    };

    using Loader = ChatterboxModelSlot<ChatterboxModels>::Loader;

    // Loads from the default cache location, downloading what is missing.
    ChatterboxManager();
    // Loads with `loader` (a test's model set).
    explicit ChatterboxManager(Loader loader);
    ~ChatterboxManager();

    // Loads the model set unless it is loaded; errors pass unchanged and leave the manager unloaded.
    void initialize(const DownloadProgressHandler& progressHandler = {});

    Audio synthesize(std::string_view text, std::string_view language, float cfgWeight = ChatterboxConstants::cfgWeight,
                     float temperature = ChatterboxConstants::temperature,
                     float repetitionPenalty = ChatterboxConstants::repetitionPenalty, float minP = ChatterboxConstants::minP,
                     float topP = ChatterboxConstants::topP, std::uint64_t seed = 0);

    static const AppLogger& logger();

private:
    ChatterboxModelSlot<ChatterboxModels> models_;
};

}  // namespace sonavox
