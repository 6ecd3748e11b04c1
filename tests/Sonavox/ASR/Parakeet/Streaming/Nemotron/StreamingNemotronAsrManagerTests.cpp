/*
 * Runs the Nemotron streaming engine on synthetic speech with planted token ids and checks text,
 * timings, encoder input, retries, load-time refusals and downloads. The usual path is to write a
 * model set, load it, append audio, let whole chunks decode, and have finish decode the rest.
 * Token frames are 80 ms long, so chunks of 560, 1120 and 2240 ms hold 7, 14 and 28 of them. Some
 * tests wrap a loaded model to record its inputs or make one call fail, and the wrapper has to be
 * registered before loading.
 */
#include "Sonavox/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/Shared/CaseIterable.hpp"
#include "platform/AVFAudio/AVAudioPCMBuffer.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/CodedNemotron.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/HubRepository.hpp"
#include "tests/support/InterceptedModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using testsupport::CodedNemotron;
using testsupport::CodedSpeech;
using Size = NemotronChunkSize;

std::shared_ptr<platform::avfaudio::AVAudioPCMBuffer> mono(std::span<const float> samples) {
    return testsupport::floatPCMBuffer(samples, 1, 16000, false);
}

// An engine whose models named in `around` go through an interception.
class InterceptedNemotron : public StreamingNemotronAsrManager {
public:
    // Keyed by file name without folders and looked up while loading, so entries must be in place
    // before loadModels; later ones have no effect on loaded models.
    std::map<std::string, testsupport::Interception> around;

protected:
    std::shared_ptr<const platform::coreml::MLModel> loadModel(
        const std::filesystem::path& file, const platform::coreml::MLModelConfiguration& configuration) const override {
        auto model = StreamingNemotronAsrManager::loadModel(file, configuration);
        const auto found = around.find(file.filename().string());
        return found == around.end() ? model : testsupport::interceptedModel(model, found->second);
    }
};

// Puts the ids after two quiet frames, with one or two quiet frames after each in turn, then pads
// to `frames`. Ids 5, 6, 7 land in frames 2, 4 and 7. `frames` must be at least what the ids use:
// 12 ids take 2 + 12 + 12 + 6 = 32.
CodedSpeech speechOf(int frames, std::vector<int> ids) {
    CodedSpeech speech;
    speech.quiet(2);
    for (std::size_t i = 0; i < ids.size(); ++i) speech.ordinalToken(ids[i]).quiet(1 + static_cast<int>(i % 2));
    speech.quiet(frames - speech.frameCount());
    return speech;
}

TEST(StreamingNemotronAsrManager, StreamsGiveTheTextAndTimingsAtEveryChunkSizeFusedAndSplit) {
    std::vector<int> ids;
    // Every fourth id is 17, so one token keeps returning among changing ones: 17, 201, 202, 203,
    // 17, 205.
    for (int i = 0; i < 60; ++i) ids.push_back(i % 4 == 0 ? 17 : 200 + i);
    // 250 is no multiple of 28, 14 or 7, so finish has a short remainder to decode at all three
    // sizes. The ids use 152 frames and the rest is quiet.
    const auto speech = speechOf(250, ids);
    for (const auto size : allCases<Size>()) {
        for (const bool fused : {false, true}) {
            SCOPED_TRACE(::testing::Message() << rawValue(size) << (fused ? " fused" : " split"));
            testsupport::TemporaryDirectory folder;
            CodedNemotron set(size);
            if (fused) set.withFusedModel();
            set.write(folder.path());
            StreamingNemotronAsrManager engine(std::nullopt, size);
            engine.loadModels(folder.path());
            EXPECT_EQ(engine.displayName(), "Nemotron 0.6B (" + std::to_string(rawValue(size)) + "ms)");
            std::vector<std::string> partials;
            engine.setPartialCallback([&](const std::string& text) { partials.push_back(text); });
            // 20 ms buffers.
            const auto samples = speech.samples();
            for (std::size_t start = 0; start < samples.size(); start += 320) {
                engine.process(*mono(std::span(samples).subspan(start, std::min<std::size_t>(320, samples.size() - start))));
            }
            const auto [text, timings] = engine.finishWithTokenTimings();
            EXPECT_EQ(text, set.text(speech.ids()));
            ASSERT_EQ(timings.size(), speech.planted().size());
            for (std::size_t i = 0; i < timings.size(); ++i) {
                EXPECT_EQ(timings[i].tokenId, speech.planted()[i].id);
                // The planted frame counts from the start of the stream, so the engine must add up
                // the frames of earlier chunks. The comparison is exact because both sides are a
                // frame number × 0.08.
                EXPECT_EQ(timings[i].startTime, static_cast<double>(speech.planted()[i].frame) * 0.08);
                EXPECT_EQ(timings[i].confidence, 1.0f);
            }
            ASSERT_FALSE(partials.empty());
            // Partials hold the whole text so far, so the last one equals the final text.
            EXPECT_EQ(partials.back(), text);
            // The utterance has ended, and a second finish has nothing left to return.
            EXPECT_EQ(engine.finish(), "");
        }
    }
}

