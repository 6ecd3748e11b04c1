/*
 * Checks the wrapper around the Core ML main model with a small fixture model instead of a real
 * export. The first tests script that fixture: a callback captures the features the wrapper feeds
 * and returns whatever outputs the test has set up, so padding, output lookup and error messages
 * can be checked without inference. The geometry and compute-unit tests never run a model and look
 * only at metadata, configuration and memory size. The loading tests write a runnable fixture to
 * disk, then load it as a local package and as a bundle served by a fake hub.
 */
#include "Sonavox/Diarizer/Sortformer/SortformerModels.hpp"

#include <gtest/gtest.h>

#include "Sonavox/Diarizer/Sortformer/SortformerError.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/FixtureModel.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using testsupport::FixtureModel;
using Type = FixtureModel::DataType;
using Variant = ModelNames::Sortformer::Variant;
using Precision = ModelNames::Sortformer::ModelPrecision;

// A small hand-made geometry: chunks of 2 + 1 + 1 frames (32 mel frames), FIFO 3, cache 16.
SortformerConfig smallConfig() {
    // The leading nullopt leaves the configuration without a variant. The loading and compute-unit
    // tests depend on that: such a configuration has no hub bundle to fetch and is not treated as
    // a high-context model.
    return SortformerConfig(std::nullopt, Precision::fp16, 2, 1, 1, 3, 16, 3, 0.2f, 3, 0.25f, 0.05f, 0.75f, 1.5f, 0.5f, false);
}

// Declares the inputs and outputs at sizes that follow from smallConfig(). The 23 prediction rows
// are cache 16 + FIFO 3 + chunk 4, where the chunk is 2 + 1 + 1 frames, and the 4 embedding rows
// are those same chunk frames. These literals must change together with the geometry. The fixture
// has no behaviour yet; callers add a script, metadata or source.
FixtureModel mainModel() {
    const auto config = smallConfig();
    return FixtureModel("Sortformer")
        .input("chunk", Type::float32, {1, config.chunkMelFrames(), 128})
        .input("chunk_lengths", Type::int32, {1})
        .input("spkcache", Type::float32, {1, config.spkcacheLen, 512})
        .input("spkcache_lengths", Type::int32, {1})
        .input("fifo", Type::float32, {1, config.fifoLen, 512})
        .input("fifo_lengths", Type::int32, {1})
        .output("speaker_preds_out", Type::float32, {1, 23, 4})
        .output("chunk_pre_encoder_lengths_out", Type::int32, {1})
        .output("chunk_pre_encoder_embs_out", Type::float32, {1, 4, 512});
}

// Fills a new array of the given shape with one value, written element by element through the flat
// index. A shape containing 0 has no elements, so the loop does not run and the array stays empty,
// which is how the empty length output below is made.
std::shared_ptr<MLMultiArray> array(std::vector<std::int64_t> shape, Type type, float value) {
    auto result = std::make_shared<MLMultiArray>(std::move(shape), type);
    for (std::int64_t i = 0; i < result->count(); ++i) result->set(i, value);
    return result;
}

