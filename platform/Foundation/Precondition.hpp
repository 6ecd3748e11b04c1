#pragma once

#include <cstdio>
#include <cstdlib>
#include <source_location>

namespace platform::foundation {

// A broken caller contract (buffers of unequal lengths, a channel that does not exist) that no
// caller can recover from: reported with its place and fatal, in every build type.
[[noreturn]] inline void preconditionFailure(const char* message,
                                             const std::source_location& where = std::source_location::current()) {
    std::fprintf(stderr, "%s:%u: %s: precondition failed: %s\n", where.file_name(), static_cast<unsigned>(where.line()),
                 where.function_name(), message);
    std::abort();
}

// Checks a cheap precondition always, unlike assert.
inline void precondition(bool condition, const char* message,
                         const std::source_location& where = std::source_location::current()) {
    if (!condition) [[unlikely]]
        preconditionFailure(message, where);
}

}  // namespace platform::foundation
