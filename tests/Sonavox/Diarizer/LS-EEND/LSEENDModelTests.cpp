/*
 * Runs LSEENDModel on a coded model whose outputs can be worked out by hand, then loads the same
 * model through a served repository. The prediction test drives a feature provider for two steps
 * and checks the probabilities and the state tensors after each one. The loading tests share a
 * fixture that compiles the model into a temporary folder and offers it for download; they follow
 * a model from a missing cache to a present one, a damaged one and a bundle that arrives
 * incomplete. The last test goes through LSEENDDiarizer, which loads its own model.
 */
#include "Sonavox/Diarizer/LS-EEND/LSEENDModel.hpp"

#include <gtest/gtest.h>

#include "Sonavox/Diarizer/LS-EEND/LSEENDDiarizer.hpp"
#include "Sonavox/Diarizer/LS-EEND/LSEENDError.hpp"
#include "Sonavox/Diarizer/LS-EEND/LSEENDFeatureProvider.hpp"
#include "Sonavox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/CodedLSEEND.hpp"
#include "tests/support/HubRepository.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using Variant = ModelNames::LSEEND::Variant;
using Step = ModelNames::LSEEND::StepSize;

// A fixed sum of two sines, at most 0.15 in size, so the same samples are fed on every run.
std::vector<float> tones(std::size_t count) {
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = 0.1f * std::sin(0.3f * static_cast<float>(i)) + 0.05f * std::sin(1.7f * static_cast<float>(i));
    }
    return values;
}

