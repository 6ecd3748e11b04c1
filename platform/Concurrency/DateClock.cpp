/*
 * Supplies wall-clock time through one stateless object that callers of `system()` share.
 */
#include "platform/Concurrency/DateClock.hpp"

namespace platform::concurrency {
namespace {

class SystemDateClock : public DateClock {
public:
    Date now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

const DateClock& DateClock::system() {
    static const SystemDateClock clock;
    return clock;
}

}  // namespace platform::concurrency
