/*
 * Merges the caller's stop and the deadline into one token for the wrapped formatter, then tells
 * from the two sources which one ended a call.
 */
#include "ParlantoCore/ProcessingPipeline/DeadlineFormatter.hpp"

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "platform/Concurrency/CancellationError.hpp"

namespace parlanto::core {

std::string DeadlineFormatter::format(const std::string& text, TextStyle style, const std::string& context,
                                      const std::vector<std::string>& vocabulary, std::stop_token stop) {
    const auto overdue = [] { return VoiceError::message("Die Formatierung hat das Zeitlimit erreicht"); };
    if (overdue_.stop_requested()) throw overdue();
    std::stop_source call;
    // A callback whose token is already stopped runs at once, so no request is missed here.
    const std::stop_callback onStop(stop, [&call] { call.request_stop(); });
    const std::stop_callback onOverdue(overdue_, [&call] { call.request_stop(); });
    try {
        return formatter_->format(text, style, context, vocabulary, call.get_token());
    } catch (const platform::concurrency::CancellationError&) {
        // The caller's own stop wins when both were requested.
        if (stop.stop_requested() || !overdue_.stop_requested()) throw;
        throw overdue();
    }
}

}  // namespace parlanto::core
