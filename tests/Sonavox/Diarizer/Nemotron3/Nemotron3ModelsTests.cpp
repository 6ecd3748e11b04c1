/*
 * Checks how Nemotron3Models is loaded, from a local folder or from a hub repository, and how it
 * feeds its Core ML model and reads the outputs. The inference tests put a callback in the model's
 * place or around it, so that inputs can be inspected and a prediction refused on demand. The hub
 * tests share a fixture that publishes freshly built files and then follows the local cache
 * through repeated loads. Steps within a test build on each other: the files, markers and request
 * counts left by one are the starting point of the next, so their order matters.
 */
#include "Sonavox/Diarizer/Nemotron3/Nemotron3Models.hpp"

#include <gtest/gtest.h>

#include "Sonavox/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/CodedNemotron3.hpp"
#include "tests/support/CodedSpeakers.hpp"
#include "tests/support/InterceptedModel.hpp"
#include "tests/support/NamedPipe.hpp"
#include "tests/support/SandboxedHome.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// Values per embedding frame, and so the stride between frames in the flat arrays: frame r starts
// at index r * D.
constexpr std::int64_t D = Nemotron3Config::preEncoderDims;

// Turns the outcome into text so that one comparison covers both cases: a call that does not throw
// gives "no error", which matches no expected message. Only Nemotron3Error is caught; another
// exception escapes and fails the test. It serves for failing predictions as well as loads.
std::string loadError(const std::function<void()>& load) {
    try {
        load();
    } catch (const Nemotron3Error& error) {
        return error.what();
    }
    return "no error";
}

// Opening the stream truncates, so a repeated call replaces the earlier file and `count` is its
// whole size.
void writeBytes(const fs::path& file, std::size_t count) {
    std::ofstream(file, std::ios::binary) << std::string(count, '\0');
}

// Takes one folder from incomplete to loadable, mending a single defect at a time, so each message
// can be tied to the defect still left.
TEST(Nemotron3Models, ReadsItsAssetsByTheirSizes) {
    const testsupport::TemporaryDirectory folder;
    const auto& fast = Nemotron3Config::fast();
    testsupport::codedNemotron3Model(fast).write(folder.path());
    // The coded model is written under its own name, while the load looks for the name given by
    // the configuration.
    fs::rename(folder / "Nemotron3.mlmodelc", folder / fast.modelFileName);
    const auto prefix = std::string("Failed to load Nemotron 3 diarization model: ");
    EXPECT_EQ(loadError([&] { Nemotron3Models::load(fast, folder.path()); }),
              prefix + "Missing learnable_sil_emb.bin in " + folder.path().string());
    // A named pipe in its place is no asset, and is not opened.
    testsupport::makeNamedPipe(folder / "learnable_sil_emb.bin");
    // Filled inside the callback and compared after it, since the helper itself reports only
    // whether the load ended.
    std::string pipeError;
    EXPECT_TRUE(testsupport::endsWithoutAWriter(folder / "learnable_sil_emb.bin", [&] {
        pipeError = loadError([&] { Nemotron3Models::load(fast, folder.path()); });
    }));
    EXPECT_EQ(pipeError, prefix + "Missing learnable_sil_emb.bin in " + folder.path().string());
    fs::remove(folder / "learnable_sil_emb.bin");
    // 2044 bytes / 4 bytes per float = 511, one float short of the 512 needed.
    writeBytes(folder / "learnable_sil_emb.bin", 2044);
    EXPECT_EQ(loadError([&] { Nemotron3Models::load(fast, folder.path()); }),
              prefix + "learnable_sil_emb.bin has 511 floats, expected 512");
    // 512 floats take 2048 bytes, so 2050 leaves a remainder smaller than one float.
    writeBytes(folder / "learnable_sil_emb.bin", 2050);  // the two trailing bytes are ignored
    const auto models = Nemotron3Models::load(fast, folder.path());
    EXPECT_EQ(models.silenceEmbedding().size(), 512u);
    EXPECT_FALSE(models.preEncodeProjection());  // the monolithic graph reads no projection

    // The silence embedding from the steps above stays in the folder, so the projection is the
    // only asset the split graph lacks.
    auto split = *Nemotron3Config::preset("fast32-split");
    testsupport::codedNemotron3Model(split).write(folder.path());
    fs::rename(folder / "Nemotron3Split.mlmodelc", folder / split.modelFileName);
    const auto splitText =
        prefix + "Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " + folder.path().string();
    EXPECT_EQ(loadError([&] { Nemotron3Models::load(split, folder.path()); }), splitText);
    // 1024 x 512 floats take 2097152 bytes; this is one float less. A projection of the wrong size
    // gives the same message as an absent one, unlike the silence embedding, which reports its
    // count.
    writeBytes(folder / "pre_encode_proj_t.bin", 2097148);
    EXPECT_EQ(loadError([&] { Nemotron3Models::load(split, folder.path()); }), splitText);
    testsupport::writeCodedNemotron3Assets(folder.path(), true);
    // 1024 x 512 = 524288 floats.
    EXPECT_EQ(Nemotron3Models::load(split, folder.path()).preEncodeProjection()->size(), 524288u);

    // Only a package beside it: compiled, loaded, and no compiled copy left behind.
    const testsupport::TemporaryDirectory packaged;
    testsupport::writeCodedNemotron3Assets(packaged.path(), false);
    const auto package = testsupport::codedNemotron3Model(fast).writePackage(packaged.path());
    fs::rename(package, packaged / "Nemotron3Diarizer_fast.mlpackage");
    const testsupport::SandboxedHome home;  // a temporary folder of its own: nothing else adds to it
    const auto compiled = Nemotron3Models::load(fast, packaged.path());
    EXPECT_GT(compiled.compilationDuration(), 0);
    EXPECT_TRUE(fs::is_empty(home.temporary()));  // no compiled copy left
    // With the package gone the folder must hold no model at all. Had the load above stored its
    // compiled model beside the package, this one would find it and succeed.
    fs::remove_all(packaged / "Nemotron3Diarizer_fast.mlpackage");
    EXPECT_EQ(
        loadError([&] { Nemotron3Models::load(fast, packaged.path()); }),
        prefix + "Neither Nemotron3Diarizer_fast.mlmodelc nor its .mlpackage found at " + packaged.path().string());
}

