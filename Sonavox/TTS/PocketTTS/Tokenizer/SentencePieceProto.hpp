#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sonavox {

// A reader of the one part of a SentencePiece model file that synthesis needs: its vocabulary.
// The file is a Protocol Buffers message; everything but the repeated piece field is skipped.
namespace SentencePieceProto {

struct Piece {
    std::string piece;
    float score = 0;

    bool operator==(const Piece&) const = default;
};

// Malformed model data. The cases carry no text of their own: the description is the case's name.
class ParseError : public std::runtime_error {
public:
    enum class Case { invalidData, unexpectedEnd, invalidUtf8 };

    static ParseError invalidData() { return ParseError(Case::invalidData); }
    static ParseError unexpectedEnd() { return ParseError(Case::unexpectedEnd); }
    static ParseError invalidUtf8() { return ParseError(Case::invalidUtf8); }

    Case errorCase() const { return case_; }
    bool operator==(const ParseError& other) const { return case_ == other.case_; }

private:
    explicit ParseError(Case errorCase);

    Case case_;
};

// The vocabulary of a model file, in model order: a piece's id is its index.
std::vector<Piece> parse(std::string_view data);

// One base-128 varint at `offset`, which moves past it.
std::uint64_t readVarint(const std::uint8_t* bytes, std::size_t count, std::size_t& offset);

// One piece message occupying [start, end).
Piece parsePiece(const std::uint8_t* bytes, std::size_t start, std::size_t end);

}  // namespace SentencePieceProto
}  // namespace sonavox
