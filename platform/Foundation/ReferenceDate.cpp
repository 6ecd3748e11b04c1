#include "platform/Foundation/ReferenceDate.hpp"

#include <cmath>

namespace platform::foundation {
namespace {

// 2001-01-01 00:00 UTC in seconds since 1970-01-01 00:00 UTC.
constexpr double referenceDateSince1970 = 978307200;

}  // namespace

double timeIntervalSinceReferenceDate(std::chrono::system_clock::time_point date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count() - referenceDateSince1970;
}

std::optional<std::chrono::system_clock::time_point> dateFromReferenceInterval(double seconds) {
    using Clock = std::chrono::system_clock;
    const double ticks = (seconds + referenceDateSince1970) * Clock::period::den / Clock::period::num;
    // Strictly inside the tick range, so that the conversion below cannot overflow.
    if (!std::isfinite(ticks) || std::abs(ticks) >= 9.2e18) return std::nullopt;
    return Clock::time_point(Clock::duration(static_cast<Clock::rep>(std::llround(ticks))));
}

}  // namespace platform::foundation
