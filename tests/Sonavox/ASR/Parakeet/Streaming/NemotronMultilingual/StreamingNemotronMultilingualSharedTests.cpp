/*
 * Follows multilingual models from a download or a folder into managers. downloadVariant supplies
 * a variant folder, fetching or repairing it where needed; preloadShared turns a folder into a set
 * with one decode path; loadFromShared lets managers adopt that set, and process and finish then
 * decode coded speech whose text is known. Many steps inside can be observed only through the log,
 * so a memory sink stands in for the process-wide one, and rewording a message breaks tests here.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/Repo.hpp"
#include "tests/Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/MultilingualManagerFixtures.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/CodedSpeech.hpp"

namespace sonavox {
namespace {

using namespace multilingualtesting;
using platform::log::OSLogType;
using testsupport::CodedSpeech;

// Makes the check public, so the blank-defect test can call it on bare files without a manager
// object.
class ExposedManager : public TestedManager {
public:
    using Manager::tokenizerHasCorruptBlankEntry;
};

// Log order is kept, so back() on the result is the latest message of that type; it needs at least
// one match.
std::vector<std::string> messagesOf(const platform::log::MemoryLogSink& log, OSLogType type) {
    std::vector<std::string> found;
    for (const auto& entry : log.entries()) {
        if (entry.category == "NemotronMultilingualStreaming" && entry.type == type) found.push_back(entry.message);
    }
    return found;
}

// Returns the first match in full instead of a yes or no, which lets a caller inspect the rest of
// the message. An empty result means none matched.
std::string contains(const std::vector<std::string>& messages, const std::string& text) {
    for (const auto& message : messages) {
        if (message.find(text) != std::string::npos) return message;
    }
    return "";
}

class MultilingualShared : public ::testing::Test {
protected:
    void SetUp() override { previous_ = platform::log::setSink(log_); }
    void TearDown() override { platform::log::setSink(previous_); }

    std::shared_ptr<platform::log::MemoryLogSink> log_ = std::make_shared<platform::log::MemoryLogSink>();
    std::shared_ptr<platform::log::LogSink> previous_;
    testsupport::ScopedEnvironment environment_;
};

TEST_F(MultilingualShared, PreloadTakesOneDecodePathOrSaysWhyNot) {
    auto& sets = CodedSets::shared();
    const auto plain = sets.plain(1120);
    struct Case {
        std::vector<std::string> models;
        std::string error;  // empty: a set
        std::vector<std::string> fields;
        bool lean = false;
    };
    // The message names the folder, which differs from row to row, so the table holds "no path" as
    // a marker and the text is built when compared.
    const auto noPath = [](const fs::path& directory) {
        return "ASR processing failed: No decode path in " + directory.string() +
               ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + joint.mlmodelc.";
    };
    const std::string smartSpec =
        "ASR processing failed: Smart-speculative asset joint_noencproj_batched present but bare decoder/joint missing \u2014 K=4 "
        "needs both. Either add them or remove the smart-speculative asset.";
    // An argmax or noencproj model is taken in preference to a plain decoder_joint beside it,
    // which then stays unloaded. The batched joint needs the bare decoder and joint: next to a
    // fused model their absence gets its own message, but with no decode path at all the missing
    // path is what is reported.
    for (const auto& [models, error, fields, lean] : std::vector<Case>{
             {{"encoder", "decoder_joint"}, "", {"decoderJoint"}, true},
             {{"encoder", "decoder", "joint"}, "", {"decoder", "joint"}},
             {{"encoder"}, "no path", {}},
             {{"encoder", "decoder"}, "no path", {}},
             {{"encoder", "decoder_joint_argmax", "decoder_joint"}, "", {"decoderJointArgmax"}, true},
             {{"encoder", "decoder_joint_noencproj", "decoder_joint"}, "", {"decoderJointNoEncProj"}, true},
             {{"encoder", "decoder_joint", "joint_noencproj_batched"}, smartSpec, {}},
             {{"encoder", "decoder", "joint", "joint_noencproj_batched"}, "", {"decoder", "joint", "jointNoEncProjBatched"}},
             {{"encoder", "joint_noencproj_batched"}, "no path", {}}}) {
        const auto directory = sets.directory(plain, models);
        SCOPED_TRACE(directory.filename().string());
        log_->clear();
        try {
            const auto set = Manager::preloadShared(directory);
            // Reached only when loading succeeded, so a row that expects an error fails here.
            ASSERT_TRUE(error.empty()) << "loaded";
            // This order decides the order of loaded, so the fields of a row must be listed in the
            // same sequence.
            const std::vector<std::pair<std::string, bool>> present{
                {"decoder", set.decoder() != nullptr},
                {"joint", set.joint() != nullptr},
                {"decoderJoint", set.decoderJoint() != nullptr},
                {"decoderJointArgmax", set.decoderJointArgmax() != nullptr},
                {"decoderJointNoEncProj", set.decoderJointNoEncProj() != nullptr},
                {"jointNoEncProjBatched", set.jointNoEncProjBatched() != nullptr}};
            std::vector<std::string> loaded;
            for (const auto& [name, isPresent] : present) {
                if (isPresent) loaded.push_back(name);
            }
            EXPECT_EQ(loaded, fields);
            // Requires the lean message for rows with a fused model and its absence for the
            // others.
            EXPECT_EQ(contains(messagesOf(*log_, OSLogType::info), "Lean B1 ship").empty(), !lean);
            EXPECT_EQ(messagesOf(*log_, OSLogType::info).back(), "Shared models preload complete \u2014 ready for N consumers");
        } catch (const ASRError& thrown) {
            EXPECT_EQ(std::string(thrown.what()), error == "no path" ? noPath(directory) : error);
        }
    }

    // Metadata and encoder come first.
    const auto noEncoder = sets.directory(plain, {"decoder", "joint"});
    try {
        Manager::preloadShared(noEncoder);
        ADD_FAILURE() << "loaded";
    } catch (const ASRError& thrown) {
        EXPECT_EQ(std::string(thrown.what()), "ASR processing failed: Neither encoder.mlmodelc nor encoder.mlpackage found in " +
                                                  noEncoder.string());
    }
    // The encoder is missing here as well, yet the error is about the metadata, which shows what
    // is looked for first.
    const testsupport::TemporaryDirectory empty;
    try {
        Manager::preloadShared(empty.path());
        ADD_FAILURE() << "loaded";
    } catch (const ASRError& thrown) {
        EXPECT_EQ(std::string(thrown.what()),
                  "ASR processing failed: metadata.json not found at " + (empty.path() / "metadata.json").string() + ".");
    }
}

TEST_F(MultilingualShared, OnlyTheBatchedJointGetsComputeUnitsAndPackagesAreNotKept) {
    // Packages only, written before the home's temporary folder is in use.
    const testsupport::TemporaryDirectory folder;
    // The final argument writes packages, which have to be compiled before they can be loaded.
    CodedNemotronMultilingual(560).steps({Step::fused}).write(folder.path(), true);
    testsupport::SandboxedHome home;
    // The two bogus values are a tripwire: the empty error log below stands for neither of them
    // having been read.
    environment_.set("SONAVOX_JOINT_BATCHED_CU", "cpu").set("SONAVOX_ENCODER_CU", "bogus").set("SONAVOX_DECODER_CU", "bogus");
    auto& sets = CodedSets::shared();
    const auto set = Manager::preloadShared(sets.directory(sets.plain(1120), {"encoder", "decoder_joint"}));
    // Read although the set has no batched joint; the others are not read at all.
    EXPECT_FALSE(contains(messagesOf(*log_, OSLogType::info), "SONAVOX_JOINT_BATCHED_CU=CPU").empty());
    EXPECT_TRUE(messagesOf(*log_, OSLogType::error).empty());
    // The cpu choice is meant for the batched joint alone and does not reach the configuration of
    // the set.
    EXPECT_EQ(set.mlConfiguration().computeUnits, platform::coreml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(set.mlConfiguration().allowLowPrecisionAccumulationOnGPU);

    // The log is cleared in each round, so the second preload has to report a compilation of its
    // own: nothing compiled is reused.
    for (int preload = 0; preload < 2; ++preload) {
        log_->clear();
        const auto packaged = Manager::preloadShared(folder.path());
        EXPECT_NE(packaged.decoderJoint(), nullptr);
        EXPECT_FALSE(contains(messagesOf(*log_, OSLogType::info), "Compiled + loaded shared decoder_joint.mlpackage").empty());
        EXPECT_TRUE(fs::is_empty(home.temporary())) << "compiled copies left behind";
        EXPECT_FALSE(fs::exists(folder.path() / "decoder_joint.mlmodelc"));
    }
}

// Speech with its own words: `seed` picks them.
CodedSpeech wordsOf(int seed) {
    // Ids start at 100 + 1000 * seed and go up by 7, so seed 0 gives 100 to 233 and seed 1 gives
    // 1100 to 1233; streams share no word and a mix-up shows in the text. Seed 0 comes to 65
    // frames, four chunks of 14 and nine over. Its last two words, at frames 56 and 58, lie in
    // that remainder, so they depend on finish.
    CodedSpeech speech;
    speech.quiet(2);
    for (int i = 0; i < 20; ++i) speech.ordinalToken(100 + seed * 1000 + i * 7).quiet(1 + (i + seed) % 3);
    speech.quiet(4);
    return speech;
}

TEST_F(MultilingualShared, ManagersAdoptOneSetAndDecodeTheirOwnStreamsAtOnce) {
    auto& sets = CodedSets::shared();
    const auto set = Manager::preloadShared(sets.directory(sets.plain(1120), {"encoder", "decoder", "joint", "joint_noencproj_batched"}));
    // The set is the sole owner so far. Four managers sharing the object make the 5 below; private
    // copies would leave it at 1.
    EXPECT_EQ(set.tokenizer().use_count(), 1);
    std::vector<std::unique_ptr<TestedManager>> managers;
    for (int i = 0; i < 4; ++i) {
        managers.push_back(std::make_unique<TestedManager>());
        managers.back()->loadFromShared(set);
    }
    // The tokenizer is the set's own object.
    EXPECT_EQ(set.tokenizer().use_count(), 5);
    EXPECT_EQ(messagesOf(*log_, OSLogType::info).back(),
              "Nemotron multilingual manager initialized from shared models (1120ms chunks).");
    // K goes with the batched joint of the set: 8 here, 3 in the 560 ms set that the next test
    // adopts.
    EXPECT_EQ(managers[0]->jointNoEncProjBatchedK(), 8);
    // Sized before the threads start, so each one writes its own slot without a lock and without
    // the vector moving.
    std::vector<std::string> texts(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // The index is captured by value because the loop moves on while the thread runs. What is
        // captured by reference outlives the joins.
        threads.emplace_back([&, i] {
            const auto samples = wordsOf(i).samples();
            // 2560 samples are two frames, so a 1120 ms chunk takes seven calls and the four
            // streams get many chances to interleave.
            for (std::size_t start = 0; start < samples.size(); start += 2560) {
                managers[i]->process(std::span(samples).subspan(start, std::min<std::size_t>(2560, samples.size() - start)));
            }
            texts[i] = managers[i]->finish();
        });
    }
    for (auto& thread : threads) thread.join();
    const CodedNemotronMultilingual coded;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(texts[i], coded.text(wordsOf(i).ids())) << i;
}

TEST_F(MultilingualShared, AdoptingASetReplacesWhatAnEarlierLoadLeft) {
    auto& sets = CodedSets::shared();
    TestedManager manager;
    // An argmax model that fails: decoding works only once the set without it is adopted.
    manager.wraps["decoder_joint_argmax"] = failing([](int) { return true; });
    manager.loadModels(sets.directory(sets.plain(1120), {"encoder", "decoder_joint_argmax"}));
    manager.setLanguage("de");
    EXPECT_EQ(manager.promptId(), 3);
    manager.loadFromShared(Manager::preloadShared(sets.directory(sets.plain(560), {"encoder", "decoder", "joint", "joint_noencproj_batched"})));
    // Adoption replaces the language choice too: prompt 3, chosen by setLanguage, gives way to
    // 101.
    EXPECT_EQ(manager.promptId(), 101);
    EXPECT_EQ(manager.jointNoEncProjBatchedK(), 3);
    EXPECT_EQ(manager.config().chunkMs, 560);
    // A set without a batched joint keeps K.
    manager.loadFromShared(Manager::preloadShared(sets.directory(sets.plain(1120), {"encoder", "decoder", "joint"})));
    EXPECT_EQ(manager.jointNoEncProjBatchedK(), 3);
    const auto speech = wordsOf(1);
    // Had the argmax model stayed in place, its predictions would fail here. The right text shows
    // the decoder and joint of the last set at work.
    manager.process(speech.samples());
    EXPECT_EQ(manager.finish(), CodedNemotronMultilingual().text(speech.ids()));
}

TEST(MultilingualVariant, LanguageGroupsAndTheBlankDefect) {
    // Case does not matter, and a longer name such as "deutsch" or a region suffix is accepted.
    // The folder is not simply a matter of script: "nl" goes to the multilingual one.
    for (const auto& [code, folder] : std::vector<std::pair<std::string, std::string>>{
             {"de", "latin"}, {"EN-US", "latin"}, {"deutsch", "latin"}, {"pt-BR", "latin"}, {"ja", "multilingual"},
             {"zh", "multilingual"}, {"", "multilingual"}, {"nl", "multilingual"}}) {
        EXPECT_EQ(Manager::languageDirectory(code), folder) << code;
    }
    const testsupport::TemporaryDirectory folder;
    auto metadata = nlohmann::json::parse(std::ifstream(CodedSets::shared().plain(1120) / "metadata.json"));
    // With the blank fixed at 5, a "<blank>" under any other id is the defect.
    metadata["blank_idx"] = 5;
    std::ofstream(folder.path() / "metadata.json") << metadata.dump();
    const auto tokenizer = folder.path() / "tokenizer.json";
    // Keys are read as integers, so "+5" is the proper blank and "-7" a corrupt one, even without
    // an entry at 5. Keys with spaces, a double sign or too many digits are passed over. A single
    // value that is not a string makes the answer false for the whole file, although id 7 alone
    // would be corrupt.
    for (const auto& [content, corrupt] : std::vector<std::pair<std::string, bool>>{
             {R"({"5": "<blank>", "6": "a"})", false},
             {R"({"5": "<blank>", "7": "<blank>"})", true},
             {R"({"-7": "<blank>"})", true},
             {R"({"+5": "<blank>"})", false},
             {R"({" 7": "<blank>", "7 ": "<blank>", "": "<blank>", "+-7": "<blank>", "99999999999999999999": "<blank>"})", false},
             {R"({"7": "<blank>", "8": 8})", false},
             {R"(["<blank>"])", false},
             {"not json", false}}) {
        // The temporary stream is closed at the end of the statement, so the content is on disk
        // before the check reads it.
        std::ofstream(tokenizer) << content;
        EXPECT_EQ(ExposedManager::tokenizerHasCorruptBlankEntry(tokenizer, folder.path() / "metadata.json"), corrupt) << content;
    }
    // Corrupt when its metadata is there, so the false in the next check comes from the missing
    // metadata and not from the content.
    std::ofstream(tokenizer) << R"({"7": "<blank>"})";
    EXPECT_TRUE(ExposedManager::tokenizerHasCorruptBlankEntry(tokenizer, folder.path() / "metadata.json"));
    EXPECT_FALSE(ExposedManager::tokenizerHasCorruptBlankEntry(tokenizer, folder.path() / "missing.json"));
    EXPECT_FALSE(ExposedManager::tokenizerHasCorruptBlankEntry(folder.path() / "missing.json", folder.path() / "metadata.json"));
}

// A hub serving the coded variants "latin/1120ms" and "multilingual/560ms", each with a package
// that must never be fetched.
class MultilingualVariantDownload : public ModelHubTest {
protected:
    // The base fixture goes first, because serve needs its hub to be set up.
    void SetUp() override {
        ModelHubTest::SetUp();
        auto& sets = CodedSets::shared();
        for (const auto& [subPath, source] :
             std::vector<std::pair<std::string, fs::path>>{{"latin/1120ms", sets.plain(1120)}, {"multilingual/560ms", sets.plain(560)}}) {
            for (auto file : testsupport::folderFiles(source, subPath)) files_.push_back(std::move(file));
            files_.push_back({subPath + "/decoder_joint.mlpackage/Manifest.json", "{}"});
        }
        serve();
    }
    void serve() { testsupport::serveRepository(hub_, std::string(remotePath(Repo::nemotronMultilingual)), "main", files_); }
    fs::path variant(const std::string& subPath) const { return home_.dataHome() / "Sonavox" / "Models" / "nemotron-multilingual" / subPath; }
    // Paths of file requests alone; the cache checks count hub_.requests() instead, which takes in
    // listings.
    std::vector<std::string> requested() const {
        std::vector<std::string> paths;
        for (const auto& request : testsupport::fileRequests(hub_)) paths.push_back(request.path);
        return paths;
    }

    std::vector<testsupport::RepositoryFile> files_;
};

TEST_F(MultilingualVariantDownload, AVariantIsFetchedWithoutPackagesAndThenUsedAsCached) {
    const auto folder = Manager::downloadVariant("de", 1120);
    EXPECT_EQ(folder, variant("latin/1120ms"));
    EXPECT_TRUE(fs::exists(folder / "encoder.mlmodelc"));
    EXPECT_TRUE(fs::exists(folder / "tokenizer.json"));
    EXPECT_FALSE(fs::exists(folder / "decoder_joint.mlpackage"));
    for (const auto& path : requested()) EXPECT_EQ(path.find(".mlpackage"), std::string::npos) << path;
    EXPECT_FALSE(requested().empty());
    // With a base folder given, the variant goes there and not under the data home.
    EXPECT_EQ(Manager::downloadVariant("ja", 560, models()), models() / "nemotron-multilingual" / "multilingual" / "560ms");

    // Cached: no request at all, listings included.
    const auto before = hub_.requests().size();
    // Another code of the same group finds the folder fetched for "de": the cache goes by group
    // and chunk length, not by the code asked for.
    EXPECT_EQ(Manager::downloadVariant("EN-US", 1120), folder);
    EXPECT_EQ(hub_.requests().size(), before);

    // An interrupted first download (metadata there, encoder not) is completed, not taken as cached.
    fs::remove_all(folder / "encoder.mlmodelc");
    EXPECT_EQ(Manager::downloadVariant("de", 1120), folder);
    EXPECT_TRUE(fs::exists(folder / "encoder.mlmodelc"));
    EXPECT_GT(hub_.requests().size(), before);
}

TEST_F(MultilingualVariantDownload, ACorruptCachedVocabularyIsFetchedAgainOrKept) {
    const auto folder = Manager::downloadVariant("de", 1120);
    const auto tokenizer = folder / "tokenizer.json";
    const auto fixed = readFile(tokenizer);
    // Two different ids claim the blank, so at least one of them is wrong whatever blank_idx the
    // metadata holds.
    const std::string corrupt = R"({"5": "<blank>", "13087": "<blank>"})";
    const auto backup = folder / "tokenizer.json.corrupt";

    writeFile(tokenizer, corrupt);
    // A backup left from earlier must neither stop the repair nor outlive it.
    writeFile(backup, "stale");
    EXPECT_EQ(Manager::downloadVariant("de", 1120), folder);
    EXPECT_EQ(readFile(tokenizer), fixed);
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_FALSE(contains(messagesOf(*log_, OSLogType::info), "Repaired tokenizer.json for latin/1120ms").empty());

    writeFile(tokenizer, corrupt);
    ModelHub::setOfflineMode(true);
    // The repair cannot fetch anything now, but the call still returns the folder. The checks
    // below find the cached content unchanged and no backup beside it.
    EXPECT_EQ(Manager::downloadVariant("de", 1120), folder);
    // The mode is set on the class and not on an object, so left on it would reach later tests.
    ModelHub::setOfflineMode(false);
    EXPECT_EQ(readFile(tokenizer), corrupt);
    EXPECT_FALSE(fs::exists(backup));
    // The log was not cleared after the first repair, so the re-downloading message may stem from
    // either call, whereas the failure message belongs to the offline one.
    const auto warnings = messagesOf(*log_, OSLogType::error);
    EXPECT_FALSE(contains(warnings, "Cached tokenizer.json at " + tokenizer.string() +
                                        " has a corrupt duplicate '<blank>' entry \u2014 re-downloading the fixed file")
                     .empty());
    EXPECT_FALSE(contains(warnings, "Could not re-download tokenizer.json (").empty());
    // The reason between the parentheses may vary, so the start and the end of the message are
    // matched separately.
    EXPECT_TRUE(contains(warnings, "Could not re-download tokenizer.json (").ends_with("); keeping the cached copy"));
}

TEST_F(MultilingualVariantDownload, ADownloadedVariantIsPreloadedAndDecodes) {
    // Runs the whole chain, from download through preload and adoption to decoding, with 560 ms
    // chunks and a base folder of its own.
    const auto set = Manager::downloadAndPreloadShared("ja", 560, models());
    TestedManager manager;
    manager.loadFromShared(set);
    const auto speech = wordsOf(2);
    manager.process(speech.samples());
    EXPECT_EQ(manager.finish(), CodedNemotronMultilingual().text(speech.ids()));
}

}  // namespace
}  // namespace sonavox
