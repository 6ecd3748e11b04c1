/*
 * Writes a streaming encoder, a decoder and a joint model, plus an optional fused decoder and
 * joint, that replay the tokens planted in the audio. The encoder reads tokens from each mel
 * window and puts flag, id and ordinal into its output channels; the decoder carries its state
 * through h and c, and the joint picks a token from one step of each. The encoder's counters
 * travel in its caches, so the caller must return every new cache with the next window. The chunk
 * size settles all window shapes as well as the repository the files are served from.
 */
#include "tests/support/CodedEou.hpp"

#include "Sonavox/ModelNames/RecognitionModelNames.hpp"
#include "Sonavox/Repo.hpp"
#include "tests/support/CodedModelSource.hpp"
#include "tests/support/HubRepository.hpp"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using DataType = platform::coreml::MLMultiArrayDataType;
using sonavox::StreamingChunkSize;

// Channels per encoder frame. The encoder output and the encoder step of the joint models must
// agree on it.
constexpr int width = 16;

sonavox::Repo repoOf(StreamingChunkSize size) {
    switch (size) {
        case StreamingChunkSize::ms160: return sonavox::Repo::parakeetEou160;
        case StreamingChunkSize::ms320: return sonavox::Repo::parakeetEou320;
        case StreamingChunkSize::ms1280: return sonavox::Repo::parakeetEou1280;
    }
    // Reached only for a value outside the three enumerators.
    return sonavox::Repo::parakeetEou160;
}

// Speech frames in one window, and encoder frames per speech frame.
int speechFrames(StreamingChunkSize size) { return static_cast<int>(sonavox::chunkSamples(size) / 1280); }
// At 160 ms each speech frame fills two encoder frames, so a window of two speech frames yields
// four; the other sizes map one to one.
int spread(StreamingChunkSize size) { return size == StreamingChunkSize::ms160 ? 2 : 1; }

}  // namespace

CodedEou::CodedEou(StreamingChunkSize chunkSize) : chunkSize_(chunkSize) {}

CodedEou& CodedEou::piece(int id, std::string piece) {
    pieces_[id] = std::move(piece);
    return *this;
}

CodedEou& CodedEou::withFusedModel() {
    fused_ = true;
    return *this;
}

CodedEou& CodedEou::switches(CodedStreamingSwitches switches) {
    switches_ = std::move(switches);
    return *this;
}

