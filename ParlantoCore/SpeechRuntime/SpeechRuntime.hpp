#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ParlantoCore/Contracts/SpeechTranscribing.hpp"
#include "ParlantoCore/SpeechRuntime/SpeechRuntimeConfiguration.hpp"
#include "ParlantoCore/SpeechRuntime/SpeechSessionReconciling.hpp"
#include "ParlantoCore/VadRuntime/SpeechActivityDetecting.hpp"
#include "ParlantoCore/VadRuntime/VadRuntime.hpp"

namespace sonavox {
class AsrManager;
struct TokenTiming;
}  // namespace sonavox

namespace parlanto::core {

// The application's speech engine: the Parakeet recogniser and the voice activity runtime, loaded
// and warmed up once, offered to the processing pipeline. Every call may come from any thread;
// windows, activity chunks and reconciliations run side by side, each with its own decoder state.
class SpeechRuntime : public SpeechTranscribing, public SpeechActivityDetecting, public SpeechSessionReconciling {
public:
    explicit SpeechRuntime(SpeechRuntimeConfiguration configuration);
    // The application's runtime on a Parakeet model folder: the voice activity model at its
    // place in the models folder, int8 encoder, speech ended by 0.5 s of silence, two workers.
    explicit SpeechRuntime(const std::filesystem::path& modelDirectory);
    ~SpeechRuntime() override;

    const SpeechRuntimeConfiguration& configuration() const { return configuration_; }
    // The files of the application's Parakeet model set (version 3, int8 encoder) that
    // `modelDirectory` lacks, in name order; empty when the set is complete.
    static std::vector<std::string> missingModelFiles(const std::filesystem::path& modelDirectory);

    // Loads and warms up both engines once; after a failure the next call starts again.
    void prepare(std::stop_token stop) override;
    TranscriptSegment transcribe(std::span<const float> samples, const platform::foundation::UUID& sessionID, int index,
                                 double offset, std::stop_token stop) override;
    SpeechActivityResult detectActivity(std::span<const float> samples, const SpeechActivityState& state,
                                        std::stop_token stop) override;
    // One pass up to 10 minutes (without a configured block length), else blocks with context
    // whose words are chosen across the seams.
    TranscriptSegment reconcile(std::span<const float> samples, const platform::foundation::UUID& sessionID,
                                std::stop_token stop) override;

    // Words from the engine's word pieces: a piece starting with a space (or U+2581) starts a word,
    // others join the word before; times shifted by `offset`.
    static std::vector<TranscriptWord> words(const std::vector<sonavox::TokenTiming>& timings, double offset);

private:
    std::shared_ptr<sonavox::AsrManager> currentManager();
    // The samples to decode: without trailing silence when so configured.
    std::span<const float> audioToDecode(std::span<const float> samples) const;

    const SpeechRuntimeConfiguration configuration_;
    std::mutex mutex_;
    std::shared_ptr<sonavox::AsrManager> manager_;
    VadRuntime activity_;
};

}  // namespace parlanto::core
