/*
 * Tests how the Canary models are fetched, found and loaded, with a test hub serving a repository
 * that CodedCanary writes once. The first two tests download into the cache folder and count file
 * requests, so that what is fetched, reused or fetched again shows in numbers. The third loads
 * from a local folder without downloading. Two of the tests go on to transcribe coded speech
 * through CanaryManager, which shows that the loaded models work together and not just that their
 * files exist.
 */
#include "Sonavox/ASR/Canary/CanaryModels.hpp"

#include <gtest/gtest.h>

#include "Sonavox/ASR/Canary/CanaryConfig.hpp"
#include "Sonavox/ASR/Canary/CanaryManager.hpp"
#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/CaseIterableTesting.hpp"
#include "tests/support/CodedCanary.hpp"
#include "tests/support/CodedSpeech.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using testsupport::CodedCanary;

// The repository with the encoder and decoder of every precision, written once.
const std::vector<testsupport::RepositoryFile>& repositoryFiles() {
    // The folder goes out of scope when the lambda returns, so the list it gives back has to hold
    // what the hub serves without it.
    static const auto files = [] {
        const testsupport::TemporaryDirectory folder;
        CodedCanary().write(folder.path(), {CanaryPrecision::int4, CanaryPrecision::fp16, CanaryPrecision::int8});
        return testsupport::repositoryFiles(folder.path());
    }();
    return files;
}

class CanaryModelsTest : public ModelHubTest {
protected:
    // Must match the folder the download code picks, since the tests look for, rename, remove and
    // plant files here directly.
    fs::path cacheFolder() const { return home_.dataHome() / "Sonavox" / "Models" / "canary-1b-v2"; }
    void serveRepository() { testsupport::serveRepository(hub_, "Velarim/canary-1b-v2-coreml", "main", repositoryFiles()); }
    std::size_t filesFetched() const { return testsupport::fileRequests(hub_).size(); }
};

TEST_F(CanaryModelsTest, DownloadsAndLoadsEachPrecisionOnItsComputeUnits) {
    serveRepository();
    struct Case {
        CanaryPrecision precision;
        const char* encoder;
        MLComputeUnits encoderDecoderUnits;
    };
    // Only the int8 encoder and decoder are expected on the CPU alone. The preprocessor and
    // projection keep the same units at every precision.
    const Case cases[] = {
        {CanaryPrecision::int4, "EncoderInt4.mlmodelc", MLComputeUnits::cpuAndNeuralEngine},
        {CanaryPrecision::fp16, "Encoder.mlmodelc", MLComputeUnits::cpuAndNeuralEngine},
        {CanaryPrecision::int8, "EncoderInt8.mlmodelc", MLComputeUnits::cpuOnly},
    };
    for (const auto& c : cases) {
        // The precisions share one cache folder, so the count is taken before each download to
        // show that a further precision still fetches files of its own.
        const auto fetched = filesFetched();
        const auto models = CanaryModels::downloadAndLoad(c.precision, recorder());
        const auto name = std::string(rawValue(c.precision));
        EXPECT_TRUE(fs::exists(cacheFolder() / c.encoder)) << name;
        EXPECT_TRUE(CanaryModels::modelsExist(cacheFolder(), c.precision)) << name;
        EXPECT_GT(filesFetched(), fetched) << name;
        // The message carries the precision's name, so the count stays 1 on every pass even though
        // the log keeps growing.
        EXPECT_EQ(log_->messagesContaining("Downloading Canary models (" + name + ") from HuggingFace...").size(), 1u);
        EXPECT_EQ(log_->messagesContaining("Loaded Canary (encoder/decoder: " + name + ")").size(), 1u);
        EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly) << name;
        EXPECT_EQ(models.encoder->configuration().computeUnits, c.encoderDecoderUnits) << name;
        EXPECT_EQ(models.decoder->configuration().computeUnits, c.encoderDecoderUnits) << name;
        EXPECT_EQ(models.projection->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine) << name;
    }
    EXPECT_EQ(log_->messagesContaining("Successfully downloaded Canary models").size(), 3u);

    // A complete set contacts nothing; the manager transcribes with it.
    const auto requests = hub_.requests().size();
    // The loop above fetched int8, so this load must work from the cache. The message counts once
    // because the three downloads before found no complete set.
    const auto manager = CanaryManager::load(CanaryPrecision::int8);
    EXPECT_EQ(hub_.requests().size(), requests);
    EXPECT_EQ(log_->messagesContaining("Canary models already present at: " + cacheFolder().string()).size(), 1u);
    testsupport::CodedSpeech speech;
    speech.tokens({200, 201, 202}).quiet(3);
    EXPECT_EQ(manager.transcribe(speech.samples()), CodedCanary().text(speech.ids()));
}

