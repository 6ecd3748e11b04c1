#pragma once

#include <stop_token>

namespace platform::pasteboard {

// Lets `stop` end the reads of other programs' clipboard content that the thread making it goes on
// to make while it lives: a read under way ends at once, and one started after the stop never
// begins, both as content that cannot be read. One at a time per thread.
class ReadStop {
public:
    explicit ReadStop(std::stop_token stop);
    ~ReadStop();
    ReadStop(const ReadStop&) = delete;
    ReadStop& operator=(const ReadStop&) = delete;

    // Whether the stop ended a read: what was decided on it rests on nothing read.
    bool endedARead() const { return ended_; }

    // The stop of the calling thread's reads; one that never comes outside of a ReadStop.
    static std::stop_token current();
    // Tells the calling thread's ReadStop that its stop ended a read.
    static void ended();

private:
    std::stop_token stop_;
    bool ended_ = false;
};

}  // namespace platform::pasteboard
