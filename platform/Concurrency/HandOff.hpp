#pragma once

// Work handed from one thread to another through a library the thread sanitizer cannot see into
// (Qt's event queue and thread pool, PulseAudio's threads): the sender calls `handOff` with a
// token that travels with the work before it posts it, the receiver calls `takeOver` with the same
// token when the work runs. The sanitizer then knows that everything the sender did before is
// visible to the receiver. Does nothing in other builds.

#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define PLATFORM_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PLATFORM_THREAD_SANITIZER 1
#endif
#endif

#if defined(PLATFORM_THREAD_SANITIZER)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace platform::concurrency {

inline void handOff([[maybe_unused]] const void* token) {
#if defined(PLATFORM_THREAD_SANITIZER)
    __tsan_release(const_cast<void*>(token));
#endif
}

inline void takeOver([[maybe_unused]] const void* token) {
#if defined(PLATFORM_THREAD_SANITIZER)
    __tsan_acquire(const_cast<void*>(token));
#endif
}

// A job given to such a library, which stores it (copies or moves it into memory of its own) on
// the sending thread and runs and destroys it on others. The token is the job's own address,
// known to the receiver before it reads the job: each copy hands itself off once it is complete,
// running takes it over and hands the job's effects on to whichever thread destroys it.
template <typename Job>
class HandedOff {
public:
    explicit HandedOff(Job job) : job_(std::move(job)) { handOff(this); }
    HandedOff(const HandedOff& other) : job_(other.job_) { handOff(this); }
    HandedOff(HandedOff&& other) noexcept(std::is_nothrow_move_constructible_v<Job>) : job_(std::move(other.job_)) { handOff(this); }
    HandedOff& operator=(const HandedOff&) = delete;
    HandedOff& operator=(HandedOff&&) = delete;
    ~HandedOff() { takeOver(this); }

    void operator()() {
        takeOver(this);
        job_();
        handOff(this);
    }

private:
    Job job_;
};

}  // namespace platform::concurrency