// The state tensors are inputs and, padded and strided, the backings of the model's "_new"
// outputs: every prediction reads the old values and leaves exactly the new ones in place.
TEST(LSEENDModel, LeavesTheNewStateInTheInputsArraysAndReadsPaddedProbabilities) {
    const auto metadata = testsupport::codedLSEENDMetadata();
    const testsupport::TemporaryDirectory folder;
    const LSEENDModel model(testsupport::codedLSEENDModel(metadata, true).write(folder.path()), MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(model.metadata(), metadata);
    EXPECT_EQ(model.model().configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    LSEENDFeatureProvider provider(metadata);
    provider.enqueueAudio(tones(8048 + 8000));
    for (int step = 1; step <= 2; ++step) {
        auto* input = provider.emitNextChunk();
        ASSERT_NE(input, nullptr);
        const auto features = input->melFeatures()->floats();
        const auto warmup = input->warmupFrames;
        const auto probs = model.predict(*input);
        // Warm-up frames are left out of the result: the first step has 2 of them and gives (10 -
        // 2) * 4 = 32 values, the second has none and gives 40.
        ASSERT_EQ(probs.size(), static_cast<std::size_t>((10 - warmup) * 4)) << step;
        for (std::int64_t t = warmup; t < 10; ++t) {
            for (std::int64_t s = 0; s < 4; ++s) {
                // The coded model answers with mel band s of frame 7 + t * 10, so a wrong row or a
                // value read from the padding shows up. In the first step t = 2, s = 1 lands at
                // probs[1] and must equal features[27 * 23 + 1], which is features[622].
                EXPECT_EQ(probs[static_cast<std::size_t>((t - warmup) * 4 + s)],
                          features[static_cast<std::size_t>((7 + t * 10) * 23 + s)]);
            }
        }
        const auto& state = input->state();
        // Compares through floats(), which yields logical elements, so the padding between rows
        // plays no part.
        const auto all = [](const LSEENDState::Array& array, float value) {
            return array->floats() == std::vector<float>(static_cast<std::size_t>(array->count()), value);
        };
        // Rows hold 4 values but lie further apart than that. Without this padding a plain flat
        // copy of the output would pass as well.
        EXPECT_GT(input->outputProbs()->strides()[1], 4);
        // The expected values grow with the step, so the second prediction must have read what the
        // first one left behind.
        EXPECT_TRUE(all(state.encRetKv, 1.0f * step));
        EXPECT_TRUE(all(state.encRetScale, 1.0f * step));
        EXPECT_TRUE(all(state.encConvCache, 2.0f * step));
        EXPECT_TRUE(all(state.cnnWindow, 3.0f * step));
        EXPECT_TRUE(all(state.decRetKv, 4.0f * step));
        // This tensor does not grow in proportion to the step (twice 8 would be 16), hence the
        // separate expectations.
        EXPECT_TRUE(all(state.decRetScale, step == 1 ? 8.0f : 18.0f));
    }

    // A chunk that is all warm-up gives nothing.
    LSEENDInput input(metadata);
    input.loadInputs(std::vector<float>(105 * 23, 1.0f), std::vector<float>(10, 0.0f));
    EXPECT_EQ(input.warmupFrames, 10);
    EXPECT_TRUE(model.predict(input).empty());

    // The metadata holds an author but no `config`. The script returning no features just
    // completes the fixture, as the constructor must throw before any prediction.
    const auto noConfig = testsupport::FixtureModel("LSEEND").metadata("author", "x").scripted(
        [](const auto&, auto*) { return testsupport::FixtureModel::Features{}; });
    try {
        LSEENDModel refused(noConfig);
        FAIL();
    } catch (const LSEENDError& error) {
        EXPECT_EQ(error.kind(), LSEENDError::Kind::initializationFailed);
        EXPECT_EQ(error.message(), "No `config` found in model metadata");
    }
}

// Compiles the coded model once per test and knows where it sits both in the repository and in the
// cache. Serving is left to the tests, so that one of them can offer a different listing.
class LSEENDModelLoading : public ModelHubTest {
protected:
    static constexpr const char* relPath = "optimized/ami/100ms/ls_eend_ami_100ms.mlmodelc";

    void serve() {
        testsupport::serveRepository(hub_, "Velarim/ls-eend-coreml", "main",
                                     testsupport::folderFiles(compiled_, relPath));
    }
    fs::path cached() const { return models() / "ls-eend" / "ami" / relPath; }

    // Must stay declared before compiled_: members are initialised in declaration order, and the
    // initialiser of compiled_ writes into this folder.
    testsupport::TemporaryDirectory built_;
    fs::path compiled_ = testsupport::codedLSEENDModel(testsupport::codedLSEENDMetadata()).write(built_.path());
};

TEST_F(LSEENDModelLoading, OpensAPresentModelAndDownloadsAMissingOrIncompleteOne) {
    serve();
    const auto fetched = LSEENDModel::loadFromHuggingFace(Variant::ami, Step::step100ms, models());
    EXPECT_EQ(fetched->metadata(), testsupport::codedLSEENDMetadata());
    EXPECT_TRUE(fs::exists(cached() / "model.pt"));
    EXPECT_EQ(log_->messagesContaining("Models not found in cache at ").size(), 1u);
    // Counting the prefix alone and then the full text, each exactly once, shows that the single
    // line logged has this very wording.
    EXPECT_EQ(log_->messagesContaining("Models not found in cache at " + cached().string() + "; downloading " +
                                       relPath + "\u2026")
                  .size(),
              1u);

    // Present: no request, no line.
    const auto requests = testsupport::fileRequests(hub_).size();
    // The count taken before this call is the baseline: a model found in the cache must leave it
    // unchanged.
    LSEENDModel::loadFromHuggingFace(Variant::ami, Step::step100ms, models());
    EXPECT_EQ(testsupport::fileRequests(hub_).size(), requests);
    EXPECT_EQ(log_->messagesContaining("Models not found in cache at ").size(), 1u);

    // A download interrupted inside the bundle is fetched again.
    fs::remove(cached() / "model.pt");
    // The bundle's folder still exists at this point, so finding the folder is not enough to treat
    // the model as present.
    writeFile(cached() / "model.pt.partial", "half");
    const auto repaired = LSEENDModel::loadFromHuggingFace(Variant::ami, Step::step100ms, models());
    EXPECT_GT(testsupport::fileRequests(hub_).size(), requests);
    EXPECT_TRUE(fs::exists(cached() / "model.pt"));
    EXPECT_EQ(repaired->metadata(), testsupport::codedLSEENDMetadata());
}

TEST_F(LSEENDModelLoading, NamesTheModelTheDownloadDidNotBringAndDefaultsToTheModelsFolder) {
    // A listing whose bundle lacks the compiled model's description.
    const testsupport::TemporaryDirectory broken;
    // The bundle does arrive, but without model.pt, so the download itself succeeds and the check
    // after it has to fail.
    writeFile(broken / "weights.bin", "w");
    auto files = testsupport::folderFiles(broken.path(), relPath);
    // A complete 200 ms bundle in the same listing serves the load into the default folder further
    // down.
    const auto other = testsupport::folderFiles(compiled_, "optimized/ami/200ms/ls_eend_ami_200ms.mlmodelc");
    files.insert(files.end(), other.begin(), other.end());
    testsupport::serveRepository(hub_, "Velarim/ls-eend-coreml", "main", files);
    try {
        LSEENDModel::loadFromHuggingFace(Variant::ami, Step::step100ms, models());
        FAIL();
    } catch (const LSEENDError& error) {
        EXPECT_EQ(error.message(), "HF download completed but mlmodelc missing at " + cached().string() +
                                       ". Expected HF path: 100ms/ls_eend_ami_100ms.mlmodelc");
    } catch (const std::exception& error) {
        // An exception of another type is recorded with its text and the test goes on to the
        // default folder, whereas FAIL() above would return at once.
        ADD_FAILURE() << error.what();
    }
    const auto base = MLModelConfigurationUtils::defaultModelsDirectory();
    EXPECT_EQ(base.filename(), "Models");
    EXPECT_EQ(base.parent_path().filename(), "Sonavox");
    // No folder is passed, so the files must land under defaultModelsDirectory().
    LSEENDModel::loadFromHuggingFace(Variant::ami, Step::step200ms);
    EXPECT_TRUE(fs::exists(base / "ls-eend" / "ami" / "optimized/ami/200ms/ls_eend_ami_200ms.mlmodelc" / "model.pt"));
}

// The diarizer built from a variant and step size fetches its model into the default folder and
// keeps the caller's timeline settings beside the model's geometry.
TEST_F(LSEENDModelLoading, TheDiarizerBuiltFromAVariantLoadsItsModelFromTheHub) {
    serve();
    // Chosen to differ from the model's 4 speakers and 0.1 s frames, so the checks below can tell
    // which settings the model replaces and which, like the onset threshold, stay the caller's.
    auto config = DiarizerTimelineConfig::default_(2, 0.5f);
    config.onsetThreshold = 0.7f;
    const LSEENDDiarizer diarizer(Variant::ami, Step::step100ms, config);
    EXPECT_TRUE(diarizer.isAvailable());
    // No compute units were passed, so this is the diarizer's own choice.
    EXPECT_EQ(diarizer.model()->model().configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(diarizer.targetSampleRate(), 8000);
    EXPECT_EQ(diarizer.numSpeakers(), 4);
    EXPECT_EQ(diarizer.timeline()->config().numSpeakers, 4);
    EXPECT_EQ(diarizer.timeline()->config().frameDurationSeconds, 0.1f);
    EXPECT_EQ(diarizer.timeline()->config().onsetThreshold, 0.7f);
    const auto base = MLModelConfigurationUtils::defaultModelsDirectory();
    EXPECT_TRUE(fs::exists(base / "ls-eend" / "ami" / relPath / "model.pt"));
    // Without a config from the caller the threshold is 0.5, which shows that the 0.7 above came
    // from the caller.
    EXPECT_EQ(LSEENDDiarizer(Variant::ami, Step::step100ms).timeline()->config().onsetThreshold, 0.5f);
}

}  // namespace
}  // namespace sonavox
