/*
 * Checks the replacement of cached model bundles whose program lacks the flexible-shape marker. A
 * repair first settles backups left by an interrupted run, then looks for legacy bundles, moves
 * them aside under a suffixed name, downloads new ones and checks these again. Success deletes the
 * backups, and failure moves them back. The tests tell old from new by the text of model.mil, and
 * inject a move function to make single renames fail.
 */
#include "Sonavox/TTS/DozidiZuz/Assets/DozidiZuzModelCacheMigration.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "Sonavox/Shared/Download/DownloadError.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "tests/Sonavox/TTS/DozidiZuz/Assets/KokoroHubTest.hpp"
#include "tests/support/NamedPipe.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::log::OSLogType;

const std::string albert = "KokoroAlbert.mlmodelc";
const std::string tail = "KokoroTail_v2.mlmodelc";
// Appended to the whole bundle name, so a backup lies beside its bundle as
// "KokoroAlbert.mlmodelc.pre-flexible-shape-migration". It has to equal the coordinator's own
// suffix, since tests create backups by hand and look for them.
const std::string backupSuffix = ".pre-flexible-shape-migration";

// Works on the bundle folder below the models folder. Helpers read a bundle's program, look for
// its backup and pick out the migration's log lines.
class DozidiZuzModelCacheMigrationTest : public KokoroHubTest {
protected:
    fs::path repo() const { return models() / "kokoro-82m-coreml" / "ANE"; }
    std::set<std::string> allBundles() const { return ModelNames::DozidiZuz::requiredCoreMLModels(); }
    std::string milOf(const std::string& name) const { return readFile(repo() / name / "model.mil"); }
    bool hasBackup(const std::string& name) const { return fs::exists(repo() / (name + backupSuffix)); }

    void repair(DozidiZuzModelCacheMigrationCoordinator& coordinator) {
        coordinator.repairIfNeeded(Repo::dozidiZuz, models(), repo());
    }
    std::vector<std::string> migrationLog() const { return logged("DozidiZuzModelCacheMigration"); }
    // Warnings share the error level of the system log; rollback failures are the error lines.
    std::vector<std::string> errorsLogged() const {
        std::vector<std::string> found;
        for (const auto& entry : log_->entries()) {
            if (entry.category == "DozidiZuzModelCacheMigration" && entry.type == OSLogType::error &&
                entry.message.rfind("Replacing", 0) != 0) {
                found.push_back(entry.message);
            }
        }
        return found;
    }

    // Albert and tail legacy, the other five current.
    void twoLegacyBundles() {
        writeBundles(repo(), allBundles(), true);
        // Has to come second: it overwrites two of the bundles just written as current.
        writeBundles(repo(), {albert, tail}, false);
    }
};

TEST_F(DozidiZuzModelCacheMigrationTest, DetectsBundlesWithoutTheMarker) {
    writeBundles(repo(), {albert}, true);
    writeBundles(repo(), {tail}, false);
    // A bundle folder without any model.mil is expected among the legacy ones below.
    fs::create_directories(repo() / "KokoroNoise_v2.mlmodelc");
    // The marker at the very end of a long program counts; cut by a byte at either end, it does not.
    const std::string cutAtTheEnd = "KokoroProsody_v2.mlmodelc";
    const std::string cutAtTheStart = "KokoroAlignment.mlmodelc";
    const std::string markerText = marker;
    writeFile(repo() / "KokoroVocoder.mlmodelc" / "model.mil", std::string(100000, 'x') + markerText);
    writeFile(repo() / cutAtTheEnd / "model.mil", std::string(100000, 'x') + markerText.substr(0, markerText.size() - 1));
    writeFile(repo() / cutAtTheStart / "model.mil", markerText.substr(1) + " {}");
    // A named pipe is no program, and is not opened: that would wait for a writer.
    const std::string piped = "KokoroAlbert.mlmodelc";
    // Albert was written with the marker above. Its program has to go first, both to free the name
    // for the pipe and so that the bundle no longer counts as current.
    fs::remove(repo() / piped / "model.mil");
    testsupport::makeNamedPipe(repo() / piped / "model.mil");
    std::vector<std::string> legacy;
    EXPECT_TRUE(testsupport::endsWithoutAWriter(repo() / piped / "model.mil", [&] {
        legacy = DozidiZuzModelCompatibility::existingBundlesRequiringMigration(repo(), allBundles());
    }));
    std::vector<std::string> expected{piped, cutAtTheStart, cutAtTheEnd, "KokoroNoise_v2.mlmodelc", tail};
    // The result comes in name order, so the expected list is sorted the same way. The vocoder is
    // missing from it because its marker, after 100000 other characters, was found.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(legacy, expected);
}

TEST_F(DozidiZuzModelCacheMigrationTest, CurrentBundlesCostNoRequestAndNoMessage) {
    writeBundles(repo(), allBundles(), true);
    repair(DozidiZuzModelCacheMigrationCoordinator::shared());
    EXPECT_TRUE(migrationLog().empty());
    EXPECT_TRUE(testsupport::fileRequests(hub_).empty());
}

