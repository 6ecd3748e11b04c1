/*
 * Generates a multilingual streaming model set as TorchScript text: an encoder that decodes tokens
 * from coded tones, and a selectable group of step models that turn an encoder frame and a
 * prediction state into a token. The setters record options and `write` assembles the sources from
 * shared pieces, so the step variants agree on what a frame means. The encoder checks token order
 * against its cache and the choice checks it again against the prediction output.
 * `withStridedOutputs` is separate: it wraps a loaded model so that chosen outputs arrive in an
 * unusual memory layout.
 */
#include "tests/support/CodedNemotronMultilingual.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/CoreML/MLFeatureValue.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "tests/support/CodedModelSource.hpp"
#include "tests/support/InterceptedModel.hpp"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using DataType = platform::coreml::MLMultiArrayDataType;
using Step = CodedNemotronMultilingual::Step;

// Channels of "encoded": the first five carry the code and the last is a constant marker.
constexpr int width = 16;
constexpr int projection = 640;
// One score per vocabulary id plus one for blank, which has the highest index.
constexpr std::int64_t logitCount = CodedNemotronMultilingual::blankId + 1;
constexpr std::int64_t preEncodeCache = 9;
const std::vector<std::int64_t> channelShape{1, 2, 4, 8}, timeShape{1, 2, 8, 4}, stateShape{2, 1, 640};

std::string blank() { return std::to_string(CodedNemotronMultilingual::blankId); }

// `scores(self, chosen: int)`, the logits row of a choice, and `plain(self, chosen: int) -> int`,
// its argmax: near-miss ids score `margin` below blank.
std::string scoresSource(const std::set<int>& nearMisses, float margin) {
    std::string list;
    for (const int id : nearMisses) list += (list.empty() ? "" : ", ") + std::to_string(id);
    // An empty list literal has no integer element type in TorchScript, so the test becomes a
    // constant when there are no near misses.
    const std::string nearMiss = nearMisses.empty() ? "False" : "chosen in [" + list + "]";
    // With a margin of 0.5 and near-miss id 7, blank scores 0, id 7 scores -0.5 and the rest -20,
    // so the argmax is blank with id 7 as runner-up. `plain` returns that argmax without building
    // the row, so the two branches must stay in step.
    return R"(
def scores(self, chosen: int):
    row = torch.full([)" + std::to_string(logitCount) + R"(], -20.0)
    if )" + nearMiss + R"(:
        row[)" + blank() + R"(] = 0.0
        row[chosen] = )" + std::to_string(-margin) + R"(
    else:
        row[chosen] = 0.0
    return row

def plain(self, chosen: int) -> int:
    if )" + nearMiss + R"(:
        return )" + blank() + R"(
    return chosen
)";
}

// `choose(self, frame, output) -> int` over a frame's code channels (see the header), with the
// scores of the choice.
std::string choiceSource(const CodedStreamingSwitches& switches, const std::set<int>& nearMisses, float margin) {
    // The near misses are dropped here; otherwise a forced token that was also a near miss would
    // come out as blank.
    if (switches.neverBlankToken) {
        return scoresSource({}, 0) + "\ndef choose(self, frame, output) -> int:\n    return " +
               std::to_string(*switches.neverBlankToken) + "\n";
    }
    // A token is chosen only if the frame is flagged, the prediction output is marked valid and
    // the frame's ordinal equals the output's count modulo 8; anything else is blank. The id is
    // rebuilt from two channels, for example 2 x 128 + 44 = 300. `round` takes up small errors
    // from float conversion.
    return scoresSource(nearMisses, margin) + R"(
def choose(self, frame, output) -> int:
    if not (bool(frame[0] > 0.5) and bool(output[0] > 0.5)):
        return )" + blank() + R"(
    if int(frame[2].round()) == int(output[1].round()) % 8:
        return int(frame[3].round()) * 128 + int(frame[1].round())
    return )" + blank() + "\n";
}

