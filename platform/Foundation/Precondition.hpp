#pragma once

#include <cstdio>
#include <cstdlib>

namespace platform::foundation {

// A broken caller contract (buffers of unequal lengths, a channel that does not exist) that no
// caller can recover from: reported with the caller's place and fatal, in every build type.
// The place comes from the compilers' builtins, which both compilers we build with evaluate at
// the call site (clang 14 has no std::source_location with this standard library).
[[noreturn]] inline void preconditionFailure(const char* message, const char* file = __builtin_FILE(),
                                             unsigned line = __builtin_LINE(),
                                             const char* function = __builtin_FUNCTION()) {
    std::fprintf(stderr, "%s:%u: %s: precondition failed: %s\n", file, line, function, message);
    std::abort();
}

// Checks a cheap precondition always, unlike assert.
inline void precondition(bool condition, const char* message, const char* file = __builtin_FILE(),
                         unsigned line = __builtin_LINE(), const char* function = __builtin_FUNCTION()) {
    if (!condition) [[unlikely]]
        preconditionFailure(message, file, line, function);
}

}  // namespace platform::foundation
