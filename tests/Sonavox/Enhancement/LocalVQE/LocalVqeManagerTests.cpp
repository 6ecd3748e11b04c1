#include "Sonavox/Enhancement/LocalVQE/LocalVqeManager.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "Sonavox/Enhancement/LocalVQE/LocalVqeError.hpp"
#include "Sonavox/Enhancement/LocalVQE/LocalVqeStream.hpp"
#include "Sonavox/Shared/AudioConverter.hpp"
#include "Sonavox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/CodedLocalVqe.hpp"
#include "tests/support/HubRepository.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using testsupport::CodedLocalVqe;
using platform::coreml::MLComputeUnits;

// Multiples of 1/128, also when scaled by 0.25 or 0.5, are exact in a float, so results can be
// compared with EXPECT_EQ. The period of 97 divides neither 256 nor 4096, so output shifted by a
// whole call would not match.
std::vector<float> ramp(std::size_t count, float scale) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = scale * static_cast<float>(i % 97) / 128.0F;
    return samples;
}

// The result has the length of a, so b must be at least as long.
std::vector<float> minus(const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<float> result(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) result[i] = a[i] - b[i];
    return result;
}

LocalVqeConfig config(LocalVqeChunk chunk) { return {LocalVqeVariant::v13, chunk, MLComputeUnits::cpuOnly}; }

TEST(LocalVqeManager, ConfigurationAndErrorTexts) {
    EXPECT_EQ(LocalVqeConfig::default_(), config(LocalVqeChunk::batch256ms));
    EXPECT_EQ(std::string(LocalVqeError::modelLoadingFailed("x").what()), "Failed to load LocalVQE model: x");
    EXPECT_EQ(std::string(LocalVqeError::lengthMismatch(1000, 999).what()),
              "LocalVQE mic (1000) and reference (999) sample counts differ");
    EXPECT_EQ(std::string(LocalVqeError::modelProcessingFailed("y").what()), "LocalVQE processing failed: y");
    EXPECT_EQ(std::string(LocalVqeError::notInitialized().what()), "LocalVQE not initialized");
}

TEST(LocalVqeManager, ClipsOfAnyLengthComeBackAsMicMinusReference) {
    // The call count is (samples + 256) / samples per call, rounded up, because the delayed tail
    // has to be pushed out too. 4,097 samples make 4,353, which is 2 calls of 4,096 or 18 calls of
    // 256; a single sample makes 257, which is 1 call or 2. An empty clip runs none.
    const struct {
        LocalVqeChunk chunk;
        std::size_t samples;
        int calls;
    } cases[] = {
        {LocalVqeChunk::batch256ms, 0, 0},    {LocalVqeChunk::batch256ms, 1, 1},    {LocalVqeChunk::realtime16ms, 1, 2},
        {LocalVqeChunk::batch256ms, 4097, 2}, {LocalVqeChunk::realtime16ms, 4097, 18},
    };
    for (const auto& [chunk, samples, calls] : cases) {
        int predictions = 0;
        // The callback runs with each model prediction, so the counter shows how many calls a clip
        // took.
        const LocalVqeManager manager(config(chunk), CodedLocalVqe::delayLine(samplesPerCall(chunk), [&](const auto&, auto&) {
                                          ++predictions;
                                      }));
        const auto mic = ramp(samples, 1);
        const auto reference = ramp(samples, 0.25F);
        EXPECT_EQ(manager.process(mic, reference, {}), minus(mic, reference)) << samples;
        EXPECT_EQ(predictions, calls) << samples;
        // Every clip starts afresh.
        EXPECT_EQ(manager.process(mic, {}), mic) << samples;
        // The second clip, given without a reference, takes just as many calls as the first, so
        // nothing carried over to shorten or lengthen it.
        EXPECT_EQ(predictions, 2 * calls) << samples;
    }

    const LocalVqeManager manager(config(LocalVqeChunk::batch256ms), CodedLocalVqe::delayLine(4096));
    try {
        // Sample vectors of unequal length are refused, not padded. The overload that takes files
        // cuts or pads the reference instead.
        manager.process(ramp(1000, 1), ramp(999, 1), {});
        ADD_FAILURE() << "no error";
    } catch (const LocalVqeError& error) {
        EXPECT_EQ(error.kind(), LocalVqeError::Kind::lengthMismatch);
        EXPECT_EQ(std::string(error.what()), "LocalVQE mic (1000) and reference (999) sample counts differ");
    }

    // The typed null pointer selects the constructor that takes a model. Construction succeeds,
    // and the missing model shows up in isAvailable() and as an error from process and makeStream.
    const LocalVqeManager empty(LocalVqeConfig::default_(), std::shared_ptr<platform::coreml::MLModel>());
    EXPECT_FALSE(empty.isAvailable());
    EXPECT_THROW(empty.process(ramp(10, 1), {}), LocalVqeError);
    EXPECT_THROW(empty.makeStream(), LocalVqeError);
}

TEST(LocalVqeManager, StreamsNeedTheStreamInterface) {
    const LocalVqeManager realtime(config(LocalVqeChunk::realtime16ms), CodedLocalVqe::delayLine(256));
    EXPECT_EQ(realtime.makeStream()->samplesPerCall(), 256);
    // The model is taken unchecked; a stream over it checks.
    const LocalVqeManager faulty(config(LocalVqeChunk::realtime16ms),
                                 CodedLocalVqe::faulty(256, CodedLocalVqe::Fault::stateWithoutOutput));
    try {
        faulty.makeStream();
        ADD_FAILURE() << "no error";
    } catch (const LocalVqeError& error) {
        EXPECT_EQ(std::string(error.what()), "Failed to load LocalVQE model: state 'h' has no matching output");
    }
    // The configuration calls for 4,096 samples per call but the model takes 256. That surfaces
    // when process uses the model, not in the constructor.
    const LocalVqeManager mismatched(config(LocalVqeChunk::batch256ms), CodedLocalVqe::delayLine(256));
    EXPECT_THROW(mismatched.process(ramp(10, 1), {}), LocalVqeError);
}

