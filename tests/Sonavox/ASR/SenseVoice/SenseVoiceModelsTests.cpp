/*
 * Covers how a SenseVoice model set is chosen, fetched, checked on disk and loaded. A fake hub
 * serves coded models, and its request log shows what was downloaded, while transcribing coded
 * speech proves that a loaded set works. The tests follow one cache folder through complete,
 * damaged and forced downloads, and also load from a plain local folder, with compiled or packaged
 * models.
 */
#include "Sonavox/ASR/SenseVoice/SenseVoiceModels.hpp"

#include <gtest/gtest.h>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/SenseVoice/SenseVoiceConfig.hpp"
#include "Sonavox/ASR/SenseVoice/SenseVoiceManager.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/CaseIterableTesting.hpp"
#include "tests/support/CodedSenseVoice.hpp"
#include "tests/support/CodedSpeech.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using testsupport::CodedSenseVoice;

TEST(SenseVoiceConfig, PicksTheFirstBucketThatHoldsTheFrames) {
    // The result is the smallest bucket not below the frame count, so 129 moves up to 256. Counts
    // below zero take the first bucket, and counts above 1800 stay at the last, which relies on
    // the caller to shorten the audio.
    const std::pair<int, int> cases[] = {{-1, 128},   {0, 128},     {128, 128},   {129, 256},   {512, 512},
                                         {1024, 1024}, {1025, 1800}, {1800, 1800}, {5000, 1800}};
    for (const auto& [frames, bucket] : cases) EXPECT_EQ(SenseVoiceConfig::pickBucket(frames), bucket) << frames;
    testsupport::expectCasesWithRawValues<SenseVoiceEncoderPrecision, std::string>(
        {{SenseVoiceEncoderPrecision::fp16, "fp16"}, {SenseVoiceEncoderPrecision::int8, "int8"}, {SenseVoiceEncoderPrecision::fp32, "fp32"}});
    EXPECT_EQ(fromRawValue<SenseVoiceEncoderPrecision>(std::string("FP16")), std::nullopt);
}

class SenseVoiceModelsTest : public ModelHubTest {
protected:
    fs::path cacheFolder() const { return home_.dataHome() / "Sonavox" / "Models" / "sensevoice-small"; }
    void serveRepository() {
        // The static is initialised once, so the three encoders are written a single time and
        // later tests serve the same files.
        static const auto files = [] {
            const testsupport::TemporaryDirectory folder;
            CodedSenseVoice().write(folder.path(), {SenseVoiceEncoderPrecision::fp16, SenseVoiceEncoderPrecision::int8,
                                                    SenseVoiceEncoderPrecision::fp32});
            return testsupport::repositoryFiles(folder.path());
        }();
        testsupport::serveRepository(hub_, "Velarim/sensevoice-small-coreml", "main", files);
    }
    // A running total for the test, not the count of the latest download, so the checks below
    // compare it with earlier totals.
    std::size_t filesFetched() const { return testsupport::fileRequests(hub_).size(); }
};

TEST_F(SenseVoiceModelsTest, AnEmptyVocabularyLoads) {
    CodedSenseVoice().write(folder_.path());
    // Written after the model set so that this empty list is the vocabulary that load finds.
    writeFile(folder_ / "vocab.json", "[]");
    EXPECT_TRUE(SenseVoiceModels::load(folder_.path(), SenseVoiceEncoderPrecision::fp16).vocabulary.empty());
    EXPECT_EQ(log_->messagesContaining("Loaded SenseVoice (encoder: fp16, vocab: 0)").size(), 1u);
}

