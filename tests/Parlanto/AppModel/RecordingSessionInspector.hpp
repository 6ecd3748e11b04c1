#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "Parlanto/AppModel/AppModel.hpp"

namespace parlanto::app {

// Looks inside the model's recording session, and plants one, for tests: the application reaches
// the session only through the model's gestures.
class RecordingSessionInspector {
public:
    explicit RecordingSessionInspector(AppModel& model) : model_(model), session_(model.session_) {}

    std::size_t acceptedSamples() const { return session_.acceptedSamples_; }
    std::size_t pendingChunks() const { return session_.pendingSamples_.size(); }
    const std::shared_ptr<DictationPipeline>& pipeline() const { return session_.pipeline_; }
    const std::shared_ptr<const FocusTarget>& focus() const { return session_.focus_; }
    bool originalRequested() const { return session_.originalRequested_; }
    bool practiceError() const { return model_.practiceError_; }
    bool quietDeliveryFeedback() const { return model_.quietDeliveryFeedback_; }

    // A session that runs without its gesture: what the model does while one runs.
    void pretendRunning(bool practice = false, std::shared_ptr<DictationPipeline> pipeline = nullptr,
                        platform::foundation::UUID id = {}) {
        session_.id_ = id;
        session_.practice_ = practice;
        session_.pipeline_ = std::move(pipeline);
    }
    void pretendEnded() { session_.id_.reset(); }
    void setPracticeError(bool failed) { model_.practiceError_ = failed; }
    void setQuietDeliveryFeedback(bool quiet) { model_.quietDeliveryFeedback_ = quiet; }

private:
    AppModel& model_;
    RecordingSession& session_;
};

}  // namespace parlanto::app
