/*
 * Assembles PyTorch forward functions as text and writes them as model bundles whose output
 * reveals their input. Each encoder hands its ids on as a hidden state one value wide, and the
 * decoder reads them back from there. It picks an id by the length n of its own input and marks
 * that id in the logits. An input that fails the decoder's check leaves the pick at the end id, so
 * a wrong feed shows as a short result.
 */
#include "tests/support/CodedG2P.hpp"

#include <fstream>

#include "tests/support/FixtureModel.hpp"

namespace testsupport {
namespace {

using DataType = platform::coreml::MLMultiArrayDataType;
using Range = std::pair<std::int64_t, std::int64_t>;

const Range one{1, 1};
const Range tokens{1, 512};

// The files a real compiled bundle holds besides the description.
FixtureModel& withBundleFiles(FixtureModel& model) {
    return model.extraFile("model.mil", "program(coded)")
        .extraFile("metadata.json", "{}")
        .extraFile("weights/weight.bin", "w")
        .extraFile("analytics/coremldata.bin", "a");
}

// Python lines for the body of the decoder's check, indented by eight spaces because the check
// itself stands at four. They may leave pick alone: it is already 2, the end id.
std::string englishPick(CodedG2P::EnglishDecoder decoder) {
    switch (decoder) {
        // The length n is 1 at the first step, so ids[n] skips the start id. Input ids 1, 4, 5, 2
        // give 4, 5, 2; past the input, pick stays 2.
        case CodedG2P::EnglishDecoder::echo: return "        if n < count:\n            pick = int(ids[n])\n";
        case CodedG2P::EnglishDecoder::neverEnds: return "        pick = 4\n";
        case CodedG2P::EnglishDecoder::zeroAndUnknown:
            // The echo starts two steps late, hence n - 2: input ids 1, 4, 5, 2 give 0, 3, 4, 5,
            // 2.
            return "        if n == 1:\n            pick = 0\n        elif n == 2:\n            pick = 3\n"
                   "        elif n - 2 < count:\n            pick = int(ids[n - 2])\n";
        case CodedG2P::EnglishDecoder::endFirst:
        case CodedG2P::EnglishDecoder::firstMaximum:
        // Only endFirst uses this pick. The other two build logits without it, yet the Python
        // check still needs a body.
        case CodedG2P::EnglishDecoder::emptyVocabulary: return "        pick = 2\n";
    }
    return {};
}

}  // namespace

// The letter indexes the table unchecked, so it must be 'a' to 'z'. c, k and q share the phoneme
// k, so a result cannot tell them apart.
std::string CodedG2P::englishPhoneme(char letter) {
    static const char* phonemes[] = {"æ", "b", "k", "d", "ɛ", "f", "ɡ", "h", "ɪ", "ʤ", "k", "l", "m",
                                     "n", "ɑ", "p", "k", "ɹ", "s", "t", "ʌ", "v", "w", "ʃ", "j", "z"};
    return phonemes[letter - 'a'];
}

std::string CodedG2P::englishVocabularyJSON() {
    std::string graphemes;
    std::string phonemes;
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        // The ids 0 to 3 stay out of both maps: a is 4 and z is 29. One number serves as grapheme
        // and phoneme id, which lets the decoder echo input ids as output.
        const auto id = std::to_string(letter - 'a' + 4);
        graphemes += std::string(graphemes.empty() ? "" : ", ") + "\"" + letter + "\": " + id;
        phonemes += std::string(phonemes.empty() ? "" : ", ") + "\"" + id + "\": \"" + englishPhoneme(letter) + "\"";
    }
    return "{\"grapheme_to_id\": {" + graphemes + ", \"ab\": 30}, \"id_to_phoneme\": {" + phonemes +
           ", \"x\": \"?\"}, \"bos_token_id\": 1, \"eos_token_id\": 2}";
}

