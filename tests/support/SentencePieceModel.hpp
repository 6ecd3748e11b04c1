#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Writes SentencePiece model files byte by byte: whole models from (text, score) pieces, and the
// single fields from which tests compose unusual, cut or malformed files.
namespace testsupport::sentencepiece {

enum WireType : std::uint32_t { varintType = 0, fixed64Type = 1, bytesType = 2, groupStartType = 3, fixed32Type = 5 };

std::string varint(std::uint64_t value);
std::string key(std::uint64_t field, std::uint32_t wireType);
std::string varintField(std::uint64_t field, std::uint64_t value);
std::string fixed64Field(std::uint64_t field, std::uint64_t value);
std::string fixed32Field(std::uint64_t field, std::uint32_t value);
std::string floatField(std::uint64_t field, float value);
std::string bytesField(std::uint64_t field, std::string_view bytes);

// A piece message: its text (field 1), its score (field 2) and any further fields as given.
std::string pieceMessage(std::string_view text, float score, std::string_view extraFields = {});
// The top-level field that holds one piece message.
std::string pieceField(std::string_view message);

// A whole model as a trainer writes one: the pieces with their types (normal, unknown, control
// or byte, told from the text), then trainer and normaliser specifications, which a reader skips;
// the trainer's byte fallback is on when there are byte pieces.
std::string model(const std::vector<std::pair<std::string, float>>& pieces);

}  // namespace testsupport::sentencepiece