// `token` is a TorchScript expression, and the model's source must include `scoresSource` for
// `self.scores` to exist.
std::string logitsOf(const std::string& token) {
    return "self.scores(" + token + ").reshape(1, 1, 1, " + std::to_string(logitCount) + ")";
}

FixtureModel& stepInputs(FixtureModel& model) {
    return model.input("token", DataType::int32, {1, 1})
        .input("token_length", DataType::int32, {1})
        .input("h_in", DataType::float32, stateShape)
        .input("c_in", DataType::float32, stateShape);
}

// Column-major strides: no axis but the first of more than one element is contiguous.
std::vector<std::int64_t> columnMajorStrides(const std::vector<std::int64_t>& shape) {
    // Shape 1, 2, 3 gives strides 1, 1, 2, where the usual row-major order would be 6, 3, 1. Code
    // that ignores strides then reads elements in the wrong order.
    std::vector<std::int64_t> strides(shape.size());
    std::int64_t stride = 1;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        strides[i] = stride;
        // The lower bound of 1 keeps an empty axis from turning the strides after it into 0.
        stride *= std::max<std::int64_t>(shape[i], 1);
    }
    return strides;
}

}  // namespace

// Accepts just the two sizes, which make 14 and 7 speech frames of 80 ms. The language tags get
// their pieces here, so the vocabulary holds them without a call to `piece`.
CodedNemotronMultilingual::CodedNemotronMultilingual(int chunkMs) : chunkMs_(chunkMs) {
    if (chunkMs != 1120 && chunkMs != 560) throw std::invalid_argument("coded multilingual sets have 1120 or 560 ms chunks");
    pieces_[tagDe] = "<de>";
    pieces_[tagEn] = "<en>";
    pieces_[tagJa] = "<ja>";
}

CodedNemotronMultilingual& CodedNemotronMultilingual::piece(int id, std::string piece) {
    pieces_[id] = std::move(piece);
    return *this;
}

// Replaces the whole set, so a second call does not add to the first.
CodedNemotronMultilingual& CodedNemotronMultilingual::steps(std::set<Step> steps) {
    steps_ = std::move(steps);
    return *this;
}

// A k of 0 or less writes no batched joint.
CodedNemotronMultilingual& CodedNemotronMultilingual::batchedJoint(int k) {
    batchedK_ = k;
    return *this;
}

// Moves the two caches from inputs and outputs into model state; `cache_len` is still passed in
// and returned.
CodedNemotronMultilingual& CodedNemotronMultilingual::stateful() {
    stateful_ = true;
    return *this;
}

// Removes only the encoder's "encoder_proj" output. Step models that take such an input are still
// written if they were asked for.
CodedNemotronMultilingual& CodedNemotronMultilingual::withoutProjection() {
    projection_ = false;
    return *this;
}

// Applies to "encoded", "encoder_proj" and "logits". The caches, the prediction states and the
// inputs of the step models stay float32, so a caller has to convert between them.
CodedNemotronMultilingual& CodedNemotronMultilingual::float16Outputs() {
    float16_ = true;
    return *this;
}

// Each id listed loses to blank by `margin` whenever it is chosen. Has no effect while
// `neverBlankToken` is set.
CodedNemotronMultilingual& CodedNemotronMultilingual::nearMisses(std::set<int> ids, float margin) {
    nearMisses_ = std::move(ids);
    nearMissMargin_ = margin;
    return *this;
}

CodedNemotronMultilingual& CodedNemotronMultilingual::switches(CodedStreamingSwitches switches) {
    switches_ = std::move(switches);
    return *this;
}

// Leaves the language tags out, so the result is the spoken text even when the decoded ids include
// tags.
std::string CodedNemotronMultilingual::text(const std::vector<int>& ids) const {
    std::vector<int> words;
    for (const int id : ids) {
        if (id != tagDe && id != tagEn && id != tagJa) words.push_back(id);
    }
    return codedText(words, pieces_);
}