// Zero outputs of the shapes the split graph gives.
testsupport::FixtureModel::Features zeroOutputs(const Nemotron3Config& config) {
    // The high-resolution output has eight rows for each packed frame; both outputs have eight
    // speaker columns.
    const auto packed = config.packedFrames();
    return {{"speaker_preds",
             std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, packed, 8}, MLMultiArrayDataType::float32)},
            {"speaker_preds_10ms", std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, packed * 8, 8},
                                                                  MLMultiArrayDataType::float32)}};
}

// A model with the coded model's description whose outputs `body` gives.
Nemotron3Models scriptedModels(const Nemotron3Config& config, testsupport::FixtureModel::Body body,
                               testsupport::CodedNemotron3Options options = {}) {
    auto model = testsupport::codedNemotron3Model(config, options).scripted(std::move(body));
    std::optional<std::vector<float>> projection;
    // Only a split configuration gets a projection; the monolithic one is built with an empty
    // optional.
    if (config.splitGraph) projection = testsupport::codedNemotron3Projection();
    return Nemotron3Models(config, std::move(model), testsupport::codedNemotron3Silence(), std::move(projection), 0);
}

TEST(Nemotron3Models, PacksTheValidFramesForTheSplitGraph) {
    auto config = *Nemotron3Config::preset("fast32-split");  // 36-frame window, 340 packed frames
    // Holds the inputs of the latest prediction. The body keeps references to this and to
    // `config`, so both are declared before `models` and outlive it.
    testsupport::FixtureModel::Features seen;
    auto models = scriptedModels(config, [&](const auto& inputs, auto*) {
        seen = inputs;
        return zeroOutputs(config);
    });
    Nemotron3StreamingState state(config);
    std::vector<float> chunk(static_cast<std::size_t>(config.chunkMelFrames() * 128), 0.0f);
    // Encoder frame 0: speaker 3's low tone at -5 in mel frame 2 -> embedding value (2 x 8 + 3) x 2.
    const auto band = testsupport::CodedSpeakers::melBands(128)[3][0];
    // The chunk is laid out mel frame by mel frame with 128 bins each, so this is mel frame 2,
    // speaker 3's first band.
    chunk[2 * 128 + band] = -5.0f;
    // Five mel frames make one encoder frame, as ceil(5 / 8) = 1. The cache and FIFO are still
    // empty, so that frame lands in packed row 0.
    const auto output = models.runSplit(chunk, 5, state);
    EXPECT_EQ(output.chunkLength, 1);
    // The embeddings span the whole 36-frame window although only one frame is valid; chunkLength
    // tells how many count.
    ASSERT_EQ(output.chunkEmbeddings.size(), static_cast<std::size_t>(36 * D));
    EXPECT_EQ(output.chunkEmbeddings[(2 * 8 + 3) * 2], -5.0f);
    const auto packed = seen.at("packed").multiArrayValue()->floats();
    EXPECT_EQ(packed[(2 * 8 + 3) * 2], -5.0f);
    // Every row after the single valid frame must be zero, even though the window has 35 more
    // frames.
    EXPECT_TRUE(std::all_of(packed.begin() + D, packed.end(), [](float v) { return v == 0; }));
    const auto bias = seen.at("attn_bias").multiArrayValue()->floats();
    const auto mask = seen.at("output_mask").multiArrayValue()->floats();
    // One packed frame is in use: entry 0 is open to attention and unmasked, while the padding
    // after it gets a bias of -30000 and a mask of 0.
    EXPECT_EQ(bias[0], 0.0f);
    EXPECT_EQ(bias[1], -30000.0f);
    EXPECT_EQ(bias.back(), -30000.0f);
    EXPECT_EQ(mask[0], 1.0f);
    EXPECT_EQ(mask[1], 0.0f);

    // Cache, FIFO, then the chunk's valid frames: 2 + 3 + ceil(17 / 8).
    state.spkcacheLength = 2;
    // Both arrays are flat buffers whose lengths tell how many frames count, so setting the
    // lengths is enough to bring their rows into the packing.
    state.fifoLength = 3;
    // Marks the second cache frame, expected in packed row 1.
    state.spkcache[D] = 7;
    // Marks the third FIFO frame, expected in packed row 2 + 2 = 4, after the two cache frames.
    state.fifo[2 * D] = 8;
    EXPECT_EQ(models.runSplit(chunk, 17, state).chunkLength, 3);
    const auto second = seen.at("packed").multiArrayValue()->floats();
    EXPECT_EQ(second[1 * D], 7.0f);
    EXPECT_EQ(second[4 * D], 8.0f);
    // The chunk begins at row 5, behind 2 cache and 3 FIFO frames. Its value keeps the same offset
    // of 38 within the frame.
    EXPECT_EQ(second[5 * D + (2 * 8 + 3) * 2], -5.0f);
    const auto mask2 = seen.at("output_mask").multiArrayValue()->floats();
    // The mask has a one for each packed frame: 2 + 3 + 3 = 8.
    EXPECT_EQ(std::count(mask2.begin(), mask2.end(), 1.0f), 8);
    // No mel frames is valid input and gives a chunk of length 0, even with frames in the cache
    // and FIFO.
    EXPECT_EQ(models.runSplit(chunk, 0, state).chunkLength, 0);

    const auto monolithic = scriptedModels(Nemotron3Config::fast(),
                                           [](const auto&, auto*) { return zeroOutputs(Nemotron3Config::fast()); });
    EXPECT_EQ(loadError([&] { monolithic.runSplit(chunk, 5, state); }),
              "Invalid Nemotron 3 diarization state: runSplit called on a non-split configuration");
}