// Needs a folder it may create and fill. The scripts are assembled from this object's settings at
// the time of the call, so later changes need another write.
fs::path CodedEou::write(const fs::path& folder) const {
    fs::create_directories(folder);
    const std::int64_t melFrames = sonavox::melFrames(chunkSize_);
    const std::int64_t preCache = sonavox::preCacheSize(chunkSize_);
    const int coded = speechFrames(chunkSize_);
    const int stride = spread(chunkSize_);
    // The decoder's valid output length counts encoder frames; dividing by the stride turns it
    // into speech frames, the unit of the token count below.
    const int decodedSpeechFrames = static_cast<int>(sonavox::validOutputLen(chunkSize_)) / stride;
    const std::int64_t frames = static_cast<std::int64_t>(coded) * stride;
    const std::vector<std::int64_t> channelShape{17, 1, 70, 512}, timeShape{17, 1, 512, 8};

    // The first element of cache_last_channel counts the windows seen so far, so a stream that
    // starts from zeroed caches sees 0 in its first window.
    std::string body = codedMelCodeSource(MelScale::logMel) + R"(
def forward(self, audio_signal, audio_length, pre_cache, cache_last_channel, cache_last_time, cache_last_channel_len):
    chunks = int(cache_last_channel[0, 0, 0, 0])
)";
    // The failure comes before any decoding or cache update and is chosen by the cached count, so
    // resetting the caches also restarts the countdown to it.
    if (switches_.failAtChunk) {
        body += "    if chunks == " + std::to_string(*switches_.failAtChunk) +
                ":\n        raise Exception(\"coded encoder fails at this chunk\")\n";
    }
    // Tokens below eouId in the decoded frames advance a running count, and each must carry the
    // ordinal that count predicts, modulo 8. With seen = 7, three such tokens must carry 7, 0 and
    // 1. A token with the wrong ordinal is dropped but still counted, so a lost or repeated window
    // throws the following ones out of step too. The end-of-utterance token and frames beyond the
    // decoded part skip the ordinal check.
    body += "    flag, token, ordinal = self.melCode(audio_signal, audio_length, 0, " + std::to_string(coded) + R"()
    seen = int(cache_last_time[0, 0, 0, 0])
    counted = (flag & (token < )" + std::to_string(eouId) + ") & (torch.arange(" + std::to_string(coded) + ") < " +
            std::to_string(decodedSpeechFrames) + R"()).long()
    expected = (seen + torch.cumsum(counted, 0) - counted) % 8
    keep = flag & (token <= )" + std::to_string(eouId) + R"() & ((counted == 0) | (ordinal == expected))
    encoded = torch.zeros(1, )" + std::to_string(width) + ", " + std::to_string(frames) + R"()
)";
    // Codes go into the first encoder frame of each speech frame, so at stride 2 frames 0 and 2
    // carry them and 1 and 3 have no flag. The last channel is 1 throughout, which keeps frames
    // without a token from being all zero. With zeroEncoder the output stays zero, but the
    // counters below still move on.
    if (!switches_.zeroEncoder) {
        const auto s = std::to_string(stride);
        body += "    encoded[0, 0, 0::" + s + "] = keep.float()\n"
                "    encoded[0, 1, 0::" + s + "] = (token * keep).float()\n"
                "    encoded[0, 2, 0::" + s + "] = (ordinal * keep).float()\n"
                "    encoded[0, " + std::to_string(width - 1) + "] = 1.0\n";
    }
    // Both counters live in element 0 of their cache. They are written to clones, so the input
    // arrays keep their values.
    body += R"(    new_channel = cache_last_channel.clone()
    new_channel[0, 0, 0, 0] = float(chunks + 1)
    new_time = cache_last_time.clone()
    new_time[0, 0, 0, 0] = float(seen + int(counted.sum()))
    new_length = cache_last_channel_len + 1
    new_pre_cache = audio_signal[:, :, audio_signal.size(2) - )" + std::to_string(preCache) + R"(:]
)";
    FixtureModel encoder("streaming_encoder");
    encoder.input("audio_signal", DataType::float32, {1, 128, melFrames})
        .input("audio_length", DataType::int32, {1})
        .input("pre_cache", DataType::float32, {1, 128, preCache})
        .input("cache_last_channel", DataType::float32, channelShape)
        .input("cache_last_time", DataType::float32, timeShape)
        .input("cache_last_channel_len", DataType::int32, {1});
    // The last field of each output is the expression, in terms of the script's variables, that
    // produces it.
    writeCodedModel(encoder, "streaming_encoder.mlmodelc", body,
                    {{"encoded_output", DataType::float32, {1, width, frames}, "encoded"},
                     {"new_pre_cache", DataType::float32, {1, 128, preCache}, "new_pre_cache"},
                     {"new_cache_last_channel", DataType::float32, channelShape, "new_channel"},
                     {"new_cache_last_time", DataType::float32, timeShape, "new_time"},
                     {"new_cache_last_channel_len", DataType::int32, {1}, "new_length"}},
                    switches_, folder);

    // The script takes target_length because the model declares it, but predicts from the first
    // target and the two states alone.
    FixtureModel decoder("decoder");
    decoder.input("targets", DataType::int32, {1, 1})
        .input("target_length", DataType::int32, {1})
        .input("h_in", DataType::float32, {1, 1, 640})
        .input("c_in", DataType::float32, {1, 1, 640});
    writeCodedModel(decoder, "decoder.mlmodelc",
                    codedPredictionSource(blankId) + R"(
def forward(self, targets, target_length, h_in, c_in):
    output, h_out, c_out = self.predict(int(targets.reshape(-1)[0]), h_in, c_in)
)",
                    {{"decoder", DataType::float32, {1, 640, 1}, "output"},
                     {"h_out", DataType::float32, {1, 1, 640}, "h_out"},
                     {"c_out", DataType::float32, {1, 1, 640}, "c_out"}},
                    switches_, folder);

    // The separate joint and the fused model share this text, so both choose by the same rule.
    const std::string choice = codedChoiceSource(blankId, eouId, switches_.neverBlankToken);
    FixtureModel joint("joint_decision");
    joint.input("encoder_step", DataType::float32, {1, width, 1}).input("decoder_step", DataType::float32, {1, 640, 1});
    writeCodedModel(joint, "joint_decision.mlmodelc", choice + R"(
def forward(self, encoder_step, decoder_step):
    token = self.choose(encoder_step[0, :, 0], decoder_step[0, :, 0])
)",
                    {{"token_id", DataType::int32, {1, 1, 1}, "torch.tensor([token]).int().reshape(1, 1, 1)"}},
                    switches_, folder);

    // Runs the same prediction and choice in a single call, passing the fresh decoder output
    // straight to the choice. For equal inputs it therefore gives the token and states of the
    // separate pair. It has no target_length input.
    if (fused_) {
        FixtureModel fusedModel("decoder_joint_decision_fused");
        fusedModel.input("targets", DataType::int32, {1, 1})
            .input("h_in", DataType::float32, {1, 1, 640})
            .input("c_in", DataType::float32, {1, 1, 640})
            .input("encoder_step", DataType::float32, {1, width, 1});
        writeCodedModel(fusedModel, "decoder_joint_decision_fused.mlmodelc",
                        codedPredictionSource(blankId) + choice + R"(
def forward(self, targets, h_in, c_in, encoder_step):
    output, h_out, c_out = self.predict(int(targets.reshape(-1)[0]), h_in, c_in)
    token = self.choose(encoder_step[0, :, 0], output[0, :, 0])
)",
                        {{"token_id", DataType::int32, {1, 1, 1}, "torch.tensor([token]).int().reshape(1, 1, 1)"},
                         {"h_out", DataType::float32, {1, 1, 640}, "h_out"},
                         {"c_out", DataType::float32, {1, 1, 640}, "c_out"}},
                        switches_, folder);
    }
    writeCodedVocabulary(folder / sonavox::ModelNames::ParakeetEOU::vocab, blankId, pieces_);
    return folder;
}

// Writes the models to `staging` first and then registers those files with the hub under the
// repository's subfolder. The chunk size picks the repository, so shapes and location match. The
// subpath is dereferenced unchecked, so each repository from repoOf must have one.
void CodedEou::serve(LocalHub& hub, const fs::path& staging) const {
    const auto repo = repoOf(chunkSize_);
    write(staging);
    serveRepository(hub, std::string(sonavox::remotePath(repo)), std::string(sonavox::revision(repo)),
                    folderFiles(staging, std::string(*sonavox::subPath(repo))));
}

}  // namespace testsupport
