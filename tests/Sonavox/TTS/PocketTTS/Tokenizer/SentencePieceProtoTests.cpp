/*
 * Feeds hand-built protobuf bytes to the SentencePiece model reader and checks the pieces or the
 * error case that comes out. The lowest layer, readVarint, is tested first on raw bytes, with its
 * offset showing how far it read. Whole files then go through parse, first well-formed ones with
 * unrelated fields mixed in, then malformed ones that must throw. The sp helpers encode the
 * fields, and bytes() supplies sequences that no valid encoder would write.
 */
#include "Sonavox/TTS/PocketTTS/Tokenizer/SentencePieceProto.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/SentencePieceModel.hpp"

namespace sonavox {
namespace {

namespace sp = testsupport::sentencepiece;
using SentencePieceProto::ParseError;
using SentencePieceProto::Piece;

// Takes ints because values above 0x7F may not fit a char and would be rejected as narrowing in a
// braced list. Appending one char at a time also keeps zero bytes, which a C string literal would
// end at.
std::string bytes(std::initializer_list<int> values) {
    std::string text;
    for (const auto value : values) text += static_cast<char>(value);
    return text;
}

TEST(SentencePieceProto, VarintsTakeUpToTenBytesAndOnlyTheLowestBitOfTheTenth) {
    struct Case {
        std::string bytes;
        std::uint64_t value;
        std::size_t consumed;
    };
    // Seven bits come from each byte, lowest group first: AC 02 is 0x2C + (2 << 7) = 44 + 256 =
    // 300. The tenth byte is shifted by 63, so just its lowest bit fits: 0x03 gives 1 << 63, and
    // 0x7E, whose lowest bit is clear, gives 0. The first row has a spare byte to show that
    // reading stops at the end of the varint.
    const std::vector<Case> cases = {
        {bytes({0x00, 0x55}), 0, 1},
        {bytes({0xAC, 0x02}), 300, 2},
        {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), std::numeric_limits<std::uint64_t>::max(), 10},
        {bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x03}), std::uint64_t{1} << 63, 10},
        {bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7E}), 0, 10},
    };
    for (const auto& [data, value, consumed] : cases) {
        std::size_t offset = 0;
        EXPECT_EQ(SentencePieceProto::readVarint(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), offset), value);
        EXPECT_EQ(offset, consumed);
    }

    // The tenth byte 0x81 still asks for another, which is invalid even though an eleventh byte is
    // there. Running out of input before a final byte is a different case, unexpectedEnd.
    const std::vector<std::pair<std::string, ParseError::Case>> failures = {
        {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x00}), ParseError::Case::invalidData},
        {bytes({0x80}), ParseError::Case::unexpectedEnd},
        {"", ParseError::Case::unexpectedEnd},
    };
    for (const auto& [data, expected] : failures) {
        std::size_t offset = 0;
        try {
            SentencePieceProto::readVarint(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), offset);
            // Without this line a call that throws nothing would pass unnoticed.
            ADD_FAILURE() << "no error for " << data.size() << " bytes";
        } catch (const ParseError& error) {
            EXPECT_EQ(error.errorCase(), expected) << error.what();
        }
    }
}

