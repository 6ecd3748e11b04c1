#include "Sonavox/ASR/Paraformer/ParaformerModels.hpp"

#include <gtest/gtest.h>

#include "Sonavox/ASR/Paraformer/ParaformerManager.hpp"
#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/CaseIterableTesting.hpp"
#include "tests/support/CodedParaformer.hpp"
#include "tests/support/CodedSpeech.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using testsupport::CodedParaformer;

class ParaformerModelsTest : public ModelHubTest {
protected:
    fs::path cacheFolder() const { return home_.dataHome() / "Sonavox" / "Models" / "paraformer-large-zh"; }
    // The file list is built once per process and reused by later tests, since writing both
    // precisions is needed only once. The files are read into memory before the temporary folder
    // goes out of scope.
    void serveRepository() {
        static const auto files = [] {
            const testsupport::TemporaryDirectory folder;
            CodedParaformer().write(folder.path(), {ParaformerPrecision::fp16, ParaformerPrecision::int8});
            return testsupport::repositoryFiles(folder.path());
        }();
        // The qualifier is needed: unqualified, the name would find this member function instead
        // of the helper.
        testsupport::serveRepository(hub_, "Velarim/paraformer-large-zh-coreml", "main", files);
    }
    std::size_t filesFetched() const { return testsupport::fileRequests(hub_).size(); }
};

TEST_F(ParaformerModelsTest, DownloadsBothPrecisionsAndLoadsEitherOnItsComputeUnits) {
    // Raw values match by exact case, so "INT8" gives no precision although "int8" does.
    testsupport::expectCasesWithRawValues<ParaformerPrecision, std::string>(
        {{ParaformerPrecision::fp16, "fp16"}, {ParaformerPrecision::int8, "int8"}});
    EXPECT_EQ(fromRawValue<ParaformerPrecision>(std::string("INT8")), std::nullopt);
    EXPECT_EQ(fromRawValue<ParaformerPrecision>(std::string("")), std::nullopt);

    serveRepository();
    const auto models = ParaformerModels::downloadAndLoad(ParaformerPrecision::int8, recorder());
    // The repository comes whole, the vocabulary with it.
    for (const auto precision : {ParaformerPrecision::fp16, ParaformerPrecision::int8}) {
        EXPECT_TRUE(ParaformerModels::modelsExist(cacheFolder(), precision)) << rawValue(precision);
    }
    EXPECT_TRUE(fs::exists(cacheFolder() / "vocab.json"));
    // The preprocessor stays on the CPU while the three other models may use the Neural Engine.
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
    for (const auto& model : {models.encoder, models.cifAlphas, models.decoder}) {
        EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    }
    EXPECT_EQ(log_->messagesContaining("Loaded Paraformer (encoder/decoder: int8, vocab: 2048)").size(), 1u);

    // Taken after the int8 download, this count must still hold once fp16 is loaded and
    // downloaded: both find their files in the cache.
    const auto requests = hub_.requests().size();
    const auto manager = ParaformerManager::load(ParaformerPrecision::fp16);
    EXPECT_EQ(ParaformerModels::download(ParaformerPrecision::fp16), cacheFolder());
    EXPECT_EQ(hub_.requests().size(), requests);
    EXPECT_EQ(log_->messagesContaining("Paraformer models already present at: " + cacheFolder().string()).size(), 1u);
    testsupport::CodedSpeech speech;
    speech.quiet(2).token(500).quiet(2).token(501).quiet(3);
    // The words come out joined without a space, unlike those of the coded Parakeet vocabulary.
    EXPECT_EQ(manager.transcribe(speech.samples()), "w500w501");
}

TEST_F(ParaformerModelsTest, DownloadsAgainWhatIsInterruptedOrForced) {
    serveRepository();
    ParaformerModels::download(ParaformerPrecision::int8);
    EXPECT_EQ(log_->messagesContaining("Downloading Paraformer models from HuggingFace...").size(), 1u);
    EXPECT_EQ(log_->messagesContaining("Successfully downloaded Paraformer models").size(), 1u);
    // Baseline for the counts below: one full download of the repository.
    const auto complete = filesFetched();

    const auto program = cacheFolder() / "ParaformerDecoder_int8.mlmodelc" / "model.pt";
    // Renaming one file leaves its bundle folder in place, so the check must look inside the
    // bundle. Only int8 is affected, because fp16 has a decoder of its own.
    fs::rename(program, program.string() + ".partial");
    EXPECT_FALSE(ParaformerModels::modelsExist(cacheFolder(), ParaformerPrecision::int8));
    EXPECT_TRUE(ParaformerModels::modelsExist(cacheFolder(), ParaformerPrecision::fp16));
    ParaformerModels::download(ParaformerPrecision::int8);
    // Resuming fetches just the renamed file, not its whole bundle or the set.
    EXPECT_EQ(filesFetched(), complete + 1);

    fs::remove_all(cacheFolder() / "ParaformerEncoder.mlmodelc");
    EXPECT_FALSE(ParaformerModels::modelsExist(cacheFolder(), ParaformerPrecision::fp16));
    EXPECT_TRUE(ParaformerModels::modelsExist(cacheFolder(), ParaformerPrecision::int8));

    writeFile(cacheFolder() / "stray.bin", "x");
    // The int8 set is complete here, so without the force flag nothing would need fetching.
    ParaformerModels::download(ParaformerPrecision::int8, true);
    EXPECT_FALSE(fs::exists(cacheFolder() / "stray.bin"));
    // One full download, one resumed file and one forced full download: complete + 1 + complete.
    EXPECT_EQ(filesFetched(), 2 * complete + 1);
}

TEST_F(ParaformerModelsTest, CompilesAPackagedWeightModelAndNamesAModelFoundInNeitherForm) {
    try {
        // The folder is still empty, so the error names the preprocessor, the first model missed.
        ParaformerModels::load(folder_.path(), ParaformerPrecision::fp16);
        FAIL() << "loaded";
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: Paraformer model not found: ParaformerPreprocessor");
    }
    const auto coded = CodedParaformer().packaged({"ParaformerCifAlphas"});
    coded.write(folder_.path(), {ParaformerPrecision::fp16});
    // A packaged model does not count as present, yet load accepts it and compiles it.
    EXPECT_FALSE(ParaformerModels::modelsExist(folder_.path(), ParaformerPrecision::fp16));
    const ParaformerManager manager(ParaformerModels::load(folder_.path(), ParaformerPrecision::fp16));
    testsupport::CodedSpeech speech;
    speech.quiet(2).token(300).quiet(2).token(301).quiet(3);
    EXPECT_EQ(manager.transcribe(speech.samples()), "w300w301");
    // Checked while the manager is still alive, so the compiled model in use must not depend on
    // leftovers in the temporary folder.
    EXPECT_TRUE(fs::is_empty(home_.temporary()));
}

}  // namespace
}  // namespace sonavox
