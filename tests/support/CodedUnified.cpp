/*
 * Collects the settings of a coded Parakeet Unified model set through chained setters, then writes
 * the models, vocabulary and metadata to a folder or serves them from a local hub. The encoders
 * turn mel frames into rows holding a presence flag, a token and its ordinal; the joint model
 * picks a token from one such column and one decoder output. The sources of all three kinds are
 * given the same blank id. Nothing reaches the disk before `write` runs, so the setters must be
 * called first.
 */
#include "tests/support/CodedUnified.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

#include "Sonavox/ModelNames/RecognitionModelNames.hpp"
#include "Sonavox/Repo.hpp"
#include "tests/support/CodedModelSource.hpp"
#include "tests/support/HubRepository.hpp"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
namespace names = sonavox::ModelNames::ParakeetUnified;
using DataType = platform::coreml::MLMultiArrayDataType;

// Shared by the encoder's output and the joint model's input, which must have the same number of
// rows.
constexpr int width = 16;

}  // namespace

CodedUnified::CodedUnified() = default;

CodedUnified& CodedUnified::piece(int id, std::string piece) {
    pieces_[id] = std::move(piece);
    return *this;
}

// Replaces the whole list, whereas `streamingEncoder` adds to its own; an empty list writes no
// offline encoder.
CodedUnified& CodedUnified::offlineEncoders(std::vector<sonavox::UnifiedEncoderPrecision> precisions) {
    offline_ = std::move(precisions);
    return *this;
}

CodedUnified& CodedUnified::streamingEncoder(const sonavox::UnifiedConfig& config,
                                             sonavox::UnifiedEncoderPrecision precision) {
    streaming_.push_back({config, precision});
    return *this;
}

CodedUnified& CodedUnified::switches(CodedStreamingSwitches switches) {
    switches_ = std::move(switches);
    return *this;
}

void CodedUnified::writeEncoder(const fs::path& folder, const std::string& fileName, std::int64_t windowSamples,
                                bool offline) const {
    // Both counts round down and add one: a window of 240000 samples has 1501 mel frames and 188
    // encoder frames.
    const std::int64_t melFrames = windowSamples / 160 + 1;
    const std::int64_t frames = windowSamples / 1280 + 1;
    const auto count = std::to_string(frames);
    // Subtracting `counted` from the running sum leaves the number of tokens before each frame:
    // keep = 1, 0, 1, 1 gives 0, 1, 1, 2, taken modulo 8. Flooring matters for the length: a
    // mel_length of 0 gives -1 + 1 = 0, where truncation would give 1. A full 1501 mel frames give
    // 187 + 1 = 188, the window's own frame count.
    std::string body = codedMelCodeSource(MelScale::standardised) + R"(
def forward(self, mel, mel_length):
    flag, token, ordinal = self.melCode(mel, mel_length, 0, )" + count + R"()
    keep = flag & (token < )" + std::to_string(blankId) + R"()
    counted = keep.long()
    order = (torch.cumsum(counted, 0) - counted) % 8 if )" + (offline ? "True" : "False") + R"( else ordinal
    length = torch.clamp(torch.div(mel_length.reshape(-1)[0:1].long() - 1, 8, rounding_mode='floor') + 1, 0, )" + count + R"()
    encoded = torch.zeros(1, )" + std::to_string(width) + ", " + count + ")\n";
    // Without this step the features stay zero while the length is still reported. Otherwise the
    // last row is 1 in every frame, and the first three are 0 wherever no token is kept.
    if (!switches_.zeroEncoder) {
        body += "    encoded[0, 0] = keep.float()\n"
                "    encoded[0, 1] = (token * keep).float()\n"
                "    encoded[0, 2] = (order * keep).float()\n"
                "    encoded[0, " + std::to_string(width - 1) + "] = 1.0\n";
    }
    FixtureModel encoder(fs::path(fileName).stem().string());
    encoder.input("mel", DataType::float32, {1, 128, melFrames}).input("mel_length", DataType::int32, {1});
    writeCodedModel(encoder, fileName, body,
                    {{"encoder", DataType::float32, {1, width, frames}, "encoded"},
                     {"encoder_length", DataType::int32, {1}, "length.int()"}},
                    switches_, folder);
}