TEST_F(CanaryModelsTest, DownloadsAgainWhatIsMissingInterruptedOrForced) {
    serveRepository();
    CanaryModels::download(CanaryPrecision::fp16);
    const auto complete = filesFetched();

    // An interrupted download leaves a partial file inside a compiled model.
    const auto program = cacheFolder() / "Decoder.mlmodelc" / "model.pt";
    // The Decoder.mlmodelc folder stays but lacks its model.pt, so a check for the folder alone
    // would wrongly find the model present.
    fs::rename(program, program.string() + ".partial");
    EXPECT_FALSE(CanaryModels::modelsExist(cacheFolder(), CanaryPrecision::fp16));
    CanaryModels::load(CanaryModels::download(CanaryPrecision::fp16), CanaryPrecision::fp16);
    // Only the file that is gone is requested again, not a second full set.
    EXPECT_EQ(filesFetched(), complete + 1);

    // The vocabulary counts as part of the set: without it the models are incomplete, and one more
    // request restores it.
    fs::remove(cacheFolder() / "vocab.json");
    EXPECT_FALSE(CanaryModels::modelsExist(cacheFolder(), CanaryPrecision::fp16));
    CanaryModels::download(CanaryPrecision::fp16);
    EXPECT_EQ(filesFetched(), complete + 2);

    writeFile(cacheFolder() / "stray.bin", "x");
    // Forcing empties the folder first, so the stray file goes and the full set is fetched again:
    // complete + 1 + 1 + complete = 2 * complete + 2.
    CanaryModels::download(CanaryPrecision::fp16, true);
    EXPECT_FALSE(fs::exists(cacheFolder() / "stray.bin"));
    EXPECT_EQ(filesFetched(), 2 * complete + 2);
    // No call could reuse the cache: the first began empty, two lacked a file and the last was
    // forced.
    EXPECT_EQ(log_->messagesContaining("Canary models already present").size(), 0u);
}

TEST_F(CanaryModelsTest, CompilesPackagesAndNamesAModelFoundInNeitherForm) {
    try {
        // Nothing has been written to this folder yet, so the error names the first model that
        // load looks for in vain.
        CanaryModels::load(folder_.path(), CanaryPrecision::int8);
        FAIL() << "loaded";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        EXPECT_STREQ(error.what(), "ASR processing failed: Canary model not found: Preprocessor");
    }

    const auto coded = CodedCanary().packaged({"Projection", "DecoderInt8"});
    coded.write(folder_.path());
    // Packages do not count as present here, although the load below can use them.
    EXPECT_FALSE(CanaryModels::modelsExist(folder_.path(), CanaryPrecision::int8));
    const CanaryManager manager(CanaryModels::load(folder_.path(), CanaryPrecision::int8),
                                {CanaryConfig::promptEnTranscribePnc.begin(), CanaryConfig::promptEnTranscribePnc.end()});
    testsupport::CodedSpeech speech;
    speech.tokens({300, 301}).quiet(3);
    EXPECT_EQ(manager.transcribe(speech.samples()), coded.text(speech.ids()));
    // Checked while the manager still holds its models: compiling must leave nothing behind in the
    // temporary folder.
    EXPECT_TRUE(fs::is_empty(home_.temporary()));
}

}  // namespace
}  // namespace sonavox
