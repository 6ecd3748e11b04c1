/*
 * Reads Protocol Buffers wire data directly to collect the text and score of the vocabulary
 * pieces. One field loop serves both levels: parse runs it over the whole data and passes the byte
 * range of each piece message to parsePiece, which runs it again inside that range. Reads are
 * checked against the end of the enclosing message, so a field can't run out of its piece into the
 * next. Malformed data at either level throws and discards the pieces gathered so far.
 */
#include "Sonavox/TTS/PocketTTS/Tokenizer/SentencePieceProto.hpp"

#include <bit>

#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox::SentencePieceProto {
namespace {

const char* caseName(ParseError::Case errorCase) {
    switch (errorCase) {
        case ParseError::Case::invalidData: return "invalidData";
        case ParseError::Case::unexpectedEnd: return "unexpectedEnd";
        case ParseError::Case::invalidUtf8: return "invalidUtf8";
    }
    return "";
}

// Wire types, the low three bits of a field key. The group markers 3 and 4 are not handled and are
// rejected as invalid data, like the undefined 6 and 7.
constexpr std::uint64_t varint = 0, fixed64 = 1, lengthDelimited = 2, fixed32 = 5;

// Moves `offset` past `length` bytes that must lie before `end`.
void advance(std::size_t& offset, std::uint64_t length, std::size_t end) {
    // Compared with the bytes that remain, because offset + length could wrap around for a huge
    // length. This needs offset <= end on entry.
    if (length > end - offset) throw ParseError::unexpectedEnd();
    offset += static_cast<std::size_t>(length);
}

// Reads the fields in [offset, end): each length-delimited or 32-bit field's bytes go to `read`,
// which takes the ones it knows; every other field is skipped by its wire type.
template <typename Read>
void forEachField(const std::uint8_t* bytes, std::size_t& offset, std::size_t end, Read&& read) {
    while (offset < end) {
        // For example, key 0x0A is field 1 with wire type 2, and key 0x15 is field 2 with wire
        // type 5.
        const auto key = readVarint(bytes, end, offset);
        const auto wireType = key & 7;
        const auto field = key >> 3;
        switch (wireType) {
            case varint: readVarint(bytes, end, offset); break;
            case fixed64: advance(offset, 8, end); break;
            case fixed32:
            case lengthDelimited: {
                // A 32-bit field has no length prefix and counts as a run of four bytes. The start
                // is taken after any prefix has been read, so the callback sees payload only.
                const auto length = wireType == fixed32 ? 4 : readVarint(bytes, end, offset);
                const auto start = offset;
                advance(offset, length, end);
                read(field, wireType, start, offset);
                break;
            }
            default: throw ParseError::invalidData();
        }
    }
}

}  // namespace

ParseError::ParseError(Case errorCase) : std::runtime_error(caseName(errorCase)), case_(errorCase) {}

std::uint64_t readVarint(const std::uint8_t* bytes, std::size_t count, std::size_t& offset) {
    std::uint64_t value = 0;
    // Seven bits per byte, lowest group first: 0xAC 0x02 gives 44 + (2 << 7) = 300. Nine bytes
    // fill 63 bits, so a tenth can add only bit 63, and a continuation flag on it is an error.
    for (int k = 0; k < 10; ++k) {
        if (offset >= count) throw ParseError::unexpectedEnd();
        const auto byte = bytes[offset++];
        if (k == 9) {
            if (byte & 0x80) throw ParseError::invalidData();
            return value | (static_cast<std::uint64_t>(byte & 1) << 63);
        }
        value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * k);
        if (!(byte & 0x80)) return value;
    }
    return value;
}

Piece parsePiece(const std::uint8_t* bytes, std::size_t start, std::size_t end) {
    Piece piece;
    auto offset = start;
    forEachField(bytes, offset, end, [&](std::uint64_t field, std::uint64_t wireType, std::size_t from, std::size_t to) {
        // The wire type is tested too, so a known field number with another encoding is ignored,
        // not misread. If a field is repeated, the last value stays.
        if (field == 1 && wireType == lengthDelimited) {
            const std::string_view text(reinterpret_cast<const char*>(bytes + from), to - from);
            if (!platform::foundation::isValidUTF8(text)) throw ParseError::invalidUtf8();
            piece.piece = std::string(text);
        } else if (field == 2 && wireType == fixed32) {
            std::uint32_t bits = 0;
            // The bytes are little-endian, so they are joined from last to first whatever the
            // host's byte order: 00 00 80 BF becomes 0xBF800000, which is -1.0.
            for (auto at = to; at > from; --at) bits = bits << 8 | bytes[at - 1];
            piece.score = std::bit_cast<float>(bits);
        }
    });
    return piece;
}

std::vector<Piece> parse(std::string_view data) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    std::vector<Piece> pieces;
    std::size_t offset = 0;
    forEachField(bytes, offset, data.size(), [&](std::uint64_t field, std::uint64_t wireType, std::size_t from, std::size_t to) {
        // A message with neither text nor score still adds a piece, which keeps the later ids in
        // step with their positions.
        if (field == 1 && wireType == lengthDelimited) pieces.push_back(parsePiece(bytes, from, to));
    });
    return pieces;
}

}  // namespace sonavox::SentencePieceProto