void CodedG2P::writeEnglish(const std::filesystem::path& folder, EnglishDecoder decoder) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "g2p_vocab.json", std::ios::binary) << englishVocabularyJSON();
    FixtureModel encoder("G2PEncoder");
    encoder.rangedInput("input_ids", DataType::int32, {1, 4}, {one, tokens})
        .output("encoder_hidden_states", DataType::float32, {1, 4, 1})
        .source("def forward(self, input_ids):\n    return input_ids.float().reshape(1, -1, 1)\n");
    withBundleFiles(encoder).write(folder);

    const std::string vocabularySize = decoder == EnglishDecoder::emptyVocabulary ? "0" : "32";
    std::string logits = "    logits = torch.zeros(1, n, " + vocabularySize + ")\n";
    if (decoder == EnglishDecoder::firstMaximum) {
        // The NaN must not win, and of the equal scores at 4 and 5 the first counts.
        logits += "    logits[0, n - 1, 0] = float('nan')\n    logits[0, n - 1, 4] = 7.0\n    logits[0, n - 1, 5] = 7.0\n";
    } else if (decoder != EnglishDecoder::emptyVocabulary) {
        logits += "    logits[0, n - 1, pick] = 1.0\n";
    }
    FixtureModel model("G2PDecoder");
    // For n = 3 the check wants positions 2, 3, 4 and a first mask row of 0, -10000, -10000.
    // torch.equal is also false for a different shape, so a mask of the wrong size ends decoding
    // as well.
    model.rangedInput("decoder_input_ids", DataType::int32, {1, 1}, {one, {1, 128}})
        .rangedInput("encoder_hidden_states", DataType::float32, {1, 4, 1}, {one, tokens, one})
        .rangedInput("position_ids", DataType::int32, {1, 1}, {one, {1, 128}})
        .rangedInput("causal_mask", DataType::float32, {1, 1, 1}, {one, {1, 128}, {1, 128}})
        .output("logits", DataType::float32, {1, 1, 32})
        .source("def forward(self, decoder_input_ids, encoder_hidden_states, position_ids, causal_mask):\n"
                "    n = decoder_input_ids.size(1)\n"
                "    ids = encoder_hidden_states[0, :, 0]\n"
                "    count = ids.size(0)\n"
                "    expected_positions = torch.arange(2, n + 2).reshape(1, n)\n"
                "    expected_mask = torch.triu(torch.ones(n, n), diagonal=1) * -10000.0\n"
                "    pick = 2\n"
                "    if torch.equal(position_ids.long(), expected_positions) and torch.equal(causal_mask[0].float(), expected_mask):\n" +
                englishPick(decoder) + logits + "    return logits\n");
    withBundleFiles(model).write(folder);
}

void CodedG2P::writeMultilingual(const std::filesystem::path& folder, MultilingualDecoder decoder) {
    std::filesystem::create_directories(folder);
    FixtureModel encoder("MultilingualG2PEncoder");
    // The product with the mask turns a masked token into 0, so masking reaches the decoder
    // through the ids too.
    encoder.rangedInput("input_ids", DataType::int32, {1, 4}, {one, tokens})
        .rangedInput("attention_mask", DataType::int32, {1, 4}, {one, tokens})
        .output("last_hidden_state", DataType::float32, {1, 4, 1})
        .source("def forward(self, input_ids, attention_mask):\n"
                "    return (input_ids * attention_mask).float().reshape(1, -1, 1)\n");
    withBundleFiles(encoder).write(folder);

    std::string pick;
    switch (decoder) {
        case MultilingualDecoder::echo:
        case MultilingualDecoder::noDimensions:
            // start is the index after the first 35. Input ids 63, 104, 35, 100, 101, 1 give start
            // 3 and the picks 100, 101, 1; without a 35, start equals count and the pick stays 1,
            // the end id.
            pick = "        if start + n - 1 < count:\n            pick = int(ids[start + n - 1])\n";
            break;
        case MultilingualDecoder::neverEnds: pick = "        pick = 100\n"; break;
        // An id is the byte value plus 3: 258 is 0xFF, as 100 above is 97, the letter a. From the
        // second step on the pick stays 1.
        case MultilingualDecoder::invalidUTF8: pick = "        if n == 1:\n            pick = 258\n"; break;
    }
    const std::string result = decoder == MultilingualDecoder::noDimensions
                                   ? "    return torch.tensor(1.0)\n"
                                   : "    logits = torch.zeros(1, n, 260)\n    logits[0, n - 1, pick] = 1.0\n"
                                     "    return logits\n";
    FixtureModel model("MultilingualG2PDecoder");
    model.rangedInput("decoder_input_ids", DataType::int32, {1, 1}, {one, {1, 256}})
        .rangedInput("encoder_hidden_states", DataType::float32, {1, 4, 1}, {one, tokens, one})
        .rangedInput("encoder_attention_mask", DataType::int32, {1, 4}, {one, tokens})
        .output("logits", DataType::float32, {1, 1, 260})
        .source("def forward(self, decoder_input_ids, encoder_hidden_states, encoder_attention_mask):\n"
                "    n = decoder_input_ids.size(1)\n"
                "    ids = encoder_hidden_states[0, :, 0]\n"
                "    count = ids.size(0)\n"
                "    blanks = torch.nonzero(ids == 35)\n"
                "    start = count\n"
                "    if blanks.size(0) > 0:\n"
                "        start = int(blanks[0, 0]) + 1\n"
                "    pick = 1\n"
                "    if int(ids[0]) == 63 and bool(torch.all(encoder_attention_mask == 1)) and int(decoder_input_ids[0, 0]) == 0:\n" +
                pick + result);
    withBundleFiles(model).write(folder);
}

}  // namespace testsupport
