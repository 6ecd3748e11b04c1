/*
 * Writes a small SenseVoice model set to disk and loads it through the real loader. The setters
 * only store choices; write turns them into a preprocessor script, one encoder per requested
 * precision and a JSON vocabulary, and load calls write first. The preprocessor puts coded mel
 * features into the first 128 of 560 columns, and the encoder reads them back from there and marks
 * the planted tokens in its logits. Tags, vocabulary and text all draw on the same piece table, so
 * an expected transcript follows from the ids alone.
 */
#include "tests/support/CodedSenseVoice.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

#include "Sonavox/ModelNames.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "tests/support/CodedModelSource.hpp"
#include "tests/support/FixtureModel.hpp"
#include "tests/support/InterceptedModel.hpp"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
namespace names = sonavox::ModelNames::SenseVoice;
using DataType = platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArray;

constexpr std::string_view wordBoundary = "\u2581";

// Maps a precision to its model's base name, which is also what packaged names are compared with.
// A value outside the three enumerators gives an empty name.
std::string encoderName(sonavox::SenseVoiceEncoderPrecision precision) {
    switch (precision) {
        case sonavox::SenseVoiceEncoderPrecision::fp16: return std::string(names::encoder);
        case sonavox::SenseVoiceEncoderPrecision::int8: return std::string(names::encoderInt8);
        case sonavox::SenseVoiceEncoderPrecision::fp32: return std::string(names::encoderFp32);
    }
    return {};
}

}  // namespace

CodedSenseVoice::CodedSenseVoice() {
    // Ids 20 and 21 are also written as plain numbers in the encoder script, so they must change
    // together. The last two entries are the ids 29 and 30 that text normalisation 14 and 15 lead
    // to.
    pieces_ = {{languageTag, "<|en|>"},      {languageTag + 1, "<|zh|>"},    {languageTag + 2, "<|ja|>"},
               {20, "<|NEUTRAL|>"},          {21, "<|Speech|>"},             {textNormTag - 1, "<|withitn|>"},
               {textNormTag, "<|woitn|>"}};
}

CodedSenseVoice& CodedSenseVoice::outputType(DataType type) {
    outputType_ = type;
    return *this;
}

CodedSenseVoice& CodedSenseVoice::vocabularyAsObject() {
    vocabularyAsObject_ = true;
    return *this;
}

CodedSenseVoice& CodedSenseVoice::packaged(std::set<std::string> modelNames) {
    packaged_ = std::move(modelNames);
    return *this;
}

CodedSenseVoice& CodedSenseVoice::paddedLogitRows(int padding) {
    logitPadding_ = padding;
    return *this;
}

CodedSenseVoice& CodedSenseVoice::piece(int id, std::string piece) {
    // Replaces a piece already stored under this id, the tags included.
    pieces_[id] = std::move(piece);
    return *this;
}

std::string CodedSenseVoice::piece(int id) const {
    const auto found = pieces_.find(id);
    return found != pieces_.end() ? found->second : std::string(wordBoundary) + "w" + std::to_string(id);
}

std::string CodedSenseVoice::text(const std::vector<int>& ids) const {
    std::string spaced;
    for (const int id : ids) {
        const auto text = piece(id);
        // Only a marker at the start of a piece becomes a space; a piece without one joins the
        // word before it. Ids 100 and 101 give " w100 w101", and the trim below removes the first
        // space.
        spaced += text.starts_with(wordBoundary) ? " " + text.substr(wordBoundary.size()) : text;
    }
    return platform::foundation::trimmingWhitespace(spaced);
}