TEST(SortformerModels, FeedsPaddedInputsAndReadsTheOutputsItAccepts) {
    FixtureModel::Features answer;
    FixtureModel::Features fed;
    // The callback holds references to answer and fed, so assigning a new answer later changes
    // what the next run returns without rebuilding the model. Both are declared before the model
    // and therefore outlive it.
    const auto model = mainModel().scripted([&](const FixtureModel::Features& inputs, platform::coreml::MLState*) {
        fed = inputs;
        return answer;
    });
    const SortformerModels models(smallConfig(), model, 0);
    // These shapes are deliberately smaller than the declared outputs: 1 x 2 x 4 gives 8
    // predictions and 1 x 1 x 2 gives 2 embedding values. The result sizes must therefore come
    // from the returned arrays, not from the configuration.
    answer = {{"speaker_preds_out", array({1, 2, 4}, Type::float32, 0.5f)},
              {"chunk_pre_encoder_lengths_out", array({1}, Type::int32, 3)},
              {"chunk_pre_encoder_embs_out", array({1, 1, 2}, Type::float32, 7)}};
    // The chunk has 40 rows where the array takes 32, so 8 are dropped. The cache has 5 of 16
    // rows, so 11 rows of zeros must follow it.
    const std::vector<float> chunk(40 * 128, 1.0f), cache(5 * 512, 2.0f);
    const auto result = models.runMainModel(chunk, 29, cache, 5, {}, 0, smallConfig());
    EXPECT_EQ(result.predictions, std::vector<float>(8, 0.5f));
    EXPECT_EQ(result.chunkEmbeddings, std::vector<float>(2, 7.0f));
    EXPECT_EQ(result.chunkLength, 3);
    // A longer chunk is cut to the array; a shorter cache is zero-padded; an empty FIFO is zeros.
    EXPECT_EQ(fed.at("chunk").multiArrayValue()->floats(), std::vector<float>(32 * 128, 1.0f));
    auto expectedCache = std::vector<float>(16 * 512, 0.0f);
    std::fill_n(expectedCache.begin(), 5 * 512, 2.0f);
    EXPECT_EQ(fed.at("spkcache").multiArrayValue()->floats(), expectedCache);
    EXPECT_EQ(fed.at("fifo").multiArrayValue()->floats(), std::vector<float>(3 * 512, 0.0f));
    // The lengths are passed on as given, not replaced by the padded size: 29 stays 29 although
    // the array holds 32 rows. They tell the model where the real rows end and the padding starts.
    EXPECT_EQ(fed.at("chunk_lengths").multiArrayValue()->get(0), 29);
    EXPECT_EQ(fed.at("spkcache_lengths").multiArrayValue()->get(0), 5);
    EXPECT_EQ(fed.at("fifo_lengths").multiArrayValue()->get(0), 0);

    // Plain spellings, an empty "_out" length, half-precision embeddings.
    answer = {{"speaker_preds", array({1, 1, 4}, Type::float32, 0.25f)},
              {"chunk_pre_encoder_lengths_out", array({0}, Type::int32, 0)},
              {"chunk_pre_encoder_lengths", array({1}, Type::int32, -2)},
              {"chunk_pre_encoder_embs_out", array({1, 1, 2}, Type::float16, 0.5f)}};
    // The length must come from the plain name here, since the "_out" array has no element to
    // read. Its -2 is returned unchanged, neither clamped nor rejected. 0.5 is exact in half
    // precision, so the widened embeddings can be compared for equality.
    const auto plain = models.runMainModel(chunk, 29, {}, 0, {}, 0, smallConfig());
    EXPECT_EQ(plain.predictions, std::vector<float>(4, 0.25f));
    EXPECT_EQ(plain.chunkLength, -2);
    EXPECT_EQ(plain.chunkEmbeddings, std::vector<float>(2, 0.5f));

    // Missing outputs, reported in reading order.
    const FixtureModel::Features complete = {{"speaker_preds", array({1, 1, 4}, Type::float32, 0)},
                                             {"chunk_pre_encoder_lengths", array({1}, Type::int32, 1)},
                                             {"chunk_pre_encoder_embs", array({1, 1, 2}, Type::float32, 0)}};
    // The second case removes two outputs at once; only the predictions are named in its message,
    // which fixes the order of the checks.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"speaker_preds"}, "Inference failed: Missing speaker_preds or speaker_preds_out"},
        {{"speaker_preds", "chunk_pre_encoder_embs"}, "Inference failed: Missing speaker_preds or speaker_preds_out"},
        {{"chunk_pre_encoder_lengths"}, "Inference failed: Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out"},
        {{"chunk_pre_encoder_embs"}, "Inference failed: Missing chunk_pre_encoder_embs_out"},
    };
    for (const auto& [missing, message] : cases) {
        // Starts again from the full set, because the erasures of the previous case would
        // otherwise carry over.
        answer = complete;
        for (const auto& name : missing) answer.erase(name);
        try {
            models.runMainModel(chunk, 29, {}, 0, {}, 0, smallConfig());
            // Reached only when the call returns normally, so a missing output that goes unnoticed
            // is reported as a failure.
            ADD_FAILURE() << message;
        } catch (const SortformerError& error) {
            EXPECT_EQ(error.kind(), SortformerError::Kind::inferenceFailed);
            EXPECT_STREQ(error.what(), message.c_str());
        }
    }
    // A length output of another element type counts as missing.
    answer = complete;
    // The key is already in the map, and a plain insert would keep the int32 array and test
    // nothing.
    answer.insert_or_assign("chunk_pre_encoder_lengths", MLFeatureValue(array({1}, Type::float32, 1)));
    EXPECT_THROW(models.runMainModel(chunk, 29, {}, 0, {}, 0, smallConfig()), SortformerError);
}

TEST(SortformerModels, ReadsTheExportedGeometryFromTheMetadata) {
    const std::map<std::string, std::string> full = {{"chunk_len", "+6"}, {"chunk_left_context", "1"},
                                                     {"chunk_right_context", "7"}, {"fifo_len", "40"},
                                                     {"spkcache_len", "188"}};
    // Builds a fresh model per call, so metadata from one case cannot leak into the next. The
    // empty script is enough because the model is never run.
    const auto geometry = [](const std::map<std::string, std::string>& metadata) {
        auto model = mainModel();
        for (const auto& [key, value] : metadata) model.metadata(key, value);
        return SortformerModels(smallConfig(), model.scripted({}), 0).embeddedConfig();
    };
    // The fields are in the order chunk, left context, right context, FIFO, cache. The "+6" shows
    // that a leading plus sign is accepted.
    EXPECT_EQ(geometry(full), (SortformerModels::EmbeddedConfig{6, 1, 7, 40, 188}));
    EXPECT_EQ(geometry({}), std::nullopt);
    // One unusable value discards the whole geometry, not just its field. "6 " fails on the
    // trailing space, and the last value has 20 digits, more than a signed 64-bit integer can
    // hold.
    for (const auto& bad : {std::string("6 "), std::string(""), std::string("x"), std::string("99999999999999999999")}) {
        auto metadata = full;
        metadata["fifo_len"] = bad;
        EXPECT_EQ(geometry(metadata), std::nullopt) << "\"" << bad << "\"";
    }
    auto withoutCache = full;
    withoutCache.erase("spkcache_len");
    EXPECT_EQ(geometry(withoutCache), std::nullopt);
}