fs::path CodedUnified::write(const fs::path& folder) const {
    fs::create_directories(folder);
    // At the metadata's 16000 samples per second, the offline window lasts 15 seconds.
    for (const auto precision : offline_) writeEncoder(folder, std::string(names::offlineEncoderFile(precision)), 240000, true);
    for (const auto& encoder : streaming_) {
        writeEncoder(folder, names::streamingEncoderFile(encoder.precision, encoder.config.contextSuffix()),
                     encoder.config.windowSamples(), false);
    }

    // The state shape [2, 1, 640] matches the two layers and hidden size of 640 in the metadata
    // below.
    FixtureModel decoder(fs::path(names::decoderFile).stem().string());
    decoder.input("targets", DataType::int32, {1, 1})
        .input("target_length", DataType::int32, {1})
        .input("h_in", DataType::float32, {2, 1, 640})
        .input("c_in", DataType::float32, {2, 1, 640});
    writeCodedModel(decoder, std::string(names::decoderFile), codedPredictionSource(blankId) + R"(
def forward(self, targets, target_length, h_in, c_in):
    output, h_out, c_out = self.predict(int(targets.reshape(-1)[0]), h_in, c_in)
)",
                    {{"decoder", DataType::float32, {1, 640, 1}, "output"},
                     {"h_out", DataType::float32, {2, 1, 640}, "h_out"},
                     {"c_out", DataType::float32, {2, 1, 640}, "c_out"}},
                    switches_, folder);

    char probability[32];
    // Nine significant digits are enough to restore any float exactly when the number is read back
    // from the source text.
    std::snprintf(probability, sizeof probability, "%.9g", switches_.tokenProbability);
    FixtureModel joint(fs::path(names::jointDecisionFile).stem().string());
    joint.input("encoder_step", DataType::float32, {1, width, 1}).input("decoder_step", DataType::float32, {1, 640, 1});
    // Blank always reports probability 1; the configured value applies to real tokens only.
    writeCodedModel(joint, std::string(names::jointDecisionFile),
                    codedChoiceSource(blankId, std::nullopt, switches_.neverBlankToken) + R"(
def forward(self, encoder_step, decoder_step):
    token = self.choose(encoder_step[0, :, 0], decoder_step[0, :, 0])
    probability = 1.0 if token == )" + std::to_string(blankId) + " else float(" + probability + R"()
)",
                    {{"token_id", DataType::int32, {1, 1, 1}, "torch.tensor([token]).int().reshape(1, 1, 1)"},
                     {"token_prob", DataType::float32, {1, 1, 1}, "torch.tensor([probability]).float().reshape(1, 1, 1)"}},
                    switches_, folder);

    writeCodedVocabulary(folder / names::vocab, blankId, pieces_);
    // `vocab_size` equals the blank id because blank is not counted: the ids 0 to 1023 are pieces
    // and 1024 is blank.
    const nlohmann::json metadata{{"sample_rate", 16000}, {"mel_features", 128}, {"blank_idx", blankId},
                                  {"vocab_size", blankId}, {"decoder_layers", 2}, {"decoder_hidden", 640}};
    std::ofstream(folder / names::metadata) << metadata.dump(2);
    return folder;
}

void CodedUnified::serve(LocalHub& hub, const fs::path& staging) const {
    // The files must exist before `repositoryFiles` collects them from the staging folder.
    write(staging);
    serveRepository(hub, std::string(sonavox::remotePath(sonavox::Repo::parakeetUnified)),
                    std::string(sonavox::revision(sonavox::Repo::parakeetUnified)), repositoryFiles(staging));
}

}  // namespace testsupport
