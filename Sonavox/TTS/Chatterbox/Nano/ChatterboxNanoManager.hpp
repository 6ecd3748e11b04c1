#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "Sonavox/TTS/Chatterbox/ChatterboxModelSlot.hpp"
#include "Sonavox/TTS/Chatterbox/ChatterboxNanoConstants.hpp"
#include "Sonavox/TTS/Chatterbox/ChatterboxNanoOutputCapacity.hpp"

namespace sonavox {

struct ChatterboxNanoModels;

// The Nano Chatterbox engine: load the model set of one output capacity once, then speak texts as
// 24 kHz mono samples. Loads run one at a time; syntheses run side by side, each with its own
// decode state and generator, without holding the manager's lock across predictions.
class ChatterboxNanoManager {
public:
    struct Audio {
        std::vector<float> samples;
        std::int64_t sampleRate = ChatterboxNanoConstants::sampleRate;
    };

    using Loader = ChatterboxModelSlot<ChatterboxNanoModels>::Loader;

    // Loads from the default cache location, downloading what is missing. The capacity is fixed
    // for the manager's life.
    explicit ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity = ChatterboxNanoOutputCapacity::standard);
    // Loads with `loader` (a test's model set).
    ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity, Loader loader);
    ~ChatterboxNanoManager();

    // Loads the model set unless it is loaded; errors pass unchanged and leave the manager unloaded.
    void initialize(const DownloadProgressHandler& progressHandler = {});

    // Loads first when needed. `temperature` scales when above 0 and not 1, `topK` filters when
    // 0 < topK < 6563, `topP` when below 1, `repetitionPenalty` applies when not 1; `seed` seeds
    // the sampling and the rendering noise.
    Audio synthesize(std::string_view text, float temperature = ChatterboxNanoConstants::temperature,
                     std::int64_t topK = ChatterboxNanoConstants::topK, float topP = ChatterboxNanoConstants::topP,
                     float repetitionPenalty = ChatterboxNanoConstants::repetitionPenalty, std::uint64_t seed = 0);

    static const AppLogger& logger();

private:
    const ChatterboxNanoOutputCapacity outputCapacity_;
    ChatterboxModelSlot<ChatterboxNanoModels> models_;
};

}  // namespace sonavox
