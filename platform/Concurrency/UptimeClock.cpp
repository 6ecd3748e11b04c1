/*
 * Reads the monotonic system clock, which setting the wall clock does not move, through one
 * instance shared by the whole process.
 */
#include "platform/Concurrency/UptimeClock.hpp"

#include <time.h>

namespace platform::concurrency {
namespace {

class SystemUptimeClock : public UptimeClock {
public:
    double now() const override {
        timespec time{};
        clock_gettime(CLOCK_MONOTONIC, &time);
        // 5 s and 250000000 ns give 5.25.
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
    }
};

}  // namespace

UptimeClock& UptimeClock::system() {
    static SystemUptimeClock clock;
    return clock;
}

}  // namespace platform::concurrency