TEST(Nemotron3Models, PredictsIntoBuffersOfTheDeclaredTypeUntilTheyAreRejected) {
    const auto& config = Nemotron3Config::fast();
    const testsupport::TemporaryDirectory folder;
    Nemotron3StreamingState state(config);
    std::vector<float> chunk(static_cast<std::size_t>(config.chunkMelFrames() * 128), -16.0f);
    const auto band = testsupport::CodedSpeakers::melBands(128);
    // Eight mel frames make up one encoder frame, so filling all eight makes speaker 5 active
    // throughout the first one; all else stays at -16.
    for (int frame = 0; frame < 8; ++frame) {  // speaker 5 sounds through encoder frame 0
        chunk[frame * 128 + band[5][0]] = -4.0f;
        chunk[frame * 128 + band[5][1]] = -4.0f;
    }
    // Runs once with float32 outputs and once with float16 ones; the results must agree within the
    // same tolerance.
    for (const bool half : {false, true}) {
        const auto model = testsupport::codedNemotron3Model(config, {.float16Outputs = half}).load(folder.path());
        int calls = 0;
        // Only the float16 pass has its first prediction refused; the float32 pass runs
        // undisturbed.
        bool rejectOnce = half;
        auto watched = testsupport::interceptedModel(model, [&](const auto& inputs, const auto& predict) {
            // Counted before the throw, so a refused prediction counts as a call too.
            ++calls;
            if (rejectOnce) {
                rejectOnce = false;
                throw std::runtime_error("backing refused");
            }
            return predict(inputs);
        });
        const Nemotron3Models models(config, watched, testsupport::codedNemotron3Silence(), std::nullopt, 0);
        for (int run = 0; run < 2; ++run) {
            // 104 mel frames / 8 = 13 encoder frames, the full window of this configuration.
            const auto output = models.run(chunk, 104, state);
            EXPECT_EQ(output.chunkLength, 13);
            // 317 packed frames are 264 of cache, 40 of FIFO and 13 of chunk; each has 8
            // high-resolution rows of 8 speakers.
            ASSERT_EQ(output.highResPredictions.size(), static_cast<std::size_t>(317 * 8 * 8));
            // The cache and FIFO are empty, so row 0 belongs to the chunk's first frame and the
            // index is the speaker: 5 sounds, 4 does not.
            EXPECT_NEAR(output.highResPredictions[5], 0.95f, 1e-3);
            EXPECT_NEAR(output.highResPredictions[4], 0.05f, 1e-3);
            EXPECT_NEAR(output.predictions[5], 0.95f, 1e-3);
            // Mel frame 0, speaker 5, first band: index 10.
            EXPECT_EQ(output.chunkEmbeddings[(0 * 8 + 5) * 2], -4.0f);
        }
        // With a refusal the first run takes two calls and the second run one. A third attempt
        // with buffers would raise the count.
        EXPECT_EQ(calls, half ? 3 : 2);  // rejected, retried without buffers, then none again
    }

    // A model without the embeddings output: its buffer holds whatever it held, so the output is
    // read from there; the instance then has no buffer for it once the buffers are off.
    const auto without = testsupport::codedNemotron3Model(config, {.withoutEmbeddings = true}).load(folder.path());
    bool reject = true;
    auto rejecting = testsupport::interceptedModel(without, [&](const auto& inputs, const auto& predict) {
        // std::exchange hands back the old value while clearing the flag, so only the first call
        // throws and the retry within the same run reaches the model.
        if (std::exchange(reject, false)) throw std::runtime_error("backing refused");
        return predict(inputs);
    });
    const Nemotron3Models models(config, rejecting, testsupport::codedNemotron3Silence(), std::nullopt, 0);
    // The refusal is absorbed by the retry, and the error comes from the retry's outputs, which
    // lack the embeddings.
    EXPECT_EQ(loadError([&] { models.run(chunk, 104, state); }),
              "Nemotron 3 diarization inference failed: Missing chunk_pre_encode_embs output");
}

