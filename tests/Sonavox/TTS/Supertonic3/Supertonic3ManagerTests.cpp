/*
 * Runs the manager from initialisation to finished samples on coded models whose answers can be
 * calculated in advance. A recording loader keeps the inputs of each prediction, and the tests
 * read from them how many chunks were made and how many scalars each one had. From those counts
 * they work out the expected durations, sample counts and gaps. A manager has to be initialised
 * before it can synthesize, and it refuses again after cleanup or a failed initialisation.
 */
#include "Sonavox/TTS/Supertonic3/Supertonic3Manager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "Sonavox/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.hpp"
#include "Sonavox/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"
#include "tests/Sonavox/TTS/Supertonic3/Supertonic3Test.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLComputeUnits;
using testsupport::CodedSupertonic3;
using Estimator = Supertonic3VectorEstimator;

// Expected both before initialisation and after cleanup, so the two states must give the same
// message.
constexpr const char* notInitialized = "Supertonic3 manager has not been initialized. Call initialize() first.";
// The Box-Muller formula with both uniform numbers at 0.5: cos(pi) is -1 and sqrt(-2 ln 0.5) is
// about 1.177, so the value is about -1.177.
const float noise = std::cos(6.283185F * 0.5F) * std::sqrt(-2.0F * std::log(0.5F));

// Builds managers on the recording loader and condenses what was recorded, so that tests can
// compare chunk sizes and log messages directly.
class Supertonic3ManagerTest : public Supertonic3Test {
protected:
    // The random source returns 0.5 each time, which makes the starting noise the constant above
    // instead of something that changes from run to run.
    std::unique_ptr<Supertonic3Manager> manager(Estimator estimator = Estimator::fp16Dynamic(),
                                                MLComputeUnits units = MLComputeUnits::cpuOnly) {
        return std::make_unique<Supertonic3Manager>(models(), units, estimator, loader(), [] { return 0.5F; });
    }
    // The text masks' sums the duration predictor saw, one per chunk.
    std::vector<float> chunkTokens() const {
        std::vector<float> sums;
        for (const auto& inputs : fed("DurationPredictor")) {
            // The mask is 1 for each scalar and 0 for padding, so its sum is the length of the
            // framed chunk.
            const auto mask = inputs.at("text_mask").multiArrayValue()->floats();
            sums.push_back(std::accumulate(mask.begin(), mask.end(), 0.0F));
        }
        return sums;
    }
    std::vector<std::string> logged() const {
        std::vector<std::string> messages;
        for (const auto& entry : log_->entries()) {
            // Other components may write to the same log, so entries are filtered by category
            // before a test counts them.
            if (entry.category == "Supertonic3Manager") messages.push_back(entry.message);
        }
        return messages;
    }
};

