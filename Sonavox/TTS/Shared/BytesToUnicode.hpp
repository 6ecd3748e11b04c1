#pragma once

#include <array>
#include <string>

namespace sonavox {

// The byte-level BPE alphabet published with GPT-2: the 188 printable bytes 33-126, 161-172 and
// 174-255 stand for themselves, the other 68 bytes in increasing order for U+0100 to U+0143.
// Each entry is that character in UTF-8, indexed by byte value.
const std::array<std::string, 256>& bytesToUnicode();

}  // namespace sonavox
