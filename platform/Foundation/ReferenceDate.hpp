#pragma once

#include <chrono>
#include <optional>

namespace platform::foundation {

// Dates as the original platform's encoders write them: seconds since 2001-01-01 00:00 UTC.
double timeIntervalSinceReferenceDate(std::chrono::system_clock::time_point date);
// Nothing when `seconds` is not finite or the date lies outside the clock's range.
std::optional<std::chrono::system_clock::time_point> dateFromReferenceInterval(double seconds);

}  // namespace platform::foundation
