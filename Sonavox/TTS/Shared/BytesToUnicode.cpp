/*
 * Builds a table from byte value to UTF-8 character on the first call and returns that same table
 * afterwards.
 */
#include "Sonavox/TTS/Shared/BytesToUnicode.hpp"

#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {

const std::array<std::string, 256>& bytesToUnicode() {
    static const std::array<std::string, 256> table = [] {
        std::array<std::string, 256> characters;
        char32_t next = 256;
        for (int byte = 0; byte < 256; ++byte) {
            const bool printable = (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || byte >= 174;
            // `next` advances only for unprintable bytes, so replacements have no gaps: byte 32
            // gets 288, byte 127 gets 289.
            characters[byte] = platform::foundation::utf8(std::u32string(1, printable ? static_cast<char32_t>(byte) : next++));
        }
        return characters;
    }();
    return table;
}

}  // namespace sonavox
