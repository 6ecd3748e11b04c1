/*
 * Writes a small model set and its vocabulary to disk, built so that a test can work out the
 * decoded tokens by hand, and can load the set right after. The chained setters only fill fields
 * that write() reads, so they take effect when called before write() or load(). Planted ids pass
 * from the coded features through encoder, decoder and projection as plain numbers in the first
 * hidden channels. The same pieces feed the vocabulary file and text(), which keeps the expected
 * string in step with what the files say.
 */
#include "tests/support/CodedCanary.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

#include "Sonavox/ModelNames.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "tests/support/CodedModelSource.hpp"
#include "tests/support/FixtureModel.hpp"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
namespace names = sonavox::ModelNames::Canary;
using DataType = platform::coreml::MLMultiArrayDataType;

// Takes three bytes in UTF-8, which is why text() advances by its size and not by one character.
constexpr std::string_view wordBoundary = "\u2581";
constexpr int highestId = 2047;

std::string encoderName(sonavox::CanaryPrecision precision) {
    switch (precision) {
        case sonavox::CanaryPrecision::int4: return std::string(names::encoderInt4);
        case sonavox::CanaryPrecision::fp16: return std::string(names::encoder);
        case sonavox::CanaryPrecision::int8: return std::string(names::encoderInt8);
    }
    // Reached only for a value outside the enumerators, since the switch returns for each of them.
    return {};
}

std::string decoderName(sonavox::CanaryPrecision precision) {
    switch (precision) {
        case sonavox::CanaryPrecision::int4: return std::string(names::decoderInt4);
        case sonavox::CanaryPrecision::fp16: return std::string(names::decoder);
        case sonavox::CanaryPrecision::int8: return std::string(names::decoderInt8);
    }
    return {};
}

}  // namespace

CodedCanary::CodedCanary(int promptLength) : promptLength_(promptLength) { pieces_[mismatchId] = "\u2581MISMATCH"; }

CodedCanary& CodedCanary::outputType(DataType type) {
    outputType_ = type;
    return *this;
}

CodedCanary& CodedCanary::sequenceLength(int length) {
    sequenceLength_ = length;
    return *this;
}

CodedCanary& CodedCanary::packaged(std::set<std::string> modelNames) {
    packaged_ = std::move(modelNames);
    return *this;
}

CodedCanary& CodedCanary::piece(int id, std::string piece) {
    pieces_[id] = std::move(piece);
    return *this;
}

std::string CodedCanary::piece(int id) const {
    const auto found = pieces_.find(id);
    return found != pieces_.end() ? found->second : std::string(wordBoundary) + "w" + std::to_string(id);
}

// Joins the pieces first and replaces the boundary marks afterwards, so ids 7 and 9 without pieces
// of their own give "▁w7▁w9", then " w7 w9", and "w7 w9" once trimmed.
std::string CodedCanary::text(const std::vector<int>& ids) const {
    std::string joined;
    for (const int id : ids) joined += piece(id);
    std::string spaced;
    for (std::size_t at = 0; at < joined.size();) {
        if (joined.compare(at, wordBoundary.size(), wordBoundary) == 0) {
            spaced += ' ';
            at += wordBoundary.size();
        } else {
            spaced += joined[at++];
        }
    }
    return platform::foundation::trimmingWhitespace(spaced);
}

