/*
 * Writes a byte view to a descriptor, cutting off the written prefix after each call so that a
 * short write resumes at the first unsent byte.
 */
#include "platform/Foundation/FileDescriptor.hpp"

#include <unistd.h>

#include <cerrno>

namespace platform::foundation {

bool writeAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        // Zero also counts as refusal, which keeps the loop from spinning without progress.
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

}  // namespace platform::foundation