TEST(SentencePieceProto, ReadsEveryPiecePastFieldsOfEveryWireType) {
    // One unknown field of each skippable wire type: varint, fixed64, fixed32 and
    // length-delimited. They are placed before, inside and after the pieces, so a wrong skip
    // length would garble whatever follows.
    const auto extras = sp::varintField(9, 300) + sp::fixed64Field(10, 0x0102030405060708) + sp::fixed32Field(11, 7) +
                        sp::bytesField(12, "trainer");
    const auto data =
        extras + sp::pieceField(sp::pieceMessage("a", 1.5f, sp::varintField(3, 1) + extras)) +
        // a later text or score replaces an earlier one
        sp::pieceField(sp::bytesField(1, "first") + sp::floatField(2, 1) + sp::bytesField(1, "second") + sp::floatField(2, -2.25f)) +
        sp::pieceField("") + sp::pieceField(sp::floatField(2, 3)) + sp::pieceField(sp::bytesField(1, "t")) +
        // field numbers 1 and 2 with other wire types are skipped, at the top level and in a piece
        sp::varintField(1, 5) + sp::fixed32Field(1, 0) + sp::pieceField(sp::varintField(1, 4) + sp::varintField(2, 9) + sp::bytesField(2, "x")) +
        sp::pieceField(sp::bytesField(1, "\u2581h\u00e9")) + extras;
    // Every piece field yields an entry, even an empty one, because ids are positions in this
    // list. A missing text reads as "" and a missing score as 0. The sixth entry is empty because
    // its fields 1 and 2 have the wrong wire types. The scores are exact in binary, so they can be
    // compared for equality.
    const std::vector<Piece> expected = {{"a", 1.5f}, {"second", -2.25f}, {"", 0}, {"", 3}, {"t", 0}, {"", 0}, {"\u2581h\u00e9", 0}};
    EXPECT_EQ(SentencePieceProto::parse(data), expected);
    EXPECT_TRUE(SentencePieceProto::parse("").empty());
}

TEST(SentencePieceProto, MalformedFilesFailWithTheirCase) {
    const auto piece = sp::pieceField(sp::pieceMessage("abc", -1));
    // The largest 64-bit length. Added to an offset it would wrap round to a small number, so this
    // catches a bounds check written as a sum.
    const auto hugeLength = sp::key(1, sp::bytesType) + sp::varint(std::numeric_limits<std::uint64_t>::max());
    // The cut rows drop bytes from the end of a valid field: a fixed64 field is one key byte plus
    // eight, so substr(0, 8) leaves seven value bytes. In "score cut inside a piece" the outer
    // length is right for the shortened message, so the error arises within the piece. In the last
    // row 0xC3 opens a two-byte sequence that 0x28 cannot continue.
    const std::vector<std::tuple<std::string, std::string, ParseError::Case>> cases = {
        {"group start at the top", piece + sp::key(4, sp::groupStartType), ParseError::Case::invalidData},
        {"group end at the top", sp::key(4, 4) + piece, ParseError::Case::invalidData},
        {"wire type 6", sp::key(4, 6), ParseError::Case::invalidData},
        {"wire type 7", sp::key(4, 7), ParseError::Case::invalidData},
        {"group start in a piece", sp::pieceField(sp::pieceMessage("a", 0, sp::key(5, sp::groupStartType))), ParseError::Case::invalidData},
        {"11-byte key", bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x00}), ParseError::Case::invalidData},
        {"cut key", piece + bytes({0x80}), ParseError::Case::unexpectedEnd},
        {"cut varint value", sp::key(3, sp::varintType) + bytes({0xAC}), ParseError::Case::unexpectedEnd},
        {"cut fixed64", sp::fixed64Field(3, 1).substr(0, 8), ParseError::Case::unexpectedEnd},
        {"cut fixed32", sp::fixed32Field(3, 1).substr(0, 4), ParseError::Case::unexpectedEnd},
        {"length past the end", sp::key(1, sp::bytesType) + sp::varint(9) + "abc", ParseError::Case::unexpectedEnd},
        {"length too large to represent", hugeLength + "abc", ParseError::Case::unexpectedEnd},
        {"file cut inside a piece", piece.substr(0, piece.size() - 2), ParseError::Case::unexpectedEnd},
        {"score cut inside a piece", sp::pieceField(sp::bytesField(1, "a") + sp::floatField(2, 1).substr(0, 3)), ParseError::Case::unexpectedEnd},
        {"invalid UTF-8 text", piece + sp::pieceField(sp::pieceMessage("\xC3\x28", 0)), ParseError::Case::invalidUtf8},
    };
    for (const auto& [name, data, expected] : cases) {
        try {
            SentencePieceProto::parse(data);
            ADD_FAILURE() << name << ": no error";
        } catch (const ParseError& error) {
            EXPECT_EQ(error.errorCase(), expected) << name << ": " << error.what();
        }
    }
}

}  // namespace
}  // namespace sonavox