TEST_F(SenseVoiceModelsTest, DownloadsEachPrecisionAndLoadsItOnItsComputeUnits) {
    serveRepository();
    const std::pair<SenseVoiceEncoderPrecision, MLComputeUnits> cases[] = {
        {SenseVoiceEncoderPrecision::fp16, MLComputeUnits::cpuAndNeuralEngine},
        {SenseVoiceEncoderPrecision::int8, MLComputeUnits::cpuAndNeuralEngine},
        {SenseVoiceEncoderPrecision::fp32, MLComputeUnits::all},
    };
    for (const auto& [precision, units] : cases) {
        // From the second round on, the cache already holds another precision. The check must
        // still fail, because a set is complete only with the encoder of the precision asked for.
        EXPECT_FALSE(SenseVoiceModels::modelsExist(cacheFolder(), precision)) << rawValue(precision);
        const auto models = SenseVoiceModels::downloadAndLoad(precision, recorder());
        EXPECT_TRUE(SenseVoiceModels::modelsExist(cacheFolder(), precision));
        // The preprocessor stays on the CPU for every precision; only the encoder's units vary.
        EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
        EXPECT_EQ(models.encoder->configuration().computeUnits, units) << rawValue(precision);
        EXPECT_EQ(models.vocabulary.size(), 2048u);
    }

    // A complete set contacts nothing.
    const auto requests = hub_.requests().size();
    // The int8 set is already cached by the loop above, so loading it must leave the request count
    // unchanged.
    const auto manager = SenseVoiceManager::load(SenseVoiceEncoderPrecision::int8);
    testsupport::CodedSpeech speech;
    speech.tokens({500, 501}).quiet(3);
    EXPECT_EQ(manager.transcribe(speech.samples()), CodedSenseVoice().text(speech.ids()));
    EXPECT_EQ(hub_.requests().size(), requests);
    EXPECT_EQ(SenseVoiceModels::download(SenseVoiceEncoderPrecision::int8), cacheFolder());
    EXPECT_EQ(hub_.requests().size(), requests);
    EXPECT_EQ(log_->messagesContaining("SenseVoice models already present at: " + cacheFolder().string()).size(), 1u);
}

TEST_F(SenseVoiceModelsTest, DownloadsAgainWhatIsInterruptedOrForced) {
    serveRepository();
    SenseVoiceModels::download(SenseVoiceEncoderPrecision::fp16);
    EXPECT_EQ(log_->messagesContaining("Downloading SenseVoice models from HuggingFace...").size(), 1u);
    EXPECT_EQ(log_->messagesContaining("Successfully downloaded SenseVoice models").size(), 1u);
    const auto complete = filesFetched();

    const auto program = cacheFolder() / "SenseVoiceSmall.mlmodelc" / "model.pt";
    // Renaming one file makes the set incomplete although everything else is still there. The next
    // download must fetch that file alone, hence complete + 1.
    fs::rename(program, program.string() + ".partial");
    EXPECT_FALSE(SenseVoiceModels::modelsExist(cacheFolder(), SenseVoiceEncoderPrecision::fp16));
    SenseVoiceModels::download(SenseVoiceEncoderPrecision::fp16);
    EXPECT_EQ(filesFetched(), complete + 1);

    writeFile(cacheFolder() / "stray.bin", "x");
    // Forcing clears the folder first, which the stray file proves, and then fetches everything
    // again: (complete + 1) + complete requests in total.
    SenseVoiceModels::download(SenseVoiceEncoderPrecision::fp16, true);
    EXPECT_FALSE(fs::exists(cacheFolder() / "stray.bin"));
    EXPECT_EQ(filesFetched(), 2 * complete + 1);
}

TEST_F(SenseVoiceModelsTest, CompilesAPackagedEncoderAndNamesAModelFoundInNeitherForm) {
    try {
        // The folder is still empty here, and the error names the preprocessor as the first model
        // missed.
        SenseVoiceModels::load(folder_.path(), SenseVoiceEncoderPrecision::fp16);
        FAIL() << "loaded";
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: SenseVoice model not found: SenseVoicePreprocessor");
    }
    const auto coded = CodedSenseVoice().packaged({"SenseVoiceSmall_int8"});
    coded.write(folder_.path(), {SenseVoiceEncoderPrecision::int8});
    // A packaged encoder does not count as present, yet load accepts it by compiling it first.
    EXPECT_FALSE(SenseVoiceModels::modelsExist(folder_.path(), SenseVoiceEncoderPrecision::int8));
    const SenseVoiceManager manager(SenseVoiceModels::load(folder_.path(), SenseVoiceEncoderPrecision::int8));
    testsupport::CodedSpeech speech;
    speech.tokens({300, 301}).quiet(3);
    EXPECT_EQ(manager.transcribe(speech.samples()), coded.text(speech.ids()));
    // Checked while the manager is still alive: compiling must leave nothing in the temporary
    // folder, even with the model in use.
    EXPECT_TRUE(fs::is_empty(home_.temporary()));
}

}  // namespace
}  // namespace sonavox
