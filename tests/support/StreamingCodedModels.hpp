#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/FixtureModel.hpp"

namespace testsupport {

// What the coded streaming model sets (CodedEou.hpp, CodedNemotron.hpp, CodedUnified.hpp) share.
//
// The code. Their encoders read CodedSpeech's ordinal form (CodedSpeech.hpp) from the log-mel
// features the engine computes itself (`codedMelCodeSource`, CodedModelSource.hpp) and put one
// encoder frame per 80 ms speech frame: channel 0 the token flag, 1 the id, 2 the ordinal, and the
// last channel 1 (so no encoder output is all zeros unless asked). The prediction network counts
// the non-blank tokens it is fed in element (0, 0, 0) of its cell state and puts 1 (a marker) and
// that count into elements 0 and 1 of its output; the joint emits a frame's token only while
// that count mod 8 equals the frame's ordinal, otherwise blank. A token therefore comes back
// exactly once however often the joint is asked at its frame, and only when every earlier token
// of the stream came back before it.
//
// Rules of use: plant with `ordinalToken` (ordinals count from the start of a stream, so start a
// fresh CodedSpeech after every reset of the engine), keep a quiet frame at the end, and see each
// family's header for its windows.
struct CodedStreamingSwitches {
    // Outputs left out of a model's description and results: (model file, output name).
    std::set<std::pair<std::string, std::string>> droppedOutputs;
    // The encoder's main output is all zeros.
    bool zeroEncoder = false;
    // The encoder throws on the chunk with this index (0-based, as its caches count chunks).
    std::optional<int> failAtChunk;
    // The joint always emits this id, never blank.
    std::optional<int> neverBlankToken;
    // The probability the joint gives its tokens, where it has such an output.
    float tokenProbability = 1.0f;
};

// One model output: its description and the TorchScript expression that gives it.
struct CodedOutput {
    std::string name;
    platform::coreml::MLMultiArrayDataType dataType;
    std::vector<std::int64_t> shape;
    std::string expression;
};

// Declares the outputs not dropped, appends "return ..." of their expressions (and of
// `stateResults`, after them) to `body` and writes `model` into `folder` under `fileName` (a
// ".mlmodelc" path, possibly in a sub-folder), or as the uncompiled ".mlpackage" of that name.
void writeCodedModel(FixtureModel model, const std::string& fileName, std::string body,
                     const std::vector<CodedOutput>& outputs, const CodedStreamingSwitches& switches,
                     const std::filesystem::path& folder, bool package = false, const std::string& stateResults = "");

// `predict(self, token: int, h_in, c_in)` → (output [1, 640, 1], h_out, c_out): the counting
// prediction network, for a blank id of `blankId`.
std::string codedPredictionSource(int blankId);

// `choose(self, frame, output) -> int`: the joint's token for the encoder frame `frame`
// (channels) and the prediction network's `output` (channels); `eouId` is emitted whatever the
// count when a flagged frame carries it.
std::string codedChoiceSource(int blankId, std::optional<int> eouId, std::optional<int> neverBlankToken);

// A vocabulary file: a JSON object from decimal ids below `count` to their pieces, "▁w" + id by
// default.
void writeCodedVocabulary(const std::filesystem::path& file, int count, const std::map<int, std::string>& pieces);
// The text such a vocabulary decodes `ids` to.
std::string codedText(const std::vector<int>& ids, const std::map<int, std::string>& pieces);

}  // namespace testsupport
