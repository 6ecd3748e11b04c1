#pragma once

#include <functional>
#include <string>

namespace platform::avfaudio {
class AVAudioPCMBuffer;
}

namespace sonavox {

// The one interface of the live-transcription engines: load once, append audio of any format,
// decode what has accumulated, read the growing transcript, finish for the final text.
//
// Engines serialise their stream operations (load, process, finish, reset, cleanup) with an
// `EngineSerializer`, held across predictions; `appendAudio`, `getPartialTranscript` and
// `setPartialTranscriptCallback` take only a short state lock, so audio appended while a chunk
// decodes is kept. Callbacks run on the thread of the operation that produced the text and must
// not call the engine's serialised operations (they would get `ReentrantOperationError`).
class StreamingAsrManager {
public:
    using PartialTranscriptCallback = std::function<void(const std::string&)>;

    virtual ~StreamingAsrManager() = default;

    // A short label of the engine and its timing.
    virtual std::string displayName() const = 0;
    // Downloads when needed and loads the engine's models with its defaults.
    virtual void loadModels() = 0;
    // Converts to 16 kHz mono and appends to the pending samples; nothing is appended when the
    // conversion fails. Decodes nothing.
    virtual void appendAudio(const platform::avfaudio::AVAudioPCMBuffer& buffer) = 0;
    // Decodes every complete chunk or window that is pending and keeps the rest.
    virtual void processBufferedAudio() = 0;
    // Decodes what is pending and returns the utterance's text; `ASRError::notInitialized` when
    // the models are not loaded.
    virtual std::string finish() = 0;
    // A new utterance on the loaded models: pending audio, tokens, counters and decoder states
    // cleared; models, configuration and callback kept.
    virtual void reset() = 0;
    // The reset, then the models released; logs "<type> resources cleaned up".
    virtual void cleanup() = 0;
    // Replaces any earlier callback.
    virtual void setPartialTranscriptCallback(PartialTranscriptCallback callback) = 0;
    virtual std::string getPartialTranscript() const = 0;
};

}  // namespace sonavox