TEST(StreamingNemotronAsrManager, WholeChunksOnlyAndFinishDecodesEverythingLeft) {
    testsupport::TemporaryDirectory folder;
    CodedNemotron(Size::ms560).write(folder.path());
    StreamingNemotronAsrManager engine(std::nullopt, Size::ms560);
    engine.loadModels(folder.path());
    // Two and a half chunks: two decode, half stays; then three more whole chunks only at finish.
    const auto speech = speechOf(7 * 6, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    const auto samples = speech.samples();
    // process returns an empty string even when it has decoded tokens; the text comes from finish,
    // the partial callback or getPartialTranscript.
    EXPECT_EQ(engine.process(*mono(std::span(samples).first(8960 * 5 / 2))), "");
    EXPECT_EQ(engine.processedChunks(), 2);
    engine.appendAudio(*mono(std::span(samples).subspan(8960 * 5 / 2)));
    EXPECT_EQ(engine.finish(), CodedNemotron(Size::ms560).text(speech.ids()));
    // 42 frames at 7 per chunk make 6 chunks, 2 from process and 4 from finish.
    EXPECT_EQ(engine.processedChunks(), 6);
}

TEST(StreamingNemotronAsrManager, TheEncoderSeesNineCacheColumnsThenTheChunkWithoutItsLastFrame) {
    testsupport::TemporaryDirectory folder;
    CodedNemotron(Size::ms560).write(folder.path());
    // Declared before the engine because the interception writes to it by reference.
    std::vector<std::vector<float>> inputs;
    InterceptedNemotron engine;
    engine.around["encoder_int8.mlmodelc"] = [&](const testsupport::Features& in, const testsupport::Prediction& predict) {
        // The features are recorded before the real prediction runs, as the encoder is about to
        // see them.
        inputs.push_back(in.at("mel").multiArrayValue()->floats());
        return predict(in);
    };
    // The engine was built without a chunk size; the metadata in the folder makes it run 560 ms
    // chunks.
    engine.loadModels(folder.path());
    inputs.clear();  // the load-time probe
    const auto samples = testsupport::sineWave(700, 16000, 8960 * 2);
    engine.process(*mono(samples));
    ASSERT_EQ(inputs.size(), 2u);
    const NemotronMelExtractor extractor(128);
    const auto first = extractor.melSpectrogram(std::span(samples).first(8960))->floats();
    // A chunk yields 8960 / 160 + 1 = 57 mel frames. The encoder takes 65 columns: 9 from the
    // cache and 56 from the chunk.
    const std::int64_t total = 65, frames = 57;
    // Every ninth band is enough to show a shifted row or column.
    for (std::int64_t m = 0; m < 128; m += 9) {
        for (std::int64_t j = 0; j < 9; ++j) {
            // Nothing precedes the first chunk, so its cache columns are zero.
            EXPECT_EQ(inputs[0][m * total + j], 0.0f);
            // The second chunk starts with the first one's frames 48 to 56. Frame 56 is therefore
            // in the cache although the first chunk's own input left it out.
            EXPECT_EQ(inputs[1][m * total + j], first[m * frames + frames - 9 + j]) << m << " " << j;
        }
        // Chunk frames 0-55 fill columns 9-64; frame 56 is left out.
        EXPECT_EQ(inputs[0][m * total + 64], first[m * frames + 55]);
    }
}

TEST(StreamingNemotronAsrManager, AChunkFailingInItsFrameLoopIsRetriedExactly) {
    testsupport::TemporaryDirectory folder;
    CodedNemotron(Size::ms560).write(folder.path());
    InterceptedNemotron engine;
    std::atomic<int> calls = 0;
    engine.around["joint.mlmodelc"] = [&](const testsupport::Features& in, const testsupport::Prediction& predict) {
        // Chunk 0 takes 9 calls: one for each of its 7 frames and one more for each of its 2
        // tokens. Chunk 1 uses calls 10 and 11 on frame 7, which holds w7, so call 12 fails on the
        // frame after it.
        if (++calls == 12) throw std::runtime_error("joint fails once");
        return predict(in);
    };
    engine.loadModels(folder.path());
    const auto speech = speechOf(7 * 4, {5, 6, 7, 8, 9, 10, 11, 12});
    engine.appendAudio(*mono(speech.samples()));
    // The text read next must not contain w7, or the retry would add it a second time.
    EXPECT_ANY_THROW(engine.processBufferedAudio());
    const auto before = engine.getPartialTranscript();
    // No audio is appended again: the failed chunk is still buffered and is decoded from its
    // start, with the decoder state it began with.
    engine.processBufferedAudio();
    EXPECT_EQ(engine.finish(), CodedNemotron(Size::ms560).text(speech.ids()));
    // Chunk 0 gave w5 and w6; chunk 1 had emitted w7 when its joint failed.
    EXPECT_EQ(before, "w5 w6");
}

TEST(StreamingNemotronAsrManager, TimingsContinueAfterFinishAndRestartAfterReset) {
    testsupport::TemporaryDirectory folder;
    // Without metadata.json the engine uses the built-in configuration, which describes 2240 ms
    // chunks.
    CodedNemotron(Size::ms2240).withoutMetadata().write(folder.path());
    StreamingNemotronAsrManager engine;
    engine.loadModels(folder.path());
    EXPECT_EQ(engine.config().chunkMelFrames, 224);
    // A token in frame 3 of the second chunk (28 frames each): 2.48 s.
    CodedSpeech first, second;
    first.quiet(28);
    // 3 + 1 + 24 frames fill exactly one chunk, as the 28 quiet frames did before.
    second.quiet(3).ordinalToken(9).quiet(24);
    engine.appendAudio(*mono(first.samples()));
    engine.processBufferedAudio();
    engine.appendAudio(*mono(second.samples()));
    const auto [text, timings] = engine.finishWithTokenTimings();
    ASSERT_EQ(timings.size(), 1u);
    // Frame 28 + 3 = 31 starts at 2.48 s. The token ends one frame later, at 2.56 s.
    EXPECT_EQ(timings[0].startTime, 31 * 0.08);
    EXPECT_DOUBLE_EQ(timings[0].endTime, 2.56);
    engine.reset();
    CodedSpeech again;
    again.quiet(1).ordinalToken(4).quiet(26);
    engine.appendAudio(*mono(again.samples()));
    // Counting starts again at frame 0 after the reset, so frame 1 is 0.08 s and not an offset
    // into the earlier stream.
    EXPECT_EQ(engine.finishWithTokenTimings().second.at(0).startTime, 0.08);
}

TEST(StreamingNemotronAsrManager, LoadingRefusesSilentEncodersAndUnrunnableMetadata) {
    testsupport::TemporaryDirectory zero;
    CodedNemotron(Size::ms560).switches({.zeroEncoder = true}).write(zero.path());
    try {
        StreamingNemotronAsrManager(std::nullopt, Size::ms560).loadModels(zero.path());
        ADD_FAILURE() << "a silent encoder loaded";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::encoderInstantiationFailed);
        // rfind with position 0 tests for a prefix, so whatever detail follows in the message is
        // left open.
        EXPECT_EQ(std::string(error.what()).rfind("Encoder ANE program failed to instantiate: Nemotron int8 encoder returned "
                                                  "all-zero output on a load-time probe", 0), 0u);
    }
    // The configuration stores both values as read, so the refusal has to come from loadModels.
    // The total of 3 is smaller than the chunk itself.
    for (const auto& [key, value] : {std::pair{"blank_idx", "99999999999"}, {"total_mel_frames", "3"}}) {
        testsupport::TemporaryDirectory folder;
        CodedNemotron(Size::ms560).write(folder.path());
        // The file is read completely before the stream below truncates it.
        auto metadata = nlohmann::json::parse(std::ifstream(folder / "metadata.json"));
        // The text is parsed so that it goes in as a number. As a JSON string it would be ignored
        // in favour of the default, and loading would not be put to the test.
        metadata[key] = nlohmann::json::parse(value);
        std::ofstream(folder / "metadata.json") << metadata.dump();
        try {
            StreamingNemotronAsrManager(std::nullopt, Size::ms560).loadModels(folder.path());
            ADD_FAILURE() << key;
        } catch (const ASRError& error) {
            EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed) << key;
        }
    }
    StreamingNemotronAsrManager unloaded;
    // Both calls need models even with no audio pending, while reset and reading the partial text
    // work without them.
    EXPECT_THROW(unloaded.processBufferedAudio(), ASRError);
    EXPECT_THROW(unloaded.finish(), ASRError);
    EXPECT_NO_THROW(unloaded.reset());
    EXPECT_EQ(unloaded.getPartialTranscript(), "");
}

