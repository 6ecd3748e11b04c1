#pragma once

// Work handed from one thread to another through a library the thread sanitizer cannot see into
// (Qt's event queue and thread pool, PulseAudio's threads): the sender calls `handOff` with a
// token that travels with the work (the address of its shared state) before it posts it, the
// receiver calls `takeOver` with the same token when the work runs. The sanitizer then knows that
// everything the sender did before is visible to the receiver. Does nothing in other builds.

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

}  // namespace platform::concurrency
