/*
 * Decodes in three passes: characters become 6-bit values through a table built at compile time,
 * the padding is checked, and the values are packed into bytes. Empty text gives an empty vector,
 * not an error.
 */
#include "platform/Foundation/Base64.hpp"

#include <array>

namespace platform::foundation {

namespace {

constexpr int padding = 64;
constexpr int unknown = -1;

constexpr std::array<int, 256> alphabet = [] {
    std::array<int, 256> table{};
    table.fill(unknown);
    const char* const symbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(symbols[i])] = i;
    table['='] = padding;
    return table;
}();

}  // namespace

std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text, bool ignoreUnknownCharacters) {
    std::vector<int> values;
    values.reserve(text.size());
    for (const char character : text) {
        // `char` may be signed, so without the cast a byte above 127 could give a negative index.
        const int value = alphabet[static_cast<unsigned char>(character)];
        if (value == unknown) {
            if (!ignoreUnknownCharacters) return std::nullopt;
            continue;
        }
        values.push_back(value);
    }
    if (values.size() % 4 != 0) return std::nullopt;
    std::size_t pads = 0;
    while (pads < values.size() && values[values.size() - 1 - pads] == padding) ++pads;
    if (pads > 2) return std::nullopt;
    const std::size_t symbols = values.size() - pads;
    for (std::size_t i = 0; i < symbols; ++i) {
        // Catches padding before the end, as in "A=BC".
        if (values[i] == padding) return std::nullopt;
    }

    std::vector<std::uint8_t> bytes;
    bytes.reserve(symbols * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        buffer = (buffer << 6) | static_cast<std::uint32_t>(values[i]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(buffer >> bits));
            // Keeps only the bits not yet written. "TQ==" has the values 19 and 16, so the buffer
            // is 1232 with 12 bits; 1232 >> 4 gives byte 77 and leaves 0. "TR==" leaves 1 and is
            // refused below.
            buffer &= (1u << bits) - 1;
        }
    }
    if (buffer != 0) return std::nullopt;
    return bytes;
}

}  // namespace platform::foundation
