/*
 * Checks ModelCache on real files in a temporary folder: which models count as present, which
 * revision a folder holds, how it is emptied, created and purged, and which files fall short of
 * their published size. One rule links several tests: a folder without a .sonavox-revision file
 * holds main, otherwise that file names the revision, and prepareForDownload empties a folder that
 * holds another one. The fixture installs a log sink for the messages and puts the previous one
 * back. The last test covers the default model paths and configuration.
 */
#include "Sonavox/Shared/Download/ModelCache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "Sonavox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "platform/Foundation/CocoaError.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/ProcessRace.hpp"
#include "tests/support/SandboxedHome.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::foundation::CocoaError;

void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeCompiledModel(const fs::path& folder) { writeFile(folder / "coremldata.bin", "{}"); }

mode_t permissions(const fs::path& path) {
    // Zeroed first, so a failed stat yields 0, which cannot pass for 0700.
    struct stat status {};
    ::stat(path.c_str(), &status);
    // Keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the file
    // type.
    return status.st_mode & 07777;
}

class ModelCacheTest : public ::testing::Test {
protected:
    void SetUp() override { previousSink_ = platform::log::setSink(log_); }
    void TearDown() override { platform::log::setSink(previousSink_); }

    fs::path repository() const { return folder_ / "repo"; }

    testsupport::TemporaryDirectory folder_;
    std::shared_ptr<platform::log::MemoryLogSink> log_ = std::make_shared<platform::log::MemoryLogSink>();
    std::shared_ptr<platform::log::LogSink> previousSink_;
};

TEST_F(ModelCacheTest, TellsMissingFromIncompleteFiles) {
    writeCompiledModel(repository() / "Whole.mlmodelc");
    writeFile(repository() / "Whole.mlmodelc" / "weights" / "weight.bin", "w");
    // This bundle has its coremldata.bin, but a .partial file deeper inside marks it as
    // incomplete.
    writeCompiledModel(repository() / "Interrupted.mlmodelc");
    writeFile(repository() / "Interrupted.mlmodelc" / "weights" / "weight.bin.partial", "w");
    fs::create_directories(repository() / "Empty.mlmodelc");
    writeFile(repository() / "Flat.mlmodelc", "not a folder");
    writeFile(repository() / "vocab.json", "{}");
    const std::set<std::string> names{"Whole.mlmodelc", "Interrupted.mlmodelc", "Empty.mlmodelc", "Flat.mlmodelc",
                                      "Absent.mlmodelc", "vocab.json", "b.txt", "A.txt"};

    // The names come sorted by byte value: capitals before small letters, and A.txt before
    // Absent.mlmodelc because the dot sorts before b.
    EXPECT_EQ(ModelCache::incompleteFiles(repository(), names),
              (std::vector<std::string>{"A.txt", "Absent.mlmodelc", "Empty.mlmodelc", "Flat.mlmodelc",
                                        "Interrupted.mlmodelc", "b.txt"}));
    // Existence alone: an empty or damaged bundle is there.
    EXPECT_EQ(ModelCache::missingModels(repository(), names),
              (std::vector<std::string>{"A.txt", "Absent.mlmodelc", "b.txt"}));
    EXPECT_TRUE(ModelCache::incompleteFiles(repository(), {"Whole.mlmodelc", "vocab.json"}).empty());
}

