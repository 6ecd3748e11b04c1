/*
 * Writes a mel model and a CTC head that spell out the tokens planted in the audio, together with
 * a vocabulary and tokenizer that use the same ids. The mel model turns samples into coded
 * features, and the encoder reads a token per frame from them and raises that id's logit, or the
 * blank's where there is none. The blank id set at construction fixes the head's width and the
 * length of the piece list, so the two stay in step. The other settings change only tensor types,
 * shapes and which outputs exist.
 */
#include "tests/support/CodedCtc.hpp"

#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "tests/support/BpeTokenizerFixture.hpp"
#include "tests/support/CodedModelSource.hpp"
#include "tests/support/FixtureModel.hpp"

namespace testsupport {
namespace {

using DataType = platform::coreml::MLMultiArrayDataType;

constexpr std::int64_t windowSamples = 240000;
// One frame per 160-sample hop plus one: 240,000 / 160 + 1 = 1501.
constexpr std::int64_t melFrames = windowSamples / 160 + 1;
// One encoder frame per eight mel frames, counting the one at 0: 1500 / 8 = 187, plus 1 = 188.
constexpr std::int64_t encoderFrames = (melFrames - 1) / 8 + 1;

// The list ends at blankId - 1, so the blank itself has no piece. With blankId 28 there are no
// filler entries at all.
std::vector<std::string> pieces(int blankId) {
    std::vector<std::string> list{"<unk>", "\u2581"};
    for (char letter = 'a'; letter <= 'z'; ++letter) list.emplace_back(1, letter);
    while (static_cast<int>(list.size()) < blankId) list.push_back("x" + std::to_string(list.size()));
    return list;
}

}  // namespace

CodedCtc::CodedCtc(int blankId) : blankId_(blankId) {
    // The unknown piece, the word mark and 26 letters take ids 0 to 27, so a smaller blank id
    // would collide with a letter.
    if (blankId < 28) throw std::invalid_argument("the coded CTC vocabulary needs at least 28 tokens");
}

CodedCtc& CodedCtc::audioInput(DataType dataType, int rank) {
    audioType_ = dataType;
    audioRank_ = rank;
    return *this;
}

CodedCtc& CodedCtc::head(Layout layout, Outputs outputs) {
    layout_ = layout;
    outputs_ = outputs;
    return *this;
}

// "ab c" gives 1, 2, 3, 1, 4. The word mark comes first even for an empty text, and a leading
// space adds a second one.
std::vector<int> CodedCtc::ids(const std::string& text) const {
    std::vector<int> ids{1};
    for (const char c : text) {
        if (c == ' ') ids.push_back(1);
        else if (c >= 'a' && c <= 'z') ids.push_back(2 + (c - 'a'));
        else throw std::invalid_argument("coded CTC texts are lower-case letters and spaces");
    }
    return ids;
}

std::filesystem::path CodedCtc::write(const std::filesystem::path& folder) const {
    std::filesystem::create_directories(folder);
    // Any rank other than 2 gives the flat shape; the script reshapes the audio to one row, so it
    // serves both.
    const std::vector<std::int64_t> audioShape =
        audioRank_ == 2 ? std::vector<std::int64_t>{1, windowSamples} : std::vector<std::int64_t>{windowSamples};
    FixtureModel("MelSpectrogram")
        .input("audio", audioType_, audioShape)
        .input("audio_length", DataType::int32, {1})
        .output("melspectrogram_features", DataType::float32, {1, 128, melFrames})
        .output("mel_length", DataType::int32, {1})
        .source(codedFeaturesSource() + R"(
def forward(self, audio, audio_length):
    return self.features(audio.reshape(1, -1).float(), audio_length)
)")
        .write(folder);

    // One column per piece plus the blank in the last one, at index blankId.
    const auto width = blankId_ + 1;
    const std::vector<std::int64_t> headShape = layout_ == Layout::rank3
                                                    ? std::vector<std::int64_t>{1, encoderFrames, width}
                                                    : std::vector<std::int64_t>{1, width, 1, encoderFrames};
    FixtureModel encoder("AudioEncoder");
    encoder.input("melspectrogram_features", DataType::float32, {1, 128, melFrames})
        .input("mel_length", DataType::int32, {1})
        .input("input_1", DataType::float16, {1, 1, 1, 1});
    // The returned expressions are put together in the order the outputs are declared: raw logits
    // first, then softmax.
    std::string returned;
    if (outputs_ != Outputs::softmax) {
        encoder.output("ctc_head_raw_output", DataType::float32, headShape);
        returned = "self.shaped(logits)";
    }
    if (outputs_ != Outputs::raw) {
        encoder.output("ctc_head_output", DataType::float32, headShape);
        // Softmax runs over the ids, before the layout is applied. With 1025 columns, a logit of
        // 10 against 1024 zeros gives about 22026 / 23050 = 0.956.
        returned += std::string(returned.empty() ? "" : ", ") + "self.shaped(torch.softmax(logits, 1))";
    }
    // The logits are [frames, ids]. Rank 3 only gains a batch axis; rank 4 is transposed first,
    // giving [1, ids, 1, frames].
    const std::string shaped = layout_ == Layout::rank3 ? "logits.unsqueeze(0)" : "logits.t().unsqueeze(0).unsqueeze(2)";
    encoder
        .source(codedFramesSource(blankId_) + R"(
def forward(self, melspectrogram_features, mel_length, input_1):
    flag, token, duration, length = self.frames(melspectrogram_features, mel_length)
    count = flag.size(0)
    logits = torch.zeros(count, )" + std::to_string(width) + R"()
    hot = torch.where(flag, token, torch.full_like(token, )" + std::to_string(blankId_) + R"())
    logits[torch.arange(count), hot] = 10.0
    return )" + returned + R"(

def shaped(self, logits):
    return )" + shaped + "\n")
        .write(folder);

    // Both vocabulary files come from this one list, so an id means the same piece in each.
    const auto list = pieces(blankId_);
    nlohmann::json vocabulary = nlohmann::json::object();
    for (size_t id = 0; id < list.size(); ++id) vocabulary[std::to_string(id)] = list[id];
    std::ofstream(folder / "vocab.json") << vocabulary.dump();
    writeBpeTokenizer(folder, list, {});
    return folder;
}

sonavox::CtcModels CodedCtc::load(const std::filesystem::path& folder) const {
    write(folder);
    return sonavox::CtcModels::loadDirect(folder, sonavox::CtcModelVariant::ctc110m);
}

}  // namespace testsupport
