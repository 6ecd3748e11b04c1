#pragma once

#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

#include "ParlantoCore/Contracts/DictationResult.hpp"
#include "ParlantoCore/Contracts/DictionaryEntry.hpp"
#include "ParlantoCore/Contracts/TextFormatting.hpp"
#include "ParlantoCore/Contracts/TextStyle.hpp"
#include "ParlantoCore/Contracts/TextTarget.hpp"
#include "platform/Foundation/UUID.hpp"

namespace parlanto::app {

// The processing pipeline of one dictation as the model uses it. Calls block and may come from
// any thread; the pipeline serialises them.
class DictationPipeline {
public:
    // The windows every dictation is cut into, in 16 kHz samples.
    struct Parameters {
        // 14 s core window.
        std::size_t coreSamples = 224'000;
        // 0.5 s overlap between windows.
        std::size_t overlapSamples = 8'000;
        // First formatting checkpoint after 45 s, then every 15 s.
        std::size_t checkpointMinimumSamples = 720'000;
        std::size_t checkpointIntervalSamples = 240'000;

        bool operator==(const Parameters&) const = default;
    };

    virtual ~DictationPipeline() = default;

    // Prepares the formatter and accepts audio for this session from now on; the text will go to
    // `target`.
    virtual void start(const platform::foundation::UUID& sessionID, core::TextStyle style,
                       const std::vector<core::DictionaryEntry>& dictionary, core::TextTarget target,
                       std::stop_token stop) = 0;
    // Adds samples in call order; throws `VoiceError` without a session, beyond 20 minutes or for
    // samples that are not finite.
    virtual void append(std::span<const float> samples) = 0;
    // Ends the session with the unformatted text.
    virtual void requestOriginal() = 0;
    // Waits for every job and returns the text; throws `PartialDictationError`,
    // `SpeechInputError`, `VoiceError`, or `CancellationError` when `stop` is requested.
    virtual core::DictationResult finish(std::stop_token stop) = 0;
    // Drops the session; later results are discarded.
    virtual void cancel() = 0;
    // Seconds of received audio not processed yet.
    virtual double backlogSeconds() = 0;
};

// Makes the pipeline of one dictation on the shared speech runtime and the formatter given.
using PipelineFactory = std::function<std::shared_ptr<DictationPipeline>(
    std::shared_ptr<core::TextFormatting> formatter, const DictationPipeline::Parameters& parameters)>;

}  // namespace parlanto::app