// Each row picks another estimator and other compute units, and must load and run the model named
// in its last column.
TEST_F(Supertonic3ManagerTest, SpeaksThroughTheHubWithEveryKindOfEstimator) {
    serve();
    const auto voice = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m1, models());
    const struct {
        Estimator estimator;
        MLComputeUnits units;
        const char* unitsName;
        const char* estimatorModel;
    } table[] = {
        {Estimator::aneBucketed(Supertonic3Quantization::int4), MLComputeUnits::all, "all", "VectorEstimator_L128_int4"},
        {Estimator::dynamic(Supertonic3Quantization::int8), MLComputeUnits::cpuAndGPU, "cpuAndGPU", "VectorEstimator_int8"},
        {Estimator::fp16Dynamic(), MLComputeUnits::cpuOnly, "cpuOnly", "VectorEstimator"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.estimatorModel);
        // The recordings and the log outlive a manager, so both are cleared for the counts below
        // to belong to this row alone.
        forget();
        log_->clear();
        const auto speaker = manager(row.estimator, row.units);
        EXPECT_FALSE(speaker->isAvailable());
        EXPECT_EQ(failure([&] { speaker->synthesize("Hello.", "en", voice); }), notInitialized);
        speaker->initialize();
        EXPECT_TRUE(speaker->isAvailable());
        EXPECT_EQ(logged(), std::vector<std::string>{std::string("Supertonic-3 ready (compute units: ") + row.unitsName + ")"});
        // The number of requests is taken after the first initialisation, so that a repeated one
        // can be shown to contact the hub no further.
        const auto requests = hub_.requests().size();
        speaker->initialize();
        EXPECT_EQ(hub_.requests().size(), requests);
        EXPECT_EQ(logged().size(), 1U) << "a second initialise does nothing";

        // The style file's duration offset is 0.5 s.
        const auto result = speaker->synthesize("Hello world", "en", voice, 4, 1.0F, 0.05F);
        // The framed text "<en>Hello world.</en>" has 4 + 11 + 1 + 5 = 21 scalars, so at 0.05 s
        // each plus the offset the duration is 1.55 s.
        const float duration = static_cast<float>(platform::foundation::unicodeScalars(
                                   Supertonic3UnicodeProcessor::preprocess("Hello world", "en")).size()) * 0.05F + 0.5F;
        EXPECT_FLOAT_EQ(result.duration, duration);
        // The count is taken from the reported duration, so both sides truncate the same float.
        // For 1.55 s it is about 68355 samples, which is 22.25 blocks of 3072 and so a latent
        // length of 23.
        EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(result.duration * 44100.0F));
        EXPECT_EQ(CodedSupertonic3::latentLength(result.samples),
                  std::ceil(static_cast<float>(result.samples.size()) / 3072.0F));
        // The 4 is the number of steps passed above. With the fixed noise the value is about
        // -1.177 + 12 = 10.823.
        EXPECT_FLOAT_EQ(CodedSupertonic3::channelValues(result.samples, 2).back(), noise + 4.0F * 3.0F);
        // One prediction for each of the four steps, recorded under the name of the model this row
        // should have chosen.
        EXPECT_EQ(fed(row.estimatorModel).size(), 4U);

        speaker->cleanup();
        EXPECT_FALSE(speaker->isAvailable());
        EXPECT_EQ(failure([&] { speaker->synthesize("Hello.", "en", voice); }), notInitialized);
    }
}

