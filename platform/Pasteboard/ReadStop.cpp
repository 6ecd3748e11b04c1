/*
 * Publishes a ReadStop through a thread-local pointer, so that code deep inside a read can fetch
 * its token and report back without being handed the object.
 */
#include "platform/Pasteboard/ReadStop.hpp"

#include <utility>

#include "platform/Foundation/Precondition.hpp"

namespace platform::pasteboard {

namespace {

thread_local ReadStop* active = nullptr;

}  // namespace

ReadStop::ReadStop(std::stop_token stop) : stop_(std::move(stop)) {
    // A second one would overwrite the pointer, and its destructor would then clear it for the
    // first.
    foundation::precondition(active == nullptr, "one read stop at a time per thread");
    active = this;
}

ReadStop::~ReadStop() { active = nullptr; }

std::stop_token ReadStop::current() { return active ? active->stop_ : std::stop_token{}; }

void ReadStop::ended() {
    if (active) active->ended_ = true;
}

}  // namespace platform::pasteboard