TEST_F(ModelCacheTest, ChecksTheLayoutOfACompiledModel) {
    writeFile(repository() / "Flat.mlmodelc", "x");
    fs::create_directories(repository() / "Empty.mlmodelc");
    writeCompiledModel(repository() / "Whole.mlmodelc");
    struct Case {
        const char* name;
        CocoaError::Code code;
        fs::path filePath;
        const char* description;
    };
    const Case cases[] = {
        {"Absent.mlmodelc", CocoaError::Code::fileNoSuchFile, repository() / "Absent.mlmodelc",
         "Model file not found: Absent.mlmodelc"},
        {"Flat.mlmodelc", CocoaError::Code::fileReadCorruptFile, repository() / "Flat.mlmodelc",
         "Model path is not a directory: Flat.mlmodelc"},
        {"Empty.mlmodelc", CocoaError::Code::fileReadCorruptFile, repository() / "Empty.mlmodelc" / "coremldata.bin",
         "Missing coremldata.bin in model: Empty.mlmodelc"},
    };
    // The error's path names what is at fault: the model itself when it is absent or no folder,
    // but the missing coremldata.bin inside an empty one.
    for (const auto& testCase : cases) {
        try {
            ModelCache::validateCompiledModelLayout(repository() / testCase.name, testCase.name);
            ADD_FAILURE() << testCase.name << " passed";
        } catch (const CocoaError& error) {
            EXPECT_EQ(error.code(), testCase.code) << testCase.name;
            EXPECT_EQ(error.filePath(), testCase.filePath);
            EXPECT_STREQ(error.what(), testCase.description);
        }
    }
    EXPECT_EQ(log_->messagesContaining("Missing coremldata.bin in "),
              std::vector<std::string>{"Missing coremldata.bin in Empty.mlmodelc"});
    EXPECT_NO_THROW(ModelCache::validateCompiledModelLayout(repository() / "Whole.mlmodelc", "Whole.mlmodelc"));
}

TEST_F(ModelCacheTest, KeepsAFolderOfTheWantedRevisionAndEmptiesAnyOther) {
    // The marker is compared after the white space around it is cut off, and case counts: abc123
    // between blanks and line breaks holds abc123, while ABC123 does not. Without a marker the
    // folder passes for main but not for a pinned revision.
    struct Case {
        const char* label;
        std::optional<std::string> marker;
        std::string revision;
        bool kept;
    };
    const Case cases[] = {
        {"main without marker", std::nullopt, "main", true},
        {"pinned without marker", std::nullopt, "abc123", false},
        {"marker with blanks and line breaks", " abc123 \r\n\n", "abc123", true},
        {"marker in another case", "ABC123\n", "abc123", false},
        {"back to main from a pinned revision", "abc123\n", "main", false},
        {"marker that is not UTF-8", "abc\xff\n", "abc", false},
        {"empty marker", "", "main", false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        // Each case starts afresh with one model file, whose survival shows whether the folder was
        // kept.
        fs::remove_all(repository());
        writeFile(repository() / "model.bin", "weights");
        if (testCase.marker) writeFile(repository() / ".sonavox-revision", *testCase.marker);

        EXPECT_EQ(ModelCache::holdsRevision(repository(), testCase.revision), testCase.kept);
        ModelCache::prepareForDownload(repository(), testCase.revision);
        EXPECT_TRUE(fs::is_directory(repository()));
        EXPECT_EQ(fs::exists(repository() / "model.bin"), testCase.kept);
        if (!testCase.kept) {
            // main is stored as the absence of a marker, so going back to it removes the old one;
            // another revision is written followed by a line break.
            if (testCase.revision == "main") {
                EXPECT_FALSE(fs::exists(repository() / ".sonavox-revision"));
            } else {
                EXPECT_EQ(readFile(repository() / ".sonavox-revision"), testCase.revision + "\n");
            }
            // The folder now holds the revision, so preparing it again would keep what has been
            // downloaded into it.
            EXPECT_TRUE(ModelCache::holdsRevision(repository(), testCase.revision));
        }
    }
    // A folder that does not exist yet is created with its parents.
    ModelCache::prepareForDownload(folder_ / "new" / "repo", "rev");
    EXPECT_EQ(readFile(folder_ / "new" / "repo" / ".sonavox-revision"), "rev\n");
}

TEST_F(ModelCacheTest, TwoProcessesSwitchingOneEmptyFolderKeepEachOthersFiles) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer stops a forked child of a threaded process when it starts a thread";
#endif
    // How the two processes interleave differs from run to run, so the race is repeated.
    for (int round = 0; round < 25; ++round) {
        // Both processes have to begin without the folder, so that both find a reason to switch
        // it.
        fs::remove_all(repository());
        const auto succeeded = testsupport::raceInProcesses(2, [&](int racer) {
            // If checking and emptying were not one step across processes, the slower one could
            // delete the file that the faster one wrote after its own switch.
            ModelCache::prepareForDownload(repository(), "abc123");
            // What a download writes right after its switch.
            std::ofstream(repository() / ("file-" + std::to_string(racer))) << "weights";
            return true;
        });
        EXPECT_EQ(succeeded, std::vector<bool>({true, true})) << "round " << round;
        EXPECT_EQ(readFile(repository() / "file-0"), "weights") << "round " << round;
        EXPECT_EQ(readFile(repository() / "file-1"), "weights") << "round " << round;
        EXPECT_EQ(readFile(repository() / ".sonavox-revision"), "abc123\n") << "round " << round;
        // EXPECT checks do not end a test, so this stops after the first round that fails.
        if (HasFailure()) return;
    }
}

