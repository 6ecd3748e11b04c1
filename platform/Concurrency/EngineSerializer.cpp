/*
 * Pairs each serialiser's mutex with a per-thread list of the serialisers held, so that re-entry
 * is noticed without touching the mutex. A `Hold` checks the list, locks and adds its entry; its
 * destructor removes the entry and unlocks.
 */
#include "platform/Concurrency/EngineSerializer.hpp"

#include <algorithm>
#include <vector>

namespace platform::concurrency {
namespace {

// The serialisers whose operations the current thread is inside, innermost last.
std::vector<const EngineSerializer*>& heldOnThisThread() {
    thread_local std::vector<const EngineSerializer*> held;
    return held;
}

}  // namespace

ReentrantOperationError::ReentrantOperationError()
    : std::logic_error("An engine operation was called from within one of the same engine's callbacks") {}

bool EngineSerializer::isRunningOnCurrentThread() const {
    const auto& held = heldOnThisThread();
    return std::find(held.begin(), held.end(), this) != held.end();
}

EngineSerializer::Hold::Hold(EngineSerializer& serializer) : serializer_(serializer) {
    // Must come before the lock: a thread may not lock a std::mutex it already owns. Another
    // engine's serialiser passes this check, so different engines can nest.
    if (serializer.isRunningOnCurrentThread()) throw ReentrantOperationError();
    serializer.mutex_.lock();
    heldOnThisThread().push_back(&serializer);
}

EngineSerializer::Hold::~Hold() {
    auto& held = heldOnThisThread();
    held.erase(std::find(held.begin(), held.end(), &serializer_));
    serializer_.mutex_.unlock();
}

}  // namespace platform::concurrency