// Adds a wav writer to the hub fixture, whose folder_, hub_ and log_ members the tests below use.
class LocalVqeManagerFilesTest : public ModelHubTest {
protected:
    // Frames are counted at 48 kHz, so 48,000 of them are one second and come back as 16,000
    // samples after conversion.
    fs::path wav(const std::string& name, std::size_t frames) {
        // 48 kHz stereo; the channels differ so that the down-mix counts.
        std::vector<float> interleaved;
        for (std::size_t i = 0; i < frames; ++i) {
            interleaved.push_back(0.3F * std::sin(static_cast<float>(i) * 0.01F));
            interleaved.push_back(0.1F * std::sin(static_cast<float>(i) * 0.003F));
        }
        const auto path = folder_ / (name + ".wav");
        testsupport::writeAudioFile(path, interleaved, 2, 48000, testsupport::AudioFileType::wavFloat);
        return path;
    }
};

TEST_F(LocalVqeManagerFilesTest, FilesAreReadAt16kHzMonoAndTheReferenceFitsTheMic) {
    const LocalVqeManager manager(LocalVqeConfig::default_(), CodedLocalVqe::delayLine(4096));
    const AudioConverter converter;
    const auto mic = wav("mic", 48000);
    const auto micSamples = converter.resampleAudioFile(mic);
    ASSERT_EQ(micSamples.size(), 16000U);
    // At 16 kHz these references have 32,000 and about 10,000 samples, one longer and one shorter
    // than the mic's 16,000.
    for (const std::size_t frames : {96000, 30000}) {
        const auto reference = wav("reference" + std::to_string(frames), frames);
        auto referenceSamples = converter.resampleAudioFile(reference);
        // resize covers both cases: it cuts the long reference and fills up the short one with
        // zeros, which is the behaviour expected of the manager.
        referenceSamples.resize(micSamples.size(), 0.0F);
        EXPECT_EQ(manager.process(mic, reference, {}), minus(micSamples, referenceSamples)) << frames;
    }
    EXPECT_EQ(manager.process(mic, std::nullopt, {}), micSamples);
    EXPECT_ANY_THROW(manager.process(folder_ / "missing.wav", std::nullopt, {}));
}

TEST_F(LocalVqeManagerFilesTest, LoadsThroughTheHubOrFromAFolder) {
    const auto built = folder_ / "built";
    CodedLocalVqe::write(built, LocalVqeVariant::v13, LocalVqeChunk::batch256ms);
    auto files = testsupport::repositoryFiles(built);
    // A file of the 16 ms bundle is served as well, so the check below can show that loading the
    // 256 ms bundle leaves it alone.
    files.push_back({"localvqe-v1.3-4.8M-16ms.mlmodelc/coremldata.bin", "another bundle"});
    testsupport::serveRepository(hub_, "Velarim/localvqe-coreml", "main", files);

    const LocalVqeManager fromHub(LocalVqeConfig::default_(), {}, {});
    EXPECT_TRUE(fromHub.isAvailable());
    const auto loaded = log_->messagesContaining("LocalVQE v1.3/256ms loaded in ");
    ASSERT_EQ(loaded.size(), 1U);
    // The load time varies, so the pattern fixes just its form: digits, a point and exactly two
    // decimals.
    EXPECT_TRUE(std::regex_match(loaded[0], std::regex("LocalVQE v1\\.3/256ms loaded in \\d+\\.\\d\\ds"))) << loaded[0];
    const auto repository = MLModelConfigurationUtils::defaultModelsDirectory() / "localvqe";
    EXPECT_TRUE(fs::exists(repository / "localvqe-v1.3-4.8M-256ms.mlmodelc" / "coremldata.bin"));
    EXPECT_FALSE(fs::exists(repository / "localvqe-v1.3-4.8M-16ms.mlmodelc")) << "only the configured bundle";
    // 5,000 samples plus the 256 delayed ones need two calls of 4,096, so the loaded model also
    // has to carry its state from one call to the next.
    const auto mic = ramp(5000, 1);
    const auto reference = ramp(5000, 0.5F);
    EXPECT_EQ(fromHub.process(mic, reference, {}), minus(mic, reference));

    // The folder is the parent of the bundle; the manager appends the bundle name itself, as the
    // path in the error below shows.
    const LocalVqeManager fromFolder(LocalVqeConfig::default_(), built);
    EXPECT_EQ(fromFolder.process(mic, reference, {}), minus(mic, reference));
    try {
        const LocalVqeManager missing(LocalVqeConfig::default_(), folder_ / "empty");
        ADD_FAILURE() << "no error";
    } catch (const LocalVqeError& error) {
        EXPECT_EQ(error.kind(), LocalVqeError::Kind::modelLoadingFailed);
        const auto prefix = "Failed to load LocalVQE model: " +
                            (folder_ / "empty" / "localvqe-v1.3-4.8M-256ms.mlmodelc").string() + ": ";
        // The text after the prefix comes from the failed load and is left open. rfind with
        // position 0 can match at the start alone, so it works as a starts-with test.
        EXPECT_EQ(std::string(error.what()).rfind(prefix, 0), 0U) << error.what();
    }
}

}  // namespace
}  // namespace sonavox