// Publishes coded models on the hub of the base fixture and gives access to the cache folder that
// the loads fill.
class Nemotron3ModelsLoading : public ModelHubTest {
protected:
    fs::path repository() const { return models() / "nemotron-3-diarization"; }

    // Adds one graph and the assets to what is already published. The model goes under the
    // configuration's hub subdirectory, the assets to the root of the repository, which is where
    // the load asks for them.
    void serve(bool split) {
        const auto config = split ? *Nemotron3Config::preset("fast32-split") : Nemotron3Config::fast();
        const auto compiled = testsupport::codedNemotron3Model(config).write(built_.path());
        auto files = testsupport::folderFiles(compiled, config.hubSubdirectory() + "/" + config.modelFileName);
        // Both assets are published for either graph, so a projection absent from the cache means
        // that it was not asked for, not that the hub had none.
        testsupport::writeCodedNemotron3Assets(built_ / "assets", true);
        for (const auto* asset : {"learnable_sil_emb.bin", "pre_encode_proj_t.bin"}) {
            files.push_back({asset, readFile(built_ / "assets" / asset)});
        }
        // Files accumulate over calls and the whole list is served again, so serving the second
        // graph keeps the first available.
        served_.insert(served_.end(), files.begin(), files.end());
        testsupport::serveRepository(hub_, "Velarim/nemotron-3-diarization-coreml", "main", served_);
    }
    // Names of the requested files in request order, without their folders.
    std::vector<std::string> fetched() const {
        std::vector<std::string> paths;
        for (const auto& request : testsupport::fileRequests(hub_)) paths.push_back(fs::path(request.path).filename());
        return paths;
    }