// The hub offers every bundle, but just the two legacy ones may change. The vocoder still holds
// its "old" text afterwards, which a needless download would have replaced.
TEST_F(DozidiZuzModelCacheMigrationTest, LegacyBundlesAreReplacedAndTheirBackupsRemoved) {
    testsupport::serveRepository(hub_, remote, "main", repository());
    twoLegacyBundles();
    repair(DozidiZuzModelCacheMigrationCoordinator::shared());
    EXPECT_EQ(migrationLog(), (std::vector<std::string>{
                                  "Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: " + albert +
                                      ", " + tail,
                                  "Kokoro ANE flexible-shape cache migration completed"}));
    EXPECT_EQ(milOf(albert), program(true));
    EXPECT_EQ(milOf(tail), program(true));
    EXPECT_EQ(milOf("KokoroVocoder.mlmodelc"), program(true, "old"));
    EXPECT_FALSE(hasBackup(albert));
    EXPECT_FALSE(hasBackup(tail));
}

// Three failures at different stages, run one after the other on the same folder. Each relies on
// the previous rollback, which must have put both legacy bundles back for there to be something to
// migrate again.
TEST_F(DozidiZuzModelCacheMigrationTest, FailuresPutTheLegacyBundlesBack) {
    // The download fails.
    twoLegacyBundles();
    HFClient::setOfflineMode(true);
    EXPECT_THROW(repair(DozidiZuzModelCacheMigrationCoordinator::shared()), DownloadError);
    HFClient::setOfflineMode(false);
    for (const auto& name : {albert, tail}) {
        EXPECT_EQ(milOf(name), program(false, "old"));
        EXPECT_FALSE(hasBackup(name));
    }

    // The hub still serves legacy bundles.
    testsupport::serveRepository(hub_, remote, "main", repository(false));
    try {
        repair(DozidiZuzModelCacheMigrationCoordinator::shared());
        ADD_FAILURE() << "no error";
    } catch (const DozidiZuzError& error) {
        EXPECT_EQ(error.kind(), DozidiZuzError::Kind::downloadFailed);
        EXPECT_EQ(std::string(error.what()),
                  "DozidiZuz download failed: Replacement bundles still lack FlexibleShapeInformation: " + albert + ", " +
                      tail);
    }
    for (const auto& name : {albert, tail}) {
        // The text "old" matters here: the hub's bundles are legacy too, so it alone shows that
        // the originals came back and the downloaded ones were dropped.
        EXPECT_EQ(milOf(name), program(false, "old"));
        EXPECT_FALSE(hasBackup(name));
    }

    // The second bundle cannot be moved aside.
    DozidiZuzModelCacheMigrationCoordinator failingMove([](const fs::path& from, const fs::path& to) {
        // Matches the plain bundle name, so it stops the move to the backup but no move back from
        // it. Albert comes first in name order and is already aside when tail fails, so it has to
        // be restored.
        if (from.filename() == tail) throw fs::filesystem_error("no room", from, to, std::make_error_code(std::errc::no_space_on_device));
        fs::rename(from, to);
    });
    EXPECT_THROW(repair(failingMove), fs::filesystem_error);
    EXPECT_EQ(milOf(albert), program(false, "old"));
    EXPECT_FALSE(hasBackup(albert));
    // The log was not cleared in between, so this covers all three rollbacks.
    EXPECT_TRUE(errorsLogged().empty());
}

TEST_F(DozidiZuzModelCacheMigrationTest, RollbackNeverThrowsAndLogsWhatItCouldNotRestore) {
    twoLegacyBundles();
    DozidiZuzModelCacheMigrationCoordinator failingRestore([](const fs::path& from, const fs::path& to) {
        // Matches the name with the suffix, so moving albert aside works and moving it back fails.
        if (from.filename() == albert + backupSuffix) throw fs::filesystem_error("busy", from, to, std::make_error_code(std::errc::device_or_resource_busy));
        fs::rename(from, to);
    });
    HFClient::setOfflineMode(true);
    // The caller gets the download's error, not the rename error from the rollback, which goes to
    // the log.
    EXPECT_THROW(repair(failingRestore), DownloadError);
    HFClient::setOfflineMode(false);
    const auto errors = errorsLogged();
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0].rfind("Failed to roll back Kokoro ANE cache migration for " + albert + ": ", 0), 0U);
    // Tail is restored although albert, handled in the same rollback, could not be.
    EXPECT_EQ(milOf(tail), program(false, "old"));
    // The backup is now the last copy of albert, so it must stay on disk, where a later repair can
    // find it.
    EXPECT_TRUE(hasBackup(albert));
}

// Two leftovers with opposite treatment: a backup beside an existing bundle is deleted, and a
// backup whose bundle is gone is renamed back.
TEST_F(DozidiZuzModelCacheMigrationTest, RecoversAMigrationLeftMidway) {
    writeBundles(repo(), allBundles(), true);
    // Albert was replaced, its stale backup left; tail was moved aside and never came back.
    writeBundles(repo(), {albert + backupSuffix}, false);
    fs::rename(repo() / tail, repo() / (tail + backupSuffix));
    repair(DozidiZuzModelCacheMigrationCoordinator::shared());
    EXPECT_FALSE(hasBackup(albert));
    // The legacy backup must not overwrite the newer bundle, so albert still has the marker.
    EXPECT_EQ(milOf(albert), program(true, "old"));
    EXPECT_FALSE(hasBackup(tail));
    EXPECT_EQ(milOf(tail), program(true, "old"));
    // Just the restored bundle is logged, while deleting a stale backup is silent. After recovery
    // both bundles are current, so no migration follows and the hub is not asked.
    EXPECT_EQ(migrationLog(), (std::vector<std::string>{"Recovered interrupted Kokoro ANE cache migration for " + tail}));
    EXPECT_TRUE(testsupport::fileRequests(hub_).empty());
}

}  // namespace
}  // namespace sonavox
