#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Sonavox/TTS/PocketTTS/PocketTtsConstantsBundle.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsLanguage.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsLayerKeys.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsMimiKeys.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsVoiceData.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/KVCacheState.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/MimiState.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsStateModels.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsStreaming.hpp"
#include "platform/CoreML/MLModel.hpp"

namespace sonavox {

// Speaks texts as they arrive, as one stream of frames for one voice. Each non-blank enqueued text
// is an utterance (indexes from 0); it is chunked, and every chunk starts from a copy of the voice's
// cache, while the Mimi decoder's state and the noise generator run on for the whole session.
// A generation thread of its own speaks the queued texts in order. In cache mode the voice's cache
// is made once with the session; in state mode (the stateful engine) the voice is conditioned at the
// first chunk and written back into the model state at every chunk.
//
// `enqueue` and `finish` never wait and may be called from any thread; a text enqueued after the
// input closed is dropped. The session lives while someone holds it or its generation runs: when the
// last handle goes, the input closes as by `finish` (queued texts are still spoken to whoever reads
// `frames`); when no copy of `frames` is left either, generation is cancelled.
class PocketTtsSession {
public:
    using Model = std::shared_ptr<const platform::coreml::MLModel>;

    // The cache-mode parts, as `PocketTtsSynthesizer::makeSession` gathers them.
    struct KVMode {
        PocketTtsSynthesizer::KVCacheState voiceKVSnapshot;
        PocketTtsSynthesizer::MimiState mimiState;
        std::shared_ptr<const PocketTtsConstantsBundle> constants;
        Model condModel;
        // The prefill model, or the step model again when there is none.
        Model condPrefillModel;
        bool useCondPrefill = false;
        Model stepModel;
        Model flowModel;
        Model mimiModel;
        PocketTtsLayerKeys condLayerKeys;
        std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
        PocketTtsLayerKeys flowlmLayerKeys;
        PocketTtsMimiKeys mimiKeys;
        std::shared_ptr<platform::coreml::MLMultiArray> bosEmb;
        float temperature = 0;
        std::uint64_t seed = 0;
        PocketTtsLanguage language = PocketTtsLanguage::english;
        // The requested chunk size, reduced by the voice's position (whose error this throws).
        std::int64_t maxTokensPerChunk = 0;
    };

    // The state-mode parts, as `PocketTtsSynthesizer::makeStateSession` gathers them.
    struct StateMode {
        PocketTtsStateModels stateModels;
        PocketTtsVoiceData voiceData;
        PocketTtsSynthesizer::MimiState mimiState;
        std::shared_ptr<const PocketTtsConstantsBundle> constants;
        Model mimiModel;
        PocketTtsMimiKeys mimiKeys;
        std::shared_ptr<platform::coreml::MLMultiArray> bosEmb;
        float temperature = 0;
        std::uint64_t seed = 0;
        PocketTtsLanguage language = PocketTtsLanguage::english;
        // The requested chunk size, reduced by the voice's position (whose error this throws).
        std::int64_t maxTokensPerChunk = 0;
    };

    // Not started yet: its generation begins with `start`.
    explicit PocketTtsSession(KVMode parts);
    explicit PocketTtsSession(StateMode parts);
    ~PocketTtsSession();
    PocketTtsSession(const PocketTtsSession&) = delete;
    PocketTtsSession& operator=(const PocketTtsSession&) = delete;

    // The frames of every utterance in order; ends normally after `finish` once everything queued is
    // spoken, or after a cancellation, and with the error that failed generation.
    const PocketTtsSynthesizer::AudioFrameStream& frames() const { return frames_; }
    std::int64_t maxTokensPerChunk() const;
    std::int64_t voiceCachePosition() const;

    void enqueue(std::string text);
    void finish();
    // Stops generation after the step in progress, drops the queued texts, closes the input and
    // waits until generation has ended.
    void cancel();
    // Starts the generation thread; once.
    void start();

    class Generation;

private:
    explicit PocketTtsSession(std::pair<std::shared_ptr<Generation>, PocketTtsSynthesizer::AudioFrameStream> made);

    std::shared_ptr<Generation> generation_;
    PocketTtsSynthesizer::AudioFrameStream frames_;
};

}  // namespace sonavox
