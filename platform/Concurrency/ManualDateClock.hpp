#pragma once

#include <mutex>

#include "platform/Concurrency/DateClock.hpp"

namespace platform::concurrency {

// A date clock that stands still until moved. Safe to use from several threads.
class ManualDateClock : public DateClock {
public:
    explicit ManualDateClock(Date start) : now_(start) {}

    Date now() const override;
    void set(Date date);
    void advance(double seconds);

private:
    mutable std::mutex mutex_;
    Date now_;
};

}  // namespace platform::concurrency
