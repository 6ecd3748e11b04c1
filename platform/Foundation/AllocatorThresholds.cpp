/*
 * Raises two malloc thresholds for the whole process, once, even when several threads call it
 * together.
 */
#include "platform/Foundation/AllocatorThresholds.hpp"

#include <malloc.h>

#include <mutex>

namespace platform::foundation {

void keepLargeBlocksOnTheHeap() {
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
    });
}

}  // namespace platform::foundation
