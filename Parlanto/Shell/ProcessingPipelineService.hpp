/*
 * Forwards the calls of a dictation to a core pipeline built with the service: start begins a
 * session, append hands over samples, and finish returns the result. The service adds no state or
 * locking of its own, so the order of calls and the threads they come from must suit the core
 * pipeline.
 */
#pragma once

#include <memory>

#include "Parlanto/AppModel/DictationPipeline.hpp"
#include "ParlantoCore/ProcessingPipeline/ProcessingPipeline.hpp"

namespace parlanto::app {

// The core's processing pipeline as the model's pipeline of one dictation.
class ProcessingPipelineService : public DictationPipeline {
public:
    // The sizes and intervals are counts of samples, not seconds, and are passed by position, so
    // their order must match the core's constructor.
    ProcessingPipelineService(std::shared_ptr<core::SpeechTranscribing> speech,
                              std::shared_ptr<core::TextFormatting> formatter, const Parameters& parameters)
        : pipeline_(std::move(speech), std::move(formatter), parameters.coreSamples, parameters.overlapSamples, nullptr,
                    parameters.checkpointMinimumSamples, parameters.checkpointIntervalSamples) {}

    void start(const platform::foundation::UUID& sessionID, core::TextStyle style,
               const std::vector<core::DictionaryEntry>& dictionary, core::TextTarget target,
               std::stop_token stop) override {
        // The core takes the stop token before the target, the reverse of this interface.
        pipeline_.start(sessionID, style, dictionary, stop, target);
    }
    void append(std::span<const float> samples) override { pipeline_.append(samples); }
    void requestOriginal() override { pipeline_.requestOriginal(); }
    core::DictationResult finish(std::stop_token stop) override { return pipeline_.finish(stop); }
    void cancel() override { pipeline_.cancel(); }
    double backlogSeconds() override { return pipeline_.backlogSeconds(); }

private:
    core::ProcessingPipeline pipeline_;
};

}  // namespace parlanto::app
