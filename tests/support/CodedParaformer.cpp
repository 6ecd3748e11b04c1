/*
 * Writes a set of models that carry token ids through each stage as plain numbers. The
 * preprocessor reads flags and ids from the waveform into channels 0 and 1 of its features, the
 * encoder passes them on, the alpha model turns the flag into a weight, and the decoder scores the
 * id it finds in channel 1 of the vectors it is given. The setters only record options, so they
 * must be called before write or load.
 */
#include "tests/support/CodedParaformer.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

#include "Sonavox/ModelNames.hpp"
#include "tests/support/CodedModelSource.hpp"
#include "tests/support/FixtureModel.hpp"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
namespace names = sonavox::ModelNames::ParaformerZh;
using DataType = platform::coreml::MLMultiArrayDataType;

}  // namespace

// write uses this type for the encoder's declared output, its final conversion and the alpha
// model's input, which must agree.
CodedParaformer& CodedParaformer::encoderOutputType(DataType type) {
    encoderOutputType_ = type;
    return *this;
}

// Spreads each token over two rows: a lone token 200 at row r leaves (1, 200) at rows r and r + 1
// with alphas of 0.5, and 0.5 * 200 + 0.5 * 200 is 200 again.
CodedParaformer& CodedParaformer::splitWeights() {
    splitWeights_ = true;
    return *this;
}

CodedParaformer& CodedParaformer::packaged(std::set<std::string> modelNames) {
    packaged_ = std::move(modelNames);
    return *this;
}

CodedParaformer& CodedParaformer::piece(int id, std::string piece) {
    pieces_[id] = std::move(piece);
    return *this;
}

std::string CodedParaformer::piece(int id) const {
    const auto found = pieces_.find(id);
    return found != pieces_.end() ? found->second : "w" + std::to_string(id);
}

fs::path CodedParaformer::write(const fs::path& folder, const std::vector<sonavox::ParaformerPrecision>& precisions) const {
    fs::create_directories(folder);
    const auto write = [&](const FixtureModel& model, const std::string& name) {
        if (packaged_.contains(name)) {
            model.writePackage(folder);
        } else {
            model.write(folder);
        }
    };
    const auto vocabulary = std::to_string(vocabularySize);
    // Coded frame k goes to row floor(4k / 3), that is 0, 1, 2, 4, 5 and so on, so no two share a
    // row. A waveform of 16000 samples gives 16000 // 960 + 1 = 17 rows; tokens whose row lies
    // beyond the last are dropped.
    write(FixtureModel(std::string(names::preprocessor))
              .rangedInput("waveform", DataType::float32, {1, 16000}, {{1, 1}, {0, -1}})
              .output("features", DataType::float32, {1, 1, 560})
              .source(codedFeaturesSource() + codedFramesSource(vocabularySize) + R"(
def forward(self, waveform):
    samples = waveform / 32768.0
    count = samples.size(1)
    mel, mel_length = self.features(samples, torch.tensor([count]))
    flag, token, duration, length = self.frames(mel, mel_length)
    frames = count // 960 + 1
    features = torch.zeros(1, frames, 560)
    rows = torch.div(torch.arange(flag.size(0)) * 4, 3, rounding_mode='floor')
    inside = flag & (rows < frames)
    features[0, rows[inside], 0] = 1.0
    features[0, rows[inside], 1] = token[inside].float()
    return features
)"),
          std::string(names::preprocessor));

    const std::string conversion = encoderOutputType_ == DataType::float16 ? "half" : "float";
    const std::string split = splitWeights_ ? "True" : "False";
    // The mask comes before the shift, so padding rows add no code of their own, yet the last
    // valid row can still pass its copy to the next. With tokens in neighbouring rows, the later
    // row holds the sum of both codes.
    const auto encoderSource = R"(
def forward(self, speech, speech_lengths):
    bucket = speech.size(1)
    valid = (torch.arange(bucket) < speech_lengths.reshape(-1)[0]).float().unsqueeze(1)
    code = speech[0, :, 0:2] * valid
    if )" + split + R"(:
        code = code + torch.cat([torch.zeros(1, 2), code[0:bucket - 1]], 0)
    enc = torch.zeros(1, bucket, 512)
    enc[0, :, 0:2] = code
    return enc.)" + conversion + R"(()
)";
    write(FixtureModel(std::string(names::cifAlphas))
              .rangedInput("enc_out", encoderOutputType_, {1, 128, 512}, {{1, 1}, {128, 1800}, {512, 512}})
              .output("alphas", DataType::float32, {1, 128})
              .source(std::string("\ndef forward(self, enc_out):\n    return enc_out[:, :, 0].float() * ") +
                      (splitWeights_ ? "0.5" : "1.0") + "\n"),
          std::string(names::cifAlphas));
    // Both precisions use the same source under different names, so they give the same results; an
    // empty list writes no encoder or decoder.
    for (const auto precision : precisions) {
        const bool int8 = precision == sonavox::ParaformerPrecision::int8;
        const auto encoder = std::string(int8 ? names::encoderInt8 : names::encoder);
        write(FixtureModel(encoder)
                  .rangedInput("speech", DataType::float32, {1, 128, 560}, {{1, 1}, {128, 1800}, {560, 560}})
                  .input("speech_lengths", DataType::int32, {1})
                  .output("enc_out", encoderOutputType_, {1, 128, 512})
                  .source(encoderSource),
              encoder);
        const auto decoder = std::string(int8 ? names::decoderInt8 : names::decoder);
        // The id arrives as a float that may be a weighted sum, so it is rounded before use:
        // 199.9996 gives 200. Positions from `tn` on score id 0 highest.
        write(FixtureModel(decoder)
                  .input("enc", DataType::float32, {1, 512, 512})
                  .input("elen", DataType::int32, {1})
                  .input("ac", DataType::float32, {1, 128, 512})
                  .input("tn", DataType::int32, {1})
                  .output("logits", DataType::float32, {1, 128, vocabularySize})
                  .source(R"(
def forward(self, enc, elen, ac, tn):
    count = int(tn[0])
    ids = torch.clamp(ac[0, :, 1].round().long(), 0, )" + vocabulary + R"( - 1)
    ids = ids * (torch.arange(128) < count).long()
    logits = torch.zeros(1, 128, )" + vocabulary + R"()
    logits[0].scatter_(1, ids.unsqueeze(1), 1.0)
    return logits
)"),
              decoder);
    }

    auto json = nlohmann::json::object();
    // The object sorts its keys as text ("10" before "2"), so a reader must go by key, not by
    // position. An id without a set piece reads like "w42".
    for (int id = 0; id < vocabularySize; ++id) json[std::to_string(id)] = piece(id);
    std::ofstream(folder / names::vocabularyFile) << json.dump();
    return folder;
}

sonavox::ParaformerModels CodedParaformer::load(const fs::path& folder, sonavox::ParaformerPrecision precision) const {
    return sonavox::ParaformerModels::load(write(folder, {precision}), precision);
}

}  // namespace testsupport
