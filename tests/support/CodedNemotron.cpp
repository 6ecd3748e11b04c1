/*
 * Builds TorchScript sources as strings and writes them out as a set of small streaming models
 * that decode a tone code, so the tokens a test expects are known exactly. The setters only record
 * options; `write` turns them into the encoder, decoder, joint and optional fused model, then the
 * metadata and the vocabulary. Progress through the audio lives in the encoder's caches, so a
 * caller must feed each chunk the caches returned for the one before. `serve` writes the set first
 * and then publishes that folder.
 */
#include "tests/support/CodedNemotron.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Sonavox/Repo.hpp"
#include "tests/support/CodedModelSource.hpp"
#include "tests/support/HubRepository.hpp"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using DataType = platform::coreml::MLMultiArrayDataType;

constexpr int width = 16;
// Mel frames ahead of the chunk in the encoder's window. It sets both the input length and the
// offset where `melCode` starts reading, and the two must agree.
constexpr std::int64_t preEncodeCache = 9;

// `token` is a TorchScript expression, not an id: the text returned is evaluated inside `forward`,
// where that variable must exist.
std::string logitsOf(const std::string& token) {
    return "torch.zeros(1, 1, 1, 1025).index_fill(3, torch.tensor([" + token + "]), 1.0)";
}

}  // namespace

CodedNemotron::CodedNemotron(sonavox::NemotronChunkSize chunkSize) : chunkSize_(chunkSize) {}

CodedNemotron& CodedNemotron::piece(int id, std::string piece) {
    pieces_[id] = std::move(piece);
    return *this;
}

// The fused model is written beside the separate decoder and joint, not in place of them.
CodedNemotron& CodedNemotron::withFusedModel() {
    fused_ = true;
    return *this;
}

// Throws before changing anything when the size is not 2240 ms. The flag also makes `write`
// declare the larger built-in cache shapes, which a reader without metadata has to assume.
CodedNemotron& CodedNemotron::withoutMetadata() {
    if (chunkSize_ != sonavox::NemotronChunkSize::ms2240)
        throw std::invalid_argument("only the 2240 ms set matches the built-in configuration");
    metadata_ = false;
    return *this;
}

// The shape needs at least two axes with 640 on the second, because `write` stretches the 640
// values with `expand`, which can only enlarge axes of size one.
CodedNemotron& CodedNemotron::decoderOutputShape(std::vector<std::int64_t> shape) {
    decoderOutputShape_ = std::move(shape);
    return *this;
}

CodedNemotron& CodedNemotron::switches(CodedStreamingSwitches switches) {
    switches_ = std::move(switches);
    return *this;
}

// One speech frame lasts 80 ms, so 2240 ms gives 2240 / 80 = 28 frames, or 224 mel frames and a
// window of 233 with the cache.
int CodedNemotron::chunkFrames() const { return static_cast<int>(sonavox::rawValue(chunkSize_) / 80); }