fs::path CodedSenseVoice::write(const fs::path& folder, const std::vector<sonavox::SenseVoiceEncoderPrecision>& precisions) const {
    fs::create_directories(folder);
    const auto place = [&](const FixtureModel& model, const std::string& name) {
        if (packaged_.contains(name)) {
            model.writePackage(folder);
        } else {
            model.write(folder);
        }
    };
    // This method name is pasted into both scripts, so that the tensors they return have the
    // element type declared for the outputs. Any type but float16 gives "float".
    const std::string conversion = outputType_ == DataType::float16 ? "half" : "float";
    const auto preprocessor = std::string(names::preprocessor);
    // Dividing by 32768 undoes the scale of the incoming samples. The mel is turned from bands by
    // frames into frames by bands, and columns 128 to 559 stay zero.
    place(FixtureModel(preprocessor)
              .rangedInput("waveform", DataType::float32, {1, 16000}, {{1, 1}, {0, -1}})
              .output("features", outputType_, {1, 1, 560})
              .source(codedFeaturesSource() + R"(
def forward(self, waveform):
    samples = waveform / 32768.0
    mel, mel_length = self.features(samples, torch.tensor([samples.size(1)]))
    features = torch.zeros(1, mel.size(2), 560)
    features[0, :, 0:128] = mel[0].t()
    return features.)" + conversion + R"(()
)"),
          preprocessor);

    const auto vocabulary = std::to_string(vocabularySize);
    // Id 0 gets 0.5 in every row, so blank wins unless something scores 1.0. A flagged token w
    // adds 1.0 at row 8 + 8w, so token 2 lands in row 24; an unflagged one adds nothing. The clamp
    // keeps ids within the vocabulary, as scatter_ fails on an index outside it. Text
    // normalisation 15 gives tag 30 - 15 + 15 = 30.
    const auto encoderSource = codedFramesSource(vocabularySize) + R"(
def forward(self, speech, speech_lengths, language, textnorm):
    bucket = speech.size(1)
    mel = speech[0, :, 0:128].t().unsqueeze(0)
    flag, token, duration, length = self.frames(mel, speech_lengths)
    count = flag.size(0)
    logits = torch.zeros(1, 4 + bucket, )" + vocabulary + R"()
    logits[0, :, 0] = 0.5
    logits[0, 0, )" + std::to_string(languageTag) + R"( + int(language[0])] = 1.0
    logits[0, 1, 20] = 1.0
    logits[0, 2, 21] = 1.0
    logits[0, 3, )" + std::to_string(textNormTag - 15) + R"( + int(textnorm[0])] = 1.0
    onehot = torch.zeros(count, )" + vocabulary + R"()
    onehot.scatter_(1, torch.clamp(token, 0, )" + vocabulary + R"( - 1).unsqueeze(1), 1.0)
    logits[0, 8:8 + 8 * count:8, :] = logits[0, 8:8 + 8 * count:8, :] + onehot * flag.float().unsqueeze(1)
    return logits.)" + conversion + R"(()
)";
    // All precisions share one script and differ only in name. The declared 132 output rows belong
    // to the default 128 frames plus the 4 query rows.
    for (const auto precision : precisions) {
        const auto name = encoderName(precision);
        place(FixtureModel(name)
                  .rangedInput("speech", DataType::float32, {1, 128, 560}, {{1, 1}, {128, 1800}, {560, 560}})
                  .input("speech_lengths", DataType::int32, {1})
                  .input("language", DataType::int32, {1})
                  .input("textnorm", DataType::int32, {1})
                  .output("ctc_logits", outputType_, {1, 132, vocabularySize})
                  .source(encoderSource),
              name);
    }

    auto json = vocabularyAsObject_ ? nlohmann::json::object() : nlohmann::json::array();
    for (int id = 0; id < vocabularySize; ++id) {
        if (vocabularyAsObject_) {
            json[std::to_string(id)] = piece(id);
        } else {
            // In the array form the position is the id, so every id needs an entry and the loop
            // must run in order.
            json.push_back(piece(id));
        }
    }
    // The temporary stream closes at the end of this statement, so the file is complete before
    // load reads it.
    std::ofstream(folder / names::vocabularyFile) << json.dump();
    return folder;
}

sonavox::SenseVoiceModels CodedSenseVoice::load(const fs::path& folder, sonavox::SenseVoiceEncoderPrecision precision) const {
    auto models = sonavox::SenseVoiceModels::load(write(folder, {precision}), precision);
    if (logitPadding_ > 0) {
        const auto padding = logitPadding_;
        models.encoder = interceptedModel(models.encoder, [padding](const Features& inputs, const Prediction& predict) {
            auto outputs = predict(inputs);
            const auto& dense = *outputs.at("ctc_logits").multiArrayValue();
            const auto& shape = dense.shape();
            // With a padding of 16, rows start 2064 elements apart, and 132 rows of float32 take
            // 132 x 2064 x 4 = 1,089,792 bytes. Code that assumes tightly packed rows would read
            // the wrong logits from the second row on.
            const auto rowStride = shape[2] + padding;
            auto storage = std::make_shared<std::vector<std::uint8_t>>(
                static_cast<std::size_t>(shape[1] * rowStride) * platform::coreml::elementSize(dense.dataType()));
            // The array gets only a raw pointer, so the deallocator captures the shared storage to
            // keep the buffer alive. Its body is empty because the vector frees itself with its
            // last owner.
            auto padded = std::make_shared<MLMultiArray>(storage->data(), shape, dense.dataType(),
                                                         std::vector<std::int64_t>{shape[1] * rowStride, rowStride, 1},
                                                         [storage](void*) {});
            // The copy must come before the replacement below, since dense and shape refer to the
            // array that outputs still holds.
            padded->copyElements(dense);
            outputs.insert_or_assign("ctc_logits", padded);
            return outputs;
        });
    }
    return models;
}

}  // namespace testsupport
