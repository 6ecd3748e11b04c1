/*
 * Exercises AsrModels against folders that the tests build on disk, covering vocabulary parsing,
 * loading a local model set and checking whether a set is present. The fixtures own a temporary
 * directory, which tests fill with JSON files, with coded model bundles made to load, or with
 * empty folders where existence is enough. Failures are turned into values by a helper, so a test
 * can inspect the error case, file name, location and message. The vocabulary tests also swap in a
 * memory log sink for their duration and compare the recorded entries with the outcome.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/CodedParakeet.hpp"
#include "tests/support/FixtureModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModelConfiguration;
using testsupport::CodedParakeet;
using testsupport::CodedParakeetVersion;
using Precision = ParakeetEncoderPrecision;
using Version = AsrModelVersion;

// Installs a memory sink for the lifetime of the object and puts the earlier sink back on
// destruction, so log output from one test does not leak into the next.
class CapturedLog {
public:
    // setSink hands back the sink it replaces, which is kept for the destructor. The new sink must
    // already exist here, and it does because sink_ is declared before previous_ and members are
    // initialized in declaration order.
    CapturedLog() : previous_(platform::log::setSink(sink_)) {}
    ~CapturedLog() { platform::log::setSink(previous_); }

    // Filters by category as well as type, so entries logged by other components cannot upset the
    // exact counts the tests assert. Matches keep the order in which the sink lists them.
    std::vector<platform::log::MemoryLogSink::Entry> entries(platform::log::OSLogType type) const {
        std::vector<platform::log::MemoryLogSink::Entry> found;
        for (const auto& entry : sink_->entries()) {
            if (entry.category == "AsrModels" && entry.type == type) found.push_back(entry);
        }
        return found;
    }

private:
    std::shared_ptr<platform::log::MemoryLogSink> sink_ = std::make_shared<platform::log::MemoryLogSink>();
    std::shared_ptr<platform::log::LogSink> previous_;
};

// Creates missing parent folders first, since an ofstream does not create them. The stream is a
// temporary, so the file is flushed and closed at the end of the statement, and an existing file
// is truncated.
void writeFile(const fs::path& file, const std::string& contents) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << contents;
}

// Runs the operation and returns the AsrModelsError it throws. Exceptions of other types pass
// through and fail the test by themselves.
template <typename Operation>
AsrModelsError caught(Operation&& operation) {
    try {
        operation();
    } catch (const AsrModelsError& error) {
        return error;
    }
    // Records a failure without leaving the function, because a value still has to be returned.
    // The placeholder is a loadingFailed error, so a later check of the case may match, but the
    // test is already marked as failed.
    ADD_FAILURE() << "no AsrModelsError";
    return AsrModelsError::loadingFailed("none");
}

class AsrModelsVocabulary : public ::testing::Test {
protected:
    // Uses one fixed path, so a second call in the same test replaces the contents written by the
    // first.
    fs::path write(const std::string& contents) {
        const auto file = directory_ / "parakeet_vocab.json";
        writeFile(file, contents);
        return file;
    }

    testsupport::TemporaryDirectory directory_;
    CapturedLog log_;
};

TEST_F(AsrModelsVocabulary, ReadsTheListAndTheMapForm) {
    const auto list = write(R"(["▁a", "b"])");
    // In the list form the position is the token ID: "▁a" gets 0 and "b" gets 1.
    EXPECT_EQ(AsrModels::parseVocabulary(list), (AsrModels::Vocabulary{{0, "▁a"}, {1, "b"}}));
    const auto info = log_.entries(platform::log::OSLogType::info);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].message, "Loaded vocabulary with 2 tokens from " + list.string());

    // In the map form the keys are read as signed integers. "+2" becomes 2 and "-1" becomes -1,
    // while "x" is not a number and its entry is dropped without an error.
    EXPECT_EQ(AsrModels::parseVocabulary(write(R"({"0": "z", "x": "skipped", "+2": "two", "-1": "minus"})")),
              (AsrModels::Vocabulary{{0, "z"}, {2, "two"}, {-1, "minus"}}));
    // An empty list is a valid vocabulary for the parser. Rejecting one that is too small is left
    // to loadLocal.
    EXPECT_TRUE(AsrModels::parseVocabulary(write("[]")).empty());
}

TEST_F(AsrModelsVocabulary, RefusesOtherShapesAndBrokenFiles) {
    // One non-string value is enough to refuse the whole file, in the list form and in the map
    // form alike.
    for (const auto* contents : {R"(["a", 1])", R"({"0": "a", "1": 2})"}) {
        const auto error = caught([&] { AsrModels::parseVocabulary(write(contents)); });
        EXPECT_EQ(error.message(), "Vocabulary file has unexpected format") << contents;
    }
    // A refusal for wrong element types throws without logging an error. The count of three
    // further down therefore comes entirely from the next loop.
    EXPECT_TRUE(log_.entries(platform::log::OSLogType::error).empty());

    const auto brokenFile = write("");
    const auto unreadable = directory_ / "folder.json";
    // A directory under the file's name gets past an existence check but cannot be read as a file,
    // so it reaches the parsing failure and not modelNotFound.
    fs::create_directories(unreadable);
    // A bare JSON string is valid JSON, yet it ends up with the same message as text that does not
    // parse, not with the "unexpected format" message used for wrong element types.
    for (const auto& [file, contents] : {std::pair{brokenFile, R"("a string")"}, {brokenFile, "not json"}, {unreadable, ""}}) {
        // The directory case is skipped here, since a directory cannot be opened for writing.
        if (file == brokenFile) write(contents);
        const auto error = caught([&] { AsrModels::parseVocabulary(file); });
        EXPECT_EQ(error.errorCase(), AsrModelsError::Case::loadingFailed);
        EXPECT_EQ(error.message(), "Vocabulary parsing failed");
    }
    const auto errors = log_.entries(platform::log::OSLogType::error);
    ASSERT_EQ(errors.size(), 3u);
    // rfind with position 0 tests for a prefix. The text after the colon is the underlying reason
    // and is left unchecked.
    EXPECT_EQ(errors[0].message.rfind("Failed to load or parse vocabulary file at " + brokenFile.string() + ": ", 0), 0u);
    EXPECT_EQ(errors[2].message.rfind("Failed to load or parse vocabulary file at " + unreadable.string() + ": ", 0), 0u);
}

TEST_F(AsrModelsVocabulary, MissingFileIsModelNotFound) {
    const auto file = directory_ / "vocab.json";
    // Nothing was written at this path, so the missing file is reported before any parsing, with
    // its bare name and its full path as separate values.
    const auto error = caught([&] { AsrModels::parseVocabulary(file); });
    EXPECT_EQ(error.errorCase(), AsrModelsError::Case::modelNotFound);
    EXPECT_EQ(error.fileName(), "vocab.json");
    EXPECT_EQ(error.location(), file);
    // These are entries of error type, whatever the variable is called.
    const auto warnings = log_.entries(platform::log::OSLogType::error);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, "Vocabulary file not found at " + file.string() +
                                       ". Please ensure the vocab file is downloaded with the models.");
}

class AsrModelsLocalLoad : public ::testing::Test {
protected:
    testsupport::TemporaryDirectory directory_;
};

// Checks which compute units each bundle gets. The last argument applies to the encoder, the split
// preprocessor stays on the CPU, and the decoder and joint follow the given configuration.
TEST_F(AsrModelsLocalLoad, OpensEachBundleWhereItRuns) {
    const auto folder = CodedParakeet(CodedParakeetVersion::v3(Precision::int4)).write(directory_ / "custom");
    // The units here differ from the encoder override and from the defaults, so a mix-up between
    // the three sources would show in the checks below.
    const MLModelConfiguration configuration{.computeUnits = MLComputeUnits::cpuAndGPU,
                                             .allowLowPrecisionAccumulationOnGPU = true};
    const auto models = AsrModels::loadLocal(folder, Version::v3, configuration, Precision::int4, MLComputeUnits::all);
    ASSERT_TRUE(models.encoder() && models.preprocessor() && models.decoder() && models.joint());
    EXPECT_EQ(models.encoder()->configuration().computeUnits, MLComputeUnits::all);
    EXPECT_EQ(models.preprocessor()->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.decoder()->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(models.joint()->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_TRUE(models.joint()->configuration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(models.ctcHead(), nullptr);
    // The stored configuration is the caller's own; the encoder override does not alter it.
    EXPECT_EQ(models.configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    // The size equals the blank ID of v3, so the token IDs run from 0 to 8191.
    EXPECT_EQ(models.vocabulary().size(), 8192u);
    EXPECT_EQ(models.version(), Version::v3);
    EXPECT_TRUE(models.usesSplitFrontend());

    // With neither a configuration nor an encoder override, the defaults apply: the encoder gets
    // cpuAndNeuralEngine and the preprocessor still gets cpuOnly.
    const auto standard = AsrModels::loadLocal(folder, Version::v3, std::nullopt, Precision::int4, std::nullopt);
    EXPECT_EQ(standard.encoder()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(standard.preprocessor()->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(standard.configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(standard.configuration().allowLowPrecisionAccumulationOnGPU);
}

TEST_F(AsrModelsLocalLoad, FusedVersionHasNoEncoderAndTheVocabularyMayBeAMap) {
    const auto folder = CodedParakeet(CodedParakeetVersion::tdtCtc110m()).vocabularyAsObject().write(directory_ / "set");
    // The encoder override is cpuOnly on purpose. This version has no separate encoder, and the
    // check below shows that the preprocessor takes the default configuration's units instead of
    // the override.
    const auto models = AsrModels::loadLocal(folder, Version::tdtCtc110m, std::nullopt, Precision::int8, MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.encoder(), nullptr);
    EXPECT_FALSE(models.usesSplitFrontend());
    EXPECT_EQ(models.preprocessor()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.vocabulary().size(), 1024u);
}

TEST_F(AsrModelsLocalLoad, TakesACtcHeadForAnyVersion) {
    const auto folder = CodedParakeet(CodedParakeetVersion::tdtJa()).write(directory_ / "ja");
    // A minimal model that returns its input, since the test needs a bundle that opens and not a
    // meaningful result. Its presence in the folder is enough for loadLocal to pick it up.
    testsupport::FixtureModel("CtcHead")
        .input("x", platform::coreml::MLMultiArrayDataType::float32, {1})
        .output("y", platform::coreml::MLMultiArrayDataType::float32, {1})
        .source("def forward(self, x):\n    return x\n")
        .write(folder);
    const MLModelConfiguration configuration{.computeUnits = MLComputeUnits::cpuAndGPU};
    const auto models = AsrModels::loadLocal(folder, Version::tdtJa, configuration, Precision::int8, std::nullopt);
    ASSERT_NE(models.ctcHead(), nullptr);
    EXPECT_EQ(models.ctcHead()->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(models.vocabulary().size(), 3072u);

    fs::remove_all(folder / "CtcHead.mlmodelc");
    // An empty bundle folder counts as present but cannot be opened. The optional head is then not
    // skipped: the MLModelError reaches the caller without being turned into an AsrModelsError.
    fs::create_directories(folder / "CtcHead.mlmodelc");
    EXPECT_THROW(AsrModels::loadLocal(folder, Version::tdtJa, configuration, Precision::int8, std::nullopt),
                 platform::coreml::MLModelError);
}

TEST_F(AsrModelsLocalLoad, MissingBundleIsModelNotFound) {
    const auto folder = CodedParakeet(CodedParakeetVersion::v2()).write(directory_ / "v2");
    // The other bundles stay in place, so the error has to name the one that is really absent.
    fs::remove_all(folder / "Decoder.mlmodelc");
    const auto error = caught([&] { AsrModels::loadLocal(folder, Version::v2, std::nullopt, Precision::int8, std::nullopt); });
    EXPECT_EQ(error.errorCase(), AsrModelsError::Case::modelNotFound);
    EXPECT_EQ(error.fileName(), "Decoder.mlmodelc");
    EXPECT_EQ(error.location(), folder / "Decoder.mlmodelc");
    EXPECT_EQ(error.errorDescription(), "ASR model 'Decoder.mlmodelc' not found at: " + (folder / "Decoder.mlmodelc").string());
}

TEST_F(AsrModelsLocalLoad, VocabularyMustCoverEveryIdBelowBlankBeforeAnyModelOpens) {
    // Only the vocabulary: a model opened before the check would fail with modelNotFound.
    const auto folder = directory_ / "v3";
    nlohmann::json pieces = nlohmann::json::array();
    // Writes IDs 0 to 8190, which is 8191 tokens. The blank ID of v3 is 8192, so exactly one ID,
    // 8191, is lacking.
    for (int id = 0; id < 8191; ++id) pieces.push_back("▁w" + std::to_string(id));
    writeFile(folder / "parakeet_vocab.json", pieces.dump());
    auto error = caught([&] { AsrModels::loadLocal(folder, Version::v3, std::nullopt, Precision::int8, std::nullopt); });
    EXPECT_EQ(error.message(), "Local vocabulary must contain every token before the blank ID");

    // An empty list parses without error, so it is the coverage check that refuses it.
    writeFile(folder / "parakeet_vocab.json", "[]");
    error = caught([&] { AsrModels::loadLocal(folder, Version::v3, std::nullopt, Precision::int8, std::nullopt); });
    EXPECT_EQ(error.message(), "Local vocabulary must contain every token before the blank ID");

    // With the whole folder absent, the file named in the error is the vocabulary, which confirms
    // that it is looked up before the bundles.
    const auto tessel = caught([&] { AsrModels::loadLocal(directory_ / "nothing", Version::tessel2, std::nullopt, Precision::int8, std::nullopt); });
    EXPECT_EQ(tessel.errorCase(), AsrModelsError::Case::modelNotFound);
    EXPECT_EQ(tessel.fileName(), "parakeet_vocab.json");
}

class AsrModelsPresence : public ::testing::Test {
protected:
    // Empty stand-ins: presence asks only whether something exists under each name.
    fs::path place(const fs::path& folder, std::initializer_list<std::string> names) {
        for (const auto& name : names) {
            // Bundles are directories on disk, so names with this suffix become empty folders and
            // other names become small files. Repeated calls add to a folder without removing what
            // is there.
            if (name.ends_with(".mlmodelc")) {
                fs::create_directories(folder / name);
            } else {
                writeFile(folder / name, "[]");
            }
        }
        return folder;
    }

    testsupport::TemporaryDirectory directory_;
};

TEST_F(AsrModelsPresence, NeedsEveryRequiredBundleAndTheVocabulary) {
    const auto folder = place(directory_ / "parakeet-tdt-0.6b-v3", {"Preprocessor.mlmodelc", "Encoder.mlmodelc",
                                                                     "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"});
    EXPECT_FALSE(AsrModels::modelsExist(folder, Version::v3, Precision::int8));
    place(folder, {"parakeet_vocab.json"});
    EXPECT_TRUE(AsrModels::modelsExist(folder, Version::v3, Precision::int8));
    // The last path component is replaced by the version's own folder name, so "elsewhere" leads
    // to the v3 folder beside it.
    EXPECT_TRUE(AsrModels::modelsExist(directory_ / "elsewhere", Version::v3, Precision::int8));
    // The encoder's file name depends on the precision for v3: int4 needs EncoderInt4.mlmodelc,
    // and the Encoder.mlmodelc already present does not count.
    EXPECT_FALSE(AsrModels::modelsExist(folder, Version::v3, Precision::int4));
    place(folder, {"EncoderInt4.mlmodelc"});
    EXPECT_TRUE(AsrModels::modelsExist(folder, Version::v3, Precision::int4));
    // For v2 the lookup moves to a sibling folder for that version, which this test never creates.
    EXPECT_FALSE(AsrModels::modelsExist(folder, Version::v2, Precision::int8));
}

TEST_F(AsrModelsPresence, GuessesTheVersionFromTheFolderName) {
    // No encoder bundle is placed, because this version does not require one. The check passes
    // only if the version is recognized from the folder name.
    place(directory_ / "parakeet-tdt-ctc-110m",
          {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc", "parakeet_vocab.json"});
    EXPECT_TRUE(AsrModels::modelsExist(directory_ / "parakeet-tdt-ctc-110m"));

    place(directory_ / "parakeet-ja", {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"});
    // The upper-case name is still recognized and leads to the lower-case folder. The answer is
    // false because vocab.json, the vocabulary name of this version, is not there yet.
    EXPECT_FALSE(AsrModels::modelsExist(directory_ / "PARAKEET-JA"));
    place(directory_ / "parakeet-ja", {"vocab.json"});
    EXPECT_TRUE(AsrModels::modelsExist(directory_ / "PARAKEET-JA"));

    // A name that matches no version falls back to v3. The result turns true once the v3 folder
    // beside it is filled, although "unnamed" itself is never created.
    EXPECT_FALSE(AsrModels::modelsExist(directory_ / "unnamed"));
    place(directory_ / "parakeet-tdt-0.6b-v3", {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                                                "JointDecisionv3.mlmodelc", "parakeet_vocab.json"});
    EXPECT_TRUE(AsrModels::modelsExist(directory_ / "unnamed"));
}

}  // namespace
}  // namespace sonavox