TEST_F(ModelCacheTest, KeepsItsFoldersToItsUserWhateverTheUmask) {
    // With a umask of 0 nothing is taken from the mode a folder is created with, so 0700 has to
    // come from ModelCache. The umask belongs to the whole process and is put back before the
    // checks.
    const mode_t previous = ::umask(0);
    ModelCache::prepareForDownload(folder_ / "Models" / "repo", "abc123");
    fs::create_directories(folder_ / "open" / "repo");
    // This folder exists already and is open to everyone; preparing it has to narrow its mode as
    // well.
    fs::permissions(folder_ / "open" / "repo", fs::perms::all);
    ModelCache::prepareForDownload(folder_ / "open" / "repo", "main");
    ::umask(previous);
    for (const auto& folder : {folder_ / "Models", folder_ / "Models" / "repo", folder_ / "open" / "repo"}) {
        EXPECT_EQ(permissions(folder), 0700u) << folder;
    }

    if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
    writeFile(folder_ / "Models" / "repo" / "model.bin", "weights");
    // First the repository folder belongs to another user, then its parent: owning the inner
    // folder alone is not enough.
    for (const auto& handed : {folder_ / "Models" / "repo", folder_ / "Models"}) {
        ASSERT_EQ(::lchown(handed.c_str(), 65534, 65534), 0);
        // abc123 is the revision the folder holds, while other would have it emptied. Both are
        // refused, so a foreign owner matters even when nothing would be deleted.
        for (const auto* revision : {"abc123", "other"}) {
            try {
                ModelCache::prepareForDownload(folder_ / "Models" / "repo", revision);
                ADD_FAILURE() << "took " << handed;
            } catch (const fs::filesystem_error& error) {
                EXPECT_EQ(error.code(), std::errc::permission_denied);
            }
        }
        EXPECT_EQ(readFile(folder_ / "Models" / "repo" / "model.bin"), "weights");
        // Handed back so that the next pass meets a single foreign folder.
        ASSERT_EQ(::lchown(handed.c_str(), 0, 0), 0);
    }
}

TEST_F(ModelCacheTest, ReplacesPlainFilesInTheWayOnlyInsideTheCacheFolder) {
    // two is a plain file where the path needs a folder; it lies inside the cache folder, so it
    // may be replaced.
    writeFile(repository() / "one" / "two", "blocking");
    ModelCache::createDirectoryRobustly(repository() / "one" / "two" / "three", repository());
    EXPECT_TRUE(fs::is_directory(repository() / "one" / "two" / "three"));
    EXPECT_EQ(log_->messagesContaining("Removing file blocking directory creation: "),
              std::vector<std::string>{"Removing file blocking directory creation: " + (repository() / "one" / "two").string()});
    ModelCache::createDirectoryRobustly(repository() / "new" / "deep", repository());
    EXPECT_TRUE(fs::is_directory(repository() / "new" / "deep"));

    // The user's files above the cache folder, and the cache folder's own place, stay.
    const auto cache = folder_ / "user" / "Models" / "repo";
    writeFile(folder_ / "user", "a user's file");
    // The blocking file lies above the cache folder, which is the second argument, so the call
    // fails and leaves it alone.
    EXPECT_THROW(ModelCache::createDirectoryRobustly(cache / "sub", cache), fs::filesystem_error);
    EXPECT_EQ(readFile(folder_ / "user"), "a user's file");
    fs::remove(folder_ / "user");
    writeFile(cache, "in the place of the cache");
    EXPECT_THROW(ModelCache::createDirectoryRobustly(cache / "sub", cache), fs::filesystem_error);
    EXPECT_EQ(readFile(cache), "in the place of the cache");
}

