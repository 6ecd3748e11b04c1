#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/HubRepository.hpp"

// The files of the Chatterbox model sets for tests: embedding tables, voices and tokenizer files
// in the hub's layouts, and stand-in compiled models under the real names.
namespace testsupport::chatterbox {

// A multilingual tables file: 1024 columns, `textRows` text rows and the minimum of the others.
// Text row r holds r in every column, speech row r holds r as well (as F16: exact up to 2048).
const std::string& multilingualTables(std::int64_t textRows = 2454);
// A voice: `condRows` x `condWidth` conditioning, P = promptTokens.size() prompt tokens with
// `featureRows` feature rows of 80 (2P by default), and 192 embedding values.
std::string voice(std::int64_t condWidth, const std::vector<std::int32_t>& promptTokens, std::int64_t featureRows = -1,
                  std::int64_t condRows = 34);
// A grapheme tokenizer JSON whose ids stay below 2454.
std::string graphemeTokenizer();

// The Nano tables file (50,276 text and 6,563 speech rows of 768, F16, ~87 MB), written once per
// process; link it where it is needed.
const std::filesystem::path& nanoTablesFile();
// "vocab.json", "merges.txt" and "added_tokens.json" of a small byte-level tokenizer.
std::string nanoVocab();
std::string nanoMerges();
std::string nanoAddedTokens();

// A loadable trivial compiled model copied to folder/name.
void writeModel(const std::filesystem::path& folder, const std::string& name);
// The files of a compiled model as repository files under `name`.
std::vector<RepositoryFile> modelFiles(const std::string& name);

}  // namespace testsupport::chatterbox
