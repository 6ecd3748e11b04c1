#pragma once

#include <cstddef>
#include <limits>

namespace platform::foundation {

// A stretch of text in UTF-16 code units, the original platform's string ranges.
struct NSRange {
    static constexpr std::size_t notFound = std::numeric_limits<std::size_t>::max();

    std::size_t location = notFound;
    std::size_t length = 0;

    std::size_t end() const { return location + length; }
    // Whether the two ranges share at least one unit.
    bool intersects(const NSRange& other) const {
        return location != notFound && other.location != notFound && location < other.end() &&
               other.location < end();
    }
    bool operator==(const NSRange&) const = default;
};

}  // namespace platform::foundation