TEST_F(ModelCacheTest, PurgesTheFolderButNothingALinkPointsTo) {
    writeFile(repository() / "a" / "b.bin", "x");
    ModelCache::purgeCorruptedCache(repository());
    EXPECT_FALSE(fs::exists(repository()));
    EXPECT_EQ(log_->messagesContaining("Successfully deleted corrupted cache at "),
              std::vector<std::string>{"Successfully deleted corrupted cache at " + repository().string()});

    // Cleared so that the check below shows that purging an absent folder logs nothing.
    log_->clear();
    ModelCache::purgeCorruptedCache(repository());
    EXPECT_TRUE(log_->entries().empty());

    writeFile(folder_ / "elsewhere" / "keep.bin", "keep");
    fs::create_directory_symlink(folder_ / "elsewhere", repository());
    ModelCache::purgeCorruptedCache(repository());
    // exists on the plain path follows links and would also say no for a link left behind with its
    // target gone; symlink_status looks at the link itself.
    EXPECT_FALSE(fs::exists(fs::symlink_status(repository())));
    EXPECT_EQ(readFile(folder_ / "elsewhere" / "keep.bin"), "keep");
}

TEST_F(ModelCacheTest, ReportsLocalFilesShorterThanPublished) {
    writeFile(repository() / "full.bin", "12345");
    writeFile(repository() / "short.bin", "12");
    writeFile(repository() / "longer.bin", "123456789");
    writeFile(repository() / "A.mlmodelc" / "weight.bin", "1");
    writeFile(repository() / "kept.bin", "1");
    writeFile(repository() / "other" / "kept.bin", "1");
    // The folder given to undersizedFiles is cut from the front of remote paths, so sub/short.bin
    // is looked up as short.bin. other/kept.bin lies outside sub and keeps its path, as does the
    // entry named just sub.
    const std::vector<RemoteFile> remote{
        {"sub/full.bin", 5},   {"sub/short.bin", 4}, {"sub/longer.bin", 5}, {"sub/missing.bin", 3},
        {"sub/zero.bin", 0},   {"sub/unknown.bin", -1}, {"sub/A.mlmodelc/weight.bin", 9}, {"sub", 2},
        {"other/kept.bin", 1}, {"sub/kept.bin", 1},
    };
    // The result is sorted by name. zero.bin and unknown.bin are absent here but not reported,
    // since 0 bytes are not fewer than 0 or -1; a file longer than published passes too.
    EXPECT_EQ(ModelCache::undersizedFiles(remote, repository(), "sub"),
              (std::vector<std::string>{"A.mlmodelc/weight.bin (1/9 bytes)", "missing.bin (0/3 bytes)",
                                        "short.bin (2/4 bytes)", "sub (0/2 bytes)"}));
    // Without a folder nothing is cut off: the file is looked up at sub/short.bin, where there is
    // none, and counts as 0 bytes.
    EXPECT_EQ(ModelCache::undersizedFiles({{"sub/short.bin", 4}}, repository(), std::nullopt),
              std::vector<std::string>{"sub/short.bin (0/4 bytes)"});
}

TEST(MLModelConfigurationUtilsTest, PlacesModelsUnderApplicationSupport) {
    const testsupport::SandboxedHome home;
    EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(), home.dataHome() / "Sonavox" / "Models");
    // The folder name of a repository can hold a slash and then stands for two nested folders.
    EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetEou160),
              home.dataHome() / "Sonavox" / "Models" / "parakeet-eou-streaming/160ms");
    // Asking for the paths creates no folder.
    EXPECT_FALSE(fs::exists(home.dataHome() / "Sonavox"));

    const auto configuration = MLModelConfigurationUtils::defaultConfiguration(platform::coreml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(configuration.computeUnits, platform::coreml::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
    EXPECT_FALSE(configuration.functionName);
}

}  // namespace
}  // namespace sonavox