// Expected lengths are rebuilt from the recorded masks, so the test does not depend on how many
// scalars the framing adds.
TEST_F(Supertonic3ManagerTest, ChunksJoinWithSilence) {
    // The files are written straight into the local repository folder, so the hub does not have to
    // serve them.
    CodedSupertonic3::writeRepository(repository());
    const auto speaker = manager();
    speaker->initialize();
    const auto style = CodedSupertonic3::style(0.5F);

    const auto one = speaker->synthesize("One sentence only.", "en", style, 1, 1.0F, 0.05F);
    ASSERT_EQ(chunkTokens().size(), 1U);
    EXPECT_FLOAT_EQ(one.duration, chunkTokens()[0] * 0.05F + 0.5F) << "no silence for one chunk";

    // Three paragraphs are three chunks: 2205 zeros (0.05 s) between neighbours.
    const std::string three = "First part.\n\nSecond part here.\n\nThird.";
    // Three chunks have two gaps: 0.05 s at 44100 Hz is 2205 zeros for each gap and 0.1 s in all.
    // A negative silence is accepted and acts like zero.
    const struct {
        float silence;
        std::size_t zeros;
        float added;
    } table[] = {{0.05F, 2205, 0.1F}, {0.0F, 0, 0.0F}, {-0.5F, 0, 0.0F}};
    for (const auto& row : table) {
        // Without this, the masks of the previous synthesis would be counted as further chunks.
        forget();
        const auto result = speaker->synthesize(three, "en", style, 1, 1.0F, row.silence);
        const auto tokens = chunkTokens();
        ASSERT_EQ(tokens.size(), 3U);
        std::vector<std::size_t> lengths;
        float durations = 0.0F;
        for (const float count : tokens) {
            const float duration = count * 0.05F + 0.5F;
            durations += duration;
            // Each chunk is cut to whole samples on its own, so the total is a sum of truncated
            // lengths and can differ from truncating the summed duration.
            lengths.push_back(static_cast<std::size_t>(duration * 44100.0F));
        }
        // The comparison has a tolerance because the floats may be added in a different order than
        // in the manager.
        EXPECT_NEAR(result.duration, durations + row.added, 1e-5) << row.silence;
        ASSERT_EQ(result.samples.size(), lengths[0] + lengths[1] + lengths[2] + 2 * row.zeros) << row.silence;
        const auto gap = result.samples.begin() + static_cast<std::ptrdiff_t>(lengths[0]);
        // With no zeros the range is empty and the check holds trivially; the size check above
        // covers those rows.
        EXPECT_TRUE(std::all_of(gap, gap + static_cast<std::ptrdiff_t>(row.zeros), [](float v) { return v == 0.0F; }));
        // The range starts at the second chunk and still contains the third, yet the expected
        // value comes from the second chunk's length alone.
        EXPECT_EQ(CodedSupertonic3::latentLength({gap + static_cast<std::ptrdiff_t>(row.zeros), result.samples.end()}),
                  std::ceil(static_cast<float>(lengths[1]) / 3072.0F)) << "the second chunk follows the silence";
    }

    // 60 characters of words: one chunk of at most 70, two of at most 57 in Korean and Japanese.
    const std::string words = "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll";
    // Twelve words of 4 letters and 11 spaces make 59 characters, which lies between the two
    // limits.
    for (const auto& [language, chunks] : std::vector<std::pair<std::string, std::size_t>>{{"en", 1}, {"de", 1}, {"ko", 2}, {"ja", 2}}) {
        forget();
        // Zero steps are allowed, which keeps this loop short, since only the number of chunks
        // matters.
        speaker->synthesize(words, language, style, 0, 1.0F, 0.0F);
        EXPECT_EQ(chunkTokens().size(), chunks) << language;
    }
    EXPECT_TRUE(failure([&] { speaker->synthesize(words, "xx", style); })
                    .starts_with("Supertonic3 unsupported language 'xx'. Available: en, ko, ja, ar, "));
    // Blank text is an error of its own, not a result without samples.
    for (const char* blank : {"", "   \n\n \t\n"}) {
        EXPECT_EQ(failure([&] { speaker->synthesize(blank, "en", style); }),
                  "Supertonic3 received empty text after normalization.");
    }
}

// The chunker counts characters but the encoder counts decomposed scalars, so a chunk within the
// character limit can still be too long to encode.
TEST_F(Supertonic3ManagerTest, ChunksTooLongForTheEncoderAreCutAgainAtWords) {
    CodedSupertonic3::writeRepository(repository());
    const auto speaker = manager();
    speaker->initialize();
    const auto style = CodedSupertonic3::style(0.0F);
    // 57 characters of Hangul syllables with a final consonant: three scalars each once decomposed.
    std::string korean;
    while (korean.size() < 4 * 15 * 3) korean += "\uAC01\uAC01\uAC01\uAC01 ";
    // `size()` counts bytes, 3 for a syllable and 1 for a space, so the loop stops after 14 groups
    // at 182 bytes. This last syllable makes 57 syllables and 14 spaces.
    korean += "\uAC01";
    // Framed as one piece this would be 4 + 57 * 3 + 14 + 1 + 5 = 195 scalars.
    const auto scalars = platform::foundation::unicodeScalars(Supertonic3UnicodeProcessor::preprocess(korean, "ko")).size();
    ASSERT_GT(scalars, 128U);
    speaker->synthesize(korean, "ko", style, 0, 1.0F, 0.0F);
    const auto tokens = chunkTokens();
    ASSERT_GE(tokens.size(), 2U);
    float total = 0.0F;
    for (const float count : tokens) {
        EXPECT_LE(count, 128.0F);
        total += count;
    }
    // Each further cut drops a space but adds two tags and a full stop, so two pieces would
    // already give 195 - 1 + 10 = 204. A total of 195 or less would mean lost text.
    EXPECT_GT(total, static_cast<float>(scalars)) << "every syllable is spoken, each piece framed on its own";

    // A single word has no space to cut at, so the length error reaches the caller: 150 letters
    // and 10 scalars of framing make 160.
    const std::string word(150, 'a');
    EXPECT_EQ(failure([&] { speaker->synthesize(word, "en", style); }),
              "Supertonic3 input chunk has " +
                  std::to_string(platform::foundation::unicodeScalars(Supertonic3UnicodeProcessor::preprocess(word, "en")).size()) +
                  " chars; max chunk length is 128.");
}

