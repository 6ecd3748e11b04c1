#pragma once

#include <cstdint>
#include <string>

namespace platform::foundation {

// A byte count in the memory style of the original platform's byte-count formatter:
// binary multiples (1 KB = 1,024 bytes), the largest unit of bytes, KB, MB, GB, TB, PB, EB
// in which the value is at least 1, rounded half away from zero to 0 fraction digits for
// bytes and KB, 1 for MB and 2 for GB and above, with trailing zeros dropped; a value that
// rounds up to 1,024 moves to the next unit. The decimal separator is always ".".
// Examples: "0 bytes", "1 byte", "1.5 MB", "24 GB", "15.57 GB".
std::string formatMemoryByteCount(std::uint64_t bytes);

// The same in the file style: decimal multiples (1 KB = 1,000 bytes), as file sizes are shown.
// Examples: "999 bytes", "1 KB", "1.5 MB", "2.47 GB".
std::string formatFileByteCount(std::uint64_t bytes);

// The file style for German sentences: "1 Byte", "999 Byte", "1 kB", "1,5 MB", "2,47 GB".
std::string formatGermanFileByteCount(std::uint64_t bytes);

}  // namespace platform::foundation