TEST(StreamingNemotronAsrManager, MissingOutputsNameTheirStep) {
    // One output is removed per round, and the message must name the step that missed it. The
    // fused round needs the fused model in the set, or its decoder_joint would not be there to
    // run.
    for (const auto& [model, output, fused, message] :
         {std::tuple{"decoder.mlmodelc", "decoder_out", false, "Decoder failed"},
          {"joint.mlmodelc", "logits", false, "Joint failed"},
          {"decoder_joint.mlmodelc", "h_out", true, "Fused decoder_joint failed"},
          {"encoder/encoder_int8.mlmodelc", "encoded", false, "Encoder failed to produce output"}}) {
        SCOPED_TRACE(model);
        testsupport::TemporaryDirectory folder;
        CodedNemotron set(Size::ms560);
        if (fused) set.withFusedModel();
        set.switches({.droppedOutputs = {{model, output}}}).write(folder.path());
        StreamingNemotronAsrManager engine(std::nullopt, Size::ms560);
        if (std::string(output) == "encoded") {
            // The load-time probe already runs the encoder, so this round fails while loading and
            // has no decoding part.
            EXPECT_THROW(engine.loadModels(folder.path()), ASRError);
            continue;
        }
        engine.loadModels(folder.path());
        // Eight frames hold one whole 7-frame chunk, with the token in frame 2, so
        // processBufferedAudio does reach the decoder and the joint.
        engine.appendAudio(*mono(speechOf(8, {3}).samples()));
        try {
            engine.processBufferedAudio();
            ADD_FAILURE() << "no error";
        } catch (const ASRError& error) {
            EXPECT_EQ(std::string(error.what()), std::string("ASR processing failed: ") + message);
        }
    }
}

