#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Sonavox/TTS/PocketTTS/Tokenizer/SentencePieceProto.hpp"

namespace sonavox {

// A unigram SentencePiece vocabulary and its encoder: text to piece ids by a Viterbi search over
// the pieces' scores, with byte pieces for characters the vocabulary lacks. No normalisation rule
// of the model applies, and every piece, whatever its type, matches by its text.
// Immutable once built: copies share the vocabulary, and `encode` runs on any thread.
class SentencePieceTokenizer {
public:
    // Throws `SentencePieceProto::ParseError` for malformed model data.
    explicit SentencePieceTokenizer(std::string_view modelData);

    // The ids of the text's segmentation; none for the empty text. Never fails: a character with
    // neither a piece nor all of its byte pieces is dropped.
    std::vector<int> encode(std::string_view text) const;

    const std::vector<SentencePieceProto::Piece>& pieces() const { return index_->pieces; }
    // The id of the piece with this text (the later one of two with the same text).
    std::optional<int> pieceToId(std::string_view text) const;
    // The largest piece length in Unicode scalars.
    int maxPieceLength() const { return index_->maxPieceLength; }
    // The id of the byte piece "<0xHH>" of a byte value, when the vocabulary has it.
    std::optional<int> byteToId(std::uint8_t byte) const;
    // The score of a character without a piece: min(0, lowest piece score) - 10.
    float unknownScore() const { return index_->unknownScore; }

private:
    // The pieces as a trie over their scalars, so that a search step walks from a start position
    // along the text without building a string per candidate length.
    struct Node {
        std::int32_t firstEdge = 0;
        std::int32_t edgeCount = 0;
        std::int32_t id = -1;
    };
    struct Edge {
        char32_t scalar;
        std::int32_t child;
    };
    struct Index {
        std::vector<SentencePieceProto::Piece> pieces;
        std::vector<Node> nodes;
        std::vector<Edge> edges;
        int maxPieceLength = 0;
        std::array<std::int32_t, 256> byteIds{};
        float unknownScore = 0;

        // The child of a node along one scalar, or -1.
        std::int32_t child(std::int32_t node, char32_t scalar) const;
        // The id of the piece with this text, or -1.
        std::int32_t find(std::string_view text) const;
    };

    std::vector<int> viterbiDecode(std::u32string_view scalars) const;
    void appendByteFallbackIds(char32_t scalar, std::vector<int>& ids) const;

    std::shared_ptr<const Index> index_;
};

}  // namespace sonavox