fs::path CodedNemotronMultilingual::write(const fs::path& folder, bool packages) const {
    fs::create_directories(folder);
    const auto frames = std::to_string(chunkFrames());
    const std::int64_t chunkMelFrames = chunkFrames() * 8;
    const std::int64_t totalMelFrames = chunkMelFrames + preEncodeCache;
    const auto outputType = float16_ ? DataType::float16 : DataType::float32;

    std::string body = codedMelCodeSource(MelScale::logMel);
    // The parameters follow the order in which the encoder declares its inputs below, with the
    // states after them; a change to one order needs the same change to the other.
    body += stateful_ ? "\ndef forward(self, mel, mel_length, cache_len, prompt_id, cache_channel, cache_time):\n"
                      : "\ndef forward(self, mel, mel_length, cache_channel, cache_time, cache_len, prompt_id):\n";
    body += "    chunks = int(cache_channel[0, 0, 0, 0])\n";
    if (switches_.failAtChunk) {
        body += "    if chunks == " + std::to_string(*switches_.failAtChunk) +
                ":\n        raise Exception(\"coded encoder fails at this chunk\")\n";
    }
    // `expected` counts the flagged frames before each one: with seen = 7 and two flagged frames
    // it is 7, then 0. The id is split so that token 300 becomes 44 in column 1 and 2 in column 3;
    // such small integers are exact in float16, while larger ids might not be. Column 4 repeats
    // the prompt id in each frame, so the encoder's output shows which prompt it was given.
    body += "    flag, token, ordinal = self.melCode(mel, mel_length, " + std::to_string(preEncodeCache) + ", " + frames +
            R"()
    seen = int(cache_time[0, 0, 0, 0])
    counted = flag.long()
    expected = (seen + torch.cumsum(counted, 0) - counted) % 8
    keep = ((counted == 1) & (ordinal == expected)).long()
    code = torch.zeros()" + frames + R"(, 5)
    code[:, 0] = keep.float()
    code[:, 1] = ((token % 128) * keep).float()
    code[:, 2] = (ordinal * keep).float()
    code[:, 3] = ((token // 128) * keep).float()
    code[:, 4] = float(prompt_id[0])
)";
    // Clears the prompt column too. The cache counters below are worked out from `counted` and
    // still advance.
    if (switches_.zeroEncoder) body += "    code = code * 0.0\n";
    // The same code is laid out twice: channels first in `encoded`, frames first in `proj`. A
    // frame cut from either starts with the same five values, so one `choose` reads both.
    body += "    encoded = torch.zeros(1, " + std::to_string(width) + ", " + frames + ")\n"
            "    encoded[0, 0:5] = code.t()\n"
            "    proj = torch.zeros(1, " + frames + ", " + std::to_string(projection) + ")\n"
            "    proj[0, :, 0:5] = code\n";
    if (!switches_.zeroEncoder) {
        body += "    encoded[0, " + std::to_string(width - 1) + "] = 1.0\n"
                "    proj[0, :, " + std::to_string(projection - 1) + "] = 1.0\n";
    }
    // Counts flagged frames rather than kept ones, so a token blanked for its ordinal does not
    // shift the ordinals expected after it.
    body += R"(    channel_out = cache_channel.clone()
    channel_out[0, 0, 0, 0] = float(chunks + 1)
    time_out = cache_time.clone()
    time_out[0, 0, 0, 0] = float(seen + int(counted.sum()))
    len_out = cache_len + 1
)";
    FixtureModel encoder("encoder");
    encoder.input("mel", DataType::float32, {1, 128, totalMelFrames}).input("mel_length", DataType::int32, {1});
    if (!stateful_) {
        encoder.input("cache_channel", DataType::float32, channelShape).input("cache_time", DataType::float32, timeShape);
    }
    encoder.input("cache_len", DataType::int32, {1}).input("prompt_id", DataType::int32, {1});
    std::vector<CodedOutput> encoderOutputs{{"encoded", outputType, {1, width, chunkFrames()}, "encoded"}};
    if (projection_) encoderOutputs.push_back({"encoder_proj", outputType, {1, chunkFrames(), projection}, "proj"});
    if (!stateful_) {
        encoderOutputs.push_back({"cache_channel_out", DataType::float32, channelShape, "channel_out"});
        encoderOutputs.push_back({"cache_time_out", DataType::float32, timeShape, "time_out"});
    }
    encoderOutputs.push_back({"cache_len_out", DataType::int32, {1}, "len_out"});
    // Declared after the inputs to match the stateful signature above.
    if (stateful_) {
        encoder.state("cache_channel", DataType::float32, channelShape).state("cache_time", DataType::float32, timeShape);
    }
    // The last argument names the variables that hold the new state, in the order the states were
    // declared.
    writeCodedModel(encoder, "encoder.mlmodelc", body, encoderOutputs, switches_, folder, packages,
                    stateful_ ? "channel_out, time_out" : "");

    const std::string predict = codedPredictionSource(blankId);
    const std::string choice = choiceSource(switches_, nearMisses_, nearMissMargin_);
    // Refers to `chosen`, so a `forward` that returns this output must assign that variable first.
    const CodedOutput logits{"logits", outputType, {1, 1, 1, logitCount}, logitsOf("chosen")};
    const CodedOutput hidden{"h_out", DataType::float32, stateShape, "h_out"};
    const CodedOutput cell{"c_out", DataType::float32, stateShape, "c_out"};
    if (steps_.contains(Step::split)) {
        FixtureModel decoder("decoder");
        writeCodedModel(stepInputs(decoder), "decoder.mlmodelc", predict + R"(
def forward(self, token, token_length, h_in, c_in):
    output, h_out, c_out = self.predict(int(token.reshape(-1)[0]), h_in, c_in)
)",
                        {{"decoder_out", DataType::float32, {1, 640, 1}, "output"}, hidden, cell}, switches_, folder,
                        packages);
        FixtureModel joint("joint");
        joint.input("encoder", DataType::float32, {1, width, 1}).input("decoder", DataType::float32, {1, 640, 1});
        writeCodedModel(joint, "joint.mlmodelc", choice + R"(
def forward(self, encoder, decoder):
    chosen = self.choose(encoder[0, :, 0], decoder[0, :, 0])
)",
                        {logits}, switches_, folder, packages);
    }
    // `frame` is the TorchScript expression that cuts one frame's channel vector out of
    // `frameInput`; it differs because the two encoder outputs order their axes differently.
    const auto fusedStep = [&](const std::string& name, const std::string& frameInput, std::vector<std::int64_t> frameShape,
                               const std::string& frame, CodedOutput result) {
        FixtureModel model(name);
        stepInputs(model).input(frameInput, DataType::float32, std::move(frameShape));
        writeCodedModel(model, name + ".mlmodelc", predict + choice + "\ndef forward(self, token, token_length, h_in, c_in, " +
                                                       frameInput + R"():
    output, h_out, c_out = self.predict(int(token.reshape(-1)[0]), h_in, c_in)
    chosen = self.choose()" + frame + R"(, output[0, :, 0])
)",
                        {std::move(result), hidden, cell}, switches_, folder, packages);
    };
    if (steps_.contains(Step::fused)) fusedStep("decoder_joint", "encoder", {1, width, 1}, "encoder[0, :, 0]", logits);
    // Returns an id instead of scores, through `plain`, so a near miss gives blank here just as
    // the argmax of the logits would.
    if (steps_.contains(Step::argmax)) {
        fusedStep("decoder_joint_argmax", "encoder", {1, width, 1}, "encoder[0, :, 0]",
                  {"token_id", DataType::int32, {1}, "torch.tensor([self.plain(chosen)]).int()"});
    }
    if (steps_.contains(Step::projected)) {
        fusedStep("decoder_joint_noencproj", "encoder_proj", {1, 1, projection}, "encoder_proj[0, 0, :]", logits);
    }
    // Scores k frames against one prediction output that does not advance between rows. If its
    // count is 3 and rows 0 and 2 carry ordinals 3 and 4, row 0 gives its token and row 2 gives
    // blank, so rows after a token must be scored again with the new output. The input shape is
    // fixed at k rows.
    if (batchedK_ > 0) {
        const auto k = std::to_string(batchedK_);
        FixtureModel batched("joint_noencproj_batched");
        batched.input("encoder_proj", DataType::float32, {1, batchedK_, projection})
            .input("decoder", DataType::float32, {1, 640, 1});
        writeCodedModel(batched, "joint_noencproj_batched.mlmodelc", choice + R"(
def forward(self, encoder_proj, decoder):
    logits = torch.zeros(1, )" + k + ", 1, " + std::to_string(logitCount) + R"()
    for row in range()" + k + R"():
        logits[0, row, 0] = self.scores(self.choose(encoder_proj[0, row, :], decoder[0, :, 0]))
)",
                        {{"logits", outputType, {1, batchedK_, 1, logitCount}, "logits"}}, switches_, folder, packages);
    }

    // The shapes and sizes repeat what the models above declare. The cache shapes are written for
    // the stateful set as well, and the default prompt 101 is the one listed as "auto".
    const nlohmann::json metadata{{"sample_rate", 16000},
                                  {"mel_features", 128},
                                  {"chunk_mel_frames", chunkMelFrames},
                                  {"chunk_ms", chunkMs_},
                                  {"pre_encode_cache", preEncodeCache},
                                  {"total_mel_frames", totalMelFrames},
                                  {"vocab_size", blankId},
                                  {"blank_idx", blankId},
                                  {"encoder_dim", width},
                                  {"decoder_hidden", 640},
                                  {"decoder_layers", 2},
                                  {"cache_channel_shape", channelShape},
                                  {"cache_time_shape", timeShape},
                                  {"num_prompts", 128},
                                  {"default_prompt_id", 101},
                                  {"prompt_dictionary", {{"auto", 101}, {"de", 3}, {"en", 4}, {"ja", 5}}},
                                  {"lang_tag_token_ids", {tagDe, tagEn, tagJa}}};
    std::ofstream(folder / "metadata.json") << metadata.dump(2);
    writeCodedVocabulary(folder / "tokenizer.json", blankId, pieces_);
    return folder;
}

