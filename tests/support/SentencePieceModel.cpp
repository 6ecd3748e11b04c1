/*
 * Encodes Protocol Buffers fields into byte strings and joins them into a SentencePiece model. The
 * field functions each put a key before their value, and messages nest by passing one function's
 * result to bytesField(). Nothing checks that the fields make sense together, which lets callers
 * build odd files.
 */
#include "tests/support/SentencePieceModel.hpp"

#include <algorithm>
#include <bit>

namespace testsupport::sentencepiece {
namespace {

std::string littleEndian(std::uint64_t value, int bytes) {
    std::string text;
    for (int i = 0; i < bytes; ++i) text += static_cast<char>((value >> (8 * i)) & 0xFF);
    return text;
}

// The piece types of a model file: normal 1, unknown 2, control 3, byte 6.
std::uint64_t pieceType(const std::string& text) {
    if (text == "<unk>") return 2;
    if (text == "<s>" || text == "</s>") return 3;
    // Matches the form of "<0x41>", six characters long; the two digits themselves are not
    // checked.
    if (text.size() == 6 && text.starts_with("<0x") && text.ends_with(">")) return 6;
    return 1;
}

}  // namespace

// Seven bits per byte, lowest first, with the high bit set on every byte but the last: 300 becomes
// AC 02. The loop runs at least once, so that 0 still gives one byte.
std::string varint(std::uint64_t value) {
    std::string bytes;
    do {
        auto byte = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
        if (value != 0) byte |= 0x80;
        bytes += static_cast<char>(byte);
    } while (value != 0);
    return bytes;
}

// The wire type fills the low three bits. Field 1 with bytesType gives 0A, while field 35 with
// varintType is 280 and takes two bytes, 98 02.
std::string key(std::uint64_t field, std::uint32_t wireType) { return varint(field << 3 | wireType); }

std::string varintField(std::uint64_t field, std::uint64_t value) { return key(field, varintType) + varint(value); }

std::string fixed64Field(std::uint64_t field, std::uint64_t value) { return key(field, fixed64Type) + littleEndian(value, 8); }

std::string fixed32Field(std::uint64_t field, std::uint32_t value) { return key(field, fixed32Type) + littleEndian(value, 4); }

// Stores the float's bit pattern, not its converted value: 1.0 is written as 00 00 80 3F.
std::string floatField(std::uint64_t field, float value) { return fixed32Field(field, std::bit_cast<std::uint32_t>(value)); }

std::string bytesField(std::uint64_t field, std::string_view bytes) {
    return key(field, bytesType) + varint(bytes.size()) + std::string(bytes);
}

std::string pieceMessage(std::string_view text, float score, std::string_view extraFields) {
    return bytesField(1, text) + floatField(2, score) + std::string(extraFields);
}

std::string pieceField(std::string_view message) { return bytesField(1, message); }

std::string model(const std::vector<std::pair<std::string, float>>& pieces) {
    std::string bytes;
    // The order matters, because a reader numbers the pieces by their position in the file.
    for (const auto& [text, score] : pieces) bytes += pieceField(pieceMessage(text, score, varintField(3, pieceType(text))));
    // Byte pieces come with the trainer's byte fallback (field 35), without which a reader refuses them.
    const bool bytePieces =
        std::any_of(pieces.begin(), pieces.end(), [](const auto& piece) { return pieceType(piece.first) == 6; });
    const auto trainerSpec = bytesField(2, "unigram") + varintField(3, 1) + varintField(4, pieces.size()) +
                             (bytePieces ? varintField(35, 1) : std::string());
    const auto normalizerSpec = bytesField(1, "identity") + varintField(3, 0);
    return bytes + bytesField(2, trainerSpec) + bytesField(3, normalizerSpec);
}

}  // namespace testsupport::sentencepiece