TEST(SortformerModels, KeepsLargeHalfPrecisionModelsOffTheNeuralEngineOnSmallMachines) {
    const auto log = std::make_shared<platform::log::MemoryLogSink>();
    const auto previous = platform::log::setSink(log);
    constexpr std::uint64_t gib = 1ull << 30;
    // Multiplies before dividing: 79 / 10 on its own would be 7 in integer arithmetic and give 7
    // GiB.
    const std::uint64_t small = gib * 79 / 10;  // 7.9 GiB
    auto palettized = SortformerConfig::highContextV2();
    palettized.precision = Precision::palettized;
    // The CPU-only answer needs a high-context variant, fp16 precision and less than 8 GiB
    // together. The calls after it show that exactly 8 GiB, palettized weights, a fast variant or
    // no variant lead back to all units.
    EXPECT_EQ(SortformerModels::recommendedComputeUnits(SortformerConfig::highContextV2(), small), MLComputeUnits::cpuOnly);
    EXPECT_EQ(SortformerModels::recommendedComputeUnits(SortformerConfig::highContextV2_1(), 8 * gib), MLComputeUnits::all);
    EXPECT_EQ(SortformerModels::recommendedComputeUnits(palettized, small), MLComputeUnits::all);
    EXPECT_EQ(SortformerModels::recommendedComputeUnits(SortformerConfig::fastV2_1(), small), MLComputeUnits::all);
    EXPECT_EQ(SortformerModels::recommendedComputeUnits(smallConfig(), small), MLComputeUnits::all);
    const auto warnings = log->messagesContaining("Loading large fp16");
    // Five recommendations were requested, but only the CPU-only one may warn.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "Loading large fp16 highContextV2 head on a 7.9GB device with .cpuOnly to avoid the multi-minute ANE "
              "compile hang (issue #726). Use SortformerConfig.precision = .palettized for an ANE-friendly ~330MB "
              "build, or pass computeUnits explicitly to override.");
    // Later tests in the process would otherwise keep logging into this test's sink.
    platform::log::setSink(previous);
}

class SortformerModelsLoading : public ModelHubTest {
protected:
    // A main model that answers fixed outputs whatever it is fed.
    FixtureModel servedModel() {
        // The source is what makes this fixture runnable after loading. Its length output is
        // derived from the input, 32 // 8 = 4, so a correct result also shows that the length
        // reached the model.
        return mainModel()
            .metadata("chunk_len", "2")
            .source("def forward(self, chunk, chunk_lengths, spkcache, spkcache_lengths, fifo, fifo_lengths):\n"
                    "    return (torch.full([1, 23, 4], 0.5), chunk_lengths // 8, torch.ones([1, 4, 512]))\n");
    }
};

TEST_F(SortformerModelsLoading, LoadsAPackageOrTheVariantsBundleFromTheHub) {
    const auto package = servedModel().writePackage(folder_.path());
    const auto local = SortformerModels::load(smallConfig(), package, MLComputeUnits::cpuOnly);
    EXPECT_EQ(local.mainModel()->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(log_->messagesContaining("Loaded main Sortformer model (computeUnits=0)").size(), 1u);
    // Runs without cache or FIFO rows. The 92 predictions are 23 rows of 4 speakers.
    const auto output = local.runMainModel(std::vector<float>(32 * 128, 1.0f), 32, {}, 0, {}, 0, smallConfig());
    EXPECT_EQ(output.chunkLength, 4);
    EXPECT_EQ(output.predictions.size(), 92u);

    // The hub: no variant fails before any request; the variant's bundle comes from its folder.
    EXPECT_THROW(SortformerModels::loadFromHuggingFace(smallConfig(), models()), SortformerError);
    EXPECT_TRUE(hub_.requests().empty());
    // The bundle is built outside the models folder, so the file found there afterwards can only
    // have come through the download.
    const testsupport::TemporaryDirectory built;
    const auto compiled = servedModel().write(built.path());
    testsupport::serveRepository(hub_, "Velarim/diar-streaming-sortformer-coreml", "main",
                                 testsupport::folderFiles(compiled, "v3/fp16/Sortformer_v2.1.mlmodelc"));
    // The served fixture has the small geometry while the configuration is the default one. That
    // does not matter here, because the fetched model is loaded but never run.
    const auto fetched = SortformerModels::loadFromHuggingFace(SortformerConfig::default_(), models(), MLComputeUnits::all);
    EXPECT_TRUE(fs::exists(models() / "sortformer" / "v3" / "fp16" / "Sortformer_v2.1.mlmodelc" / "model.pt"));
    EXPECT_EQ(fetched.mainModel()->configuration().computeUnits, MLComputeUnits::all);
    EXPECT_GT(fetched.compilationDuration(), 0);
}

}  // namespace
}  // namespace sonavox