fs::path CodedCanary::write(const fs::path& folder, const std::vector<sonavox::CanaryPrecision>& precisions) const {
    fs::create_directories(folder);
    // The files are written from the model's own name; `name` only chooses between package and
    // compiled form, so both must be the same string.
    const auto place = [&](const FixtureModel& model, const std::string& name) {
        if (packaged_.contains(name)) {
            model.writePackage(folder);
        } else {
            model.write(folder);
        }
    };
    const std::string outputConversion = outputType_ == DataType::float16 ? "half" : "float";

    place(FixtureModel(std::string(names::preprocessor))
              .input("audio_signal", DataType::float32, {1, 240000})
              .input("audio_length", DataType::int32, {1})
              .output("processed", DataType::float32, {1, 128, 1501})
              .output("processed_length", DataType::int32, {1})
              .source(codedFeaturesSource() + "\ndef forward(self, audio_signal, audio_length):\n"
                                              "    return self.features(audio_signal, audio_length)\n"),
          std::string(names::preprocessor));

    // The frames beyond `count` stay zero and so unflagged. Multiplying the ids by the flag also
    // clears the id of every unflagged frame.
    const auto encoderSource = codedFramesSource(8192) + R"(
def forward(self, features, features_length):
    flag, token, duration, length = self.frames(features, features_length)
    count = flag.size(0)
    encoder = torch.zeros(1, 1024, 188)
    encoder[0, 0, 0:count] = flag.float()
    encoder[0, 1, 0:count] = (token * flag).float()
    return encoder.)" + outputConversion + R"((), length.int()
)";
    const auto prompt = std::to_string(promptLength_);
    // With a prompt of 10 and planted ids 7 and 9, 10 filled positions give k = 0 and the answer 7
    // at position 9. With 11 filled and 7 at position 10, k = 1 gives 9; with 12 filled and both
    // ids in place, k = 2 equals the count and gives 3. A thirteenth filled position, or a wrong
    // id among the generated ones, gives `mismatchId`.
    const auto decoderSource = R"(
def forward(self, input_ids, decoder_mask, encoder_embeddings, encoder_mask):
    length = input_ids.size(1)
    flag = (encoder_embeddings[0, :, 0] > 0.5) & (encoder_mask[0] > 0.5)
    planted = encoder_embeddings[0, :, 1][flag].round().long()
    count = planted.size(0)
    filled = int((decoder_mask[0] > 0.5).long().sum())
    k = filled - )" + prompt + R"(
    token = 3
    if k < count:
        token = int(planted[k])
    if k > count or not bool(torch.equal(input_ids[0, )" + prompt + R"(:filled].long(), planted[0:k])):
        token = )" + std::to_string(mismatchId) + R"(
    decoder = torch.zeros(1, length, 1024)
    decoder[0, filled - 1, 0] = float(token)
    return decoder.)" + outputConversion + R"(()
)";
    for (const auto precision : precisions) {
        const auto encoder = encoderName(precision);
        place(FixtureModel(encoder)
                  .input("features", DataType::float32, {1, 128, 1501})
                  .input("features_length", DataType::int32, {1})
                  .output("encoder", outputType_, {1, 1024, 188})
                  .output("encoder_length", DataType::int32, {1})
                  .source(encoderSource),
              encoder);
        const auto decoder = decoderName(precision);
        place(FixtureModel(decoder)
                  .input("input_ids", DataType::int32, {1, sequenceLength_})
                  .input("decoder_mask", DataType::float32, {1, sequenceLength_})
                  .input("encoder_embeddings", DataType::float32, {1, 188, 1024})
                  .input("encoder_mask", DataType::float32, {1, 188})
                  .output("decoder", outputType_, {1, sequenceLength_, 1024})
                  .source(decoderSource),
              decoder);
    }

    // The clamp keeps the index inside the 16384 logits whatever the hidden state holds; rounding
    // comes first, so that a value slightly below a whole number is not cut down to the id before
    // it.
    place(FixtureModel(std::string(names::projection))
              .input("hidden", DataType::float32, {1, 1024})
              .output("logits", DataType::float32, {1, 16384})
              .source(R"(
def forward(self, hidden):
    logits = torch.zeros(1, 16384)
    logits[0, int(torch.clamp(hidden[0, 0].round(), 0, 16383))] = 1.0
    return logits
)"),
          std::string(names::projection));

    auto vocabulary = nlohmann::json::object();
    for (int id = 0; id <= highestId; ++id) vocabulary[std::to_string(id)] = piece(id);
    // The loop above already applied the set pieces up to `highestId`; this one adds those with
    // larger ids, which would otherwise be left out of the file.
    for (const auto& [id, text] : pieces_) vocabulary[std::to_string(id)] = text;
    // The temporary stream closes at the end of this statement, so the vocabulary is on disk
    // before load() reads the folder.
    std::ofstream(folder / names::vocabularyFile) << vocabulary.dump();
    return folder;
}

// Writes only the one precision it then loads, and does so on each call, so the current settings
// apply.
sonavox::CanaryModels CodedCanary::load(const fs::path& folder, sonavox::CanaryPrecision precision) const {
    return sonavox::CanaryModels::load(write(folder, {precision}), precision);
}

}  // namespace testsupport