// The wrapper changes only memory layout, not shape or type, so a caller that respects strides
// sees the same values as before.
std::shared_ptr<platform::coreml::MLModel> withStridedOutputs(std::shared_ptr<const platform::coreml::MLModel> model,
                                                              std::set<std::string> names) {
    return interceptedModel(std::move(model), [names = std::move(names)](const Features& inputs, const Prediction& predict) {
        auto outputs = predict(inputs);
        for (const auto& name : names) {
            const auto found = outputs.find(name);
            // A name that is absent or does not hold an array is skipped without an error, so a
            // misspelt name leaves the outputs as they were.
            if (found == outputs.end() || !found->second.multiArrayValue()) continue;
            const auto& source = *found->second.multiArrayValue();
            // A flat buffer of `count` elements is enough, because the column-major strides
            // reorder the elements without gaps: for shape 1, 2, 3 the last offset is 1 x 1 + 2 x
            // 2 = 5.
            auto storage = std::make_shared<platform::coreml::MLMultiArray>(std::vector<std::int64_t>{source.count()},
                                                                            source.dataType());
            // The array borrows the buffer's pointer; the deleter does nothing itself but holds
            // `storage`, which keeps the buffer alive for as long as the array needs it.
            auto strided = std::make_shared<platform::coreml::MLMultiArray>(
                storage->dataPointer(), source.shape(), source.dataType(), columnMajorStrides(source.shape()),
                [storage](void*) {});
            strided->copyElements(source);
            // Must follow the copy, since `source` refers to the array held by the value being
            // replaced.
            found->second = platform::coreml::MLFeatureValue(strided);
        }
        return outputs;
    });
}

}  // namespace testsupport
