/*
 * Checks three shared pieces of the TTS code: the texts of TTSError, the string and compute-unit
 * mappings of TtsComputeUnitPreset, and the folder that TtsCacheDirectory::ensure() prepares. The
 * first two are table-driven, with one row per case and the compared value printed where a failure
 * would be hard to place. The cache tests each work below a SandboxedHome and expect the root at
 * "sonavox" under its cache home. They bring that path into a chosen state first (absent, too
 * open, a link, a plain file), then call ensure() and look at the returned path, the mode or the
 * error.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "Sonavox/TTS/Shared/TTSError.hpp"
#include "Sonavox/TTS/Shared/TtsCacheDirectory.hpp"
#include "Sonavox/TTS/Shared/TtsComputeUnitPreset.hpp"
#include "Sonavox/TTS/TtsConstants.hpp"
#include "tests/support/CaseIterableTesting.hpp"
#include "tests/support/SandboxedHome.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;

TEST(TTSError, DescriptionsNeverEndWithAFullStop) {
    // The argument is spliced in without a check, so an empty model name leaves two spaces in
    // "Model  not found".
    const struct {
        TTSError error;
        std::string description;
    } cases[] = {
        {TTSError::downloadFailed("no network"), "Download failed: no network"},
        {TTSError::corruptedModel("x"), "Model x is corrupted"},
        {TTSError::modelNotFound(""), "Model  not found"},
        {TTSError::processingFailed("bad input"), "Processing failed: bad input"},
    };
    for (const auto& [error, description] : cases) {
        EXPECT_EQ(error.errorDescription(), description);
        // what() has to carry the same text, so that a handler that knows only std::exception
        // reports the full description.
        EXPECT_STREQ(error.what(), description.c_str());
    }
    EXPECT_EQ(TtsConstants::recommendedVoice, "af_heart");
}

TEST(TtsComputeUnitPreset, RawValuesCommandLineNamesAndUniformUnits) {
    testsupport::expectCasesWithRawValues<TtsComputeUnitPreset, std::string>({
        {TtsComputeUnitPreset::default_, "default"},
        {TtsComputeUnitPreset::allAne, "allAne"},
        {TtsComputeUnitPreset::cpuAndGpu, "cpuAndGpu"},
        {TtsComputeUnitPreset::cpuOnly, "cpuOnly"},
        {TtsComputeUnitPreset::aneTailGpu, "aneTailGpu"},
    });
    // Raw values are matched exactly: neither the command-line spelling nor another case of the
    // first letter is accepted here.
    EXPECT_EQ(fromRawValue<TtsComputeUnitPreset>(std::string("all-ane")), std::nullopt);
    EXPECT_EQ(fromRawValue<TtsComputeUnitPreset>(std::string("Default")), std::nullopt);

    // uniform is empty for the two presets that have no single unit for everything, default_ and
    // aneTailGpu; a caller must handle nullopt for them.
    const struct {
        TtsComputeUnitPreset preset;
        std::string_view cli;
        std::optional<MLComputeUnits> uniform;
    } table[] = {
        {TtsComputeUnitPreset::default_, "default", std::nullopt},
        {TtsComputeUnitPreset::allAne, "all-ane", MLComputeUnits::cpuAndNeuralEngine},
        {TtsComputeUnitPreset::cpuAndGpu, "cpu-and-gpu", MLComputeUnits::cpuAndGPU},
        {TtsComputeUnitPreset::cpuOnly, "cpu-only", MLComputeUnits::cpuOnly},
        {TtsComputeUnitPreset::aneTailGpu, "ane-tail-gpu", std::nullopt},
    };
    for (const auto& [preset, cli, uniform] : table) {
        EXPECT_EQ(cliValue(preset), cli);
        EXPECT_EQ(uniformUnits(preset), uniform) << cli;
        // The spelling that cliValue() prints must parse back to the same preset.
        EXPECT_EQ(presetFromCliValue(cli), preset) << cli;
    }
}

// The parser ignores case but keeps spaces and hyphens. "cpuAndGpu" therefore works as
// "cpuandgpu", while "allAne" becomes "allane", which is no accepted form, although it is a valid
// raw value. Padded, empty and shortened values give nullopt as well.
TEST(TtsComputeUnitPreset, CommandLineValuesInAnyCaseWithoutTrimming) {
    const struct {
        std::string_view value;
        std::optional<TtsComputeUnitPreset> preset;
    } table[] = {
        {"ALL-ANE", TtsComputeUnitPreset::allAne},
        {"Neural-Engine", TtsComputeUnitPreset::allAne},
        {"ANE", TtsComputeUnitPreset::allAne},
        {"m5", TtsComputeUnitPreset::aneTailGpu},
        {"M5", TtsComputeUnitPreset::aneTailGpu},
        {"gpu", TtsComputeUnitPreset::cpuAndGpu},
        {"cpu", TtsComputeUnitPreset::cpuOnly},
        // Raw values that lower-case into accepted forms.
        {"default", TtsComputeUnitPreset::default_},
        {"cpuAndGpu", TtsComputeUnitPreset::cpuAndGpu},
        {"cpuOnly", TtsComputeUnitPreset::cpuOnly},
        {"aneTailGpu", TtsComputeUnitPreset::aneTailGpu},
        {"allAne", std::nullopt},
        {" cpu", std::nullopt},
        {"cpu ", std::nullopt},
        {"", std::nullopt},
        {"all", std::nullopt},
    };
    // The quotes make a leading or trailing space visible in the failure message.
    for (const auto& [value, preset] : table) EXPECT_EQ(presetFromCliValue(value), preset) << "'" << value << "'";
}

TEST(TtsCacheDirectory, KeepsTheCacheRootToItsUser) {
    const testsupport::SandboxedHome home;
    const auto root = home.cacheHome() / "sonavox";
    // status() follows links, and the mask drops the set-id and sticky bits, so only the nine rwx
    // bits are compared.
    const auto mode = [](const fs::path& folder) { return fs::status(folder).permissions() & fs::perms::all; };
    // With an empty umask a plain mkdir would leave the folder open to everyone, so owner-only
    // access can come only from ensure() itself. The old mask is put back before anything else is
    // created.
    const mode_t previous = ::umask(0);
    TtsCacheDirectory::ensure();
    ::umask(previous);
    EXPECT_EQ(mode(root), fs::perms::owner_all);
    // A folder that an earlier version left open to everyone is narrowed.
    fs::permissions(root, fs::perms::all);
    TtsCacheDirectory::ensure();
    EXPECT_EQ(mode(root), fs::perms::owner_all);

    // Skipping comes last on purpose: the checks above have already run for an ordinary user.
    if (::geteuid() != 0) GTEST_SKIP() << "handing the folder to another user needs root";
    // Root may change the mode of a folder it does not own, so the expected permission_denied has
    // to come from looking at the owner, not from a failing chmod.
    ASSERT_EQ(::lchown(root.c_str(), 65534, 65534), 0);
    try {
        TtsCacheDirectory::ensure();
        ADD_FAILURE() << "took another user's folder";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::permission_denied);
    }
}

// A root linked to a folder elsewhere is never narrowed through the link: a group-shared folder is
// refused and keeps its mode, a private one is used as it is.
TEST(TtsCacheDirectory, NeverChangesAModeThroughALink) {
    const testsupport::SandboxedHome home;
    const auto root = home.cacheHome() / "sonavox";
    const auto shared = home.home() / "Gemeinsam";
    const auto mode = [](const fs::path& folder) { return fs::status(folder).permissions() & fs::perms::all; };
    fs::create_directories(shared);
    // The link's parent must exist, because creating a symlink makes no missing folders.
    fs::create_directories(home.cacheHome());
    fs::create_directory_symlink(shared, root);
    // The modes are 0755 and 0770. The first gives others no write access and is refused all the
    // same.
    for (const auto open : {fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec,
                            fs::perms::owner_all | fs::perms::group_all}) {
        fs::permissions(shared, open);
        try {
            TtsCacheDirectory::ensure();
            ADD_FAILURE() << "took a folder open to others";
        } catch (const fs::filesystem_error& error) {
            EXPECT_EQ(error.code(), std::errc::permission_denied);
        }
        // mode() looks through the link at the target, which is where a chmod on the root would
        // have landed.
        EXPECT_EQ(mode(shared), open);
    }
    fs::permissions(shared, fs::perms::owner_all);
    // The result is the path of the link, not the folder it leads to, and the link itself stays in
    // place.
    EXPECT_EQ(TtsCacheDirectory::ensure(), root);
    EXPECT_TRUE(fs::is_symlink(root));
    EXPECT_EQ(mode(shared), fs::perms::owner_all);
}

TEST(TtsCacheDirectory, CreatesTheCacheRootThatClearingTheCachesRemoves) {
    const testsupport::SandboxedHome home;
    const auto root = home.cacheHome() / "sonavox";
    ASSERT_FALSE(fs::exists(root));

    EXPECT_EQ(TtsCacheDirectory::ensure(), root);
    EXPECT_TRUE(fs::is_directory(root));
    // The marker file shows that a second ensure() leaves existing content alone.
    std::ofstream(root / "kept") << "x";
    EXPECT_EQ(TtsCacheDirectory::ensure(), root);
    EXPECT_TRUE(fs::exists(root / "kept"));

    ModelHub::clearAllCaches();
    EXPECT_FALSE(fs::exists(root));
    // The folder has to come back after clearing, so ensure() may not rely on having created it
    // once before.
    EXPECT_EQ(TtsCacheDirectory::ensure(), root);
    EXPECT_TRUE(fs::is_directory(root));
}

TEST(TtsCacheDirectory, AcceptsAnyExistingEntryAndPassesCreationErrorsOn) {
    const testsupport::SandboxedHome home;
    fs::create_directories(home.cacheHome());
    // A plain file at the root's path is returned like a folder; the caller finds out only when it
    // tries to use it.
    std::ofstream(home.cacheHome() / "sonavox") << "a file, not a folder";
    EXPECT_EQ(TtsCacheDirectory::ensure(), home.cacheHome() / "sonavox");

    fs::remove(home.cacheHome() / "sonavox");
    // fs::remove() deletes a folder only when it is empty, so the file inside had to go first.
    fs::remove(home.cacheHome());
    // With a file in the parent's place the root cannot be created, and the filesystem_error must
    // reach the caller.
    std::ofstream(home.cacheHome()) << "blocks the parent";
    EXPECT_THROW(TtsCacheDirectory::ensure(), fs::filesystem_error);
}

}  // namespace
}  // namespace sonavox