fs::path CodedNemotron::write(const fs::path& folder) const {
    fs::create_directories(folder);
    const std::int64_t chunkMelFrames = chunkFrames() * 8;
    const std::int64_t totalMelFrames = chunkMelFrames + preEncodeCache;
    const std::vector<std::int64_t> channelShape =
        metadata_ ? std::vector<std::int64_t>{1, 2, 4, 8} : std::vector<std::int64_t>{1, 24, 70, 1024};
    const std::vector<std::int64_t> timeShape =
        metadata_ ? std::vector<std::int64_t>{1, 2, 8, 4} : std::vector<std::int64_t>{1, 24, 1024, 8};
    const auto frames = std::to_string(chunkFrames());

    std::string body = codedMelCodeSource(MelScale::logMel) + R"(
def forward(self, mel, mel_length, cache_channel, cache_time, cache_len):
    chunks = int(cache_channel[0, 0, 0, 0])
)";
    // `chunks` is the number of chunks already encoded according to the cache, so with zeroed
    // caches a value of 0 fails the first chunk.
    if (switches_.failAtChunk) {
        body += "    if chunks == " + std::to_string(*switches_.failAtChunk) +
                ":\n        raise Exception(\"coded encoder fails at this chunk\")\n";
    }
    // `cumsum` minus `counted` is the number of tokens before each frame, which makes `expected`
    // the ordinal a token there must carry. With seen = 6 and counted = 1, 0, 1, 1 it is 6, 7, 7,
    // 0, so the three tokens need ordinals 6, 7 and 0. Ids from `blankId` up are neither kept nor
    // counted.
    body += "    flag, token, ordinal = self.melCode(mel, mel_length, " + std::to_string(preEncodeCache) + ", " + frames +
            R"()
    seen = int(cache_time[0, 0, 0, 0])
    counted = (flag & (token < )" + std::to_string(blankId) + R"()).long()
    expected = (seen + torch.cumsum(counted, 0) - counted) % 8
    keep = (counted == 1) & (ordinal == expected)
    encoded = torch.zeros(1, )" + std::to_string(width) + ", " + frames + ")\n";
    // Channel 15 is 1 in each frame, so even a blank frame differs from the all-zero output that
    // `zeroEncoder` leaves.
    if (!switches_.zeroEncoder) {
        body += "    encoded[0, 0] = keep.float()\n"
                "    encoded[0, 1] = (token * keep).float()\n"
                "    encoded[0, 2] = (ordinal * keep).float()\n"
                "    encoded[0, " + std::to_string(width - 1) + "] = 1.0\n";
    }
    // The count grows by `counted`, not `keep`: a token blanked for a wrong ordinal still takes
    // its place, so those after it are judged by their own position.
    body += R"(    channel_out = cache_channel.clone()
    channel_out[0, 0, 0, 0] = float(chunks + 1)
    time_out = cache_time.clone()
    time_out[0, 0, 0, 0] = float(seen + int(counted.sum()))
    len_out = cache_len + 1
)";
    FixtureModel encoder("encoder_int8");
    encoder.input("mel", DataType::float32, {1, 128, totalMelFrames})
        .input("mel_length", DataType::int32, {1})
        .input("cache_channel", DataType::float32, channelShape)
        .input("cache_time", DataType::float32, timeShape)
        .input("cache_len", DataType::int32, {1});
    writeCodedModel(encoder, "encoder/encoder_int8.mlmodelc", body,
                    {{"encoded", DataType::float32, {1, width, chunkFrames()}, "encoded"},
                     {"cache_channel_out", DataType::float32, channelShape, "channel_out"},
                     {"cache_time_out", DataType::float32, timeShape, "time_out"},
                     {"cache_len_out", DataType::int32, {1}, "len_out"}},
                    switches_, folder);

    // Returns the model it was given so the call can be passed straight to `writeCodedModel`; the
    // decoder and the fused model share these four inputs.
    const auto stateInputs = [](FixtureModel& model) -> FixtureModel& {
        return model.input("token", DataType::int32, {1, 1})
            .input("token_length", DataType::int32, {1})
            .input("h_in", DataType::float32, {2, 1, 640})
            .input("c_in", DataType::float32, {2, 1, 640});
    };
    // For a shape of 1, 640, 4 the output is reshaped to 1, 640, 1 and expanded to 1, 640, 4,
    // which repeats each value along the last axis; `contiguous` then gives the repeats real
    // storage.
    std::string dimensions, unitTrailing = "1, 640";
    for (const auto size : decoderOutputShape_) dimensions += (dimensions.empty() ? "" : ", ") + std::to_string(size);
    for (std::size_t axis = 2; axis < decoderOutputShape_.size(); ++axis) unitTrailing += ", 1";
    FixtureModel decoder("decoder");
    writeCodedModel(stateInputs(decoder), "decoder.mlmodelc", codedPredictionSource(blankId) + R"(
def forward(self, token, token_length, h_in, c_in):
    output, h_out, c_out = self.predict(int(token.reshape(-1)[0]), h_in, c_in)
)",
                    {{"decoder_out", DataType::float32, decoderOutputShape_, "output.reshape(" + unitTrailing + ").expand(" + dimensions + ").contiguous()"},
                     {"h_out", DataType::float32, {2, 1, 640}, "h_out"},
                     {"c_out", DataType::float32, {2, 1, 640}, "c_out"}},
                    switches_, folder);

    // One source serves both the joint and the fused model, so the two paths make the same choice
    // for the same inputs.
    const std::string choice = codedChoiceSource(blankId, std::nullopt, switches_.neverBlankToken);
    FixtureModel joint("joint");
    joint.input("encoder", DataType::float32, {1, width, 1}).input("decoder", DataType::float32, {1, 640, 1});
    writeCodedModel(joint, "joint.mlmodelc", choice + R"(
def forward(self, encoder, decoder):
    token = self.choose(encoder[0, :, 0], decoder[0, :, 0])
)",
                    {{"logits", DataType::float32, {1, 1, 1, 1025}, logitsOf("token")}}, switches_, folder);

    // Reads the prediction output directly, so `decoderOutputShape` has no effect here.
    if (fused_) {
        FixtureModel fusedModel("decoder_joint");
        stateInputs(fusedModel).input("encoder", DataType::float32, {1, width, 1});
        writeCodedModel(fusedModel, "decoder_joint.mlmodelc", codedPredictionSource(blankId) + choice + R"(
def forward(self, token, token_length, h_in, c_in, encoder):
    output, h_out, c_out = self.predict(int(token.reshape(-1)[0]), h_in, c_in)
    chosen = self.choose(encoder[0, :, 0], output[0, :, 0])
)",
                        {{"logits", DataType::float32, {1, 1, 1, 1025}, logitsOf("chosen")},
                         {"h_out", DataType::float32, {2, 1, 640}, "h_out"},
                         {"c_out", DataType::float32, {2, 1, 640}, "c_out"}},
                        switches_, folder);
    }

    // The cache shapes must be the ones declared on the encoder above, since a reader sizes its
    // caches from them.
    if (metadata_) {
        const nlohmann::json metadata{{"sample_rate", 16000},        {"mel_features", 128},
                                      {"chunk_mel_frames", chunkMelFrames}, {"chunk_ms", sonavox::rawValue(chunkSize_)},
                                      {"pre_encode_cache", preEncodeCache}, {"total_mel_frames", totalMelFrames},
                                      {"vocab_size", 1024},           {"blank_idx", blankId},
                                      {"encoder_dim", width},         {"decoder_hidden", 640},
                                      {"decoder_layers", 2},          {"cache_channel_shape", channelShape},
                                      {"cache_time_shape", timeShape}};
        std::ofstream(folder / "metadata.json") << metadata.dump(2);
    }
    writeCodedVocabulary(folder / "tokenizer.json", blankId, pieces_);
    return folder;
}

// The repository of the chunk size must have a sub-path, as it is dereferenced here and becomes
// the prefix of the served files.
void CodedNemotron::serve(LocalHub& hub, const fs::path& staging) const {
    const auto repo = sonavox::repo(chunkSize_);
    write(staging);
    serveRepository(hub, std::string(sonavox::remotePath(repo)), std::string(sonavox::revision(repo)),
                    folderFiles(staging, std::string(*sonavox::subPath(repo))));
}

}  // namespace testsupport