TEST_F(Supertonic3ManagerTest, ArgumentsTheIndexerAndTheSampleRateOfTheConfiguration) {
    // Only the sample rate differs from the defaults, so a rate of 44100 fixed in the code would
    // show in the lengths below.
    CodedSupertonic3::writeRepository(repository(), R"({"ae": {"sample_rate": 24000, "base_chunk_size": 512},
                                                       "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})");
    const auto speaker = manager();
    speaker->initialize();
    const auto style = CodedSupertonic3::style(0.5F);
    const std::string text = "First.\n\nSecond.";
    const auto result = speaker->synthesize(text, "en", style, 0, 1.0F, 0.05F);
    const auto tokens = chunkTokens();
    ASSERT_EQ(tokens.size(), 2U);
    // "<en>First.</en>" has 15 scalars, which gives 1.25 s and about 30000 samples at 24 kHz.
    const auto first = static_cast<std::size_t>((tokens[0] * 0.05F + 0.5F) * 24000.0F);
    const auto second = static_cast<std::size_t>((tokens[1] * 0.05F + 0.5F) * 24000.0F);
    EXPECT_EQ(result.samples.size(), first + 1200 + second) << "cut and silence at 24 kHz";
    // A latent step still covers 512 * 6 = 3072 samples, because those two settings are unchanged;
    // 30000 samples need 10 steps.
    EXPECT_EQ(CodedSupertonic3::latentLength(result.samples), std::ceil(static_cast<float>(first) / 3072.0F));

    // The recordings are emptied so that the zero checked after the loop covers the refused calls
    // alone.
    forget();
    const struct {
        std::int64_t steps;
        float speed;
        float silence;
        const char* message;
    } refused[] = {
        {-2, 1.0F, 0.05F, "Supertonic3 input inference failed: totalSteps -2 is negative"},
        {1, std::numeric_limits<float>::infinity(), 0.05F, "Supertonic3 input inference failed: speed inf is not finite"},
        {1, 1.0F, std::numeric_limits<float>::quiet_NaN(), "Supertonic3 input inference failed: silenceDuration nan s gives no countable number of samples"},
        {1, 1.0F, 1e20F, "Supertonic3 input inference failed: silenceDuration 1e+20 s gives no countable number of samples"},
    };
    for (const auto& row : refused) {
        EXPECT_EQ(failure([&] { speaker->synthesize(text, "en", style, row.steps, row.speed, row.silence); }), row.message);
    }
    // The arguments have to be refused before any model runs, not after part of the work is done.
    EXPECT_EQ(predictions(), 0U);

    // The damaged file affects the new manager below, which has yet to load its indexer.
    std::ofstream(repository() / "unicode_indexer.json") << "[1, 2,";
    const auto broken = manager();
    EXPECT_TRUE(failure([&] { broken->initialize(); }).starts_with("Supertonic3 unicode_indexer.json load failed: "));
    // A failed initialisation must leave the manager unavailable, with the same refusal as one
    // that was never initialised.
    EXPECT_FALSE(broken->isAvailable());
    EXPECT_EQ(failure([&] { broken->synthesize(text, "en", style); }), notInitialized);
}

}  // namespace
}  // namespace sonavox
