#pragma once

namespace parlanto::app {

// The processing pipeline of one dictation as the model uses it. Calls may block and may come
// from any thread.
class DictationPipeline {
public:
    virtual ~DictationPipeline() = default;

    // Seconds of received audio not processed yet.
    virtual double backlogSeconds() = 0;
};

}  // namespace parlanto::app