    // Where models and assets are built before being served, apart from the cache, so clearing the
    // cache cannot touch them.
    testsupport::TemporaryDirectory built_;
    std::vector<testsupport::RepositoryFile> served_;
};

// Follows one cache through a first download, a repair, three marker states and a switch to the
// split graph.
TEST_F(Nemotron3ModelsLoading, FetchesOnlyWhatIsMissingAndDiscardsAnotherRelease) {
    serve(false);
    serve(true);
    const auto& fast = Nemotron3Config::fast();
    Nemotron3Models::loadFromHuggingFace(fast, models(), platform::coreml::MLComputeUnits::all, recorder());
    EXPECT_TRUE(fs::exists(repository() / "monolithic/v2/Nemotron3Diarizer_fast.mlmodelc/coremldata.bin"));
    EXPECT_TRUE(fs::exists(repository() / "learnable_sil_emb.bin"));
    EXPECT_FALSE(fs::exists(repository() / "pre_encode_proj_t.bin"));  // the monolithic graph needs none
    EXPECT_EQ(readFile(repository() / ".sonavox-nemotron3-weights"), "ga-2026-09-23\n");
    EXPECT_EQ(log_->messagesContaining("Downloading monolithic/v2/Nemotron3Diarizer_fast.mlmodelc from "
                                       "Velarim/nemotron-3-diarization-coreml...")
                  .size(),
              1u);
    EXPECT_FALSE(progress().empty());

    // A missing asset alone is fetched, without progress reports.
    fs::remove(repository() / "learnable_sil_emb.bin");
    // Requests and progress reports are recorded for the whole test, so their counts before the
    // second load separate its share from the first's.
    const auto requests = testsupport::fileRequests(hub_).size();
    const auto reports = progress().size();
    Nemotron3Models::loadFromHuggingFace(fast, models(), platform::coreml::MLComputeUnits::all, recorder());
    const auto all = fetched();
    // The requests after the earlier count are those of this load alone: the model and the marker
    // were in place, so a single file is fetched.
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(requests), all.end()),
              std::vector<std::string>{"learnable_sil_emb.bin"});
    EXPECT_EQ(progress().size(), reports);

    // A marker with trailing blanks is the current release; other text, or none, is not.
    std::ofstream(repository() / ".sonavox-nemotron3-weights") << "ga-2026-09-23 \n\n";
    // A witness: the folder survives if the cache is kept and vanishes if it is discarded.
    fs::create_directories(repository() / "keep");
    Nemotron3Models::discardStaleCache(repository());
    EXPECT_TRUE(fs::exists(repository() / "keep"));
    std::ofstream(repository() / ".sonavox-nemotron3-weights") << "ga-2025-01-01\n";
    // Another release's text removes the whole repository folder, not just the marker, and the log
    // quotes that text.
    Nemotron3Models::discardStaleCache(repository());
    EXPECT_FALSE(fs::exists(repository()));
    EXPECT_EQ(log_->messagesContaining("Cached Nemotron 3 models are from ga-2025-01-01; replacing with "
                                       "ga-2026-09-23.")
                  .size(),
              1u);
    // Creating the witness brings back the repository folder without a marker. The cache is then
    // taken for an unnamed earlier release.
    fs::create_directories(repository() / "keep");
    Nemotron3Models::discardStaleCache(repository());
    EXPECT_FALSE(fs::exists(repository()));
    EXPECT_EQ(log_->messagesContaining("Cached Nemotron 3 models are from an earlier release; replacing with "
                                       "ga-2026-09-23.")
                  .size(),
              1u);

    // The split graph fetches its projection too.
    const auto split = *Nemotron3Config::preset("fast32-split");
    // The cache was just discarded, so this load starts from nothing and must fetch the graph, the
    // silence embedding and the projection.
    const auto loaded = Nemotron3Models::loadFromHuggingFace(split, models());
    EXPECT_TRUE(fs::exists(repository() / "split/Nemotron3Diarizer_s32_split.mlmodelc/coremldata.bin"));
    EXPECT_EQ(loaded.preEncodeProjection()->size(), 524288u);
}

