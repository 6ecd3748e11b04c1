#pragma once

#include <optional>
#include <string>

#include "ParlantoCore/Contracts/DictationResult.hpp"
#include "platform/Foundation/UUID.hpp"

namespace parlanto::core {

// What the practice step shows of the onboarding practice dictation. Every call names the
// dictation it belongs to; calls for another dictation, or for one that has already ended, change
// nothing.
class PracticeFeedback {
public:
    enum class Phase { idle, recording, processing, recognized, partial, failed, cancelled };

    Phase phase() const { return phase_; }
    const std::optional<DictationResult>& result() const { return result_; }
    const std::string& message() const { return message_; }
    bool isActive() const { return phase_ == Phase::recording || phase_ == Phase::processing; }
    bool succeeded() const { return phase_ == Phase::recognized; }

    void begin(const platform::foundation::UUID& id);
    void processing(const platform::foundation::UUID& id);
    // Whether a complete result was accepted.
    bool finish(const platform::foundation::UUID& id, const DictationResult& result);
    void fail(const platform::foundation::UUID& id, const std::string& message,
              const std::optional<DictationResult>& partial);
    void cancel(const platform::foundation::UUID& id);

    bool operator==(const PracticeFeedback&) const = default;

private:
    bool matches(const platform::foundation::UUID& id) const { return sessionID_ == id; }

    Phase phase_ = Phase::idle;
    std::optional<DictationResult> result_;
    std::string message_;
    std::optional<platform::foundation::UUID> sessionID_;
};

}  // namespace parlanto::core