TEST(StreamingNemotronAsrManager, TenSymbolsPerFrameAtMost) {
    testsupport::TemporaryDirectory folder;
    // The joint answers with token 42 and never with blank, so without a limit the first frame
    // would not end.
    CodedNemotron(Size::ms560).switches({.neverBlankToken = 42}).write(folder.path());
    StreamingNemotronAsrManager engine(std::nullopt, Size::ms560);
    engine.loadModels(folder.path());
    engine.appendAudio(*mono(std::vector<float>(8960, 0.0f)));
    engine.processBufferedAudio();
    // 8960 samples are 7 frames, and at 10 symbols each that makes 70 tokens even from silence.
    EXPECT_EQ(engine.getTokenTimings().size(), 7u * 10u);
}

// The joint takes element (0, h, 0, ...) of the decoder's output, also where the hidden axis does
// not lie one element apart.
TEST(StreamingNemotronAsrManager, DecoderOutputsWithTrailingDimensionsDecode) {
    const auto speech = speechOf(14, {3, 4, 5});
    // In a dense row-major layout the hidden elements are 1 apart for the first two shapes, 2
    // apart for {1, 640, 2} and 6 apart for {1, 640, 3, 2}. Reading 640 consecutive values would
    // pick wrong ones in the last two.
    for (const auto& shape : {std::vector<std::int64_t>{1, 640, 1, 1}, {1, 640, 1, 1, 1}, {1, 640, 2}, {1, 640, 3, 2}}) {
        SCOPED_TRACE(shape.size());
        testsupport::TemporaryDirectory folder;
        CodedNemotron set(Size::ms560);
        set.decoderOutputShape(shape).write(folder.path());
        StreamingNemotronAsrManager engine(std::nullopt, Size::ms560);
        engine.loadModels(folder.path());
        engine.appendAudio(*mono(speech.samples()));
        EXPECT_EQ(engine.finish(), set.text(speech.ids()));
    }
}

class StreamingNemotronHubTest : public ModelHubTest {};

TEST_F(StreamingNemotronHubTest, ASilentEncoderIsDownloadedOnceMoreBeforeTheErrorArrives) {
    // The repository as the catalogue lists it: the fused model and a preprocessor beside the set.
    const auto staging = folder_ / "staging";
    // The encoder on the hub is itself silent, so a fresh download cannot cure it and the error
    // must reach the caller in the end.
    CodedNemotron(Size::ms1120).withFusedModel().switches({.zeroEncoder = true}).write(staging);
    writeFile(staging / "preprocessor.mlmodelc" / "coremldata.bin", "{}");
    const auto repository = repo(Size::ms1120);
    // The files are listed under the variant's sub-path, where the engine looks for them in the
    // repository.
    testsupport::serveRepository(hub_, std::string(remotePath(repository)), std::string(revision(repository)),
                                 testsupport::folderFiles(staging, std::string(*subPath(repository))));
    StreamingNemotronAsrManager engine(std::nullopt, Size::ms1120);
    EXPECT_THROW(engine.loadModels(), ASRError);
    int encoderDownloads = 0;
    for (const auto& request : testsupport::fileRequests(hub_)) {
        // One file stands for the whole encoder, so the sum counts downloads and not files.
        encoderDownloads += request.path.find("encoder_int8.mlmodelc/coremldata.bin") != std::string::npos;
    }
    // The first download and one repeat. One would mean that no retry took place, three that the
    // retry does not stop.
    EXPECT_EQ(encoderDownloads, 2);
}

}  // namespace
}  // namespace sonavox