// A marker that cannot be read as text names no release: the load clears the cache, fetches the
// set again and goes on, however the marker came to be damaged.
TEST_F(Nemotron3ModelsLoading, ADamagedMarkerClearsTheCacheAndTheLoadGoesOn) {
    serve(false);
    const auto& fast = Nemotron3Config::fast();
    const auto marker = repository() / ".sonavox-nemotron3-weights";
    // Each entry puts something unreadable at the marker's path; the loop clears that path first,
    // so that creating it there succeeds.
    const std::vector<std::pair<std::string, std::function<void()>>> damages{
        {"a folder", [&] { fs::create_directories(marker / "inside"); }},
        // Reading a process's memory from address 0 fails, for root too.
        {"an unreadable file", [&] { fs::create_symlink("/proc/self/mem", marker); }},
        {"bytes that are not UTF-8", [&] { std::ofstream(marker, std::ios::binary) << "ga-2026-\xff\xfe-23\n"; }},
        // Opening it would wait for a writer.
        {"a named pipe", [&] { testsupport::makeNamedPipe(marker); }},
    };
    // The log runs through all rounds, so the expected number of messages grows by one with each
    // damage.
    std::size_t replaced = 0;
    for (const auto& [damage, make] : damages) {
        SCOPED_TRACE(damage);
        // Makes sure that the round starts from a complete cache with a good marker, so the damage
        // is the only reason to fetch again.
        Nemotron3Models::loadFromHuggingFace(fast, models());
        fs::remove(marker);
        make();
        // A file that no download would bring back, so its absence shows that the folder was
        // cleared rather than filled in.
        std::ofstream(repository() / "stale") << "from an earlier release";
        const auto requests = testsupport::fileRequests(hub_).size();
        std::optional<Nemotron3Models> loaded;
        // Every damage runs under this check, but it matters for the pipe, where a plain open for
        // reading blocks until a writer comes.
        EXPECT_TRUE(testsupport::endsWithoutAWriter(marker, [&] { loaded = Nemotron3Models::loadFromHuggingFace(fast, models()); }))
            << "the load waited on the marker";
        EXPECT_EQ(loaded->silenceEmbedding().size(), 512u);
        EXPECT_FALSE(fs::exists(repository() / "stale"));
        EXPECT_GT(testsupport::fileRequests(hub_).size(), requests) << "the set was not fetched again";
        EXPECT_EQ(readFile(marker), "ga-2026-09-23\n");
        EXPECT_EQ(log_->messagesContaining("Cached Nemotron 3 models are from an earlier release; replacing with "
                                           "ga-2026-09-23.")
                      .size(),
                  ++replaced);
    }
}

// A write through the fixed temporary name would follow the link and change a file outside the
// cache, which the test detects by its text.
TEST_F(Nemotron3ModelsLoading, WritesItsMarkerInOneStepWhateverStandsBesideIt) {
    serve(false);
    const auto& fast = Nemotron3Config::fast();
    Nemotron3Models::loadFromHuggingFace(fast, models());
    // Another writer's fixed temporary name, here a link out of the cache.
    std::ofstream(built_ / "elsewhere") << "untouched";
    fs::create_symlink(built_ / "elsewhere", repository() / ".sonavox-nemotron3-weights.tmp");
    // The cache is complete by now, and the load must still leave a proper marker with the link
    // beside it.
    Nemotron3Models::loadFromHuggingFace(fast, models());
    EXPECT_EQ(readFile(built_ / "elsewhere"), "untouched");
    // symlink_status does not follow links, so a link moved into the marker's place would fail
    // here even if it led to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(repository() / ".sonavox-nemotron3-weights")));
    EXPECT_EQ(readFile(repository() / ".sonavox-nemotron3-weights"), "ga-2026-09-23\n");
}

}  // namespace
}  // namespace sonavox
